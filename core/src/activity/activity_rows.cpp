#include <string>
#include <variant>
#include <vector>

#include "qor/events/events.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/store/backup_merge.hpp"
#include "qor/store/sql_rows.hpp"

namespace qor {
namespace {

constexpr std::string_view kActivityColumns = "id,at,kind,host_id,host_name,account,summary,detail";
// Every column but the id, which the store gives.
constexpr std::string_view kActivityWritten = "at,kind,host_id,host_name,account,summary,detail";

// One row of the activity columns, in their order.
sql::Result<ActivityEntry> activity_from_row(const sql::Statement& row) {
  ActivityEntry entry;
  auto id = row.i64(0);
  if (!id) return tl::unexpected(std::move(id.error()));
  auto at = row.i64(1);
  if (!at) return tl::unexpected(std::move(at.error()));
  auto kind = row.text(2);
  if (!kind) return tl::unexpected(std::move(kind.error()));
  auto host_id = row.opt_text(3);
  if (!host_id) return tl::unexpected(std::move(host_id.error()));
  auto host_name = row.opt_text(4);
  if (!host_name) return tl::unexpected(std::move(host_name.error()));
  auto account = row.opt_text(5);
  if (!account) return tl::unexpected(std::move(account.error()));
  auto summary = row.text(6);
  if (!summary) return tl::unexpected(std::move(summary.error()));
  auto detail = row.opt_text(7);
  if (!detail) return tl::unexpected(std::move(detail.error()));
  entry.id = *id;
  entry.at = *at;
  entry.kind = activity_kind_from_text(*kind);
  entry.host_id = sql::row_opt_uuid(*host_id);
  entry.host_name = std::move(*host_name);
  entry.account = std::move(*account);
  entry.summary = std::move(*summary);
  entry.detail = std::move(*detail);
  return entry;
}

}  // namespace

namespace {

using Parameter = std::variant<std::int64_t, std::string>;

// A query's parameters, numbered in the order the filters are added: host,
// kinds, since, until, cursor, then the limit.
struct ActivityFilter {
  std::vector<Parameter> parameters;

  std::string add(Parameter value) {
    parameters.push_back(std::move(value));
    std::string placeholder(1, '?');
    placeholder += std::to_string(parameters.size());
    return placeholder;
  }
};

// The activity columns read through the alias `a`.
std::string aliased_columns() {
  std::string out;
  std::string_view rest = kActivityColumns;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (!out.empty()) out += ',';
    out += "a.";
    out += rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return out;
}

// One host's entries are those the host owns, walked in the entry index by
// host, merged in entry order with the others that name it, walked in the
// filing's key (its id column read from the filing, so that walk needs no
// sort): each walk stops at the page's end, so a host's page costs only its
// own rows. The second walk leaves out the host's own entries, which an
// earlier filing also filed under their host, so each is listed once.
std::string build_activity_sql(const ActivityQuery& query, std::uint32_t page_size, ActivityFilter& filter) {
  std::string host;
  if (query.host_id) host = filter.add(query.host_id->to_string());
  std::vector<std::string> conditions;
  if (!query.kinds.empty()) {
    std::string placeholders;
    for (ActivityKind kind : query.kinds) {
      if (!placeholders.empty()) placeholders += ',';
      placeholders += filter.add(std::string(activity_kind_text(kind)));
    }
    conditions.push_back("a.kind IN (" + placeholders + ")");
  }
  if (query.since) conditions.push_back("a.at>=" + filter.add(*query.since));
  if (query.until) conditions.push_back("a.at<" + filter.add(*query.until));
  std::string before;
  if (query.before_id) before = filter.add(*query.before_id);
  const std::string limit = filter.add(std::int64_t{page_size} + 1);

  auto where = [&](std::vector<std::string> all, std::string_view id_column) {
    all.insert(all.end(), conditions.begin(), conditions.end());
    if (!before.empty()) all.push_back(std::string(id_column) + "<" + before);
    std::string text;
    for (const std::string& condition : all) {
      text += text.empty() ? " WHERE " : " AND ";
      text += condition;
    }
    return text;
  };
  const std::string columns = aliased_columns();
  if (host.empty()) {
    return "SELECT " + columns + " FROM activity a" + where({}, "a.id") + " ORDER BY a.id DESC LIMIT " + limit;
  }
  return "SELECT " + columns + " FROM activity a" + where({"a.host_id=" + host}, "a.id") +
         " UNION ALL SELECT h.activity_id" + columns.substr(columns.find(',')) +
         " FROM activity_hosts h JOIN activity a ON a.id=h.activity_id" +
         where({"h.host_id=" + host, "a.host_id IS NOT " + host}, "h.activity_id") + " ORDER BY 1 DESC LIMIT " + limit;
}

sql::Result<std::uint64_t> delete_count(sql::Connection& db, sql::Statement& statement) {
  if (auto ok = statement.execute(); !ok) return tl::unexpected(std::move(ok.error()));
  return static_cast<std::uint64_t>(db.changes());
}

}  // namespace

ActivityRow activity_row(const ActivityInput& input) {
  ActivityRow row;
  row.at = input.at;
  row.kind = input.kind;
  row.host_id = input.host_id;
  row.host_name = input.host_name;
  row.account = input.account;
  row.summary = input.summary;
  if (input.detail) row.detail = json::to_json(*input.detail);
  return row;
}

Store::Result<ActivityEntry> insert_activity(Store& store, const ActivityRow& row) {
  return store.with_connection([&](sql::Connection& db) { return insert_activity(db, row); });
}

Store::Result<ActivityEntry> insert_activity(sql::Connection& db, const ActivityRow& row) {
  {
    auto insert = db.prepare(
        "INSERT INTO activity (" + std::string(kActivityWritten) + ")\n             VALUES (?1,?2,?3,?4,?5,?6,?7)");
    if (!insert) return tl::unexpected(std::move(insert.error()));
    sql::Status bound = insert->bind(1, row.at);
    if (bound) bound = insert->bind(2, activity_kind_text(row.kind));
    if (bound) bound = insert->bind(3, sql::bind_opt_uuid(row.host_id));
    if (bound) bound = insert->bind(4, row.host_name);
    if (bound) bound = insert->bind(5, row.account);
    if (bound) bound = insert->bind(6, row.summary);
    if (bound) bound = insert->bind(7, row.detail);
    if (!bound) return tl::unexpected(std::move(bound.error()));
    if (auto ok = insert->execute(); !ok) return tl::unexpected(std::move(ok.error()));
  }
  auto select = db.prepare("SELECT " + std::string(kActivityColumns) + " FROM activity WHERE id=?1");
  if (!select) return tl::unexpected(std::move(select.error()));
  if (auto ok = select->bind(1, db.last_insert_rowid()); !ok) return tl::unexpected(std::move(ok.error()));
  auto found = select->step();
  if (!found) return tl::unexpected(std::move(found.error()));
  if (!*found) return tl::unexpected(CoreError::db("query returned no rows"));
  return activity_from_row(*select);
}

Store::Result<ActivityPage> query_activity(Store& store, const ActivityQuery& query) {
  const std::uint32_t page_size = activity_page_size(query.limit);
  ActivityFilter filter;
  const std::string text = build_activity_sql(query, page_size, filter);

  ActivityPage page;
  page.entries.reserve(page_size + 1);
  auto read = store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto statement = db.prepare(text);
    if (!statement) return tl::unexpected(std::move(statement.error()));
    for (std::size_t i = 0; i < filter.parameters.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      auto ok = std::visit([&](const auto& value) { return statement->bind(index, value); }, filter.parameters[i]);
      if (!ok) return tl::unexpected(std::move(ok.error()));
    }
    for (;;) {
      auto more = statement->step();
      if (!more) return tl::unexpected(std::move(more.error()));
      if (!*more) break;
      auto entry = activity_from_row(*statement);
      if (!entry) return tl::unexpected(std::move(entry.error()));
      page.entries.push_back(std::move(*entry));
    }
    return {};
  });
  if (!read) return tl::unexpected(std::move(read.error()));
  // One row more than the page was asked for: it only tells that an older
  // page exists.
  if (page.entries.size() > page_size) {
    page.entries.resize(page_size);
    page.next_before_id = page.entries.back().id;
  }
  return page;
}

Store::Result<std::uint64_t> clear_activity(Store& store) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::uint64_t> {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    if (auto links = db.exec("DELETE FROM activity_hosts"); !links) return tl::unexpected(std::move(links.error()));
    auto statement = db.prepare("DELETE FROM activity");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    auto count = delete_count(db, *statement);
    if (!count) return count;
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return count;
  });
}

Store::Result<std::uint64_t> prune_activity(Store& store, std::int64_t cutoff_ms) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::uint64_t> {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    auto links = sql::run(db, "DELETE FROM activity_hosts WHERE activity_id IN (SELECT id FROM activity WHERE at<?1)",
                          cutoff_ms);
    if (!links) return tl::unexpected(std::move(links.error()));
    auto statement = db.prepare("DELETE FROM activity WHERE at<?1");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    if (auto ok = statement->bind(1, cutoff_ms); !ok) return tl::unexpected(std::move(ok.error()));
    auto count = delete_count(db, *statement);
    if (!count) return count;
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return count;
  });
}

// Restored entries take new ids after the entries already kept.
void add_activity_backup_part(BackupParts& parts) {
  parts.add(BackupPart{
      {{"activity", std::string(kActivityColumns), std::string(kActivityWritten), {}, "id"}},
      [](Store& store, BackupPayload& payload, bool) -> Store::Status {
        return store.with_connection([&](sql::Connection& db) -> Store::Status {
          auto rows = sql::query_all(db, "SELECT " + std::string(kActivityColumns) + " FROM activity ORDER BY id",
                                     activity_from_row);
          if (!rows) return tl::unexpected(std::move(rows.error()));
          payload.activity = std::move(*rows);
          return {};
        });
      },
      {},
      [](sql::Connection& db, const RestoreSet& set) -> sql::Status {
        for (const ActivityEntry& e : set.records.activity) {
          auto ok = sql::run(db,
                             "INSERT INTO activity (" + std::string(kActivityWritten) + ") VALUES (?1,?2,?3,?4,?5,?6,?7)",
                             e.at, activity_kind_text(e.kind), e.host_id, e.host_name, e.account, e.summary,
                             e.detail);
          if (!ok) return ok;
        }
        return {};
      },
      {},
      // A file's entries are all added, after the ones kept.
      {BackupMerge{.kind = std::nullopt,
                   .write =
                       [](ImportMerge& m) {
                         m.set.records.activity = m.plan.file->activity;
                         m.outcome.added.activity = static_cast<std::uint32_t>(m.plan.file->activity.size());
                       }}},
      {{210, Event(EventKind::ActivityCleared)}},
      [](BackupPayload& payload, std::span<const BackupCategory> categories, bool) {
        if (!has_category(categories, BackupCategory::Activity)) payload.activity.clear();
      },
      // A replace adds the file's entries to the log and deletes none.
      {}});
}

}  // namespace qor
