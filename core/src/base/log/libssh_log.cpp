#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "qor/log/log.hpp"

namespace qor {
namespace {

constexpr Logger kLibsshLog{"libssh"};

LogLevel from_libssh(int priority) {
  switch (priority) {
    case SSH_LOG_WARN: return LogLevel::warn;
    case SSH_LOG_INFO: return LogLevel::info;
    case SSH_LOG_DEBUG: return LogLevel::debug;
    default: return LogLevel::trace;
  }
}

int to_libssh(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return SSH_LOG_TRACE;
    case LogLevel::debug: return SSH_LOG_DEBUG;
    case LogLevel::info: return SSH_LOG_INFO;
    case LogLevel::warn:
    case LogLevel::error: return SSH_LOG_WARN;
    case LogLevel::off: break;
  }
  return SSH_LOG_NONE;
}

void on_libssh_log(int priority, const char* function, const char* message, void*) {
  kLibsshLog.log(from_libssh(priority), message != nullptr ? message : "",
                 {{"function", function != nullptr ? function : ""}});
}

}  // namespace

void bridge_libssh_logging() {
  ssh_set_log_callback(on_libssh_log);
  // The library formats nothing below the level the log would keep.
  LogLevel level = LogLevel::off;
  if (auto out = installed_log_output()) level = out->filter().level_for(kLibsshLog.target());
  ssh_set_log_level(to_libssh(level));
}

}  // namespace qor
