#pragma once

// Trust on first use for server host keys: a key the known hosts already
// hold for the host's pattern passes silently; any other key is put to the
// user as a "hostKeyUnknown" or "hostKeyChanged" prompt, and an approved key
// is stored as a known host with the source "approved".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

class BlockingPool;
class Store;
class PromptRegistry;

// The verifier of one connect context. A refusal (the user said no, answered
// something else, or the question failed: time-out, vault lock, a registry
// that never asks) is HostKeyRejected with the refusal sentence for the
// host pattern. Known hosts that cannot be read fail the check with the
// store's own error and ask nothing: an unreadable store must not turn a
// changed key into a merely unknown one.
//
// The known hosts are read and written on the blocking pool when one is
// given (the check runs on the runtime), in place otherwise.
class StoreHostKeyVerifier final : public HostKeyVerifier {
 public:
  StoreHostKeyVerifier(std::shared_ptr<Store> store, std::shared_ptr<PromptRegistry> prompts,
                       std::optional<std::string> origin, std::optional<Uuid> session_id,
                       std::shared_ptr<BlockingPool> blocking);

  asio::awaitable<tl::expected<void, CoreError>> verify_host_key(const std::string& host, std::uint16_t port,
                                                                 const HostKey& key) override;
  asio::awaitable<std::vector<std::string>> known_key_types(const std::string& host, std::uint16_t port) override;

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<PromptRegistry> prompts_;
  std::optional<std::string> origin_;
  std::optional<Uuid> session_id_;
  std::shared_ptr<BlockingPool> blocking_;
};

// The verifier for a connect context: questions carry the context's origin
// and session id.
std::shared_ptr<HostKeyVerifier> make_host_key_verifier(std::shared_ptr<Store> store,
                                                        std::shared_ptr<PromptRegistry> prompts,
                                                        std::optional<std::string> origin,
                                                        std::optional<Uuid> session_id,
                                                        std::shared_ptr<BlockingPool> blocking);

}  // namespace qor
