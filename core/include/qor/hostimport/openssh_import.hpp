#pragma once

// Importing the OpenSSH client's own files: the client configuration (hosts,
// their key files as credentials, jump hosts) and known_hosts (trusted host
// keys). The request handlers read the files; these take the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/hostimport/import_report.hpp"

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

struct KnownHostsParse {
  std::vector<KnownHostsEntry> entries;
  // A sentence for each line or pattern that yields no entry (markers,
  // malformed lines, wildcards, hashed names), in file order.
  std::vector<std::string> skipped;
};

KnownHostsParse import_known_hosts(std::string_view text);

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

// Parses the configuration and creates what it describes in the store: the
// group (named `group_name`, or "Imported from OpenSSH" when none), the
// key-file credentials, the hosts and their jump-host links. A host that
// cannot be created is a sentence in `skipped`; a store failure of the group
// or a credential is the error, and what was stored before it stays.
tl::expected<ImportReport, CoreError> import_openssh_config(Store& store, std::string_view text,
                                                            const std::optional<std::string>& group_name);

}  // namespace qor
