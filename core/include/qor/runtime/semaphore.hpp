#pragma once

// A counting semaphore with FIFO fairness: a waiter is served only once every
// earlier waiter has been, even if a later, smaller request would fit.

#include "qor/runtime/detail/waiter_queue.hpp"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <memory>
#include <system_error>

namespace qor {

enum class SemaphoreError {
  no_permits,  // try_acquire only: not enough permits free, or others wait first
  closed,
};

class Semaphore;

// Permits held from a semaphore; gives them back when destroyed. A permit
// keeps the semaphore's state alive, so it may outlive the Semaphore object.
class SemaphorePermit {
 public:
  SemaphorePermit() noexcept = default;
  SemaphorePermit(SemaphorePermit&& other) noexcept;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit();

  std::size_t count() const noexcept { return count_; }

  // Gives the permits back now.
  void release() noexcept;

 private:
  friend class Semaphore;
  SemaphorePermit(std::shared_ptr<void> state, std::size_t count) noexcept : state_(std::move(state)), count_(count) {}

  std::shared_ptr<void> state_;
  std::size_t count_ = 0;
};

using AcquireResult = tl::expected<SemaphorePermit, SemaphoreError>;

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);
  // Closes the semaphore: queued waiters fail with SemaphoreError::closed.
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Completes with void(std::error_code, AcquireResult): the permits, or
  // SemaphoreError::closed; operation_aborted when cancelled, in which case no
  // permit was taken.
  template <typename Token = asio::use_awaitable_t<>>
  auto acquire(std::size_t count = 1, Token&& token = {}) {
    return asio::async_initiate<Token, void(std::error_code, AcquireResult)>(
        [state = state_, count](auto handler) {
          wait(state, count, detail::make_pending<std::error_code, AcquireResult>(std::move(handler)));
        },
        token);
  }

  AcquireResult try_acquire(std::size_t count = 1);
  void add_permits(std::size_t count);
  void close();
  bool is_closed() const;
  std::size_t available_permits() const;

 private:
  friend class SemaphorePermit;
  struct State;
  static void wait(const std::shared_ptr<State>& state, std::size_t count,
                   detail::PendingOp<std::error_code, AcquireResult>&& op);
  static void give_back(State& state, std::size_t count);

  std::shared_ptr<State> state_;
};

}  // namespace qor
