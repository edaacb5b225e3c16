// previewAdminSetup: what an administrator-account setup would do on each
// chosen host, read from the hosts and the store without changing either.
// It takes no lock: it only reads, one host after another.

#include <asio/use_awaitable.hpp>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "keyops/key_run.hpp"
#include "keyops/keyops_module.hpp"
#include "module/method_registry.hpp"
#include "qor/admin/admin_requests.hpp"
#include "qor/admin/posix_admin.hpp"
#include "qor/base/text.hpp"
#include "qor/keyops/authorized_keys.hpp"
#include "qor/keyops/key_targets.hpp"
#include "qor/module/module_context.hpp"
#include "qor/remote/runner.hpp"
#include "qor/remote/sudo.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/winhost/admin_facts.hpp"
#include "qor/winhost/admin_scripts.hpp"
#include "qor/winhost/detect.hpp"
#include "qor/winhost/powershell.hpp"

namespace qor::methods {
namespace {

constexpr std::string_view kReadingLabel = "Reading what the host has";
constexpr std::string_view kWindowsRestricted =
    "Windows has no restricted rule: the admin account becomes a member of Administrators, which can do everything "
    "on the host. Go back and choose Full to set up this host (for monitoring, a standard account gives CPU, memory, "
    "disk, network and uptime; failed services need an administrator account)";

std::string sentence(const CoreError& error) { return upper_first(error_sentence(error)); }

// The input's checks, in the order the user meets them; the trimmed name.
tl::expected<std::string, CoreError> check_admin_input(const AdminSetupInput& input) {
  std::string user(trim_white_space(input.username));
  if (auto why = validate_admin_username(user)) return refuse(*why);
  if (input.targets.empty()) return refuse("choose at least one host");
  return user;
}

// Each host once, with the login of its first listing.
std::vector<KeyTarget> distinct_hosts(const std::vector<KeyTarget>& targets) {
  std::vector<KeyTarget> out;
  std::set<Uuid> seen;
  for (const auto& t : targets)
    if (seen.insert(t.host_id).second) out.push_back(t);
  return out;
}

asio::awaitable<tl::expected<HostFacts, CoreError>> read_posix_host_facts(RemoteTarget target, std::string_view user) {
  RemoteCommand command;
  command.command = host_facts_script(user);
  command.timeout = std::chrono::seconds(60);
  auto ran = co_await run_remote_command(std::move(target), std::move(command));
  if (!ran) co_return tl::unexpected(ran.error().to_core());
  auto checked = step_check(std::move(*ran), kReadingLabel);
  if (!checked) co_return tl::unexpected(std::move(checked.error()));
  co_return read_host_facts(checked->out);
}

asio::awaitable<tl::expected<WindowsAdminFacts, CoreError>> read_windows_admin_facts(RemoteTarget target,
                                                                                      std::string_view user) {
  PowerShellRequest request;
  request.script = win_admin_facts_script(user);
  request.timeout = std::chrono::seconds(60);
  auto ran = co_await run_powershell(std::move(target), std::move(request));
  if (!ran) co_return tl::unexpected(ran.error().to_core());
  auto checked = step_check(std::move(*ran), kReadingLabel);
  if (!checked) co_return tl::unexpected(std::move(checked.error()));
  co_return parse_windows_admin_facts(checked->out);
}

std::vector<AdminSetupStep> shown(std::vector<AdminSetupStep> steps) {
  for (auto& step : steps) step.command = redact_shown_text(step.command, {});
  return steps;
}

asio::awaitable<void> preview_windows(AdminSetupPreview& p, const AdminSetupInput& input, RemoteTarget target) {
  p.windows = true;
  const std::string& user = p.admin_username;
  if (input.rule == AdminRule::Restricted) {
    p.error = std::string(kWindowsRestricted);
    co_return;
  }
  if (auto why = validate_windows_user_name(user)) {
    p.error = upper_first(*why);
    co_return;
  }
  auto facts = co_await read_windows_admin_facts(std::move(target), user);
  if (!facts) {
    p.error = sentence(facts.error());
    co_return;
  }
  const bool exists = facts->user_sid.has_value();
  if (!exists && input.existing_user) {
    p.error = "There is no user named " + user + " on this host";
    co_return;
  }
  if (exists)
    p.notes.push_back(input.existing_user ? user + " exists already; its password is left as it is"
                                          : "A user named " + user + " exists already. It is reused only if Qorvane "
                                            "created it before; otherwise the setup stops before changing anything");
  auto plan = win_admin_plan(*facts, user, kPreviewKeyLine, !exists);
  if (!plan) {
    p.error = upper_first(plan.error());
    co_return;
  }
  p.allowed = {"Administrators"};
  p.rule_path = std::string(kWindowsAdminKeysFile);
  p.notes.push_back("Windows has no sudo: " + p.acting_username + " must be an administrator, and " + user +
                    " becomes a member of Administrators (full control of the host)");
  p.notes.push_back("Each script runs in Windows PowerShell, sent as one base64 line after a short encoded start "
                    "command, so it works whether the default shell is cmd or PowerShell");
  p.notes.push_back("If a step fails after a change, the key line, the group membership and a user created by this "
                    "run (with its profile folder) are removed again");
  p.steps = shown(std::move(*plan));
}

asio::awaitable<void> preview_posix(AdminSetupPreview& p, const AdminSetupInput& input, RemoteTarget target) {
  const std::string& user = p.admin_username;
  auto facts = co_await read_posix_host_facts(std::move(target), user);
  if (!facts) {
    p.error = sentence(facts.error());
    co_return;
  }
  const bool exists = facts->host_user.has_value();
  if (!exists && input.existing_user) {
    p.error = "There is no user named " + user + " on this host";
    co_return;
  }
  if (exists)
    p.notes.push_back(input.existing_user ? user + " exists already; its password is left as it is"
                                          : "A user named " + user + " exists already. It is reused only if Qorvane "
                                            "set it up before; otherwise the setup stops before changing anything");
  const bool full = input.rule == AdminRule::Full;
  const bool new_user = !input.existing_user;
  auto plan = posix_admin_plan(*facts, {user, std::string(kPreviewKeyLine), std::nullopt, full, !exists, new_user});
  if (!plan) {
    p.error = upper_first(plan.error());
    co_return;
  }
  if (full) {
    p.allowed = {"ALL"};
  } else {
    RestrictedCommands c = restricted_rule_commands(*facts);
    for (auto* list : {&c.pkg, &c.reboot, &c.status}) p.allowed.insert(p.allowed.end(), list->begin(), list->end());
  }
  p.rule_path = sudo_rule_path(*facts, user);
  if (auto text = sudo_rule_text(user, full, *facts, new_user)) p.rule_text = *text;
  p.notes.push_back(is_root_login(p.acting_username)
                        ? std::string("The account is root, so nothing needs sudo")
                        : "Steps marked root run with sudo as " + p.acting_username +
                              "; the password goes on standard input, never in a command");
  p.notes.push_back("If a step fails after a change, the rule file, the key and a user created by this run are "
                    "removed again");
  p.steps = shown(std::move(*plan));
}

asio::awaitable<Reply> preview_admin_setup(KeyopsModule& module, api::PreviewAdminSetup& fields) {
  const ModuleContext& context = module.context();
  const AdminSetupInput& input = fields.input;
  auto user = check_admin_input(input);
  if (!user) co_return tl::unexpected(std::move(user.error()));
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto ssh = context.ssh_context(input.origin);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto pool = context.connection_pool();
  if (!pool) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));

  auto resolve = [store = *store, targets = distinct_hosts(input.targets)] {
    return keyops_run::resolve_logins(*store, targets, keyops_run::UnresolvedWording{"Unknown host", "", false});
  };
  std::vector<keyops_run::RunLogin> logins = co_await run_blocking(context.blocking_pool(), std::move(resolve));
  AdminPreviewReply reply;
  for (auto& login : logins) {
    AdminSetupPreview p;
    p.host_id = login.result.host_id;
    p.host_name = login.result.host_name;
    p.account_id = login.result.account_id;
    p.admin_username = *user;
    if (!login.target) {
      p.error = login.result.message;
      reply.hosts.push_back(std::move(p));
      continue;
    }
    p.acting_username = login.target->username;
    RemoteTarget target{pool, *ssh, login.target->spec};
    auto platform = co_await detect_remote_os(target);
    if (!platform) {
      p.error = sentence(platform.error());
    } else if (platform->windows) {
      co_await preview_windows(p, input, std::move(target));
    } else {
      co_await preview_posix(p, input, std::move(target));
    }
    reply.hosts.push_back(std::move(p));
  }
  co_return api::Response::of(api::ResponseKind::AdminPreview, reply);
}

}  // namespace

void add_admin_methods(MethodRegistry& r) { r.add<api::PreviewAdminSetup, &preview_admin_setup>(); }

}  // namespace qor::methods
