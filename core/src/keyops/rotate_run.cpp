// rotateKey: one key credential replaced by a newly generated key on every
// login that uses it or had it deployed. Login by login the new key is
// added, proven by a brand-new login with the new key alone, and the login
// switched to it; then, once per authorized_keys file, the old key is taken
// out over a login with the new key alone and the new key proven once
// more. When that last proof fails, the file is put back as it was and the
// logins point at the old key again, so nobody is locked out.
//
// A file is named by the whole route to it (user, address and port of the
// login and of each jump host), not by "user@address:port" alone: two
// machines with one private address behind different jump hosts keep two
// files apart, so neither is reported rotated while it still has the old
// key.
//
// The run holds the key operation lock from resolving the logins to the
// reply, and each host step is awaited to its end.

#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keyops/key_run.hpp"
#include "keyops/key_operations.hpp"
#include "qor/keyops/key_activity.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/base/text.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/keyops/authorized_keys.hpp"
#include "qor/keyops/key_proof.hpp"
#include "qor/keyops/key_targets.hpp"
#include "qor/keyops/keyops_requests.hpp"
#include "qor/keyops/rotation.hpp"
#include "qor/keys/credential_keys.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/key_formats/key_material.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kRotateLog{"qor::keyops"};

using keyops_run::KeyRun;
using keyops_run::login_entry;
using keyops_run::member;

// A login whose new key was added and proven.
struct Moved {
  ResolvedKeyTarget target;
  bool switched = false;
  std::optional<Uuid> switched_account;  // when switched; none for the host's own login
};

struct RotateRun : KeyRun {
  CredentialRecord old;
  std::string old_blob;
  KeyCredential key;  // the new one
};

struct Preparation {
  CredentialRecord old;
  PublicKeyInfo info;
  std::vector<KeyTarget> targets;
};

// The old key, and every login that has it: its recorded deployments
// (newest first), then each host's logins that use it. Repeats are dropped
// when the logins are resolved.
tl::expected<Preparation, CoreError> prepare(Store& store, const Uuid& id) {
  auto old = get_credential(store, id);
  if (!old) return tl::unexpected(std::move(old.error()));
  auto secret = credential_secret(store, id);
  if (!secret) return tl::unexpected(std::move(secret.error()));
  auto info = secret_public_key(secret->secret);
  if (!info) return refuse("the public key of \"" + old->label + "\" cannot be read, so it cannot be rotated");
  Preparation out{std::move(*old), std::move(*info), {}};
  auto deployments = list_key_deployments(store, id, std::nullopt);
  if (!deployments) return tl::unexpected(std::move(deployments.error()));
  for (const KeyDeployment& deployment : *deployments) {
    out.targets.push_back(KeyTarget{deployment.host_id, deployment.account_id});
  }
  auto walked = for_each_host_login(store, [&](const Host& host, const HostAccountView& login) {
    if (login.credential_id == id) out.targets.push_back(KeyTarget{host.id, login.id});
  });
  if (!walked) return tl::unexpected(std::move(walked.error()));
  if (out.targets.empty()) {
    return refuse("no host or account uses \"" + out.old.label + "\", so there is nothing to rotate");
  }
  return out;
}

// By host name, the host's own login first, then by account label; names
// compared in lower case.
void sort_logins(std::vector<ResolvedKeyTarget>& logins) {
  std::stable_sort(logins.begin(), logins.end(), [](const ResolvedKeyTarget& a, const ResolvedKeyTarget& b) {
    const std::string ha = to_lower(a.host_name);
    const std::string hb = to_lower(b.host_name);
    if (ha != hb) return ha < hb;
    if (a.account_id.has_value() != b.account_id.has_value()) return !a.account_id.has_value();
    return to_lower(a.account_label.value_or("")) < to_lower(b.account_label.value_or(""));
  });
}

// "Could not rotate key {old} on {login}: {message}"; built before it is
// awaited, since g++ 12 mishandles braced temporaries in a co_await.
ActivityInput rotate_failed_entry(const RotateRun& run, const ResolvedKeyTarget& target,
                                  const KeyHostResult& result) {
  return login_entry(ActivityKind::KeyDeployFailed,
                     "Could not rotate key " + run.old.label + " on " + host_user_text(target) + ": " +
                         result.message.value_or(""),
                     target, {member("oldCredentialId", run.old.id.to_string())});
}

asio::awaitable<void> rotate_failed(RotateRun& run, const ResolvedKeyTarget& target, KeyHostResult result) {
  ActivityInput entry = rotate_failed_entry(run, target, result);
  co_await run.log(std::move(entry));
  run.finish(std::move(result));
}

std::string keeps_old_key(const CoreError& error) { return error_sentence(error) + " (it keeps the old key)"; }

// What a switched login's new deployment names as replaced: the password
// its old key's deployment replaced, when there is one still, else the old
// key itself.
std::optional<Uuid> previous_credential(Store& store, const RotateRun& run, const Moved& moved) {
  if (!moved.switched) return moved.target.credential_id;
  auto deployments = list_key_deployments(store, run.old.id, moved.target.host_id);
  if (!deployments) return run.old.id;
  for (const KeyDeployment& deployment : *deployments) {
    if (deployment.account_id != moved.target.account_id) continue;
    if (!deployment.previous_credential_id) break;
    auto previous = get_credential(store, *deployment.previous_credential_id);
    if (previous && previous->kind == CredentialKind::Password) return previous->id;
    break;
  }
  return run.old.id;
}

// "Installed key {new} on {login}; the old key {old} is still there", the
// entry of a login that uses the new key while the old one stays.
ActivityInput key_entry(const RotateRun& run, const ResolvedKeyTarget& target, bool removed) {
  const std::string place = host_user_text(target);
  return login_entry(ActivityKind::KeyRotated,
                     removed ? "Replaced key " + run.old.label + " with " + run.key.label + " on " + place
                             : "Installed key " + run.key.label + " on " + place + "; the old key " + run.old.label +
                                   " is still there",
                     target,
                     {member("oldCredentialId", run.old.id.to_string()), member("credentialId", run.key.id.to_string()),
                      member("oldKeyRemoved", removed)});
}

// Phase one for one login: added, proven, switched and recorded, or its
// final result.
asio::awaitable<std::optional<Moved>> move_login(RotateRun& run, const ResolvedKeyTarget& target) {
  run.progress(key_host_result(target, KeyHostState::Working, "Connecting and adding the new key"));
  auto added = co_await authorized_keys_add(run.remote(target.spec), run.key.info, run.old_blob);
  if (!added) {
    KeyHostResult failed = key_host_result(target, KeyHostState::Failed, keeps_old_key(added.error()));
    co_await rotate_failed(run, target, std::move(failed));
    co_return std::nullopt;
  }

  run.progress(key_host_result(target, KeyHostState::Working, "Checking a new login with the new key alone"));
  auto proved = co_await prove_key_login(run.remote(target.spec), run.key.id, 2);
  if (!proved) {
    const std::string error = proved.error().message();
    std::string message;
    if (!*added) {
      message = "A login with the new key did not work (" + error +
                "); the new key was already in authorized_keys, so it stays, and the old key and login stay";
    } else if (auto removed = co_await authorized_keys_remove(run.remote(target.spec), run.key.info.blob,
                                                              std::nullopt)) {
      message = "A login with the new key did not work; the new key was taken out and the old key and login stay (" +
                error + ")";
    } else {
      message = "A login with the new key did not work (" + error + "), and taking the new key out again failed too (" +
                removed.error().message() + "): it is still in authorized_keys on the host. The old key and login stay";
    }
    KeyHostResult failed = key_host_result(target, KeyHostState::VerifyFailed, std::move(message));
    co_await rotate_failed(run, target, std::move(failed));
    co_return std::nullopt;
  }

  run.progress(key_host_result(target, KeyHostState::Working, "Switching the account to the new key"));
  Moved moved{target, false, std::nullopt};
  // A login that uses another credential by now keeps it; only its file
  // loses the old key.
  if (target.credential_id == run.old.id) {
    const Uuid key_id = run.key.id;
    auto work = [&target, key_id](Store& store) { return keyops_run::switch_login(store, target, key_id); };
    auto switched = co_await run.on_store(std::move(work));
    if (!switched) {
      run.finish(key_host_result(target, KeyHostState::Failed, keeps_old_key(switched.error())));
      co_return std::nullopt;
    }
    moved.switched = true;
    moved.switched_account = switched->account_id;
    co_await keyops_run::announce_switch(run, target, *switched);
  }

  const std::int64_t now = run.now_ms();
  auto record = [&run, &moved, now](Store& store) {
    const std::optional<Uuid> previous = previous_credential(store, run, moved);
    const std::optional<Uuid> account = moved.switched ? moved.switched_account : moved.target.account_id;
    return record_key_deployment(store, run.key.id, moved.target.host_id, account, moved.target.username, now,
                                 previous);
  };
  if (auto recorded = co_await run.on_store(std::move(record)); !recorded) {
    kRotateLog.warn("could not record a key deployment: " + recorded.error().message());
  }
  // Recorded as it happens: a run cut short later (the program killed)
  // still leaves a trace of every login it moved to the new key.
  ActivityInput entry = key_entry(run, target, false);
  co_await run.log(std::move(entry));
  co_return moved;
}

// The logins that share one authorized_keys file.
using FileLogins = std::vector<Moved>;

// The last word of the logins of one file whose new key is in use. A login
// whose old key stays has its entry already, from the moment it moved.
asio::awaitable<void> replaced_key_step(RotateRun& run, const FileLogins& members, KeyHostState state,
                                        const std::string& message) {
  const bool removed = state == KeyHostState::Rotated;
  for (const Moved& moved : members) {
    KeyHostResult result = key_host_result(moved.target, state, message);
    if (moved.switched) {
      result.account_id = moved.switched_account;
      if (!moved.switched_account) result.account_label = std::nullopt;
    }
    if (removed) {
      ActivityInput entry = key_entry(run, moved.target, true);
      co_await run.log(std::move(entry));
    }
    run.finish(std::move(result));
  }
}

void progress_all(const RotateRun& run, const FileLogins& members, const char* step) {
  for (const Moved& moved : members) run.progress(key_host_result(moved.target, KeyHostState::Working, step));
}

// The final proof failed: the file as it was before the old key went, and
// the logins on the old key again.
asio::awaitable<void> roll_back(RotateRun& run, const FileLogins& members, const ConnectSpec& own,
                                const std::string& text_before, const CoreError& error) {
  // A failed read leaves nothing to compare with, and the write refuses.
  auto current = co_await authorized_keys_read(run.remote(own));
  std::string expected = current ? std::move(*current) : std::string();
  auto written = co_await authorized_keys_write(run.remote(own), std::move(expected), text_before);
  const Uuid old_id = run.old.id;
  const Uuid new_id = run.key.id;
  for (const Moved& moved : members) {
    auto undo = [&moved, old_id, new_id](Store& store) {
      if (moved.switched) {
        const Store::Status back = moved.switched_account
                                       ? set_account_credential(store, *moved.switched_account, old_id)
                                       : set_host_credential(store, moved.target.host_id, old_id);
        if (!back) kRotateLog.warn("could not switch an account back: " + back.error().message());
      }
      const std::optional<Uuid> account = moved.switched ? moved.switched_account : moved.target.account_id;
      (void)delete_key_deployment(store, new_id, moved.target.host_id, account);
      return true;
    };
    co_await run.on_store(std::move(undo));
    if (moved.switched) {
      run.ports.events->publish(Event(EventKind::TreeChanged));
      run.ports.events->publish(Event(EventKind::AccountsChanged));
    }
  }
  std::string message =
      "After removing the old key, a new login failed; the old key and login were put back (" + error.message() + ")";
  if (!written) message += ". Putting the old file back failed too: " + written.error().message();
  for (const Moved& moved : members) {
    KeyHostResult failed = key_host_result(moved.target, KeyHostState::Failed, message);
    co_await rotate_failed(run, moved.target, std::move(failed));
  }
}

// Phase two for the logins of one file.
asio::awaitable<void> retire_old_key(RotateRun& run, const FileLogins& members) {
  progress_all(run, members, "Removing the old key");
  // Logs in with the new key alone, on a connection of its own that the
  // roll-back reuses.
  ConnectSpec own = members.front().target.spec;
  own.pool_key = "rotate:" + Uuid::v4().to_string();
  own.credential_id = run.key.id;
  own.key_only = true;
  auto removal = co_await authorized_keys_remove(run.remote(own), run.old_blob, run.key.info.blob);
  if (!removal) {
    const std::string kept = "The new key is in use, but the old key could not be removed: " + removal.error().message();
    co_return co_await replaced_key_step(run, members, KeyHostState::OldKeyKept, kept);
  }
  progress_all(run, members, "Checking a new login with the new key");
  auto proved = co_await prove_key_login(run.remote(members.front().target.spec), run.key.id, 2);
  if (!proved) co_return co_await roll_back(run, members, own, removal->text_read, proved.error());
  const Uuid old_id = run.old.id;
  auto forget = [&members, old_id](Store& store) {
    for (const Moved& moved : members) {
      (void)delete_key_deployment(store, old_id, moved.target.host_id, moved.target.account_id);
      if (moved.switched && moved.switched_account != moved.target.account_id) {
        (void)delete_key_deployment(store, old_id, moved.target.host_id, moved.switched_account);
      }
    }
    return true;
  };
  co_await run.on_store(std::move(forget));
  const std::string rotated = removal->removed > 0
                                  ? "New key in use and proven; the old key was removed"
                                  : "New key in use and proven; the old key was not in authorized_keys";
  co_await replaced_key_step(run, members, KeyHostState::Rotated, rotated);
}

// Results in the order of the sorted logins; those of logins not on that
// list (unresolvable, or moved to a new host account) after them.
void order_results(std::vector<KeyHostResult>& results, const std::vector<ResolvedKeyTarget>& logins) {
  const auto place = [&logins](const KeyHostResult& result) {
    for (std::size_t i = 0; i < logins.size(); ++i) {
      if (logins[i].host_id == result.host_id && logins[i].account_id == result.account_id) return i;
    }
    return logins.size();
  };
  std::stable_sort(results.begin(), results.end(),
                   [&place](const KeyHostResult& a, const KeyHostResult& b) { return place(a) < place(b); });
}

}  // namespace

asio::awaitable<tl::expected<KeyOperation, CoreError>> run_key_rotation(const keyops_run::KeyRunPorts& ports, Semaphore& lock,
                                                                        const RotateKeyInput& input) {
  auto read = [id = input.credential_id](Store& store) { return prepare(store, id); };
  auto opened = co_await keyops_run::open_run(ports, lock, input.origin, std::move(read));
  if (!opened) co_return tl::unexpected(std::move(opened.error()));
  const std::shared_ptr<Store>& store = opened->store;
  Preparation& prepared = opened->read;

  RotateRun run{{ports, store, input.operation_id, std::move(opened->started.ssh), opened->started.pool, {}},
                std::move(prepared.old),
                prepared.info.blob,
                {}};
  auto resolve = [store, targets = std::move(prepared.targets)] {
    return keyops_run::resolve_logins(*store, targets, keyops_run::UnresolvedWording{"", " (it keeps the old key)", true});
  };
  std::vector<keyops_run::RunLogin> resolved = co_await run_blocking(*ports.blocking, std::move(resolve));
  std::vector<ResolvedKeyTarget> logins;
  for (keyops_run::RunLogin& login : resolved) {
    if (login.target) {
      run.progress(login.result);
      logins.push_back(std::move(*login.target));
    } else {
      run.finish(std::move(login.result));
    }
  }
  sort_logins(logins);

  // The new key, stored before any host sees it, so that it outlives a
  // run that ends half-way.
  const auto today = std::chrono::floor<std::chrono::days>(ports.clock->system_now());
  GenerateKeyInput wanted{rotated_label(run.old.label, today), rotated_key_type(prepared.info.algorithm),
                          std::nullopt};
  struct NewKey {
    bool stored = false;
    tl::expected<KeyCredential, CoreError> key;
  };
  auto generate = [store, wanted = std::move(wanted), log = key_activity_log(*ports.activity)] {
    auto made = generate_key(*store, wanted, log);
    if (!made) return NewKey{false, tl::unexpected(std::move(made.error()))};
    return NewKey{true, load_credential_key(*store, made->id)};
  };
  NewKey made = co_await run_blocking(*ports.blocking, std::move(generate));
  if (made.stored) ports.events->publish(Event(EventKind::CredentialsChanged));
  if (!made.key) co_return tl::unexpected(std::move(made.key.error()));
  run.key = std::move(*made.key);

  std::vector<bool> moved_flags(logins.size(), false);
  std::vector<std::pair<std::string, FileLogins>> groups;
  for (std::size_t i = 0; i < logins.size(); ++i) {
    std::optional<Moved> moved = co_await move_login(run, logins[i]);
    if (!moved) continue;
    moved_flags[i] = true;
    const std::string file = route_key(moved->target.spec);
    auto group = std::find_if(groups.begin(), groups.end(), [&file](const auto& g) { return g.first == file; });
    if (group == groups.end()) group = groups.insert(groups.end(), {file, FileLogins{}});
    group->second.push_back(std::move(*moved));
  }
  // A file whose login was not moved still needs the old key.
  std::vector<std::string> still_needed;
  for (std::size_t i = 0; i < logins.size(); ++i) {
    if (!moved_flags[i]) still_needed.push_back(route_key(logins[i].spec));
  }
  for (const auto& [file, members] : groups) {
    if (std::find(still_needed.begin(), still_needed.end(), file) != still_needed.end()) {
      const std::string kept =
          "The new key is in use; the old key stays because another account on this host still needs it";
      co_await replaced_key_step(run, members, KeyHostState::OldKeyKept, kept);
      continue;
    }
    co_await retire_old_key(run, members);
  }

  order_results(run.results, logins);
  ports.events->publish(Event(EventKind::KeyDeploymentsChanged));
  ports.events->publish(Event(EventKind::CredentialsChanged));
  KeyOperation operation{input.operation_id, KeyOperationKind::Rotate, run.key.id, run.old.id,
                         std::move(run.results)};
  co_return operation;
}

}  // namespace qor
