#pragma once

// A program that dies on a fatal signal says so in its log: the handler
// writes one line to the log file and then lets the signal take its course
// (the handler that was there before, or the default, which dumps core).
// Everything the handler does is async-signal-safe: no allocation, no lock,
// no buffered output, only write(2) to a descriptor opened beforehand.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qor::desktop {

// Opens `log_file` for appending and installs the handler for SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP. Once per process; false
// when the file cannot be opened (nothing is installed then).
bool install_crash_trace(const std::filesystem::path& log_file);

// The log line for a fatal signal, newline included, written into `out`
// without allocating; returns its length (cut at `size`). `address` is the
// faulting address the kernel reported, or null when the signal carries none.
std::size_t format_fatal_signal_line(char* out, std::size_t size, std::int64_t unix_micros, int signal,
                                     const void* address);

}  // namespace qor::desktop
