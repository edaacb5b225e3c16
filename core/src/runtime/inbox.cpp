#include "qor/runtime/inbox.hpp"

#include "qor/runtime/detail/waiter_queue.hpp"

#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include <system_error>

namespace qor::detail {

namespace {

using InboxDeliveries = Deliveries<std::error_code>;

asio::awaitable<void> already_ready() { co_return; }

}  // namespace

// The receiver's waits, each marked with whether a wake-up ends it. They
// sit under the inbox's own lock, so a wait that starts sees every change
// made before it and is completed by every change after it.
struct InboxCore::Waiters final : WaiterOwner {
  explicit Waiters(InboxCore& owner) : core(owner) {}

  void cancel_waiter(std::uint64_t id) override {
    InboxDeliveries out;
    std::lock_guard lock(core.mutex);
    if (auto waiter = queue.take(id)) out.add(std::move(waiter->completion), asio::error::operation_aborted);
  }

  static bool over_locked(const InboxCore& core, bool wakeups) {
    return core.has_messages_locked() || core.ended_locked() || (wakeups && core.woken);
  }

  static void wait(const std::shared_ptr<InboxCore>& core, PendingOp<std::error_code>&& op, bool wakeups) {
    InboxDeliveries out;
    std::lock_guard lock(core->mutex);
    if (over_locked(*core, wakeups)) {
      out.add(std::move(op.completion), std::error_code());
      return;
    }
    // The cancellation hook holds the whole inbox, not only its waits: a
    // hook that runs keeps the lock it takes alive.
    Waiters& waiters = *core->waiters_;
    waiters.queue.push(std::move(op), wakeups, std::shared_ptr<WaiterOwner>(core, &waiters));
  }

  InboxCore& core;
  WaiterQueue<bool, std::error_code> queue;
};

InboxCore::InboxCore() : waiters_(std::make_unique<Waiters>(*this)) {}

// A wait holds the inbox until it completes or its context's shutdown
// destroys it, so only emptied waits can be left here.
InboxCore::~InboxCore() = default;

void InboxCore::signal(std::unique_lock<std::mutex>& lock) {
  std::shared_ptr<const std::function<void()>> other = waker;
  {
    InboxDeliveries out;
    if (!waiters_->queue.empty()) {
      const bool any = has_messages_locked() || ended_locked();
      const bool wake = woken;
      waiters_->queue.drain_if([&](bool wakeups) { return any || (wakeups && wake); },
                               [&](auto&& waiter) { out.add(std::move(waiter.completion), std::error_code()); });
    }
    lock.unlock();
  }
  if (other) (*other)();
}

asio::awaitable<void> InboxCore::ready(std::shared_ptr<InboxCore> core, bool wakeups) {
  if (!core) return already_ready();
  {
    // Ready now: no trip through the executor.
    std::lock_guard lock(core->mutex);
    if (Waiters::over_locked(*core, wakeups)) return already_ready();
  }
  auto initiate = [core = std::move(core), wakeups](auto handler) {
    Waiters::wait(core, make_pending<std::error_code>(std::move(handler)), wakeups);
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(std::move(initiate),
                                                                                   asio::use_awaitable);
}

}  // namespace qor::detail
