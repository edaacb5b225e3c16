// The remote edits' requests: opening a remote file in a working copy that
// is uploaded on every save, and closing it.

#include "engine/modules/edit/edit_module.hpp"
#include "module/method_registry.hpp"
#include "qor/edit/edit_manager.hpp"
#include "qor/edit/edit_requests.hpp"

namespace qor::methods {
namespace {

asio::awaitable<Reply> remote_edit_start(EditModule& module, api::RemoteEditStart& fields) {
  if (auto store = module.context().store(); !store) co_return tl::unexpected(std::move(store.error()));
  auto manager = module.manager_handle();
  auto started = co_await manager->start(fields.sftp_id, std::move(fields.path));
  if (!started) co_return tl::unexpected(std::move(started.error()));
  co_return api::Response::of(api::ResponseKind::RemoteEdit, *started);
}

Reply remote_edit_stop(EditModule& module, api::RemoteEditStop& fields) {
  if (auto stopped = module.manager().stop(fields.id); !stopped) return tl::unexpected(std::move(stopped.error()));
  return api::Response::unit();
}

}  // namespace

void add_edit_methods(MethodRegistry& r) {
  r.add<api::RemoteEditStart, &remote_edit_start>();
  r.add<api::RemoteEditStop, &remote_edit_stop>();
}

}  // namespace qor::methods
