#include "qor/runtime/task_set.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/strand.hpp>

#include <map>
#include <mutex>
#include <vector>

namespace qor {

struct TaskSet::Entry {
  explicit Entry(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  // Connected to the task's cancellation slot. Only emitted on the task's
  // strand: Asio's cancellation signals are not thread-safe.
  asio::cancellation_signal signal;
};

struct TaskSet::State final : detail::WaiterOwner {
  using Deliveries = detail::Deliveries<std::error_code>;

  explicit State(asio::any_io_executor ex) : executor(std::move(ex)) {}

  void cancel_waiter(std::uint64_t id) override {
    Deliveries out;
    std::lock_guard lock(mutex);
    if (auto waiter = joiners.take(id)) out.add(std::move(waiter->completion), asio::error::operation_aborted);
  }

  void finished(std::uint64_t id) {
    Deliveries out;
    std::lock_guard lock(mutex);
    running.erase(id);
    if (running.empty())
      joiners.drain([&](auto&& waiter) { out.add(std::move(waiter.completion), std::error_code()); });
  }

  const asio::any_io_executor executor;
  mutable std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Entry>> running;
  std::uint64_t next_id = 1;
  detail::WaiterQueue<detail::NoData, std::error_code> joiners;
};

// The completion of one task. It keeps the task's entry (and so the signal its
// slot belongs to) alive until the task is completely done.
struct TaskSet::Finished {
  void operator()(std::exception_ptr error) {
    if (auto state = owner.lock()) state->finished(id);
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::system_error& e) {
      if (e.code() == asio::error::operation_aborted) return;
      throw;
    }
  }

  std::weak_ptr<State> owner;
  std::uint64_t id;
  std::shared_ptr<Entry> entry;
};

TaskSet::TaskSet(asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

TaskSet::~TaskSet() { cancel_all(); }

void TaskSet::spawn(asio::awaitable<void> task) {
  auto entry = std::make_shared<Entry>(asio::make_strand(state_->executor));
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = state_->next_id++;
  state_->running.emplace(id, entry);
  // co_spawn connects the slot here and only posts the start, so holding the
  // lock keeps cancel_all from seeing a half-connected entry.
  auto slot = entry->signal.slot();
  auto strand = entry->strand;
  asio::co_spawn(strand, std::move(task), asio::bind_cancellation_slot(slot, Finished{state_, id, std::move(entry)}));
}

void TaskSet::cancel_all() {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(state_->mutex);
    entries.reserve(state_->running.size());
    for (auto& [id, entry] : state_->running) entries.push_back(entry);
  }
  for (auto& entry : entries) {
    auto strand = entry->strand;
    asio::dispatch(strand, [entry = std::move(entry)] { entry->signal.emit(asio::cancellation_type::terminal); });
  }
}

std::size_t TaskSet::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->running.size();
}

void TaskSet::wait(const std::shared_ptr<State>& state, detail::PendingOp<std::error_code>&& op) {
  State::Deliveries out;
  std::lock_guard lock(state->mutex);
  if (state->running.empty())
    out.add(std::move(op.completion), std::error_code());
  else
    state->joiners.push(std::move(op), detail::NoData{}, state);
}

}  // namespace qor
