// The keyless half of backup files: header, plain body, upgrade, payload,
// and the counts and copy of a payload.

#include "qor/backup/backup_format.hpp"

#include <sodium.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "qor/base/base64.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/text_reader.hpp"

namespace qor {
namespace {

// The JSON reader's text for containers nested past its limit.
constexpr std::string_view kNestedTooDeeply = "recursion limit exceeded";

tl::unexpected<CoreError> invalid(std::string_view text) {
  return tl::unexpected(CoreError::invalid_input(std::string(text)));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

tl::expected<std::vector<std::byte>, CoreError> decode_header_bytes(std::string_view text) {
  auto bytes = base64_decode_bytes(text);
  if (!bytes) return tl::unexpected(backup_damaged());
  std::vector<std::byte> out(bytes->size());
  std::transform(bytes->begin(), bytes->end(), out.begin(), [](std::uint8_t b) { return std::byte{b}; });
  return out;
}

json::Value* member(json::Value& object, std::string_view key) {
  for (auto& m : object.as_object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

void remove_member(json::Value::Object& object, std::string_view key) {
  std::erase_if(object, [&](const json::Value::Member& m) { return m.key == key; });
}

// A version-1 host or group kept its inheritable settings at the top.
void nest_inheritable(json::Value& list, std::string_view into) {
  if (!list.is_array()) return;
  for (json::Value& element : list.as_array()) {
    if (!element.is_object() || element.find(into) != nullptr) continue;
    json::Value::Object nested;
    for (std::string_view key : {"username", "credentialId", "jumpHostId", "profileId"}) {
      const json::Value* found = element.find(key);
      nested.push_back({std::string(key), found != nullptr ? *found : json::Value()});
      remove_member(element.as_object(), key);
    }
    element.as_object().push_back({std::string(into), json::Value(std::move(nested))});
  }
}

void add_empty_list(json::Value& object, std::string_view key) {
  if (object.find(key) == nullptr) object.as_object().push_back({std::string(key), json::Value(json::Value::Array{})});
}

template <class T>
std::uint32_t count32(const std::vector<T>& list) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(list.size(), 0xFFFFFFFFu));
}

// The payload's sections are those its record declares, in written order:
// copying and counting run over that declaration, so a section added there
// is copied and counted without a line here.
template <class F>
constexpr void for_each_section(F&& visit) {
  std::apply([&](const auto&... section) { (visit(section), ...); }, BackupPayload::json_fields().fields);
}

template <class F>
constexpr void for_each_count(F&& visit) {
  std::apply([&](const auto&... counted) { (visit(counted), ...); }, BackupCounts::json_fields().fields);
}

// A list counts its records; a single value (the settings) counts 1 when
// present.
template <class T>
std::uint32_t section_count(const std::vector<T>& list) {
  return count32(list);
}
template <class T>
std::uint32_t section_count(const std::optional<T>& value) {
  return value ? 1 : 0;
}

// Every count is of the section under the same key.
constexpr bool every_count_names_a_section() {
  bool all_found = true;
  for_each_count([&](const auto& counted) {
    bool found = false;
    for_each_section([&](const auto& section) { found = found || section.key == counted.key; });
    all_found = all_found && found;
  });
  return all_found;
}
static_assert(every_count_names_a_section(), "a count names a section the payload does not have");

// Stored secrets do not copy by themselves; every other section does.
template <class T>
T copy_section(const T& section) {
  return section;
}
std::vector<CredentialBackup> copy_section(const std::vector<CredentialBackup>& credentials) {
  std::vector<CredentialBackup> out;
  out.reserve(credentials.size());
  for (const auto& credential : credentials) out.push_back(clone_credential(credential));
  return out;
}

}  // namespace

CoreError backup_damaged() { return CoreError::invalid_input(std::string(backup_text::kDamaged)); }

tl::expected<CheckedBackup, CoreError> check_backup_header(std::string_view bytes) {
  const std::string_view window = bytes.substr(0, kMaxHeaderLineBytes + 1);
  const std::size_t newline = window.find('\n');
  if (newline == std::string_view::npos) return invalid(backup_text::kNotBackup);
  CheckedBackup file;
  file.header_line = bytes.substr(0, newline);
  file.body = bytes.substr(newline + 1);
  // Stored text: a repeated key or trailing bytes make the line unreadable.
  auto header = json::from_text<BackupHeader>(file.header_line, kMaxHeaderLineBytes + 1);
  if (!header) return invalid(backup_text::kNotBackup);
  if (header->format != kBackupFormat && header->format != kLegacyBackupFormat) return invalid(backup_text::kNotBackup);
  if (header->version == 0) return invalid(backup_text::kNotBackup);
  if (header->version > kBackupVersion) {
    return invalid("this backup was made by a newer version of Qorvane (file format " +
                   std::to_string(header->version) + "). Update the app to open it.");
  }
  file.header = std::move(*header);
  return file;
}

tl::expected<SealParams, CoreError> check_seal_params(const BackupHeader& header) {
  if (!header.kdf || !header.cipher) return tl::unexpected(backup_damaged());
  const KdfHeader& kdf = *header.kdf;
  if (kdf.algorithm != kBackupKdfAlgorithm || header.cipher->algorithm != kBackupCipherAlgorithm) {
    return invalid(backup_text::kUnknownMethod);
  }
  if (kdf.m_cost_kib < kMinBackupKdfMemoryKib || kdf.m_cost_kib > kMaxBackupKdfMemoryKib || kdf.t_cost < 1 ||
      kdf.t_cost > kMaxBackupKdfPasses || kdf.p_cost < 1 || kdf.p_cost > kMaxBackupKdfLanes) {
    return tl::unexpected(backup_damaged());
  }
  // Refused before any derivation: the cost is paid on every try.
  if (std::uint64_t{kdf.m_cost_kib} * kdf.t_cost > kMaxBackupKdfWorkKib) {
    return invalid("this backup asks for more work to unlock (" + std::to_string(kdf.m_cost_kib / 1024) +
                   " MiB of memory over " + std::to_string(kdf.t_cost) +
                   " passes) than this app spends on a backup; Qorvane writes backups that ask for " +
                   std::to_string(kBackupKdfMemoryKib / 1024) + " MiB over " + std::to_string(kBackupKdfPasses) +
                   " passes");
  }
  SealParams params{kdf.m_cost_kib, kdf.t_cost, kdf.p_cost, {}, {}, {}};
  auto salt = decode_header_bytes(kdf.salt);
  if (!salt) return tl::unexpected(std::move(salt.error()));
  auto check = decode_header_bytes(kdf.check);
  if (!check) return tl::unexpected(std::move(check.error()));
  auto nonce = decode_header_bytes(header.cipher->nonce);
  if (!nonce) return tl::unexpected(std::move(nonce.error()));
  if (nonce->size() != kBackupNonceBytes || salt->size() < kMinBackupSaltBytes || check->size() != kBackupCheckBytes) {
    return tl::unexpected(backup_damaged());
  }
  params.salt = std::move(*salt);
  params.check = std::move(*check);
  params.nonce = std::move(*nonce);
  return params;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

tl::expected<void, CoreError> check_plain_body(const CheckedBackup& file) {
  if (!file.header.body_sha256) {
    if (file.header.version == 1) return {};
    return tl::unexpected(backup_damaged());
  }
  const std::string& stored = *file.header.body_sha256;
  const std::string actual = sha256_hex(file.body);
  if (stored.size() != actual.size()) return tl::unexpected(backup_damaged());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (!is_hex_digit(stored[i]) || lower_ascii(stored[i]) != actual[i]) return tl::unexpected(backup_damaged());
  }
  return {};
}

tl::expected<json::Value, CoreError> upgrade_backup_payload(std::uint32_t version, json::Value payload) {
  if (version < 3 && !payload.is_object()) return tl::unexpected(backup_damaged());
  if (version < 2) {
    if (json::Value* hosts = member(payload, "hosts")) nest_inheritable(*hosts, "overrides");
    if (json::Value* groups = member(payload, "groups")) nest_inheritable(*groups, "defaults");
    add_empty_list(payload, "accounts");
    add_empty_list(payload, "keyDeployments");
  }
  if (version < 3) add_empty_list(payload, "workspaces");
  return payload;
}

tl::expected<BackupPayload, CoreError> read_backup_plaintext(std::string_view text, std::uint32_t version,
                                                             std::size_t ceiling) {
  // The last of repeated keys wins, as for every document parsed whole; the
  // parser's nesting limit bounds the recursion of the readers below.
  json::ParseOptions options;
  options.duplicates = json::Duplicates::LastWins;
  options.max_bytes = kMaxBackupFileBytes;
  options.max_value_bytes = backup_value_budget(text.size(), ceiling);
  auto value = json::parse(text, options);
  if (!value && value.error().message() == json::kValueTooLarge) {
    const bool at_ceiling = options.max_value_bytes == ceiling;
    return tl::unexpected(CoreError::invalid_input(
        std::string(backup_text::kContentsPrefix) + "reading them would take more than " +
        (at_ceiling ? std::to_string(ceiling >> 20) + " MiB of memory, more than a backup of any real inventory needs"
                    : std::to_string(kBackupValueBytesPerByte) +
                          " times the file's size in memory, which no backup needs")));
  }
  // Valid JSON nested past what the reader follows is not damage: the file
  // is whole, and saying so would send the user looking for another copy.
  if (!value && value.error().message() == kNestedTooDeeply) {
    return invalid(std::string(backup_text::kContentsPrefix) + "they are nested more than " +
                   std::to_string(json::kMaxDepth - 1) + " levels deep, deeper than this version reads");
  }
  if (!value) return tl::unexpected(backup_damaged());
  auto upgraded = upgrade_backup_payload(version, std::move(*value));
  if (!upgraded) return tl::unexpected(std::move(upgraded.error()));
  auto payload = json::from_document<BackupPayload>(*upgraded);
  if (!payload) {
    return tl::unexpected(
        CoreError::invalid_input(std::string(backup_text::kContentsPrefix) + payload.error().message()));
  }
  return std::move(*payload);
}

tl::expected<std::string, CoreError> write_plain_backup(const BackupPayload& payload,
                                                        const PlainBackupOptions& options) {
  if (!payload.credentials.empty()) {
    return tl::unexpected(CoreError::internal(std::string(backup_text::kPlainWithCredentials)));
  }
  BackupHeader header;
  header.format = std::string(kBackupFormat);
  header.version = kBackupVersion;
  header.created_at = options.created_at;
  header.app_version = options.app_version;
  header.encrypted = false;
  header.categories = options.categories;
  header.automatic = options.automatic;
  header.note = std::string(kPlainBackupNote);
  std::string body = json::to_json(payload, json::Layout::Indented);
  header.body_sha256 = sha256_hex(body);
  std::string file = json::to_json(header);
  file.push_back('\n');
  file += body;
  return file;
}

bool is_backup_file_name(std::string_view name) {
  static constexpr std::string_view kPrefix = "qor-backup-", kSuffix = ".qor";
  if (name.size() != 30 || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view stamp = name.substr(kPrefix.size(), 15);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (i == 8 ? stamp[i] != '-' : !digit) return false;
  }
  return true;
}

std::size_t count_characters(std::string_view text) {
  // Continuation bytes (10xxxxxx) do not start a character.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

BackupInfo backup_info_from_header(const BackupHeader& header, std::string path) {
  return BackupInfo{std::move(path),         header.version,   header.created_at, header.app_version,
                    header.encrypted,        header.secrets_included, header.categories, header.automatic};
}

bool has_category(std::span<const BackupCategory> categories, BackupCategory category) {
  return std::find(categories.begin(), categories.end(), category) != categories.end();
}

std::vector<BackupCategory> canonical_categories(std::span<const BackupCategory> categories) {
  std::vector<BackupCategory> out;
  for (std::size_t i = 0; i < kBackupCategoryCount; ++i) {
    const auto category = static_cast<BackupCategory>(i);
    if (has_category(categories, category)) out.push_back(category);
  }
  return out;
}

BackupCounts count_backup_payload(const BackupPayload& p) {
  BackupCounts c;
  for_each_count([&](const auto& counted) {
    for_each_section([&](const auto& section) {
      if (section.key == counted.key) c.*counted.member = section_count(p.*section.member);
    });
  });
  return c;
}

// Counted from what the replace empties, so the two never disagree.
BackupCounts replace_deletion_counts(const BackupPayload& all, const BackupPayload& kept,
                                     std::span<const BackupCategory> categories) {
  const BackupCounts before = count_backup_payload(all);
  const BackupCounts after = count_backup_payload(kept);
  BackupCounts c;
  for_each_count([&](const auto& counted) { c.*counted.member = before.*counted.member - after.*counted.member; });
  // The file's settings take the place of the store's, stored or not.
  if (has_category(categories, BackupCategory::Settings)) c.settings = 1;
  return c;
}

CredentialBackup clone_credential(const CredentialBackup& c) {
  CredentialBackup out{c.id,         c.label,           c.kind,       c.key_summary, c.key_path,
                       c.has_passphrase, c.has_certificate, c.agent_fingerprint, c.created_at, c.public_key,
                       c.key_type,   c.key_bits,        c.generated,  std::nullopt};
  if (c.secret) out.secret = c.secret->clone();
  return out;
}

BackupPayload clone_payload(const BackupPayload& p) {
  BackupPayload out;
  for_each_section([&](const auto& section) { out.*section.member = copy_section(p.*section.member); });
  return out;
}

std::string backup_counts_text(const BackupCounts& c) {
  struct Phrase {
    std::uint32_t count;
    std::string_view one, many;
  };
  const Phrase phrases[] = {
      {c.hosts, "host", "hosts"},
      {c.groups, "group", "groups"},
      {c.accounts, "account", "accounts"},
      {c.credentials, "credential", "credentials"},
      {c.known_hosts, "host key", "host keys"},
      {c.profiles, "profile", "profiles"},
      {c.highlight_sets, "highlight set", "highlight sets"},
      {c.clips, "clip", "clips"},
      {c.dashboards, "dashboard", "dashboards"},
      {c.forwards, "port forward", "port forwards"},
      {c.sync_pairs, "sync pair", "sync pairs"},
      {c.activity, "activity entry", "activity entries"},
  };
  std::string out;
  auto add = [&out](std::string_view text) {
    if (!out.empty()) out += ", ";
    out += text;
  };
  for (const Phrase& phrase : phrases) {
    if (phrase.count == 0) continue;
    add(std::to_string(phrase.count) + " " + std::string(phrase.count == 1 ? phrase.one : phrase.many));
  }
  if (c.settings != 0) add("app settings");
  return out.empty() ? "nothing" : out;
}

json::Value backup_counts_value(const BackupCounts& counts) {
  // Values built at run time write their keys in byte order.
  auto value = json::parse(json::to_json(counts), json::ParseOptions{json::Duplicates::LastWins, true});
  return value ? std::move(*value) : json::Value();
}

}  // namespace qor
