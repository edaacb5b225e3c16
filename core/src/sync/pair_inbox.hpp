#pragma once

// What the manager and a pair's runner share: the runner's inbox and its
// status.

#include <tl/expected.hpp>

#include <cstdint>
#include <mutex>
#include <optional>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/runtime/inbox.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/sync/sync_records.hpp"

namespace qor {

using Reply = tl::expected<void, CoreError>;

struct SyncCommand {
  enum class Kind : std::uint8_t { Now, Approve, Dismiss };
  Kind kind = Kind::Now;
  Uuid preview_id;
  std::optional<OneShot<Reply>::Sender> reply;
};

// A runner's inbox: the manager's commands, and the watchers' wake-ups
// that a change was seen, which coalesce.
using SyncInbox = Inbox<SyncCommand>;

// What the manager and a runner share besides the inbox: its status.
struct SyncRunnerShared {
  std::mutex status_mutex;
  SyncStatus status;
  // The last run applied changes and no pass has looked at the folders
  // since: the next pass that finds nothing to do only confirms that run.
  bool apply_unconfirmed = false;
};

}  // namespace qor
