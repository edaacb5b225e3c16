#include "qor/store/backup_parts.hpp"

#include <string>
#include <utility>

#include "qor/store/sql_rows.hpp"

namespace qor {

void BackupParts::add(BackupPart part) { parts_.push_back(std::move(part)); }

Store::Status BackupParts::read(Store& store, BackupPayload& payload, bool with_secrets) const {
  for (const BackupPart& part : parts_) {
    if (!part.read) continue;
    if (auto ok = part.read(store, payload, with_secrets); !ok) return ok;
  }
  return {};
}

sql::Status BackupParts::restore(sql::Connection& db, const RestoreSet& set) const {
  if (!db.in_transaction()) {
    return tl::unexpected(CoreError::internal("a restore's parts run only inside its transaction"));
  }
  for (auto part = parts_.rbegin(); part != parts_.rend(); ++part) {
    if (!part->empty) continue;
    if (auto ok = part->empty(db, set.categories); !ok) return ok;
  }
  for (const BackupPart& part : parts_) {
    if (!part.write) continue;
    if (auto ok = part.write(db, set); !ok) return ok;
  }
  for (const BackupPart& part : parts_) {
    if (!part.repair) continue;
    if (auto ok = part.repair(db); !ok) return ok;
  }
  return {};
}

void BackupParts::keep(BackupPayload& payload, std::span<const BackupCategory> categories, bool with_secrets) const {
  for (const BackupPart& part : parts_) {
    if (part.keep) part.keep(payload, categories, with_secrets);
  }
}

BackupPayload BackupParts::without(const BackupPayload& payload, std::span<const BackupCategory> categories) const {
  BackupPayload out = clone_payload(payload);
  for (const BackupPart& part : parts_) {
    if (part.drop) part.drop(out, categories);
  }
  return out;
}

sql::Status put_setting_in(sql::Connection& db, std::string_view key, const std::string& json) {
  return sql::run(db,
                  "INSERT INTO settings (key,value) VALUES (?1,?2)\n"
                  "         ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                  std::string(key), json);
}

sql::Status delete_setting_in(sql::Connection& db, std::string_view key) {
  return sql::run(db, "DELETE FROM settings WHERE key=?1", std::string(key));
}

}  // namespace qor
