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
// - Handlers are queued, never invoked inline, and queued after the mutex is
//   released (see Deliveries), so no user code runs under a primitive's lock.
//   They are deferred: woken from a thread running the waiter's io_context, a
//   waiter is queued as a continuation of the waking handler and taken up
//   when that handler returns, rather than waking another thread of the pool
//   for it (a futex call and a thread switch per wake-up). From any other
//   thread (the blocking pool, the desktop's main thread, a test's thread)
//   Asio queues it as a post and wakes a runtime thread.
// - A handler still waiting when its executor's execution context shuts down
//   is destroyed then, as Asio destroys its own pending operations' handlers
//   (see ParkedWait). A task that waits on a primitive its own frame owns is
//   a cycle nothing else ends: without this, a runtime stopped while such a
//   task waits would leave the task, and all it holds, behind.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/defer.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace qor::detail {

class ParkedWaits;

// What a waiting handler leaves behind when its execution context's shutdown
// takes it: destroyed once the list's lock is let go.
struct DroppedWait {
  virtual ~DroppedWait() = default;
};

// A handler waiting for a primitive, listed with its executor's execution
// context until it is posted or destroyed. The context's shutdown takes the
// handlers still listed and destroys them.
class ParkedWait {
 public:
  ParkedWait(const ParkedWait&) = delete;
  ParkedWait& operator=(const ParkedWait&) = delete;

 protected:
  ParkedWait() = default;
  ~ParkedWait() = default;

  // Lists this wait with `context` (not at all once it has shut down).
  void park(asio::execution_context& context);
  // Takes this wait off its list. The derived class calls it before it
  // touches or destroys its handler: afterwards the shutdown either has
  // taken the handler already or never will.
  void unpark() noexcept;

 private:
  friend class ParkedWaits;
  // Called under the list's lock: moves the handler (and the work it
  // keeps) out, leaving this wait empty.
  virtual std::unique_ptr<DroppedWait> release() = 0;

  std::atomic<ParkedWaits*> list_{nullptr};
  // The rest under the list's lock.
  bool linked_ = false;
  ParkedWait* prev_ = nullptr;
  ParkedWait* next_ = nullptr;
};

// A move-only completion handler for the signature void(Args...), with its
// type erased so that primitives can queue handlers of any kind (Asio 1.22
// has no any_completion_handler). While it waits it counts as outstanding work
// on the handler's executor, as a pending Asio operation does, and like one
// it is destroyed, not run, if that executor's context shuts down first.
template <typename... Args>
class Completion {
 public:
  Completion() noexcept = default;

  template <typename Handler>
  explicit Completion(Handler&& handler)
      : impl_(std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {
    impl_->start();
  }

  Completion(Completion&&) noexcept = default;
  Completion& operator=(Completion&&) noexcept = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() = default;

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Queues the handler with these arguments on its associated executor, as
  // a continuation of the caller, and leaves this object empty. A handler
  // its context's shutdown took is gone: nothing is queued.
  void post(std::tuple<Args...>&& args) {
    auto impl = std::move(impl_);
    impl->post(std::move(args));
  }

 private:
  struct Base : ParkedWait {
    virtual ~Base() = default;
    virtual void start() = 0;
    virtual void post(std::tuple<Args...>&& args) = 0;
  };

  template <typename Handler>
  struct Impl final : Base {
    using WorkExecutor = std::decay_t<decltype(asio::prefer(
        std::declval<asio::associated_executor_t<Handler>>(), asio::execution::outstanding_work.tracked))>;

    struct Dropped final : DroppedWait {
      Dropped(WorkExecutor&& w, Handler&& h) : work(std::move(w)), handler(std::move(h)) {}
      WorkExecutor work;
      Handler handler;
    };

    explicit Impl(Handler&& h)
        : work(asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.tracked)),
          handler(std::move(h)) {}
    explicit Impl(const Handler& h)
        : work(asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.tracked)),
          handler(h) {}
    // Off the list before the members go.
    ~Impl() override { this->unpark(); }

    void start() override { this->park(asio::query(*work, asio::execution::context)); }

    void post(std::tuple<Args...>&& args) override {
      this->unpark();
      if (!handler) return;
      asio::defer(*work, [h = std::move(*handler), a = std::move(args)]() mutable {
        std::apply(std::move(h), std::move(a));
      });
    }

    std::unique_ptr<DroppedWait> release() override {
      auto out = std::make_unique<Dropped>(std::move(*work), std::move(*handler));
      handler.reset();
      work.reset();
      return out;
    }

    std::optional<WorkExecutor> work;
    std::optional<Handler> handler;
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

  // Removes the waiters whose data `pred` accepts, oldest first, handing
  // each to `fn`.
  template <typename Pred, typename Fn>
  void drain_if(Pred&& pred, Fn&& fn) {
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (!pred(it->second.data)) {
        ++it;
        continue;
      }
      Waiter waiter = std::move(it->second);
      it = waiters_.erase(it);
      fn(std::move(waiter));
    }
  }

 private:
  // Ids grow with arrival, so the map keeps arrival order and finds a
  // cancelled waiter in logarithmic time.
  std::map<std::uint64_t, Waiter> waiters_;
  std::uint64_t next_id_ = 1;
};

}  // namespace qor::detail
