// A sandbox host for the end-to-end suites of the real program, which must
// change hosts (sudo) without touching this machine: starts one sandbox,
// gives it the login "bo" with the given public key and sudo without a
// password, prints {"host": ..., "port": ...} on one line, and stops the
// sandbox when its standard input ends.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "support/sandbox_host.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qor_sandbox_starter PUBLIC_KEY_FILE\n";
    return 2;
  }
  if (auto reason = qor::test::SandboxHost::unavailable_reason()) {
    std::cerr << "sandbox hosts cannot run here: " << *reason << "\n";
    return 3;
  }
  std::ifstream key_file(argv[1]);
  const std::string key((std::istreambuf_iterator<char>(key_file)), std::istreambuf_iterator<char>());
  // Many logins at once (a fleet run's, or a benchmark's peers'): sshd's
  // default drops unauthenticated connections past ten.
  qor::test::SshdOptions options;
  options.extra_config = {"MaxStartups 400:30:800", "MaxSessions 64"};
  auto started = qor::test::SandboxHost::start(options);
  if (!started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  qor::test::SandboxHost& host = *started;
  for (auto step : {host.add_user("bo", "s3cret pw"), host.authorize_key("bo", key), host.allow_sudo("bo", false)}) {
    if (!step) {
      std::cerr << step.error() << "\n";
      return 1;
    }
  }
  std::cout << R"({"host":")" << host.host() << R"(","port":)" << host.port() << "}" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    // Lines ask for a command run as root inside the sandbox; the answer is
    // its exit code, for checks of what a run left on the host.
    const auto result = host.run(line);
    std::cout << result.exit_code << std::endl;
  }
  host.stop();
  return 0;
}
