#include <utility>

#include "qor/events/events.hpp"
#include "qor/store/profile_rows.hpp"

#include "qor/log/log.hpp"
#include "qor/session/highlight.hpp"
#include "qor/store/backup_merge.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/base/text.hpp"
#include "qor/store/sql_rows.hpp"
#include "store/store_internal.hpp"

namespace qor {
namespace {

constexpr Logger kProfileRowsLog{"qor::store"};

tl::unexpected<CoreError> serialisation(const json::Error& error) {
  return tl::unexpected(CoreError::internal("serialisation: " + error.text()));
}

struct ProfileRow {
  std::string id;
  std::string data;
};

sql::Result<std::vector<ProfileRow>> select_rows(sql::Statement& statement) {
  std::vector<ProfileRow> rows;
  for (;;) {
    auto more = statement.step();
    if (!more) return tl::unexpected(std::move(more.error()));
    if (!*more) return rows;
    auto id = statement.text(0);
    if (!id) return tl::unexpected(std::move(id.error()));
    auto data = statement.text(1);
    if (!data) return tl::unexpected(std::move(data.error()));
    rows.push_back(ProfileRow{std::move(*id), std::move(*data)});
  }
}

// Takes the default mark from every other profile. A row whose JSON cannot
// be read loses only its flag: failing here would keep the store from ever
// getting a default again, and the row is already left out of every list.
sql::Status demote_other_defaults(sql::Connection& db, const std::string& keep_id) {
  std::vector<ProfileRow> rows;
  {
    auto statement = db.prepare("SELECT id, data FROM profiles WHERE is_default=1 AND id<>?1");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    if (auto ok = statement->bind(1, keep_id); !ok) return ok;
    auto read = select_rows(*statement);
    if (!read) return tl::unexpected(std::move(read.error()));
    rows = std::move(*read);
  }
  for (const ProfileRow& row : rows) {
    auto profile = json::from_text<TerminalProfile>(row.data);
    if (!profile) {
      kProfileRowsLog.warn("a stored terminal profile cannot be read; it is no longer the default",
                           {{"id", row.id}, {"reason", profile.error().text()}});
      auto statement = db.prepare("UPDATE profiles SET is_default=0 WHERE id=?1");
      if (!statement) return tl::unexpected(std::move(statement.error()));
      if (auto ok = statement->bind(1, row.id); !ok) return ok;
      if (auto ok = statement->execute(); !ok) return ok;
      continue;
    }
    profile->is_default = false;
    auto statement = db.prepare("UPDATE profiles SET data=?2, is_default=0 WHERE id=?1");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    if (auto ok = statement->bind(1, row.id); !ok) return ok;
    if (auto ok = statement->bind(2, json::to_json(*profile)); !ok) return ok;
    if (auto ok = statement->execute(); !ok) return ok;
  }
  return {};
}

}  // namespace

namespace store_detail {

sql::Result<std::vector<TerminalProfile>> list_profiles(sql::Connection& db) {
  auto statement = db.prepare("SELECT id, data FROM profiles ORDER BY is_default DESC");
  if (!statement) return tl::unexpected(std::move(statement.error()));
  auto rows = select_rows(*statement);
  if (!rows) return tl::unexpected(std::move(rows.error()));
  std::vector<TerminalProfile> profiles;
  profiles.reserve(rows->size());
  for (const ProfileRow& row : *rows) {
    auto profile = json::from_text<TerminalProfile>(row.data);
    if (!profile) {
      // One damaged row must not hide every other profile, nor keep the
      // vault from opening: it is skipped, and stays until it is deleted.
      kProfileRowsLog.warn("skipped a stored terminal profile that cannot be read",
                           {{"id", row.id}, {"reason", profile.error().text()}});
      continue;
    }
    profiles.push_back(std::move(*profile));
  }
  return profiles;
}

sql::Result<TerminalProfile> save_profile(sql::Connection& db, const TerminalProfile& profile) {
  if (auto ok = validate_profile(profile); !ok) return tl::unexpected(std::move(ok.error()));
  const std::string id = profile.id.to_string();
  const std::string data = json::to_json(profile);
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return tl::unexpected(std::move(transaction.error()));
  if (profile.is_default) {
    if (auto ok = demote_other_defaults(db, id); !ok) return tl::unexpected(std::move(ok.error()));
  }
  {
    auto statement = db.prepare(
        "INSERT INTO profiles (id,data,is_default) VALUES (?1,?2,?3)\n"
        "             ON CONFLICT(id) DO UPDATE SET data=excluded.data, is_default=excluded.is_default");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    if (auto ok = statement->bind(1, id); !ok) return tl::unexpected(std::move(ok.error()));
    if (auto ok = statement->bind(2, data); !ok) return tl::unexpected(std::move(ok.error()));
    if (auto ok = statement->bind_flag(3, profile.is_default); !ok) return tl::unexpected(std::move(ok.error()));
    if (auto ok = statement->execute(); !ok) return tl::unexpected(std::move(ok.error()));
  }
  if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
  return profile;
}

// Opening the store makes sure a profile exists: with none readable, the
// built-in default is saved.
sql::Status ensure_terminal_profile(sql::Connection& db) {
  auto profiles = list_profiles(db);
  if (!profiles) return tl::unexpected(std::move(profiles.error()));
  if (profiles->empty()) {
    auto saved = save_profile(db, default_terminal_profile());
    if (!saved) return tl::unexpected(std::move(saved.error()));
  }
  return {};
}

}  // namespace store_detail

Store::Result<std::vector<TerminalProfile>> list_profiles(Store& store) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::vector<TerminalProfile>> {
    return store_detail::list_profiles(db);
  });
}

Store::Result<TerminalProfile> save_profile(Store& store, const TerminalProfile& profile) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<TerminalProfile> { return store_detail::save_profile(db, profile); });
}

Store::Result<TerminalProfile> get_profile(Store& store, const Uuid& id) {
  std::string data;
  auto read = store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto statement = db.prepare("SELECT data FROM profiles WHERE id=?1");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    if (auto ok = statement->bind(1, id.to_string()); !ok) return tl::unexpected(std::move(ok.error()));
    auto row = statement->step();
    if (!row) return tl::unexpected(std::move(row.error()));
    if (!*row) return tl::unexpected(CoreError::not_found("profile " + id.to_string()));
    auto text = statement->text(0);
    if (!text) return tl::unexpected(std::move(text.error()));
    data = std::move(*text);
    return {};
  });
  if (!read) return tl::unexpected(std::move(read.error()));
  auto profile = json::from_text<TerminalProfile>(data);
  if (!profile) return serialisation(profile.error());
  return std::move(*profile);
}

sql::Status delete_profile_row(sql::Connection& db, const Uuid& id) {
  auto data = sql::query_first(db, "SELECT data FROM profiles WHERE id=?1", sql::first_text, id);
  if (!data) return tl::unexpected(std::move(data.error()));
  if (!*data) return tl::unexpected(CoreError::not_found("profile " + id.to_string()));
  auto profile = json::from_text<TerminalProfile>(**data);
  if (!profile) return serialisation(profile.error());
  if (profile->is_default) return tl::unexpected(CoreError::invalid_input("the default profile cannot be deleted"));
  return sql::run(db, "DELETE FROM profiles WHERE id=?1", id);
}

sql::Result<std::vector<std::string>> stored_profile_ids(sql::Connection& db) {
  return sql::query_all(db, "SELECT id FROM profiles", sql::first_text);
}

namespace {

// Exactly one default after a restore: the first marked one, by the order
// the rows came in, or the built-in profile when none is left.
sql::Status one_default_profile(sql::Connection& db) {
  auto defaults = sql::query_first(db, "SELECT count(*) FROM profiles WHERE is_default=1",
                                   [](const sql::Statement& s) { return s.i64(0); });
  if (!defaults) return tl::unexpected(std::move(defaults.error()));
  if (defaults->value_or(0) == 1) return {};
  std::vector<ProfileRow> rows;
  {
    auto statement = db.prepare("SELECT id, data FROM profiles ORDER BY is_default DESC, rowid");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    auto read = select_rows(*statement);
    if (!read) return tl::unexpected(std::move(read.error()));
    rows = std::move(*read);
  }
  if (rows.empty()) {
    const TerminalProfile profile = default_terminal_profile();
    return sql::run(db, "INSERT INTO profiles (id,data,is_default) VALUES (?1,?2,1)", profile.id,
                    json::to_json(profile));
  }
  bool first = true;
  for (const ProfileRow& row : rows) {
    auto profile = json::from_text<TerminalProfile>(row.data);
    if (!profile) return serialisation(profile.error());
    profile->is_default = first;
    if (auto ok = sql::run(db, "UPDATE profiles SET data=?2, is_default=?3 WHERE id=?1", row.id,
                           json::to_json(*profile), first);
        !ok) {
      return ok;
    }
    first = false;
  }
  return {};
}

using K = ObjectKind;

BackupMerge profile_merge() {
  return BackupMerge{
      .kind = K::Profile,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            std::erase_if(p.profiles, [&](const TerminalProfile& profile) {
              if (validate_name(profile.name) && profile.palette.size() == 16 && profile.font_size >= 6 &&
                  profile.font_size <= 48) {
                return false;
              }
              notes.push_back("Profile " + profile.name + " was left out (not valid)");
              return true;
            });
            drop_repeated_ids(p.profiles, "profile", notes);
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.profiles); },
      .match =
          [](ImportPlan& plan) {
            auto named = [](const TerminalProfile& r) { return match_name(r.name); };
            match_import_records(plan, K::Profile, match_entries(plan.file->profiles, named),
                                 match_entries(plan.current->profiles, named), true);
          },
      // Everything but the name and the default mark counts as the appearance.
      .describe =
          [](ImportPlan& plan) {
            describe_records(plan, K::Profile, plan.file->profiles, plan.current->profiles, true,
                             [](const TerminalProfile& r, const TerminalProfile* o, ImportConflict& item,
                                ImportDifferences& d) {
                               item.name = r.name;
                               if (!o) return;
                               item.existing_name = o->name;
                               d.add_if(r.name != o->name, "name");
                               TerminalProfile copy = r;
                               copy.id = o->id;
                               copy.is_default = o->is_default;
                               copy.name = o->name;
                               d.add_if(!(copy == *o), "appearance");
                             });
          },
      // The default stays the store's: a profile is the default only where it
      // replaces the default.
      .write =
          [](ImportMerge& m) {
            const BackupPayload& c = *m.plan.current;
            auto names = names_of(c.profiles, [](const TerminalProfile& p) { return p.name; });
            m.write(K::Profile, m.plan.file->profiles, m.set.records.profiles, [&](TerminalProfile& p, const MergeResolution& r) {
              p.id = ImportMerge::target_uuid(r);
              const TerminalProfile* local = r.action == MergeAction::Replace ? find_record(c.profiles, r.target) : nullptr;
              p.is_default = local != nullptr && local->is_default;
              if (r.copy) p.name = unique_name(p.name, names);
              return true;
            });
          },
  };
}

BackupMerge highlight_set_merge() {
  return BackupMerge{
      .kind = K::HighlightSet,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            std::erase_if(p.highlight_sets, [&](HighlightSet& set) {
              if (set.id.empty()) set.id = "user:" + Uuid::v4().to_string();
              auto ok = validate_highlight_set(set);
              if (ok) return false;
              notes.push_back("Highlight set " + set.name + " was left out: " + ok.error().message());
              return true;
            });
            drop_repeated_ids(p.highlight_sets, "highlight set", notes);
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.highlight_sets); },
      .match =
          [](ImportPlan& plan) {
            auto named = [](const HighlightSet& s) { return match_name(s.name); };
            match_import_records(plan, K::HighlightSet, match_entries(plan.file->highlight_sets, named),
                                 match_entries(plan.current->highlight_sets, named), true);
          },
      .describe =
          [](ImportPlan& plan) {
            describe_records(plan, K::HighlightSet, plan.file->highlight_sets, plan.current->highlight_sets, true,
                             [](const HighlightSet& r, const HighlightSet* o, ImportConflict& item, ImportDifferences& d) {
                               item.name = r.name;
                               if (!o) return;
                               item.existing_name = o->name;
                               d.add_if(r.name != o->name, "name");
                               d.add_if(r.rules != o->rules, "rules");
                             });
          },
      // The sets live as one list in one settings row.
      .write =
          [](ImportMerge& m) {
            const BackupPayload& c = *m.plan.current;
            auto names = names_of(c.highlight_sets, [](const HighlightSet& h) { return h.name; });
            m.write_list(K::HighlightSet, c.highlight_sets, m.plan.file->highlight_sets, names,
                         m.set.records.highlight_sets,
                         [](HighlightSet& h, const MergeResolution& r) { h.id = r.target; });
          },
      .new_id = [] { return "user:" + Uuid::v4().to_string(); },
  };
}

}  // namespace

// Profiles and the highlight sets, one category. A host or group whose
// profile is gone falls back to the default: the inventory's part repairs
// that, its rows being its own.
void add_profile_backup_part(BackupParts& parts) {
  parts.add(BackupPart{
      // The listing reads a profile whole from its data, the mark included.
      {{"profiles", "id,data", "id,data,is_default", "is_default"}},
      [](Store& store, BackupPayload& payload, bool) -> Store::Status {
        auto profiles = list_profiles(store);
        if (!profiles) return tl::unexpected(std::move(profiles.error()));
        payload.profiles = std::move(*profiles);
        auto sets = store.get_setting_or<std::vector<HighlightSet>>(settings_key::kHighlightSets, {});
        if (!sets) return tl::unexpected(std::move(sets.error()));
        payload.highlight_sets = std::move(*sets);
        return {};
      },
      [](sql::Connection& db, const std::vector<BackupCategory>& categories) -> sql::Status {
        if (!has_category(categories, BackupCategory::Profiles)) return {};
        if (auto ok = db.exec("DELETE FROM profiles;"); !ok) return ok;
        return delete_setting_in(db, settings_key::kHighlightSets);
      },
      [](sql::Connection& db, const RestoreSet& set) -> sql::Status {
        for (const TerminalProfile& p : set.records.profiles) {
          auto ok = sql::run(db,
                             "INSERT INTO profiles (id,data,is_default) VALUES (?1,?2,?3)\n"
                             "ON CONFLICT(id) DO UPDATE SET data=excluded.data, is_default=excluded.is_default",
                             p.id, json::to_json(p), p.is_default);
          if (!ok) return ok;
        }
        if (!set.whole_lists.contains(ObjectKind::HighlightSet)) return {};
        return put_setting_in(db, settings_key::kHighlightSets, json::to_json(set.records.highlight_sets));
      },
      one_default_profile,
      {profile_merge(), highlight_set_merge()},
      {{150, Event(EventKind::ProfilesChanged)}, {160, Event(EventKind::HighlightSetsChanged)}},
      [](BackupPayload& payload, std::span<const BackupCategory> categories, bool) {
        if (has_category(categories, BackupCategory::Profiles)) return;
        payload.profiles.clear();
        payload.highlight_sets.clear();
      },
      [](BackupPayload& payload, std::span<const BackupCategory> categories) {
        if (!has_category(categories, BackupCategory::Profiles)) return;
        payload.profiles.clear();
        payload.highlight_sets.clear();
      }});
}

}  // namespace qor
