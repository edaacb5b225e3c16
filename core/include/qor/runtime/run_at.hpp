#pragma once

// Runs a coroutine on another executor (a connection's owner loop, say) and
// waits for it, as co_spawn with use_awaitable does, except for where the
// caller's cancellation is delivered. co_spawn hands the caller's
// cancellation to the spawned coroutine on the thread that emits it, so the
// coroutine's own cancellation handlers (a timer's, a wait's) would run
// there, at the same time as its steps run on its executor. Here they run on
// that executor, between its steps.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace qor {

// `where` must be an executor that runs one thing at a time (a strand or a
// single-threaded loop), as every executor that coroutines are spawned on
// here is.
template <typename T>
asio::awaitable<T> run_at(asio::any_io_executor where, asio::awaitable<T> work) {
  // Shared with emits still queued at `where` when the work is over.
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state own = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot own_slot = own.slot();
  if (own_slot.is_connected()) {
    own_slot.assign([signal, where](asio::cancellation_type type) {
      asio::dispatch(where, [signal, type] { signal->emit(type); });
    });
  }
  struct ClearSlot {
    asio::cancellation_slot slot;
    ~ClearSlot() {
      if (slot.is_connected()) slot.clear();
    }
  } clear{own_slot};
  co_return co_await asio::co_spawn(where, std::move(work),
                                    asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

}  // namespace qor
