// previewAdminSetup: what an administrator-account setup would do on each
// chosen host, read from the hosts and the store without changing either.
// It takes no lock: it only reads, one host after another.
//
// setUpAdminAccount: the setup itself, under the key operation lock, one
// host after another. A POSIX host gets root through sudo, the user, its
// key and a sudoers rule checked with visudo; a fresh login with the key
// alone then runs the sudo self-test. Only after that is the account saved;
// any failure after a change runs the undo script. Each host step is
// awaited to its end, so a step that started finishes or is undone.

#include "admin/admin_setup.hpp"

#include <asio/use_awaitable.hpp>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "keyops/key_run.hpp"
#include "qor/admin/admin_requests.hpp"
#include "qor/admin/admin_setup_rows.hpp"
#include "qor/admin/posix_admin.hpp"
#include "qor/base/text.hpp"
#include "qor/keyops/key_activity.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/module/account_activity.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/keyops/authorized_keys.hpp"
#include "qor/keyops/key_proof.hpp"
#include "qor/keyops/root_steps.hpp"
#include "qor/keys/credential_keys.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/remote/parsers.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/keyops/key_targets.hpp"
#include "qor/keyops/key_operation_lock.hpp"
#include "qor/module/on_store.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/remote/runner.hpp"
#include "qor/remote/sudo.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/winhost/admin_facts.hpp"
#include "qor/winhost/admin_scripts.hpp"
#include "qor/winhost/detect.hpp"
#include "qor/winhost/powershell.hpp"

// The progress event's payload.
template struct qor::json::Codec<qor::AdminSetupProgress>;

namespace qor {
namespace {

constexpr std::string_view kReadingLabel = "Reading what the host has";
constexpr std::string_view kWindowsRestricted =
    "Windows has no restricted rule: the admin account becomes a member of Administrators, which can do everything "
    "on the host. Go back and choose Full to set up this host (for monitoring, a standard account gives CPU, memory, "
    "disk, network and uptime; failed services need an administrator account)";

std::string sentence(const CoreError& error) { return upper_first(error_sentence(error)); }

// The input's checks, in the order the user meets them; the trimmed name.
tl::expected<std::string, CoreError> check_admin_input(const AdminSetupInput& input,
                                                       std::optional<AdminSetupFault> fault,
                                                       const AdminSetupPorts& ports) {
  std::string user(trim_white_space(input.username));
  if (auto why = validate_admin_username(user)) return refuse(*why);
  if (input.targets.empty()) return refuse("choose at least one host");
  if (fault && ports.faults == nullptr) return refuse("the fault switch is only for test builds");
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


// The host's own account for the admin user, an admin one first.
std::optional<Account> find_admin_account(Store& store, const Uuid& host_id, const std::string& user) {
  auto accounts = list_accounts(store, NodeRef::host(host_id));
  if (!accounts) return std::nullopt;
  std::optional<Account> found;
  for (auto& a : *accounts) {
    if (a.username != user) continue;
    if (!found || (a.role == AccountRole::Admin && found->role != AccountRole::Admin)) found = a;
  }
  return found;
}

// The key an earlier setup left with the account: its credential, when it
// loads as a key. One that does not (a passphrase that is not stored, a key
// file that is gone) counts as no earlier key, and a new one is made.
std::optional<KeyCredential> account_key(Store& store, const std::optional<Account>& account) {
  if (!account || !account->credential_id) return std::nullopt;
  auto key = load_credential_key(store, *account->credential_id);
  if (!key) return std::nullopt;
  return std::move(*key);
}

// Whether the named user is there, as the form asked: false, with the
// preview's error, when the user must exist and does not.
bool note_existing_user(AdminSetupPreview& p, const AdminSetupInput& input, bool exists, std::string_view reused_if) {
  const std::string& user = p.admin_username;
  if (!exists && input.existing_user) {
    p.error = "There is no user named " + user + " on this host";
    return false;
  }
  if (exists)
    p.notes.push_back(input.existing_user ? user + " exists already; its password is left as it is"
                                          : "A user named " + user + " exists already. It is reused only if Qorvane " +
                                                std::string(reused_if) +
                                                "; otherwise the setup stops before changing anything");
  return true;
}

constexpr std::string_view kReusedKeyNote = "The key from the earlier setup is reused";

// The plan's key line: the earlier setup's key, noted, or the placeholder
// for the key the setup will generate.
std::string preview_key_line(AdminSetupPreview& p, const std::optional<std::string>& earlier) {
  if (!earlier) return std::string(kPreviewKeyLine);
  p.notes.push_back(std::string(kReusedKeyNote));
  return *earlier;
}

asio::awaitable<void> preview_windows(AdminSetupPreview& p, const AdminSetupInput& input, RemoteTarget target,
                                      std::optional<std::string> earlier) {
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
  if (!note_existing_user(p, input, exists, "created it before")) co_return;
  auto plan = win_admin_plan(*facts, user, preview_key_line(p, earlier), !exists);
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

asio::awaitable<void> preview_posix(AdminSetupPreview& p, const AdminSetupInput& input, RemoteTarget target,
                                    std::optional<std::string> earlier) {
  const std::string& user = p.admin_username;
  auto facts = co_await read_posix_host_facts(std::move(target), user);
  if (!facts) {
    p.error = sentence(facts.error());
    co_return;
  }
  const bool exists = facts->host_user.has_value();
  if (!note_existing_user(p, input, exists, "set it up before")) co_return;
  const bool full = input.rule == AdminRule::Full;
  const bool new_user = !input.existing_user;
  auto plan = posix_admin_plan(*facts, {user, preview_key_line(p, earlier), std::nullopt, full, !exists, new_user});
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

}  // namespace

asio::awaitable<tl::expected<AdminPreviewReply, CoreError>> preview_admin_setup(const AdminSetupPorts& ports,
                                                                             const AdminSetupInput& input,
                                                                             std::optional<AdminSetupFault> fault) {
  auto user = check_admin_input(input, fault, ports);
  if (!user) co_return tl::unexpected(std::move(user.error()));
  auto store = ports.store->store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto ssh = ports.connect->ssh_context(input.origin);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto pool = ports.connect->connection_pool();
  if (!pool) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));

  auto resolve = [store = *store, targets = distinct_hosts(input.targets)] {
    return keyops_run::resolve_logins(*store, targets, keyops_run::UnresolvedWording{"Unknown host", "", false});
  };
  std::vector<keyops_run::RunLogin> logins = co_await run_blocking(ports.store->blocking_pool(), std::move(resolve));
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
    auto lookup = [store = *store, host = p.host_id, admin = *user]() -> std::optional<std::string> {
      auto key = account_key(*store, find_admin_account(*store, host, admin));
      if (!key) return std::nullopt;
      return key->info.openssh;
    };
    std::optional<std::string> earlier = co_await run_blocking(ports.store->blocking_pool(), std::move(lookup));
    RemoteTarget target{pool, *ssh, login.target->spec};
    auto platform = co_await detect_remote_os(target);
    if (!platform) {
      p.error = sentence(platform.error());
    } else if (platform->windows) {
      co_await preview_windows(p, input, std::move(target), std::move(earlier));
    } else {
      co_await preview_posix(p, input, std::move(target), std::move(earlier));
    }
    reply.hosts.push_back(std::move(p));
  }
  co_return reply;
}

namespace {


constexpr Logger kAdminLog{"qor::admin"};

// One setup while it runs: the run's store, held from its start (a lock
// during the run leaves the run's own writes to finish), and the
// connections it makes.
struct AdminRun {
  const AdminSetupPorts& ports;
  std::shared_ptr<Store> store;
  const AdminSetupInput* input = nullptr;
  std::optional<AdminSetupFault> fault;
  SshContext ssh;
  std::shared_ptr<ConnectionPool> pool;
  std::string admin;
  std::vector<AdminSetupResult> admin_results;

  RemoteTarget remote(const ConnectSpec& spec) const { return RemoteTarget{pool, ssh, spec}; }
  std::int64_t now_ms() const { return ports.clock->system_ms(); }
  template <class Fn>
  auto on_store(Fn work) const {
    return qor::on_store(ports.store->blocking_pool(), store, std::move(work));
  }
  // The activity log writes to the store at once: from the blocking pool.
  asio::awaitable<void> log(ActivityInput entry) const {
    entry.at = now_ms();
    auto write = [activity = ports.activity, entry = std::move(entry)]() mutable {
      activity->log_activity(std::move(entry));
      return true;
    };
    co_await run_blocking(ports.store->blocking_pool(), std::move(write));
  }
  void publish(Event event) const { ports.events->publish(std::move(event)); }
  void publish(const AdminSetupResult& r) const {
    publish(Event(EventKind::AdminSetupProgress, AdminSetupProgress{input->operation_id, r}));
  }
  std::optional<std::string> fault_rule_text(const std::string& right) const {
    if (!fault || ports.faults == nullptr) return std::nullopt;
    return ports.faults->rule_text(*fault, right);
  }
  std::optional<std::string> fault_login_failure() const {
    if (!fault || ports.faults == nullptr) return std::nullopt;
    return ports.faults->login_failure(*fault);
  }
};

AdminSetupResult result_for(const AdminRun& run, const ResolvedKeyTarget& t, AdminStepState status,
                            std::optional<std::string> message, std::vector<std::string> log = {}) {
  return AdminSetupResult{t.host_id,  t.host_name, t.account_id,      t.username, run.admin,
                          status,     std::move(message), std::move(log), std::nullopt, std::nullopt};
}

std::string login_text(const ResolvedKeyTarget& t) {
  if (t.account_label) return *t.account_label + " (" + t.username + ")";
  return t.username;
}

asio::awaitable<void> record_failure(const AdminRun& run, const ResolvedKeyTarget& t, const std::string& message) {
  ActivityInput entry(ActivityKind::AdminAccountFailed,
                      "Could not set up admin account " + run.admin + " on " + t.host_name + ": " + message);
  entry.host_id = t.host_id;
  if (!login_text(t).empty()) entry.account = login_text(t);
  co_await run.log(std::move(entry));
}

std::string cleaned_host_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') out += '-';
    else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  }
  return out;
}

std::string choose_label(Store& store, const Uuid& host_id, const std::string& user) {
  auto logins = host_accounts(store, host_id);
  if (!logins) return "admin";
  auto taken = [&](std::string_view label) {
    for (const auto& l : *logins)
      if (eq_ignore_ascii_case(l.label, label)) return true;
    return false;
  };
  bool clash = false;
  for (const auto& l : *logins)
    if (eq_ignore_ascii_case(l.label, "admin") && l.username != user) clash = true;
  if (!clash) return "admin";
  for (int n = 2;; ++n)
    if (!taken("admin " + std::to_string(n))) return "admin " + std::to_string(n);
}

// One host's run, whatever its platform: the lines of what was done, the
// key this run made, and the endings that change nothing.
struct HostRun {
  AdminRun& run;
  const ResolvedKeyTarget& target;
  std::vector<std::string> log;
  std::optional<Uuid> generated_key;

  void working(std::string title) const {
    run.publish(result_for(run, target, AdminStepState::Working, std::move(title)));
  }
  asio::awaitable<AdminSetupResult> unchanged(std::string text) {
    std::string message = upper_first(text) + ". Nothing was changed on the host";
    co_await record_failure(run, target, message);
    co_return result_for(run, target, AdminStepState::Failed, std::move(message), log);
  }
  asio::awaitable<void> drop_generated_key() {
    if (!generated_key) co_return;
    auto drop = [id = *generated_key](Store& store) { return delete_credential(store, id, {}); };
    if (auto dropped = co_await run.on_store(std::move(drop)); !dropped)
      kAdminLog.warn("could not remove the unused admin key: " + dropped.error().message());
    run.publish(Event(EventKind::CredentialsChanged));
  }
  // The earlier setup's key of the account, else the key a setup cut short
  // made (it counts as this run's), else a new one ("Generating a key");
  // none, with the result already made, when generating failed.
  asio::awaitable<tl::expected<KeyCredential, AdminSetupResult>> key_for(const std::optional<Account>& account,
                                                                         std::optional<Uuid> left_unfinished = {}) {
    auto load = [account](Store& store) { return account_key(store, account); };
    if (std::optional<KeyCredential> key = co_await run.on_store(std::move(load))) {
      log.push_back("Reusing key " + key->label);
      co_return std::move(*key);
    }
    if (left_unfinished) {
      auto load_left = [id = *left_unfinished](Store& store) { return load_credential_key(store, id); };
      if (auto key = co_await run.on_store(std::move(load_left))) {
        generated_key = key->id;
        log.push_back("Reusing key " + key->label);
        co_return std::move(*key);
      }
    }
    working("Generating a key");
    const KeyType type = run.input->key_type.value_or(KeyType::Ed25519);
    auto generate = [label = run.admin + " on " + target.host_name, type,
                     comment = "qor-" + run.admin + "@" + cleaned_host_name(target.host_name),
                     log = key_activity_log(*run.ports.activity)](Store& store) -> tl::expected<KeyCredential, CoreError> {
      auto made = generate_credential_key(store, label, type, comment, log);
      if (!made) return tl::unexpected(std::move(made.error()));
      auto loaded = load_credential_key(store, made->id);
      // A key made here that cannot be used does not stay behind.
      if (!loaded) (void)delete_credential(store, made->id, {});
      return loaded;
    };
    auto made = co_await run.on_store(std::move(generate));
    if (!made) co_return tl::unexpected(co_await unchanged(made.error().message()));
    run.publish(Event(EventKind::CredentialsChanged));
    generated_key = made->id;
    log.push_back("Generated key " + made->label);
    co_return std::move(*made);
  }
  // The proven login saved as the host's admin account (the earlier one
  // changed, keeping its label), and its key's deployment recorded.
  asio::awaitable<tl::expected<Account, CoreError>> save_account(const std::optional<Account>& existing, Uuid key_id) {
    const std::string& admin = run.admin;
    auto save = [&, key_id](Store& store) -> tl::expected<Account, CoreError> {
      if (existing) {
        AccountInput changed{existing->owner, existing->label, admin, key_id, AccountRole::Admin};
        auto updated = update_account(store, existing->id, changed);
        if (updated) log_account_activity(*run.ports.activity, store, *updated, "Changed");
        return updated;
      }
      AccountInput made{NodeRef::host(target.host_id), choose_label(store, target.host_id, admin), admin, key_id,
                        AccountRole::Admin};
      auto created = create_account(store, made);
      if (created) log_account_activity(*run.ports.activity, store, *created, "Added");
      return created;
    };
    auto saved = co_await run.on_store(std::move(save));
    if (!saved) co_return saved;
    const std::int64_t now = run.now_ms();
    auto record = [&, key_id, account = saved->id, now](Store& store) {
      return record_key_deployment(store, key_id, target.host_id, account, admin, now, std::nullopt);
    };
    if (auto recorded = co_await run.on_store(std::move(record)); !recorded)
      kAdminLog.warn("could not record the admin key deployment: " + recorded.error().message());
    co_return saved;
  }
  // Each change goes into the activity as it is made, with the line the
  // result will carry: a run cut short (the program killed) leaves no
  // result, and without these its changes would show nowhere.
  asio::awaitable<void> record_change(const std::string& done) const {
    ActivityInput entry(ActivityKind::AdminAccountSetUp,
                        "Setting up admin account " + run.admin + " on " + target.host_name + ": " + done);
    entry.host_id = target.host_id;
    if (!login_text(target).empty()) entry.account = login_text(target);
    co_await run.log(std::move(entry));
  }
  asio::awaitable<void> record_setup(const std::string& summary, const Account& saved, json::Value::Object detail) {
    ActivityInput entry(ActivityKind::AdminAccountSetUp, summary);
    entry.host_id = target.host_id;
    entry.account = saved.label + " (" + run.admin + ")";
    entry.detail = json::Value(std::move(detail));
    co_await run.log(std::move(entry));
  }
};

// A host step runs as root over the leased connection.
struct PosixHost : HostRun {
  RootStep step;
  HostFacts facts;
  AdminUndo undo;
  // What a setup of this user cut short left on the host, found at the start.
  std::optional<UnfinishedAdminSetup> left_unfinished;
  std::optional<ConnectionLease> lease;
  bool existed = false;                // the user was there before this run
  std::optional<std::string> earlier;  // the rule file an earlier setup left
  bool own_user = false;               // a user this program made
  bool made_here = false;              // made by this run, or by one cut short
  std::optional<Account> existing_account;
  std::optional<Uuid> left_key;        // the key a setup cut short made
  std::optional<KeyCredential> key;
  std::vector<AdminSetupStep> plan;
  std::string rule_path;
  std::string rule_note;

  bool full() const { return run.input->rule == AdminRule::Full; }

  // Written before each change, with what the change may do, so that a run
  // that never ends leaves the next one all it needs to take over or undo.
  asio::awaitable<void> note_changes(AdminUndo may_change) {
    auto save = [row = UnfinishedAdminSetup{target.host_id, run.admin, generated_key, std::move(may_change)}](
                    Store& store) { return save_unfinished_admin_setup(store, row); };
    if (auto saved = co_await run.on_store(std::move(save)); !saved)
      kAdminLog.warn("could not note the admin setup's changes: " + saved.error().message());
  }
  asio::awaitable<void> forget_changes() {
    auto clear = [host = target.host_id, admin = run.admin](Store& store) {
      return clear_unfinished_admin_setup(store, host, admin);
    };
    if (auto cleared = co_await run.on_store(std::move(clear)); !cleared)
      kAdminLog.warn("could not clear the admin setup's notes: " + cleared.error().message());
  }

  asio::awaitable<AdminSetupResult> undo_with(std::string text) {
    const std::string s = upper_first(text);
    AdminStepState status = AdminStepState::Failed;
    std::string message;
    if (!undo.changed()) {
      message = s + ". Nothing was changed on the host";
    } else {
      auto ran = co_await run_script_with_sudo(step, admin_undo_script(facts, run.admin, undo));
      if (ran && ran->succeeded()) {
        log.push_back("Undid the changes of this run");
        message = s + ". What this run changed was undone";
        status = AdminStepState::RolledBack;
      } else {
        const std::string e = ran ? output_summary(*ran) : ran.error().message();
        log.push_back("Undoing the changes failed: " + e);
        message = s + ". Undoing it failed too (" + e + "); check " + sudo_rule_path(facts, run.admin) +
                  " and the user " + run.admin + " on the host";
        status = AdminStepState::RollbackFailed;
      }
    }
    // What could not be undone stays noted for the next setup of this user.
    co_await drop_generated_key();
    if (status == AdminStepState::RollbackFailed) {
      generated_key.reset();
      co_await note_changes(undo);
    } else {
      co_await forget_changes();
    }
    co_await record_failure(run, target, message);
    co_return result_for(run, target, status, std::move(message), log);
  }
};

std::string step_failure(std::string_view title, const RemoteOutput& out) {
  return std::string(title) + " failed: " + output_summary(out);
}

// Windows has no sudo: every step runs in PowerShell as the acting account,
// which must be an elevated administrator; the new user joins
// Administrators and its key goes into the machine-wide key file.
struct WindowsHost : HostRun {
  RemoteTarget remote;
  WindowsAdminUndo undo;

  asio::awaitable<tl::expected<RemoteOutput, std::string>> powershell(std::string script) const {
    PowerShellRequest request;
    request.script = std::move(script);
    request.timeout = std::chrono::seconds(60);
    auto ran = co_await run_powershell(remote, std::move(request));
    if (!ran) co_return tl::unexpected(ran.error().to_core().message());
    co_return std::move(*ran);
  }
  asio::awaitable<AdminSetupResult> undo_with(std::string text) {
    const std::string s = upper_first(text);
    AdminStepState status = AdminStepState::Failed;
    std::string message;
    if (!undo.key_line && !undo.created_user && !undo.added_to_administrators) {
      message = s + ". Nothing was changed on the host";
    } else {
      co_await run.ports.clock->sleep_for(std::chrono::milliseconds(500));
      auto ran = co_await powershell(win_admin_rollback_script(run.admin, undo));
      if (ran && ran->succeeded()) {
        log.push_back("Undid the changes of this run");
        message = s + ". What this run changed was undone";
        status = AdminStepState::RolledBack;
      } else {
        const std::string e = ran ? output_summary(*ran) : ran.error();
        log.push_back("Undoing the changes failed: " + e);
        message = s + ". Undoing it failed too (" + e + "); check " + std::string(kWindowsAdminKeysFile) +
                  " and the local user " + run.admin + " on the host";
        status = AdminStepState::RollbackFailed;
      }
    }
    co_await drop_generated_key();
    co_await record_failure(run, target, message);
    co_return result_for(run, target, status, std::move(message), log);
  }
};

// A line of the step's output, trimmed, reads "added".
bool printed_added(const RemoteOutput& out) {
  std::string_view rest = out.out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (trim_white_space(rest.substr(0, end)) == "added") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

asio::awaitable<AdminSetupResult> apply_windows(AdminRun& run, const ResolvedKeyTarget& target, RemoteTarget remote) {
  const AdminSetupInput& input = *run.input;
  const std::string& admin = run.admin;
  WindowsHost h{{run, target, {}, {}}, remote, {}};
  if (input.rule == AdminRule::Restricted) co_return co_await h.unchanged(std::string(kWindowsRestricted));
  if (auto why = validate_windows_user_name(admin)) co_return co_await h.unchanged(*why);
  auto facts = co_await read_windows_admin_facts(remote, admin);
  if (!facts) co_return co_await h.unchanged(facts.error().message());
  if (auto refusal = windows_admin_error_text(*facts)) co_return co_await h.unchanged(*refusal);
  const bool existed = facts->user_sid.has_value();
  if (!existed && input.existing_user) co_return co_await h.unchanged("there is no user named " + admin + " on this host");
  if (existed && !input.existing_user && !facts->user_mark)
    co_return co_await h.unchanged("a user named " + admin + " already exists on this host and Qorvane did not create "
                                   "it. Choose \"Use an existing user\" to make it an administrator");
  h.log.push_back("Read the host (" + facts->caption + ")");
  auto lease = co_await connect_leased(run.pool, target.spec, run.ssh);

  auto lookup = [host = target.host_id, admin](Store& store) { return find_admin_account(store, host, admin); };
  const std::optional<Account> existing_account = co_await run.on_store(std::move(lookup));
  auto chosen = co_await h.key_for(existing_account);
  if (!chosen) co_return std::move(chosen.error());
  const KeyCredential key = std::move(*chosen);
  auto plan = win_admin_plan(*facts, admin, key.info.openssh, !existed);
  if (!plan) {
    co_await h.drop_generated_key();
    co_return co_await h.unchanged(plan.error());
  }

  using K = AdminSetupStep::Kind;
  for (const AdminSetupStep& step : *plan) {
    if (step.kind == K::check || step.kind == K::verify_login) continue;
    h.working(step.title);
    auto ran = co_await h.powershell(step.command);
    if (!ran) {
      // Without an answer the step may have taken effect.
      if (step.kind == K::create_user) h.undo.created_user = true;
      if (step.kind == K::add_to_administrators) h.undo.added_to_administrators = true;
      if (step.kind == K::install_key) h.undo.key_line = key.info.openssh;
      co_return co_await h.undo_with(step.title + ": " + ran.error());
    }
    const bool added = printed_added(*ran);
    if (step.kind == K::create_user) h.undo.created_user = !ran->exit_status || *ran->exit_status != 30;
    if (step.kind == K::add_to_administrators) h.undo.added_to_administrators = added;
    if (step.kind == K::install_key && added) h.undo.key_line = key.info.openssh;
    if (!ran->succeeded()) co_return co_await h.undo_with(step_failure(step.title, *ran));
    if (step.kind == K::create_user) h.log.push_back("Created the local user " + admin);
    if (step.kind == K::add_to_administrators)
      h.log.push_back(added ? "Added " + admin + " to Administrators" : admin + " was already in Administrators");
    if (step.kind == K::install_key)
      h.log.push_back(added ? "Installed the key in " + std::string(kWindowsAdminKeysFile) +
                                  " with an ACL for SYSTEM and Administrators only"
                            : std::string("The key was already installed"));
    co_await h.record_change(h.log.back());
  }

  h.working("Logging in as " + admin + " with the new key alone");
  RemoteTarget as_admin = remote;
  as_admin.spec.username = admin;
  auto probe = [](RemoteTarget login) -> asio::awaitable<tl::expected<RemoteOutput, CoreError>> {
    PowerShellRequest request;
    request.script = std::string(win_identity_probe());
    request.timeout = std::chrono::seconds(60);
    auto ran = co_await run_powershell(std::move(login), std::move(request));
    if (!ran) co_return tl::unexpected(ran.error().to_core());
    co_return std::move(*ran);
  };
  auto tested = co_await run_key_only(as_admin, key.id, KeyOnlyRun(probe), 2, std::chrono::milliseconds(500));
  std::optional<std::string> login_failure;
  if (!tested) {
    login_failure = "a login as " + admin + " with the new key failed: " + tested.error().message();
  } else if (const TargetUserCheck judged = check_windows_target_user(parse_identity_report(tested->out), admin);
             !judged.ok) {
    login_failure = judged.text;
  }
  if (!login_failure) login_failure = run.fault_login_failure();
  if (login_failure) co_return co_await h.undo_with(*login_failure);
  h.log.push_back("Logged in as " + admin + " with the key: the session is an elevated administrator session");

  auto saved = co_await h.save_account(existing_account, key.id);
  if (!saved) co_return co_await h.undo_with("the account could not be saved in the app: " + saved.error().message());
  run.publish(Event(EventKind::AccountsChanged));
  h.log.push_back("Added the account \"" + saved->label + "\" to the app");

  json::Value::Object detail;
  detail.push_back(keyops_run::member("rule", "windows-administrators"));
  detail.push_back(keyops_run::member("userCreated", !existed));
  detail.push_back(keyops_run::member("credentialId", key.id.to_string()));
  detail.push_back(keyops_run::member("keysFile", std::string(kWindowsAdminKeysFile)));
  co_await h.record_setup(std::string(existed ? "Updated" : "Set up") + " admin account " + admin +
                              " (Windows Administrators) on " + target.host_name,
                          *saved, std::move(detail));
  AdminSetupResult done =
      result_for(run, target, existed ? AdminStepState::Updated : AdminStepState::Created,
                 existed ? admin + " is an administrator with its key, proven with a new login"
                         : "Created " + admin + " as an administrator and proved it with a new login",
                 h.log);
  done.admin_account_id = saved->id;
  done.credential_id = key.id;
  co_return done;
}

// A POSIX host's steps after the system is known, in the order they run.
// Each either ends the host, with its result, or leaves what it learned in
// the host's state for the steps after it.
using HostEnd = std::optional<AdminSetupResult>;

// The facts, and the refusals they decide alone.
asio::awaitable<HostEnd> read_host(PosixHost& h) {
  const std::string& admin = h.run.admin;
  auto facts = co_await read_posix_host_facts(h.step.target, admin);
  if (!facts) co_return co_await h.unchanged(facts.error().message());
  h.facts = *facts;
  h.existed = h.facts.host_user.has_value();
  if (!h.existed && h.run.input->existing_user)
    co_return co_await h.unchanged("there is no user named " + admin + " on this host");
  if (auto refusal = check_admin_tools(h.facts, !h.existed)) co_return co_await h.unchanged(*refusal);
  h.log.push_back("Read the host's tools and users");
  co_return std::nullopt;
}

// Root through sudo, over a connection the lease keeps open for the steps
// after it.
asio::awaitable<HostEnd> get_root(PosixHost& h) {
  h.working("Getting root with sudo");
  // The login's stored password: its own, or the one a key replaced there.
  HostAccountView login;
  login.id = h.target.account_id;
  login.credential_id = h.target.credential_id;
  auto stored = [host_id = h.target.host_id, login](Store& store) { return stored_password(store, host_id, login); };
  std::optional<SecretBuffer> password = co_await h.run.on_store(std::move(stored));
  if (auto leased = co_await connect_leased(h.run.pool, h.target.spec, h.run.ssh)) h.lease = std::move(*leased);
  if (auto root = co_await sudo_prompt_step(h.step, std::move(password)); !root)
    co_return co_await h.unchanged(root.error().message());
  co_return std::nullopt;
}

// Whether sudo reads its drop-in folder, the rule an earlier setup left,
// what a setup cut short left, and whose user a same-named one is.
asio::awaitable<HostEnd> check_sudo_setup(PosixHost& h) {
  const std::string& admin = h.run.admin;
  h.working("Checking the sudo setup");
  auto checked = co_await run_script_with_sudo(h.step, sudoers_dropin_check_script(h.facts, admin));
  if (!checked) co_return co_await h.unchanged(checked.error().message());
  if (!checked->succeeded()) co_return co_await h.unchanged(output_summary(*checked));
  h.earlier = read_existing_rule(checked->out);
  auto find_left = [host = h.target.host_id, admin](Store& store) { return find_unfinished_admin_setup(store, host, admin); };
  if (auto left = co_await h.run.on_store(std::move(find_left)); left && *left) {
    h.left_unfinished = std::move(**left);
    h.undo = h.left_unfinished->undo;
  }
  // A user this program made carries the note in its comment from the
  // first step on, and in its rule file once that is written.
  const bool marked_user = h.existed && h.facts.host_user->marked;
  h.own_user = is_own_created_user(h.earlier) || marked_user;
  // A user made by a setup that was cut short is this setup's own.
  h.made_here = !h.existed || (marked_user && h.undo.user_created);
  if (h.existed && !h.run.input->existing_user && !h.own_user)
    co_return co_await h.unchanged("a user named " + admin + " already exists on this host and Qorvane did not create "
                                   "it. Choose \"Use an existing user\" to give it admin rights");
  h.log.push_back(h.earlier ? "Sudo reads its drop-in folder; a rule from an earlier setup is there"
                            : "Sudo reads its drop-in folder");
  co_return std::nullopt;
}

// The account's key, the key a setup cut short made, or a new one.
asio::awaitable<HostEnd> choose_key(PosixHost& h) {
  auto lookup = [host = h.target.host_id, admin = h.run.admin](Store& store) {
    return find_admin_account(store, host, admin);
  };
  h.existing_account = co_await h.run.on_store(std::move(lookup));
  if (h.left_unfinished) h.left_key = h.left_unfinished->generated_key;
  auto chosen = co_await h.key_for(h.existing_account, h.left_key);
  if (!chosen) co_return std::move(chosen.error());
  h.key = std::move(*chosen);
  if (h.left_unfinished) h.log.push_back("Took over what an earlier setup of " + h.run.admin + " left unfinished");
  co_return std::nullopt;
}

// The steps that change the host.
asio::awaitable<HostEnd> plan_changes(PosixHost& h) {
  const std::string& admin = h.run.admin;
  const bool new_user = h.own_user || !h.existed;
  std::optional<std::string> rule_text;
  if (h.run.fault) rule_text = h.run.fault_rule_text(sudo_rule_text(admin, h.full(), h.facts, new_user).value_or(""));
  auto plan = posix_admin_plan(h.facts, {admin, h.key->info.openssh, rule_text, h.full(), !h.existed, new_user});
  if (!plan) {
    // A key taken over from a setup cut short may still be on the host.
    if (!h.left_key || h.generated_key != h.left_key) co_await h.drop_generated_key();
    co_return co_await h.unchanged(plan.error());
  }
  h.plan = std::move(*plan);
  h.rule_path = sudo_rule_path(h.facts, admin);
  co_return std::nullopt;
}

// The plan's host changes, one after another, each noted before it runs.
asio::awaitable<HostEnd> change_host(PosixHost& h) {
  using K = AdminSetupStep::Kind;
  const std::string& admin = h.run.admin;
  for (const AdminSetupStep& step : h.plan) {
    if (step.kind == K::check || step.kind == K::verify_login) continue;
    h.working(step.title);
    AdminUndo may_change = h.undo;
    if (step.kind == K::create_user) may_change.user_created = true;
    // A key a setup made was never in the file before; a reused one may be.
    if (step.kind == K::install_key && h.generated_key && !may_change.user_created)
      may_change.installed_key_blob = h.key->info.blob;
    if (step.kind == K::install_rule && may_change.rule_before == AdminUndo::RuleBefore::untouched) {
      may_change.rule_before = h.earlier ? AdminUndo::RuleBefore::replaced : AdminUndo::RuleBefore::created;
      if (h.earlier) may_change.rule_before_text = *h.earlier;
    }
    co_await h.note_changes(std::move(may_change));
    auto ran = co_await run_script_with_sudo(h.step, step.command);
    if (!ran) {
      if (step.kind == K::create_user) h.undo.user_created = true;
      co_return co_await h.undo_with(step.title + ": " + ran.error().message());
    }
    const bool added = ran->out.find("added") != std::string::npos;
    if (step.kind == K::create_user) h.undo.user_created = !ran->exit_status || *ran->exit_status != 30;
    if (step.kind == K::install_key && ran->succeeded() && added && !h.undo.user_created)
      h.undo.installed_key_blob = h.key->info.blob;
    if (step.kind == K::install_rule) {
      const bool written = ran->succeeded() && trim_white_space_end(ran->out).ends_with("written");
      // A rule that a setup cut short wrote is undone as that setup found it.
      const bool noted = h.undo.rule_before != AdminUndo::RuleBefore::untouched;
      if ((written || ran->exit_status == 53u) && !noted) {
        h.undo.rule_before = h.earlier ? AdminUndo::RuleBefore::replaced : AdminUndo::RuleBefore::created;
        if (h.earlier) h.undo.rule_before_text = *h.earlier;
      } else if (ran->succeeded() && !written) {
        h.rule_note = " (the rule was already up to date)";
      }
    }
    if (!ran->succeeded()) co_return co_await h.undo_with(step_failure(step.title, *ran));
    switch (step.kind) {
      case K::create_user: h.log.push_back("Created the user " + admin); break;
      case K::lock_password: h.log.push_back("Turned off the user's password"); break;
      case K::install_key:
        h.log.push_back(added ? "Installed the key in authorized_keys" : "The key was already in authorized_keys");
        break;
      default: h.log.push_back("Checked the rule with visudo and installed " + h.rule_path + h.rule_note); break;
    }
    co_await h.record_change(h.log.back());
  }
  co_return std::nullopt;
}

// A fresh login as the new user with its key alone, and the sudo self-test.
asio::awaitable<HostEnd> test_login(PosixHost& h) {
  const std::string& admin = h.run.admin;
  h.working("Logging in as " + admin + " with the new key alone");
  RemoteTarget as_admin = h.step.target;
  as_admin.spec.username = admin;
  auto tested = co_await run_key_only(as_admin, h.key->id, std::string(sudo_test_script()), 2,
                                      std::chrono::milliseconds(500));
  std::optional<std::string> login_failure;
  std::string verdict;
  if (!tested) {
    login_failure = "a login as " + admin + " with the new key failed: " + tested.error().message();
  } else if (auto judged = judge_sudo_test(read_sudo_test_output(tested->out), h.full(), admin,
                                           restricted_rule_commands(h.facts));
             !judged) {
    login_failure = judged.error();
  } else {
    verdict = *judged;
  }
  if (!login_failure) login_failure = h.run.fault_login_failure();
  if (login_failure) co_return co_await h.undo_with(*login_failure);
  h.log.push_back("Logged in as " + admin + " with the key: " + verdict);
  co_return std::nullopt;
}

// The proven login saved as the host's admin account, and the setup's
// activity and result.
asio::awaitable<AdminSetupResult> save_setup(PosixHost& h) {
  const std::string& admin = h.run.admin;
  auto saved = co_await h.save_account(h.existing_account, h.key->id);
  if (!saved) co_return co_await h.undo_with("the account could not be saved in the app: " + saved.error().message());
  co_await h.forget_changes();
  h.log.push_back("Added the account \"" + saved->label + "\" to the app");

  const std::string rule_name = h.full() ? "full" : "restricted";
  json::Value::Object detail;
  detail.push_back(keyops_run::member("rule", rule_name));
  detail.push_back(keyops_run::member("userCreated", h.made_here));
  detail.push_back(keyops_run::member("credentialId", h.key->id.to_string()));
  detail.push_back(keyops_run::member("rulePath", h.rule_path));
  co_await h.record_setup(std::string(h.made_here ? "Set up" : "Updated") + " admin account " + admin + " (" +
                              rule_name + " sudo) on " + h.target.host_name,
                          *saved, std::move(detail));

  AdminSetupResult done = result_for(
      h.run, h.target, h.made_here ? AdminStepState::Created : AdminStepState::Updated,
      !h.made_here ? admin + " is set up with " + rule_name + " sudo and proven with a new login" + h.rule_note
                   : "Created " + admin + " with " + rule_name + " sudo and proved it with a new login",
      h.log);
  done.admin_account_id = saved->id;
  done.credential_id = h.key->id;
  co_return done;
}

asio::awaitable<AdminSetupResult> apply_posix(AdminRun& run, const ResolvedKeyTarget& target) {
  const RemoteTarget remote = run.remote(target.spec);
  PosixHost h{{run, target, {}, {}}, RootStep{remote, target.host_name, run.ports.prompts->prompts(), {}}};

  h.working("Connecting and reading the host");
  auto platform = co_await detect_remote_os(remote);
  if (!platform) co_return co_await h.unchanged(platform.error().message());
  if (platform->windows) co_return co_await apply_windows(run, target, remote);
  using Step = asio::awaitable<HostEnd> (*)(PosixHost&);
  for (Step next : {read_host, get_root, check_sudo_setup, choose_key, plan_changes, change_host, test_login}) {
    HostEnd end = co_await next(h);
    if (end) co_return std::move(*end);
  }
  co_return co_await save_setup(h);
}

}  // namespace

asio::awaitable<tl::expected<AdminSetupReply, CoreError>> run_admin_setup(const AdminSetupPorts& ports,
                                                                         const AdminSetupInput& input,
                                                                         std::optional<AdminSetupFault> fault) {
  auto user = check_admin_input(input, fault, ports);
  if (!user) co_return tl::unexpected(std::move(user.error()));
  auto store = ports.store->store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto started = co_await keyops_run::start_run(*ports.connect, ports.lock->semaphore, input.origin);
  if (!started) co_return tl::unexpected(std::move(started.error()));
  AdminRun run{ports, *store, &input, fault, std::move(started->ssh), started->pool, *user, {}};

  auto resolve = [store = *store, targets = distinct_hosts(input.targets)] {
    return keyops_run::resolve_logins(*store, targets, keyops_run::UnresolvedWording{"Unknown host", "", false});
  };
  std::vector<keyops_run::RunLogin> logins = co_await run_blocking(ports.store->blocking_pool(), std::move(resolve));
  std::vector<AdminSetupResult> first;
  for (const auto& login : logins) {
    AdminSetupResult r{login.result.host_id, login.result.host_name, login.result.account_id, "", *user,
                       AdminStepState::Waiting, std::nullopt, {}, std::nullopt, std::nullopt};
    if (login.target) {
      r.acting_username = login.target->username;
    } else {
      r.status = AdminStepState::Failed;
      r.message = login.result.message;
    }
    run.publish(r);
    first.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < logins.size(); ++i) {
    // Not a conditional expression around the co_await: g++ 12 frees its
    // temporary too early.
    AdminSetupResult r = first[i];
    if (logins[i].target) r = co_await apply_posix(run, *logins[i].target);
    run.publish(r);
    run.admin_results.push_back(std::move(r));
  }
  run.publish(Event(EventKind::AccountsChanged));
  run.publish(Event(EventKind::CredentialsChanged));
  run.publish(Event(EventKind::KeyDeploymentsChanged));
  co_return AdminSetupReply{input.operation_id, std::move(run.admin_results)};
}

}  // namespace qor
