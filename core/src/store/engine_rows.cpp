// Queries the engine needs beside the per-area ones.

#include "qor/store/store.hpp"

namespace qor {

Store::Result<std::optional<std::string>> Store::host_name(const Uuid& host_id) {
  std::lock_guard lock(mutex_);
  auto select = conn_.prepare("SELECT name FROM hosts WHERE id=?1");
  if (!select) return tl::unexpected(std::move(select.error()));
  if (auto ok = select->bind(1, host_id.to_string()); !ok) return tl::unexpected(std::move(ok.error()));
  auto found = select->step();
  if (!found) return tl::unexpected(std::move(found.error()));
  if (!*found) return std::optional<std::string>();
  auto name = select->text(0);
  if (!name) return tl::unexpected(std::move(name.error()));
  return std::optional<std::string>(std::move(*name));
}

}  // namespace qor
