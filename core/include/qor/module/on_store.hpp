#pragma once

// Store work on the blocking pool: the one helper every module, runner and
// handler uses to reach the store from a coroutine. The store is taken before
// the hop; a store handed out stays usable after a lock until the work drops
// it, so work that has started finishes on the store it began with.

#include <memory>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include "qor/base/core_error.hpp"
#include "qor/module/ports.hpp"
#include "qor/runtime/runtime.hpp"

namespace qor {

class Store;

// Runs `work(Store&)` on `pool` with a store its caller already holds, and
// returns what `work` returns.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&, Store&>> on_store(BlockingPool& pool, std::shared_ptr<Store> store, Fn work) {
  // Named first: g++ 12 destroys a capturing lambda twice when it is a
  // temporary inside a co_await expression.
  auto job = [store = std::move(store), work = std::move(work)]() mutable { return work(*store); };
  co_return co_await run_blocking(pool, std::move(job));
}

// Runs `work(Store&)` (which returns a Result) on `pool` with `store`, or
// returns the store's error (Locked) without running it.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&, Store&>> on_store(BlockingPool& pool,
                                                            tl::expected<std::shared_ptr<Store>, CoreError> store,
                                                            Fn work) {
  if (!store) co_return tl::unexpected(std::move(store.error()));
  co_return co_await on_store(pool, std::move(*store), std::move(work));
}

// `port.on_store(work)`: with the port's open store and blocking pool.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&, Store&>> run_on_store(const StorePort& context, Fn work) {
  return on_store(context.blocking_pool(), context.store(), std::move(work));
}

}  // namespace qor
