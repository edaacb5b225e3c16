#include "qor/ssh/auth_probe.hpp"

#include "qor/ssh/connect.hpp"

namespace qor {
namespace {

// Stands in for the login of the probed connection: one "none" request,
// whose answer is kept. The jump host (any other spec) logs in for real.
class ProbeLogin final : public Authenticator {
 public:
  ProbeLogin(std::string target, std::shared_ptr<Authenticator> jump_login)
      : target_(std::move(target)), jump_login_(std::move(jump_login)) {}

  asio::awaitable<tl::expected<void, CoreError>> login(SshConnection& connection, const ConnectSpec& spec) override {
    if (spec.to_string() != target_) {
      if (!jump_login_) co_return tl::make_unexpected(CoreError::auth_failed(
          spec.label + " did not accept any available authentication method"));
      co_return co_await jump_login_->login(connection, spec);
    }
    auto reply = co_await connection.auth_none(spec.username);
    if (!reply) co_return tl::make_unexpected(reply.error());
    methods = reply->accepted() ? std::vector<std::string>{"none"} : std::move(reply->methods);
    co_return tl::expected<void, CoreError>();
  }

  std::vector<std::string> methods;

 private:
  std::string target_;
  std::shared_ptr<Authenticator> jump_login_;
};

}  // namespace

asio::awaitable<tl::expected<std::vector<std::string>, CoreError>> probe_auth_methods(
    asio::any_io_executor executor, std::shared_ptr<Clock> clock, SshContext context, ConnectSpec spec) {
  auto pool = ConnectionPool::create(executor, clock);
  auto probe = std::make_shared<ProbeLogin>(spec.to_string(), context.login);
  context.login = probe;
  auto outcome = co_await ssh_connect(Uuid::v4(), pool, spec, context);
  if (!outcome) {
    // A refused host key ends the probe as a connection failure.
    if (outcome.error().kind() == CoreError::Kind::HostKeyRejected)
      co_return tl::make_unexpected(CoreError::connection(outcome.error().detail()));
    co_return tl::make_unexpected(outcome.error());
  }
  co_await outcome->handle.disconnect("");
  outcome->jump_lease.reset();
  co_await pool->close_all();
  co_return std::move(probe->methods);
}

}  // namespace qor
