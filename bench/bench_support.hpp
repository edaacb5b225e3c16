#pragma once

// What the benchmarks share: a private folder for their files, and a way to
// stop at once when a step of the set-up fails.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"

namespace qor::bench {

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

}  // namespace qor::bench
