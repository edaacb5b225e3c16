// The application settings and the passphrase of scheduled backups, each
// one row of the settings table.

#include "qor/settings/settings_rows.hpp"

#include "qor/json/record_impl.hpp"
#include "qor/store/backup_merge.hpp"

namespace qor {
namespace {

// One row's text, read under one hold of the store's lock.
Store::Result<std::optional<std::string>> setting_text(Store& store, std::string_view key) {
  return store.with_connection([&](sql::Connection& db) { return read_setting_text(db, key); });
}

}  // namespace

Store::Result<AppSettings> load_app_settings(Store& store) {
  auto text = setting_text(store, settings_key::kApp);
  if (!text) return tl::unexpected(std::move(text.error()));
  AppSettings settings;
  if (*text) {
    // A row that does not read gives the whole default record, silently;
    // the next save replaces it.
    if (auto read = json::from_text<AppSettings>(**text)) settings = std::move(*read);
  }
  reset_fixed_update_keys(settings);
  return settings;
}

Store::Status save_app_settings(Store& store, const AppSettings& settings, SettingsSnapshot* snapshot) {
  AppSettings stored = settings;
  reset_fixed_update_keys(stored);
  if (stored.update_check_interval_hours == 0) {
    return tl::unexpected(CoreError::invalid_input("the update interval must be at least 1 hour"));
  }
  const std::string text = json::to_json(stored);
  return store.with_connection([&](sql::Connection& db) {
    auto written = write_setting_text(db, settings_key::kApp, text);
    if (written && snapshot != nullptr) snapshot->replace(std::move(stored));
    return written;
  });
}

Store::Result<std::optional<SecretBuffer>> load_backup_passphrase(Store& store) {
  auto text = setting_text(store, settings_key::kBackupPassphrase);
  if (!text) return tl::unexpected(std::move(text.error()));
  if (!*text) return std::optional<SecretBuffer>();
  auto passphrase = json::from_text<std::optional<SecretBuffer>>(**text);
  secure_wipe(**text);
  if (!passphrase) return std::optional<SecretBuffer>();
  return std::move(*passphrase);
}

Store::Status save_backup_passphrase(Store& store, const SecretBuffer* passphrase) {
  std::string text;
  if (passphrase == nullptr) {
    text = "null";
  } else {
    // Room for the worst case of escaping, so the text never moves and
    // leaves a copy of the passphrase behind in freed memory.
    text.reserve(passphrase->size() * 6 + 2);
    json::Writer out(text);
    out.string(passphrase->view());
  }
  return store.with_connection([&](sql::Connection& db) {
    auto stored = write_setting_text(db, settings_key::kBackupPassphrase, text);
    secure_wipe(text);
    return stored;
  });
}

// The application settings, one key of the settings table; the other keys
// belong to the parts that keep their records there.
namespace {

// The app settings are one record: the same or a conflict on their values.
BackupMerge app_settings_merge() {
  return BackupMerge{
      .kind = ObjectKind::Settings,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            if (p.settings &&
                (p.settings->update_check_interval_hours == 0 || !p.settings->update_base_url.starts_with("https://"))) {
              p.settings.reset();
              notes.emplace_back("The app settings in the file are not valid and were left out");
            }
          },
      .ids =
          [](const BackupPayload& p) {
            return p.settings ? std::set<std::string>{"settings"} : std::set<std::string>{};
          },
      .match =
          [](ImportPlan& plan) {
            if (plan.file->settings && plan.current->settings) plan.matches[{ObjectKind::Settings, "settings"}] = "settings";
          },
      .describe =
          [](ImportPlan& plan) {
            const BackupPayload& f = *plan.file;
            const BackupPayload& c = *plan.current;
            if (!f.settings) return;
            ImportConflict item;
            item.kind = ObjectKind::Settings;
            item.id = "settings";
            item.name = "App settings";
            item.status = ConflictStatus::New;
            if (c.settings) {
              item.existing_name = "App settings";
              const bool differ = !(*f.settings == *c.settings);
              item.status = differ ? ConflictStatus::Conflict : ConflictStatus::Same;
              if (differ) item.differences.emplace_back("values");
            }
            plan.items.push_back(std::move(item));
          },
      .write =
          [](ImportMerge& m) {
            const MergeResolution* r = m.resolution(ObjectKind::Settings, "settings");
            if (r != nullptr && r->action != MergeAction::Keep) m.set.records.settings = m.plan.file->settings;
          },
  };
}

}  // namespace

void add_app_settings_backup_part(BackupParts& parts) {
  parts.add(BackupPart{
      {{"settings", "key,value", "key,value"}},
      [](Store& store, BackupPayload& payload, bool) -> Store::Status {
        auto app = load_app_settings(store);
        if (!app) return tl::unexpected(std::move(app.error()));
        payload.settings = std::move(*app);
        return {};
      },
      {},
      [](sql::Connection& db, const RestoreSet& set) -> sql::Status {
        if (!set.records.settings) return {};
        return put_setting_in(db, settings_key::kApp, json::to_json(*set.records.settings));
      },
      {},
      {app_settings_merge()},
      {},
      [](BackupPayload& payload, std::span<const BackupCategory> categories, bool) {
        if (!has_category(categories, BackupCategory::Settings)) payload.settings.reset();
      },
      [](BackupPayload& payload, std::span<const BackupCategory> categories) {
        if (has_category(categories, BackupCategory::Settings)) payload.settings.reset();
      }});
}

}  // namespace qor
