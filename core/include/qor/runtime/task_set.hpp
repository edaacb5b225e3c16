#pragma once

// A group of coroutines that can be cancelled together and awaited until all
// of them have finished. Finished tasks leave the set on their own.

#include "qor/runtime/detail/waiter_queue.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>
#include <system_error>

namespace qor {

class TaskSet {
 public:
  // Tasks run on `executor`, each on a strand of its own, so that a
  // cancellation request is delivered in step with the task it is meant for.
  explicit TaskSet(asio::any_io_executor executor);
  // Cancels the tasks still running; they finish on their own afterwards.
  ~TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Starts the task. A task that ends with an exception other than the
  // operation_aborted of a cancellation rethrows it from its completion, on a
  // runtime thread: errors are values here, so an escaping exception is a bug
  // that must not go unnoticed.
  void spawn(asio::awaitable<void> task);

  // Requests terminal cancellation of every task running now.
  void cancel_all();

  // Number of tasks not yet finished.
  std::size_t size() const;

  // Completes with void(std::error_code) when no task is left (at once if
  // the set is empty); operation_aborted when cancelled.
  template <typename Token = asio::use_awaitable_t<>>
  auto join(Token&& token = {}) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [state = state_](auto handler) { wait(state, detail::make_pending<std::error_code>(std::move(handler))); },
        token);
  }

 private:
  struct State;
  struct Entry;
  struct Finished;
  static void wait(const std::shared_ptr<State>& state, detail::PendingOp<std::error_code>&& op);

  std::shared_ptr<State> state_;
};

}  // namespace qor
