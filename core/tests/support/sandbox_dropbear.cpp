#include "support/sandbox_dropbear.hpp"

#include <unistd.h>

#include <sstream>

#include "support/keys.hpp"
#include "support/net.hpp"

namespace qor::test {

tl::expected<Endpoint, std::string> start_dropbear_in(const SandboxHost& sandbox, SandboxDropbearOptions options) {
  if (::access("/usr/sbin/dropbear", X_OK) != 0) return tl::make_unexpected(std::string("Dropbear is not installed"));
  const std::string address = sandbox.host();
  std::string last_log;
  // A parallel test may take the picked port before Dropbear binds it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto port = pick_free_port(address);
    if (!port) return tl::make_unexpected(port.error());
    const std::string listen = address + ":" + std::to_string(*port);
    // setsid and redirected output: the server outlives this shell without
    // holding its pipes open.
    const std::string script =
        "set -e\n"
        "mkdir -p /etc/qor-dropbear\n"
        "key=/etc/qor-dropbear/ed25519_host_key\n"
        "[ -e \"$key\" ] || dropbearkey -t ed25519 -f \"$key\" >/dev/null 2>&1\n"
        "dropbearkey -y -f \"$key\" | grep '^ssh-ed25519 '\n"
        "setsid /usr/sbin/dropbear -F -E " +
        std::string(options.password_login ? "" : "-s ") + "-p " + listen +
        " -r \"$key\" -P /run/qor-dropbear.pid >>/var/log/qor-dropbear.log 2>&1 </dev/null &\n";
    auto started = sandbox.run(script);
    if (!started.ok()) return tl::make_unexpected("starting Dropbear in the sandbox failed: " + started.describe());
    std::istringstream lines(started.out);
    std::string line;
    std::string host_key;
    while (std::getline(lines, line)) {
      if (line.rfind("ssh-ed25519 ", 0) == 0) host_key = key_type_and_blob(line);
    }
    if (host_key.empty()) return tl::make_unexpected("dropbearkey printed no public key: " + started.describe());
    if (wait_until([&] { return accepts_connections(address, *port); }, std::chrono::seconds(10))) {
      Endpoint endpoint;
      endpoint.host = address;
      endpoint.port = *port;
      endpoint.user = "root";
      endpoint.host_keys = {host_key};
      return endpoint;
    }
    last_log = sandbox.read_file("/var/log/qor-dropbear.log").value_or("");
  }
  return tl::make_unexpected("Dropbear did not listen in the sandbox:\n" + last_log);
}

}  // namespace qor::test
