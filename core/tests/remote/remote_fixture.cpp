#include "remote_fixture.hpp"

namespace qor::test {
namespace {

tl::expected<void, std::string> prepare(SandboxHost& host) {
  const std::string key = user_key().public_text;
  struct Account {
    const char* name;
    const char* shell;
  };
  for (const Account& account : {Account{"bo", "/bin/bash"}, Account{"di", "/bin/dash"}, Account{"nopw", "/bin/bash"},
                                 Account{"pw", "/bin/dash"}, Account{"ttyonly", "/bin/bash"},
                                 Account{"outsider", "/bin/bash"}}) {
    if (auto added = host.add_user(account.name, kSudoPassword, account.shell); !added) return added;
    if (auto authorized = host.authorize_key(account.name, key); !authorized) return authorized;
  }
  if (auto ok = host.allow_sudo("nopw", false); !ok) return ok;
  if (auto ok = host.allow_sudo("pw", true); !ok) return ok;
  if (auto ok = host.allow_sudo("ttyonly", false); !ok) return ok;
  if (auto ok = host.write_file("/etc/sudoers.d/zz-tty", "Defaults:ttyonly requiretty\nDefaults timestamp_timeout=0\n", "0440"); !ok) return ok;
  return host.authorize_key("root", key);
}

}  // namespace

RemoteSandbox& remote_sandbox() {
  static RemoteSandbox sandbox = [] {
    RemoteSandbox made;
    if (SandboxHost::unavailable_reason()) return made;
    auto started = SandboxHost::start();
    if (!started) {
      made.failure = started.error();
      return made;
    }
    if (auto ready = prepare(*started); !ready) {
      made.failure = ready.error();
      return made;
    }
    made.host.emplace(std::move(*started));
    return made;
  }();
  return sandbox;
}

}  // namespace qor::test
