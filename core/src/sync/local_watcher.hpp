#pragma once

// Change notifications for a folder on this computer and everything below
// it (Linux: inotify, one watch per folder, added as folders appear). The
// callback learns only that something changed; the sync's own temporaries
// and trash do not count. It runs on the runtime and must not block;
// `offload` runs the listing of a new folder elsewhere. Start it off the
// runtime: it lists the whole tree.

#include <asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <string>

#include "qor/base/core_error.hpp"

namespace qor {

class LocalWatcher {
 public:
  static tl::expected<std::unique_ptr<LocalWatcher>, CoreError> start(asio::any_io_executor executor,
                                                                      const std::string& folder,
                                                                      std::function<void()> on_change,
                                                                      std::function<void(std::function<void()>)> offload);
  ~LocalWatcher();

  struct State;

 private:
  explicit LocalWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qor
