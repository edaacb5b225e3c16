#pragma once

// The command lines the runner sends to POSIX hosts, the quoting every
// script builder uses, and what sudo's refusals mean.

#include <optional>
#include <string>
#include <string_view>

#include "qor/base/core_error.hpp"
#include "qor/remote/remote_types.hpp"

namespace qor {

// 'text', with each ' written as '\'' (close, an escaped quote, reopen);
// nothing else is special inside single quotes, in sh, bash, dash or zsh.
std::string shell_quote(std::string_view text);

// The login user counts as root when, trimmed, it is exactly "root".
bool is_root_login(std::string_view username);

// The line for a command run as `username`: the raw line, "sh -c ...",
// "sudo -n -- sh -c ..." or "sudo -S -p '' -- sh -c ...".
std::string wrap_remote_command(const RemoteCommand& command, std::string_view username);

// Whether sudo is in effect for this command and login user.
bool sudo_in_effect(const RemoteCommand& command, std::string_view username);

// Standard input for the run: the password line (password and LF) when sudo
// reads a password, else a copy of the command's input.
std::optional<SecretBuffer> remote_command_input(const RemoteCommand& command, std::string_view username);

// The sudo error that a failed run's standard error shows, if any.
std::optional<RemoteError> classify_sudo_failure(const RemoteOutput& output, SudoMode::Kind mode);

}  // namespace qor
