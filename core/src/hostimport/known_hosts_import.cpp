// Reading a known_hosts file into single host patterns with their keys, and
// adding them to the known hosts as the OpenSSH client would trust them: a
// key the file revokes for a host is never trusted for it, host names are
// compared without letter case, and a line whose key is not of the type it
// names is not a key the client would accept. A key the file revokes is
// taken out of the keys already trusted.

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "hostimport/import_record.hpp"
#include "import_text.hpp"
#include "qor/base/base64.hpp"
#include "qor/base/text.hpp"
#include "qor/hostimport/openssh_import.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/inventory/inventory_batch.hpp"
#include "qor/inventory/known_host.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/key_formats/public_key.hpp"

namespace qor {

using namespace hostimport_detail;

namespace {

constexpr std::size_t kShownPatternChars = 64;

// A piece of a line as a note shows it: quoted, control characters as
// "?", and cut short when it is long enough to swamp the report.
std::string shown(std::string_view piece) {
  std::string text(piece.substr(0, kShownPatternChars));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (piece.size() <= kShownPatternChars) return "\"" + text + "\"";
  return "\"" + text + "…\" (" + std::to_string(piece.size()) + " bytes)";
}

// Why a lower-cased piece names no host a connection could look up: the
// known_hosts forms are an address alone (port 22) and "[address]:port".
std::optional<std::string> pattern_problem(std::string_view piece) {
  std::string_view address = piece;
  if (piece.starts_with('[')) {
    const std::size_t close = piece.find("]:");
    if (close == std::string_view::npos) return std::string("is not a host name or address");
    address = piece.substr(1, close - 1);
    const std::string_view port = piece.substr(close + 2);
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits || std::stoul(std::string(port)) < 1 || std::stoul(std::string(port)) > 65535) {
      return std::string("names no port from 1 to 65535");
    }
  }
  if (address.empty()) return std::string("is not a host name or address");
  if (auto ok = validate_host_address(address); !ok) return "is refused: " + ok.error().message();
  return std::nullopt;
}

// OpenSSH's glob: "*" any run of characters, "?" any one character.
bool glob_matches(std::string_view text, std::string_view pattern) {
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// OpenSSL's plain SHA-1 state is a value that copies without the heap, where
// each copy of an EVP digest state allocates and, through our allocator,
// wipes: three times the cost of trying one name. OpenSSL 3 marks these
// calls deprecated; they stay in its 3.x line and in AWS-LC.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// A hashed host name, "|1|" base64 salt "|" base64 HMAC-SHA1 of the name
// under the salt, read once for many names: the salt's inner and outer
// HMAC states are computed up front, so each name tried costs two SHA-1
// blocks, not the setup of a whole HMAC. A file of hashed lines is tried
// against every saved host, lines times hosts names in all.
class HashedName {
 public:
  static std::optional<HashedName> parse(std::string_view piece) {
    if (!piece.starts_with("|1|")) return std::nullopt;
    piece.remove_prefix(3);
    const std::size_t bar = piece.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    auto salt = base64_decode_bytes(piece.substr(0, bar));
    auto digest = base64_decode_bytes(piece.substr(bar + 1));
    if (!salt || !digest || digest->size() != SHA_DIGEST_LENGTH) return std::nullopt;
    HashedName name;
    std::copy(digest->begin(), digest->end(), name.digest_.begin());
    name.start(*salt);
    return name;
  }

  bool matches(std::string_view host) const {
    std::array<unsigned char, SHA_DIGEST_LENGTH> inner{};
    std::array<unsigned char, SHA_DIGEST_LENGTH> outer{};
    SHA_CTX context = inner_;
    SHA1_Update(&context, host.data(), host.size());
    SHA1_Final(inner.data(), &context);
    context = outer_;
    SHA1_Update(&context, inner.data(), inner.size());
    SHA1_Final(outer.data(), &context);
    return outer == digest_;
  }

 private:
  // The HMAC key is the salt, hashed first when longer than a block.
  void start(std::span<const std::uint8_t> salt) {
    std::array<unsigned char, SHA_CBLOCK> key{};
    if (salt.size() > key.size()) {
      SHA1(salt.data(), salt.size(), key.data());
    } else {
      std::copy(salt.begin(), salt.end(), key.begin());
    }
    start_pad(inner_, key, 0x36);
    start_pad(outer_, key, 0x5C);
  }

  static void start_pad(SHA_CTX& context, const std::array<unsigned char, SHA_CBLOCK>& key, unsigned char pad) {
    std::array<unsigned char, SHA_CBLOCK> block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(key[i] ^ pad);
    SHA1_Init(&context);
    SHA1_Update(&context, block.data(), block.size());
  }

  std::array<unsigned char, SHA_DIGEST_LENGTH> digest_{};
  SHA_CTX inner_{};
  SHA_CTX outer_{};
};

#pragma GCC diagnostic pop

// Host keys of the types the SSH client can check a server against;
// certificates and unknown types are not host keys it can trust this way.
bool supported_host_key(std::string_view algorithm) {
  return algorithm == "ssh-ed25519" || algorithm == "ssh-rsa" || algorithm == "ecdsa-sha2-nistp256" ||
         algorithm == "ecdsa-sha2-nistp384" || algorithm == "ecdsa-sha2-nistp521" ||
         algorithm == "sk-ecdsa-sha2-nistp256@openssh.com" || algorithm == "sk-ssh-ed25519@openssh.com";
}

std::optional<PublicKey> decode_host_key(std::string_view base64) {
  auto blob = base64_decode_bytes(base64);
  if (!blob) return std::nullopt;
  auto key = parse_public_key_blob(*blob);
  if (!key || !supported_host_key(key->algorithm)) return std::nullopt;
  return std::move(*key);
}

// The client reads the type word first and refuses a key of another type;
// an RSA key may be named by its signature algorithms as well.
bool type_word_fits(std::string_view word, std::string_view algorithm) {
  if (word == algorithm) return true;
  return algorithm == "ssh-rsa" && (word == "rsa-sha2-256" || word == "rsa-sha2-512");
}

// A line's host patterns read once for many lookups: exact names in sets,
// the wildcard and hashed ones in a short list, so that a line of a million
// names costs a million lookups and not a million scans of the line. More
// wildcard and hashed patterns than anyone writes are `too_many`: the
// caller then decides without them, on the side of not trusting a key.
class PatternList {
 public:
  static constexpr std::size_t kMaxSlowPatterns = 64;
  static constexpr std::size_t kMaxSlowPatternBytes = 1024;

  explicit PatternList(std::string_view patterns) {
    for (;;) {
      const std::size_t comma = patterns.find(',');
      std::string_view piece = patterns.substr(0, comma);
      const bool negated = piece.starts_with('!');
      if (negated) piece.remove_prefix(1);
      if (piece.find_first_of("*?") == std::string_view::npos && !piece.starts_with("|1|")) {
        (negated ? excluded_ : included_).insert(ascii_lower(piece));
      } else if (piece.starts_with("|1|")) {
        // A hashed name is one name, whatever its length; one that does not
        // decode matches nothing, as in the client.
        if (auto hashed = HashedName::parse(piece)) hashed_.push_back({std::move(*hashed), negated});
      } else if (piece.size() > kMaxSlowPatternBytes) {
        // Longer than any name it could be matched against is worth: a
        // glob is matched in time of its length times the name's.
        oversized_ = true;
      } else {
        slow_.emplace_back(negated ? "!" + std::string(piece) : std::string(piece));
      }
      if (comma == std::string_view::npos) break;
      patterns.remove_prefix(comma + 1);
    }
  }

  bool too_many() const { return oversized_ || slow_.size() + hashed_.size() > kMaxSlowPatterns; }

  bool covers(std::string_view host) const {
    const std::string name = ascii_lower(host);
    if (excluded_.contains(name)) return false;
    bool positive = included_.contains(name);
    for (const std::string& pattern : slow_) {
      const bool negated = pattern.starts_with('!');
      if (host_patterns_cover(negated ? std::string_view(pattern).substr(1) : std::string_view(pattern), name)) {
        if (negated) return false;
        positive = true;
      }
    }
    for (const auto& [hashed, negated] : hashed_) {
      if (hashed.matches(name)) {
        if (negated) return false;
        positive = true;
      }
    }
    return positive;
  }

 private:
  std::set<std::string> included_;
  std::set<std::string> excluded_;
  std::vector<std::string> slow_;
  std::vector<std::pair<HashedName, bool>> hashed_;  // with whether it is negated
  bool oversized_ = false;
};

// The revoking lines of a file by key blob, so each entry is checked
// against the lines that revoke its own key only.
class Revocations {
 public:
  explicit Revocations(const std::vector<RevokedHostKey>& revoked) {
    for (const RevokedHostKey& line : revoked) {
      auto blob = base64_decode_bytes(line.key_base64);
      if (blob) by_blob_[std::move(*blob)].push_back({&line, PatternList(line.host_patterns)});
    }
  }

  // The line that revokes the key for the host, if any.
  const RevokedHostKey* revoking(const PublicKey& key, std::string_view host) const {
    const auto found = by_blob_.find(key.blob);
    if (found == by_blob_.end()) return nullptr;
    for (const auto& [line, patterns] : found->second) {
      if (patterns.too_many() || patterns.covers(host)) return line;
    }
    return nullptr;
  }

 private:
  std::map<std::vector<std::uint8_t>, std::vector<std::pair<const RevokedHostKey*, PatternList>>> by_blob_;
};

// The saved hosts by the names a hashed line may hold for them, each name
// tried once per line however many hosts share it (hosts behind one
// address, a name that is also another's address).
class SavedHostLookups {
 public:
  explicit SavedHostLookups(const std::vector<SavedHostName>& saved) : saved_(saved) {
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < saved.size(); ++i) {
      for (const std::string& text : {saved[i].address, saved[i].name}) {
        const std::string name = ascii_lower(known_host_pattern(text, saved[i].port));
        if (text.empty() || pattern_problem(name)) continue;
        const auto [at, added] = index.try_emplace(name, names_.size());
        if (added) names_.push_back({name, {}});
        std::vector<std::size_t>& hosts = names_[at->second].second;
        if (hosts.empty() || hosts.back() != i) hosts.push_back(i);
      }
    }
  }

  // Adds an entry for each saved host the line's patterns name, under the
  // pattern its connections use, with a note naming the host; false when
  // they name none.
  bool take(std::size_t number, const PatternList& patterns, const std::vector<std::string_view>& fields,
            KnownHostsParse& out) const {
    std::set<std::size_t> named;
    for (const auto& [name, hosts] : names_) {
      if (patterns.covers(name)) named.insert(hosts.begin(), hosts.end());
    }
    std::set<std::string> taken;
    for (const std::size_t i : named) {
      const SavedHostName& host = saved_[i];
      std::string pattern = ascii_lower(known_host_pattern(host.address, host.port));
      if (!taken.insert(pattern).second) continue;
      out.skipped.push_back("line " + std::to_string(number) + ": hashed name of the saved host " + host.name +
                            "; taken as " + pattern);
      out.entries.push_back(KnownHostsEntry{std::move(pattern), std::string(fields[1]), std::string(fields[2])});
    }
    return !named.empty();
  }

 private:
  const std::vector<SavedHostName>& saved_;
  std::vector<std::pair<std::string, std::vector<std::size_t>>> names_;
};

// A key the file revokes goes out of the trusted keys as well, wherever its
// revoking line covers the pattern it is trusted for, however it came to be
// trusted (an earlier import, a login the user approved): the client
// refuses it from now on, and so must the program. Each key taken out is
// named in the report.
tl::expected<void, CoreError> revoke_trusted_keys(InventoryBatch& batch, const std::vector<RevokedHostKey>& revoked,
                                                  ImportReport& report) {
  for (const RevokedHostKey& line : revoked) {
    auto key = decode_host_key(line.key_base64);
    if (!key) continue;
    const PatternList patterns(line.host_patterns);
    const auto covered = [&](std::string_view pattern) { return patterns.too_many() || patterns.covers(pattern); };
    const std::string fingerprint = fingerprint_text(*key);
    auto removed = batch.remove_known_hosts_of_key(fingerprint, covered);
    if (!removed) return tl::unexpected(std::move(removed.error()));
    for (const KnownHostRecord& row : *removed) {
      report.skipped.push_back(row.host_pattern + ": the " + key->algorithm + " key " + fingerprint +
                               " was trusted and is revoked by line " + std::to_string(line.line) +
                               "; it is no longer trusted");
    }
  }
  return {};
}

}  // namespace

bool host_patterns_cover(std::string_view patterns, std::string_view host) {
  const std::string name = ascii_lower(host);
  bool positive = false;
  for (;;) {
    const std::size_t comma = patterns.find(',');
    std::string_view piece = patterns.substr(0, comma);
    const bool negated = piece.starts_with('!');
    if (negated) piece.remove_prefix(1);
    bool matched = false;
    if (!piece.starts_with("|1|")) {
      matched = glob_matches(name, ascii_lower(piece));
    } else if (auto hashed = HashedName::parse(piece)) {
      matched = hashed->matches(name);
    }
    if (matched && negated) return false;
    positive = positive || matched;
    if (comma == std::string_view::npos) break;
    patterns.remove_prefix(comma + 1);
  }
  return positive;
}

KnownHostsParse import_known_hosts(std::string_view text, const std::vector<SavedHostName>& saved) {
  const SavedHostLookups lookups(saved);
  KnownHostsParse out;
  std::size_t hashed = 0;
  std::size_t number = 0;
  for (std::string_view raw : split_lines(text)) {
    ++number;
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || line.starts_with('#')) continue;
    const std::string prefix = "line " + std::to_string(number) + ": ";
    if (line.starts_with('@')) {
      const std::string_view marker = line.substr(0, find_white_space(line));
      out.skipped.push_back(prefix + std::string(marker) + " marker");
      // The client refuses a revoked key for every host the line covers;
      // the import keeps the line to leave that key out for those hosts.
      const std::vector<std::string_view> fields = split_white_space(line);
      if (marker == "@revoked" && fields.size() >= 4) {
        out.revoked.push_back(RevokedHostKey{number, std::string(fields[1]), std::string(fields[3])});
      }
      continue;
    }
    const std::vector<std::string_view> fields = split_white_space(line);
    if (fields.size() < 3) {
      out.skipped.push_back(prefix + "malformed");
      continue;
    }
    const PatternList patterns(fields[0]);
    // A hashed name cannot be turned back into a host, only tried against
    // the hosts the user saved; one note for all the others says how many
    // were left out.
    if (fields[0].starts_with("|1|")) {
      if (patterns.too_many() || !lookups.take(number, patterns, fields, out)) ++hashed;
      continue;
    }
    if (patterns.too_many()) {
      out.skipped.push_back(prefix + "more than " + std::to_string(PatternList::kMaxSlowPatterns) +
                            " wildcard patterns, or one longer than " +
                            std::to_string(PatternList::kMaxSlowPatternBytes) + " bytes; the line is left out");
      continue;
    }
    std::string_view hosts = fields[0];
    for (;;) {
      const std::size_t comma = hosts.find(',');
      const std::string_view piece = hosts.substr(0, comma);
      const std::string name = ascii_lower(piece);
      if (is_wildcard_pattern(piece)) {
        out.skipped.push_back(prefix + "wildcard " + std::string(piece));
      } else if (auto problem = pattern_problem(name)) {
        out.skipped.push_back(prefix + "host " + shown(piece) + " " + *problem);
      } else if (!patterns.covers(name)) {
        out.skipped.push_back(prefix + std::string(piece) + " is excluded by a negated pattern of the line");
      } else {
        out.entries.push_back(KnownHostsEntry{name, std::string(fields[1]), std::string(fields[2])});
      }
      if (comma == std::string_view::npos) break;
      hosts.remove_prefix(comma + 1);
    }
  }
  if (hashed > 0) {
    out.skipped.push_back(std::to_string(hashed) + (hashed == 1 ? " hashed entry" : " hashed entries") +
                          " (host names are not recoverable)");
  }
  return out;
}

tl::expected<ImportReport, CoreError> import_known_hosts_into(Store& store, std::string_view text,
                                                              ImportTrace* trace) {
  auto hosts = list_hosts(store);
  if (!hosts) return tl::unexpected(std::move(hosts.error()));
  std::vector<SavedHostName> saved;
  saved.reserve(hosts->size());
  for (Host& host : *hosts) saved.push_back({std::move(host.name), std::move(host.address), host.port});
  KnownHostsParse parsed = import_known_hosts(text, saved);
  const Revocations revocations(parsed.revoked);
  ImportReport report;
  report.skipped = std::move(parsed.skipped);
  return run_inventory_batch(store, [&](InventoryBatch& batch) -> tl::expected<ImportReport, CoreError> {
    for (const KnownHostsEntry& entry : parsed.entries) {
      auto key = decode_host_key(entry.key_base64);
      if (!key) {
        report.skipped.push_back(entry.host_pattern + ": unsupported key " + entry.key_type);
        continue;
      }
      if (!type_word_fits(entry.key_type, key->algorithm)) {
        report.skipped.push_back(entry.host_pattern + ": the line names the key type " + entry.key_type +
                                 " but holds a " + key->algorithm + " key; left out, as the SSH client ignores it");
        continue;
      }
      const std::string fingerprint = fingerprint_text(*key);
      if (const RevokedHostKey* revoked = revocations.revoking(*key, entry.host_pattern)) {
        report.skipped.push_back(entry.host_pattern + ": the " + key->algorithm + " key " + fingerprint +
                                 " is revoked by line " + std::to_string(revoked->line) + "; not trusted");
        continue;
      }
      // A key the user already trusts stays: a stale file must not replace
      // it and teach the user to click through a changed-key warning.
      auto written =
          batch.add_known_host(entry.host_pattern, key->algorithm, fingerprint, openssh_line(*key), "imported");
      if (!written) return tl::unexpected(std::move(written.error()));
      if (*written == KnownHostAdd::Added) ++report.known_hosts_added;
      if (*written == KnownHostAdd::DifferentKeyKept) {
        report.skipped.push_back(entry.host_pattern + ": a different " + key->algorithm + " key is already trusted; kept");
      }
    }
    if (auto revoked = revoke_trusted_keys(batch, parsed.revoked, report); !revoked) {
      return tl::unexpected(std::move(revoked.error()));
    }
    const std::vector<Uuid> none;
    if (auto recorded = record_import(batch, trace, ImportDone{report, none, {}}); !recorded) {
      return tl::unexpected(std::move(recorded.error()));
    }
    return report;
  });
}

}  // namespace qor
