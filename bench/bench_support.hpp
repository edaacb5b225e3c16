#pragma once

// What the benchmarks share: a private folder for their files, a way to
// stop at once when a step of the set-up fails, the set-up the benchmarks
// of one binary share and the main that ends it, and the inventory the
// request benchmarks load.

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/engine/core.hpp"
#include "qor/ssh/connection.hpp"
#include "qor/store/store.hpp"

namespace qor::bench {

namespace detail {
// Keeps `made` until run_benchmarks ends it.
void keep_until_benchmarks_end(std::shared_ptr<void> made);
}  // namespace detail

// The set-up the benchmarks of one binary share (an engine on a running
// runtime, its hosts), made on first use and ended by run_benchmarks once
// the benchmarks are done, the last made first. Left in a static of its own
// it would end during the exit, after every static made while it ran (an
// update check's platform, say, made by the engine's scheduler during a
// benchmark): its runtime's threads run on until its destructor stops them,
// and a task finishing meanwhile would reach objects already destroyed.
template <class T>
T& shared() {
  static T* const made = [] {
    auto owned = std::make_shared<T>();
    T* kept = owned.get();
    detail::keep_until_benchmarks_end(std::move(owned));
    return kept;
  }();
  return *made;
}

// The benchmarks' main: runs the benchmarks the arguments select, then ends
// what `shared` made while everything else still stands.
int run_benchmarks(int argc, char** argv);

// The fixed data key the benchmarks open their stores with.
std::array<std::byte, kDataKeyBytes> bench_key();

// A private folder under $TMPDIR (or /tmp), removed with everything in it.
class Folder {
 public:
  // `prefix` names the folder after the benchmark ("qor-store-bench").
  explicit Folder(std::string_view prefix);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The value, or the error on standard error and an abort: a benchmark whose
// set-up failed has nothing to measure.
template <class T>
T must(tl::expected<T, CoreError> value, const char* what) {
  if (!value) {
    std::fprintf(stderr, "%s: %s\n", what, value.error().debug().c_str());
    std::abort();
  }
  return std::move(*value);
}

// Wall seconds of one call of `work`.
template <class F>
double seconds_of(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The engine set-up the request benchmarks share: its files in `data_dir`,
// its blocking work on `pool`, and an empty keystore, so no benchmark
// touches the desktop's keyring.
CoreConfig engine_config(const std::filesystem::path& data_dir, std::shared_ptr<BlockingPool> pool);

// 10 top groups of 10 sub-groups each (110 groups) and 100 hosts in every
// sub-group: 10,000 hosts, a quarter of them with their own user name.
void fill_inventory(Store& store, int hosts_per_group = 100);

// Opens a direct-tcpip channel to 127.0.0.1:port over the connection and
// reads it to its end; the bytes read (0 when the channel does not open).
asio::awaitable<std::size_t> read_direct_tcpip(SshConnection connection, std::uint16_t port);

}  // namespace qor::bench
