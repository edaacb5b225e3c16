#pragma once

// Hands the allocator's free memory back to the system. A large reply (a
// tree of many thousand hosts, a big preview) leaves megabytes of freed
// blocks spread over the allocator's per-thread arenas, which it keeps for
// reuse however long the program then idles. It walks the whole heap, so
// it runs on the blocking pool, after large replies only.
namespace qor {

void release_free_memory() noexcept;

// Keeps the allocator to a few arenas for all threads. With one per thread
// (runtime, blocking pool, the shell's own), each large reply leaves its
// freed blocks in whichever arena built it, and the release above cannot
// hand back memory that is spread thin over many of them. Called once
// when the engine starts, before its threads allocate.
void limit_allocator_arenas() noexcept;

}  // namespace qor
