#include "support/full_disk.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace qor::test {

namespace {
constexpr int kNoNamespaces = 77;
}

FullDiskRun run_on_small_disk(const std::filesystem::path& folder, const std::string& size,
                              const std::function<std::string()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return FullDiskRun::Failed;
  if (child == 0) {
    const std::string options = "size=" + size + ",mode=0700";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ::_exit(kNoNamespaces);
    }
    const std::string failure = work();
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    ::_exit(failure.empty() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return FullDiskRun::Failed;
  if (WEXITSTATUS(status) == kNoNamespaces) return FullDiskRun::NoNamespaces;
  return WEXITSTATUS(status) == 0 ? FullDiskRun::Passed : FullDiskRun::Failed;
}

void fill_disk(const std::filesystem::path& folder) {
  std::ofstream filler(folder / "filler", std::ios::binary);
  const std::string block(64 * 1024, 'f');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

}  // namespace qor::test
