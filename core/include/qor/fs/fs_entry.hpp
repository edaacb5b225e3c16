#pragma once

// The records of the file panes: which side a request works on (this
// computer or an open SFTP session), one file, folder or link of a listing,
// and one listed folder. Endpoints are read from requests and written back
// in transfer records; entries and listings are only written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/base/paths.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

struct FsEndpoint {
  // The variants hold no member initializers (see json/record.hpp).
  struct Local {
    friend bool operator==(const Local&, const Local&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Local>("FsEndpoint", "local"); }
  };
  struct Sftp {
    Uuid id;
    friend bool operator==(const Sftp&, const Sftp&) = default;
    static constexpr auto json_fields() { return json::variant_of("FsEndpoint", "sftp", json::field("id", &Sftp::id)); }
  };

  std::variant<Local, Sftp> kind;

  static FsEndpoint local() { return {Local{}}; }
  static FsEndpoint sftp(Uuid id) { return {Sftp{id}}; }
  bool is_local() const noexcept { return std::holds_alternative<Local>(kind); }
  const Sftp* as_sftp() const noexcept { return std::get_if<Sftp>(&kind); }

  friend bool operator==(const FsEndpoint&, const FsEndpoint&) = default;
  static constexpr auto json_fields() { return json::tagged("FsEndpoint", "kind", &FsEndpoint::kind); }
};

enum class FsEntryKind : std::uint8_t { File, Dir, Symlink, Other };

constexpr auto json_enum_names(FsEntryKind) {
  return std::array<std::string_view, 4>{"file", "dir", "symlink", "other"};
}

// `modified` counts whole seconds since the Unix epoch. `mode` holds the
// twelve permission bits only.
struct FsEntry {
  std::string name;
  std::string path;
  FsEntryKind kind = FsEntryKind::Other;
  bool link_to_dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  std::optional<std::uint32_t> mode;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::string> owner;
  std::optional<std::string> group;
  bool hidden = false;

  friend bool operator==(const FsEntry&, const FsEntry&) = default;
  static constexpr auto json_fields() {
    return json::record("FsEntry", json::field("name", &FsEntry::name), json::field("path", &FsEntry::path),
                        json::field("kind", &FsEntry::kind), json::field("linkToDir", &FsEntry::link_to_dir),
                        json::field("size", &FsEntry::size), json::field("modified", &FsEntry::modified),
                        json::field("mode", &FsEntry::mode), json::field("uid", &FsEntry::uid),
                        json::field("gid", &FsEntry::gid), json::field("owner", &FsEntry::owner),
                        json::field("group", &FsEntry::group), json::field("hidden", &FsEntry::hidden));
  }
};

// Entries come in the order the folder was read; the interface sorts.
struct DirListing {
  std::string path;
  std::optional<std::string> parent;
  std::vector<FsEntry> entries;

  friend bool operator==(const DirListing&, const DirListing&) = default;
  static constexpr auto json_fields() {
    return json::record("DirListing", json::field("path", &DirListing::path),
                        json::field("parent", &DirListing::parent), json::field("entries", &DirListing::entries));
  }
};

// Paths on a host are "/"-separated text, used as given: nothing expands
// "~" or makes a relative path absolute.
std::string remote_file_name(std::string_view path);
std::optional<std::string> remote_parent(std::string_view path);
std::string remote_join(std::string_view folder, std::string_view name);

// Paths on this computer (POSIX): the same rules, except that a name that
// is itself absolute replaces the folder.
std::string local_file_name(std::string_view path);
std::optional<std::string> local_parent(std::string_view path);
std::string local_join(std::string_view folder, std::string_view name);

}  // namespace qor

extern template struct qor::json::Codec<qor::FsEndpoint>;
extern template struct qor::json::Codec<qor::FsEntry>;
extern template struct qor::json::Codec<qor::DirListing>;
