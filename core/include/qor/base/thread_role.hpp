#pragma once

// Which threads may wait. The runtime's threads run every coroutine of the
// engine; one of them waiting on the store, the disk or a key derivation
// holds up every terminal and transfer scheduled behind it. The runtime marks
// its own threads, and the waiting operations check the mark: in a Debug
// build a wait on a runtime thread stops the program with the name of what
// waited, so a test that takes such a path fails where it happens.

namespace qor {

// Marks the calling thread as one of the runtime's, for its whole life.
void mark_runtime_thread() noexcept;
// Whether the calling thread was marked.
bool on_runtime_thread() noexcept;

// Debug builds: aborts with `what` when called on a runtime thread. Release
// builds: nothing.
void expect_off_runtime(const char *what) noexcept;

}  // namespace qor
