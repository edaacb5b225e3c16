#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qor::desktop {

// One interface file compiled into the program.
struct Asset {
  std::string_view path;  // "/index.html"
  std::span<const std::uint8_t> bytes;
};

// A set of embedded files, as the build generates it (see qor_embed_assets).
struct AssetSet {
  std::span<const Asset> files;
};

// Media type sent with a file, chosen by its extension; unknown types are
// served as opaque bytes so the page never sniffs them into script.
std::string_view mime_type_for(std::string_view path);

class AssetTable {
 public:
  explicit AssetTable(AssetSet set) : set_(set) {}

  // The file for a request path: "/" and "" mean "/index.html"; a query or
  // fragment is ignored. Null when there is no such file.
  const Asset* find(std::string_view request_path) const;

 private:
  AssetSet set_;
};

}  // namespace qor::desktop
