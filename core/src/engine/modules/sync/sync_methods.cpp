// The folder sync requests: the saved pairs in the store, and the running
// pairs through the module's manager.

#include <utility>

#include "module/method_registry.hpp"
#include "qor/events/events.hpp"
#include "qor/fs/local_fs.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/store.hpp"
#include "qor/sync/sync_manager.hpp"
#include "qor/sync/sync_requests.hpp"
#include "qor/sync/sync_rows.hpp"
#include "engine/modules/sync/sync_module.hpp"

namespace qor {
namespace methods {
namespace {

template <class T>
Reply failed(tl::expected<T, CoreError>& result) {
  return tl::unexpected(std::move(result.error()));
}

Reply list_sync_pairs_request(SyncModule&, Store& store) {
  auto pairs = list_sync_pairs(store);
  if (!pairs) return failed(pairs);
  return api::Response::of(api::ResponseKind::SyncPairs, *pairs);
}

Reply save_sync_pair_request(SyncModule& module, api::SaveSyncPair& fields) {
  SyncPair& pair = fields.pair;
  if (auto valid = validate_sync_pair(pair); !valid) return failed(valid);
  // A link to the top level mirrors the top level: the folder is judged by
  // what it names here (the runner judges both sides again at every run).
  if (auto named = local_named_path(pair.local_path, true)) {
    if (auto refused = local_sync_folder_refusal(path_reach(*named, std::nullopt))) return tl::unexpected(*refused);
  }
  auto store = module.context().store();
  if (!store) return failed(store);
  if (auto host = get_host(**store, pair.host_id); !host) {
    return tl::unexpected(CoreError::not_found("host " + pair.host_id.to_string()));
  }
  if (pair.account_id) {
    if (auto login = resolve_account(**store, pair.host_id, pair.account_id); !login) return failed(login);
  }
  auto saved = store_sync_pair(**store, std::move(pair));
  if (!saved) return failed(saved);
  module.context().publish(Event(EventKind::SyncPairsChanged));
  module.manager().wake();
  return api::Response::of(api::ResponseKind::SyncPair, *saved);
}

Reply delete_sync_pair_request(SyncModule& module, Store& store, api::DeleteSyncPair& fields) {
  if (auto deleted = delete_sync_pair(store, fields.id); !deleted) return failed(deleted);
  module.context().publish(Event(EventKind::SyncPairsChanged));
  module.manager().wake();
  return api::Response::unit();
}

Reply list_sync_status_request(SyncModule& module, Store&) {
  // The statuses live in memory, but only while the vault is open.
  return api::Response::of(api::ResponseKind::SyncStatuses, module.manager().statuses());
}

Reply sync_now_request(SyncModule& module, Store& store, api::SyncNow& fields) {
  auto settings = load_app_settings(store);
  if (!settings) return failed(settings);
  if (settings->sync_paused) {
    return tl::unexpected(CoreError::invalid_input("all syncing is paused; resume syncing first"));
  }
  auto pair = get_sync_pair(store, fields.id);
  if (!pair) return failed(pair);
  if (!pair->enabled) return tl::unexpected(CoreError::invalid_input("this sync pair is turned off; turn it on first"));
  if (auto sent = module.manager().now(fields.id); !sent) return failed(sent);
  return api::Response::unit();
}

asio::awaitable<Reply> sync_approve_request(SyncModule& module, api::SyncApprove& fields) {
  auto manager = module.manager_handle();
  auto answer = co_await manager->approve(fields.id, fields.preview_id);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return api::Response::unit();
}

asio::awaitable<Reply> sync_dismiss_request(SyncModule& module, api::SyncDismiss& fields) {
  auto manager = module.manager_handle();
  auto answer = co_await manager->dismiss(fields.id, fields.preview_id);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return api::Response::unit();
}

Reply sync_log_request(SyncModule&, Store& store, api::SyncLog& fields) {
  auto entries = sync_log(store, fields.id, fields.limit);
  if (!entries) return failed(entries);
  return api::Response::of(api::ResponseKind::SyncLog, *entries);
}

Reply set_sync_paused_request(SyncModule& module, Store& store, api::SetSyncPaused& fields) {
  auto settings = load_app_settings(store);
  if (!settings) return failed(settings);
  settings->sync_paused = fields.paused;
  if (auto saved = save_app_settings(store, *settings, &module.context().settings()); !saved) return failed(saved);
  module.context().publish(Event(EventKind::SettingsChanged, *settings));
  module.manager().wake();
  return api::Response::unit();
}

}  // namespace

void add_sync_methods(MethodRegistry& r) {
  r.add<&list_sync_pairs_request>(api::Method::ListSyncPairs, kOpenStore);
  r.add<api::SaveSyncPair, &save_sync_pair_request>();
  r.add<api::DeleteSyncPair, &delete_sync_pair_request>(kOpenStore);
  r.add_inline<&list_sync_status_request>(api::Method::ListSyncStatus, kOpenStore);
  r.add<api::SyncNow, &sync_now_request>(kOpenStore);
  r.add<api::SyncApprove, &sync_approve_request>();
  r.add<api::SyncDismiss, &sync_dismiss_request>();
  r.add<api::SyncLog, &sync_log_request>(kOpenStore);
  r.add<api::SetSyncPaused, &set_sync_paused_request>(kOpenStore);
}

}  // namespace methods
}  // namespace qor
