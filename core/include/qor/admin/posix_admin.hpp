#pragma once

// The texts an administrator-account setup sends to a POSIX host and the
// readers of what comes back: the facts script and its reader, the tool
// choices, the sudoers rule, the six step scripts, the sudo self-test
// judge, the undo script and the redaction of what the user is shown.
// Everything here is text in, text out; the apply runs it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qor/winhost/admin_scripts.hpp"

namespace qor {

inline constexpr std::string_view kAdminPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The note in a rule file by which a later setup knows the user as one this
// program created; the same words Windows hosts carry in the description.
inline constexpr std::string_view kCreatedUserMarker = kWindowsMarkerDescription;
bool is_own_created_user(const std::optional<std::string>& text);

struct HostFacts {
  enum class Os { linux, freebsd, other };
  Os os = Os::other;
  std::string os_name;  // the reported name when `os` is other
  std::map<std::string, std::string> tools;
  std::vector<std::string> busybox;
  struct User {
    std::uint32_t uid = 0;
    std::string home;
    // Its comment carries the created-user note: a setup of this program
    // made it, even one cut short before its rule file was written.
    bool marked = false;
    friend bool operator==(const User&, const User&) = default;
  };
  std::optional<User> host_user;
  bool sudo_rs = false;
  bool systemd = false;
  bool openrc = false;
  friend bool operator==(const HostFacts&, const HostFacts&) = default;
};

std::string host_facts_script(std::string_view user);
HostFacts read_host_facts(std::string_view output);
std::optional<std::string> check_admin_tools(const HostFacts& facts, bool create_user);

std::optional<std::string> add_user_command(const HostFacts& facts);
std::optional<std::string> lock_password_command(const HostFacts& facts);
std::optional<std::string> remove_user_command(const HostFacts& facts);
std::string sudo_rule_path(const HostFacts& facts, std::string_view user);

struct RestrictedCommands {
  std::vector<std::string> pkg, reboot, status;
  friend bool operator==(const RestrictedCommands&, const RestrictedCommands&) = default;
};
RestrictedCommands restricted_rule_commands(const HostFacts& facts);

std::string sudo_alias_base(std::string_view user);
tl::expected<std::string, std::string> sudo_rule_text(std::string_view user, bool full_rule, const HostFacts& facts,
                                                      bool new_user);

struct PosixPlanInput {
  std::string username;
  std::string key_line;
  std::optional<std::string> rule_text;
  bool full_rule = true;
  bool create_user = true;
  bool new_user = true;
};
tl::expected<std::vector<AdminSetupStep>, std::string> posix_admin_plan(const HostFacts& facts,
                                                                         const PosixPlanInput& input);
std::string sudoers_dropin_check_script(const HostFacts& facts, std::string_view user);
std::string sudo_rule_install_script(const HostFacts& facts, std::string_view user, std::string_view rule);
std::string_view sudo_test_script();

std::optional<std::string> read_existing_rule(std::string_view output);

struct SudoTestOutput {
  bool sudo_works = false;
  bool list_worked = false;
  std::string listing;
  friend bool operator==(const SudoTestOutput&, const SudoTestOutput&) = default;
};
SudoTestOutput read_sudo_test_output(std::string_view output);
// A success sentence, or the failure sentence as the error.
tl::expected<std::string, std::string> judge_sudo_test(const SudoTestOutput& out, bool full_rule,
                                                       std::string_view user, const RestrictedCommands& commands);

struct AdminUndo {
  enum class RuleBefore { untouched, created, replaced };
  std::optional<std::string> installed_key_blob;
  RuleBefore rule_before = RuleBefore::untouched;
  std::string rule_before_text;  // the earlier file when replaced
  bool user_created = false;
  bool changed() const {
    return installed_key_blob || rule_before != RuleBefore::untouched || user_created;
  }
};
std::string admin_undo_script(const HostFacts& facts, std::string_view user, const AdminUndo& undo);

// Secrets of 8 or more bytes hidden wherever they occur, shorter ones only
// as whole blank-separated words; private-key blocks always.
std::string redact_shown_text(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace qor
