#include "qor/runtime/cancellation.hpp"

#include <asio/error.hpp>

#include <mutex>
#include <optional>
#include <stop_token>

namespace qor {

// std::stop_callback gives the registration guarantees we need: a callback
// added after the request runs at once, and unregistering waits for a
// callback running on another thread.
struct CancellationRegistration::Impl {
  Impl(const std::stop_token& token, std::function<void()> fn) : callback(token, std::move(fn)) {}
  std::stop_callback<std::function<void()>> callback;
};

CancellationRegistration::CancellationRegistration() noexcept = default;
CancellationRegistration::CancellationRegistration(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
CancellationRegistration::CancellationRegistration(CancellationRegistration&&) noexcept = default;
CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&&) noexcept = default;
CancellationRegistration::~CancellationRegistration() = default;

struct CancellationToken::State final : detail::WaiterOwner {
  using Deliveries = detail::Deliveries<std::error_code>;

  struct WakeWaiters {
    State* state;
    void operator()() const noexcept {
      Deliveries out;
      std::lock_guard lock(state->mutex);
      state->waiters.drain([&](auto&& waiter) { out.add(std::move(waiter.completion), std::error_code()); });
    }
  };

  struct CancelChild {
    std::stop_source child;
    void operator()() const noexcept { child.request_stop(); }
  };

  State() { wake.emplace(source.get_token(), WakeWaiters{this}); }

  void cancel_waiter(std::uint64_t id) override {
    Deliveries out;
    std::lock_guard lock(mutex);
    if (auto waiter = waiters.take(id)) out.add(std::move(waiter->completion), asio::error::operation_aborted);
  }

  // Declaration order matters: the callbacks refer to the members above them
  // and are unregistered (destroyed) first.
  std::stop_source source;
  std::mutex mutex;
  detail::WaiterQueue<detail::NoData, std::error_code> waiters;
  std::optional<std::stop_callback<WakeWaiters>> wake;
  // Registered on the parent's stop state; keeps that state (not the parent
  // token) alive and unregisters when this token goes.
  std::optional<std::stop_callback<CancelChild>> parent_link;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

CancellationToken::CancellationToken(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

CancellationToken CancellationToken::child() const {
  auto child = std::make_shared<State>();
  child->parent_link.emplace(state_->source.get_token(), State::CancelChild{child->source});
  return CancellationToken(std::move(child));
}

void CancellationToken::cancel() const { state_->source.request_stop(); }

bool CancellationToken::is_cancelled() const noexcept { return state_->source.stop_requested(); }

CancellationRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
  return CancellationRegistration(
      std::make_unique<CancellationRegistration::Impl>(state_->source.get_token(), std::move(callback)));
}

void CancellationToken::wait(const std::shared_ptr<State>& state, detail::PendingOp<std::error_code>&& op) {
  State::Deliveries out;
  std::lock_guard lock(state->mutex);
  // request_stop sets the flag before it runs WakeWaiters, which takes this
  // lock: either we see the flag here or WakeWaiters sees our waiter.
  if (state->source.stop_requested())
    out.add(std::move(op.completion), std::error_code());
  else
    state->waiters.push(std::move(op), detail::NoData{}, state);
}

}  // namespace qor
