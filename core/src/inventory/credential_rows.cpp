// Credentials with their secrets.
#include <algorithm>
#include <limits>
#include <utility>

#include "inventory_internal.hpp"
#include "qor/base/text.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/writer.hpp"

namespace qor {
namespace store_detail {
namespace {


tl::unexpected<CoreError> credential_not_found(const Uuid& id) {
  return tl::unexpected(CoreError::not_found("credential " + id.to_string()));
}

std::string select_credentials(std::string_view tail) {
  return "SELECT " + std::string(kCredentialColumns) + " FROM credentials c" + std::string(tail);
}

CredentialKind kind_of(std::string_view text) {
  if (text == "password") return CredentialKind::Password;
  if (text == "privateKey") return CredentialKind::PrivateKey;
  if (text == "keyFile") return CredentialKind::KeyFile;
  return CredentialKind::Agent;
}

sql::Result<CredentialRecord> credential_from_row(const sql::Statement& row) {
  sql::RowReader r(row);
  CredentialRecord record;
  record.id = r.uuid(0);
  record.label = r.text(1);
  record.kind = kind_of(r.text(2));
  record.key_summary = r.opt_text(3);
  record.key_path = r.opt_text(4);
  record.has_passphrase = r.boolean(5);
  record.has_certificate = r.boolean(6);
  record.agent_fingerprint = r.opt_text(7);
  record.created_at = r.i64(8);
  record.public_key = r.opt_text(9);
  record.key_type = r.opt_text(10);
  record.key_bits = r.opt_u32(11);
  record.generated = r.boolean(12);
  const std::int64_t usage = r.i64(13);
  record.usage_count =
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(usage, 0, std::numeric_limits<std::uint32_t>::max()));
  return r.finish(std::move(record));
}

// The secret's JSON text, wiped whatever happens to the statement. Written
// into room for its longest form (every byte escaped, six bytes each, and
// the keys around them): a text that grew as it was written would leave
// the buffers it outgrew, with the start of the secret in them, unwiped.
class SecretText {
 public:
  explicit SecretText(const StoredSecret& secret) {
    text_.reserve(secret.text_bytes() * 6 + 256);
    json::Writer out(text_);
    json::Codec<StoredSecret>::write(out, secret);
  }
  ~SecretText() { secure_wipe(text_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

sql::Result<CredentialRecord> get_credential(sql::Connection& db, const Uuid& id) {
  auto record = query_first(db, select_credentials(" WHERE id=?1"), credential_from_row, id);
  if (!record) return tl::unexpected(std::move(record.error()));
  if (!*record) return credential_not_found(id);
  return std::move(**record);
}

}  // namespace store_detail

using namespace store_detail;

Store::Result<std::vector<CredentialRecord>> list_credentials(Store& store) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::vector<CredentialRecord>> {
    return query_all(db, select_credentials(" ORDER BY label COLLATE NOCASE"), credential_from_row);
  });
}

Store::Result<CredentialRecord> get_credential(Store& store, const Uuid& id) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<CredentialRecord> { return store_detail::get_credential(db, id); });
}

namespace store_detail {

sql::Result<CredentialRecord> insert_credential(sql::Connection& db, std::string_view label, StoredSecret secret,
                                                const CredentialKeyFields& fields) {
  if (auto ok = validate_name(label); !ok) {
    secret.wipe();
    return tl::unexpected(std::move(ok.error()));
  }
  const Uuid id = Uuid::v4();
  const std::string kind(credential_kind_name(secret.credential_kind()));
  const SecretText text(secret);
  secret.wipe();
  auto ok = run(db,
                "INSERT INTO credentials (id,label,kind,secret,key_summary,key_path,has_passphrase,has_certificate,"
                "agent_fingerprint,created_at,\n"
                "public_key,key_type,key_bits,generated)\n"
                "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
                id, std::string(trim_white_space(label)), kind, text.text(), fields.key_summary, fields.key_path,
                fields.has_passphrase, fields.has_certificate, fields.agent_fingerprint, now_ms(), fields.public_key,
                fields.key_type, fields.key_bits, fields.generated);
  if (!ok) return tl::unexpected(std::move(ok.error()));
  return get_credential(db, id);
}

}  // namespace store_detail

Store::Result<CredentialRecord> create_credential(Store& store, std::string_view label, StoredSecret secret,
                                                  const CredentialKeyFields& fields) {
  // The label is checked before the lock is taken, as the write checks it.
  if (auto ok = validate_name(label); !ok) return tl::unexpected(std::move(ok.error()));
  return store.with_connection([&](sql::Connection& db) -> Store::Result<CredentialRecord> {
    return store_detail::insert_credential(db, label, std::move(secret), fields);
  });
}

Store::Result<CredentialRecord> update_credential(Store& store, const Uuid& id, std::string_view label,
                                                  std::optional<SecretReplacement> replacement) {
  if (auto ok = validate_name(label); !ok) return tl::unexpected(std::move(ok.error()));
  const std::string stored_label(trim_white_space(label));
  return store.with_connection([&](sql::Connection& db) -> Store::Result<CredentialRecord> {
    if (auto record = store_detail::get_credential(db, id); !record) return record;
    sql::Status ok;
    if (!replacement) {
      ok = run(db, "UPDATE credentials SET label=?2 WHERE id=?1", id, stored_label);
    } else {
      const CredentialKeyFields& f = replacement->fields;
      const std::string kind(credential_kind_name(replacement->secret.credential_kind()));
      const SecretText text(replacement->secret);
      replacement->secret.wipe();
      ok = run(db,
               "UPDATE credentials SET label=?2,kind=?3,secret=?4,key_summary=?5,key_path=?6,has_passphrase=?7,\n"
               "has_certificate=?8,agent_fingerprint=?9,public_key=?10,key_type=?11,key_bits=?12,generated=?13\n"
               "WHERE id=?1",
               id, stored_label, kind, text.text(), f.key_summary, f.key_path, f.has_passphrase, f.has_certificate,
               f.agent_fingerprint, f.public_key, f.key_type, f.key_bits, f.generated);
    }
    if (!ok) return tl::unexpected(std::move(ok.error()));
    return store_detail::get_credential(db, id);
  });
}

Store::Result<CredentialSecret> credential_secret(Store& store, const Uuid& id) {
  std::string label;
  std::string text;
  auto read = store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto statement = db.prepare("SELECT label, secret FROM credentials WHERE id=?1");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    if (auto ok = bind_values(*statement, id); !ok) return tl::unexpected(std::move(ok.error()));
    auto row = statement->step();
    if (!row) return tl::unexpected(std::move(row.error()));
    if (!*row) return credential_not_found(id);
    auto read_label = statement->text(0);
    if (!read_label) return tl::unexpected(std::move(read_label.error()));
    label = std::move(*read_label);
    auto read_secret = statement->text(1);
    if (!read_secret) return tl::unexpected(std::move(read_secret.error()));
    text = std::move(*read_secret);
    return {};
  });
  if (!read) return tl::unexpected(std::move(read.error()));
  auto secret = json::from_text<StoredSecret>(text);
  secure_wipe(text);
  if (!secret) return tl::unexpected(CoreError::internal("serialisation: " + secret.error().text()));
  return CredentialSecret{std::move(label), std::move(*secret)};
}

Store::Status delete_credential(Store& store, const Uuid& id, const InventoryCleanups& cleanups) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    if (auto record = store_detail::get_credential(db, id); !record) return tl::unexpected(std::move(record.error()));
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    if (auto ok = cleanups.run(db, InventoryRemoval{{}, {}, {}, {id}}); !ok) return ok;
    for (std::string_view text :
         {"UPDATE hosts SET credential_id=NULL WHERE credential_id=?1",
          "UPDATE groups SET credential_id=NULL WHERE credential_id=?1",
          "UPDATE accounts SET credential_id=NULL WHERE credential_id=?1",
          "DELETE FROM credentials WHERE id=?1"}) {
      if (auto ok = run(db, text, id); !ok) return ok;
    }
    return transaction->commit();
  });
}

Store::Status set_credential_public_key(Store& store, const Uuid& id, std::string_view public_key,
                                        std::string_view key_type, std::uint32_t key_bits) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    return run(db, "UPDATE credentials SET public_key=?2, key_type=?3, key_bits=?4 WHERE id=?1", id, public_key,
               key_type, key_bits);
  });
}

Store::Status set_host_credential(Store& store, const Uuid& host_id, const std::optional<Uuid>& credential_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto ok = run(db, "UPDATE hosts SET credential_id=?2, updated_at=?3 WHERE id=?1", host_id, credential_id, now_ms());
    if (!ok) return ok;
    if (db.changes() == 0) return tl::unexpected(CoreError::not_found("host " + host_id.to_string()));
    return {};
  });
}

Store::Status set_account_credential(Store& store, const Uuid& account_id, const std::optional<Uuid>& credential_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto ok = run(db, "UPDATE accounts SET credential_id=?2 WHERE id=?1", account_id, credential_id);
    if (!ok) return ok;
    if (db.changes() == 0) return tl::unexpected(CoreError::not_found("account"));
    return {};
  });
}

Store::Status set_password_login_off(Store& store, const Uuid& host_id, std::optional<std::int64_t> at) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    return run(db, "UPDATE hosts SET password_login_off_at=?2 WHERE id=?1", host_id, at);
  });
}

}  // namespace qor
