#pragma once

// What the command tests stand on instead of a GTK application: a reply
// sink that collects answers from any thread, and a platform without
// windows for commands that never reach one.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "platform/reply.hpp"

namespace qor::desktop::doubles {

class RecordingSink final : public ReplySink {
 public:
  void deliver(Reply reply) override {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
    changed_.notify_all();
  }
  // The replies so far, once `count` have come or 20 s have passed.
  std::vector<Reply> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return replies_.size() >= count; });
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Reply> replies_;
};

class NoWindows final : public Platform {
 public:
  std::vector<Window*> windows() override { return {}; }
  Window* window(std::string_view) override { return nullptr; }
  WindowResult<Window*> create_window(const WindowConfig&) override { return tl::unexpected(std::string("none")); }
  WindowResult<std::vector<Monitor>> monitors() override { return std::vector<Monitor>{}; }
  std::optional<std::string> display_server() const override { return std::nullopt; }
  void emit(std::string_view, std::string) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  void exit(int) override {}
};

}  // namespace qor::desktop::doubles
