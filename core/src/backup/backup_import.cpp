// The import of a backup file: the order in which the parts' checks,
// matches, differences and merges run, and the two requests that tie them
// together.

#include "backup/backup_import.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "qor/activity/activity.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/backup/backup_file.hpp"
#include "qor/backup/backup_format.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/codec.hpp"
#include "qor/log/log.hpp"
#include "qor/module/module.hpp"
#include "qor/module/ports.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/backup_parts.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kImportLog{"qor::backup"};
using K = ObjectKind;

template <class E>
std::string_view mode_text(E value) {
  return json_enum_names(value)[static_cast<std::size_t>(value)];
}

// The file's sections are checked in this order, so that the notes of two
// sections always come in the same order.
constexpr std::array kCheckOrder{K::Group,    K::Host,         K::Account, K::Credential, K::Forward,
                                 K::SyncPair, K::HighlightSet, K::Profile, K::Dashboard,  K::KnownHost,
                                 K::Clip,     K::Settings,     K::Workspace};
// Groups and hosts are matched before the kinds whose match keys name them.
constexpr std::array kMatchOrder{K::Credential, K::Profile,   K::HighlightSet, K::Group,   K::Host,
                                 K::KnownHost,  K::Dashboard, K::Account,      K::Forward, K::SyncPair,
                                 K::Clip,       K::Settings,  K::Workspace};
// The order of the preview's items.
constexpr std::array kDescribeOrder{K::Credential, K::Profile,   K::HighlightSet, K::Group,   K::Host,
                                    K::Account,    K::KnownHost, K::Dashboard,    K::Forward, K::SyncPair,
                                    K::Clip,       K::Settings,  K::Workspace};

// Every part's merges, in the order the parts were added.
std::vector<const BackupMerge*> all_merges(const BackupParts& parts) {
  std::vector<const BackupMerge*> out;
  for (const BackupPart& part : parts.parts()) {
    for (const BackupMerge& merge : part.merges) out.push_back(&merge);
  }
  return out;
}

const BackupMerge* merge_of(const std::vector<const BackupMerge*>& merges, ObjectKind kind) {
  for (const BackupMerge* merge : merges) {
    if (merge->kind == kind) return merge;
  }
  return nullptr;
}

// Runs `step` of each kind's merge in `order`, then of the merges without
// a kind in the parts' order.
template <class Order, class Step>
void run_in_order(const std::vector<const BackupMerge*>& merges, const Order& order, Step step) {
  for (ObjectKind kind : order) {
    if (const BackupMerge* merge = merge_of(merges, kind)) step(*merge);
  }
  for (const BackupMerge* merge : merges) {
    if (!merge->kind) step(*merge);
  }
}

void fill_ids(const std::vector<const BackupMerge*>& merges, std::map<ObjectKind, std::set<std::string>>& ids,
              const BackupPayload& p) {
  for (std::size_t k = 0; k < kObjectKindCount; ++k) ids[static_cast<ObjectKind>(k)];
  for (const BackupMerge* merge : merges) {
    if (merge->kind && merge->ids) ids[*merge->kind] = merge->ids(p);
  }
}

}  // namespace

std::vector<std::string> validate_backup_payload(const BackupParts& parts, BackupPayload& p) {
  std::vector<std::string> notes;
  run_in_order(all_merges(parts), kCheckOrder, [&](const BackupMerge& merge) {
    if (merge.check) merge.check(p, notes);
  });
  return notes;
}

ImportPlan plan_backup_import(const BackupParts& parts, const BackupPayload& file, const BackupPayload& current) {
  const std::vector<const BackupMerge*> merges = all_merges(parts);
  ImportPlan plan;
  plan.file = &file;
  plan.current = &current;
  fill_ids(merges, plan.file_ids, file);
  fill_ids(merges, plan.local_ids, current);
  run_in_order(merges, kMatchOrder, [&](const BackupMerge& merge) {
    if (merge.match) merge.match(plan);
  });
  run_in_order(merges, kDescribeOrder, [&](const BackupMerge& merge) {
    if (merge.describe) merge.describe(plan);
  });
  return plan;
}

namespace {

// What each preview item becomes: new records are added (under a fresh id
// when the store holds theirs), the same ones are kept, and a conflict
// goes the way its decision, else the default, says.
void resolve(const std::vector<const BackupMerge*>& merges, ImportMerge& merge,
             const std::map<ImportKey, ImportChoice>& decisions, ImportChoice default_choice) {
  const ImportPlan& plan = merge.plan;
  for (const ImportConflict& item : plan.items) {
    MergeResolution r;
    const auto local = matched_local_id(plan, item.kind, item.id);
    const bool id_taken = plan.local_ids.at(item.kind).contains(item.id);
    auto fresh = [&] {
      const BackupMerge* kind = merge_of(merges, item.kind);
      return kind != nullptr && kind->new_id ? kind->new_id() : Uuid::v4().to_string();
    };
    if (item.status == ConflictStatus::New) {
      r.action = MergeAction::Add;
      r.target = id_taken ? fresh() : item.id;
    } else if (item.status == ConflictStatus::Same) {
      r.target = *local;
    } else {
      auto decided = decisions.find({item.kind, item.id});
      ImportChoice choice = decided != decisions.end() ? decided->second : default_choice;
      if (choice == ImportChoice::KeepBoth && !item.keep_both) choice = ImportChoice::Skip;
      r.target = *local;
      if (choice == ImportChoice::Replace) {
        r.action = MergeAction::Replace;
      } else if (choice == ImportChoice::KeepBoth) {
        r.action = MergeAction::Add;
        r.copy = true;
        r.branch = true;
        r.target = fresh();
      }
    }
    if (r.action == MergeAction::Keep) ++merge.outcome.unchanged;
    if (r.action == MergeAction::Add) ++count_of(merge.outcome.added, item.kind);
    if (r.action == MergeAction::Replace) ++count_of(merge.outcome.replaced, item.kind);
    merge.resolutions[{item.kind, item.id}] = std::move(r);
  }
}

}  // namespace

AppliedImport apply_backup(const BackupParts& parts, const ImportPlan& plan,
                           const std::map<ImportKey, ImportChoice>& decisions, ImportChoice default_choice,
                           std::int64_t now) {
  const std::vector<const BackupMerge*> merges = all_merges(parts);
  ImportMerge merge{plan, now};
  resolve(merges, merge, decisions, default_choice);
  for (const BackupMerge* part : merges) {
    if (part->follow) part->follow(merge);
  }
  for (const BackupMerge* part : merges) {
    if (part->write) part->write(merge);
  }
  return AppliedImport{std::move(merge.set), std::move(merge.outcome)};
}

namespace {

struct LoadedSource {
  BackupHeader header;
  BackupPayload payload;
  std::vector<std::string> notes;
};

tl::expected<LoadedSource, CoreError> load_import_source(const BackupParts& parts, const std::string& path,
                                                       std::optional<SecretBuffer>& passphrase) {
  auto bytes = read_backup_file(path);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  auto opened = read_backup(*bytes, passphrase ? &*passphrase : nullptr);
  if (passphrase) passphrase->reset();
  secure_wipe(*bytes);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  LoadedSource source{std::move(opened->header), std::move(opened->payload), {}};
  source.notes = validate_backup_payload(parts, source.payload);
  return source;
}

// Every part's import events in their order, the restored settings read
// back and announced at their place among them.
Store::Status publish_import_events(const BackupImportPorts& ports, Store& store, bool settings_restored) {
  std::vector<const ImportEvent*> events;
  for (const BackupPart& part : ports.parts->parts()) {
    for (const ImportEvent& event : part.import_events) events.push_back(&event);
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const ImportEvent* a, const ImportEvent* b) { return a->order < b->order; });
  bool settings_done = !settings_restored;
  auto announce_settings = [&]() -> Store::Status {
    settings_done = true;
    auto settings = load_app_settings(store);
    if (!settings) return tl::unexpected(std::move(settings.error()));
    ports.followers->settings_restored(*settings);
    ports.events->publish(Event(EventKind::SettingsChanged, std::move(*settings)));
    return {};
  };
  for (const ImportEvent* event : events) {
    if (!settings_done && event->order > kImportSettingsOrder) {
      if (auto ok = announce_settings(); !ok) return ok;
    }
    ports.events->publish(event->event);
  }
  if (!settings_done) return announce_settings();
  return {};
}

std::string import_summary(ImportMode mode, const std::string& path, const ImportOutcome& outcome) {
  std::string summary = std::string(mode == ImportMode::Merge ? "Imported the backup" : "Replaced everything from the backup") +
                        " " + path + ": added " + backup_counts_text(outcome.added);
  if (const std::string replaced = backup_counts_text(outcome.replaced); replaced != "nothing") {
    summary += "; replaced " + replaced;
  }
  if (!outcome.skipped.empty()) summary += "; " + std::to_string(outcome.skipped.size()) + " skipped";
  return summary;
}

ActivityRow import_activity(const Clock& clock, const ImportBackupInput& input, const ImportOutcome& outcome) {
  json::Value::Object detail;
  detail.push_back({"added", backup_counts_value(outcome.added)});
  detail.push_back({"deleted", backup_counts_value(outcome.deleted)});
  detail.push_back({"mode", json::Value(mode_text(input.mode))});
  detail.push_back({"path", json::Value(input.path)});
  detail.push_back({"replaced", backup_counts_value(outcome.replaced)});
  detail.push_back({"skipped", json::Value(outcome.skipped.size())});
  detail.push_back({"unchanged", json::Value(outcome.unchanged)});
  ActivityRow row;
  row.at = clock.system_ms();
  row.kind = ActivityKind::BackupImported;
  row.summary = import_summary(input.mode, input.path, outcome);
  row.detail = json::to_json(json::Value(std::move(detail)));
  return row;
}

}  // namespace

tl::expected<ImportPreview, CoreError> preview_backup_import(const BackupImportPorts& ports, ImportSource& source) {
  auto store = ports.store->store();
  if (!store) return tl::unexpected(std::move(store.error()));
  const BackupParts& parts = *ports.parts;
  auto loaded = load_import_source(parts, source.path, source.passphrase);
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  auto current = export_all(parts, **store, true);
  if (!current) return tl::unexpected(std::move(current.error()));
  ImportPlan plan = plan_backup_import(parts, loaded->payload, *current);
  ImportPreview preview;
  preview.file = backup_info_from_header(loaded->header, source.path);
  preview.counts = count_backup_payload(loaded->payload);
  preview.items = std::move(plan.items);
  const auto& categories = loaded->header.categories;
  preview.replace_deletes = replace_deletion_counts(*current, parts.without(*current, categories), categories);
  preview.notes = std::move(loaded->notes);
  return preview;
}

tl::expected<ImportOutcome, CoreError> import_backup_file(const BackupImportPorts& ports, ImportBackupInput& input,
                                                          const std::function<bool()>& after_write) {
  auto store = ports.store->store();
  if (!store) return tl::unexpected(std::move(store.error()));
  const BackupParts& parts = *ports.parts;
  auto loaded = load_import_source(parts, input.path, input.passphrase);
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  auto current = export_all(parts, **store, true);
  if (!current) return tl::unexpected(std::move(current.error()));
  const auto& categories = loaded->header.categories;
  const bool replace = input.mode == ImportMode::ReplaceAll;
  const BackupPayload view = replace ? parts.without(*current, categories) : clone_payload(*current);
  std::map<ImportKey, ImportChoice> decisions;
  for (const ImportDecision& d : input.decisions) decisions[{d.kind, d.id}] = d.choice;
  const ImportPlan plan = plan_backup_import(parts, loaded->payload, view);
  AppliedImport applied = apply_backup(parts, plan, decisions, input.default_choice, ports.clock->system_ms());
  if (replace) {
    applied.set.categories = categories;
    applied.outcome.deleted = replace_deletion_counts(*current, view, categories);
    applied.set.replace_update_settings =
        loaded->payload.update_settings.has_value() && has_category(categories, BackupCategory::Hosts);
    if (has_category(categories, BackupCategory::Workspaces)) applied.set.records.workspace_settings = loaded->payload.workspace_settings;
  }
  applied.outcome.skipped = std::move(loaded->notes);
  // Runners of what is being replaced stop first: one that went on would
  // plan with records and snapshots the write takes away.
  ports.followers->notify(InventoryNotice{InventoryNotice::Kind::Restoring, {}, std::nullopt});
  // The entry goes in with the records: a restore that committed is never
  // left without its trace, whatever stops the program afterwards.
  auto recorded = restore_all(parts, **store, applied.set, import_activity(*ports.clock, input, applied.outcome));
  if (!recorded) return tl::unexpected(std::move(recorded.error()));
  if (after_write && !after_write()) return tl::unexpected(CoreError::internal("the import was stopped after its write"));

  // Applied from here on: a failing repair below is a warning, not a failure.
  if (auto repaired = repair_links(**store); !repaired) {
    kImportLog.warn("repairing links after an import: " + repaired.error().message());
    applied.outcome.skipped.push_back("Some group or jump-host links could not be checked after the import");
  }
  auto hosts = list_hosts(**store);
  if (!hosts) return tl::unexpected(std::move(hosts.error()));
  std::vector<Uuid> gone;
  for (const Host& before : current->hosts) {
    if (std::none_of(hosts->begin(), hosts->end(), [&](const Host& h) { return h.id == before.id; })) {
      gone.push_back(before.id);
    }
  }
  if (auto ok = publish_import_events(ports, **store, applied.set.records.settings.has_value()); !ok) {
    return tl::unexpected(std::move(ok.error()));
  }
  // The engine follows: forwards of hosts that went stop, and every module
  // re-reads what it works on (the updates schedule, monitors, sync pairs,
  // the backup schedule).
  const ImportFollowers& followers = *ports.followers;
  if (!gone.empty()) followers.notify(InventoryNotice{InventoryNotice::Kind::GroupDeleted, std::move(gone), std::nullopt});
  if (applied.set.records.settings) followers.notify(InventoryNotice{InventoryNotice::Kind::SettingsChanged, {}, std::nullopt});
  followers.notify(InventoryNotice{InventoryNotice::Kind::Restored, {}, std::nullopt});
  ports.events->publish(Event(EventKind::ActivityAdded, ActivityAdded{std::move(*recorded)}));
  return std::move(applied.outcome);
}

}  // namespace qor
