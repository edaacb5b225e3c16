#include "qor/log/log.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/sinks/basic_file_sink.h>

#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace qor {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.';
}

// Whether `target` is `prefix` or lies below it in the module path.
bool target_matches(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

constexpr std::string_view level_column(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "TRACE";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return " INFO";
    case LogLevel::warn: return " WARN";
    case LogLevel::error: return "ERROR";
    case LogLevel::off: break;
  }
  return "  OFF";
}

std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "\x1b[35m";
    case LogLevel::debug: return "\x1b[34m";
    case LogLevel::info: return "\x1b[32m";
    case LogLevel::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return spdlog::level::trace;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::warn: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::off: break;
  }
  return spdlog::level::off;
}

void append_rfc3339_micros(std::string& out, std::int64_t unix_micros) {
  using namespace std::chrono;
  const sys_time<microseconds> tp{microseconds{unix_micros}};
  const auto day = floor<days>(tp);
  const year_month_day ymd{day};
  const hh_mm_ss hms{tp - day};
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                 hms.seconds().count(), hms.subseconds().count());
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned char>(ch));
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_value(std::string& out, const LogField::Value& value) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string_view>) {
          append_quoted(out, v);
        } else if constexpr (std::is_same_v<V, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, double>) {
          std::string text = fmt::format("{}", v);
          // Whole numbers keep a fraction so a float never reads as an integer.
          if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
          out += text;
        } else {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      value);
}

std::int64_t now_unix_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<LogLevel> parse_log_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  static constexpr std::pair<std::string_view, LogLevel> kNames[] = {
      {"trace", LogLevel::trace}, {"debug", LogLevel::debug}, {"info", LogLevel::info},
      {"warn", LogLevel::warn},   {"error", LogLevel::error}, {"off", LogLevel::off}};
  for (const auto& [name, level] : kNames) {
    if (lower == name) return level;
  }
  return std::nullopt;
}

LogFilter LogFilter::default_filter() {
  LogFilter f;
  f.targets_.emplace_back("libssh", LogLevel::warn);
  return f;
}

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter f;
  bool any = false;
  while (true) {
    const auto comma = directives.find(',');
    const std::string_view item = trim(directives.substr(0, comma));
    if (!item.empty()) {
      any = true;
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_log_level(item);
        if (!level) return std::nullopt;
        f.default_level_ = *level;
      } else {
        const std::string_view target = trim(item.substr(0, eq));
        auto level = parse_log_level(trim(item.substr(eq + 1)));
        if (!level || target.empty() || !std::all_of(target.begin(), target.end(), is_target_char)) {
          return std::nullopt;
        }
        f.targets_.emplace_back(std::string(target), *level);
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return f;
}

LogFilter LogFilter::from_env(const char* value) {
  if (value == nullptr) return default_filter();
  std::string_view text{value};
  if (!is_valid_utf8(text)) return default_filter();
  auto parsed = parse(text);
  return parsed ? std::move(*parsed) : default_filter();
}

LogLevel LogFilter::level_for(std::string_view target) const {
  LogLevel level = default_level_;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& [prefix, prefix_level] : targets_) {
    // A later directive for the same target overrides an earlier one.
    if (target_matches(target, prefix) && (!matched || prefix.size() >= best)) {
      level = prefix_level;
      best = prefix.size();
      matched = true;
    }
  }
  return level;
}

std::string quote_log_text(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string format_log_line(std::int64_t unix_micros, LogLevel level, std::string_view target,
                            std::string_view message, std::initializer_list<LogField> fields) {
  std::string line;
  line.reserve(48 + target.size() + message.size() + fields.size() * 16);
  append_rfc3339_micros(line, unix_micros);
  line.push_back(' ');
  line += level_column(level);
  line.push_back(' ');
  line += target;
  line += ": ";
  line += message;
  for (const auto& field : fields) {
    line.push_back(' ');
    line += field.key;
    line.push_back('=');
    append_value(line, field.value);
  }
  return line;
}

// The formatted line travels as spdlog's payload; spdlog only adds colour
// (on standard output) and the newline, and serialises concurrent writers.
struct LogOutput::Sink {
  std::shared_ptr<spdlog::logger> logger;
  bool color = false;
};

LogOutput::LogOutput(LogFilter filter, std::unique_ptr<Sink> sink, bool to_file)
    : filter_(std::move(filter)), sink_(std::move(sink)), to_file_(to_file) {}

LogOutput::~LogOutput() { flush(); }

std::shared_ptr<LogOutput> LogOutput::open(const LogSetup& setup) {
  LogFilter filter = LogFilter::from_env(setup.filter_env);
  // The log names hosts, users and folders: private folder, private file,
  // made so before the file sink opens it with the process's umask. A
  // failure shows up at open.
  if (ensure_private_dir(setup.logs_dir)) (void)ensure_private_file(setup.logs_dir / "qorvane.log");

  auto sink = std::make_unique<Sink>();
  bool to_file = false;
  try {
    auto file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
        (setup.logs_dir / "qorvane.log").string(), /*truncate=*/false);
    sink->logger = std::make_shared<spdlog::logger>("qorvane", std::move(file_sink));
    to_file = true;
  } catch (const spdlog::spdlog_ex&) {
    const bool no_color = setup.no_color_env != nullptr && *setup.no_color_env != '\0';
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    sink->logger = std::make_shared<spdlog::logger>("qorvane", std::move(out));
    sink->color = !no_color;
  }
  sink->logger->set_pattern("%v");
  sink->logger->set_level(spdlog::level::trace);
  sink->logger->flush_on(spdlog::level::trace);
  return std::shared_ptr<LogOutput>(new LogOutput(std::move(filter), std::move(sink), to_file));
}

void LogOutput::write(LogLevel level, std::string_view target, std::string_view message,
                      std::initializer_list<LogField> fields) {
  if (!filter_.enabled(level, target)) return;
  std::string line = format_log_line(now_unix_micros(), level, target, message, fields);
  if (sink_->color) {
    // Only the level column is coloured, as terminals show it.
    static constexpr std::size_t kLevelAt = sizeof("2025-03-01T09:15:02.123456Z");
    line.insert(kLevelAt + 5, "\x1b[0m");
    line.insert(kLevelAt, level_colour(level));
  }
  sink_->logger->log(to_spdlog(level), std::string_view{line});
}

void LogOutput::flush() {
  if (sink_ && sink_->logger) sink_->logger->flush();
}

namespace {

// Installed once and kept for the life of the process, so the fast path can
// read a plain pointer without reference counting.
std::atomic<LogOutput*> g_output{nullptr};
std::shared_ptr<LogOutput> g_output_owner;
std::mutex g_install_mutex;

}  // namespace

bool install_logging(const LogSetup& setup) {
  std::lock_guard lock(g_install_mutex);
  if (g_output_owner) return g_output_owner->to_file();
  try {
    g_output_owner = LogOutput::open(setup);
  } catch (...) {
    return false;
  }
  g_output.store(g_output_owner.get(), std::memory_order_release);
  return g_output_owner->to_file();
}

std::shared_ptr<LogOutput> installed_log_output() {
  std::lock_guard lock(g_install_mutex);
  return g_output_owner;
}

void flush_logging() {
  if (auto* out = g_output.load(std::memory_order_acquire)) out->flush();
}

bool Logger::enabled(LogLevel level) const {
  auto* out = g_output.load(std::memory_order_acquire);
  return out != nullptr && out->filter().enabled(level, target_);
}

void Logger::log(LogLevel level, std::string_view message,
                 std::initializer_list<LogField> fields) const {
  if (auto* out = g_output.load(std::memory_order_acquire)) out->write(level, target_, message, fields);
}

}  // namespace qor
