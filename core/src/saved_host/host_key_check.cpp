#include "qor/saved_host/host_key_check.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "qor/inventory/known_host_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kHostKeyCheckLog{"qor::ssh"};

}  // namespace

StoreHostKeyVerifier::StoreHostKeyVerifier(std::shared_ptr<Store> store, std::shared_ptr<PromptRegistry> prompts,
                                           std::optional<std::string> origin, std::optional<Uuid> session_id)
    : store_(std::move(store)),
      prompts_(std::move(prompts)),
      origin_(std::move(origin)),
      session_id_(std::move(session_id)) {}

asio::awaitable<tl::expected<void, CoreError>> StoreHostKeyVerifier::verify_host_key(const std::string& host,
                                                                                     std::uint16_t port,
                                                                                     const HostKey& key) {
  const std::string pattern = host_pattern(host, port);
  if (!store_) co_return tl::make_unexpected(CoreError::locked());

  // An unreadable store says nothing about whether a key is on record for
  // the host; asking as if none were would invite the user to wave through
  // a key that replaced a trusted one.
  auto known = known_host_keys(*store_, pattern);
  if (!known) {
    kHostKeyCheckLog.warn("the known hosts could not be read", {{"pattern", pattern}, {"error", known.error().message()}});
    co_return tl::make_unexpected(std::move(known.error()));
  }

  // The key type is not compared: the fingerprint covers the whole key blob,
  // type name included.
  for (const KnownHostKey& row : *known) {
    if (row.fingerprint == key.fingerprint) co_return tl::expected<void, CoreError>();
  }

  const bool changed = !known->empty();
  PromptKind question;
  if (changed) {
    HostKeyChangedPrompt prompt{host, port, key.type, key.fingerprint, {}};
    prompt.known_fingerprints.reserve(known->size());
    for (const KnownHostKey& row : *known) {
      prompt.known_fingerprints.push_back(row.key_type + " " + row.fingerprint);
    }
    question.kind = std::move(prompt);
  } else {
    question.kind = HostKeyUnknownPrompt{host, port, key.type, key.fingerprint};
  }

  bool accepted = false;
  if (prompts_) {
    auto answer = co_await prompts_->ask(session_id_, origin_, std::move(question));
    accepted = answer && answer->accepts_host_key();
  }
  if (!accepted) {
    co_return tl::make_unexpected(CoreError::host_key_rejected(
        changed ? fmt::format("the host key for {} has changed and was not accepted", pattern)
                : fmt::format("the host key for {} was not accepted", pattern)));
  }

  // The user's approval holds for this connection even when it cannot be
  // recorded; the next connection then simply asks again.
  if (changed) {
    if (auto forgotten = forget_known_host(*store_, pattern); !forgotten) {
      kHostKeyCheckLog.warn("the replaced host keys could not be removed",
                {{"pattern", pattern}, {"error", forgotten.error().message()}});
    }
  }
  if (auto saved = save_known_host(*store_, pattern, key.type, key.fingerprint, key.public_key, "approved"); !saved) {
    kHostKeyCheckLog.warn("the approved host key could not be stored", {{"pattern", pattern}, {"error", saved.error().message()}});
  }
  co_return tl::expected<void, CoreError>();
}

std::shared_ptr<HostKeyVerifier> make_host_key_verifier(std::shared_ptr<Store> store,
                                                        std::shared_ptr<PromptRegistry> prompts,
                                                        std::optional<std::string> origin,
                                                        std::optional<Uuid> session_id) {
  return std::make_shared<StoreHostKeyVerifier>(std::move(store), std::move(prompts), std::move(origin),
                                                std::move(session_id));
}

}  // namespace qor
