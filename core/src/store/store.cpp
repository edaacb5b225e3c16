#include "qor/store/store.hpp"

#include <sqlcipher/sqlite3.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "qor/base/files.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/text.hpp"
#include "qor/log/log.hpp"
#include "qor/store/migrations.hpp"
#include "store_internal.hpp"

namespace qor {
namespace {

constexpr Logger kStoreLog{"qor::store"};

// Read-write, create, URI file names, and no SQLite mutex: the store's own
// lock serialises every use of the connection.
constexpr int kDatabaseOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kDatabaseOpenFlags == 0x8046);
constexpr int kBusyTimeoutMs = 5000;

tl::unexpected<CoreError> db_error(std::string text) { return tl::unexpected(CoreError::db(std::move(text))); }

// SQLite creates a missing database with the process's default mode; the
// file holds personal data, so it is made private first. SQLite gives the
// -wal and -shm files the mode of the database file.
void create_private_file(const std::string& path) {
  // Names SQLite reads as something other than a file path are left to it.
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// "PRAGMA name='value'", the value as a quoted SQL literal.
void append_pragma(SecretBuffer& out, std::string_view name, std::string_view value) {
  out.append("PRAGMA ");
  out.append(name);
  out.append("='");
  for (char c : value) {
    if (c == '\'') out.append("'");
    out.append(std::string_view(&c, 1));
  }
  out.append("'");
}

sql::Status apply_key(sql::Connection& db, DataKey key) {
  SecretBuffer statement;
  statement.reserve(128);
  {
    SecretBuffer key_text = vault_key_text(key);
    append_pragma(statement, "key", key_text.view());
  }
  statement.push_back(std::byte{0});
  int rc = sqlite3_exec(db.handle(), reinterpret_cast<const char*>(statement.data()), nullptr, nullptr, nullptr);
  statement.reset();
  if (rc != SQLITE_OK) return tl::unexpected(db.last_error());
  return {};
}

// The first read of the file: with a key that does not fit, SQLCipher
// cannot decrypt the first page and SQLite reports "not a database".
sql::Status prove_key(sql::Connection& db, const std::filesystem::path& db_path) {
  auto failure = [&]() -> tl::unexpected<CoreError> {
    if ((db.last_error_code() & 0xFF) == SQLITE_NOTADB) {
      return tl::unexpected(CoreError::internal(
          db_path.string() +
          " does not match this vault's key: the vault file and the database come from different vaults, or the "
          "database is damaged. Nothing was changed."));
    }
    return tl::unexpected(CoreError::internal("the database could not be opened: " + db.last_error().detail()));
  };
  auto count = db.prepare("SELECT count(*) FROM sqlite_master");
  if (!count) return failure();
  auto row = count->step();
  if (!row) return failure();
  return {};
}

sql::Status set_pragma(sql::Connection& db, std::string_view name, std::string_view value) {
  SecretBuffer text;  // plain text here; the buffer type only builds the statement
  append_pragma(text, name, value);
  auto statement = db.prepare(text.view());
  if (!statement) return tl::unexpected(std::move(statement.error()));
  return statement->run_to_end();
}

// Decrypted pages live in SQLCipher's page cache; when the store closes
// at lock, those blocks go back to the heap, where the rows they held would
// stay readable. So every block SQLite frees is wiped first. SQLCipher's own
// memory security does this too, but it also locks and unlocks every block
// in RAM, two system calls per allocation that made each store write more
// than ten times slower; wiping alone is what keeps secrets out of freed
// memory. These methods go under SQLite before it first starts (SQLCipher
// then wraps them); should SQLite have started already, SQLCipher's memory
// security is turned on instead, and read back to be sure it is.
void* wiping_malloc(int bytes) { return std::malloc(static_cast<std::size_t>(bytes)); }

void wiping_free(void* block) {
  if (block == nullptr) return;
  secure_wipe(block, ::malloc_usable_size(block));
  std::free(block);
}

// Always a fresh block, so the old one is wiped rather than left behind by
// a move inside the C library.
void* wiping_realloc(void* block, int bytes) {
  if (block == nullptr) return wiping_malloc(bytes);
  const std::size_t old_size = ::malloc_usable_size(block);
  if (static_cast<std::size_t>(bytes) <= old_size) return block;
  void* moved = std::malloc(static_cast<std::size_t>(bytes));
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, old_size);
  wiping_free(block);
  return moved;
}

int wiping_size(void* block) { return block == nullptr ? 0 : static_cast<int>(::malloc_usable_size(block)); }
int wiping_roundup(int bytes) { return (bytes + 7) & ~7; }
int wiping_init(void*) { return SQLITE_OK; }
void wiping_shutdown(void*) {}

bool install_wiping_allocator() {
  static const bool installed = [] {
    static const sqlite3_mem_methods methods{&wiping_malloc,  &wiping_free, &wiping_realloc,  &wiping_size,
                                             &wiping_roundup, &wiping_init, &wiping_shutdown, nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
  }();
  return installed;
}

sql::Status wipe_freed_memory(sql::Connection& db) {
  if (install_wiping_allocator()) return {};
  if (auto ok = set_pragma(db, "cipher_memory_security", "ON"); !ok) return ok;
  auto statement = db.prepare("PRAGMA cipher_memory_security");
  if (!statement) return tl::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return tl::unexpected(std::move(row.error()));
  // SQLCipher answers its own pragmas with text.
  const auto value = *row ? statement->text(0) : sql::Result<std::string>(std::string());
  if (!value || *value != "1") return db_error("SQLCipher's memory wiping could not be turned on");
  return {};
}

sql::Result<std::int64_t> read_user_version(sql::Connection& db) {
  auto statement = db.prepare("PRAGMA user_version");
  if (!statement) return tl::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return tl::unexpected(std::move(row.error()));
  if (!*row) return db_error("query returned no rows");
  return statement->i64(0);
}

// The text SQLite keeps of a trigger, or none when the file has no
// trigger of that name.
sql::Result<std::optional<std::string>> trigger_text(sql::Connection& db, std::string_view name) {
  auto statement = db.prepare("SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?1");
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = statement->bind(1, std::string(name)); !ok) return tl::unexpected(std::move(ok.error()));
  auto row = statement->step();
  if (!row) return tl::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  auto text = statement->opt_text(0);
  if (!text) return tl::unexpected(std::move(text.error()));
  return std::optional<std::string>(text->value_or(std::string()));
}

tl::unexpected<CoreError> io_error(int err) {
  return tl::unexpected(CoreError::io(std::error_code(err, std::generic_category())));
}

// Copies one file completely (synced) to a new private file.
tl::expected<void, CoreError> copy_file_synced(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return io_error(errno);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return io_error(err);
  }
  auto finish = [&](int err) -> tl::expected<void, CoreError> {
    ::close(in);
    if (::close(out) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(to.c_str());
      return io_error(err);
    }
    return {};
  };
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return finish(errno);
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return finish(errno);
      }
      done += put;
    }
  }
  if (::fsync(out) != 0) return finish(errno);
  return finish(0);
}

bool file_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Copies the database (and its -wal and -shm files when present) into the
// backup folder before a migration changes it: "qor-schema7-<ms>.db".
tl::expected<void, CoreError> copy_before_migration(const std::filesystem::path& db_path,
                                                    const std::filesystem::path& backup_dir, std::int64_t version) {
  if (auto made = create_private_dirs(backup_dir); !made) return tl::unexpected(CoreError::io(made.error()));
  const std::string copy =
      (backup_dir / ("qor-schema" + std::to_string(version) + "-" + std::to_string(now_ms()) + ".db")).string();
  const std::string source = db_path.string();
  if (auto ok = copy_file_synced(source, copy); !ok) return ok;
  for (const char* side : {"-wal", "-shm"}) {
    if (!file_exists(source + side)) continue;
    if (auto ok = copy_file_synced(source + side, copy + side); !ok) return ok;
  }
  int dir = ::open(backup_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  kStoreLog.info("copied the database before upgrading its schema", {{"copy", copy}, {"version", version}});
  return {};
}

// Runs the scripts after `version`, moving user_version along after each,
// then makes what the open adds beside them, all in one transaction: a
// failure leaves the file exactly as it was, and a new file is written in
// one commit rather than one per table the additions make. With the schema
// current and the additions there, this only reads.
sql::Status migrate(sql::Connection& db, std::int64_t version) {
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return tl::unexpected(std::move(transaction.error()));
  for (std::int64_t next = version + 1; next <= kSchemaVersion; ++next) {
    if (auto ok = db.exec(kMigrations[static_cast<std::size_t>(next - 1)]); !ok) return ok;
    if (auto ok = db.exec("PRAGMA user_version = " + std::to_string(next)); !ok) return ok;
  }
  if (auto ok = db.exec(kOpenAdditions); !ok) return ok;
  auto filing = trigger_text(db, kActivityHostsTriggerName);
  if (!filing) return tl::unexpected(std::move(filing.error()));
  if (*filing != kActivityHostsTrigger) {
    if (*filing) {
      if (auto ok = db.exec("DROP TRIGGER " + std::string(kActivityHostsTriggerName)); !ok) return ok;
    }
    if (auto ok = db.exec(kActivityHostsTrigger); !ok) return ok;
  }
  return transaction->commit();
}

}  // namespace

SecretBuffer vault_key_text(DataKey key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  SecretBuffer text;
  text.reserve(70);
  text.append("x'");
  for (std::byte b : key) {
    const auto value = std::to_integer<unsigned>(b);
    text.push_back(static_cast<std::byte>(kHex[value >> 4]));
    text.push_back(static_cast<std::byte>(kHex[value & 0xF]));
  }
  text.append("'");
  return text;
}

Store::Result<sql::Connection> Store::open_connection(const std::filesystem::path& db_path, DataKey key) {
  const std::string path = db_path.string();
  if (path.find('\0') != std::string::npos) return db_error("the database path contains a NUL character");
  if (!is_valid_utf8(path)) return db_error("the database path is not valid UTF-8");
  create_private_file(path);

  // Before SQLite starts, so that the wiping allocator can be put in place.
  (void)install_wiping_allocator();
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, kDatabaseOpenFlags, nullptr);
  sql::Connection db(handle);  // closes the handle on every early return
  if (rc != SQLITE_OK) {
    return db_error(handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  if (auto ok = wipe_freed_memory(db); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = apply_key(db, key); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = prove_key(db, db_path); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = set_pragma(db, "foreign_keys", "ON"); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = set_pragma(db, "journal_mode", "WAL"); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = set_pragma(db, "synchronous", "NORMAL"); !ok) return tl::unexpected(std::move(ok.error()));
  return db;
}

Store::Result<std::shared_ptr<Store>> Store::open(const std::filesystem::path& db_path, DataKey key,
                                                  const std::filesystem::path& backup_dir) {
  const bool existed = file_exists(db_path.string());
  auto db = open_connection(db_path, key);
  if (!db) return tl::unexpected(std::move(db.error()));

  auto version = read_user_version(*db);
  if (!version) return tl::unexpected(std::move(version.error()));
  if (*version > kSchemaVersion) {
    return tl::unexpected(CoreError::internal("the database is from a newer version (schema " +
                                              std::to_string(*version) + ", this build knows " +
                                              std::to_string(kSchemaVersion) + ")"));
  }
  if (*version < kSchemaVersion) {
    if (existed && *version > 0) {
      db->close();
      if (auto copied = copy_before_migration(db_path, backup_dir, *version); !copied) {
        return tl::unexpected(std::move(copied.error()));
      }
      db = open_connection(db_path, key);
      if (!db) return tl::unexpected(std::move(db.error()));
    }
  }
  if (auto migrated = migrate(*db, *version); !migrated) return tl::unexpected(std::move(migrated.error()));
  if (*version > 0 && *version < kSchemaVersion) {
    kStoreLog.info("upgraded the database schema", {{"from", *version}, {"to", kSchemaVersion}});
  }

  std::shared_ptr<Store> store(new Store(std::move(*db)));
  auto profile = store->with_connection(store_detail::ensure_terminal_profile);
  if (!profile) return tl::unexpected(std::move(profile.error()));

  // Opened after the schema is this build's, so the reader never sees a
  // migration; query_only makes any write through it fail.
  auto reader = open_connection(db_path, key);
  if (!reader) return tl::unexpected(std::move(reader.error()));
  if (auto ok = set_pragma(*reader, "query_only", "ON"); !ok) return tl::unexpected(std::move(ok.error()));
  store->reader_.reset(new Store(std::move(*reader)));
  return store;
}

}  // namespace qor
