#pragma once

// Importing the OpenSSH client's own files: the client configuration (hosts,
// their key files as credentials, jump hosts) and known_hosts (trusted host
// keys). The request handlers read the files; these take the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/hostimport/import_report.hpp"
#include "qor/hostimport/import_trace.hpp"

namespace qor {

class Store;

// One trusted key as a known_hosts line gives it: a single host pattern
// ("name", "1.2.3.4" or "[name]:2222", never a list), the line's key-type
// word and its Base64 key field, not yet decoded.
struct KnownHostsEntry {
  std::string host_pattern;
  std::string key_type;
  std::string key_base64;
  friend bool operator==(const KnownHostsEntry&, const KnownHostsEntry&) = default;
};

// A key that a "@revoked" line of the file revokes for the hosts its
// patterns cover.
struct RevokedHostKey {
  std::size_t line = 0;
  std::string host_patterns;  // the line's host field as written: patterns, negations, hashed names
  std::string key_base64;
  friend bool operator==(const RevokedHostKey&, const RevokedHostKey&) = default;
};

struct KnownHostsParse {
  std::vector<KnownHostsEntry> entries;
  // A sentence for each line or pattern that yields no entry (markers,
  // malformed lines, wildcards, hashed names, names that are no host), in
  // file order.
  std::vector<std::string> skipped;
  std::vector<RevokedHostKey> revoked;
};

// A saved host as a hashed known_hosts line may name it: by its address or
// by its name, each with its port as the client writes a non-standard one.
struct SavedHostName {
  std::string name;
  std::string address;
  std::uint16_t port = 22;
};

// Host patterns are taken in lower case, as the OpenSSH client compares
// them; a name that the line's own negated patterns exclude yields no entry.
// A hashed line gives an entry for each saved host it names, under the
// pattern the host's connections look its keys up by; the other hashed
// lines are counted in one note.
KnownHostsParse import_known_hosts(std::string_view text, const std::vector<SavedHostName>& saved = {});

// Whether an OpenSSH host pattern list ("a,*.b,!c.b", hashed "|1|salt|hash"
// names included) covers a host name: some pattern matches and no negated
// one does. Letter case is ignored, as the client ignores it.
bool host_patterns_cover(std::string_view patterns, std::string_view host);

// The known_hosts import's store step: every entry whose key decodes, is of
// the type its line names and is not revoked by the file for that host is
// added, in one transaction; the reader's notes and one sentence for each
// entry left out make the report's `skipped`. A key that a revoking line
// names is also taken out of the trusted keys wherever the line covers the
// pattern it was trusted for, each one named in `skipped`. A store failure
// is the error, and nothing of the import is stored then. `trace`, when
// given, has its entry written in the same transaction.
tl::expected<ImportReport, CoreError> import_known_hosts_into(Store& store, std::string_view text,
                                                              ImportTrace* trace = nullptr);

// One host name of a Host line with the settings that applied to it.
struct OpenSshHostEntry {
  std::string name;
  std::vector<std::string> identity_files;  // every IdentityFile of the block, in order
  std::vector<std::string> proxy_jump;      // the hops of the first ProxyJump, each trimmed
  std::optional<std::string> host_name;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
  friend bool operator==(const OpenSshHostEntry&, const OpenSshHostEntry&) = default;
};

struct OpenSshConfig {
  std::vector<OpenSshHostEntry> entries;  // in the order of their names in the file
  // A sentence for each wildcard pattern, Match block and Include line.
  std::vector<std::string> notes;
};

// Reads only the keywords the import needs (Host, HostName, User, Port,
// IdentityFile, ProxyJump); follows neither Match blocks nor Include lines.
// Never fails.
OpenSshConfig parse_openssh_config(std::string_view text);

// Parses the configuration and creates what it describes in the store, in
// one transaction: the group (named `group_name`, or "Imported from
// OpenSSH" when none), the key-file credentials, the hosts and their
// jump-host links. A host that cannot be created is a sentence in
// `skipped`; when no host is made, neither are the group and credentials.
// A store failure of the group or a credential is the error, and nothing
// of the import is stored then. `trace`, when given, receives the ids of
// the hosts made, in the order of the entries, and has its entry written in
// the same transaction when the import stores anything.
tl::expected<ImportReport, CoreError> import_openssh_config(Store& store, std::string_view text,
                                                            const std::optional<std::string>& group_name,
                                                            ImportTrace* trace = nullptr);

}  // namespace qor
