#pragma once

// The server most tests that log in talk to: OpenSSH's sshd on loopback
// letting in one key made for the test binary.
//
//   One server for a test:   auto sshd = start_keyed_sshd({.extra_config = {"LogLevel DEBUG"}});
//   One server for a suite:  class MyTest : public KeyedSshdSuite<> {};             // sshd->endpoint()
//                            class MyApiTest : public KeyedSshdSuite<ApiTest> {};   // on another fixture
//   With a client per test:  class MyTest : public KeyedSshdTest<SshEnv> {};       // env, spec, relayed_spec()
//
// A suite's server is started once, host keys and all, and each test begins
// with it as it was started: only user_key() accepted and an empty HOME.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

#include "qor/ssh/connect_spec.hpp"
#include "support/endpoint.hpp"
#include "support/keys.hpp"
#include "support/sshd_host.hpp"
#include "support/tcp_relay.hpp"

namespace qor::test {

// One user key for the whole test binary (ssh-keygen is not free). Its
// private file stays for the binary's life, so it also serves as a key-file
// credential.
const KeyPair& user_key();

// An sshd that lets in user_key() besides the keys `options` lists.
tl::expected<SshdHost, std::string> start_keyed_sshd(SshdOptions options = {});

// A spec that reaches the endpoint's user, pooled under "host:<label>".
ConnectSpec spec_for(const Endpoint& endpoint, std::string label = "target");
// The target reached through the jump host.
ConnectSpec behind(ConnectSpec target, const ConnectSpec& jump);

// Empties the folder the server's sessions see as HOME.
tl::expected<void, std::string> empty_home(const SshdHost& sshd);

// One keyed sshd shared by the tests of a suite. `Base` is the fixture the
// tests stand on otherwise (an engine, a running tool); its SetUp runs
// first.
template <class Base = ::testing::Test>
class KeyedSshdSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    Base::SetUpTestSuite();
    auto started = start_keyed_sshd();
    if (started) {
      sshd.emplace(std::move(*started));
    } else {
      start_error = started.error();
    }
  }
  static void TearDownTestSuite() {
    sshd.reset();
    Base::TearDownTestSuite();
  }

  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    ASSERT_TRUE(sshd) << start_error;
    auto keys = sshd->set_authorized_keys({user_key().public_text});
    ASSERT_TRUE(keys) << keys.error();
    auto home = empty_home(*sshd);
    ASSERT_TRUE(home) << home.error();
  }

  static inline std::optional<SshdHost> sshd;
  static inline std::string start_error;
};

// The usual shape on top of it: each test has its own client side `Env`
// (anything with trust(Endpoint), such as a runtime and pool), trusting the
// suite's server, and a spec that reaches it.
template <class Env>
class KeyedSshdTest : public KeyedSshdSuite<> {
 protected:
  void SetUp() override {
    KeyedSshdSuite<>::SetUp();
    if (HasFatalFailure()) return;
    env.trust(sshd->endpoint());
    spec = spec_for(sshd->endpoint());
  }

  // A relay in front of the server, for cutting and stalling the network;
  // the ConnectSpec returned reaches the server through it.
  ConnectSpec relayed_spec() {
    auto started = TcpRelay::start(sshd->host(), sshd->port());
    EXPECT_TRUE(started) << started.error();
    relay.emplace(std::move(*started));
    auto endpoint = sshd->endpoint().via(relay->host(), relay->port());
    env.trust(endpoint);
    return spec_for(endpoint, "relayed");
  }

  // The client goes first, then the relay it may still be using.
  std::optional<TcpRelay> relay;
  ConnectSpec spec;
  Env env;
};

}  // namespace qor::test
