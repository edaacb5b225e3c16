#pragma once

// What a host runs: Windows or not, and which shell starts exec commands.
// Found once per pooled connection and kept on it.

#include <cstdint>
#include <string_view>

namespace qor {

enum class ShellKind : std::uint8_t { cmd, powershell, posix, unknown };

// "cmd", "powershell", "posix", "unknown": the texts shown wherever a shell
// is named.
constexpr std::string_view shell_kind_name(ShellKind kind) noexcept {
  switch (kind) {
    case ShellKind::cmd: return "cmd";
    case ShellKind::powershell: return "powershell";
    case ShellKind::posix: return "posix";
    case ShellKind::unknown: break;
  }
  return "unknown";
}

struct RemotePlatform {
  bool windows = false;
  ShellKind shell = ShellKind::unknown;
  friend bool operator==(const RemotePlatform&, const RemotePlatform&) = default;
};

}  // namespace qor
