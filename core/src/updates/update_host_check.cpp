#include "updates/update_host_check.hpp"

#include <utility>

#include "qor/activity/activity_input.hpp"
#include "qor/base/text.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/health/health_state.hpp"
#include "qor/module/on_store.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/store/store.hpp"
#include "qor/updates/update_checker.hpp"
#include "qor/updates/update_records.hpp"
#include "qor/updates/update_windows.hpp"
#include "updates/update_registries.hpp"

namespace qor {
namespace {

std::string check_error_lowered(std::string_view text) {
  std::string out(trim_white_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string check_manager_name(const std::optional<PackageManager>& manager) {
  if (!manager) return {};
  return std::string(json_enum_names(*manager)[static_cast<std::size_t>(*manager)]);
}

}  // namespace

std::optional<std::string> scheduled_check_error_text(std::string_view error) {
  const std::string text = check_error_lowered(error);
  if (text == "cancelled") {
    return "The scheduled check could not log in without asking (a password, key passphrase or second factor is "
           "needed). Use Check now, which can ask, or store the password";
  }
  if (text.size() > 16 && text.starts_with("host key rejected")) {
    return "The scheduled check does not confirm host keys. Use Check now, or open a terminal to this host, to "
           "confirm its host key";
  }
  return std::nullopt;
}

void record_update_check(const UpdatePorts& ports, const Uuid& host_id, const std::string& host_name,
                         const UpdateAccount& account, const HostUpdateState& before, const HostUpdateState& after,
                         CheckMode mode) {
  if (mode == CheckMode::AfterInstall) return;
  const bool changed = before.error != after.error || before.packages.size() != after.packages.size() ||
                       before.security != after.security || before.reboot_required != after.reboot_required;
  const bool scheduled = mode == CheckMode::Scheduled;
  if (!scheduled || changed || !before.attempted_at_ms) {
    const bool failed = after.error.has_value();
    ActivityInput input(failed ? ActivityKind::UpdateCheckFailed : ActivityKind::UpdatesChecked,
                        failed ? "Update check failed on " + host_name + ": " + *after.error
                               : "Checked " + host_name + " for updates: " +
                                     update_summary_text(after.packages.size(), after.security, after.reboot_required));
    input.host_id = host_id;
    if (account.account_id) {
      input.account = account.label + " (" + account.username + ")";
    } else if (!account.username.empty()) {
      input.account = account.username;
    }
    json::Value::Object detail;
    detail.push_back({"total", json::Value(static_cast<std::uint64_t>(after.packages.size()))});
    detail.push_back({"security", after.security ? json::Value(static_cast<std::uint64_t>(*after.security)) : json::Value()});
    detail.push_back({"rebootRequired", json::Value(after.reboot_required)});
    detail.push_back({"manager", after.manager ? json::Value(check_manager_name(after.manager)) : json::Value()});
    detail.push_back({"scheduled", json::Value(scheduled)});
    input.detail = json::Value(std::move(detail));
    ports.run.activity->log_activity(std::move(input));
  }
  if (!scheduled || after.error || !before.checked_at_ms) return;
  const bool grew = after.packages.size() > before.packages.size();
  const bool more_security = after.security && *after.security > before.security.value_or(0);
  if (grew || more_security) {
    ports.run.events->publish(Event(EventKind::UpdatesNotice,
                          UpdatesNoticeData{host_id,
                                            host_name + " has " +
                                                update_summary_text(after.packages.size(), after.security, false),
                                            false}));
  }
}

std::optional<HostUpdatesRow> host_update_row(const UpdatePorts& ports, const UpdateRegistries& registries,
                                              Store& store, const Uuid& host_id) {
  auto loaded = load_update_context(store);
  if (!loaded) return std::nullopt;
  auto host = loaded->hosts.find(host_id);
  if (host == loaded->hosts.end()) return std::nullopt;
  HostUpdatesRow row = build_host_updates_row(store, *loaded, *host->second, ports.run.clock->system_ms(), registries.zone());
  std::tie(row.checking, row.running) = registries.host_activity(host_id);
  return row;
}

void publish_host_update_row(const UpdatePorts& ports, const UpdateRegistries& registries, Store& store,
                             const Uuid& host_id) {
  if (auto row = host_update_row(ports, registries, store, host_id)) {
    ports.run.events->publish(Event(EventKind::HostUpdatesChanged, HostUpdatesChanged{std::move(*row)}));
  }
}

asio::awaitable<tl::expected<PosixCheckResult, CoreError>> check_host_updates(HostCheckEnv env, Uuid host_id,
                                                                              CheckMode mode) {
  const UpdatePorts& ports = env.ports;
  const bool marked = mode != CheckMode::AfterInstall;
  struct Loaded {
    std::string name;
    UpdateAccount account;
    ConnectSpec spec;
    HostUpdateState before;
  };
  auto load = [&](Store& store) -> tl::expected<Loaded, CoreError> {
    auto host = get_host(store, host_id);
    if (!host) return tl::unexpected(std::move(host.error()));
    auto account = update_admin_account(store, host_id);
    if (!account) {
      return tl::unexpected(CoreError::invalid_input(host->name + " has no admin account; set one up to check for updates"));
    }
    auto resolved = resolve_jump_chain(store, host_id, account->account_id);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    auto before = get_update_state(store, host_id);
    if (!before) return tl::unexpected(std::move(before.error()));
    return Loaded{host->name, std::move(*account), std::move(resolved->spec), std::move(*before)};
  };
  auto loaded = co_await ports.run.store->on_store(std::move(load));
  if (!loaded) co_return tl::unexpected(std::move(loaded.error()));

  // The host leaves the checking set however the check ends. Not to be
  // copied: a copy's end would release the mark while the check runs.
  struct Mark {
    UpdateRegistries* registries = nullptr;
    Uuid id;
    Mark() = default;
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    void hold(UpdateRegistries& r, const Uuid& host) {
      id = host;
      registries = &r;
    }
    void release() {
      if (auto* r = std::exchange(registries, nullptr)) r->end_check(id);
    }
    ~Mark() { release(); }
  } mark;
  if (marked) {
    if (!env.registries->begin_check(host_id)) {
      co_return tl::unexpected(CoreError::invalid_input(loaded->name + " is being checked already"));
    }
    mark.hold(*env.registries, host_id);
    auto announce = [&](Store& store) -> tl::expected<bool, CoreError> {
      publish_host_update_row(ports, *env.registries, store, host_id);
      return true;
    };
    co_await ports.run.store->on_store(std::move(announce));
  }

  RemoteTarget probe{env.pool, env.ssh, loaded->spec};
  auto platform = co_await detect_update_platform(std::move(probe), loaded->before.manager);
  PosixCheckResult result;
  if (!platform) {
    result.outcome.error = error_sentence(platform.error());
  } else {
    RemoteTarget remote{env.pool, env.ssh, loaded->spec};
    result = co_await run_update_check(**platform, std::move(remote));
  }
  if (mode == CheckMode::Scheduled && result.outcome.error) {
    if (auto text = scheduled_check_error_text(*result.outcome.error)) result.outcome.error = std::move(*text);
  }

  HealthState& health = *ports.health;
  auto save = [&](Store& store) -> tl::expected<bool, CoreError> {
    auto after = modify_update_state(store, host_id, [&](HostUpdateState& state) {
      merge_check_outcome(state, result.outcome, ports.run.clock->system_ms());
      if (result.detached_install) note_detached_install(state, *result.detached_install);
    });
    if (!after) return tl::unexpected(std::move(after.error()));
    if (auto updated = load_update_context(store)) refresh_update_health(health, store, *updated);
    record_update_check(ports, host_id, loaded->name, loaded->account, loaded->before, *after, mode);
    return true;
  };
  auto saved = co_await ports.run.store->on_store(std::move(save));
  mark.release();
  if (!saved) co_return tl::unexpected(std::move(saved.error()));
  auto announce = [&](Store& store) -> tl::expected<bool, CoreError> {
    publish_host_update_row(ports, *env.registries, store, host_id);
    return true;
  };
  co_await ports.run.store->on_store(std::move(announce));
  co_return result;
}

}  // namespace qor
