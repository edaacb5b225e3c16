// The request frame every method shares: note the user's activity, pick the
// method's handler from the registry, run it where its registration says
// (the blocking pool, the runtime thread, or awaited), and turn an engine
// error into the error reply.

#include "qor/dispatch/dispatch.hpp"

#include <exception>
#include <optional>
#include <string>

#include "engine/core_state.hpp"
#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"

namespace qor {
namespace {

// The auto-lock timer counts from the user's last request. Asking for the
// vault's state is what a locked window does on its own, and `activity`
// counts only while the vault is open, so neither counts here.
bool counts_as_user_activity(api::Method method) {
  return method != api::Method::VaultStatus && method != api::Method::Activity;
}

using methods::Handler;
using methods::Reply;

// The open store for a handler that takes it; an empty handle for one that
// does not.
tl::expected<std::shared_ptr<Store>, CoreError> store_for(const Handler& handler, const Module& module) {
  if (handler.takes_store()) return module.context().store();
  return std::shared_ptr<Store>();
}

// A plain body runs on the pool and the request's coroutine waits for it
// there. The job holds its own handles to the engine (which owns the
// module) and to the fields, and is named before the wait (g++ 12 destroys
// a capturing temporary twice); the store is taken on the pool, where the
// body runs. Elsewhere the store handle lives in this frame until the
// handler's reply, for a coroutine until its end.
asio::awaitable<Reply> run_handler(Handler handler, Module& module, api::Command& command) {
  if (handler.where() == Handler::Where::Pool) {
    auto work = [handler, self = &module, engine = module.context().hold(), command]() mutable -> Reply {
      auto store = store_for(handler, *self);
      if (!store) return tl::unexpected(std::move(store.error()));
      return handler.plain_call()(*self, store->get(), command);
    };
    co_return co_await run_blocking(module.context().blocking_pool(), std::move(work));
  }
  auto store = store_for(handler, module);
  if (!store) co_return tl::unexpected(std::move(store.error()));
  if (handler.where() == Handler::Where::Runtime) co_return handler.plain_call()(module, store->get(), command);
  co_return co_await handler.coroutine_call()(module, store->get(), command);
}

}  // namespace

asio::awaitable<Core::Result<api::Response>> dispatch(Core core, api::Request request) {
  const api::Method method = request.command.method();
  if (counts_as_user_activity(method)) core.note_activity();

  const methods::MethodRegistry& registry = methods::method_registry();
  const methods::Handler handler = registry.handler(method);
  const auto& modules = engine_state(core).listed_modules;
  const std::size_t place = registry.module_of(method);
  if (!handler || place >= modules.size()) {
    // The decoder reads the same registry and refuses such a method; only a
    // command built by hand gets here.
    co_return tl::unexpected(
        CoreError::internal("the method " + std::string(api::method_name(method)) + " is not available"));
  }

  // Errors are values, but a job on the blocking pool that throws comes
  // back here as an exception: the request ends with it as an internal
  // error instead of taking the runtime thread down.
  std::optional<Core::Result<api::Response>> reply;
  try {
    // The engine handle this request holds keeps the module alive.
    reply.emplace(co_await run_handler(handler, *modules[place], request.command));
  } catch (const std::exception& error) {
    reply.emplace(tl::unexpected(CoreError::internal(error.what())));
  } catch (...) {
    reply.emplace(tl::unexpected(CoreError::internal("the request's work ended without a result")));
  }
  co_return std::move(*reply);
}

asio::awaitable<tl::expected<api::Response, ApiError>> dispatch_request(Core core, api::Request request) {
  auto reply = co_await dispatch(std::move(core), std::move(request));
  if (!reply) co_return tl::unexpected(ApiError::from_core(reply.error()));
  co_return std::move(*reply);
}

}  // namespace qor
