// setPasswordLogin: a POSIX host's sshd told to stop taking passwords, or to
// take them again, through one login whose key is proven first. Off is a
// drop-in of the program's own that sshd checks (`sshd -t`) before it is
// reloaded; afterwards the key must still log in and the server must offer
// neither "password" nor "keyboard-interactive" (which takes passwords
// through PAM as well), else the drop-in is undone. Back on removes the
// drop-in; when sshd then refuses what is left, the drop-in is put back, so
// a failed switch never leaves the host's files differing from what its
// running server read.
//
// The run holds the key operation lock and keeps one leased connection for
// its root scripts; the proofs and the question of offered methods use
// connections of their own.

#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keyops/key_run.hpp"
#include "keyops/key_operations.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/keyops/authorized_keys.hpp"
#include "qor/keyops/key_proof.hpp"
#include "qor/keyops/key_targets.hpp"
#include "qor/keyops/keyops_requests.hpp"
#include "qor/keyops/root_steps.hpp"
#include "qor/keyops/sshd_config.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/remote/parsers.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/ssh/auth_probe.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kPasswordLog{"qor::keyops"};
// Time for a reloaded server to listen again before the key is tried.
constexpr std::chrono::milliseconds kSettleWait{700};
constexpr std::uint32_t kProofsAfterChange = 8;

using Done = tl::expected<void, CoreError>;

// An error told inside a connection error of its own: without a second
// "connection error: " in front.
std::string inner_text(const CoreError& error) {
  return error.kind() == CoreError::Kind::Connection ? error.detail() : error.message();
}

struct Switch {
  RootStep step;
  const ResolvedKeyTarget& target;
  Clock& clock;
  Uuid key_id;
};

asio::awaitable<tl::expected<SshdConfigDump, CoreError>> read_sshd_config(const RootStep& step) {
  auto ran = co_await run_script_with_sudo(step, std::string(sshd_probe_script()));
  if (!ran) co_return tl::unexpected(std::move(ran.error()));
  auto checked = step_check(std::move(*ran), "Reading the sshd configuration");
  if (!checked) co_return tl::unexpected(std::move(checked.error()));
  co_return parse_sshd_config_dump(checked->out);
}

// None when the host is back as before, else why not.
asio::awaitable<std::optional<std::string>> undo_dropin(const RootStep& step, const std::string& path,
                                                        const std::optional<std::string>& previous) {
  auto ran = co_await run_script_with_sudo(step, dropin_undo_script(path, previous));
  std::optional<std::string> reason;
  if (!ran) {
    reason = ran.error().message();
  } else if (ran->exit_status != 0u) {
    reason = output_summary(*ran);
  }
  if (reason) kPasswordLog.warn("undoing the sshd drop-in: " + *reason);
  co_return reason;
}

// The key logs in again after the server re-read its configuration, and
// the server takes no password any more in any form.
asio::awaitable<Done> check_after_reload(const Switch& run) {
  co_await run.clock.sleep_for(kSettleWait);
  auto proved = co_await prove_key_login(run.step.target, run.key_id, kProofsAfterChange);
  if (!proved) co_return proved;
  const auto& pool = run.step.target.pool;
  auto methods = co_await probe_auth_methods(pool->executor(), pool->clock(), run.step.target.context,
                                             run.step.target.spec);
  if (!methods) co_return tl::unexpected(std::move(methods.error()));
  for (const std::string& method : *methods) {
    if (method == "password") co_return tl::unexpected(CoreError::connection("sshd still offers password login after the reload"));
    if (method == "keyboard-interactive") {
      co_return tl::unexpected(CoreError::connection(
          "sshd still offers keyboard-interactive login after the reload, which takes passwords too"));
    }
  }
  co_return Done{};
}

bool still_takes_passwords(std::string_view effective) {
  for (const char* keyword :
       {"passwordauthentication", "kbdinteractiveauthentication", "challengeresponseauthentication"}) {
    if (sshd_effective_value(effective, keyword) == "yes") return true;
  }
  return false;
}

asio::awaitable<Done> apply_dropin(const Switch& run) {
  auto dump = co_await read_sshd_config(run.step);
  if (!dump) co_return tl::unexpected(std::move(dump.error()));
  const auto folder = included_dropin_dir(dump->main_text);
  if (!folder) {
    co_return refuse("the SSH server on " + run.target.host_name + " does not read a sshd_config.d folder (" +
                     dump->main_path +
                     "), so the app will not change it. Add \"Include /etc/ssh/sshd_config.d/*.conf\" at the top of "
                     "that file, or set PasswordAuthentication no there yourself");
  }
  if (const auto line = blocking_password_line(dump->main_text)) {
    co_return refuse(dump->main_path + " sets \"" + *line + "\" before it reads " + *folder +
                     ", and the first value wins, so a drop-in cannot turn password login off. Change that line "
                     "yourself");
  }
  std::optional<std::string> previous;
  if (auto found = dump->drop_ins.find(*folder); found != dump->drop_ins.end()) previous = found->second;
  const std::string path = *folder + "/" + std::string(kDropinName);

  auto ran = co_await run_script_with_sudo(
      run.step, dropin_apply_script(*folder, path, dump->sshd_path, "KbdInteractiveAuthentication"));
  if (!ran) co_return tl::unexpected(std::move(ran.error()));
  // A server older than the keyword knows it as ChallengeResponseAuthentication.
  if (ran->exit_status == 6u && ran->err.find("KbdInteractiveAuthentication") != std::string::npos) {
    ran = co_await run_script_with_sudo(
        run.step, dropin_apply_script(*folder, path, dump->sshd_path, "ChallengeResponseAuthentication"));
    if (!ran) co_return tl::unexpected(std::move(ran.error()));
  }
  if (ran->exit_status != 0u) {
    const std::string summary = output_summary(*ran);
    const auto undone = co_await undo_dropin(run.step, path, previous);
    const bool rejected = ran->exit_status == 6u;
    if (!undone) {
      co_return tl::unexpected(CoreError::connection(rejected ? "sshd rejected the new setting, so it was removed again: " + summary
                                                              : "writing " + path + " failed: " + summary));
    }
    const std::string undo = undo_failed_text(*undone, path);
    co_return tl::unexpected(CoreError::connection(rejected ? "sshd rejected the new setting (" + summary + "); " + undo
                                                            : "writing " + path + " failed (" + summary + "); " + undo));
  }
  const std::size_t marker = ran->out.find(kEffectiveMarker);
  const std::string_view effective = marker == std::string::npos
                                         ? std::string_view()
                                         : std::string_view(ran->out).substr(marker + kEffectiveMarker.size());
  if (still_takes_passwords(effective)) {
    const auto undone = co_await undo_dropin(run.step, path, previous);
    co_return refuse("another setting read before " + path + " keeps password login on (another file in " + *folder +
                     " or sshd_config), " +
                     (undone ? "and " + undo_failed_text(*undone, path) : std::string("so the change was undone")));
  }
  auto reloaded = co_await run_script_with_sudo(run.step, std::string(sshd_reload_script()));
  Done reload = reloaded ? step_check(std::move(*reloaded), "Reloading sshd").map([](RemoteOutput&&) {})
                         : Done(tl::unexpected(std::move(reloaded.error())));
  if (!reload) {
    const auto undone = co_await undo_dropin(run.step, path, previous);
    if (!undone) co_return reload;
    co_return tl::unexpected(
        CoreError::connection(inner_text(reload.error()) + "; " + undo_failed_text(*undone, path)));
  }
  auto checked = co_await check_after_reload(run);
  if (checked) co_return checked;
  const auto undone = co_await undo_dropin(run.step, path, previous);
  const std::string first = inner_text(checked.error());
  if (!undone) co_return tl::unexpected(CoreError::connection(first + "; the change was undone and password login is back on"));
  co_return tl::unexpected(CoreError::connection(first + "; " + undo_failed_text(*undone, path)));
}

// Back on. When sshd refuses what is left once the drop-ins are gone, they
// are written back, so the files again match what the server runs with.
asio::awaitable<Done> remove_dropin(const Switch& run) {
  auto dump = co_await read_sshd_config(run.step);
  if (!dump) co_return tl::unexpected(std::move(dump.error()));
  if (dump->drop_ins.empty()) {
    kPasswordLog.info("no Qorvane drop-in to remove", {{"host", run.target.host_name}});
    co_return Done{};
  }
  auto ran = co_await run_script_with_sudo(run.step, dropin_remove_script(*dump));
  if (!ran) co_return tl::unexpected(std::move(ran.error()));
  const bool refused = ran->exit_status == 6u;
  auto removed = step_check(std::move(*ran), "Removing the Qorvane sshd setting");
  if (!removed) {
    if (!refused) co_return tl::unexpected(std::move(removed.error()));
    auto put_back = co_await run_script_with_sudo(run.step, dropin_restore_script(*dump));
    std::string message = inner_text(removed.error());
    if (put_back && put_back->exit_status == 0u) {
      message += "; the drop-in was put back, so password login stays off";
    } else {
      message += "; putting the drop-in back failed too (" +
                 (put_back ? output_summary(*put_back) : put_back.error().message()) +
                 "), so the host's files differ from what sshd runs with; check them on the host";
    }
    co_return tl::unexpected(CoreError::connection(std::move(message)));
  }
  co_await run.clock.sleep_for(kSettleWait);
  co_return co_await prove_key_login(run.step.target, run.key_id, kProofsAfterChange);
}

struct Preconditions {
  std::optional<KeyDeployment> proven;
  std::optional<SecretBuffer> sudo_password;
};

// The login's newest proven deployment of its key, and the password that
// key replaced there, which sudo may want.
Store::Result<Preconditions> read_preconditions(Store& store, const ResolvedKeyTarget& target) {
  auto deployments = list_key_deployments(store, target.credential_id, target.host_id);
  if (!deployments) return tl::unexpected(std::move(deployments.error()));
  Preconditions out;
  for (KeyDeployment& deployment : *deployments) {
    if (deployment.account_id == target.account_id && deployment.verified_at) {
      out.proven = std::move(deployment);
      break;
    }
  }
  if (out.proven && out.proven->previous_credential_id) {
    if (auto secret = credential_secret(store, *out.proven->previous_credential_id)) {
      if (auto* password = std::get_if<StoredPassword>(&secret->secret.kind)) {
        out.sudo_password = std::move(password->password);
      }
    }
  }
  return out;
}

ActivityInput switch_entry(const ResolvedKeyTarget& target, std::string summary, json::Value::Member detail) {
  return keyops_run::login_entry(ActivityKind::PasswordLoginChanged, std::move(summary), target, {std::move(detail)});
}

}  // namespace

asio::awaitable<tl::expected<Host, CoreError>> run_password_login_switch(const keyops_run::KeyRunPorts& ports, Semaphore& lock,
                                                                          const PasswordLoginInput& input) {
  auto resolve = [wanted = KeyTarget{input.host_id, input.account_id}](Store& store) {
    return resolve_key_target(store, wanted);
  };
  auto opened = co_await keyops_run::open_run(ports, lock, input.origin, std::move(resolve));
  if (!opened) co_return tl::unexpected(std::move(opened.error()));
  const ResolvedKeyTarget& target = opened->read;
  keyops_run::KeyRun run{ports, opened->store, Uuid::v4(), opened->started.ssh, opened->started.pool, {}};

  const std::string label = host_user_text(target);
  if (!target.credential_id) co_return refuse(label + " does not log in with a key; install a key first");
  auto read = [&target](Store& store) { return read_preconditions(store, target); };
  auto found = co_await run.on_store(std::move(read));
  if (!found) co_return tl::unexpected(std::move(found.error()));
  if (!input.enabled && !found->proven) {
    co_return refuse("a key login has not been proven for " + label + " yet; install a key first");
  }
  const RemoteTarget remote = run.remote(target.spec);
  if (auto proved = co_await prove_key_login(remote, *target.credential_id, 1); !proved) {
    co_return refuse("a login with the account's key does not work right now, so nothing was changed (" +
                     proved.error().message() + ")");
  }
  auto lease = co_await connect_leased(opened->started.pool, target.spec, opened->started.ssh);
  if (!lease) co_return tl::unexpected(std::move(lease.error()));

  Switch change{RootStep{remote, target.host_name, ports.prompts->prompts(), {}}, target, *ports.clock, *target.credential_id};
  if (auto root = co_await sudo_prompt_step(change.step, std::move(found->sudo_password)); !root) {
    co_return tl::unexpected(std::move(root.error()));
  }
  Done changed;
  if (input.enabled) {
    changed = co_await remove_dropin(change);
  } else {
    changed = co_await apply_dropin(change);
  }
  if (!changed) {
    ActivityInput entry = switch_entry(target,
                                       "Could not turn password login " + std::string(input.enabled ? "back on" : "off") +
                                           " on " + target.host_name + ": " + changed.error().message(),
                                       keyops_run::member("failed", true));
    co_await run.log(std::move(entry));
    co_return tl::unexpected(std::move(changed.error()));
  }

  const std::optional<std::int64_t> off_at = input.enabled ? std::nullopt : std::optional<std::int64_t>(run.now_ms());
  auto record = [host_id = target.host_id, off_at](Store& store) {
    return set_password_login_off(store, host_id, off_at);
  };
  auto recorded = co_await run.on_store(std::move(record));
  std::string summary = input.enabled
                            ? "Turned password login back on for " + target.host_name
                            : "Turned off password login on " + target.host_name + " (key login proven for " +
                                  target.username + ")";
  // The host changed either way: the history says so even when the host's
  // record could not.
  if (!recorded) summary += "; saving this on the host's record failed: " + recorded.error().message();
  if (recorded) ports.events->publish(Event(EventKind::TreeChanged));
  ActivityInput entry = switch_entry(target, std::move(summary), keyops_run::member("passwordLogin", input.enabled));
  co_await run.log(std::move(entry));
  if (!recorded) co_return tl::unexpected(std::move(recorded.error()));
  auto reread = [host_id = target.host_id](Store& store) { return get_host(store, host_id); };
  auto host = co_await run.on_store(std::move(reread));
  if (!host) co_return tl::unexpected(std::move(host.error()));
  co_return std::move(*host);
}

}  // namespace qor
