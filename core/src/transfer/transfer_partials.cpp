// Which partial file a run holds: the job keeps it for the runs of this
// start of the program, the ledger for a start after a crash.

#include "transfer/partial_ledger.hpp"
#include "transfer/transfer_run.hpp"

namespace qor {

std::string TransferRun::source_name() const { return from_side_.value_or("") + "\n" + from_path_; }

asio::awaitable<void> TransferRun::take_left_partial() {
  PartialLedger* ledger = manager_.ports_.partials.get();
  if (ledger == nullptr) co_return;
  from_side_ = manager_.ports_.sides->name(from_);
  to_side_ = manager_.ports_.sides->name(to_);
  if (!from_side_ || !to_side_) co_return;
  {
    std::lock_guard lock(job_->mutex);
    if (job_->partial_path) co_return;
  }
  auto left = co_await ledger->take_left(*to_side_, to_path_);
  if (!left) co_return;
  if (left->unconfirmed) {
    {
      std::lock_guard lock(job_->mutex);
      if (job_->partial_unconfirmed && *job_->partial_unconfirmed != left->path) co_return;
      job_->partial_unconfirmed = left->path;
    }
    // Settled here, whichever way the run goes on; one the look could not
    // settle keeps its row for a later run.
    (void)co_await clear_unconfirmed();
    co_return;
  }
  std::lock_guard lock(job_->mutex);
  job_->partial_path = left->path;
  // Continued only while begun from this very source, which still looks as
  // it did then; else the copy removes it and starts afresh.
  if (left->resumable && left->source == source_name()) {
    job_->partial_origin = std::pair{left->size, left->modified};
  } else {
    job_->partial_origin.reset();
  }
}

void TransferRun::own_partial(const std::string& path) {
  std::optional<std::string> before;
  {
    std::lock_guard lock(job_->mutex);
    before = std::exchange(job_->partial_path, path);
    job_->partial_origin = std::pair{source_entry_.size, source_entry_.modified};
  }
  PartialLedger* ledger = manager_.ports_.partials.get();
  if (ledger == nullptr || !from_side_ || !to_side_) return;
  if (before && *before != path) ledger->drop(*to_side_, *before);
  ledger->note(RecordedPartial{*to_side_, path, to_path_, source_name(), source_entry_.size, source_entry_.modified,
                               true});
}

void TransferRun::release_partial(const std::string& path) {
  {
    std::lock_guard lock(job_->mutex);
    if (job_->partial_path != path) return;
    job_->partial_path.reset();
    job_->partial_origin.reset();
  }
  PartialLedger* ledger = manager_.ports_.partials.get();
  if (ledger != nullptr && to_side_) ledger->drop(*to_side_, path);
}

asio::awaitable<FsResult<void>> TransferRun::remove_partial(const std::string& path) {
  auto removed = co_await steps_.remove_file(target_, path);
  if (!removed && removed.error().kind() != CoreError::Kind::NotFound) co_return removed;
  release_partial(path);
  co_return FsResult<void>();
}

void TransferRun::note_unconfirmed(const std::string& path) {
  {
    std::lock_guard lock(job_->mutex);
    job_->partial_unconfirmed = path;
  }
  PartialLedger* ledger = manager_.ports_.partials.get();
  if (ledger == nullptr || !from_side_ || !to_side_) return;
  RecordedPartial row{*to_side_, path, to_path_, source_name(), source_entry_.size, source_entry_.modified, false};
  row.unconfirmed = true;
  ledger->note(std::move(row));
}

void TransferRun::forget_unconfirmed(const std::string& path) {
  {
    std::lock_guard lock(job_->mutex);
    if (job_->partial_unconfirmed == path) job_->partial_unconfirmed.reset();
  }
  PartialLedger* ledger = manager_.ports_.partials.get();
  if (ledger != nullptr && to_side_) ledger->drop(*to_side_, path);
}

void TransferRun::spoil_partial(const std::string& path) {
  PartialLedger* ledger = manager_.ports_.partials.get();
  if (ledger != nullptr && to_side_) ledger->spoil(*to_side_, path);
}

}  // namespace qor
