#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/acl.hpp"

namespace qor::desktop {

// The request command and the shell's own interface commands.
std::span<const std::string_view> application_commands();

// The permission catalogue and the one capability of the program; a test
// program may grant more on top.
std::vector<Permission> application_permissions();
Capability application_capability();

// The program's permission table: one capability for the windows "main" and
// "session-*", pages of the program's own files only, granting the
// application's commands and the platform commands the interface uses.
const Acl& application_acl();

}  // namespace qor::desktop
