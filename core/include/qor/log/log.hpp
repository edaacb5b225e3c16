#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qor {

enum class LogLevel : std::uint8_t { trace, debug, info, warn, error, off };

std::optional<LogLevel> parse_log_level(std::string_view text);

// Which records pass, per target. Built from directives such as
// "info,qor::store=debug,libssh=warn": a bare level sets the default, and
// target=level applies to that target and everything below it in the module
// path; the longest matching target wins.
class LogFilter {
 public:
  // Everything at info, the SSH library's own chatter at warn.
  static LogFilter default_filter();
  // Any directive that does not parse rejects the whole text, so a typo
  // never silently drops the warnings the user relies on.
  static std::optional<LogFilter> parse(std::string_view directives);
  // The value of QOR_LOG: unset, not UTF-8 or malformed means the default.
  static LogFilter from_env(const char* value);

  LogLevel level_for(std::string_view target) const;
  bool enabled(LogLevel level, std::string_view target) const {
    return level != LogLevel::off && level >= level_for(target);
  }

 private:
  LogLevel default_level_ = LogLevel::info;
  std::vector<std::pair<std::string, LogLevel>> targets_;
};

// One key=value of a log record. Text is written quoted with escapes, other
// values plainly.
struct LogField {
  using Value = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool>;

  LogField(std::string_view k, std::string_view v) : key(k), value(v) {}
  LogField(std::string_view k, const std::string& v) : key(k), value(std::string_view{v}) {}
  LogField(std::string_view k, const char* v) : key(k), value(std::string_view{v}) {}
  LogField(std::string_view k, bool v) : key(k), value(v) {}
  LogField(std::string_view k, double v) : key(k), value(v) {}
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  LogField(std::string_view k, I v)
      : key(k), value(std::is_signed_v<I> ? Value{static_cast<std::int64_t>(v)}
                                          : Value{static_cast<std::uint64_t>(v)}) {}

  std::string_view key;
  Value value;
};

// Formats one record as a line of the application log (without the newline):
// "2025-03-01T09:15:02.123456Z  INFO qor::store: opened path=\"/x\"".
std::string format_log_line(std::int64_t unix_micros, LogLevel level, std::string_view target,
                            std::string_view message, std::initializer_list<LogField> fields);
// Text as a quoted, escaped literal, as field values are written.
std::string quote_log_text(std::string_view text);

struct LogSetup {
  std::filesystem::path logs_dir;  // the data folder's logs folder
  const char* filter_env = nullptr;  // QOR_LOG
  const char* no_color_env = nullptr;  // NO_COLOR, used only for standard output
};

// Where records go: the log file, or standard output when the file cannot
// be opened.
class LogOutput {
 public:
  static std::shared_ptr<LogOutput> open(const LogSetup& setup);
  ~LogOutput();

  bool to_file() const noexcept { return to_file_; }
  const LogFilter& filter() const noexcept { return filter_; }
  void write(LogLevel level, std::string_view target, std::string_view message,
             std::initializer_list<LogField> fields);
  void flush();

  struct Sink;

 private:
  LogOutput(LogFilter filter, std::unique_ptr<Sink> sink, bool to_file);

  LogFilter filter_;
  std::unique_ptr<Sink> sink_;
  bool to_file_;
};

// Installs the process-wide log. Only the first call installs; later calls
// are ignored, as is any failure, so logging never stops the program from
// starting. Returns whether records go to the log file.
bool install_logging(const LogSetup& setup);
// The installed output, or null before install_logging.
std::shared_ptr<LogOutput> installed_log_output();
// Flushes the installed output, for orderly exits.
void flush_logging();

// A log target: the module path of the code that logs ("qor::store").
// Declare one per module as a constant and log through it.
class Logger {
 public:
  explicit constexpr Logger(std::string_view target) : target_(target) {}

  std::string_view target() const noexcept { return target_; }
  bool enabled(LogLevel level) const;
  void log(LogLevel level, std::string_view message,
           std::initializer_list<LogField> fields = {}) const;

  void trace(std::string_view m, std::initializer_list<LogField> f = {}) const { log(LogLevel::trace, m, f); }
  void debug(std::string_view m, std::initializer_list<LogField> f = {}) const { log(LogLevel::debug, m, f); }
  void info(std::string_view m, std::initializer_list<LogField> f = {}) const { log(LogLevel::info, m, f); }
  void warn(std::string_view m, std::initializer_list<LogField> f = {}) const { log(LogLevel::warn, m, f); }
  void error(std::string_view m, std::initializer_list<LogField> f = {}) const { log(LogLevel::error, m, f); }

 private:
  std::string_view target_;
};

// Routes the SSH library's own messages into the log under the target
// "libssh". The library keeps its log settings per thread, so every thread
// that drives SSH sessions calls this once before its first library call.
void bridge_libssh_logging();

}  // namespace qor
