#include <gtest/gtest.h>

#include <thread>

#include "qor/ssh/client_config.hpp"
#include "ssh_fixture.hpp"
#include "support/sshd_host.hpp"

namespace qor::test {
namespace {

std::vector<std::string> names(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

std::vector<std::string> without(std::vector<std::string> list, const std::vector<std::string>& gone) {
  std::erase_if(list, [&](const auto& name) { return std::find(gone.begin(), gone.end(), name) != gone.end(); });
  return list;
}

// The lists are the preference lists in their order, less exactly what the
// SSH library lacks; a client never sends the server markers.
TEST(ClientConfig, OffersThePreferenceListsInOrderLessWhatTheLibraryLacks) {
  const auto& offered = offered_algorithms();
  const std::vector<std::string> lacking{"mlkem768x25519-sha256", "diffie-hellman-group17-sha512",
                                         "diffie-hellman-group15-sha512"};
  EXPECT_EQ(offered.dropped, lacking);
  EXPECT_EQ(offered.kex, without(names(AlgorithmPreferences::kex),
                                 {"mlkem768x25519-sha256", "diffie-hellman-group17-sha512",
                                  "diffie-hellman-group15-sha512", "ext-info-s", "kex-strict-s-v00@openssh.com"}));
  EXPECT_EQ(offered.host_keys, names(AlgorithmPreferences::host_keys));
  EXPECT_EQ(offered.ciphers, names(AlgorithmPreferences::ciphers));
  EXPECT_EQ(offered.macs, names(AlgorithmPreferences::macs));
  EXPECT_EQ(offered.compression, names(AlgorithmPreferences::compression));
}

// What the server's log shows of our key-exchange proposal.
TEST(ClientConfig, TheWireProposalCarriesTheListsAndOnlyTheClientMarkers) {
  SshEnv env;
  auto sshd = start_keyed_sshd({.extra_config = {"LogLevel DEBUG2"}});
  ASSERT_TRUE(sshd) << sshd.error();
  env.trust(sshd->endpoint());
  auto connected = env.run(connect_new(env.pool, spec_for(sshd->endpoint()), env.context));
  ASSERT_TRUE(connected) << connected.error().message();
  const std::string log = sshd->log();
  const auto proposal = log.find("peer client KEXINIT proposal");
  ASSERT_NE(proposal, std::string::npos) << log;
  const auto& offered = offered_algorithms();
  auto line = [&](const std::string& label) {
    auto at = log.find(label + ": ", proposal);
    if (at == std::string::npos) return std::string();
    at += label.size() + 2;
    auto end = log.find_first_of(" \r\n", at);  // " [preauth]" may follow
    return log.substr(at, end - at);
  };
  EXPECT_EQ(line("KEX algorithms"), join_names(offered.kex));
  EXPECT_EQ(line("host key algorithms"), join_names(offered.host_keys));
  EXPECT_EQ(line("ciphers ctos"), join_names(offered.ciphers));
  EXPECT_EQ(line("MACs stoc"), join_names(offered.macs));
  EXPECT_EQ(line("compression ctos"), join_names(offered.compression));
}

// Key types on record move the algorithms that give such a key to the front
// of the host-key list; the list keeps every name and its order otherwise.
TEST(ClientConfig, HostKeyAlgorithmsOfRecordedTypesComeFirst) {
  const std::vector<std::string> rsa = {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
  const std::vector<std::string> ecdsa = {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"};
  auto joined = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{}, names(AlgorithmPreferences::host_keys)},
      {{"ssh-rsa"}, joined({rsa, {"ssh-ed25519"}, ecdsa})},
      {{"ecdsa-sha2-nistp384"}, joined({{"ecdsa-sha2-nistp384", "ssh-ed25519", "ecdsa-sha2-nistp256",
                                         "ecdsa-sha2-nistp521"},
                                        rsa})},
      // Recorded order does not matter: the offered order decides.
      {{"ssh-rsa", "ssh-ed25519"}, joined({{"ssh-ed25519"}, rsa, ecdsa})},
      // Types the client never asks for change nothing.
      {{"ssh-dss", "sk-ssh-ed25519@openssh.com"}, names(AlgorithmPreferences::host_keys)},
  };
  for (const auto& [known, expected] : cases) {
    SCOPED_TRACE(join_names(known));
    EXPECT_EQ(host_keys_preferring(known), expected);
  }
}

TEST(ClientConfig, KeepaliveIntervalFromTheSetting) {
  using std::chrono::seconds;
  EXPECT_EQ(SshContext::keepalive_for(0), seconds(5));
  EXPECT_EQ(SshContext::keepalive_for(3), seconds(5));
  EXPECT_EQ(SshContext::keepalive_for(5), seconds(5));
  EXPECT_EQ(SshContext::keepalive_for(6), seconds(6));
  EXPECT_EQ(SshContext::keepalive_for(120), seconds(120));
  EXPECT_EQ(SshContext::keepalive_for(std::nullopt), seconds(15));
}

TEST(ConnectSpecText, RendersEveryFieldWithTheJumpHostNested) {
  ConnectSpec jump;
  jump.pool_key = "host:j";
  jump.label = "bastion";
  jump.address = "10.0.0.1";
  ConnectSpec spec;
  spec.pool_key = "host:t";
  spec.label = "say \"hi\"";
  spec.address = "db";
  spec.port = 2222;
  spec.username = "root";
  spec.credential_id = Uuid::parse("0b7e2a4c-1f3d-4e5a-9b6c-7d8e9f0a1b2c").value();
  spec.start_directory = "/srv";
  spec.jump = std::make_shared<const ConnectSpec>(jump);
  EXPECT_EQ(spec.to_string(),
            "ConnectSpec { pool_key: \"host:t\", label: \"say \\\"hi\\\"\", address: \"db\", port: 2222, "
            "username: \"root\", credential_id: Some(0b7e2a4c-1f3d-4e5a-9b6c-7d8e9f0a1b2c), "
            "start_directory: Some(\"/srv\"), jump: Some(ConnectSpec { pool_key: \"host:j\", label: \"bastion\", "
            "address: \"10.0.0.1\", port: 22, username: \"\", credential_id: None, start_directory: None, "
            "jump: None, key_only: false }), key_only: false }");
  EXPECT_EQ(host_pattern("192.0.2.10", 22), "192.0.2.10");
  EXPECT_EQ(host_pattern("192.0.2.10", 2222), "[192.0.2.10]:2222");
}

}  // namespace
}  // namespace qor::test
