#include "support/ssh_client.hpp"

#include <sstream>

#include "support/temp_dir.hpp"

namespace qor::test {

namespace {

struct ClientSetup {
  std::vector<std::string> args;  // options shared by ssh and sftp
  RunOptions run;
};

tl::expected<ClientSetup, std::string> prepare(const TempDir& folder, const Endpoint& endpoint,
                                               const SshLogin& login) {
  ClientSetup setup;
  // ssh keeps the first value it reads, so the caller's options go first.
  for (const auto& option : login.options) {
    setup.args.push_back("-o");
    setup.args.push_back(option);
  }
  auto known_hosts = folder / "known_hosts";
  if (auto written = write_file(known_hosts, endpoint.known_hosts()); !written) {
    return tl::make_unexpected(written.error());
  }
  setup.args.insert(setup.args.end(), {"-F", "/dev/null",
                "-o", "UserKnownHostsFile=" + known_hosts.string(),
                "-o", "GlobalKnownHostsFile=/dev/null",
                "-o", "StrictHostKeyChecking=yes",
                "-o", "ConnectTimeout=10",
                "-o", "LogLevel=ERROR"});
  auto add = [&](std::string option) {
    setup.args.push_back("-o");
    setup.args.push_back(std::move(option));
  };
  if (login.identity) {
    add("IdentityFile=" + login.identity->string());
    add("IdentitiesOnly=yes");
  } else {
    // Naming a file that does not exist keeps the real ~/.ssh/id_* out.
    add("IdentityFile=" + (folder / "no-identity").string());
  }
  if (login.agent_socket) {
    add("IdentityAgent=" + login.agent_socket->string());
    setup.run.env.emplace_back("SSH_AUTH_SOCK", login.agent_socket->string());
  } else {
    add("IdentityAgent=none");
    setup.run.env.emplace_back("SSH_AUTH_SOCK", std::nullopt);
  }
  if (login.password) {
    auto secret = folder / "password";
    auto script = folder / "askpass";
    if (auto written = write_file(secret, *login.password); !written) return tl::make_unexpected(written.error());
    if (auto written = write_file(script, "#!/bin/sh\nexec cat " + shell_quote(secret.string()) + "\n",
                                  std::filesystem::perms(0700));
        !written) {
      return tl::make_unexpected(written.error());
    }
    setup.run.env.emplace_back("SSH_ASKPASS", script.string());
    setup.run.env.emplace_back("SSH_ASKPASS_REQUIRE", "force");
    setup.run.env.emplace_back("DISPLAY", std::nullopt);
    add("NumberOfPasswordPrompts=1");
  } else {
    add("BatchMode=yes");
  }
  setup.run.input = login.input;
  setup.run.timeout = login.timeout;
  return setup;
}

CommandResult failure(const std::string& why) {
  CommandResult result;
  result.err = why;
  return result;
}

}  // namespace

CommandResult ssh_run(const Endpoint& endpoint, const SshLogin& login, const std::string& command) {
  auto folder = TempDir::create("qor-ssh");
  if (!folder) return failure(folder.error());
  auto setup = prepare(*folder, endpoint, login);
  if (!setup) return failure(setup.error());
  std::vector<std::string> argv{"ssh"};
  argv.insert(argv.end(), setup->args.begin(), setup->args.end());
  argv.insert(argv.end(), login.arguments.begin(), login.arguments.end());
  argv.insert(argv.end(), {"-p", std::to_string(endpoint.port), "-l", endpoint.user, "--", endpoint.host});
  if (!command.empty()) argv.push_back(command);
  return run_command(argv, setup->run);
}

CommandResult sftp_batch(const Endpoint& endpoint, const SshLogin& login, const std::string& batch) {
  auto folder = TempDir::create("qor-sftp");
  if (!folder) return failure(folder.error());
  SshLogin with_batch = login;
  with_batch.input = batch;
  auto setup = prepare(*folder, endpoint, with_batch);
  if (!setup) return failure(setup.error());
  std::vector<std::string> argv{"sftp", "-b", "-", "-P", std::to_string(endpoint.port)};
  argv.insert(argv.end(), setup->args.begin(), setup->args.end());
  argv.push_back(endpoint.user + "@" + endpoint.host);
  return run_command(argv, setup->run);
}

std::vector<std::string> offered_auth_methods(const Endpoint& endpoint) {
  SshLogin probe;
  probe.options = {"PubkeyAuthentication=no", "PasswordAuthentication=no", "KbdInteractiveAuthentication=no",
                   "HostbasedAuthentication=no", "GSSAPIAuthentication=no", "LogLevel=DEBUG1"};
  auto result = ssh_run(endpoint, probe, "true");
  // "debug1: Authentications that can continue: publickey,password"
  const std::string marker = "Authentications that can continue: ";
  auto at = result.err.find(marker);
  if (at == std::string::npos) return {};
  auto end = result.err.find_first_of("\r\n", at);
  std::istringstream list(result.err.substr(at + marker.size(), end - at - marker.size()));
  std::vector<std::string> methods;
  std::string method;
  while (std::getline(list, method, ',')) methods.push_back(method);
  return methods;
}

}  // namespace qor::test
