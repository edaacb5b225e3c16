#include "qor/session/session_command.hpp"

#include <asio/use_awaitable.hpp>

#include <deque>
#include <mutex>

#include "qor/runtime/notify.hpp"

namespace qor {
namespace detail {

struct SessionCommandQueue {
  std::mutex mutex;
  std::deque<SessionCommand> commands;
  std::size_t senders = 1;
  bool receiver_alive = true;
  // The receiver's wake-up; one stored permit covers every send made while
  // it was not waiting, since it drains the queue before waiting again.
  Notify wake;
  // The receiver's other wake-up (set_waker); read under the lock, called
  // outside it.
  std::shared_ptr<const std::function<void()>> waker;

  void wake_receiver(std::shared_ptr<const std::function<void()>> other) {
    wake.notify_one();
    if (other) (*other)();
  }
};

}  // namespace detail

std::pair<SessionCommandSender, SessionCommandReceiver> make_session_command_queue() {
  auto queue = std::make_shared<detail::SessionCommandQueue>();
  return {SessionCommandSender(queue), SessionCommandReceiver(queue)};
}

// --- Sender -------------------------------------------------------------------------

SessionCommandSender::SessionCommandSender(std::shared_ptr<detail::SessionCommandQueue> queue)
    : queue_(std::move(queue)) {}

SessionCommandSender::SessionCommandSender(const SessionCommandSender& other) : queue_(other.queue_) {
  if (queue_) {
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
  }
}

SessionCommandSender& SessionCommandSender::operator=(const SessionCommandSender& other) {
  if (this != &other) *this = SessionCommandSender(other);
  return *this;
}

SessionCommandSender::SessionCommandSender(SessionCommandSender&& other) noexcept = default;

SessionCommandSender& SessionCommandSender::operator=(SessionCommandSender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

SessionCommandSender::~SessionCommandSender() { release(); }

void SessionCommandSender::release() noexcept {
  if (!queue_) return;
  bool last = false;
  std::shared_ptr<const std::function<void()>> waker;
  {
    std::lock_guard lock(queue_->mutex);
    last = --queue_->senders == 0;
    if (last) waker = queue_->waker;
  }
  if (last) queue_->wake_receiver(std::move(waker));
  queue_.reset();
}

bool SessionCommandSender::send(SessionCommand command) const {
  if (!queue_) return false;
  std::shared_ptr<const std::function<void()>> waker;
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive) return false;
    queue_->commands.push_back(std::move(command));
    waker = queue_->waker;
  }
  queue_->wake_receiver(std::move(waker));
  return true;
}

bool SessionCommandSender::receiver_alive() const {
  if (!queue_) return false;
  std::lock_guard lock(queue_->mutex);
  return queue_->receiver_alive;
}

// --- Receiver -----------------------------------------------------------------------

SessionCommandReceiver::SessionCommandReceiver(std::shared_ptr<detail::SessionCommandQueue> queue)
    : queue_(std::move(queue)) {}

SessionCommandReceiver::SessionCommandReceiver(SessionCommandReceiver&& other) noexcept = default;

SessionCommandReceiver& SessionCommandReceiver::operator=(SessionCommandReceiver&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

SessionCommandReceiver::~SessionCommandReceiver() { release(); }

void SessionCommandReceiver::release() noexcept {
  if (!queue_) return;
  std::deque<SessionCommand> dropped;  // released after the lock
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_alive = false;
    queue_->waker.reset();
    dropped.swap(queue_->commands);
  }
  queue_.reset();
}

namespace {

std::optional<SessionCommand> take_next_command(detail::SessionCommandQueue& queue) {
  std::lock_guard lock(queue.mutex);
  std::optional<SessionCommand> command;
  if (queue.commands.empty()) return command;
  command.emplace(std::move(queue.commands.front()));
  queue.commands.pop_front();
  return command;
}

bool has_ended(detail::SessionCommandQueue& queue) {
  std::lock_guard lock(queue.mutex);
  return queue.commands.empty() && queue.senders == 0;
}

// The coroutines below hold the queue itself, not the receiver: a receiver
// moved while one of them waits leaves it working on the same queue.
asio::awaitable<void> wait_for_command(std::shared_ptr<detail::SessionCommandQueue> queue) {
  for (;;) {
    {
      std::lock_guard lock(queue->mutex);
      if (!queue->commands.empty() || queue->senders == 0) co_return;
    }
    co_await queue->wake.notified(asio::use_awaitable);
  }
}

asio::awaitable<std::optional<SessionCommand>> receive(std::shared_ptr<detail::SessionCommandQueue> queue) {
  for (;;) {
    if (auto command = take_next_command(*queue)) co_return command;
    if (has_ended(*queue)) co_return std::nullopt;
    co_await wait_for_command(queue);
  }
}

// A receiver that was moved from has no queue: it is at its end.
asio::awaitable<void> nothing_to_wait_for() { co_return; }
asio::awaitable<std::optional<SessionCommand>> no_more_commands() { co_return std::nullopt; }

}  // namespace

std::optional<SessionCommand> SessionCommandReceiver::try_recv() {
  if (!queue_) return std::nullopt;
  return take_next_command(*queue_);
}

bool SessionCommandReceiver::ended() const { return !queue_ || has_ended(*queue_); }

void SessionCommandReceiver::set_waker(std::function<void()> waker) {
  if (!queue_) return;
  auto shared = waker ? std::make_shared<const std::function<void()>>(std::move(waker)) : nullptr;
  std::lock_guard lock(queue_->mutex);
  queue_->waker = std::move(shared);
}

asio::awaitable<void> SessionCommandReceiver::ready() {
  if (!queue_) return nothing_to_wait_for();
  return wait_for_command(queue_);
}

asio::awaitable<std::optional<SessionCommand>> SessionCommandReceiver::recv() {
  if (!queue_) return no_more_commands();
  return receive(queue_);
}

}  // namespace qor
