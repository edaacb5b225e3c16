#pragma once

// A backup file carries the rows of many subsystems, and only each subsystem
// knows its own tables. Each one adds a part here: how its rows go into a
// backup's payload, how a restore empties and writes them, what it repairs
// afterwards, and how an import merges its records of a file with the
// store's. Backups run the parts and know none of the tables.
//
// Parts are added once, before any backup runs; the list is only read after
// that, so it takes no lock of its own.

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor/backup/backup_format.hpp"
#include "qor/backup/backup_records.hpp"
#include "qor/events/events.hpp"
#include "qor/store/sql.hpp"
#include "qor/store/store.hpp"

namespace qor {

// Records prepared for one restore: the set's categories are emptied first,
// then its records written, each part writing its own sections of them.
// Credentials are written when their secret is present, activity entries
// are added with new ids and workspaces are stored as not automatic.
struct RestoreSet {
  std::vector<BackupCategory> categories;  // emptied first
  BackupPayload records;
  // The kinds kept as one whole list (highlight sets, dashboards) whose list
  // is written: an import that changes none of a list's records leaves the
  // stored list as it is, even an empty one.
  std::set<ObjectKind> whole_lists;
  // A replacing import of hosts whose file carries update settings: the
  // stored ones go before the file's are written.
  bool replace_update_settings = false;
};

// The columns of one table as a part reads and writes them, each a
// comma-separated list: the very lists its statements are built from, so
// that they can be held against the table itself. A column the part leaves
// out (kept inside a JSON column, renumbered on restore, given a new id) is
// named in `not_read` or `not_written`, with the reason beside the list.
struct BackupTable {
  std::string table;
  std::string read;
  std::string written;
  std::string not_read = {};
  std::string not_written = {};
};

struct ImportPlan;
struct ImportMerge;

// An import's steps for the records of one kind, or, without a kind, for a
// section that rides on other kinds' records (their deployments, settings
// or activity). Backups run each step over every part before the next
// step: checks, matches and descriptions kind by kind in the import's own
// orders (that of its notes, the kinds a match key names first, that of its
// items), then those without a kind; follows and writes in the order the
// parts were added. Any step may be empty.
struct BackupMerge {
  std::optional<ObjectKind> kind;
  // Removes the file's records that the store would refuse, with the notes
  // that name them.
  std::function<void(BackupPayload& file, std::vector<std::string>& notes)> check = {};
  // The id texts of the kind's records in a payload.
  std::function<std::set<std::string>(const BackupPayload& payload)> ids = {};
  // Pairs the file's records with the store's; may translate references
  // through the kinds matched before.
  std::function<void(ImportPlan& plan)> match = {};
  // Adds the preview items, or adds to other kinds' items.
  std::function<void(ImportPlan& plan)> describe = {};
  // Takes records that hang under a copied one into the copy.
  std::function<void(ImportMerge& merge)> follow = {};
  // Puts what the file's records became into the merge's restore set.
  std::function<void(ImportMerge& merge)> write = {};
  // A fresh id for a record that comes in beside the store's.
  std::function<std::string()> new_id = {};
};

// What an import announces once its write has landed, so that the views
// re-read the part's records. `order` places it among every part's events:
// they go out in that order, whatever the order of the parts.
struct ImportEvent {
  int order = 0;
  Event event;
};
// Where among them the import reads back restored application settings
// and announces them itself: the engine's settings snapshot takes them
// first.
inline constexpr int kImportSettingsOrder = 220;

struct BackupPart {
  std::vector<BackupTable> tables;
  // Fills the part's sections. Runs inside the export's snapshot; the parts
  // added before have filled theirs.
  std::function<Store::Status(Store& store, BackupPayload& payload, bool with_secrets)> read;
  // The rest run on the store's connection with its lock held, inside the
  // restore's one transaction: they call nothing that takes the lock and
  // neither begin nor end a transaction. Each may be empty.
  std::function<sql::Status(sql::Connection& db, const std::vector<BackupCategory>& categories)> empty;
  std::function<sql::Status(sql::Connection& db, const RestoreSet& set)> write;
  // After every part has written: drops or clears the part's references
  // that no longer point at a row.
  std::function<sql::Status(sql::Connection& db)> repair;
  std::vector<BackupMerge> merges = {};
  std::vector<ImportEvent> import_events = {};
  // Cuts the part's sections of the store's full read to what a file of
  // these categories carries; without secrets, nothing that names one.
  std::function<void(BackupPayload& payload, std::span<const BackupCategory> categories, bool with_secrets)> keep = {};
  // Empties the part's sections that a replacing import of these
  // categories takes the place of.
  std::function<void(BackupPayload& payload, std::span<const BackupCategory> categories)> drop = {};
};

class BackupParts {
 public:
  // A part whose rows refer to another's is added after it.
  void add(BackupPart part);
  const std::vector<BackupPart>& parts() const noexcept { return parts_; }

  // Every part's read, in the order added.
  Store::Status read(Store& store, BackupPayload& payload, bool with_secrets) const;
  // Empties in the reverse order (what refers to a row goes before it),
  // then writes and repairs in the order added, up to the first failure.
  // Refuses to run outside a transaction.
  sql::Status restore(sql::Connection& db, const RestoreSet& set) const;
  // Every part's cut of a full read to the file's categories.
  void keep(BackupPayload& payload, std::span<const BackupCategory> categories, bool with_secrets) const;
  // A copy with what a replacing import of these categories empties left out.
  BackupPayload without(const BackupPayload& payload, std::span<const BackupCategory> categories) const;

 private:
  std::vector<BackupPart> parts_;
};

// For parts kept under a key of the settings table.
sql::Status put_setting_in(sql::Connection& db, std::string_view key, const std::string& json);
sql::Status delete_setting_in(sql::Connection& db, std::string_view key);

}  // namespace qor
