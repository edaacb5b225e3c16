#pragma once

// The fields of the file-pane methods. Each struct declares its keys in
// declaration order, which is also the order of the positional form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor/api/method.hpp"
#include "qor/fs/fs_entry.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct FsList {
  static constexpr Method kMethod = Method::FsList;
  FsEndpoint endpoint;
  std::string path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "fsList", json::field("endpoint", &FsList::endpoint),
                            json::field("path", &FsList::path));
  }
};

struct FsStat {
  static constexpr Method kMethod = Method::FsStat;
  FsEndpoint endpoint;
  std::string path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "fsStat", json::field("endpoint", &FsStat::endpoint),
                            json::field("path", &FsStat::path));
  }
};

struct FsHome {
  static constexpr Method kMethod = Method::FsHome;
  FsEndpoint endpoint;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "fsHome", json::field("endpoint", &FsHome::endpoint));
  }
};

// Where a link points: the text it holds, as a `path` reply.
struct FsReadLink {
  static constexpr Method kMethod = Method::FsReadLink;
  FsEndpoint endpoint;
  std::string path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "fsReadLink", json::field("endpoint", &FsReadLink::endpoint),
                            json::field("path", &FsReadLink::path));
  }
};

struct FsMkdir {
  static constexpr Method kMethod = Method::FsMkdir;
  FsEndpoint endpoint;
  std::string path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "fsMkdir", json::field("endpoint", &FsMkdir::endpoint),
                            json::field("path", &FsMkdir::path));
  }
};

struct FsCreateFile {
  static constexpr Method kMethod = Method::FsCreateFile;
  FsEndpoint endpoint;
  std::string path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "fsCreateFile", json::field("endpoint", &FsCreateFile::endpoint),
                            json::field("path", &FsCreateFile::path));
  }
};

struct FsRename {
  static constexpr Method kMethod = Method::FsRename;
  FsEndpoint endpoint;
  std::string from;
  std::string to;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "fsRename", json::field("endpoint", &FsRename::endpoint),
                            json::field("from", &FsRename::from), json::field("to", &FsRename::to));
  }
};

struct FsDelete {
  static constexpr Method kMethod = Method::FsDelete;
  FsEndpoint endpoint;
  std::vector<std::string> paths;
  bool recursive = false;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "fsDelete", json::field("endpoint", &FsDelete::endpoint),
                            json::field("paths", &FsDelete::paths), json::field("recursive", &FsDelete::recursive));
  }
};

struct FsChmod {
  static constexpr Method kMethod = Method::FsChmod;
  FsEndpoint endpoint;
  std::string path;
  std::uint32_t mode = 0;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "fsChmod", json::field("endpoint", &FsChmod::endpoint),
                            json::field("path", &FsChmod::path), json::field("mode", &FsChmod::mode));
  }
};

// A null id keeps what the path has now.
struct FsChown {
  static constexpr Method kMethod = Method::FsChown;
  FsEndpoint endpoint;
  std::string path;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "fsChown", json::field("endpoint", &FsChown::endpoint),
                            json::field("path", &FsChown::path), json::field("uid", &FsChown::uid),
                            json::field("gid", &FsChown::gid));
  }
};

}  // namespace qor::api
