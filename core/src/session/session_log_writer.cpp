#include "qor/session/session_log_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "qor/base/files.hpp"
#include "qor/base/text.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

// A plain-text line never grows past this, so output without line feeds
// cannot take memory without bound.
constexpr std::size_t kMaxLineBytes = 65'536;
constexpr std::size_t kMaxFolderChars = 64;
// Names tried in one second: stamp, stamp-2 ... stamp-999.
constexpr int kMaxSameSecondNumber = 1000;

CoreError last_io_error() { return CoreError::io(std::error_code(errno, std::system_category())); }
CoreError closed_error() { return CoreError::io("the log file is closed"); }

std::tm local_tm(LogTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  return tm;
}

std::string format_tm(const std::tm& tm, const char* format) {
  char out[64];
  const std::size_t length = std::strftime(out, sizeof out, format, &tm);
  return std::string(out, length);
}

// "2025-03-07 14:15:03 +01:00": strftime writes the offset without the colon.
std::string header_time(LogTime time) {
  const std::tm tm = local_tm(time);
  std::string out = format_tm(tm, "%Y-%m-%d %H:%M:%S %z");
  if (out.size() >= 5) out.insert(out.size() - 2, 1, ':');
  return out;
}

// Writes all of `bytes`, resuming after short writes and signals.
tl::expected<void, CoreError> write_log_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_io_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Log files are opened without following a symbolic link: a link planted at
// the log path would otherwise send the session's output to any file the
// user can write.
constexpr int kLogFileOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileHandle() { reset(); }

  bool open() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Close errors of a finished part are of no use to anyone: the bytes
  // were handed to the kernel with every chunk.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

enum class EscState : std::uint8_t {
  Ground,
  Escape,
  ControlSequence,
  OsCommand,
  OsCommandEscape,
  String,
  StringEscape,
  SkipOne,
};

bool is_text_byte(unsigned char byte) { return (byte >= 32 && byte <= 126) || byte >= 128; }

void append_stamp(std::string& out, std::string_view stamp) {
  out += '[';
  out += stamp;
  out += "] ";
}

// The text being assembled from a session's output.
struct LogLineState {
  bool raw = false;
  std::string line;
  std::optional<std::string> line_stamp;
  bool cr_pending = false;
  bool at_line_start = true;
  EscState esc = EscState::Ground;

  void feed(std::string_view chunk, std::string_view stamp, std::string& out) {
    if (raw) {
      feed_raw(chunk, stamp, out);
    } else {
      feed_plain(chunk, stamp, out);
    }
  }

  void feed_raw(std::string_view chunk, std::string_view stamp, std::string& out) {
    while (!chunk.empty()) {
      if (at_line_start) {
        append_stamp(out, stamp);
        at_line_start = false;
      }
      const std::size_t feed = chunk.find('\n');
      const std::size_t take = feed == std::string_view::npos ? chunk.size() : feed + 1;
      out.append(chunk.data(), take);
      if (feed != std::string_view::npos) at_line_start = true;
      chunk.remove_prefix(take);
    }
  }

  void feed_plain(std::string_view chunk, std::string_view stamp, std::string& out) {
    std::size_t at = 0;
    while (at < chunk.size()) {
      if (esc == EscState::Ground && is_text_byte(static_cast<unsigned char>(chunk[at]))) {
        at = add_text_run(chunk, at, stamp, out);
      } else {
        step(static_cast<unsigned char>(chunk[at]), stamp, out);
        ++at;
      }
    }
  }

  // Adds the run of text bytes starting at `at` as characters, cutting the
  // line where it reaches its limit; returns where the run ended.
  std::size_t add_text_run(std::string_view chunk, std::size_t at, std::string_view stamp, std::string& out) {
    std::size_t end = at;
    while (end < chunk.size() && is_text_byte(static_cast<unsigned char>(chunk[end]))) ++end;
    while (at < end) {
      start_character(stamp);
      const std::size_t take = std::min(end - at, kMaxLineBytes - line.size());
      line.append(chunk.data() + at, take);
      at += take;
      if (line.size() >= kMaxLineBytes) emit_line(stamp, out);
    }
    return end;
  }

  // A carriage return followed by text overwrites the line, as a progress
  // display does; the line's stamp is that of its first character.
  void start_character(std::string_view stamp) {
    if (cr_pending) {
      cr_pending = false;
      line.clear();
      line_stamp.reset();
    }
    if (!line_stamp) line_stamp.emplace(stamp);
  }

  void add_character(unsigned char byte, std::string_view stamp, std::string& out) {
    start_character(stamp);
    line += static_cast<char>(byte);
    if (line.size() >= kMaxLineBytes) emit_line(stamp, out);
  }

  // Removes the last UTF-8 character: trailing continuation bytes and the
  // byte that starts them.
  void backspace() {
    while (!line.empty()) {
      const auto last = static_cast<unsigned char>(line.back());
      line.pop_back();
      if (last < 0x80 || last > 0xBF) break;
    }
  }

  void emit_line(std::string_view chunk_stamp, std::string& out) {
    append_stamp(out, line_stamp ? std::string_view(*line_stamp) : chunk_stamp);
    if (is_valid_utf8(line)) {
      out += line;
    } else {
      out += from_utf8_lossy(line);
    }
    out += '\n';
    line.clear();
    line_stamp.reset();
  }

  void step(unsigned char byte, std::string_view stamp, std::string& out) {
    switch (esc) {
      case EscState::Ground: step_ground(byte, stamp, out); return;
      case EscState::Escape: step_escape(byte); return;
      case EscState::ControlSequence:
        if (byte >= 64 && byte <= 126) {
          esc = EscState::Ground;
        } else if (byte == 27) {
          esc = EscState::Escape;
        }
        return;
      case EscState::OsCommand:
        if (byte == 7) {
          esc = EscState::Ground;
        } else if (byte == 27) {
          esc = EscState::OsCommandEscape;
        }
        return;
      case EscState::OsCommandEscape: esc = byte == '[' ? EscState::ControlSequence : EscState::Ground; return;
      case EscState::String:
        if (byte == 7) {
          esc = EscState::Ground;
        } else if (byte == 27) {
          esc = EscState::StringEscape;
        }
        return;
      case EscState::StringEscape: esc = byte == '\\' ? EscState::Ground : EscState::String; return;
      case EscState::SkipOne: esc = EscState::Ground; return;
    }
  }

  void step_ground(unsigned char byte, std::string_view stamp, std::string& out) {
    switch (byte) {
      case 8: backspace(); return;
      case 9: add_character(byte, stamp, out); return;
      case 10:
        cr_pending = false;
        emit_line(stamp, out);
        return;
      case 13: cr_pending = true; return;
      case 27: esc = EscState::Escape; return;
      default:
        if (is_text_byte(byte)) add_character(byte, stamp, out);
        return;
    }
  }

  void step_escape(unsigned char byte) {
    switch (byte) {
      case ' ':
      case '#':
      case '%':
      case '(':
      case ')':
      case '*':
      case '+':
      case '-':
      case '.':
      case '/': esc = EscState::SkipOne; return;
      case 'P':
      case 'X':
      case '^':
      case '_': esc = EscState::String; return;
      case '[': esc = EscState::ControlSequence; return;
      case ']': esc = EscState::OsCommand; return;
      default: esc = EscState::Ground; return;
    }
  }

  // What closing the log adds: the unfinished line, or the line feed that
  // ends a raw log's last line.
  void finish(std::string_view stamp, std::string& out) {
    if (raw) {
      if (!at_line_start) {
        out += '\n';
        at_line_start = true;
      }
    } else if (!line.empty()) {
      emit_line(stamp, out);
    }
  }
};

}  // namespace

struct SessionLogWriter::State {
  SessionLogOptions options;
  fs::path host_folder;
  std::string base_name;
  LogLineState line_state;
  FileHandle part;
  std::uint64_t bytes_in_part = 0;
  std::uint32_t part_number = 1;
  bool gap_pending = false;
  std::uint64_t left_out_pending = 0;

  void append_left_out_note(std::string_view stamp, std::string& out) {
    if (left_out_pending == 0) return;
    append_stamp(out, stamp);
    out += fmt::format("--- {} bytes of output were not logged: the disk fell behind ---\n", left_out_pending);
    left_out_pending = 0;
  }

  fs::path part_path(std::uint32_t number) const {
    if (number == 1) return host_folder / (base_name + ".log");
    return host_folder / fmt::format("{}.{}.log", base_name, number);
  }

  std::string header(LogTime now) const {
    if (part_number == 1) {
      return fmt::format("# Qorvane session log: {}, started {} ({})\n", options.title, header_time(now),
                         options.keep_raw ? "raw output" : "plain text");
    }
    return fmt::format("# Qorvane session log: {}, part {} (continued {})\n", options.title, part_number,
                       header_time(now));
  }

  // Opens the file of the current part number (appending to one that is
  // already there) and writes its header; the previous part stays open
  // until the new one has its header.
  tl::expected<void, CoreError> write_header(LogTime now) {
    FileHandle file(::open(part_path(part_number).c_str(), kLogFileOpenFlags, 0600));
    if (!file.open()) return tl::unexpected(last_io_error());
    const std::string text = header(now);
    if (auto written = write_log_bytes(file.get(), text); !written) return written;
    part = std::move(file);
    bytes_in_part = text.size();
    return {};
  }

  // A chunk's text is never split between parts: the cap is checked before
  // it is written, so a part can pass the cap by one chunk.
  tl::expected<void, CoreError> append_bytes(std::string_view text, LogTime now) {
    if (text.empty()) return {};
    if (!part.open()) return tl::unexpected(closed_error());
    if (bytes_in_part >= options.max_bytes) {
      part.reset();
      ++part_number;
      if (auto opened = write_header(now); !opened) return opened;
      if (!part.open()) return tl::unexpected(closed_error());
    }
    if (auto written = write_log_bytes(part.get(), text); !written) return written;
    bytes_in_part += text.size();
    return {};
  }
};

std::string log_folder_name(std::string_view host_name) {
  const std::string_view text = first_chars(trim_white_space(host_name), kMaxFolderChars);
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c == '-' || c == '.' || c == '_' || (c >= 0 && u_isalnum(c))) {
      out.append(text.data() + start, static_cast<std::size_t>(at - start));
    } else {
      out += '_';
    }
  }
  out.erase(0, out.find_first_not_of('.'));
  if (out.empty()) return "host";
  return out;
}

std::string log_file_stamp(LogTime time) { return format_tm(local_tm(time), "%Y-%m-%d_%H%M%S"); }

std::string log_line_stamp(LogTime time) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time - std::chrono::floor<std::chrono::seconds>(time));
  return fmt::format("{}.{:03}", format_tm(local_tm(time), "%Y-%m-%d %H:%M:%S"), millis.count());
}

namespace {

// Claims the first free name of the second: the file is created exclusively,
// so two logs opened at once can never pick the same name.
tl::expected<std::string, CoreError> claim_base_name(const fs::path& host_folder, const std::string& stamp) {
  for (int number = 1; number < kMaxSameSecondNumber; ++number) {
    std::string candidate = number == 1 ? stamp : fmt::format("{}-{}", stamp, number);
    const fs::path path = host_folder / (candidate + ".log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return tl::unexpected(last_io_error());
  }
  return tl::unexpected(CoreError::io("too many logs in the same second"));
}

}  // namespace

tl::expected<std::unique_ptr<SessionLogWriter>, CoreError> open_session_log(const SessionLogOptions& options,
                                                                            LogTime now) {
  auto state = std::make_unique<SessionLogWriter::State>();
  state->options = options;
  state->host_folder = options.folder / log_folder_name(options.host_name);
  if (auto created = create_private_dirs(state->host_folder, 0700); !created) {
    return tl::unexpected(CoreError::io(created.error()));
  }
  auto base_name = claim_base_name(state->host_folder, log_file_stamp(now));
  if (!base_name) return tl::unexpected(std::move(base_name.error()));
  state->base_name = std::move(*base_name);
  state->line_state.raw = options.keep_raw;
  if (auto opened = state->write_header(now); !opened) return tl::unexpected(std::move(opened.error()));
  return std::unique_ptr<SessionLogWriter>(new SessionLogWriter(std::move(state)));
}

SessionLogWriter::SessionLogWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

SessionLogWriter::~SessionLogWriter() = default;

tl::expected<void, CoreError> SessionLogWriter::write(std::string_view chunk, bool unlocked, LogTime now) {
  // What the terminal showed while the vault was locked stays out of the
  // file; the line being assembled is left as it was.
  if (!unlocked) {
    state_->gap_pending = true;
    return {};
  }
  const std::string stamp = log_line_stamp(now);
  std::string out;
  out.reserve(chunk.size() + 64);
  if (state_->gap_pending) {
    state_->gap_pending = false;
    append_stamp(out, stamp);
    out += "--- output shown while the vault was locked was not logged ---\n";
  }
  state_->append_left_out_note(stamp, out);
  state_->line_state.feed(chunk, stamp, out);
  return state_->append_bytes(out, now);
}

void SessionLogWriter::note_left_out(std::uint64_t bytes) { state_->left_out_pending += bytes; }

void SessionLogWriter::close(LogTime now) {
  std::string out;
  const std::string stamp = log_line_stamp(now);
  state_->line_state.finish(stamp, out);
  state_->append_left_out_note(stamp, out);
  (void)state_->append_bytes(out, now);
  state_->part.reset();
}

std::filesystem::path SessionLogWriter::current_path() const { return state_->part_path(state_->part_number); }

}  // namespace qor
