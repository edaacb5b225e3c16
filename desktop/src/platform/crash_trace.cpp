#include "platform/crash_trace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace qor::desktop {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

int g_fd = -1;
struct sigaction g_previous[NSIG];
std::atomic<bool> g_installed{false};

// Appends to a fixed buffer; what does not fit is cut.
struct LineBuffer {
  char* out;
  std::size_t size;
  std::size_t used = 0;

  void put(char c) {
    if (used < size) out[used++] = c;
  }
  void put(const char* text) {
    while (*text) put(*text++);
  }
  void number(std::uint64_t value, int width = 0) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int pad = n; pad < width; ++pad) put('0');
    while (n > 0) put(digits[--n]);
  }
  void hex(std::uintptr_t value) {
    put("0x");
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    while (n > 0) put(digits[--n]);
  }
};

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

// The UTC calendar date of a day count since 1970-01-01 (proleptic
// Gregorian), without the C library's time functions, which are not safe
// in a signal handler.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t micros = static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  // Only faults raised by the kernel name an address.
  const bool fault = info != nullptr && info->si_code > 0 && signal != SIGABRT;
  char line[256];
  const std::size_t length = format_fatal_signal_line(line, sizeof line, micros, signal, fault ? info->si_addr : nullptr);
  if (g_fd >= 0) {
    std::size_t written = 0;
    while (written < length) {
      const ssize_t n = ::write(g_fd, line + written, length - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }
  // The signal then goes where it went before: a fault returns and happens
  // again under the earlier handler; a sent signal is sent again.
  sigaction(signal, &g_previous[signal], nullptr);
  errno = saved_errno;
  if (!fault) raise(signal);
}

}  // namespace

std::size_t format_fatal_signal_line(char* out, std::size_t size, std::int64_t unix_micros, int signal,
                                     const void* address) {
  LineBuffer line{out, size};
  std::int64_t seconds = unix_micros / 1000000;
  std::int64_t micros = unix_micros % 1000000;
  if (micros < 0) {
    micros += 1000000;
    seconds -= 1;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t in_day = seconds % 86400;
  if (in_day < 0) {
    in_day += 86400;
    days -= 1;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  line.number(static_cast<std::uint64_t>(year < 0 ? 0 : year), 4);
  line.put('-');
  line.number(month, 2);
  line.put('-');
  line.number(day, 2);
  line.put('T');
  line.number(static_cast<std::uint64_t>(in_day / 3600), 2);
  line.put(':');
  line.number(static_cast<std::uint64_t>(in_day / 60 % 60), 2);
  line.put(':');
  line.number(static_cast<std::uint64_t>(in_day % 60), 2);
  line.put('.');
  line.number(static_cast<std::uint64_t>(micros), 6);
  line.put("Z ERROR qor::desktop: the program ended on signal ");
  line.number(static_cast<std::uint64_t>(signal));
  line.put(" (");
  line.put(signal_name(signal));
  line.put(")");
  if (address != nullptr) {
    line.put(" at address ");
    line.hex(reinterpret_cast<std::uintptr_t>(address));
  }
  line.put('\n');
  if (line.used == size && size > 0) out[size - 1] = '\n';
  return line.used;
}

bool install_crash_trace(const std::filesystem::path& log_file) {
  if (g_installed.exchange(true)) return g_fd >= 0;
  g_fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (g_fd < 0) return false;
  // A stack overflow leaves no stack to run the handler on.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    static char alternate[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    (void)sigaltstack(&stack, nullptr);
  }
  for (int signal : kSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &g_previous[signal]);
  }
  return true;
}

}  // namespace qor::desktop
