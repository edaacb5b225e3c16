// Answers the monitoring probe on a sandbox host without starting processes,
// for metrics_bench. sshd runs it for every command of the bench's account
// (ForceCommand):
//   metrics_probe_standin <file with the probe command> <file with a capture> [gap]
// When the client's command (SSH_ORIGINAL_COMMAND) is the probe's, it speaks
// the probe's protocol: the capture's start-up lines up to "ready", then for
// each line it reads ("q" or the end of input ends it) "t" and one block.
// The block is the capture's, run once by the real script on this host, with
// the lines that change read afresh from /proc: uptime, the first line of
// /proc/stat, loadavg, meminfo and /proc/net/dev, and "now" from the clock.
// The df and service lines stay as captured. Each of the script's commands
// writes its own piece, so this writes the same pieces, one write each;
// written back to back, sshd mostly sends them on together. With a gap (in
// microseconds) it pauses that long before each piece after the first, as
// the script does while it starts its next command, so the pieces arrive
// one by one as they do from a real host.
// Any other command runs in a shell as it would without ForceCommand.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool read_file(const char* path, std::string& out) {
  out.clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

long gap_us = 0;

bool write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string_view chomp(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    lines.push_back(text.substr(0, feed));
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// What the capture gives: the lines before "ready", and the block's df and
// service lines, each piece ending in a line feed.
struct Capture {
  std::string startup;
  std::string df;
  std::string services;
};

bool parse_capture(std::string_view text, Capture& capture) {
  bool ready = false;
  bool in_block = false;
  bool ended = false;
  for (std::string_view line : lines_of(text)) {
    if (!ready) {
      capture.startup.append(line).append("\n");
      ready = line == "ready";
    } else if (!in_block) {
      in_block = line == "t";
    } else if (line == "__end__") {
      ended = true;
      break;
    } else if (starts_with(line, "df ")) {
      capture.df.append(line).append("\n");
    } else if (starts_with(line, "sv ") || starts_with(line, "sf ") || starts_with(line, "se ")) {
      capture.services.append(line).append("\n");
    }
  }
  return ended;
}

constexpr std::string_view kMemKeys[] = {"MemTotal:", "MemFree:", "MemAvailable:", "Buffers:",
                                         "Cached:",   "SwapTotal:", "SwapFree:"};

// A piece after the block's first, after the gap.
bool write_next(std::string_view text) {
  if (gap_us > 0) {
    timespec pause{gap_us / 1'000'000, (gap_us % 1'000'000) * 1000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  return write_all(text);
}

// One block, written piece by piece as the script's commands write it.
bool write_block(const Capture& capture, std::string& file, std::string& piece) {
  if (!write_all("t\n")) return false;
  read_file("/proc/uptime", file);
  piece.assign("up ").append(chomp(file)).append("\n");
  if (!write_next(piece)) return false;
  read_file("/proc/stat", file);
  piece.assign("st ").append(std::string_view(file).substr(0, file.find('\n'))).append("\n");
  if (!write_next(piece)) return false;
  read_file("/proc/loadavg", file);
  piece.assign("la ").append(chomp(file)).append("\n");
  if (!write_next(piece)) return false;
  read_file("/proc/meminfo", file);
  piece.clear();
  for (std::string_view line : lines_of(file)) {
    for (std::string_view key : kMemKeys) {
      if (starts_with(line, key)) piece.append("mi ").append(line).append("\n");
    }
  }
  if (!write_next(piece)) return false;
  if (!write_next(capture.df)) return false;
  read_file("/proc/net/dev", file);
  piece.clear();
  for (std::string_view line : lines_of(file)) piece.append("nd ").append(line).append("\n");
  if (!write_next(piece)) return false;
  if (!write_next(capture.services)) return false;
  piece.assign("now ").append(std::to_string(static_cast<long long>(std::time(nullptr)))).append("\n");
  if (!write_next(piece)) return false;
  return write_next("__end__\n");
}

// The next input line without its line feed; false at the end of input.
bool read_line(std::string& pending, std::string& line) {
  for (;;) {
    const auto feed = pending.find('\n');
    if (feed != std::string::npos) {
      line.assign(pending, 0, feed);
      pending.erase(0, feed + 1);
      return true;
    }
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // As `read`, a last line without its line feed ends the loop too.
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// As the script's `read -r` leaves it: without leading and trailing blanks.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* original = std::getenv("SSH_ORIGINAL_COMMAND");
  std::string command;
  if (argc < 3 || argc > 4 || original == nullptr || !read_file(argv[1], command) || command != original) {
    if (original == nullptr) {
      ::execl("/bin/sh", "-sh", static_cast<char*>(nullptr));
    } else {
      ::execl("/bin/sh", "sh", "-c", original, static_cast<char*>(nullptr));
    }
    std::perror("metrics_probe_standin: /bin/sh");
    return 127;
  }
  if (argc == 4) gap_us = std::strtol(argv[3], nullptr, 10);
  std::string text;
  Capture capture;
  if (!read_file(argv[2], text) || !parse_capture(text, capture)) {
    std::fprintf(stderr, "metrics_probe_standin: no probe block captured in %s\n", argv[2]);
    return 1;
  }
  if (!write_all(capture.startup)) return 1;
  std::string pending, line, file, piece;
  while (read_line(pending, line)) {
    if (trimmed(line) == "q") return 0;
    if (!write_block(capture, file, piece)) return 1;
  }
  return 0;
}
