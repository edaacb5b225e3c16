#include "qor/health/health_rows.hpp"

#include "qor/health/health_state.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr std::string_view kSelect = "SELECT value FROM settings WHERE key=?1";
constexpr std::string_view kUpsert =
    "INSERT INTO settings (key,value) VALUES (?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";

sql::Result<std::optional<std::string>> select_row(sql::Connection& db) {
  auto statement = db.prepare(kSelect);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = statement->bind(1, settings_key::kHealthCertificates); !ok) return tl::unexpected(std::move(ok.error()));
  auto row = statement->step();
  if (!row) return tl::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return statement->opt_text(0);
}

}  // namespace

tl::expected<std::map<Uuid, std::vector<CertificateStatus>>, CoreError> load_saved_certificates(Store& store) {
  auto text = store.with_connection([](sql::Connection& db) { return select_row(db); });
  if (!text) return tl::unexpected(std::move(text.error()));
  if (!*text) return std::map<Uuid, std::vector<CertificateStatus>>{};
  return read_stored_certificates(**text).value_or(std::map<Uuid, std::vector<CertificateStatus>>{});
}

tl::expected<void, CoreError> save_certificates(Store& store,
                                                const std::map<Uuid, std::vector<CertificateStatus>>& lists) {
  StoredCertificates stored;
  for (const auto& [id, list] : lists) stored.emplace(id.to_string(), list);
  const std::string text = json::to_json(stored);
  return store.with_connection([&](sql::Connection& db) -> tl::expected<void, CoreError> {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    auto current = select_row(db);
    if (!current) return tl::unexpected(std::move(current.error()));
    if (*current && !read_stored_certificates(**current)) {
      return tl::unexpected(CoreError::db("the saved certificate results cannot be read; they were kept"));
    }
    auto statement = db.prepare(kUpsert);
    if (!statement) return tl::unexpected(std::move(statement.error()));
    if (auto ok = statement->bind(1, settings_key::kHealthCertificates); !ok) return ok;
    if (auto ok = statement->bind(2, text); !ok) return ok;
    if (auto ok = statement->execute(); !ok) return ok;
    return transaction->commit();
  });
}

}  // namespace qor
