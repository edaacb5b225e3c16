#include "support/keyring.hpp"

#include <cstdlib>
#include <optional>

#include "support/temp_dir.hpp"

namespace qor::test {

struct KeyringSession::Impl {
  TempDir dir;
  std::string address;
  std::optional<Process> bus;
  std::optional<Process> keyring;

  explicit Impl(TempDir d) : dir(std::move(d)) {}

  EnvChanges env() const {
    return {{"HOME", (dir / "home").string()},
            {"XDG_DATA_HOME", (dir / "home" / "data").string()},
            {"XDG_CONFIG_HOME", (dir / "home" / "config").string()},
            {"XDG_CACHE_HOME", (dir / "home" / "cache").string()},
            {"XDG_RUNTIME_DIR", (dir / "run").string()},
            {"DBUS_SESSION_BUS_ADDRESS", address},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  bool owns_secrets_name() const {
    auto reply =
        run_command({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "--type=method_call", "--print-reply",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                    {.env = env(), .timeout = std::chrono::milliseconds(5000)});
    return reply.ok() && reply.out.find("boolean true") != std::string::npos;
  }
};

KeyringSession::KeyringSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

KeyringSession::~KeyringSession() {
  if (!impl_) return;
  if (impl_->keyring) impl_->keyring->kill_tree();
  if (impl_->bus) impl_->bus->kill_tree();
}

tl::expected<std::unique_ptr<KeyringSession>, std::string> KeyringSession::start() {
  auto dir = TempDir::create("qor-keyring");
  if (!dir) return tl::unexpected(dir.error());
  auto impl = std::make_unique<Impl>(std::move(*dir));
  std::filesystem::create_directories(impl->dir / "home" / "data");
  std::filesystem::create_directories(impl->dir / "run");
  std::filesystem::permissions(impl->dir / "run", std::filesystem::perms::owner_all);
  const auto socket = impl->dir / "bus";
  impl->address = "unix:path=" + socket.string();

  auto bus = Process::spawn({"dbus-daemon", "--session", "--nofork", "--address=" + impl->address},
                            {.log = impl->dir / "dbus.log", .env = impl->env()});
  if (!bus) return tl::unexpected("dbus-daemon: " + bus.error());
  impl->bus.emplace(std::move(*bus));
  if (!wait_until([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10))) {
    return tl::unexpected(std::string("dbus-daemon did not create its socket"));
  }

  // --unlock reads the login keyring's password from stdin and creates the
  // keyring unlocked when it does not exist yet.
  if (auto written = write_file(impl->dir / "password", "qorvane-test"); !written)
    return tl::unexpected(written.error());
  auto keyring = Process::spawn({"/bin/sh", "-c",
                                 "exec gnome-keyring-daemon --foreground --unlock --components=secrets < " +
                                     shell_quote((impl->dir / "password").string())},
                                {.log = impl->dir / "keyring.log", .env = impl->env()});
  if (!keyring) return tl::unexpected("gnome-keyring-daemon: " + keyring.error());
  impl->keyring.emplace(std::move(*keyring));
  if (!wait_until([&] { return impl->owns_secrets_name(); }, std::chrono::seconds(15))) {
    auto log = read_file(impl->dir / "keyring.log");
    return tl::unexpected("gnome-keyring-daemon did not take the Secret Service name: " + log.value_or(""));
  }
  return std::unique_ptr<KeyringSession>(new KeyringSession(std::move(impl)));
}

tl::expected<KeyringSession*, std::string> KeyringSession::shared() {
  // Started once; destroyed at exit, which stops both daemons.
  static auto session = start();
  if (!session) return tl::unexpected(session.error());
  static const bool exported = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", (*session)->bus_address().c_str(), 1);
    return true;
  }();
  (void)exported;
  return session->get();
}

const std::string& KeyringSession::bus_address() const { return impl_->address; }

EnvChanges KeyringSession::env() const { return impl_->env(); }

CommandResult KeyringSession::secret_tool(const std::vector<std::string>& args, const std::string& input) const {
  std::vector<std::string> argv{"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, {.input = input, .env = env(), .timeout = std::chrono::milliseconds(15000)});
}

}  // namespace qor::test
