#include "qor/runtime/notify.hpp"

#include <asio/error.hpp>

#include <mutex>

namespace qor {

struct Notify::State final : detail::WaiterOwner {
  using Deliveries = detail::Deliveries<std::error_code>;

  void cancel_waiter(std::uint64_t id) override {
    Deliveries out;
    std::lock_guard lock(mutex);
    if (auto waiter = waiters.take(id)) out.add(std::move(waiter->completion), asio::error::operation_aborted);
  }

  std::mutex mutex;
  bool permit = false;
  detail::WaiterQueue<detail::NoData, std::error_code> waiters;
};

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::~Notify() {
  State::Deliveries out;
  std::lock_guard lock(state_->mutex);
  state_->waiters.drain([&](auto&& waiter) {
    out.add(std::move(waiter.completion), asio::error::operation_aborted);
  });
}

void Notify::notify_one() {
  State::Deliveries out;
  std::lock_guard lock(state_->mutex);
  if (state_->waiters.empty()) {
    state_->permit = true;
    return;
  }
  out.add(state_->waiters.pop_front().completion, std::error_code());
}

void Notify::notify_waiters() {
  State::Deliveries out;
  std::lock_guard lock(state_->mutex);
  state_->waiters.drain([&](auto&& waiter) { out.add(std::move(waiter.completion), std::error_code()); });
}

void Notify::wait(const std::shared_ptr<State>& state, detail::PendingOp<std::error_code>&& op) {
  State::Deliveries out;
  std::lock_guard lock(state->mutex);
  if (state->permit) {
    state->permit = false;
    out.add(std::move(op.completion), std::error_code());
    return;
  }
  state->waiters.push(std::move(op), detail::NoData{}, state);
}

}  // namespace qor
