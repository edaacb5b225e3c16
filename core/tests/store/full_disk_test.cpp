#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "qor/activity/activity_rows.hpp"
#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

using FullDiskTest = StoreTest;

// A real full disk: a small tmpfs mounted over the data folder in a mount
// namespace of a child process (skipped where namespaces are not allowed).
// A write that finds no room fails with SQLite's own words, the entries
// already stored stay, and the store works again once there is room.
TEST_F(FullDiskTest, WriteFailsAndWhatWasStoredStays) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0) {
      ::_exit(77);
    }
    auto fail = [](const char* what) {
      std::fprintf(stderr, "%s\n", what);
      ::_exit(1);
    };
    auto store = Store::open(db_path(), key_, backup_dir());
    if (!store) fail(store.error().message().c_str());
    for (int i = 0; i < 20; ++i) {
      if (!insert_activity(**store, ActivityRow{.at = i, .summary = "kept"})) fail("insert before full");
    }
    {
      std::ofstream filler(dir_ / "filler", std::ios::binary);
      const std::string block(64 * 1024, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    Store::Status refused;
    for (int i = 0; i < 50 && refused; ++i) {
      auto entry = insert_activity(**store, ActivityRow{.at = 100 + i, .summary = std::string(8000, 'x')});
      if (!entry) refused = tl::unexpected(entry.error());
    }
    if (refused) fail("a write on a full disk succeeded");
    if (refused.error().kind() != CoreError::Kind::Db) fail("not a database error");
    if (refused.error().message() != "database or disk is full") fail(refused.error().message().c_str());

    std::filesystem::remove(dir_ / "filler");
    auto page = query_activity(**store, ActivityQuery{.limit = 1000});
    if (!page) fail(page.error().message().c_str());
    std::size_t kept = 0;
    for (const auto& entry : page->entries) kept += entry.summary == "kept";
    if (kept != 20) fail("stored entries were lost");
    if (!insert_activity(**store, ActivityRow{.at = 200, .summary = "after"})) fail("insert after room");
    store->reset();
    auto reopened = Store::open(db_path(), key_, backup_dir());
    if (!reopened) fail(reopened.error().message().c_str());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qor::store_test
