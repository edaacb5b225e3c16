#include "qor/prompts/prompt_response.hpp"

#include "qor/json/record_impl.hpp"

namespace qor {

bool PromptResponse::accepts_host_key() const noexcept {
  const auto* answer = std::get_if<HostKey>(&kind);
  return answer != nullptr && answer->accept;
}

const SecretBuffer* PromptResponse::secret() const noexcept {
  const auto* answer = std::get_if<Secret>(&kind);
  return answer != nullptr && answer->value ? &*answer->value : nullptr;
}

const std::vector<SecretBuffer>* PromptResponse::keyboard_answers() const noexcept {
  const auto* answer = std::get_if<KeyboardInteractive>(&kind);
  return answer != nullptr && answer->responses ? &*answer->responses : nullptr;
}

ConflictChoice PromptResponse::conflict_choice() const noexcept {
  const auto* answer = std::get_if<Conflict>(&kind);
  if (answer == nullptr) return {};
  return ConflictChoice{answer->action, answer->apply_to_all};
}

}  // namespace qor

template struct qor::json::Codec<qor::PromptResponse>;
