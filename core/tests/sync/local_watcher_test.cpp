// The watcher of a folder on this computer, on a runtime of several threads:
// its reads complete on any of them while its owner, on another, drops it.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sync/local_watcher.hpp"

namespace qor {
namespace {

// A watcher dropped while changes keep arriving closes its descriptor
// between reads, never under one: each change's read re-arms the next on
// whichever runtime thread it completed.
TEST(LocalWatcher, ADropWhileChangesArriveNeverRacesTheNextRead) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qor-watch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });

  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int n = 0; writing; ++n) {
      std::ofstream(folder / ("f" + std::to_string(n % 64))) << n;
    }
  });
  std::atomic<int> woken{0};
  auto offload = [](std::function<void()> work) { work(); };
  for (int round = 0; round < 300; ++round) {
    auto watcher = LocalWatcher::start(io.get_executor(), folder.string(), [&woken] { ++woken; }, offload);
    ASSERT_TRUE(watcher) << watcher.error().message();
    std::this_thread::sleep_for(std::chrono::microseconds(200 + round % 7 * 50));
    watcher->reset();
  }
  writing = false;
  writer.join();
  guard.reset();
  for (auto& thread : threads) thread.join();
  std::filesystem::remove_all(folder);
  EXPECT_GT(woken.load(), 0) << "no change was ever seen";
}

}  // namespace
}  // namespace qor
