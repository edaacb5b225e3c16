#include "platform/args.hpp"

#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<bool>;
template struct qor::json::Codec<std::string>;
template struct qor::json::Codec<double>;
template struct qor::json::Codec<std::int64_t>;
template struct qor::json::Codec<std::uint32_t>;
template struct qor::json::Codec<qor::Uuid>;
template struct qor::json::Codec<qor::json::Value>;

namespace qor::desktop {

std::string ArgReader::missing(std::string_view key) const {
  return "command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string ArgReader::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(reason);
}

}  // namespace qor::desktop
