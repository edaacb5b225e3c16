#include "qor/remote/sudo.hpp"

#include <array>

#include "qor/base/text.hpp"

namespace qor {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (const auto needle : needles)
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (const char c : text) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

bool is_root_login(std::string_view username) { return trim_white_space(username) == "root"; }

bool sudo_in_effect(const RemoteCommand& command, std::string_view username) {
  return !command.raw_command && command.sudo.kind != SudoMode::Kind::None && !is_root_login(username);
}

std::string wrap_remote_command(const RemoteCommand& command, std::string_view username) {
  if (command.raw_command) return *command.raw_command;
  if (command.sudo.kind == SudoMode::Kind::None || is_root_login(username))
    return "sh -c " + shell_quote(command.command);
  if (command.sudo.kind == SudoMode::Kind::Passwordless) return "sudo -n -- sh -c " + shell_quote(command.command);
  // sudo reads the password line from standard input; the shell then points
  // its own input at /dev/null, so the command reads nothing of the channel.
  return "sudo -S -p '' -- sh -c " + shell_quote("exec </dev/null\n" + command.command);
}

std::optional<SecretBuffer> remote_command_input(const RemoteCommand& command, std::string_view username) {
  if (!command.raw_command && command.sudo.kind == SudoMode::Kind::Password && !is_root_login(username)) {
    SecretBuffer line;
    line.reserve(command.sudo.password.size() + 1);
    line.append(command.sudo.password.bytes());
    line.append("\n");
    return line;
  }
  if (command.input) return command.input->clone();
  return std::nullopt;
}

std::optional<RemoteError> classify_sudo_failure(const RemoteOutput& output, SudoMode::Kind mode) {
  const std::string text = ascii_lower(output.err);
  if (output.exit_status == 127u && contains_any(text, {"sudo"}) && contains_any(text, {"not found"}))
    return RemoteError::sudo_unavailable("sudo is not installed on this host");
  if (contains_any(text, {"not in the sudoers file", "is not allowed to run sudo", "may not run sudo",
                          "is not allowed to execute"}))
    return RemoteError::sudo_unavailable("this account is not allowed to use sudo on this host");
  if (contains_any(text, {"must have a tty", "no tty present"}))
    return RemoteError::sudo_unavailable("sudo on this host only works from a terminal (requiretty)");
  if (contains_any(text, {"incorrect password", "sorry, try again", "no password was provided"})) {
    if (mode == SudoMode::Kind::Password) return RemoteError::sudo_password_rejected();
    return RemoteError::sudo_password_needed();
  }
  if (contains_any(text, {"a password is required", "a terminal is required"}))
    return RemoteError::sudo_password_needed();
  return std::nullopt;
}

}  // namespace qor
