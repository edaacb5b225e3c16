// The agent login. The library's own agent login walks every identity of
// the agent and stops at the first signing error, while ours tries only the
// identities that match the credential's fingerprint and passes over an
// identity the agent will not sign for. So the library talks to a relay of
// ours instead of the agent: the relay lists exactly one identity, the one
// being tried, and hands sign requests on to the real agent.

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "qor/key_formats/byte_reader.hpp"
#include "qor/log/log.hpp"
#include "qor/ssh/agent.hpp"
#include "qor/ssh/login_steps.hpp"
#include "ssh/session_core.hpp"

namespace qor {
namespace {

constexpr Logger kLoginAgentLog{"qor::ssh"};

constexpr std::uint8_t kSignRequest = 13;

class AgentRelay {
 public:
  // `library_end` receives the socket the library is to use; it owns it
  // from then on.
  static std::unique_ptr<AgentRelay> start(AgentConnection agent, int& library_end) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    library_end = pair[0];
    return std::unique_ptr<AgentRelay>(new AgentRelay(std::move(agent), pair[1]));
  }

  ~AgentRelay() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  void offer(const AgentIdentity& identity) {
    std::lock_guard lock(mutex_);
    offered_ = identity;
  }

 private:
  AgentRelay(AgentConnection agent, int fd) : agent_(std::move(agent)), fd_(fd) {
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    for (;;) {
      auto request = read_agent_message(fd_, -1);
      if (!request) return;
      std::vector<std::uint8_t> answer = answer_for(*request);
      if (!write_agent_message(fd_, answer)) return;
    }
  }

  std::vector<std::uint8_t> answer_for(const std::vector<std::uint8_t>& request) {
    ByteReader in(request);
    const auto type = in.u8();
    if (type == kAgentRequestIdentities) {
      std::lock_guard lock(mutex_);
      WireWriter out;
      out.u8(kAgentIdentitiesAnswer);
      out.u32(1);
      out.string(offered_.blob);
      out.string(offered_.comment);
      auto view = out.view();
      return {view.begin(), view.end()};
    }
    if (type == kSignRequest) {
      auto signed_answer = agent_.exchange(request);
      if (signed_answer) return std::move(*signed_answer);
    }
    return {kAgentFailure};
  }

  AgentConnection agent_;
  int fd_;
  std::mutex mutex_;
  AgentIdentity offered_;
  std::thread thread_;
};

}  // namespace

asio::awaitable<StepResult> auth_agent(SshConnection& connection, const std::string& user,
                                       std::optional<std::string> fingerprint) {
  const std::shared_ptr<SessionCore>& core = connection.core();
  if (!core) co_return tl::make_unexpected(CoreError::connection("not connected"));
  auto agent = AgentConnection::open_default();
  if (!agent) co_return tl::make_unexpected(CoreError::auth_failed(fmt::format("SSH agent: {}", agent.error())));
  auto identities = agent->identities();
  if (!identities)
    co_return tl::make_unexpected(CoreError::auth_failed(fmt::format("SSH agent: {}", identities.error())));
  // The RSA signature hash follows the server's extension list, which an
  // ended connection can no longer give.
  if (connection.is_closed()) co_return tl::make_unexpected(CoreError::connection(connection.close_reason()));

  std::vector<const AgentIdentity*> wanted;
  for (const auto& identity : *identities) {
    if (fingerprint) {
      auto key = identity_public_key(identity);
      if (!key || fingerprint_text(*key) != *fingerprint) continue;
    }
    wanted.push_back(&identity);
  }
  if (wanted.empty()) co_return false;

  int library_end = -1;
  auto relay = AgentRelay::start(std::move(*agent), library_end);
  if (!relay) co_return tl::make_unexpected(CoreError::auth_failed("SSH agent: cannot reach the agent"));
  auto hand_over = [core, library_end] { return ssh_set_agent_socket(core->session(), library_end); };
  const int handed = co_await core->on_strand(std::move(hand_over));
  if (handed != SSH_OK) {
    ::close(library_end);
    co_return tl::make_unexpected(CoreError::auth_failed("SSH agent: cannot reach the agent"));
  }

  for (const AgentIdentity* identity : wanted) {
    relay->offer(*identity);
    auto attempt = [&user](ssh_session session) {
      const int rc = ssh_userauth_agent(session, user.c_str());
      return rc == SSH_AUTH_AGAIN ? SSH_AGAIN : rc;
    };
    CallResult result = co_await core->call(std::move(attempt));
    if (result.rc == SSH_AUTH_SUCCESS) co_return true;
    if (result.rc == SSH_AUTH_ERROR) {
      kLoginAgentLog.debug(fmt::format("agent signing failed: {}", result.error.empty() ? core->close_reason() : result.error));
    }
  }
  co_return false;
}

}  // namespace qor
