#include "qor/inventory/known_host.hpp"

#include "qor/json/record_impl.hpp"

namespace qor {

std::string known_host_pattern(std::string_view address, std::uint16_t port) {
  if (port == 22) return std::string(address);
  return "[" + std::string(address) + "]:" + std::to_string(port);
}

}  // namespace qor

template struct qor::json::Codec<qor::KnownHostRecord>;
template struct qor::json::Codec<qor::KnownHostBackup>;
