#pragma once

// The host import records that requests carry: the source to read and the
// rows to import from it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// The variants hold no member initializers (see json/record.hpp).
struct HostImportPuttyRegistry {
  friend bool operator==(const HostImportPuttyRegistry&, const HostImportPuttyRegistry&) = default;
  static constexpr auto json_fields() {
    return json::unit_variant<HostImportPuttyRegistry>("HostImportSource", "puttyRegistry");
  }
};
struct HostImportPuttyRegFile {
  std::string path;
  friend bool operator==(const HostImportPuttyRegFile&, const HostImportPuttyRegFile&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("HostImportSource", "puttyRegFile", json::field("path", &HostImportPuttyRegFile::path));
  }
};
struct HostImportCsv {
  std::string path;
  friend bool operator==(const HostImportCsv&, const HostImportCsv&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("HostImportSource", "csv", json::field("path", &HostImportCsv::path));
  }
};

struct HostImportSource {
  std::variant<HostImportPuttyRegistry, HostImportPuttyRegFile, HostImportCsv> kind;
  friend bool operator==(const HostImportSource&, const HostImportSource&) = default;
  static constexpr auto json_fields() { return json::tagged("HostImportSource", "kind", &HostImportSource::kind); }
};

struct HostImportInput {
  HostImportSource source;
  std::string digest;
  std::vector<std::uint32_t> rows;

  static constexpr auto json_fields() {
    using I = HostImportInput;
    return json::record("HostImportInput", json::field("source", &I::source), json::field("digest", &I::digest),
                        json::field("rows", &I::rows));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::HostImportSource>;
extern template struct qor::json::Codec<qor::HostImportInput>;
