#pragma once

// What the password login switch sends to a POSIX host's OpenSSH server and
// reads back: the probe of its configuration, the program's own drop-in
// "50-qorvane.conf" and the scripts that write, remove and undo it and make
// sshd read its configuration again. Only text here; the steps run as root
// through root_steps.hpp.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

inline constexpr std::string_view kDropinName = "50-qorvane.conf";
inline constexpr std::string_view kEffectiveMarker = "---qor-effective---";

struct SshdConfigDump {
  std::string main_path;
  std::string sshd_path;
  std::string main_text;
  std::map<std::string, std::string> drop_ins;  // folder -> content of our drop-in there
};

// Prints main=, sshd=, the main file after "---qor-config---" and our
// drop-in of each probed folder after "---qor-dropin---{folder}"; status 4
// without a main file or an sshd.
std::string_view sshd_probe_script();
SshdConfigDump parse_sshd_config_dump(std::string_view output);

// The sshd_config.d folder the main file includes (before any Match line),
// /etc/ssh/sshd_config.d first.
std::optional<std::string> included_dropin_dir(std::string_view main_text);
// A line before the first Include or Match that turns a password method on
// (sshd keeps the first value it reads), trimmed.
std::optional<std::string> blocking_password_line(std::string_view main_text);
// The value of a keyword in `sshd -T` output, in ASCII lower case.
std::optional<std::string> sshd_effective_value(std::string_view text, std::string_view keyword);

// The four lines of the drop-in, the last one setting `keyword` no.
std::string dropin_text(std::string_view keyword);
// Writes the drop-in (status 5 when it cannot), checks with `sshd -t`
// (status 6, its complaint on standard error) and prints `sshd -T` after
// the effective marker.
std::string dropin_apply_script(std::string_view folder, std::string_view path, std::string_view sshd,
                                std::string_view keyword);
// Removes our drop-in from each folder of the dump, checks and reloads.
std::string dropin_remove_script(const SshdConfigDump& dump);
// Writes each drop-in of the dump back as it was, without a reload: for a
// removal that `sshd -t` refused, which never reached the running server.
std::string dropin_restore_script(const SshdConfigDump& dump);
// Makes the running sshd read its configuration again: systemd's units
// where systemd runs, else SIGHUP to the listener; status 7 when none runs.
std::string_view sshd_reload_script();
// Puts the drop-in back as it was (or removes it) and reloads.
std::string dropin_undo_script(std::string_view path, const std::optional<std::string>& previous);
std::string undo_failed_text(std::string_view reason, std::string_view path);

}  // namespace qor
