#pragma once

// A transfer queue's ports outside the engine, for tests and benchmarks:
// what the module would answer, given as functions. One left empty answers
// as a side without it: no label, no name that outlives a session, no
// further channels, the settings' defaults, no runtime; and a side that
// never opens, where a run waits until its executor goes, as at a session
// that never answers, so that a test sets the states of running jobs itself.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qor/events/event_bus.hpp"
#include "qor/module/ports.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/transfer/transfer_manager.hpp"

namespace qor::test {

class QueuePorts final : public EventPort,
                         public PromptPort,
                         public ConnectPort,
                         public TransferSides,
                         public TransferSettings {
 public:
  QueuePorts(EventBus events, std::shared_ptr<PromptRegistry> prompts)
      : events_(std::move(events)), prompts_(std::move(prompts)) {}

  std::function<asio::awaitable<FsResult<ResolvedEndpoint>>(FsEndpoint)> on_open;
  std::function<AppSettings()> on_settings;
  std::function<std::string(const FsEndpoint&)> on_label;
  std::function<asio::awaitable<std::vector<SftpLink>>(FsEndpoint, std::size_t fewest, std::size_t most)>
      on_extra_channels;
  std::function<std::optional<asio::any_io_executor>()> on_executor;

  EventBus& events() const noexcept override { return events_; }
  void publish(Event event) const override { events_.publish(std::move(event)); }
  const std::shared_ptr<PromptRegistry>& prompts() const noexcept override { return prompts_; }
  const std::shared_ptr<PromptRegistry>& background_prompts() const noexcept override { return prompts_; }
  ConnectPort::Result<SshContext> ssh_context(std::optional<std::string>) const override {
    return tl::unexpected(CoreError::internal("no logins outside the engine"));
  }
  std::shared_ptr<ConnectionPool> connection_pool() const override { return nullptr; }
  std::optional<asio::any_io_executor> executor() const override {
    return on_executor ? on_executor() : std::nullopt;
  }

  asio::awaitable<FsResult<ResolvedEndpoint>> open(FsEndpoint endpoint) const override {
    if (!on_open) {
      asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      std::error_code ended;
      co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ended));
      co_return tl::unexpected(CoreError::cancelled());
    }
    co_return co_await on_open(std::move(endpoint));
  }
  std::string label(const FsEndpoint& endpoint) const override { return on_label ? on_label(endpoint) : std::string(); }
  std::optional<std::string> name(const FsEndpoint&) const override { return std::nullopt; }
  asio::awaitable<std::vector<SftpLink>> extra_channels(FsEndpoint endpoint, std::size_t fewest,
                                                        std::size_t most) const override {
    if (!on_extra_channels) co_return std::vector<SftpLink>{};
    co_return co_await on_extra_channels(std::move(endpoint), fewest, most);
  }
  AppSettings current() const override { return on_settings ? on_settings() : AppSettings{}; }

 private:
  mutable EventBus events_;
  std::shared_ptr<PromptRegistry> prompts_;
};

// A queue over these ports.
inline std::shared_ptr<TransferManager> make_queue(std::shared_ptr<QueuePorts> ports, std::shared_ptr<Clock> clock,
                                                   std::shared_ptr<BlockingPool> blocking) {
  return std::make_shared<TransferManager>(
      TransferPorts{ports, ports, ports, ports, ports, nullptr, std::move(clock), std::move(blocking)});
}

}  // namespace qor::test
