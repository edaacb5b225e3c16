// What an import leaves in the store however it ends: its activity entry
// lands in the same commit as its hosts, and an import into a full store
// fails with the disk's own words and stores nothing.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "import_store_test.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/hostimport/host_import.hpp"
#include "qor/hostimport/openssh_import.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "support/full_disk.hpp"

namespace qor::test {
namespace {

class ImportTraceTest : public ImportStoreTest {
 protected:
  ImportTraceTest() : ImportStoreTest("qor-import-trace") {}

  // An entry that names what the import did, as the engine's does.
  static ImportTrace counting_trace(std::string name) {
    ImportTrace trace;
    trace.entry = [name = std::move(name)](const ImportDone& done) {
      return ActivityInput(ActivityKind::Import, name + " " + std::to_string(done.report.hosts_created) + "/" +
                                                     std::to_string(done.report.known_hosts_added) + "/" +
                                                     std::to_string(done.made.size()) + " " +
                                                     std::string(done.source_label));
    };
    return trace;
  }

  std::vector<std::string> summaries() {
    auto page = query_activity(*store_, ActivityQuery{.limit = 100});
    EXPECT_TRUE(page) << (page ? "" : page.error().debug());
    std::vector<std::string> out;
    if (page) {
      for (const ActivityEntry& entry : page->entries) out.push_back(entry.summary);
    }
    return out;
  }
};

// Each kind of import writes its entry itself, with its hosts, and hands
// back the entry it stored; the caller only announces it.
TEST_F(ImportTraceTest, EveryImportStoresItsEntryWithItsWrites) {
  ImportTrace ssh = counting_trace("ssh");
  ASSERT_TRUE(import_openssh_config(*store_, "Host a\nHost b\n", std::nullopt, &ssh));
  ASSERT_TRUE(ssh.recorded.has_value());
  EXPECT_EQ(ssh.recorded->summary, "ssh 2/0/2 ");
  EXPECT_EQ(ssh.made.size(), 2u);

  ImportTrace known = counting_trace("known");
  ASSERT_TRUE(import_known_hosts_into(
      *store_, "k1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n", &known));
  ASSERT_TRUE(known.recorded.has_value());
  EXPECT_EQ(known.recorded->summary, "known 0/1/0 ");

  const std::filesystem::path csv = temp_->path() / "hosts.csv";
  std::ofstream(csv) << "name,address\nc1,10.0.0.1\nc2,10.0.0.2\n";
  const HostImportSource source{HostImportCsv{csv.string()}};
  auto shown = preview_host_import(*store_, source);
  ASSERT_TRUE(shown) << shown.error().debug();
  ImportTrace rows = counting_trace("csv");
  auto outcome = import_hosts(*store_, HostImportInput{source, shown->digest, {0, 1}}, &rows);
  ASSERT_TRUE(outcome) << outcome.error().debug();
  ASSERT_TRUE(rows.recorded.has_value());
  EXPECT_EQ(rows.recorded->summary, "csv 2/0/2 hosts.csv");

  EXPECT_EQ(summaries(), (std::vector<std::string>{"csv 2/0/2 hosts.csv", "known 0/1/0 ", "ssh 2/0/2 "}));
  auto hosts = list_hosts(*store_);
  ASSERT_TRUE(hosts);
  EXPECT_EQ(hosts->size(), 4u);
}

// A file without a host still records its entry, alone in its commit.
TEST_F(ImportTraceTest, AFileWithoutAHostStillRecordsItsEntry) {
  ImportTrace trace = counting_trace("ssh");
  ASSERT_TRUE(import_openssh_config(*store_, "# only a comment\n", std::nullopt, &trace));
  ASSERT_TRUE(trace.recorded.has_value());
  EXPECT_EQ(summaries(), (std::vector<std::string>{"ssh 0/0/0 "}));
}

// A store whose folder fills up during a large import: the import fails
// with "database or disk is full" (not that no transaction is active), and
// no host, group or entry of it is stored, also once there is room again.
TEST_F(ImportTraceTest, AnImportIntoAFullStoreSaysSoAndStoresNothing) {
  const std::filesystem::path folder = temp_->path() / "small";
  std::filesystem::create_directories(folder);
  std::string config;
  for (int i = 0; i < 4000; ++i) {
    config += "Host h" + std::to_string(i) + "\n  HostName 10.0." + std::to_string(i / 250) + "." +
              std::to_string(i % 250 + 1) + "\n  User someone-with-a-longer-name\n";
  }
  const FullDiskRun run = run_on_small_disk(folder, "3m", [&]() -> std::string {
    std::array<std::byte, kDataKeyBytes> key{};
    auto store = Store::open(folder / "qorvane.db", key, folder / "backups");
    if (!store) return store.error().message();
    fill_disk(folder);
    // Room for a little: the first pages of the import fit, the rest not.
    std::filesystem::resize_file(folder / "filler", std::filesystem::file_size(folder / "filler") - 256 * 1024);
    ImportTrace trace = counting_trace("ssh");
    auto report = import_openssh_config(**store, config, std::nullopt, &trace);
    if (report) return "the import succeeded on a full disk";
    if (report.error().message() != "database or disk is full") return report.error().message();
    std::filesystem::remove(folder / "filler");
    auto tree = load_tree(**store);
    if (!tree) return tree.error().message();
    if (!tree->hosts.empty() || !tree->groups.empty()) {
      return std::to_string(tree->hosts.size()) + " hosts and " + std::to_string(tree->groups.size()) +
             " groups were stored";
    }
    auto page = query_activity(**store, ActivityQuery{.limit = 10});
    if (!page) return page.error().message();
    if (!page->entries.empty()) return "an entry was stored";
    return {};
  });
  if (run == FullDiskRun::NoNamespaces) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(run, FullDiskRun::Passed);
}

}  // namespace
}  // namespace qor::test
