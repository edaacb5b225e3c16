#pragma once

// A real full disk for store tests: a small tmpfs mounted over a folder in
// a mount namespace of a child process, so that only the child sees it.

#include <filesystem>
#include <functional>
#include <string>

namespace qor::test {

enum class FullDiskRun { Passed, Failed, NoNamespaces };

// Runs `work` in a child process that sees a fresh tmpfs of `size` (for
// instance "4m") at `folder`. `work` returns an empty text when its checks
// held, else what failed, which the child prints on its standard error.
FullDiskRun run_on_small_disk(const std::filesystem::path& folder, const std::string& size,
                              const std::function<std::string()>& work);

// Writes a file named "filler" into `folder` until the disk has no room.
void fill_disk(const std::filesystem::path& folder);

}  // namespace qor::test
