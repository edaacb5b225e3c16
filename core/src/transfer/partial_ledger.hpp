#pragma once

// The partial files this computer's copies began, kept in the store so that
// a start after a crash can tell its own leftovers from the user's files: a
// "<name>.qorpart" found beside a target is this program's only when a row
// here says so. A copy of the same file later continues such a file when
// the source still looks as it did, and removes it otherwise.
//
// Rows are written in the background, the changes of a few milliseconds
// going in one transaction, so a copy never waits on the store and a burst of small
// files costs a few writes, not two per file; a file that begins and ends
// between two writes costs none. Only a copy that cannot tell whether its
// create made the file waits, before it ends, for that row to be written. Only rows an earlier run of the program
// left are handed to jobs: this run's own partial files belong to the jobs
// that made them.

#include <asio/awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qor {

class BlockingPool;
class Store;

struct RecordedPartial {
  // The side the partial file is on, as a name that outlives a session
  // ("local", or the host and account a session was opened to).
  std::string side;
  std::string path;
  // The destination it was to become.
  std::string target;
  // The source, on its side, and how it looked when the file was begun.
  std::string source;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  // False once what the file holds may have gaps (blocks written over
  // several channels when a run failed): it is then only removed.
  bool resumable = true;
  // True while the create that was to make the file may or may not have
  // done so (its answer was lost): the file is then this program's only
  // when it stands there empty, and is never continued.
  bool unconfirmed = false;

  friend bool operator==(const RecordedPartial&, const RecordedPartial&) = default;
};

class PartialLedger : public std::enable_shared_from_this<PartialLedger> {
 public:
  // `store` gives the open store, or none while the vault is locked (then
  // nothing is recorded or found).
  PartialLedger(std::shared_ptr<BlockingPool> pool, std::function<std::shared_ptr<Store>()> store);

  // A partial file left by an earlier run for this target, taken out of the
  // ledger's hands; its row stays until the job notes or drops the file.
  asio::awaitable<std::optional<RecordedPartial>> take_left(std::string side, std::string target);
  // This run began (or continues) the file.
  void note(RecordedPartial partial);
  // The file is gone or in place as its target.
  void drop(const std::string& side, const std::string& path);
  // The file may have gaps: a later run must not continue it.
  void spoil(const std::string& side, const std::string& path);

  // Writes what is waiting now, on the caller's thread (a blocking one),
  // after a write under way on another has ended.
  void flush();
  // Returns once what was noted before the call is in the store (or its
  // write failed).
  asio::awaitable<void> written();

 private:
  using Key = std::pair<std::string, std::string>;
  void load_locked(Store& store);
  // With mutex_ held: records the change; true when the caller must start a
  // flush (with the lock released).
  bool change(const Key& key, std::optional<RecordedPartial> row);
  void start_flush();

  std::shared_ptr<BlockingPool> pool_;
  std::function<std::shared_ptr<Store>()> store_;

  std::mutex load_mutex_;
  std::atomic<bool> loaded_{false};

  std::mutex mutex_;
  // Rows of earlier runs not yet taken, by side and target.
  std::map<Key, std::vector<RecordedPartial>> left_;
  // Rows this run holds, by side and path, and the changes not yet written
  // (none for a row to delete).
  std::map<Key, RecordedPartial> mine_;
  std::map<Key, std::optional<RecordedPartial>> pending_;
  // Keys whose row is in the store (as far as this run knows).
  std::set<Key> stored_;
  // Keys whose row is being written (or removed) now.
  std::set<Key> writing_;
  bool flushing_ = false;
  // Whether a flush is writing now, and told when it ends.
  bool writer_busy_ = false;
  std::condition_variable batch_written_;
};

}  // namespace qor
