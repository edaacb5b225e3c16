#pragma once

// What the parts of a backup share when an import merges a file with what
// the store holds: the plan that pairs every file record with the store's
// record of the same thing, the preview items of each pair, and the merge
// that decides what every file record becomes and writes it into the
// restore. Each kind's own rules (its checks, match key, differences and
// the references it translates) stay with the part that owns the kind;
// backups run the parts' steps in their order.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qor/backup/backup_records.hpp"
#include "qor/base/uuid.hpp"
#include "qor/store/backup_parts.hpp"

namespace qor {

using ImportKey = std::pair<ObjectKind, std::string>;

struct ImportPlan {
  const BackupPayload* file = nullptr;
  const BackupPayload* current = nullptr;
  std::map<ImportKey, std::string> matches;
  std::map<ObjectKind, std::set<std::string>> file_ids;
  std::map<ObjectKind, std::set<std::string>> local_ids;
  std::vector<ImportConflict> items;
};

// Trimmed and lower-cased, the way names are compared when records are
// matched.
std::string match_name(std::string_view text);
// The id's text, or empty text for none.
std::string id_text(const std::optional<Uuid>& id);

std::optional<std::string> matched_local_id(const ImportPlan& plan, ObjectKind kind, const std::string& id);
// Where a file record's reference points in the store: the store record
// its target was matched to, else the reference itself while either side
// holds a record of that id; nothing otherwise.
std::optional<Uuid> translate_reference(const ImportPlan& plan, ObjectKind kind, const std::optional<Uuid>& id);

// (id, match key) of each record, in its payload's order.
using MatchEntries = std::vector<std::pair<std::string, std::string>>;
// A store record is matched once at most: by id first when `by_id`, else by
// the first store record of the same key.
void match_import_records(ImportPlan& plan, ObjectKind kind, const MatchEntries& file, const MatchEntries& store,
                          bool by_id);

template <class T>
std::string record_id(const T& record) {
  if constexpr (std::is_same_v<decltype(record.id), std::string>) {
    return record.id;
  } else {
    return record.id.to_string();
  }
}

template <class T, class F>
MatchEntries match_entries(const std::vector<T>& records, F key) {
  MatchEntries out;
  for (const T& r : records) out.emplace_back(record_id(r), key(r));
  return out;
}

template <class T>
std::set<std::string> record_ids(const std::vector<T>& records) {
  std::set<std::string> out;
  for (const T& r : records) out.insert(record_id(r));
  return out;
}

template <class T>
const T* find_record(const std::vector<T>& records, const std::string& id) {
  auto found = std::find_if(records.begin(), records.end(), [&](const T& r) { return record_id(r) == id; });
  return found == records.end() ? nullptr : &*found;
}

// --- Checks of a file's records ---------------------------------------------------

// A file that holds one record twice (the same id within a kind, or a known
// host's pattern and key type twice) would have the second written over the
// first while both were counted: the first stays and the others are left
// out, each with its note.
template <class T, class Key, class Note>
void drop_repeated(std::vector<T>& records, Key key, Note note, std::vector<std::string>& notes) {
  std::set<std::string> seen;
  std::erase_if(records, [&](const T& r) {
    if (seen.insert(key(r)).second) return false;
    notes.push_back(note(r));
    return true;
  });
}

std::string repeated_id_note(std::string_view noun, const std::string& name);

// "Host web was left out: the file holds another host with the same id".
template <class T, class Name>
void drop_repeated_ids(std::vector<T>& records, std::string_view noun, Name name, std::vector<std::string>& notes) {
  drop_repeated(records, [](const T& r) { return record_id(r); },
                [&](const T& r) { return repeated_id_note(noun, name(r)); }, notes);
}

template <class T>
void drop_repeated_ids(std::vector<T>& records, std::string_view noun, std::vector<std::string>& notes) {
  drop_repeated_ids(records, noun, [](const T& r) { return r.name; }, notes);
}

// --- Preview items --------------------------------------------------------------

struct ImportDifferences {
  std::vector<std::string> labels;
  void add_if(bool differs, const char* label) {
    if (differs && std::find(labels.begin(), labels.end(), label) == labels.end()) labels.emplace_back(label);
  }
};

// One item per file record, in file order: new without a match, else the
// same or a conflict on the labels `describe` (record, store record or
// null, item, differences) adds.
template <class T, class F>
void describe_records(ImportPlan& plan, ObjectKind kind, const std::vector<T>& file, const std::vector<T>& local,
                      bool keep_both, F describe) {
  for (const T& record : file) {
    ImportConflict item;
    item.kind = kind;
    item.id = record_id(record);
    item.keep_both = keep_both;
    const T* other = nullptr;
    if (auto local_id = matched_local_id(plan, kind, item.id)) other = find_record(local, *local_id);
    ImportDifferences diff;
    describe(record, other, item, diff);
    item.status =
        other == nullptr ? ConflictStatus::New : (diff.labels.empty() ? ConflictStatus::Same : ConflictStatus::Conflict);
    if (other != nullptr) item.differences = std::move(diff.labels);
    if (other == nullptr) item.existing_name.reset();
    plan.items.push_back(std::move(item));
  }
}

// --- The merge ---------------------------------------------------------------------

enum class MergeAction : std::uint8_t { Keep, Add, Replace };

struct MergeResolution {
  MergeAction action = MergeAction::Keep;
  std::string target;   // the id the record has in the store afterwards
  bool copy = false;    // a second record beside the store's (keepBoth), with a name of its own
  bool branch = false;  // a new record standing for a store one: what hangs under it comes new too
};

// The name itself when no taken name equals it in ASCII letter case, else
// "name (imported)", "name (imported 2)" and so on; the name returned is
// taken from then on.
std::string unique_name(const std::string& name, std::vector<std::string>& taken);

template <class T, class F>
std::vector<std::string> names_of(const std::vector<T>& records, F name) {
  std::vector<std::string> out;
  for (const T& r : records) out.push_back(name(r));
  return out;
}

std::uint32_t& count_of(BackupCounts& counts, ObjectKind kind);

// What every file record of a plan becomes, and the records written.
struct ImportMerge {
  const ImportPlan& plan;
  std::int64_t now;  // the `updatedAt` of what is written
  std::map<ImportKey, MergeResolution> resolutions = {};
  RestoreSet set = {};
  ImportOutcome outcome = {};

  const MergeResolution* resolution(ObjectKind kind, const std::string& id) const;
  // Where a reference of a written record points afterwards: the record the
  // file's one became, or the store's own; nothing when neither holds it.
  std::optional<Uuid> ref(ObjectKind kind, const std::optional<Uuid>& id) const;
  static Uuid target_uuid(const MergeResolution& r);

  // Whether the record `parent` names was written as a new copy.
  bool under_branch(ObjectKind kind, const std::optional<Uuid>& parent) const;
  // A record under a copy belongs to the copy: it comes new, with a fresh id
  // and its own name, even where it matched a store record. False when it
  // already did.
  bool take_new(ObjectKind kind, const std::string& id);
  // `take_new` for each record of `kind` that has a resolution and whose
  // host was copied.
  template <class T>
  void follow_host(ObjectKind kind, const std::vector<T>& records) {
    for (const T& record : records) {
      const std::optional<Uuid> host = record.host_id;
      if (under_branch(ObjectKind::Host, host) && resolution(kind, record.id.to_string())) {
        take_new(kind, record.id.to_string());
      }
    }
  }

  // Each file record that is added or replaces one, passed through `fix`
  // (record, resolution), which may refuse it.
  template <class T, class F>
  void write(ObjectKind kind, const std::vector<T>& records, std::vector<T>& into, F fix) const {
    for (const T& record : records) {
      const MergeResolution* r = resolution(kind, record_id(record));
      if (r == nullptr || r->action == MergeAction::Keep) continue;
      T copy = record;
      if (fix(copy, *r)) into.push_back(std::move(copy));
    }
  }

  // For records kept as one whole list: the store's list with each file
  // record that replaces one in its place and the added ones after it goes
  // into `into`, marked to be written; nothing when nothing changes.
  template <class T, class F>
  void write_list(ObjectKind kind, const std::vector<T>& local, const std::vector<T>& file,
                  std::vector<std::string>& names, std::vector<T>& into, F fix) {
    std::vector<T> list = local;
    bool changed = false;
    for (const T& record : file) {
      const MergeResolution* r = resolution(kind, record_id(record));
      if (r == nullptr || r->action == MergeAction::Keep) continue;
      T copy = record;
      fix(copy, *r);
      if (r->copy) copy.name = unique_name(copy.name, names);
      auto same = std::find_if(list.begin(), list.end(), [&](const T& x) { return record_id(x) == r->target; });
      if (r->action == MergeAction::Replace && same != list.end()) {
        *same = std::move(copy);
      } else {
        list.push_back(std::move(copy));
      }
      changed = true;
    }
    if (!changed) return;
    into = std::move(list);
    set.whole_lists.insert(kind);
  }
};

}  // namespace qor
