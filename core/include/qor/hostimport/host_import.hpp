#pragma once

// Importing hosts from PuTTY's saved sessions and from CSV host files: the
// records of the preview and the import, the readers of each source, the
// loading of a source with its digest, and the preview and import against
// the store. A preview writes nothing; an import loads the source again and
// refuses to run when its digest is not the one the user previewed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/hostimport/host_import_records.hpp"
#include "qor/hostimport/import_report.hpp"
#include "qor/hostimport/import_trace.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

class Store;
struct CredentialRecord;
struct Group;
struct Tree;

// The text of a source's kind, as activity details name it.
std::string_view source_kind_text(const HostImportSource& source);

// One host of a source as the preview shows it. The readers fill the
// fields of the source; the analysis against the store fills `index`,
// `duplicateOf`, `newGroups`, `newCredential` and `selected`.
struct HostImportRow {
  std::uint32_t index = 0;
  std::optional<std::uint32_t> line;
  std::string name;
  std::string address;
  std::uint16_t port = 22;
  std::optional<std::string> username;
  std::vector<std::string> group_path;
  std::vector<std::string> tags;
  std::optional<std::string> notes;
  std::optional<std::string> jump_host;
  std::optional<std::string> credential;
  std::optional<std::string> key_file;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::optional<std::string> duplicate_of;
  std::vector<std::string> new_groups;
  std::optional<std::string> new_credential;
  bool selected = false;

  friend bool operator==(const HostImportRow&, const HostImportRow&) = default;
  static constexpr auto json_fields() {
    using R = HostImportRow;
    return json::record("HostImportRow", json::field("index", &R::index), json::field("line", &R::line),
                        json::field("name", &R::name), json::field("address", &R::address),
                        json::field("port", &R::port), json::field("username", &R::username),
                        json::field("groupPath", &R::group_path), json::field("tags", &R::tags),
                        json::field("notes", &R::notes), json::field("jumpHost", &R::jump_host),
                        json::field("credential", &R::credential), json::field("keyFile", &R::key_file),
                        json::field("errors", &R::errors), json::field("warnings", &R::warnings),
                        json::field("duplicateOf", &R::duplicate_of), json::field("newGroups", &R::new_groups),
                        json::field("newCredential", &R::new_credential), json::field("selected", &R::selected));
  }
};

struct HostImportPreview {
  HostImportSource source;
  std::string source_label;
  std::string digest;
  std::vector<HostImportRow> rows;
  std::vector<std::string> unknown_columns;
  std::vector<std::string> notes;

  static constexpr auto json_fields() {
    using P = HostImportPreview;
    return json::record("HostImportPreview", json::field("source", &P::source),
                        json::field("sourceLabel", &P::source_label), json::field("digest", &P::digest),
                        json::field("rows", &P::rows), json::field("unknownColumns", &P::unknown_columns),
                        json::field("notes", &P::notes));
  }
};

// What a reader makes of a source: its rows, the CSV columns it did not
// know, and remarks about the source as a whole.
struct ImportSourceRows {
  std::vector<HostImportRow> rows;
  std::vector<std::string> unknown_columns;
  std::vector<std::string> notes;
};

struct LoadedImportSource {
  std::vector<HostImportRow> rows;
  std::vector<std::string> unknown_columns;
  std::vector<std::string> notes;
  std::string digest;  // 16 lower-case hexadecimal digits
  std::string source_label;
};

// --- PuTTY ---

// A saved-session value: PuTTY stores text and 32-bit numbers.
using SessionValue = std::variant<std::string, std::uint32_t>;

struct PuttySession {
  std::string name;  // as stored, still percent-encoded
  // Lower-case value names, only the ones an import reads.
  std::map<std::string, SessionValue> values;
  friend bool operator==(const PuttySession&, const PuttySession&) = default;
};

// The key under the user's registry hive that holds PuTTY's sessions.
inline constexpr std::string_view kPuttySessionsKey = "Software\\SimonTatham\\PuTTY\\Sessions";

// The value names an import keeps, lower-cased; any other is dropped.
bool is_kept_session_value(std::string_view lower_name);

// The sessions of a registry export file whose bytes are already decoded.
// Never fails: lines it does not understand are skipped.
std::vector<PuttySession> parse_putty_reg_text(std::string_view text);

// PuTTY's percent-encoded session name as text (windows-1252 when the
// decoded bytes are not UTF-8).
std::string decode_putty_session_name(std::string_view name);

ImportSourceRows putty_sessions_to_rows(const std::vector<PuttySession>& sessions);

// None for an acceptable address, or the row's error sentence. Shared by
// the PuTTY and CSV readers.
std::optional<std::string> check_import_address(std::string_view text);

// --- Limits ---

// The most hosts one preview lists: beyond it the reply outgrows what the
// page can show, and the user is asked to split the source.
inline constexpr std::size_t kMaxImportRows = 20000;
// The deepest group path a row may name; deeper rows get an error.
inline constexpr std::size_t kMaxImportGroupDepth = 32;
CoreError too_many_import_rows();

// --- CSV ---

inline constexpr std::string_view kHostCsvHeader = "name,address,port,username,group,tags,notes,jump host,credential";

// Rows of a decoded CSV host file; an error only for a file that cannot
// be used at all (an unreadable header, no address column).
tl::expected<ImportSourceRows, CoreError> parse_host_csv(std::string_view text);

// --- Loading ---

// Files larger than this are refused before they are read.
inline constexpr std::size_t kMaxHostListBytes = 20 * 1024 * 1024;

// Text of a file's bytes: UTF-16 with its byte-order mark, else UTF-8
// (a UTF-8 mark dropped), else windows-1252. Never fails.
std::string decode_import_text(std::string_view bytes);

// 64-bit FNV-1a as 16 lower-case hexadecimal digits.
std::string import_digest(std::string_view bytes);

// The canonical text of a session list that the digest of the live
// sessions is taken over.
std::string putty_registry_digest_text(const std::vector<PuttySession>& sessions);

std::string source_file_label(const std::filesystem::path& path);

struct HostListFile {
  std::filesystem::path path;  // trimmed and expanded
  std::string bytes;
};
tl::expected<HostListFile, CoreError> read_host_list_file(std::string_view path);

tl::expected<LoadedImportSource, CoreError> load_host_import_source(const HostImportSource& source);

// --- Preview and import ---

// The rows of a source compared with the store: duplicates, new groups,
// new key-file credentials, jump hosts and credentials resolved.
tl::expected<HostImportPreview, CoreError> preview_host_import(Store& store, const HostImportSource& source);

// What an import wrote, also when it ended early on a store error: the
// caller publishes the changes it made either way, so the tree on screen
// never misses hosts that were stored.
struct HostImportOutcome {
  ImportReport report;
  std::string source_label;
  std::vector<Uuid> host_ids;      // the hosts it made, in the order of the rows
  std::optional<CoreError> error;  // set when the import ended early
};
// `trace`, when given, has its entry written in the import's transaction
// when the import did not end early.
tl::expected<HostImportOutcome, CoreError> import_hosts(Store& store, const HostImportInput& input,
                                                        ImportTrace* trace = nullptr);

// The template file: the standard header and one example row, CR LF ended.
extern const std::string_view kHostImportTemplate;
tl::expected<void, CoreError> save_host_import_template(std::string_view path);

}  // namespace qor

extern template struct qor::json::Codec<qor::HostImportRow>;
extern template struct qor::json::Codec<qor::HostImportPreview>;
