#include "qor/runtime/semaphore.hpp"

#include <asio/error.hpp>

#include <mutex>

namespace qor {

struct Semaphore::State final : detail::WaiterOwner, std::enable_shared_from_this<State> {
  using Deliveries = detail::Deliveries<std::error_code, AcquireResult>;

  explicit State(std::size_t permits) : available(permits) {}

  void cancel_waiter(std::uint64_t id) override {
    Deliveries out;
    std::lock_guard lock(mutex);
    auto waiter = waiters.take(id);
    if (!waiter) return;
    out.add(std::move(waiter->completion), asio::error::operation_aborted, tl::unexpected(SemaphoreError::closed));
    // A large request at the head may have held back smaller ones behind it.
    grant(out);
  }

  // Serves waiters in order while the head one fits. Called with the lock held.
  void grant(Deliveries& out) {
    while (!waiters.empty() && waiters.front().data <= available) {
      auto waiter = waiters.pop_front();
      available -= waiter.data;
      out.add(std::move(waiter.completion), std::error_code(), SemaphorePermit(shared_from_this(), waiter.data));
    }
  }

  mutable std::mutex mutex;
  std::size_t available;
  bool closed = false;
  detail::WaiterQueue<std::size_t, std::error_code, AcquireResult> waiters;
};

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept
    : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() noexcept {
  if (!state_) return;
  auto state = std::static_pointer_cast<Semaphore::State>(std::move(state_));
  Semaphore::give_back(*state, std::exchange(count_, 0));
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}

Semaphore::~Semaphore() { close(); }

AcquireResult Semaphore::try_acquire(std::size_t count) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return tl::unexpected(SemaphoreError::closed);
  // Queued waiters come first, or fairness would be lost to callers polling.
  if (!state_->waiters.empty() || state_->available < count) return tl::unexpected(SemaphoreError::no_permits);
  state_->available -= count;
  return SemaphorePermit(state_, count);
}

void Semaphore::add_permits(std::size_t count) { give_back(*state_, count); }

void Semaphore::close() {
  State::Deliveries out;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->waiters.drain([&](auto&& waiter) {
    out.add(std::move(waiter.completion), std::error_code(), tl::unexpected(SemaphoreError::closed));
  });
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t Semaphore::available_permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

void Semaphore::wait(const std::shared_ptr<State>& state, std::size_t count,
                     detail::PendingOp<std::error_code, AcquireResult>&& op) {
  State::Deliveries out;
  std::lock_guard lock(state->mutex);
  if (state->closed) {
    out.add(std::move(op.completion), std::error_code(), tl::unexpected(SemaphoreError::closed));
  } else if (state->waiters.empty() && count <= state->available) {
    state->available -= count;
    out.add(std::move(op.completion), std::error_code(), SemaphorePermit(state, count));
  } else {
    state->waiters.push(std::move(op), count, state);
  }
}

void Semaphore::give_back(State& state, std::size_t count) {
  State::Deliveries out;
  std::lock_guard lock(state.mutex);
  state.available += count;
  if (!state.closed) state.grant(out);
}

}  // namespace qor
