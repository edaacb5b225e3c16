// The clips table: the recent list and the user's own clips, per host or
// global. The scope is bound as one parameter (NULL or the host id) and
// compared with `host_id IS ?` so that NULL matches NULL.

#include <mutex>
#include <string>
#include <utility>

#include "qor/base/text.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr std::string_view kClipColumns =
    "id,host_id,text,label,pinned,run_on_send,source,sort_order,created_at,updated_at";

template <typename T>
tl::unexpected<CoreError> fail(tl::expected<T, CoreError>& result) {
  return tl::unexpected(std::move(result.error()));
}

sql::Result<Clip> clip_from_row(const sql::Statement& row) {
  Clip clip;
  auto id = row.text(0);
  if (!id) return fail(id);
  clip.id = sql::row_uuid(*id);
  auto host = row.opt_text(1);
  if (!host) return fail(host);
  clip.host_id = sql::row_opt_uuid(*host);
  auto text = row.text(2);
  if (!text) return fail(text);
  clip.text = std::move(*text);
  auto label = row.opt_text(3);
  if (!label) return fail(label);
  clip.label = std::move(*label);
  auto pinned = row.i64(4);
  if (!pinned) return fail(pinned);
  clip.pinned = *pinned != 0;
  auto run = row.i64(5);
  if (!run) return fail(run);
  clip.run_on_send = *run != 0;
  auto source = row.text(6);
  if (!source) return fail(source);
  clip.source = clip_source_from_text(*source);
  auto sort = row.i64(7);
  if (!sort) return fail(sort);
  clip.sort_order = *sort;
  auto created = row.i64(8);
  if (!created) return fail(created);
  clip.created_at = *created;
  auto updated = row.i64(9);
  if (!updated) return fail(updated);
  clip.updated_at = *updated;
  return clip;
}

sql::Result<std::vector<Clip>> read_clips(sql::Statement& statement) {
  std::vector<Clip> clips;
  for (;;) {
    auto more = statement.step();
    if (!more) return fail(more);
    if (!*more) return clips;
    auto clip = clip_from_row(statement);
    if (!clip) return fail(clip);
    clips.push_back(std::move(*clip));
  }
}

// One counter over the whole table, whatever the scope.
sql::Result<std::int64_t> next_clip_sort_order(sql::Connection& db) {
  auto statement = db.prepare("SELECT coalesce(max(sort_order),0)+1 FROM clips");
  if (!statement) return fail(statement);
  auto row = statement->step();
  if (!row) return fail(row);
  if (!*row) return tl::unexpected(CoreError::db("no next sort order"));
  return statement->i64(0);
}

sql::Result<Clip> get_clip_locked(sql::Connection& db, const Uuid& id) {
  auto statement = db.prepare("SELECT " + std::string(kClipColumns) + " FROM clips WHERE id=?1");
  if (!statement) return fail(statement);
  if (auto ok = statement->bind(1, id.to_string()); !ok) return fail(ok);
  auto row = statement->step();
  if (!row) return fail(row);
  if (!*row) return tl::unexpected(CoreError::not_found("clip"));
  return clip_from_row(*statement);
}

sql::Status restore_clip_locked(sql::Connection& db, const Clip& clip) {
  auto statement = db.prepare(
      "INSERT INTO clips (" + std::string(kClipColumns) +
      ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)\n"
      "             ON CONFLICT(id) DO UPDATE SET host_id=excluded.host_id, text=excluded.text,\n"
      "             label=excluded.label, pinned=excluded.pinned, run_on_send=excluded.run_on_send,\n"
      "             sort_order=excluded.sort_order, updated_at=excluded.updated_at");
  if (!statement) return fail(statement);
  if (auto ok = statement->bind(1, clip.id.to_string()); !ok) return ok;
  if (auto ok = statement->bind(2, sql::bind_opt_uuid(clip.host_id)); !ok) return ok;
  if (auto ok = statement->bind(3, clip.text); !ok) return ok;
  if (auto ok = statement->bind(4, clip.label); !ok) return ok;
  if (auto ok = statement->bind_flag(5, clip.pinned); !ok) return ok;
  if (auto ok = statement->bind_flag(6, clip.run_on_send); !ok) return ok;
  if (auto ok = statement->bind(7, clip_source_text(clip.source)); !ok) return ok;
  if (auto ok = statement->bind(8, clip.sort_order); !ok) return ok;
  if (auto ok = statement->bind(9, clip.created_at); !ok) return ok;
  if (auto ok = statement->bind(10, clip.updated_at); !ok) return ok;
  return statement->execute();
}

}  // namespace

Store::Result<std::vector<Clip>> Store::list_clips(const std::optional<Uuid>& host_id) {
  std::lock_guard lock(mutex_);
  auto statement = conn_.prepare("SELECT " + std::string(kClipColumns) +
                                 " FROM clips WHERE host_id IS NULL OR host_id=?1\n"
                                 "             ORDER BY sort_order DESC");
  if (!statement) return fail(statement);
  if (auto ok = statement->bind(1, sql::bind_opt_uuid(host_id)); !ok) return fail(ok);
  return read_clips(*statement);
}

Store::Result<Clip> Store::get_clip(const Uuid& id) {
  std::lock_guard lock(mutex_);
  return get_clip_locked(conn_, id);
}

Store::Result<Clip> Store::capture_clip(std::string_view text, const std::optional<Uuid>& host_id,
                                        ClipSource source, std::uint32_t keep) {
  const std::optional<std::string> scope = sql::bind_opt_uuid(host_id);
  std::string id;
  {
    std::lock_guard lock(mutex_);
    auto transaction = sql::Transaction::begin(conn_);
    if (!transaction) return fail(transaction);
    const std::int64_t now = now_ms();
    auto next = next_clip_sort_order(conn_);
    if (!next) return fail(next);
    {
      auto find = conn_.prepare("SELECT id FROM clips WHERE text=?1 AND host_id IS ?2");
      if (!find) return fail(find);
      if (auto ok = find->bind(1, text); !ok) return fail(ok);
      if (auto ok = find->bind(2, scope); !ok) return fail(ok);
      auto row = find->step();
      if (!row) return fail(row);
      if (*row) {
        auto found = find->text(0);
        if (!found) return fail(found);
        id = std::move(*found);
      }
    }
    if (!id.empty()) {
      auto update = conn_.prepare("UPDATE clips SET sort_order=?2, updated_at=?3 WHERE id=?1");
      if (!update) return fail(update);
      if (auto ok = update->bind(1, id); !ok) return fail(ok);
      if (auto ok = update->bind(2, *next); !ok) return fail(ok);
      if (auto ok = update->bind(3, now); !ok) return fail(ok);
      if (auto ok = update->execute(); !ok) return fail(ok);
    } else {
      id = Uuid::v4().to_string();
      auto insert = conn_.prepare("INSERT INTO clips (" + std::string(kClipColumns) +
                                  ") VALUES (?1,?2,?3,NULL,0,0,?4,?5,?6,?6)");
      if (!insert) return fail(insert);
      if (auto ok = insert->bind(1, id); !ok) return fail(ok);
      if (auto ok = insert->bind(2, scope); !ok) return fail(ok);
      if (auto ok = insert->bind(3, text); !ok) return fail(ok);
      if (auto ok = insert->bind(4, clip_source_text(source)); !ok) return fail(ok);
      if (auto ok = insert->bind(5, *next); !ok) return fail(ok);
      if (auto ok = insert->bind(6, now); !ok) return fail(ok);
      if (auto ok = insert->execute(); !ok) return fail(ok);
    }
    {
      auto trim = conn_.prepare(
          "DELETE FROM clips WHERE pinned=0 AND host_id IS ?1 AND id NOT IN (\n"
          "                SELECT id FROM clips WHERE pinned=0 AND host_id IS ?1\n"
          "                ORDER BY sort_order DESC LIMIT ?2)");
      if (!trim) return fail(trim);
      if (auto ok = trim->bind(1, scope); !ok) return fail(ok);
      if (auto ok = trim->bind(2, std::int64_t{keep == 0 ? 1 : keep}); !ok) return fail(ok);
      if (auto ok = trim->execute(); !ok) return fail(ok);
    }
    if (auto ok = transaction->commit(); !ok) return fail(ok);
  }
  return get_clip(sql::row_uuid(id));
}

Store::Result<Clip> Store::save_clip(const std::optional<Uuid>& id, const ClipInput& input) {
  const std::string_view text = strip_trailing_line_breaks(input.text);
  if (trim_white_space(text).empty()) return tl::unexpected(CoreError::invalid_input("the entry is empty"));
  if (text.size() > kClipMaxBytes) return tl::unexpected(CoreError::invalid_input("the entry is too long"));
  const std::int64_t now = now_ms();
  std::optional<std::string> label;
  if (input.label) {
    const std::string_view trimmed = trim_white_space(*input.label);
    if (!trimmed.empty()) label = std::string(trimmed);
  }

  // One transaction: a delete or a capture between reading the clip and
  // writing it back must neither be undone nor share its place.
  std::lock_guard lock(mutex_);
  auto transaction = sql::Transaction::begin(conn_);
  if (!transaction) return fail(transaction);
  Clip clip;
  if (id) {
    auto stored = get_clip_locked(conn_, *id);
    if (!stored) return fail(stored);
    clip = std::move(*stored);
  } else {
    clip.id = Uuid::v4();
    clip.source = ClipSource::Manual;
    clip.created_at = now;
  }
  // A new clip, or one moved to another list, goes to the top.
  if (!id || clip.host_id != input.host_id) {
    auto next = next_clip_sort_order(conn_);
    if (!next) return fail(next);
    clip.sort_order = *next;
  }
  clip.host_id = input.host_id;
  clip.text = std::string(text);
  clip.label = std::move(label);
  clip.pinned = input.pinned;
  clip.run_on_send = input.run_on_send;
  clip.updated_at = now;
  if (auto ok = restore_clip_locked(conn_, clip); !ok) return fail(ok);
  if (auto ok = transaction->commit(); !ok) return fail(ok);
  return clip;
}

Store::Status Store::restore_clip(const Clip& clip) {
  std::lock_guard lock(mutex_);
  return restore_clip_locked(conn_, clip);
}

Store::Result<Clip> Store::delete_clip(const Uuid& id) {
  std::lock_guard lock(mutex_);
  auto transaction = sql::Transaction::begin(conn_);
  if (!transaction) return fail(transaction);
  auto clip = get_clip_locked(conn_, id);
  if (!clip) return fail(clip);
  auto statement = conn_.prepare("DELETE FROM clips WHERE id=?1");
  if (!statement) return fail(statement);
  if (auto ok = statement->bind(1, id.to_string()); !ok) return fail(ok);
  if (auto ok = statement->execute(); !ok) return fail(ok);
  if (auto ok = transaction->commit(); !ok) return fail(ok);
  return clip;
}

Store::Status Store::reorder_clips(const std::vector<Uuid>& ids) {
  std::lock_guard lock(mutex_);
  auto transaction = sql::Transaction::begin(conn_);
  if (!transaction) return fail(transaction);
  auto next = next_clip_sort_order(conn_);
  if (!next) return fail(next);
  const auto n = static_cast<std::int64_t>(ids.size());
  auto statement = conn_.prepare("UPDATE clips SET sort_order=?2 WHERE id=?1");
  if (!statement) return fail(statement);
  for (std::int64_t i = 0; i < n; ++i) {
    statement->reset();
    if (auto ok = statement->bind(1, ids[static_cast<std::size_t>(i)].to_string()); !ok) return ok;
    if (auto ok = statement->bind(2, *next + n - i); !ok) return ok;
    if (auto ok = statement->execute(); !ok) return ok;
  }
  return transaction->commit();
}

Store::Result<std::uint64_t> Store::clear_recent_clips(const std::optional<Uuid>& host_id) {
  std::lock_guard lock(mutex_);
  auto statement = conn_.prepare("DELETE FROM clips WHERE pinned=0 AND host_id IS ?1");
  if (!statement) return fail(statement);
  if (auto ok = statement->bind(1, sql::bind_opt_uuid(host_id)); !ok) return fail(ok);
  if (auto ok = statement->execute(); !ok) return fail(ok);
  return static_cast<std::uint64_t>(conn_.changes());
}

}  // namespace qor
