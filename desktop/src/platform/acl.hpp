#pragma once

#include <tl/expected.hpp>

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::desktop {

// One named permission: the commands it allows and those it denies.
struct Permission {
  std::string id;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// "allow-" / "deny-" followed by the command's name with "_" turned into "-".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// The allow and deny permissions of each command of one component. `prefix`
// is put before each permission id ("" for the program's own commands,
// "core:event:" and the like for the platform's), `key_prefix` before each
// command name to form the key a call names ("plugin:event|" and so on).
std::vector<Permission> command_permissions(std::string_view prefix, std::string_view key_prefix,
                                            std::span<const std::string_view> commands);

// A grant of permissions to the windows whose labels match one of the
// patterns ("*" matches any run of characters), for pages of the program's
// own origin only.
struct Capability {
  std::string id;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

bool label_matches(std::string_view pattern, std::string_view label);

// The resolved grants that every call is checked against before any command
// code runs.
class Acl {
 public:
  // Fails with a text naming the first permission a capability refers to
  // that the catalogue does not hold.
  static tl::expected<Acl, std::string> resolve(std::span<const Permission> catalogue,
                                                std::span<const Capability> capabilities);

  // True when `command` is granted to a window with this label and not
  // denied to it, and the calling page is one of the program's own.
  bool allows(std::string_view command, std::string_view window_label, bool own_origin) const;

 private:
  // command key → window patterns
  std::map<std::string, std::vector<std::string>, std::less<>> allowed_;
  std::map<std::string, std::vector<std::string>, std::less<>> denied_;
};

// The text of a refused call.
std::string acl_refusal(std::string_view command);

}  // namespace qor::desktop
