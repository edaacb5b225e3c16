// activity_seed: a data folder whose vault holds a long activity history,
// for the benchmark of the Activity tab in the real program
// (bench/activity_view.py). Creates the vault with the given password
// through the engine, then writes `count` entries in one transaction, as a
// store used for years would hold them: three hosts and entries without
// one, connections and disconnections, one second apart up to now, some summaries
// and details with text a spreadsheet would run.
//
//   activity_seed <data folder> <password> <count>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/engine/core.hpp"
#include "qor/store/sql.hpp"
#include "qor/store/store.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: activity_seed <data folder> <password> <count>\n", stderr);
    return 2;
  }
  long long count = 0;
  const std::string count_text = argv[3];
  if (std::from_chars(count_text.data(), count_text.data() + count_text.size(), count).ec != std::errc() || count < 1) {
    std::fputs("activity_seed: the count must be a positive number\n", stderr);
    return 2;
  }
  auto core = qor::Core::start(std::filesystem::path(argv[1]));
  if (!core) {
    std::fprintf(stderr, "activity_seed: the engine did not start: %s\n", core.error().message().c_str());
    return 1;
  }
  const qor::SecretBuffer password{std::string_view(argv[2])};
  if (auto status = core->vault_initialize(&password); !status) {
    std::fprintf(stderr, "activity_seed: %s\n", status.error().message().c_str());
    return 1;
  }
  auto store = core->store();
  if (!store) return 1;
  const std::string hosts[] = {qor::Uuid::v4().to_string(), qor::Uuid::v4().to_string(), qor::Uuid::v4().to_string()};
  // Ending now, one second apart, so the retention's pruning at unlock
  // (90 days by default) keeps every entry.
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const long long start = now - count * 1000;
  const bool ok = (*store)->with_connection([&](qor::sql::Connection& db) {
    if (!db.exec("BEGIN")) return false;
    auto insert = db.prepare("INSERT INTO activity (at,kind,host_id,host_name,account,summary,detail) VALUES (?1,?2,?3,?4,?5,?6,?7)");
    if (!insert) return false;
    for (long long i = 0; i < count; ++i) {
      const bool has_host = i % 4 != 0;
      const std::string name = "web" + std::to_string(i % 3);
      const std::string summary = i % 97 == 0 ? "=HYPERLINK(\"http://example.invalid\")" : (i % 2 ? "Connected to " : "Disconnected from ") + name;
      if (!insert->bind(1, start + i * 1000) || !insert->bind(2, i % 2 ? "sessionOpened" : "sessionClosed") ||
          !(has_host ? insert->bind(3, hosts[i % 3]) : insert->bind_null(3)) || !(has_host ? insert->bind(4, name) : insert->bind_null(4)) ||
          !insert->bind(5, "deploy") || !insert->bind(6, summary) ||
          !(i % 5 == 0 ? insert->bind(7, "{\"port\":22,\"note\":\"a, b\"}") : insert->bind_null(7)) || !insert->execute()) {
        return false;
      }
      insert->reset();
    }
    return static_cast<bool>(db.exec("COMMIT")) && static_cast<bool>(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  });
  if (!ok) {
    std::fputs("activity_seed: writing the entries failed\n", stderr);
    return 1;
  }
  core->lock();
  std::printf("activity_seed: %lld entries in %s\n", count, argv[1]);
  return 0;
}
