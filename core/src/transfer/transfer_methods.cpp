// The transfer queue's, the bookmarks' and the remote edits' requests, and
// the engine side of the queue and the edits: how they open a side, read
// the settings and name an endpoint.

#include "dispatch/method_registry.hpp"
#include "engine/core_state.hpp"
#include "qor/edit/edit_manager.hpp"
#include "qor/edit/edit_requests.hpp"
#include "qor/edit/temp_folder.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/store/store.hpp"
#include "qor/transfer/transfer_manager.hpp"
#include "qor/transfer/transfer_requests.hpp"
#include "sftp/sftp_session_for.hpp"
#include "transfer/transfer_wiring.hpp"

namespace qor {
namespace {

asio::awaitable<FsResult<ResolvedEndpoint>> open_endpoint(WeakCore weak, FsEndpoint endpoint) {
  auto core = weak.upgrade();
  if (!core) co_return tl::unexpected(CoreError::internal("core stopped"));
  co_return co_await sftp_session_for(std::move(*core), std::move(endpoint));
}

asio::awaitable<std::vector<SftpLink>> extra_channels(WeakCore weak, FsEndpoint endpoint, std::size_t count) {
  std::vector<SftpLink> out;
  auto core = weak.upgrade();
  const auto* remote = endpoint.as_sftp();
  if (!core || remote == nullptr) co_return out;
  auto session = sftp_manager(*core).get(remote->id);
  auto context = core->ssh_context(std::nullopt);
  auto pool = core->connection_pool();
  if (!session || !context || !pool) co_return out;
  for (std::size_t i = 0; i < count; ++i) {
    auto link = co_await sftp_start_channel(pool, (*session)->spec, *context);
    if (!link) break;
    out.push_back(std::move(*link));
  }
  co_return out;
}

AppSettings current_settings(const WeakCore& weak) {
  auto core = weak.upgrade();
  if (!core) return AppSettings{};
  return *core->settings().current();
}

std::string endpoint_label(const WeakCore& weak, const FsEndpoint& endpoint) {
  auto core = weak.upgrade();
  if (!core) return {};
  if (const auto* remote = endpoint.as_sftp()) return sftp_manager(*core).title(remote->id);
  return "This computer";
}

std::function<std::optional<asio::any_io_executor>()> executor_of(const WeakCore& weak) {
  return [weak]() -> std::optional<asio::any_io_executor> {
    auto core = weak.upgrade();
    if (!core) return std::nullopt;
    return engine_detail::engine_executor(*core->state()->runtime_slot);
  };
}

}  // namespace

std::shared_ptr<TransferManager> make_transfer_manager(const Core& core) {
  const WeakCore weak = core.weak();
  TransferHooks hooks;
  hooks.open_endpoint = [weak](FsEndpoint endpoint) { return open_endpoint(weak, std::move(endpoint)); };
  hooks.current_settings = [weak] { return current_settings(weak); };
  hooks.endpoint_label = [weak](const FsEndpoint& endpoint) { return endpoint_label(weak, endpoint); };
  hooks.extra_channels = [weak](FsEndpoint endpoint, std::size_t count) {
    return extra_channels(weak, std::move(endpoint), count);
  };
  hooks.executor = executor_of(weak);
  return std::make_shared<TransferManager>(core.events(), core.prompts(), core.state()->blocking,
                                           core.state()->clock, std::move(hooks));
}

std::shared_ptr<EditManager> make_edit_manager(const Core& core) {
  const WeakCore weak = core.weak();
  EditHooks hooks;
  hooks.open_endpoint = [weak](FsEndpoint endpoint) { return open_endpoint(weak, std::move(endpoint)); };
  hooks.executor = executor_of(weak);
  const auto temp = user_temp_dir();
  auto edits = std::make_shared<EditManager>(core.events(), core.state()->blocking, core.state()->clock,
                                             temp ? *temp / kEditFolder : std::filesystem::path(), std::move(hooks));
  // Every lock ends the edits and removes their working copies.
  core.state()->subsystems.add(SubsystemSlot::RemoteEdits, edits);
  return edits;
}

namespace methods {
namespace {

TransferManager& transfers(Core& core) { return *core.state()->transfers; }

asio::awaitable<Reply> transfer_enqueue(Core& core, api::TransferEnqueue& fields) {
  if (auto store = core.store(); !store) co_return tl::unexpected(std::move(store.error()));
  auto manager = core.state()->transfers;
  auto created = co_await manager->enqueue(std::move(fields.items), fields.options);
  if (!created) co_return tl::unexpected(std::move(created.error()));
  co_return api::Response::of(api::ResponseKind::Transfers, *created);
}

Reply list_transfers(Core& core) { return api::Response::of(api::ResponseKind::Transfers, transfers(core).list()); }

Reply unit_or(tl::expected<void, CoreError> done) {
  if (!done) return tl::unexpected(std::move(done.error()));
  return api::Response::unit();
}

Reply transfer_pause(Core& core, api::TransferPause& fields) { return unit_or(transfers(core).pause(fields.id)); }
Reply transfer_resume(Core& core, api::TransferResume& fields) { return unit_or(transfers(core).resume(fields.id)); }
Reply transfer_cancel(Core& core, api::TransferCancel& fields) { return unit_or(transfers(core).cancel(fields.id)); }
Reply transfer_retry(Core& core, api::TransferRetry& fields) { return unit_or(transfers(core).retry(fields.id)); }

Reply transfers_clear_finished(Core& core) {
  transfers(core).clear_finished();
  return api::Response::unit();
}

Reply list_bookmarks(Core& core) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  // A stored list that cannot be read is an empty one until the next save.
  auto bookmarks = (*store)->get_setting_or<std::vector<Bookmark>>(settings_key::kBookmarks, {});
  if (!bookmarks) return tl::unexpected(std::move(bookmarks.error()));
  return api::Response::of(api::ResponseKind::Bookmarks, *bookmarks);
}

Reply save_bookmarks(Core& core, api::SaveBookmarks& fields) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (auto saved = (*store)->put_setting(settings_key::kBookmarks, fields.bookmarks); !saved) {
    return tl::unexpected(std::move(saved.error()));
  }
  return api::Response::of(api::ResponseKind::Bookmarks, fields.bookmarks);
}

asio::awaitable<Reply> remote_edit_start(Core& core, api::RemoteEditStart& fields) {
  if (auto store = core.store(); !store) co_return tl::unexpected(std::move(store.error()));
  auto manager = core.state()->edits;
  auto started = co_await manager->start(fields.sftp_id, std::move(fields.path));
  if (!started) co_return tl::unexpected(std::move(started.error()));
  co_return api::Response::of(api::ResponseKind::RemoteEdit, *started);
}

Reply remote_edit_stop(Core& core, api::RemoteEditStop& fields) {
  return unit_or(core.state()->edits->stop(fields.id));
}

}  // namespace

void add_transfer_methods(MethodRegistry& r) {
  r.add<api::TransferEnqueue, &transfer_enqueue>();
  r.add_inline<&list_transfers>(api::Method::ListTransfers);
  r.add_inline<api::TransferPause, &transfer_pause>();
  r.add_inline<api::TransferResume, &transfer_resume>();
  r.add_inline<api::TransferCancel, &transfer_cancel>();
  r.add_inline<api::TransferRetry, &transfer_retry>();
  r.add_inline<&transfers_clear_finished>(api::Method::TransfersClearFinished);
  r.add<&list_bookmarks>(api::Method::ListBookmarks);
  r.add<api::SaveBookmarks, &save_bookmarks>();
  r.add<api::RemoteEditStart, &remote_edit_start>();
  r.add<api::RemoteEditStop, &remote_edit_stop>();
}

}  // namespace methods
}  // namespace qor
