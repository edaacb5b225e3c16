// Shell integration: the hooks, how each platform gets them, and the
// platform question they both start from.

#include "qor/shell_integration/shell_integration.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "qor/remote/runner.hpp"
#include "qor/session/session_command.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/terminal_sessions.hpp"
#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_sides.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/store/store.hpp"
#include "qor/winhost/admin_scripts.hpp"
#include "qor/winhost/detect.hpp"
#include "qor/winhost/powershell.hpp"

namespace qor {
namespace {

// The session's host and login, with the context of a user's request.
tl::expected<RemoteTarget, CoreError> session_target(const ShellIntegrationPorts& ports, const SessionSource& source) {
  auto context = ports.connect->ssh_context(std::nullopt);
  if (!context) return tl::unexpected(std::move(context.error()));
  return RemoteTarget{ports.connect->connection_pool(), std::move(*context), source.spec};
}

// Proves the vault is open and lets the store go at once.
tl::expected<void, CoreError> require_unlocked(const ShellIntegrationPorts& ports) {
  if (auto store = ports.store->store(); !store) return tl::unexpected(std::move(store.error()));
  return {};
}

// zsh runs it before each prompt, bash through PROMPT_COMMAND; a plain sh
// (dash, ksh) has neither, but expands parameters in PS1, so the report
// goes at the front of its prompt with $PWD read anew each time (ended by
// BEL: dash takes the backslash of ESC \ in a prompt as an escape). Each way
// the shell reports its folder at the very next prompt, which is also what
// tells the terminal that the typed hook has run.
constexpr std::string_view kPosixHook =
    R"hook(__qor_osc7() { printf '\033]7;file://%s%s\033\\' "${HOSTNAME:-$(hostname)}" "$PWD"; }; if [ -n "$ZSH_VERSION" ]; then autoload -Uz add-zsh-hook 2>/dev/null && add-zsh-hook precmd __qor_osc7; elif [ -n "$BASH_VERSION" ]; then case ";${PROMPT_COMMAND:-};" in *";__qor_osc7;"*) ;; *) PROMPT_COMMAND="__qor_osc7${PROMPT_COMMAND:+;$PROMPT_COMMAND}";; esac; else case "$PS1" in *"]7;file://"*) ;; *) PS1="$(printf '\033]7;file://%s' "${HOSTNAME:-$(hostname)}")"'${PWD}'"$(printf '\007')$PS1";; esac; fi)hook";

// Start-up files are read whole; one larger than this is not a shell's.
constexpr std::uint64_t kMaxStartupFile = 16u << 20;
constexpr std::uint32_t kReadChunk = 64 * 1024;

std::string posix_hook_block() {
  return "\n" + std::string(kOsc7ProfileMarker) + "\n" + std::string(kPosixHook) + "\n";
}

tl::expected<void, CoreError> type_into(const ShellIntegrationPorts& ports, const Uuid& session_id, std::string text) {
  return ports.terminals->sessions().send(session_id, SessionCommand::input(SharedBytes(std::move(text))));
}

// The whole file, or none when it is missing.
asio::awaitable<tl::expected<std::optional<std::string>, CoreError>> read_whole(SftpClient& client, const std::string& path) {
  auto handle = co_await client.open(path, kSftpRead);
  if (!handle) {
    if (handle.error().kind == SftpError::Kind::Status && handle.error().status == kSftpNoSuchFile)
      co_return std::optional<std::string>();
    co_return tl::unexpected(CoreError::connection("reading " + path + ": " + fs_sftp_error(handle.error(), path).message()));
  }
  std::string content;
  std::optional<SftpError> failed;
  for (;;) {
    auto chunk = co_await client.read(*handle, content.size(), kReadChunk);
    if (!chunk) {
      failed = std::move(chunk.error());
      break;
    }
    if (!*chunk) break;
    content += **chunk;
    if (content.size() > kMaxStartupFile) {
      failed = SftpError::limit("the file is larger than " + std::to_string(kMaxStartupFile) + " bytes");
      break;
    }
  }
  co_await client.close(*handle);
  if (failed) co_return tl::unexpected(CoreError::connection("reading " + path + ": " + fs_sftp_error(*failed, path).message()));
  co_return std::optional<std::string>(std::move(content));
}

// Appends at the file's end as it is when the bytes land (the append
// flag): whatever was written to the file since it was read stays, and the
// block goes after it.
asio::awaitable<tl::expected<void, CoreError>> append_block(SftpClient& client, const std::string& path, bool create) {
  const std::uint32_t flags = kSftpWrite | kSftpAppend | (create ? kSftpCreate : 0u);
  auto handle = co_await client.open(path, flags);
  auto failure = [&path](const SftpError& error) {
    return CoreError::connection("writing " + path + ": " + fs_sftp_error(error, path).message());
  };
  if (!handle) co_return tl::unexpected(failure(handle.error()));
  auto written = co_await client.write(*handle, 0, posix_hook_block());
  std::optional<SftpError> failed;
  if (!written) failed = std::move(written.error());
  if (!failed) {
    auto flushed = co_await client.flush(*handle);
    if (!flushed) failed = std::move(flushed.error());
  }
  auto closed = co_await client.close(*handle);
  if (!failed && !closed) failed = std::move(closed.error());
  if (failed) co_return tl::unexpected(failure(*failed));
  co_return tl::expected<void, CoreError>();
}

// ~/.bashrc (created when missing) and an existing ~/.zshrc get the hook
// block once each: a file that already holds the marker is left alone.
asio::awaitable<tl::expected<void, CoreError>> install_posix_hook(const ShellIntegrationPorts& ports, SftpClient& client) {
  FsOps ops(ports.store->blocking_pool());
  const ResolvedEndpoint side{client.shared_from_this()};
  auto home = co_await ops.home(side);
  if (!home) co_return tl::unexpected(std::move(home.error()));
  for (const std::string_view name : {".bashrc", ".zshrc"}) {
    const std::string path = remote_join(*home, name);
    auto content = co_await read_whole(client, path);
    if (!content) co_return tl::unexpected(std::move(content.error()));
    const bool bashrc = name == ".bashrc";
    if (!*content && !bashrc) continue;
    if (*content && (*content)->find(kOsc7ProfileMarker) != std::string::npos) continue;
    auto appended = co_await append_block(client, path, bashrc);
    if (!appended) co_return appended;
  }
  co_return tl::expected<void, CoreError>();
}

asio::awaitable<tl::expected<void, CoreError>> enable_posix(const ShellIntegrationPorts& ports, const Uuid& session_id,
                                                            const SessionSource& source, bool persist) {
  if (persist) {
    auto context = ports.connect->ssh_context(std::nullopt);
    if (!context) co_return tl::unexpected(std::move(context.error()));
    auto pool = ports.connect->connection_pool();
    if (!pool) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));
    auto link = co_await sftp_start_channel(pool, source.spec, std::move(*context));
    if (!link) co_return tl::unexpected(std::move(link.error()));
    std::shared_ptr<SftpClient> client = link->client;
    FsOps ops(ports.store->blocking_pool());
    const ResolvedEndpoint side{client};
    auto home = co_await ops.home(side);
    if (!home) co_return tl::unexpected(std::move(home.error()));
    // Registered while it works, so the interface sees it come and go.
    SftpSessionInfo info =
        ports.sftp->add_session(source.spec, source.host_id, std::move(*home), std::move(*link), pool->executor());
    auto installed = co_await install_posix_hook(ports, *client);
    client.reset();
    co_await ports.sftp->close_session(info.id);
    if (!installed) co_return installed;
  }
  co_return type_into(ports, session_id, " " + std::string(kPosixHook) + "\r");
}

constexpr std::chrono::seconds kInstallerLimit{60};

asio::awaitable<tl::expected<void, CoreError>> enable_powershell(const ShellIntegrationPorts& ports,
                                                                 const Uuid& session_id, const SessionSource& source,
                                                                 bool persist) {
  if (persist) {
    auto target = session_target(ports, source);
    if (!target) co_return tl::unexpected(std::move(target.error()));
    PowerShellRequest request{powershell_osc7_hook_script(), std::nullopt, kInstallerLimit};
    auto run = co_await run_powershell(std::move(*target), std::move(request));
    if (!run) co_return tl::unexpected(run.error().to_core());
    const Osc7InstallReport report = parse_osc7_install_report(run->out);
    if (run->exit_status == 3u) {
      co_return tl::unexpected(CoreError::invalid_input(
          "PowerShell's execution policy on this host is " + report.policy +
          ", so profile scripts do not run and the hook was not added. Use \"For this session only\", or allow "
          "local scripts on the host (for example Set-ExecutionPolicy -Scope CurrentUser RemoteSigned) and try "
          "again"));
    }
    if (run->exit_status != 0u) {
      std::string text = "Adding the hook to the PowerShell profile failed";
      if (run->exit_status) text += " (exit status " + std::to_string(*run->exit_status) + ")";
      const std::string detail = !run->err.empty() ? run->err : run->out;
      if (!detail.empty()) text += ": " + detail;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      co_return tl::unexpected(CoreError::connection(std::move(text)));
    }
    auto again = session_target(ports, source);
    if (!again) co_return tl::unexpected(std::move(again.error()));
    auto platform = co_await detect_remote_os(std::move(*again));
    if (!platform) co_return tl::unexpected(std::move(platform.error()));
    // cmd answers: the hook works from the next PowerShell that loads the profile.
    if (platform->shell == ShellKind::cmd) co_return tl::expected<void, CoreError>();
  }
  co_return type_into(ports, session_id, std::string(powershell_osc7_hook()) + "\r");
}

// The session as the registry holds it and the platform of its host,
// detected over the pooled connection of the session's host and account.
// The store is only the unlock check: nothing is read from it.
struct SessionPlatform {
  SessionSource source;
  RemotePlatform platform;
};

asio::awaitable<tl::expected<SessionPlatform, CoreError>> session_platform(const ShellIntegrationPorts& ports,
                                                                           const Uuid& session_id) {
  if (auto open = require_unlocked(ports); !open) co_return tl::unexpected(std::move(open.error()));
  auto source = ports.terminals->sessions().info(session_id);
  if (!source) co_return tl::unexpected(std::move(source.error()));
  auto target = session_target(ports, *source);
  if (!target) co_return tl::unexpected(std::move(target.error()));
  auto platform = co_await detect_remote_os(std::move(*target));
  if (!platform) co_return tl::unexpected(std::move(platform.error()));
  co_return SessionPlatform{std::move(*source), std::move(*platform)};
}

}  // namespace

asio::awaitable<ShellIntegration::Result<ShellIntegrationInfo>> ShellIntegration::info(Uuid session_id) const {
  auto found = co_await session_platform(ports_, session_id);
  if (!found) co_return tl::unexpected(std::move(found.error()));
  const RemotePlatform& platform = found->platform;
  co_return ShellIntegrationInfo{session_id, platform.windows, std::string(shell_kind_name(platform.shell))};
}

asio::awaitable<ShellIntegration::Status> ShellIntegration::enable(Uuid session_id, bool persist) const {
  auto found = co_await session_platform(ports_, session_id);
  if (!found) co_return tl::unexpected(std::move(found.error()));
  if (found->platform.windows) co_return co_await enable_powershell(ports_, session_id, found->source, persist);
  co_return co_await enable_posix(ports_, session_id, found->source, persist);
}

}  // namespace qor
