#include "qor/fleet/fleet_rows.hpp"

#include <algorithm>

#include "qor/json/record_impl.hpp"
#include "qor/store/sql_rows.hpp"

namespace qor {
namespace {

constexpr std::string_view kRunColumns =
    "seq, id, name, status, options, text, started_at, finished_at, counts, rerun_of, kind";
constexpr std::string_view kResultColumns =
    "idx, host_id, host_name, account_id, account_label, username, status, exit_code, started_at, finished_at, "
    "message, preview, output_bytes, truncated";

struct StoredRun {
  std::int64_t seq = 0;
  FleetRun summary;
  std::string text;
};

sql::Result<StoredRun> read_run(const sql::Statement& row) {
  sql::RowReader r(row);
  StoredRun run;
  run.seq = r.i64(0);
  run.summary.id = r.uuid(1);
  run.summary.name = r.text(2);
  run.summary.status = run_status_from(r.text(3));
  run.summary.options = options_from_text(r.text(4));
  run.text = r.text(5);
  run.summary.text_preview = fleet_output_preview(run.text);
  run.summary.started_at = r.i64(6);
  run.summary.finished_at = r.opt_i64(7);
  run.summary.counts = counts_from_text(r.text(8));
  run.summary.rerun_of = r.opt_uuid(9);
  run.summary.kind = run_kind_from(r.text(10));
  return r.finish(std::move(run));
}

sql::Result<FleetHostResult> read_result(const sql::Statement& row) {
  sql::RowReader r(row);
  FleetHostResult result;
  result.index = static_cast<std::uint32_t>(r.i64(0));
  result.host_id = r.opt_uuid(1);
  result.host_name = r.text(2);
  result.account_id = r.opt_uuid(3);
  result.account_label = r.opt_text(4);
  result.username = r.text(5);
  result.status = host_status_from(r.text(6));
  result.exit_code = r.opt_u32(7);
  result.started_at = r.opt_i64(8);
  result.finished_at = r.opt_i64(9);
  result.message = r.opt_text(10);
  result.preview = r.text(11);
  result.output_bytes = static_cast<std::uint64_t>(r.i64(12));
  result.truncated = r.boolean(13);
  return r.finish(std::move(result));
}

sql::Status insert_result(sql::Connection& db, const Uuid& run_id, const FleetHostResult& result) {
  return sql::run(db,
                  "INSERT INTO fleet_results (run_id, idx, host_id, host_name, account_id, account_label, username, "
                  "status, exit_code, started_at, finished_at, message, preview, output, output_bytes, truncated) "
                  "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,'',?14,?15)",
                  run_id, result.index, result.host_id, result.host_name, result.account_id, result.account_label,
                  result.username, as_str(result.status), result.exit_code, result.started_at, result.finished_at,
                  result.message, result.preview, result.output_bytes, result.truncated);
}

sql::Result<std::vector<FleetHostResult>> results_of(sql::Connection& db, const Uuid& run_id) {
  const std::string query =
      "SELECT " + std::string(kResultColumns) + " FROM fleet_results WHERE run_id=?1 ORDER BY idx";
  return sql::query_all(db, query, read_result, run_id);
}

sql::Status delete_run(sql::Connection& db, const Uuid& id) {
  if (auto ok = sql::run(db, "DELETE FROM fleet_results WHERE run_id=?1", id); !ok) return ok;
  return sql::run(db, "DELETE FROM fleet_runs WHERE id=?1", id);
}

}  // namespace

Store::Status insert_fleet_run(Store& store, const FleetRunDetail& run) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    const FleetRun& s = run.summary;
    if (auto ok = sql::run(db,
                           "INSERT INTO fleet_runs (id, name, status, options, text, started_at, finished_at, counts, "
                           "rerun_of, kind) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                           s.id, s.name, as_str(s.status), json::to_json(s.options), run.text, s.started_at,
                           s.finished_at, json::to_json(s.counts), s.rerun_of, as_str(s.kind));
        !ok) {
      return ok;
    }
    for (const FleetHostResult& result : run.results) {
      if (auto ok = insert_result(db, s.id, result); !ok) return ok;
    }
    return transaction->commit();
  });
}

Store::Status save_fleet_result(Store& store, const Uuid& run_id, const FleetHostResult& result,
                                const std::string& output) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    return sql::run(db,
                    "UPDATE fleet_results SET status=?3, exit_code=?4, started_at=?5, finished_at=?6, message=?7, "
                    "preview=?8, output=?9, output_bytes=?10, truncated=?11 WHERE run_id=?1 AND idx=?2",
                    run_id, result.index, as_str(result.status), result.exit_code, result.started_at,
                    result.finished_at, result.message, result.preview, output, result.output_bytes,
                    result.truncated);
  });
}

Store::Status mark_fleet_host_started(Store& store, const Uuid& run_id, std::uint32_t index, std::int64_t started_at) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    return sql::run(db,
                    "UPDATE fleet_results SET status='running', started_at=?3 "
                    "WHERE run_id=?1 AND idx=?2 AND status='waiting'",
                    run_id, index, started_at);
  });
}

Store::Status finish_fleet_run_row(Store& store, const Uuid& run_id, FleetRunStatus status, std::int64_t finished_at,
                                   const FleetCounts& counts) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    return sql::run(db, "UPDATE fleet_runs SET status=?2, finished_at=?3, counts=?4 WHERE id=?1", run_id,
                    as_str(status), finished_at, json::to_json(counts));
  });
}

Store::Result<FleetRunPage> list_fleet_runs(Store& store, std::optional<std::int64_t> before, std::uint32_t limit) {
  if (limit == 0) limit = 50;
  limit = std::min<std::uint32_t>(limit, 200);
  return store.with_connection([&](sql::Connection& db) -> Store::Result<FleetRunPage> {
    const std::string query = "SELECT " + std::string(kRunColumns) +
                              " FROM fleet_runs WHERE (?1 IS NULL OR seq < ?1) ORDER BY seq DESC LIMIT ?2";
    auto rows = sql::query_all(db, query, read_run, before, limit + 1);
    if (!rows) return tl::unexpected(std::move(rows.error()));
    FleetRunPage page;
    const bool more = rows->size() > limit;
    if (more) rows->resize(limit);
    for (StoredRun& run : *rows) page.runs.push_back(std::move(run.summary));
    if (more && !rows->empty()) page.next_before = rows->back().seq;
    return page;
  });
}

Store::Result<FleetRunDetail> get_fleet_run(Store& store, const Uuid& run_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<FleetRunDetail> {
    const std::string query = "SELECT " + std::string(kRunColumns) + " FROM fleet_runs WHERE id=?1";
    auto run = sql::query_first(db, query, read_run, run_id);
    if (!run) return tl::unexpected(std::move(run.error()));
    if (!*run) return tl::unexpected(CoreError::not_found("that fleet run is no longer kept"));
    auto results = results_of(db, run_id);
    if (!results) return tl::unexpected(std::move(results.error()));
    return FleetRunDetail{std::move((*run)->summary), std::move((*run)->text), std::move(*results)};
  });
}

Store::Result<FleetOutput> fleet_output(Store& store, const Uuid& run_id, std::uint32_t index) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<FleetOutput> {
    auto read = [&](const sql::Statement& row) -> sql::Result<FleetOutput> {
      sql::RowReader r(row);
      FleetOutput out{run_id, index, r.text(0), static_cast<std::uint64_t>(r.i64(1)), r.boolean(2)};
      return r.finish(std::move(out));
    };
    auto found = sql::query_first(db, "SELECT output, output_bytes, truncated FROM fleet_results WHERE run_id=?1 AND idx=?2",
                                  read, run_id, index);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (!*found) return tl::unexpected(CoreError::not_found("no output for that host"));
    return std::move(**found);
  });
}

Store::Result<bool> delete_fleet_run(Store& store, const Uuid& run_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<bool> {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    if (auto ok = sql::run(db, "DELETE FROM fleet_results WHERE run_id=?1", run_id); !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
    if (auto ok = sql::run(db, "DELETE FROM fleet_runs WHERE id=?1", run_id); !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
    const bool deleted = db.changes() > 0;
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return deleted;
  });
}

Store::Result<std::vector<Uuid>> prune_fleet_runs(Store& store, std::uint32_t kept, std::int64_t cutoff,
                                                  const std::vector<Uuid>& registered) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::vector<Uuid>> {
    auto read = [](const sql::Statement& row) -> sql::Result<std::pair<Uuid, std::int64_t>> {
      sql::RowReader r(row);
      std::pair<Uuid, std::int64_t> run{r.uuid(0), r.i64(1)};
      return r.finish(std::move(run));
    };
    auto runs = sql::query_all(db, "SELECT id, started_at FROM fleet_runs ORDER BY seq DESC", read);
    if (!runs) return tl::unexpected(std::move(runs.error()));
    std::vector<Uuid> doomed;
    std::uint32_t counted = 0;
    for (const auto& [id, started] : *runs) {
      if (std::find(registered.begin(), registered.end(), id) != registered.end()) continue;
      if (counted >= kept || started < cutoff) {
        doomed.push_back(id);
      } else {
        ++counted;
      }
    }
    if (doomed.empty()) return doomed;
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    for (const Uuid& id : doomed) {
      if (auto ok = delete_run(db, id); !ok) return tl::unexpected(std::move(ok.error()));
    }
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return doomed;
  });
}

namespace {

constexpr std::string_view kClosedBeforeFinished = "The app closed before this host finished";
constexpr std::string_view kClosedWhileRunning =
    "The app closed before this host finished; the command may still have run on the host";

}  // namespace

Store::Status cancel_interrupted_fleet_runs(Store& store, const std::vector<Uuid>& registered, std::int64_t now) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto read = [](const sql::Statement& row) -> sql::Result<Uuid> {
      sql::RowReader r(row);
      return r.finish(r.uuid(0));
    };
    auto running = sql::query_all(db, "SELECT id FROM fleet_runs WHERE status='running'", read);
    if (!running) return tl::unexpected(std::move(running.error()));
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    for (const Uuid& id : *running) {
      if (std::find(registered.begin(), registered.end(), id) != registered.end()) continue;
      // A host that had started (its start is stored) may have gone on:
      // the program's end does not stop a command on the host.
      if (auto ok = sql::run(db,
                             "UPDATE fleet_results SET status='cancelled', finished_at=COALESCE(finished_at, ?4), "
                             "message=CASE status WHEN 'waiting' THEN ?2 ELSE ?3 END "
                             "WHERE run_id=?1 AND status IN ('waiting','running','checking')",
                             id, kClosedBeforeFinished, kClosedWhileRunning, now);
          !ok) {
        return ok;
      }
      auto results = results_of(db, id);
      if (!results) return tl::unexpected(std::move(results.error()));
      if (auto ok = sql::run(db, "UPDATE fleet_runs SET status='interrupted', finished_at=?2, counts=?3 WHERE id=?1", id,
                             now, json::to_json(counts_from_results(*results)));
          !ok) {
        return ok;
      }
    }
    return transaction->commit();
  });
}

std::map<Uuid, bool> read_host_platforms(Store& store) {
  std::map<Uuid, bool> platforms;
  auto stored = store.get_setting<std::map<std::string, bool>>(settings_key::kFleetHostPlatforms);
  if (!stored || !*stored) return platforms;
  for (const auto& [id, windows] : **stored) {
    if (auto parsed = Uuid::parse(id)) platforms.emplace(*parsed, windows);
  }
  return platforms;
}

Store::Status remember_host_platform(Store& store, const Uuid& host_id, bool windows) {
  return edit_setting_text(
      store, settings_key::kFleetHostPlatforms,
      [&](const std::optional<std::string>& stored) -> tl::expected<std::optional<std::string>, CoreError> {
        std::map<std::string, bool> platforms;
        if (stored) {
          if (auto read = json::from_text<std::map<std::string, bool>>(*stored)) platforms = std::move(*read);
        }
        const std::string key = host_id.to_string();
        if (auto known = platforms.find(key); known != platforms.end() && known->second == windows) {
          return std::optional<std::string>();
        }
        platforms[key] = windows;
        return json::to_json(platforms);
      });
}

}  // namespace qor
