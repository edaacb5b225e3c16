// The `api` request command between the interface's argument and the text
// it answers with.

#include "qor/dispatch/api_entry.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "qor/api/command.hpp"
#include "qor/dispatch/dispatch.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/runtime/memory_release.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"

namespace qor {
namespace {

// A request that does not decode is answered with a plain JSON string, which
// the interface tells from an error reply object by its form.
ApiOutcome decode_failure(std::string_view failure) {
  return ApiOutcome{ApiOutcome::Form::DecodeFailure, json::to_json(api::decode_failure_text(failure)), std::nullopt};
}

// A reply this long was built from many times its size in records (hosts,
// preview rows), now freed, and is itself freed once the caller has passed
// it on: that memory goes back to the system a moment later, by one
// release at a time however many such replies come together.
constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kReleaseDelay{500};

std::atomic<bool> release_pending{false};
std::atomic<std::uint64_t> large_replies{0};

// Waits until no large reply came for a while, so that the release follows
// the last of a run of them, then releases on the blocking pool.
asio::awaitable<void> release_later(Core core) {
  for (;;) {
    const std::uint64_t seen = large_replies.load();
    try {
      co_await core.clock().sleep_for(kReleaseDelay);
    } catch (const std::system_error&) {
      release_pending = false;
      co_return;  // the engine is stopping
    }
    if (large_replies.load() == seen) break;
  }
  release_pending = false;
  (void)core.blocking_pool().post([] { release_free_memory(); });
}

}  // namespace

asio::awaitable<ApiOutcome> run_api_request(Core core, const json::Value& request) {
  auto decoded = api::decode_api_request(request);
  if (!decoded) co_return decode_failure(decoded.error());
  // Every request comes from the one local user, whatever the page sent.
  decoded->user = "local";

  auto reply = co_await dispatch_request(core, std::move(*decoded));
  if (!reply) co_return ApiOutcome{ApiOutcome::Form::Error, api::api_error_to_json(reply.error()), std::nullopt};
  const api::ResponseKind kind = reply->kind();
  ApiOutcome outcome{ApiOutcome::Form::Reply, api::response_to_json(std::move(*reply)), kind};
  if (outcome.json.size() >= kLargeReplyBytes) {
    ++large_replies;
    if (!release_pending.exchange(true)) {
      const auto executor = co_await asio::this_coro::executor;
      asio::co_spawn(executor, release_later(core), asio::detached);
    }
  }
  co_return outcome;
}

}  // namespace qor
