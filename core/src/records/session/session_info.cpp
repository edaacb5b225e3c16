#include "qor/session/session_info.hpp"

#include "qor/json/record_impl.hpp"

namespace qor {

std::string_view SessionState::name() const noexcept {
  return std::visit([](const auto& variant) { return std::decay_t<decltype(variant)>::json_fields().tag; }, state);
}

}  // namespace qor

template struct qor::json::Codec<qor::SessionTarget>;
template struct qor::json::Codec<qor::SessionState>;
template struct qor::json::Codec<qor::SessionInfo>;
template struct qor::json::Codec<qor::SessionChanged>;
template struct qor::json::Codec<qor::SudoPromptChanged>;
