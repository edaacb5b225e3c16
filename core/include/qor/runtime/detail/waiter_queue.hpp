#pragma once

// The waiting logic every runtime primitive shares: a type-erased completion
// handler that keeps its executor busy and resumes the waiter on it, a queue
// of waiters in arrival order, and the hook that removes a waiter when its
// operation is cancelled through Asio's per-operation cancellation.
//
// Rules the primitives follow:
// - A primitive keeps its waiters and its own state under one mutex.
// - A waiter is completed by taking it out of the queue under that mutex and
//   posting its handler; whoever takes it out (the event or the cancellation)
//   decides the outcome, so a waiter is completed exactly once.
// - Handlers are posted, never invoked inline, and posted after the mutex is
//   released (see Deliveries), so no user code runs under a primitive's lock.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace qor::detail {

// A move-only completion handler for the signature void(Args...), with its
// type erased so that primitives can queue handlers of any kind (Asio 1.22
// has no any_completion_handler). While it waits it counts as outstanding work
// on the handler's executor, as a pending Asio operation does.
template <typename... Args>
class Completion {
 public:
  Completion() noexcept = default;

  template <typename Handler>
  explicit Completion(Handler&& handler)
      : impl_(std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

  Completion(Completion&&) noexcept = default;
  Completion& operator=(Completion&&) noexcept = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() = default;

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Posts the handler with these arguments to its associated executor and
  // leaves this object empty.
  void post(std::tuple<Args...>&& args) {
    auto impl = std::move(impl_);
    impl->post(std::move(args));
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post(std::tuple<Args...>&& args) = 0;
  };

  template <typename Handler>
  struct Impl final : Base {
    using WorkExecutor = std::decay_t<decltype(asio::prefer(
        std::declval<asio::associated_executor_t<Handler>>(), asio::execution::outstanding_work.tracked))>;

    explicit Impl(Handler&& h)
        : work(asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.tracked)),
          handler(std::move(h)) {}
    explicit Impl(const Handler& h)
        : work(asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.tracked)),
          handler(h) {}

    void post(std::tuple<Args...>&& args) override {
      asio::post(work, [h = std::move(handler), a = std::move(args)]() mutable {
        std::apply(std::move(h), std::move(a));
      });
    }

    WorkExecutor work;
    Handler handler;
  };

  std::unique_ptr<Base> impl_;
};

// A handler taken apart at initiation: the erased completion and the
// cancellation slot it was associated with (read before the handler moves).
template <typename... Args>
struct PendingOp {
  Completion<Args...> completion;
  asio::cancellation_slot slot;
};

template <typename... Args, typename Handler>
PendingOp<Args...> make_pending(Handler&& handler) {
  asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
  return PendingOp<Args...>{Completion<Args...>(std::forward<Handler>(handler)), slot};
}

// Completions gathered under a primitive's lock and posted when this object
// goes out of scope. Declare it before the lock guard so that it is destroyed
// after the lock is released.
template <typename... Args>
class Deliveries {
 public:
  Deliveries() = default;
  Deliveries(const Deliveries&) = delete;
  Deliveries& operator=(const Deliveries&) = delete;
  ~Deliveries() {
    if (first_) first_->first.post(std::move(first_->second));
    for (auto& item : rest_) item.first.post(std::move(item.second));
  }

  void add(Completion<Args...>&& completion, Args... args) {
    Item item(std::move(completion), std::tuple<Args...>(std::move(args)...));
    if (!first_)
      first_.emplace(std::move(item));
    else
      rest_.push_back(std::move(item));
  }

 private:
  // Most operations complete one waiter; keep that one without an allocation.
  using Item = std::pair<Completion<Args...>, std::tuple<Args...>>;
  std::optional<Item> first_;
  std::vector<Item> rest_;
};

// Implemented by the shared state of each primitive: remove the waiter with
// this id, if it is still queued, and complete it as cancelled.
class WaiterOwner {
 public:
  virtual void cancel_waiter(std::uint64_t id) = 0;

 protected:
  ~WaiterOwner() = default;
};

// Installed in a waiter's cancellation slot. It holds only a weak reference
// and an id: it may run after the waiter was completed (the slot is cleared
// only when the handler runs) or after the primitive is gone, and then it
// finds nothing to do.
class CancelHook {
 public:
  CancelHook(std::weak_ptr<WaiterOwner> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}

  void operator()(asio::cancellation_type_t type) {
    // Removing a waiter has no side effect, so every kind of cancellation
    // (terminal, partial, total) can be honoured.
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) == asio::cancellation_type::none)
      return;
    if (auto owner = owner_.lock()) owner->cancel_waiter(id_);
  }

 private:
  std::weak_ptr<WaiterOwner> owner_;
  std::uint64_t id_;
};

struct NoData {};

// Waiters in arrival order, each with some per-waiter data. Not locked: the
// owning primitive calls it under its own mutex.
template <typename Data, typename... Args>
class WaiterQueue {
 public:
  struct Waiter {
    Data data;
    Completion<Args...> completion;
  };

  // Queues a waiter and hooks its cancellation slot, before the waiter
  // becomes visible to other threads (the slot belongs to the waiting
  // coroutine and must not be touched once the waiter may have completed).
  std::uint64_t push(PendingOp<Args...>&& op, Data data, std::weak_ptr<WaiterOwner> owner) {
    const std::uint64_t id = next_id_++;
    if (op.slot.is_connected()) op.slot.template emplace<CancelHook>(std::move(owner), id);
    waiters_.emplace_hint(waiters_.end(), id, Waiter{std::move(data), std::move(op.completion)});
    return id;
  }

  std::optional<Waiter> take(std::uint64_t id) {
    auto it = waiters_.find(id);
    if (it == waiters_.end()) return std::nullopt;
    Waiter waiter = std::move(it->second);
    waiters_.erase(it);
    return waiter;
  }

  bool empty() const noexcept { return waiters_.empty(); }
  std::size_t size() const noexcept { return waiters_.size(); }

  // The longest-waiting entry; the queue must not be empty.
  Waiter& front() { return waiters_.begin()->second; }
  std::uint64_t front_id() const { return waiters_.begin()->first; }

  Waiter pop_front() {
    auto it = waiters_.begin();
    Waiter waiter = std::move(it->second);
    waiters_.erase(it);
    return waiter;
  }

  // Removes every waiter, oldest first, handing each to `fn`.
  template <typename Fn>
  void drain(Fn&& fn) {
    auto all = std::move(waiters_);
    waiters_.clear();
    for (auto& [id, waiter] : all) fn(std::move(waiter));
  }

 private:
  // Ids grow with arrival, so the map keeps arrival order and finds a
  // cancelled waiter in logarithmic time.
  std::map<std::uint64_t, Waiter> waiters_;
  std::uint64_t next_id_ = 1;
};

}  // namespace qor::detail
