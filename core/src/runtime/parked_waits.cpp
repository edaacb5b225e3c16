#include "qor/runtime/detail/waiter_queue.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace qor::detail {

// One part of a context's list of parked handlers, with its own lock. Each
// thread parks its waits on one part, so the runtime's threads do not all
// queue on one mutex (and one cache line) at every wait's start and end; a
// wait is unparked from the part it is on, by whichever thread completes it.
class ParkedWaits {
 public:
  void link(ParkedWait& wait) {
    std::lock_guard lock(mutex_);
    if (down_) return;
    wait.list_.store(this, std::memory_order_relaxed);
    wait.linked_ = true;
    wait.prev_ = nullptr;
    wait.next_ = head_;
    if (head_) head_->prev_ = &wait;
    head_ = &wait;
  }

  void unlink(ParkedWait& wait) noexcept {
    std::lock_guard lock(mutex_);
    unlink_locked(wait);
  }

  // Moves every handler listed here into `dropped`; true if there was one.
  bool take_all(std::vector<std::unique_ptr<DroppedWait>>& dropped) {
    std::lock_guard lock(mutex_);
    const bool any = head_ != nullptr;
    while (head_) {
      // Emptied before it is marked as off the list, so an owner that
      // sees it off the list without the lock sees it empty too.
      ParkedWait& wait = *head_;
      dropped.push_back(wait.release());
      unlink_locked(wait);
    }
    return any;
  }

  // For the shutdown's last look, which holds every part's lock at once.
  std::mutex& mutex() noexcept { return mutex_; }
  bool empty_locked() const noexcept { return head_ == nullptr; }
  void close_locked() noexcept { down_ = true; }

 private:
  void unlink_locked(ParkedWait& wait) noexcept {
    if (!wait.linked_) return;
    if (wait.prev_)
      wait.prev_->next_ = wait.next_;
    else
      head_ = wait.next_;
    if (wait.next_) wait.next_->prev_ = wait.prev_;
    wait.prev_ = wait.next_ = nullptr;
    wait.linked_ = false;
    wait.list_.store(nullptr, std::memory_order_release);
  }

  std::mutex mutex_;
  ParkedWait* head_ = nullptr;
  bool down_ = false;
};

namespace {

// Bumped whenever a context's list goes, so that a thread's remembered list
// is never taken for that of a new context at the same address.
std::atomic<std::uint64_t> lists_gone{0};

// The handlers waiting on the primitives, per execution context. Its
// shutdown comes with the context's, before the context's queues are
// destroyed: the handlers destroyed here let go of their tasks, whose
// unwinding the context then drops with the rest of its queued work.
class ParkedWaitsService final : public asio::execution_context::service {
 public:
  using key_type = ParkedWaitsService;
  static asio::execution_context::id id;

  explicit ParkedWaitsService(asio::execution_context& context) : service(context) {}
  ~ParkedWaitsService() override { lists_gone.fetch_add(1, std::memory_order_release); }

  // The part for the calling thread: threads take the parts in turn.
  ParkedWaits& part() {
    static std::atomic<std::size_t> next_part{0};
    thread_local const std::size_t mine = next_part.fetch_add(1, std::memory_order_relaxed) % kParts;
    return parts_[mine];
  }

 private:
  static constexpr std::size_t kParts = 8;

  void shutdown() override {
    // Destroying a handler can end a task that owned other waits, or whose
    // end starts one more: go round until nothing is listed, then close
    // every part under all their locks at once, so that no wait is listed
    // between the last look and the close.
    for (;;) {
      std::vector<std::unique_ptr<DroppedWait>> dropped;
      bool any = false;
      for (ParkedWaits& p : parts_) any = p.take_all(dropped) || any;
      if (any) {
        // Outside the locks: the handlers' ends may reach other waits.
        dropped.clear();
        continue;
      }
      std::array<std::unique_lock<std::mutex>, kParts> locks;
      bool empty = true;
      for (std::size_t i = 0; i < kParts; ++i) {
        locks[i] = std::unique_lock(parts_[i].mutex());
        empty = empty && parts_[i].empty_locked();
      }
      if (!empty) continue;
      for (ParkedWaits& p : parts_) p.close_locked();
      return;
    }
  }

  std::array<ParkedWaits, kParts> parts_;
};

asio::execution_context::id ParkedWaitsService::id;

// The list of the context this thread last parked a wait with: a thread
// parks nearly all its waits with the one context it runs, and the lookup
// of a context's service takes the context's own registry lock.
ParkedWaitsService& list_of(asio::execution_context& context) {
  struct Last {
    asio::execution_context* context = nullptr;
    ParkedWaitsService* list = nullptr;
    std::uint64_t gone = 0;
  };
  thread_local Last last;
  const std::uint64_t gone = lists_gone.load(std::memory_order_acquire);
  if (last.context != &context || last.gone != gone || last.list == nullptr)
    last = Last{&context, &asio::use_service<ParkedWaitsService>(context), gone};
  return *last.list;
}

}  // namespace

void ParkedWait::park(asio::execution_context& context) { list_of(context).part().link(*this); }

void ParkedWait::unpark() noexcept {
  // Cleared only under the list's lock; a list seen here lives as long as
  // its context, which cannot go while one of its handlers is being posted.
  if (ParkedWaits* list = list_.load(std::memory_order_acquire)) list->unlink(*this);
}

}  // namespace qor::detail
