#pragma once

// One registration per method. A module's methods file declares each of its
// methods once, naming the method's field struct (which says how the
// request's fields are read) and its handler together:
//
//   r.add<api::DeleteHost, &delete_host>();            // body on the blocking pool
//   r.add<api::VaultUnlock, &vault_unlock>();          // coroutine: awaited on the runtime
//   r.add_inline<api::ResizeSession, &resize_session>();  // memory only: on the runtime thread
//   r.add<&list_tree>(api::Method::ListTree);          // a method without fields
//   r.add<api::CreateHost, &create_host>(kOpenStore);  // handed the open store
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
//
// The registry keeps, per method, a plain function that calls the handler
// with its fields, and the dispatcher alone holds the coroutine that takes
// it to the pool or awaits it. So this header names Asio's awaitable by a
// forward declaration only: a file of plain handlers compiles without Asio,
// and a file of coroutine handlers brings Asio with the coroutines it
// defines.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "module/command_rows.hpp"
#include "qor/api/command.hpp"
#include "qor/api/response.hpp"
#include "qor/module/module.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime_fwd.hpp"

namespace qor::methods {

using Reply = tl::expected<api::Response, CoreError>;
using AwaitedReply = asio::awaitable<Reply, asio::any_io_executor>;

// The empty reply of a step that answers nothing, or its error.
inline Reply unit_or(tl::expected<void, CoreError> status) {
  if (!status) return tl::unexpected(std::move(status.error()));
  return api::Response::unit();
}

// The registration flag of a handler that works on the store:
// `r.add<api::M, &f>(kOpenStore)` hands `Reply f(XModule&, Store&, M&)` the
// open store, and the request fails with the slot's Locked error without
// running the handler while the vault is locked.
struct OpenStore {
  explicit constexpr OpenStore() = default;
};
inline constexpr OpenStore kOpenStore{};

// One method's handler as the dispatcher runs it: where, whether it takes
// the open store, and the call that hands it its module and fields. `store`
// is null for a handler that takes none.
class Handler {
 public:
  enum class Where : std::uint8_t {
    // The body runs on the blocking pool.
    Pool,
    // On the request's runtime thread.
    Runtime,
    // A coroutine, awaited on the runtime.
    Awaited,
  };
  using Plain = Reply (*)(Module& module, Store* store, api::Command& command);
  using Coroutine = AwaitedReply (*)(Module& module, Store* store, api::Command& command);

  constexpr Handler() = default;
  static constexpr Handler plain(Where where, bool takes_store, Plain call) {
    Handler out;
    out.where_ = where;
    out.takes_store_ = takes_store;
    out.plain_ = call;
    return out;
  }
  static constexpr Handler coroutine(bool takes_store, Coroutine call) {
    Handler out;
    out.where_ = Where::Awaited;
    out.takes_store_ = takes_store;
    out.coroutine_ = call;
    return out;
  }

  explicit operator bool() const noexcept { return plain_ != nullptr || coroutine_ != nullptr; }
  Where where() const noexcept { return where_; }
  bool takes_store() const noexcept { return takes_store_; }
  // Set for Pool and Runtime.
  Plain plain_call() const noexcept { return plain_; }
  // Set for Awaited.
  Coroutine coroutine_call() const noexcept { return coroutine_; }

 private:
  Where where_ = Where::Pool;
  bool takes_store_ = false;
  Plain plain_ = nullptr;
  Coroutine coroutine_ = nullptr;
};

namespace detail {

// What a handler's signature says: the module it takes, its field struct
// (void for a method without fields), whether it takes the open store and
// whether it is a coroutine.
template <class R, class X, class S, class M>
struct Shape {
  using Result = R;
  using ModuleType = X;
  using Fields = M;
  static constexpr bool kStore = !std::is_void_v<S>;
  static constexpr bool kAwaits = std::is_same_v<R, AwaitedReply>;
};
template <class F>
struct HandlerOf;
template <class R, class X, class M>
struct HandlerOf<R (*)(X&, M&)> : Shape<R, X, void, M> {};
template <class R, class X>
struct HandlerOf<R (*)(X&)> : Shape<R, X, void, void> {};
template <class R, class X, class M>
struct HandlerOf<R (*)(X&, Store&, M&)> : Shape<R, X, Store, M> {};
template <class R, class X>
struct HandlerOf<R (*)(X&, Store&)> : Shape<R, X, Store, void> {};

template <auto Fn>
using ModuleOf = typename HandlerOf<decltype(Fn)>::ModuleType;

template <auto Fn>
using ResultOf = typename HandlerOf<decltype(Fn)>::Result;

template <auto Fn>
constexpr bool kAwaits = HandlerOf<decltype(Fn)>::kAwaits;

template <auto Fn>
constexpr bool kTakesStore = HandlerOf<decltype(Fn)>::kStore;

// Calls the handler with what its signature asks for. `store` is null for a
// handler that takes none.
template <class M, auto Fn>
ResultOf<Fn> call(Module& module, [[maybe_unused]] Store* store, [[maybe_unused]] api::Command& command) {
  auto& self = static_cast<ModuleOf<Fn>&>(module);
  if constexpr (kTakesStore<Fn>) {
    if constexpr (std::is_void_v<M>) {
      return Fn(self, *store);
    } else {
      return Fn(self, *store, command.fields<M>());
    }
  } else if constexpr (std::is_void_v<M>) {
    return Fn(self);
  } else {
    return Fn(self, command.fields<M>());
  }
}

template <class M, auto Fn>
Reply call_plain(Module& module, Store* store, api::Command& command) {
  return call<M, Fn>(module, store, command);
}

}  // namespace detail

class MethodRegistry {
 public:
  static constexpr std::uint8_t kNoModule = std::numeric_limits<std::uint8_t>::max();

  // A plain handler runs on the blocking pool; a coroutine is awaited on the
  // runtime. With kOpenStore, the handler takes the open store after its
  // module.
  template <api::MethodFields M, auto Fn>
  void add() {
    check<Fn, false>();
    put(api::rows::row<M>(), where<M, Fn>());
  }
  template <api::MethodFields M, auto Fn>
  void add(OpenStore) {
    check<Fn, true>();
    put(api::rows::row<M>(), where<M, Fn>());
  }
  template <auto Fn>
  void add(api::Method method) {
    check<Fn, false>();
    put(api::rows::row(method), where<void, Fn>());
  }
  template <auto Fn>
  void add(api::Method method, OpenStore) {
    check<Fn, true>();
    put(api::rows::row(method), where<void, Fn>());
  }

  // A plain handler that touches memory only, run on the runtime thread.
  template <api::MethodFields M, auto Fn>
  void add_inline() {
    check<Fn, false>();
    static_assert(!detail::kAwaits<Fn>, "add_inline takes a plain function");
    put(api::rows::row<M>(), on_runtime<M, Fn>());
  }
  template <auto Fn>
  void add_inline(api::Method method) {
    check<Fn, false>();
    static_assert(!detail::kAwaits<Fn>, "add_inline takes a plain function");
    put(api::rows::row(method), on_runtime<void, Fn>());
  }
  template <api::MethodFields M, auto Fn>
  void add_inline(OpenStore) {
    check<Fn, true>();
    static_assert(!detail::kAwaits<Fn>, "add_inline takes a plain function");
    put(api::rows::row<M>(), on_runtime<M, Fn>());
  }
  template <auto Fn>
  void add_inline(api::Method method, OpenStore) {
    check<Fn, true>();
    static_assert(!detail::kAwaits<Fn>, "add_inline takes a plain function");
    put(api::rows::row(method), on_runtime<void, Fn>());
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
  template <auto Fn, bool kStore>
  static constexpr void check() {
    static_assert(std::is_base_of_v<Module, detail::ModuleOf<Fn>>, "a handler takes its module first");
    static_assert(detail::kTakesStore<Fn> == kStore,
                  "a handler takes the open store (Store& after its module) exactly when registered with kOpenStore");
  }

  // A coroutine's call returns its awaitable, which is complete wherever a
  // coroutine handler is defined; a file of plain handlers never names it.
  template <class M, auto Fn>
  static constexpr Handler where() {
    if constexpr (detail::kAwaits<Fn>) {
      return Handler::coroutine(detail::kTakesStore<Fn>, &detail::call<M, Fn>);
    } else {
      return Handler::plain(Handler::Where::Pool, detail::kTakesStore<Fn>, &detail::call_plain<M, Fn>);
    }
  }

  template <class M, auto Fn>
  static constexpr Handler on_runtime() {
    return Handler::plain(Handler::Where::Runtime, detail::kTakesStore<Fn>, &detail::call_plain<M, Fn>);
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
