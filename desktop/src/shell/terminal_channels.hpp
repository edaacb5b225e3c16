#pragma once

// Terminal output channels: a page attaches a byte channel to a session and
// gets its output there (see terminal_pump.hpp); keystrokes go the other
// way as plain calls.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "qor/base/uuid.hpp"
#include "qor/runtime/cancellation.hpp"

namespace qor::desktop {

class CommandTable;
struct AppState;

// Attach id → the cancellation of that attachment's pump. An entry stays
// after its pump has ended on its own, until the page detaches.
class AttachmentTable {
 public:
  void insert(const Uuid& attach_id, CancellationToken pump);
  // Removes the entry and cancels its pump; false when there was none.
  bool remove(const Uuid& attach_id);
  // At the end of the program: no pump outlives the engine it reads.
  void cancel_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<Uuid, CancellationToken> pumps_;
};

// The largest `data` of one session_input call, in bytes of UTF-8.
inline constexpr std::size_t kMaxSessionInput = 1048576;

// session_attach (a task), session_detach and session_input.
void add_terminal_commands(CommandTable& table, const std::shared_ptr<AppState>& state);

}  // namespace qor::desktop
