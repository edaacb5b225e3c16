#include "qor/saved_host/host_key_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "qor/inventory/known_host_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kHostKeyCheckLog{"qor::ssh"};

// Trusting a key replaces what was known for the pattern. A record that
// fails is logged: the approval still holds for this connection, and the
// next one simply asks again.
void record_approved(Store& store, const std::string& pattern, const HostKey& key, bool changed) {
  if (changed) {
    if (auto forgotten = forget_known_host(store, pattern); !forgotten) {
      kHostKeyCheckLog.warn("the replaced host keys could not be removed",
                            {{"pattern", pattern}, {"error", forgotten.error().message()}});
    }
  }
  if (auto saved = save_known_host(store, pattern, key.type, key.fingerprint, key.public_key, "approved"); !saved) {
    kHostKeyCheckLog.warn("the approved host key could not be stored",
                          {{"pattern", pattern}, {"error", saved.error().message()}});
  }
}

// The keys on record for a pattern, read on the blocking pool when there is
// one.
asio::awaitable<tl::expected<std::vector<KnownHostKey>, CoreError>> read_known_keys(
    std::shared_ptr<Store> store, std::shared_ptr<BlockingPool> blocking, std::string pattern) {
  auto lookup = [store = std::move(store), pattern = std::move(pattern)] { return known_host_keys(*store, pattern); };
  co_return co_await run_blocking_or_here(blocking, std::move(lookup));
}

}  // namespace

StoreHostKeyVerifier::StoreHostKeyVerifier(std::shared_ptr<Store> store, std::shared_ptr<PromptRegistry> prompts,
                                           std::optional<std::string> origin, std::optional<Uuid> session_id,
                                           std::shared_ptr<BlockingPool> blocking)
    : store_(std::move(store)),
      prompts_(std::move(prompts)),
      origin_(std::move(origin)),
      session_id_(std::move(session_id)),
      blocking_(std::move(blocking)) {}

asio::awaitable<tl::expected<void, CoreError>> StoreHostKeyVerifier::verify_host_key(const std::string& host,
                                                                                     std::uint16_t port,
                                                                                     const HostKey& key) {
  const std::string pattern = host_pattern(host, port);
  if (!store_) co_return tl::make_unexpected(CoreError::locked());

  // An unreadable store says nothing about whether a key is on record for
  // the host; asking as if none were would invite the user to wave through
  // a key that replaced a trusted one.
  auto known = co_await read_known_keys(store_, blocking_, pattern);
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

  auto record = [store = store_, pattern, key, changed] { record_approved(*store, pattern, key, changed); };
  co_await run_blocking_or_here(blocking_, std::move(record));
  co_return tl::expected<void, CoreError>();
}

asio::awaitable<std::vector<std::string>> StoreHostKeyVerifier::known_key_types(const std::string& host,
                                                                                 std::uint16_t port) {
  std::vector<std::string> types;
  if (!store_) co_return types;
  auto known = co_await read_known_keys(store_, blocking_, host_pattern(host, port));
  if (!known) co_return types;
  for (const KnownHostKey& row : *known) {
    if (std::find(types.begin(), types.end(), row.key_type) == types.end()) types.push_back(row.key_type);
  }
  co_return types;
}

std::shared_ptr<HostKeyVerifier> make_host_key_verifier(std::shared_ptr<Store> store,
                                                        std::shared_ptr<PromptRegistry> prompts,
                                                        std::optional<std::string> origin,
                                                        std::optional<Uuid> session_id,
                                                        std::shared_ptr<BlockingPool> blocking) {
  return std::make_shared<StoreHostKeyVerifier>(std::move(store), std::move(prompts), std::move(origin),
                                                std::move(session_id), std::move(blocking));
}

}  // namespace qor
