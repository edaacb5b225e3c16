#pragma once

// Pending prompts: an operation that needs the user's answer half-way asks
// through a registry, which keeps the question, publishes it as the event
// "prompt" and suspends the operation until `respondPrompt` answers it, 600
// seconds pass, or the vault locks. Every prompt leaves the registry exactly
// once, announced by exactly one of "promptAnswered" and "promptCancelled".
//
// An unattended registry (the one handed to work nobody watches: update
// runs, sync runners, metric monitors) fails every question at once.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <unordered_map>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/prompts/prompts.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/prompts/prompt_response.hpp"

namespace qor {

inline constexpr std::chrono::seconds kPromptTimeout{600};

class PromptRegistry : public std::enable_shared_from_this<PromptRegistry> {
 public:
  static std::shared_ptr<PromptRegistry> create(EventBus bus, std::shared_ptr<Clock> clock, bool unattended);

  PromptRegistry(const PromptRegistry&) = delete;
  PromptRegistry& operator=(const PromptRegistry&) = delete;

  // Asks and waits for the answer. Fails only with Cancelled: unattended,
  // timed out, or dropped by the vault lock. An asker whose task is
  // abandoned leaves its prompt pending until it is answered or the vault
  // locks.
  asio::awaitable<tl::expected<PromptResponse, CoreError>> ask(std::optional<Uuid> session_id,
                                                               std::optional<std::string> origin, PromptKind kind);

  // Hands the answer to the waiting operation. NotFound "that prompt has
  // already been answered or expired" when nothing with that id waits.
  tl::expected<void, CoreError> respond(const Uuid& id, PromptResponse response);

  // The waiting prompts, oldest first.
  std::vector<PendingPrompt> list() const;

  // Drops every pending prompt: each asker fails with Cancelled and
  // "promptCancelled" is published once per prompt.
  void cancel_all();

  bool unattended() const noexcept { return unattended_; }

 private:
  PromptRegistry(EventBus bus, std::shared_ptr<Clock> clock, bool unattended)
      : bus_(std::move(bus)), clock_(std::move(clock)), unattended_(unattended) {}

  struct Entry {
    PromptRequest request;
    std::int64_t raised_at = 0;
    std::uint64_t sequence = 0;  // orders prompts raised in the same millisecond
    OneShot<PromptResponse>::Sender answer;
  };

  EventBus bus_;
  std::shared_ptr<Clock> clock_;
  const bool unattended_;
  mutable std::mutex mutex_;
  std::unordered_map<Uuid, Entry> pending_;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace qor
