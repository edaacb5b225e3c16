#pragma once

// One registration per method. A module's methods file declares each of its
// methods once, naming the method's field struct (which says how the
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
// A handler takes the module that registered it (`Reply f(XModule&, M&)`),
// never the engine: the registry remembers which module each method belongs
// to, and the dispatcher hands that module over. Where a handler runs follows
// from what it is:
// - A plain function may read and write the store, the disk or derive a key,
//   so its whole body runs on the blocking pool and the request waits for it
//   there. This is the default.
// - `add_inline` is for a plain function that touches memory only (the
//   session registry, the prompt registry, the store slot's pointer): it runs
//   on the request's runtime thread without a hop.
// - A coroutine (`asio::awaitable<Reply> f(XModule&, M&)`) waits for another
//   subsystem's asynchronous work; it hands its own blocking steps to the
//   pool with `run_blocking`.
//
// A handler gets its module and the command's fields, which it may move
// from: the request owns them until the reply.

#include <array>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "api/command_rows.hpp"
#include "qor/api/command.hpp"
#include "qor/api/response.hpp"
#include "qor/module/module.hpp"
#include "qor/module/module_context.hpp"
#include "qor/module/on_store.hpp"
#include "qor/runtime/runtime.hpp"


namespace qor::methods {

using Reply = tl::expected<api::Response, CoreError>;

// The empty reply of a step that answers nothing, or its error.
inline Reply unit_or(tl::expected<void, CoreError> status) {
  if (!status) return tl::unexpected(std::move(status.error()));
  return api::Response::unit();
}
using Handler = asio::awaitable<Reply> (*)(Module& module, api::Command& command);

namespace detail {

// What a handler's signature says: the module it takes, its field struct
// (void for a method without fields) and whether it is a coroutine.
template <class F>
struct HandlerOf;
template <class X, class M>
struct HandlerOf<Reply (*)(X&, M&)> {
  using ModuleType = X;
  static constexpr bool kAwaits = false;
};
template <class X, class M>
struct HandlerOf<asio::awaitable<Reply> (*)(X&, M&)> {
  using ModuleType = X;
  static constexpr bool kAwaits = true;
};
template <class X>
struct HandlerOf<Reply (*)(X&)> {
  using ModuleType = X;
  static constexpr bool kAwaits = false;
};
template <class X>
struct HandlerOf<asio::awaitable<Reply> (*)(X&)> {
  using ModuleType = X;
  static constexpr bool kAwaits = true;
};

template <auto Fn>
using ModuleOf = typename HandlerOf<decltype(Fn)>::ModuleType;

template <auto Fn>
constexpr bool kAwaits = HandlerOf<decltype(Fn)>::kAwaits;

// The body runs on the pool; the request's coroutine waits for it there.
// The job holds its own handles to the engine (which owns the module) and
// to the fields, and is named before the wait (g++ 12 destroys a capturing
// temporary twice).
template <api::MethodFields M, auto Fn>
asio::awaitable<Reply> on_pool(Module& module, api::Command& command) {
  auto* self = &static_cast<ModuleOf<Fn>&>(module);
  auto work = [self, engine = module.context().hold(), command]() mutable {
    return Fn(*self, command.fields<M>());
  };
  co_return co_await run_blocking(module.context().blocking_pool(), std::move(work));
}

template <auto Fn>
asio::awaitable<Reply> on_pool_bare(Module& module, api::Command&) {
  auto* self = &static_cast<ModuleOf<Fn>&>(module);
  auto work = [self, engine = module.context().hold()]() mutable { return Fn(*self); };
  co_return co_await run_blocking(module.context().blocking_pool(), std::move(work));
}

template <api::MethodFields M, auto Fn>
asio::awaitable<Reply> on_runtime(Module& module, api::Command& command) {
  co_return Fn(static_cast<ModuleOf<Fn>&>(module), command.fields<M>());
}

template <auto Fn>
asio::awaitable<Reply> on_runtime_bare(Module& module, api::Command&) {
  co_return Fn(static_cast<ModuleOf<Fn>&>(module));
}

template <api::MethodFields M, auto Fn>
asio::awaitable<Reply> awaited(Module& module, api::Command& command) {
  co_return co_await Fn(static_cast<ModuleOf<Fn>&>(module), command.fields<M>());
}

template <auto Fn>
asio::awaitable<Reply> awaited_bare(Module& module, api::Command&) {
  co_return co_await Fn(static_cast<ModuleOf<Fn>&>(module));
}

}  // namespace detail

class MethodRegistry {
 public:
  static constexpr std::uint8_t kNoModule = std::numeric_limits<std::uint8_t>::max();

  // A plain handler runs on the blocking pool; a coroutine is awaited on the
  // runtime.
  template <api::MethodFields M, auto Fn>
  void add() {
    check<Fn>();
    if constexpr (detail::kAwaits<Fn>) {
      put(api::rows::row<M>(), &detail::awaited<M, Fn>);
    } else {
      put(api::rows::row<M>(), &detail::on_pool<M, Fn>);
    }
  }
  template <auto Fn>
  void add(api::Method method) {
    check<Fn>();
    if constexpr (detail::kAwaits<Fn>) {
      put(api::rows::row(method), &detail::awaited_bare<Fn>);
    } else {
      put(api::rows::row(method), &detail::on_pool_bare<Fn>);
    }
  }

  // A plain handler that touches memory only, run on the runtime thread.
  template <api::MethodFields M, auto Fn>
  void add_inline() {
    check<Fn>();
    static_assert(!detail::kAwaits<Fn>, "add_inline takes a plain function");
    put(api::rows::row<M>(), &detail::on_runtime<M, Fn>);
  }
  template <auto Fn>
  void add_inline(api::Method method) {
    check<Fn>();
    static_assert(!detail::kAwaits<Fn>, "add_inline takes a plain function");
    put(api::rows::row(method), &detail::on_runtime_bare<Fn>);
  }

  // The registrations that follow belong to the module at this place in the
  // engine's module list.
  void for_module(std::size_t place) { current_module_ = static_cast<std::uint8_t>(place); }

  // Null for a method this program does not serve.
  const api::rows::Row* row(api::Method method) const noexcept {
    const auto index = static_cast<std::size_t>(method);
    return registrations_[index] != 0 ? &rows_[index] : nullptr;
  }
  Handler handler(api::Method method) const noexcept { return handlers_[static_cast<std::size_t>(method)]; }
  // The place in the engine's module list of the module that registered the
  // method (kNoModule for a method this program does not serve).
  std::uint8_t module_of(api::Method method) const noexcept { return modules_[static_cast<std::size_t>(method)]; }
  // How often the method was registered: 1 for every method served.
  std::size_t registrations(api::Method method) const noexcept {
    return registrations_[static_cast<std::size_t>(method)];
  }

 private:
  template <auto Fn>
  static constexpr void check() {
    static_assert(std::is_base_of_v<Module, detail::ModuleOf<Fn>>, "a handler takes its module first");
  }

  void put(const api::rows::Row& row, Handler handler) {
    const auto index = static_cast<std::size_t>(row.method);
    rows_[index] = row;
    handlers_[index] = handler;
    modules_[index] = current_module_;
    ++registrations_[index];
  }

  std::array<api::rows::Row, api::kMethodCount> rows_{};
  std::array<Handler, api::kMethodCount> handlers_{};
  std::array<std::uint8_t, api::kMethodCount> modules_ = filled(kNoModule);
  std::array<std::uint8_t, api::kMethodCount> registrations_{};
  std::uint8_t current_module_ = kNoModule;

  static constexpr std::array<std::uint8_t, api::kMethodCount> filled(std::uint8_t value) {
    std::array<std::uint8_t, api::kMethodCount> out{};
    out.fill(value);
    return out;
  }
};

// Every method this program serves, registered once at first use.
const MethodRegistry& method_registry();

}  // namespace qor::methods
