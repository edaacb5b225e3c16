#include "qor/json/record_impl.hpp"
#include "qor/session/session_info.hpp"
#include "qor/session/session_replies.hpp"

namespace qor {

std::string_view SessionState::name() const noexcept {
  return std::visit([](const auto& variant) { return std::decay_t<decltype(variant)>::json_fields().tag; }, state);
}

}  // namespace qor

template struct qor::json::Codec<qor::SessionTarget>;
template struct qor::json::Codec<qor::SessionState>;
template struct qor::json::Codec<qor::SessionInfo>;
template struct qor::json::Codec<qor::SessionChanged>;
template struct qor::json::Codec<qor::SkippedSend>;
template struct qor::json::Codec<qor::SendReport>;
template struct qor::json::Codec<qor::ShellIntegrationInfo>;
template struct qor::json::Codec<qor::SudoPromptChanged>;
