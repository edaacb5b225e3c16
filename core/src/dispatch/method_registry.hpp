#pragma once

// One registration per method. A method group's own file declares each of
// its methods once, naming the method's field struct (which says how the
// request's fields are read) and its handler together:
//
//   r.add<api::DeleteHost, &delete_host>();            // body on the blocking pool
//   r.add<api::VaultUnlock, &vault_unlock>();          // coroutine: awaited on the runtime
//   r.add_inline<api::ResizeSession, &resize_session>();  // memory only: on the runtime thread
//   r.add<&list_tree>(api::Method::ListTree);          // a method without fields
//
// The decoder's table and the dispatcher's table are both read from here, so
// a method is either decoded and dispatched or refused while decoding as a
// name not in the list. Keep each registration on one line, in one of these
// forms: the fuzz build, which cannot link the handlers, reads the decoder's
// rows out of the method files' text (a test checks it reads them all).
//
// Where a handler runs follows from what it is:
// - A plain function (`Reply f(Core&, M&)`) may read and write the store, the
//   disk or derive a key, so its whole body runs on the blocking pool and the
//   request waits for it there. This is the default.
// - `add_inline` is for a plain function that touches memory only (the
//   session registry, the prompt registry, the store slot's pointer): it runs
//   on the request's runtime thread without a hop.
// - A coroutine (`asio::awaitable<Reply> f(Core&, M&)`) waits for another
//   subsystem's asynchronous work; it hands its own blocking steps to the
//   pool with `run_blocking`.
//
// A handler gets the engine and the command's fields, which it may move
// from: the request owns them until the reply.

#include <array>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>

#include "api/command_rows.hpp"
#include "qor/api/command.hpp"
#include "qor/api/response.hpp"
#include "qor/engine/core.hpp"
#include "qor/runtime/runtime.hpp"

namespace qor::methods {

using Reply = Core::Result<api::Response>;
using Handler = asio::awaitable<Reply> (*)(Core& core, api::Command& command);

namespace detail {

// The body runs on the pool; the request's coroutine waits for it there.
// The lambda holds its own handles to the engine and to the fields, and is
// named before the wait (g++ 12 destroys a capturing temporary twice).
template <api::MethodFields M, Reply (*Fn)(Core&, M&)>
asio::awaitable<Reply> on_pool(Core& core, api::Command& command) {
  auto work = [core, command]() mutable { return Fn(core, command.fields<M>()); };
  co_return co_await run_blocking(core.blocking_pool(), std::move(work));
}

template <Reply (*Fn)(Core&)>
asio::awaitable<Reply> on_pool_bare(Core& core, api::Command&) {
  auto work = [core]() mutable { return Fn(core); };
  co_return co_await run_blocking(core.blocking_pool(), std::move(work));
}

template <api::MethodFields M, Reply (*Fn)(Core&, M&)>
asio::awaitable<Reply> on_runtime(Core& core, api::Command& command) {
  co_return Fn(core, command.fields<M>());
}

template <Reply (*Fn)(Core&)>
asio::awaitable<Reply> on_runtime_bare(Core& core, api::Command&) {
  co_return Fn(core);
}

template <api::MethodFields M, asio::awaitable<Reply> (*Fn)(Core&, M&)>
asio::awaitable<Reply> awaited(Core& core, api::Command& command) {
  co_return co_await Fn(core, command.fields<M>());
}

template <asio::awaitable<Reply> (*Fn)(Core&)>
asio::awaitable<Reply> awaited_bare(Core& core, api::Command&) {
  co_return co_await Fn(core);
}

}  // namespace detail

class MethodRegistry {
 public:
  // A plain handler: its body runs on the blocking pool.
  template <api::MethodFields M, Reply (*Fn)(Core&, M&)>
  void add() {
    put(api::rows::row<M>(), &detail::on_pool<M, Fn>);
  }
  template <Reply (*Fn)(Core&)>
  void add(api::Method method) {
    put(api::rows::row(method), &detail::on_pool_bare<Fn>);
  }

  // A coroutine handler, awaited on the runtime.
  template <api::MethodFields M, asio::awaitable<Reply> (*Fn)(Core&, M&)>
  void add() {
    put(api::rows::row<M>(), &detail::awaited<M, Fn>);
  }
  template <asio::awaitable<Reply> (*Fn)(Core&)>
  void add(api::Method method) {
    put(api::rows::row(method), &detail::awaited_bare<Fn>);
  }

  // A plain handler that touches memory only, run on the runtime thread.
  template <api::MethodFields M, Reply (*Fn)(Core&, M&)>
  void add_inline() {
    put(api::rows::row<M>(), &detail::on_runtime<M, Fn>);
  }
  template <Reply (*Fn)(Core&)>
  void add_inline(api::Method method) {
    put(api::rows::row(method), &detail::on_runtime_bare<Fn>);
  }

  // Null for a method this program does not serve.
  const api::rows::Row* row(api::Method method) const noexcept {
    const auto index = static_cast<std::size_t>(method);
    return registrations_[index] != 0 ? &rows_[index] : nullptr;
  }
  Handler handler(api::Method method) const noexcept { return handlers_[static_cast<std::size_t>(method)]; }
  // How often the method was registered: 1 for every method served.
  std::size_t registrations(api::Method method) const noexcept {
    return registrations_[static_cast<std::size_t>(method)];
  }

 private:
  void put(const api::rows::Row& row, Handler handler) {
    const auto index = static_cast<std::size_t>(row.method);
    rows_[index] = row;
    handlers_[index] = handler;
    ++registrations_[index];
  }

  std::array<api::rows::Row, api::kMethodCount> rows_{};
  std::array<Handler, api::kMethodCount> handlers_{};
  std::array<std::uint8_t, api::kMethodCount> registrations_{};
};

// Every method this program serves, registered once at first use.
const MethodRegistry& method_registry();

// Each method group registers its methods in its own file; the groups are
// listed once, in method_groups.def.
#define QOR_METHOD_GROUP(group) void add_##group##_methods(MethodRegistry& r);
#include "dispatch/method_groups.def"
#undef QOR_METHOD_GROUP

}  // namespace qor::methods
