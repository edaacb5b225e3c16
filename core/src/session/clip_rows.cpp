// The clips table: the recent list and the user's own clips, per host or
// global. The scope is bound as one parameter (NULL or the host id) and
// compared with `host_id IS ?` so that NULL matches NULL.

#include <string>
#include <utility>

#include "qor/events/events.hpp"
#include "qor/base/text.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/inventory_ids.hpp"
#include "qor/session/clip_rows.hpp"
#include "qor/store/backup_merge.hpp"
#include "qor/store/sql_rows.hpp"

namespace qor {
namespace {

using sql::RowReader;

constexpr std::string_view kClipColumns =
    "id,host_id,text,label,pinned,run_on_send,source,sort_order,created_at,updated_at";

// The clip columns of the rows the rest of the query picks.
std::string select_clips(std::string_view rest) {
  return "SELECT " + std::string(kClipColumns) + " FROM clips " + std::string(rest);
}

sql::Result<Clip> clip_from_row(const sql::Statement& row) {
  RowReader r(row);
  Clip clip;
  clip.id = r.uuid(0);
  clip.host_id = r.opt_uuid(1);
  clip.text = r.text(2);
  clip.label = r.opt_text(3);
  clip.pinned = r.boolean(4);
  clip.run_on_send = r.boolean(5);
  clip.source = clip_source_from_text(r.text(6));
  clip.sort_order = r.i64(7);
  clip.created_at = r.i64(8);
  clip.updated_at = r.i64(9);
  return r.finish(std::move(clip));
}

sql::Result<std::int64_t> first_i64(const sql::Statement& row) { return row.i64(0); }

// One counter over the whole table, whatever the scope.
sql::Result<std::int64_t> next_clip_sort_order(sql::Connection& db) {
  auto next = sql::query_first(db, "SELECT coalesce(max(sort_order),0)+1 FROM clips", first_i64);
  if (!next) return tl::unexpected(std::move(next.error()));
  if (!*next) return tl::unexpected(CoreError::db("no next sort order"));
  return **next;
}

sql::Result<Clip> get_clip_locked(sql::Connection& db, const Uuid& id) {
  auto clip = sql::query_first(db, select_clips("WHERE id=?1"), clip_from_row, id);
  if (!clip) return tl::unexpected(std::move(clip.error()));
  if (!*clip) return tl::unexpected(CoreError::not_found("clip"));
  return std::move(**clip);
}

sql::Status restore_clip_locked(sql::Connection& db, const Clip& clip) {
  return sql::run(db,
                  "INSERT INTO clips (" + std::string(kClipColumns) +
                      ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)\n"
                      "             ON CONFLICT(id) DO UPDATE SET host_id=excluded.host_id, text=excluded.text,\n"
                      "             label=excluded.label, pinned=excluded.pinned, run_on_send=excluded.run_on_send,\n"
                      "             sort_order=excluded.sort_order, updated_at=excluded.updated_at",
                  clip.id, clip.host_id, clip.text, clip.label, clip.pinned, clip.run_on_send,
                  clip_source_text(clip.source), clip.sort_order, clip.created_at, clip.updated_at);
}

// Moves the clip of that text in the scope to the top, or adds it there;
// returns its id.
sql::Result<Uuid> put_captured(sql::Connection& db, std::string_view text, const std::optional<Uuid>& host_id,
                               ClipSource source, std::int64_t sort_order, std::int64_t now) {
  auto found =
      sql::query_first(db, "SELECT id FROM clips WHERE text=?1 AND host_id IS ?2", sql::first_text, text, host_id);
  if (!found) return tl::unexpected(std::move(found.error()));
  if (*found) {
    auto moved = sql::run(db, "UPDATE clips SET sort_order=?2, updated_at=?3 WHERE id=?1", **found, sort_order, now);
    if (!moved) return tl::unexpected(std::move(moved.error()));
    return sql::row_uuid(**found);
  }
  const Uuid id = Uuid::v4();
  auto added =
      sql::run(db, "INSERT INTO clips (" + std::string(kClipColumns) + ") VALUES (?1,?2,?3,NULL,0,0,?4,?5,?6,?6)", id,
               host_id, text, clip_source_text(source), sort_order, now);
  if (!added) return tl::unexpected(std::move(added.error()));
  return id;
}

using K = ObjectKind;

std::string first_line(const Clip& c) {
  const std::string_view text = trim_white_space(c.text);
  const auto end = text.find('\n');
  return std::string(end == std::string_view::npos ? text : text.substr(0, end));
}

// Clips are recognised by their text in the same scope; a clip of a copied
// host belongs to the copy.
BackupMerge clip_merge() {
  return BackupMerge{
      .kind = K::Clip,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            std::erase_if(p.clips,
                          [](const Clip& c) { return c.text.size() > kClipMaxBytes || trim_white_space(c.text).empty(); });
            drop_repeated_ids(p.clips, "clip", first_line, notes);
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.clips); },
      .match =
          [](ImportPlan& plan) {
            auto file_host = [&](const std::optional<Uuid>& id) {
              return id ? translate_reference(plan, K::Host, *id).value_or(*id).to_string() : std::string();
            };
            match_import_records(
                plan, K::Clip,
                match_entries(plan.file->clips, [&](const Clip& c) { return file_host(c.host_id) + "|" + c.text; }),
                match_entries(plan.current->clips, [](const Clip& c) { return id_text(c.host_id) + "|" + c.text; }), true);
          },
      .describe =
          [](ImportPlan& plan) {
            const BackupPayload& f = *plan.file;
            describe_records(plan, K::Clip, f.clips, plan.current->clips, true,
                             [&](const Clip& r, const Clip* o, ImportConflict& item, ImportDifferences& d) {
                               item.name = first_line(r);
                               if (r.host_id) {
                                 if (const Host* h = find_record(f.hosts, r.host_id->to_string())) item.detail = h->name;
                               }
                               if (!o) return;
                               item.existing_name = first_line(*o);
                               d.add_if(r.text != o->text, "text");
                               d.add_if(r.label != o->label, "label");
                               d.add_if(r.pinned != o->pinned || r.run_on_send != o->run_on_send, "options");
                               d.add_if(translate_reference(plan, K::Host, r.host_id) != o->host_id, "host");
                             });
          },
      .follow = [](ImportMerge& m) { m.follow_host(K::Clip, m.plan.file->clips); },
      .write =
          [](ImportMerge& m) {
            m.write(K::Clip, m.plan.file->clips, m.set.records.clips, [&](Clip& clip, const MergeResolution& r) {
              clip.id = ImportMerge::target_uuid(r);
              clip.host_id = m.ref(K::Host, clip.host_id);
              return true;
            });
          },
  };
}

}  // namespace

Store::Result<std::vector<Clip>> list_clips(Store& store, const std::optional<Uuid>& host_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::vector<Clip>> {
    return sql::query_all(db, select_clips("WHERE host_id IS NULL OR host_id=?1 ORDER BY sort_order DESC"),
                          clip_from_row, host_id);
  });
}

Store::Result<Clip> get_clip(Store& store, const Uuid& id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<Clip> { return get_clip_locked(db, id); });
}

Store::Result<Clip> capture_clip(Store& store, std::string_view text, const std::optional<Uuid>& host_id,
                                 ClipSource source, std::uint32_t keep) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<Clip> {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    auto next = next_clip_sort_order(db);
    if (!next) return tl::unexpected(std::move(next.error()));
    auto id = put_captured(db, text, host_id, source, *next, now_ms());
    if (!id) return tl::unexpected(std::move(id.error()));
    auto trimmed = sql::run(db,
                            "DELETE FROM clips WHERE pinned=0 AND host_id IS ?1 AND id NOT IN (\n"
                            "                SELECT id FROM clips WHERE pinned=0 AND host_id IS ?1\n"
                            "                ORDER BY sort_order DESC LIMIT ?2)",
                            host_id, std::int64_t{keep == 0 ? 1 : keep});
    if (!trimmed) return tl::unexpected(std::move(trimmed.error()));
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return get_clip_locked(db, *id);
  });
}

Store::Result<Clip> save_clip(Store& store, const std::optional<Uuid>& id, const ClipInput& input) {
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
  return store.with_connection([&](sql::Connection& db) -> Store::Result<Clip> {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    Clip clip;
    if (id) {
      auto stored = get_clip_locked(db, *id);
      if (!stored) return tl::unexpected(std::move(stored.error()));
      clip = std::move(*stored);
    } else {
      clip.id = Uuid::v4();
      clip.source = ClipSource::Manual;
      clip.created_at = now;
    }
    // A new clip, or one moved to another list, goes to the top.
    if (!id || clip.host_id != input.host_id) {
      auto next = next_clip_sort_order(db);
      if (!next) return tl::unexpected(std::move(next.error()));
      clip.sort_order = *next;
    }
    clip.host_id = input.host_id;
    clip.text = std::string(text);
    clip.label = std::move(label);
    clip.pinned = input.pinned;
    clip.run_on_send = input.run_on_send;
    clip.updated_at = now;
    if (auto ok = restore_clip_locked(db, clip); !ok) return tl::unexpected(std::move(ok.error()));
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return clip;
  });
}

Store::Status restore_clip(Store& store, const Clip& clip) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status { return restore_clip_locked(db, clip); });
}

Store::Result<Clip> delete_clip(Store& store, const Uuid& id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<Clip> {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    auto clip = get_clip_locked(db, id);
    if (!clip) return clip;
    if (auto ok = sql::run(db, "DELETE FROM clips WHERE id=?1", id); !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return clip;
  });
}

Store::Status reorder_clips(Store& store, const std::vector<Uuid>& ids) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    auto next = next_clip_sort_order(db);
    if (!next) return tl::unexpected(std::move(next.error()));
    const auto n = static_cast<std::int64_t>(ids.size());
    auto statement = db.prepare("UPDATE clips SET sort_order=?2 WHERE id=?1");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    for (std::int64_t i = 0; i < n; ++i) {
      statement->reset();
      if (auto ok = sql::bind_values(*statement, ids[static_cast<std::size_t>(i)], *next + n - i); !ok) {
        return ok;
      }
      if (auto ok = statement->execute(); !ok) return ok;
    }
    return transaction->commit();
  });
}

Store::Result<std::uint64_t> clear_recent_clips(Store& store, const std::optional<Uuid>& host_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::uint64_t> {
    if (auto ok = sql::run(db, "DELETE FROM clips WHERE pinned=0 AND host_id IS ?1", host_id); !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
    return static_cast<std::uint64_t>(db.changes());
  });
}

void add_clip_cleanups(InventoryCleanups& cleanups) {
  cleanups.add([](sql::Connection& db, const InventoryRemoval& removal) {
    return run_for_each_id(db, "DELETE FROM clips WHERE host_id=?1", removal.hosts);
  });
}

// Restoring hosts alone takes the host clips with them; the global clips
// go only with their own category.
void add_clip_backup_part(BackupParts& parts) {
  parts.add(BackupPart{
      {{"clips", std::string(kClipColumns), std::string(kClipColumns)}},
      [](Store& store, BackupPayload& payload, bool) -> Store::Status {
        return store.with_connection([&](sql::Connection& db) -> Store::Status {
          auto clips = sql::query_all(db, select_clips("ORDER BY sort_order"), clip_from_row);
          if (!clips) return tl::unexpected(std::move(clips.error()));
          payload.clips = std::move(*clips);
          return {};
        });
      },
      [](sql::Connection& db, const std::vector<BackupCategory>& categories) -> sql::Status {
        if (has_category(categories, BackupCategory::Clips)) return db.exec("DELETE FROM clips;");
        if (has_category(categories, BackupCategory::Hosts)) return db.exec("DELETE FROM clips WHERE host_id IS NOT NULL;");
        return {};
      },
      [](sql::Connection& db, const RestoreSet& set) -> sql::Status {
        for (const Clip& c : set.records.clips) {
          if (auto ok = restore_clip_locked(db, c); !ok) return ok;
        }
        return {};
      },
      [](sql::Connection& db) -> sql::Status {
        auto hosts = inventory_ids_json(db, InventoryRows::Hosts);
        if (!hosts) return tl::unexpected(std::move(hosts.error()));
        return sql::run(db, "DELETE FROM clips WHERE host_id IS NOT NULL AND host_id NOT IN (SELECT value FROM json_each(?1))",
                        *hosts);
      },
      {clip_merge()},
      {{180, Event(EventKind::ClipsChanged, ClipsChanged{std::nullopt})}},
      [](BackupPayload& payload, std::span<const BackupCategory> categories, bool) {
        // A host's clips go with the hosts.
        if (!has_category(categories, BackupCategory::Hosts)) {
          std::erase_if(payload.clips, [](const Clip& clip) { return clip.host_id.has_value(); });
        }
        if (!has_category(categories, BackupCategory::Clips)) payload.clips.clear();
      },
      [](BackupPayload& payload, std::span<const BackupCategory> categories) {
        if (has_category(categories, BackupCategory::Hosts)) {
          std::erase_if(payload.clips, [](const Clip& clip) { return clip.host_id.has_value(); });
        }
        if (has_category(categories, BackupCategory::Clips)) payload.clips.clear();
      }});
}

}  // namespace qor
