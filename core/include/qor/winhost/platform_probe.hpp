#pragma once

// Reading what a host told about itself: the answer to the shell probe and
// the banner its SSH server shows at login.

#include <optional>
#include <string_view>

#include "qor/ssh/remote_platform.hpp"

namespace qor {

// "echo %OS% $env:OS": cmd.exe expands the first word, PowerShell the
// second (one word per line), a POSIX shell neither usefully (":OS").
inline constexpr std::string_view kShellProbe = "echo %OS% $env:OS";

struct ShellProbeAnswer {
  bool windows_nt = false;  // some line named Windows_NT
  ShellKind shell = ShellKind::unknown;
  friend bool operator==(const ShellProbeAnswer&, const ShellProbeAnswer&) = default;
};

ShellProbeAnswer classify_shell_probe(std::string_view output);

enum class BannerVerdict { windows, not_windows, unknown };

// Windows when the banner says "windows" in any case; not Windows when it
// names a POSIX system or Dropbear; else unknown.
BannerVerdict os_family_from_banner(std::string_view banner);

// The platform from the probe's answer and the connection's banner. A probe
// that answered as a POSIX shell settles it: a banner about "maintenance
// windows" must not send PowerShell to a Linux host. The banner adds Windows
// only when the probe was inconclusive.
RemotePlatform platform_from(const ShellProbeAnswer& probe, std::optional<std::string_view> banner);

}  // namespace qor
