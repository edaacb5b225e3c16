// The transfer queue's and the bookmarks' requests.

#include "module/method_registry.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/store.hpp"
#include "qor/transfer/transfer_manager.hpp"
#include "qor/transfer/transfer_requests.hpp"
#include "engine/modules/transfer/transfer_module.hpp"

namespace qor {
namespace methods {
namespace {

asio::awaitable<Reply> transfer_enqueue(TransferModule& module, api::TransferEnqueue& fields) {
  if (auto store = module.context().store(); !store) co_return tl::unexpected(std::move(store.error()));
  auto manager = module.manager_handle();
  auto created = co_await manager->enqueue(std::move(fields.items), fields.options);
  if (!created) co_return tl::unexpected(std::move(created.error()));
  co_return api::Response::of(api::ResponseKind::Transfers, *created);
}

Reply list_transfers(TransferModule& module) {
  return api::Response::of(api::ResponseKind::Transfers, module.manager().list());
}

Reply transfer_pause(TransferModule& module, api::TransferPause& fields) {
  return unit_or(module.manager().pause(fields.id));
}
Reply transfer_resume(TransferModule& module, api::TransferResume& fields) {
  return unit_or(module.manager().resume(fields.id));
}
Reply transfer_cancel(TransferModule& module, api::TransferCancel& fields) {
  return unit_or(module.manager().cancel(fields.id));
}
Reply transfer_retry(TransferModule& module, api::TransferRetry& fields) {
  return unit_or(module.manager().retry(fields.id));
}

Reply transfers_clear_finished(TransferModule& module, api::TransfersClearFinished& fields) {
  module.manager().clear_finished(fields.id);
  return api::Response::unit();
}

Reply list_bookmarks(TransferModule&, Store& store) {
  // A stored list that cannot be read is an empty one until the next save.
  auto bookmarks = store.get_setting_or<std::vector<Bookmark>>(settings_key::kBookmarks, {});
  if (!bookmarks) return tl::unexpected(std::move(bookmarks.error()));
  return api::Response::of(api::ResponseKind::Bookmarks, *bookmarks);
}

Reply save_bookmarks(TransferModule&, Store& store, api::SaveBookmarks& fields) {
  if (auto saved = store.put_setting(settings_key::kBookmarks, fields.bookmarks); !saved) {
    return tl::unexpected(std::move(saved.error()));
  }
  return api::Response::of(api::ResponseKind::Bookmarks, fields.bookmarks);
}

}  // namespace

void add_transfer_methods(MethodRegistry& r) {
  r.add<api::TransferEnqueue, &transfer_enqueue>();
  r.add_inline<&list_transfers>(api::Method::ListTransfers);
  r.add_inline<api::TransferPause, &transfer_pause>();
  r.add_inline<api::TransferResume, &transfer_resume>();
  r.add_inline<api::TransferCancel, &transfer_cancel>();
  r.add_inline<api::TransferRetry, &transfer_retry>();
  r.add_inline<api::TransfersClearFinished, &transfers_clear_finished>();
  r.add<&list_bookmarks>(api::Method::ListBookmarks, kOpenStore);
  r.add<api::SaveBookmarks, &save_bookmarks>(kOpenStore);
}

}  // namespace methods
}  // namespace qor
