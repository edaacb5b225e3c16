// qor_sandbox_host: a sandbox host for the Python suites and benchmarks,
// which have no fixture of their own that changes users or sshd settings
// safely. Starts one SandboxHost, prints "address A", "port P", one
// "hostkey TYPE BASE64" line per host key and "ready". Each line it then
// reads is a command run as root inside the sandbox, answered with its exit
// code on a line of its own (for checks of what a run left on the host);
// the sandbox stops when its standard input closes. Needs root, as every
// sandbox does.
//
//   qor_sandbox_host [--password-login] [--user NAME:PASSWORD]...
//                    [--authorize NAME:PUBLIC_KEY_FILE]...
//                    [--sudo NAME] [--sudo-password NAME] [--config LINE]...

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/sandbox_host.hpp"

namespace {

int fail(const std::string& text) {
  std::cerr << "qor_sandbox_host: " << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  qor::test::SshdOptions options;
  std::vector<std::pair<std::string, std::string>> users;
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::pair<std::string, bool>> sudoers;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--password-login") {
      options.password_login = true;
    } else if (arg == "--user" && has_value) {
      const std::string value = argv[++i];
      const auto colon = value.find(':');
      if (colon == std::string::npos) return fail("--user takes NAME:PASSWORD");
      users.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    } else if (arg == "--authorize" && has_value) {
      const std::string value = argv[++i];
      const auto colon = value.find(':');
      if (colon == std::string::npos) return fail("--authorize takes NAME:PUBLIC_KEY_FILE");
      std::ifstream file(value.substr(colon + 1));
      if (!file) return fail("cannot read " + value.substr(colon + 1));
      keys.emplace_back(value.substr(0, colon),
                        std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
    } else if ((arg == "--sudo" || arg == "--sudo-password") && has_value) {
      sudoers.emplace_back(argv[++i], arg == "--sudo-password");
    } else if (arg == "--config" && has_value) {
      options.extra_config.emplace_back(argv[++i]);
    } else {
      return fail("unknown argument " + arg);
    }
  }
  if (auto reason = qor::test::SandboxHost::unavailable_reason()) return fail(*reason);
  auto sandbox = qor::test::SandboxHost::start(options);
  if (!sandbox) return fail(sandbox.error());
  for (const auto& [name, password] : users) {
    if (auto added = sandbox->add_user(name, password); !added) return fail(added.error());
  }
  for (const auto& [name, key] : keys) {
    if (auto authorized = sandbox->authorize_key(name, key); !authorized) return fail(authorized.error());
  }
  for (const auto& [name, password_required] : sudoers) {
    if (auto allowed = sandbox->allow_sudo(name, password_required); !allowed) return fail(allowed.error());
  }
  std::cout << "address " << sandbox->host() << "\n" << "port " << sandbox->port() << "\n";
  for (const std::string& key : sandbox->host_keys()) std::cout << "hostkey " << key << "\n";
  std::cout << "ready" << std::endl;
  // Until the suite closes our input (or goes away).
  std::string line;
  while (std::getline(std::cin, line)) std::cout << sandbox->run(line).exit_code << std::endl;
  sandbox->stop();
  return 0;
}
