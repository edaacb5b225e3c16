#include "qor/runtime/detail/waiter_queue.hpp"

#include <mutex>

namespace qor::detail {

// The handlers waiting on the primitives, per execution context. Its
// shutdown comes with the context's, before the context's queues are
// destroyed: the handlers destroyed here let go of their tasks, whose
// unwinding the context then drops with the rest of its queued work.
class ParkedWaits final : public asio::execution_context::service {
 public:
  using key_type = ParkedWaits;
  static asio::execution_context::id id;

  explicit ParkedWaits(asio::execution_context& context) : service(context) {}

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

  void shutdown() override {
    // Destroying a handler can end a task that owned other waits, or whose
    // end starts one more: go round until nothing is listed.
    for (;;) {
      std::vector<std::unique_ptr<DroppedWait>> dropped;
      {
        std::lock_guard lock(mutex_);
        if (!head_) {
          down_ = true;
          return;
        }
        while (head_) {
          // Emptied before it is marked as off the list, so an owner that
          // sees it off the list without the lock sees it empty too.
          ParkedWait& wait = *head_;
          dropped.push_back(wait.release());
          unlink_locked(wait);
        }
      }
      // Outside the lock: the handlers' ends may reach other waits.
      dropped.clear();
    }
  }

  std::mutex mutex_;
  ParkedWait* head_ = nullptr;
  bool down_ = false;
};

asio::execution_context::id ParkedWaits::id;

void ParkedWait::park(asio::execution_context& context) { asio::use_service<ParkedWaits>(context).link(*this); }

void ParkedWait::unpark() noexcept {
  // Cleared only under the list's lock; a list seen here lives as long as
  // its context, which cannot go while one of its handlers is being posted.
  if (ParkedWaits* list = list_.load(std::memory_order_acquire)) list->unlink(*this);
}

}  // namespace qor::detail
