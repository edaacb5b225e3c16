#include <gtest/gtest.h>

#include <array>

#include "qor/events/events.hpp"
#include "qor/hostimport/openssh_import.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/saved_host/host_key_check.hpp"
#include "qor/ssh/banner.hpp"
#include "qor/store/store.hpp"
#include "ssh_fixture.hpp"
#include "support/dropbear_host.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/sandbox_host.hpp"
#include "support/sshd_host.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using Connected = tl::expected<std::shared_ptr<PooledConnection>, CoreError>;

std::string line_of_type(const std::vector<std::string>& lines, const std::string& type) {
  for (const auto& line : lines) {
    if (line.rfind(type + " ", 0) == 0) return line;
  }
  return {};
}

struct Prompted {
  PromptRequest request;
  std::string json;
};

class HostKeyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempDir::create("qor-hostkeys");
    ASSERT_TRUE(made) << made.error();
    dir_.emplace(std::move(*made));
    data_key_.fill(std::byte{0x5a});
    auto opened = Store::open(dir_->path() / "qorvane.db", DataKey(data_key_), dir_->path() / "backups");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = *opened;
    use_registry(false);
  }

  // Connections ask through this registry, under this window and session.
  void use_registry(bool unattended) {
    prompts_ = PromptRegistry::create(bus_, env.clock, unattended);
    env.context.origin = "window-7";
    env.context.session_id = session_;
    env.context.host_keys =
        make_host_key_verifier(store_, prompts_, env.context.origin, env.context.session_id, env.blocking);
  }

  std::future<Connected> connect(const Endpoint& endpoint) {
    return env.start(connect_new(env.pool, spec_for(endpoint), env.context));
  }

  // The next prompt published, waiting up to `limit` for it.
  std::optional<Prompted> next_prompt(std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      while (auto event = events_.try_recv()) {
        if (event->kind() == EventKind::Prompt) return Prompted{*event->data<PromptRequest>(), event_json(*event)};
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Every prompt published so far that nobody has read.
  int prompts_published() {
    int count = 0;
    while (auto event = events_.try_recv()) count += event->kind() == EventKind::Prompt;
    return count;
  }

  static Connected wait(std::future<Connected>& future) {
    if (future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the connect did not end";
      std::abort();
    }
    return future.get();
  }

  std::vector<KnownHostRecord> rows() {
    auto listed = list_known_hosts(*store_);
    EXPECT_TRUE(listed) << listed.error().message();
    return listed ? *listed : std::vector<KnownHostRecord>{};
  }

  sql::Connection raw_database() {
    auto db = Store::open_connection(dir_->path() / "qorvane.db", DataKey(data_key_));
    EXPECT_TRUE(db) << db.error().message();
    return db ? std::move(*db) : sql::Connection{};
  }

  std::string stored_public_key(const std::string& pattern) {
    auto db = raw_database();
    auto statement = db.prepare("SELECT public_key FROM known_hosts WHERE host_pattern=?1");
    EXPECT_TRUE(statement);
    if (!statement) return {};
    EXPECT_TRUE(statement->bind(1, std::optional<std::string>(pattern)));
    auto row = statement->step();
    if (!row || !*row) return {};
    auto text = statement->text(0);
    return text ? *text : std::string{};
  }

  SshEnv env;
  std::optional<TempDir> dir_;
  std::array<std::byte, kDataKeyBytes> data_key_{};
  std::shared_ptr<Store> store_;
  EventBus bus_;
  EventBus::Receiver events_ = bus_.subscribe();
  std::shared_ptr<PromptRegistry> prompts_;
  const Uuid session_ = Uuid::v4();
};

std::string pattern_of(const Endpoint& endpoint) {
  return "[" + endpoint.host + "]:" + std::to_string(endpoint.port);
}

// First use on OpenSSH and Dropbear: the unknown key is put to the user with
// the connection's window and session, the approved key is stored under the
// host's pattern, and the next connection goes through without a question.
TEST_F(HostKeyCheckTest, AnApprovedKeyIsStoredAndTrustedAfterwards) {
  struct Server {
    std::string name;
    Endpoint endpoint;
  };
  std::vector<Server> servers;
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  servers.push_back({"sshd", sshd->endpoint()});
  std::optional<DropbearHost> dropbear;
  if (auto why = DropbearHost::unavailable_reason()) {
    ADD_FAILURE() << "Dropbear cannot run here: " << *why;
  } else {
    auto started = DropbearHost::start({.authorized_keys = {user_key().public_text}});
    ASSERT_TRUE(started) << started.error();
    dropbear.emplace(std::move(*started));
    servers.push_back({"dropbear", dropbear->endpoint()});
  }

  for (const auto& server : servers) {
    SCOPED_TRACE(server.name);
    const Endpoint& endpoint = server.endpoint;
    auto first = connect(endpoint);
    auto asked = next_prompt();
    ASSERT_TRUE(asked);
    const auto* unknown = std::get_if<HostKeyUnknownPrompt>(&asked->request.kind.kind);
    ASSERT_TRUE(unknown);
    const std::string key_line = line_of_type(endpoint.host_keys, unknown->key_type);
    ASSERT_FALSE(key_line.empty()) << unknown->key_type << " is not a key of the server";
    const std::string fingerprint = keygen_fingerprint_of_line(key_line);
    ASSERT_EQ(fingerprint.size(), 50u) << fingerprint;
    EXPECT_EQ(asked->json, R"({"event":"prompt","data":{"id":")" + asked->request.id.to_string() +
                               R"(","sessionId":")" + session_.to_string() +
                               R"(","origin":"window-7","kind":{"kind":"hostKeyUnknown","host":")" + endpoint.host +
                               R"(","port":)" + std::to_string(endpoint.port) + R"(,"keyType":")" +
                               unknown->key_type + R"(","fingerprint":")" + fingerprint + R"("}}})");

    ASSERT_TRUE(prompts_->respond(asked->request.id, PromptResponse{PromptResponse::HostKey{true}}));
    auto connected = wait(first);
    ASSERT_TRUE(connected) << connected.error().message();
    EXPECT_EQ((*connected)->info().fingerprint, fingerprint);

    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].host_pattern, pattern_of(endpoint));
    EXPECT_EQ(stored[0].key_type, unknown->key_type);
    EXPECT_EQ(stored[0].fingerprint, fingerprint);
    EXPECT_EQ(stored[0].source, "approved");
    EXPECT_EQ(stored_public_key(pattern_of(endpoint)), key_line);

    auto second = connect(endpoint);
    auto again = wait(second);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(prompts_published(), 0);
    EXPECT_EQ(rows(), stored);

    ASSERT_TRUE(forget_known_host(*store_, pattern_of(endpoint)));
  }
}

// Every way a question can end without an approval refuses the key with the
// sentence for an unknown key, and nothing is stored.
TEST_F(HostKeyCheckTest, AnUnapprovedUnknownKeyIsRefused) {
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  const Endpoint endpoint = sshd->endpoint();

  enum class Ending { Declined, OtherAnswerKind, TimedOut, NeverAsked };
  const std::vector<std::pair<std::string, Ending>> cases = {{"declined", Ending::Declined},
                                                             {"secret answer", Ending::OtherAnswerKind},
                                                             {"time-out", Ending::TimedOut},
                                                             {"unattended", Ending::NeverAsked}};
  for (const auto& [name, ending] : cases) {
    SCOPED_TRACE(name);
    use_registry(ending == Ending::NeverAsked);
    auto attempt = connect(endpoint);
    if (ending != Ending::NeverAsked) {
      auto asked = next_prompt();
      ASSERT_TRUE(asked);
      ASSERT_TRUE(std::holds_alternative<HostKeyUnknownPrompt>(asked->request.kind.kind));
      if (ending == Ending::Declined) {
        ASSERT_TRUE(prompts_->respond(asked->request.id, PromptResponse{PromptResponse::HostKey{false}}));
      } else if (ending == Ending::OtherAnswerKind) {
        PromptResponse secret{PromptResponse::Secret{SecretBuffer(std::string_view("yes"))}};
        ASSERT_TRUE(prompts_->respond(asked->request.id, std::move(secret)));
      } else {
        env.manual->advance(kPromptTimeout - 1s);
        EXPECT_EQ(attempt.wait_for(200ms), std::future_status::timeout) << "refused before the time-out";
        env.manual->advance(1s);
      }
    }
    auto refused = wait(attempt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              CoreError::host_key_rejected("the host key for " + pattern_of(endpoint) + " was not accepted"));
    EXPECT_EQ(refused.error().message(),
              "host key rejected: the host key for " + pattern_of(endpoint) + " was not accepted");
    EXPECT_TRUE(prompts_->list().empty());
    EXPECT_EQ(prompts_published(), 0);
    EXPECT_TRUE(rows().empty());
  }
}

// Keys on record that the server's key does not match: the question lists
// them in the store's order; a refusal or a question left unanswered keeps
// them, an approval replaces all of them with the server's key. A row whose
// fingerprint matches passes whatever key type it names.
TEST_F(HostKeyCheckTest, AKeyThatDiffersFromTheRecordedOnesIsAskedAsChanged) {
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  const Endpoint endpoint = sshd->endpoint();
  const std::string pattern = pattern_of(endpoint);
  auto other = make_key({.type = "ed25519"});
  ASSERT_TRUE(other) << other.error();
  const std::string other_fingerprint = keygen_fingerprint_of_line(other->public_text);
  ASSERT_EQ(other_fingerprint.size(), 50u) << other_fingerprint;
  ASSERT_TRUE(save_known_host(*store_, pattern, "ssh-ed25519", other_fingerprint, "", "imported"));
  ASSERT_TRUE(save_known_host(*store_, pattern, "ssh-rsa", "SHA256:notthisone", "", "discovery"));
  const auto before = rows();

  enum class Ending { Refused, TimedOut, Approved };
  for (Ending ending : {Ending::Refused, Ending::TimedOut, Ending::Approved}) {
    const bool accept = ending == Ending::Approved;
    SCOPED_TRACE(accept ? "approved" : ending == Ending::TimedOut ? "timed out" : "refused");
    auto attempt = connect(endpoint);
    auto asked = next_prompt();
    ASSERT_TRUE(asked);
    const auto* changed = std::get_if<HostKeyChangedPrompt>(&asked->request.kind.kind);
    ASSERT_TRUE(changed);
    const std::vector<std::string> known = {"ssh-ed25519 " + other_fingerprint, "ssh-rsa SHA256:notthisone"};
    EXPECT_EQ(changed->known_fingerprints, known);
    EXPECT_EQ(changed->host, endpoint.host);
    EXPECT_EQ(changed->port, endpoint.port);
    EXPECT_NE(asked->json.find(R"(,"knownFingerprints":["ssh-ed25519 )" + other_fingerprint +
                               R"(","ssh-rsa SHA256:notthisone"]}}})"),
              std::string::npos)
        << asked->json;
    const std::string fingerprint = keygen_fingerprint_of_line(line_of_type(endpoint.host_keys, changed->key_type));
    EXPECT_EQ(changed->fingerprint, fingerprint);

    if (ending == Ending::TimedOut) {
      env.manual->advance(kPromptTimeout - 1s);
      EXPECT_EQ(attempt.wait_for(200ms), std::future_status::timeout) << "refused before the time-out";
      env.manual->advance(1s);
    } else {
      ASSERT_TRUE(prompts_->respond(asked->request.id, PromptResponse{PromptResponse::HostKey{accept}}));
    }
    auto outcome = wait(attempt);
    if (!accept) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(),
                CoreError::host_key_rejected("the host key for " + pattern + " has changed and was not accepted"));
      EXPECT_EQ(rows(), before);
      EXPECT_TRUE(prompts_->list().empty());
    } else {
      ASSERT_TRUE(outcome) << outcome.error().message();
      auto after = rows();
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after[0].key_type, changed->key_type);
      EXPECT_EQ(after[0].fingerprint, fingerprint);
      EXPECT_EQ(after[0].source, "approved");

      // The server's fingerprint recorded under another type name still
      // identifies the key. (A name the client never asks a server for: a
      // type it does ask for would make the server show a key of that type.)
      ASSERT_TRUE(forget_known_host(*store_, pattern));
      ASSERT_TRUE(save_known_host(*store_, pattern, "ssh-dss", fingerprint, "", "imported"));
      auto silent = connect(endpoint);
      auto passed = wait(silent);
      ASSERT_TRUE(passed) << passed.error().message();
      EXPECT_EQ(prompts_published(), 0);
    }
  }
}

// A host on record with a key of one type only, as `ssh-keyscan -t rsa` and
// older known_hosts files give it, though the server has keys of other
// types as well: the server is asked first for a key of the recorded type,
// so its first connection after the import goes through without a
// question, as OpenSSH's does. A key of that type that differs from the
// record is still asked about as changed.
TEST_F(HostKeyCheckTest, AHostOnRecordWithOneKeyTypeIsAskedForThatType) {
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  const Endpoint endpoint = sshd->endpoint();
  const std::string pattern = pattern_of(endpoint);
  ASSERT_EQ(endpoint.host_keys.size(), 3u);

  for (const std::string type : {"rsa", "ecdsa"}) {
    SCOPED_TRACE(type);
    auto scanned = run_command({"ssh-keyscan", "-t", type, "-p", std::to_string(endpoint.port), endpoint.host});
    ASSERT_TRUE(scanned.ok()) << scanned.describe();
    auto report = import_known_hosts_into(*store_, scanned.out);
    ASSERT_TRUE(report) << report.error().debug();
    const auto recorded = rows();
    ASSERT_EQ(recorded.size(), 1u) << scanned.out;
    EXPECT_NE(recorded[0].key_type, "ssh-ed25519");

    auto attempt = connect(endpoint);
    while (attempt.wait_for(20ms) == std::future_status::timeout) {
      if (auto asked = next_prompt(20ms)) {
        ADD_FAILURE() << "asked about a recorded host: " << asked->json;
        ASSERT_TRUE(prompts_->respond(asked->request.id, PromptResponse{PromptResponse::HostKey{false}}));
      }
    }
    auto connected = wait(attempt);
    ASSERT_TRUE(connected) << connected.error().message();
    EXPECT_EQ((*connected)->info().key_type, recorded[0].key_type);
    EXPECT_EQ((*connected)->info().fingerprint, recorded[0].fingerprint);
    EXPECT_EQ(rows(), recorded);
    ASSERT_TRUE(forget_known_host(*store_, pattern));
  }

  auto other = make_key({.type = "rsa"});
  ASSERT_TRUE(other) << other.error();
  const std::string other_fingerprint = keygen_fingerprint_of_line(other->public_text);
  ASSERT_TRUE(save_known_host(*store_, pattern, "ssh-rsa", other_fingerprint, key_type_and_blob(other->public_text),
                              "imported"));
  auto attempt = connect(endpoint);
  auto asked = next_prompt();
  ASSERT_TRUE(asked);
  const auto* changed = std::get_if<HostKeyChangedPrompt>(&asked->request.kind.kind);
  ASSERT_TRUE(changed) << asked->json;
  EXPECT_EQ(changed->key_type, "ssh-rsa");
  EXPECT_EQ(changed->fingerprint, keygen_fingerprint_of_line(line_of_type(endpoint.host_keys, "ssh-rsa")));
  EXPECT_EQ(changed->known_fingerprints, std::vector<std::string>{"ssh-rsa " + other_fingerprint});
  ASSERT_TRUE(prompts_->respond(asked->request.id, PromptResponse{PromptResponse::HostKey{false}}));
  auto refused = wait(attempt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::host_key_rejected("the host key for " + pattern + " has changed and was not accepted"));
}

// The server really gets a new host key on the same address and port: the
// key approved before is listed, and the new one is trusted only once the
// user approves it.
TEST_F(HostKeyCheckTest, ANewServerKeyOnTheSamePortIsAskedAgain) {
  if (auto why = SandboxHost::unavailable_reason()) GTEST_SKIP() << *why;
  auto sandbox = SandboxHost::start({.authorized_keys = {user_key().public_text}});
  ASSERT_TRUE(sandbox) << sandbox.error();
  const Endpoint endpoint = sandbox->endpoint();
  const std::string pattern = pattern_of(endpoint);

  auto first = connect(endpoint);
  auto asked = next_prompt();
  ASSERT_TRUE(asked);
  const auto* unknown = std::get_if<HostKeyUnknownPrompt>(&asked->request.kind.kind);
  ASSERT_TRUE(unknown);
  const std::string old_entry = unknown->key_type + " " + unknown->fingerprint;
  ASSERT_TRUE(prompts_->respond(asked->request.id, PromptResponse{PromptResponse::HostKey{true}}));
  ASSERT_TRUE(wait(first));

  auto rekeyed = sandbox->run("rm -f /etc/ssh/ssh_host_*_key /etc/ssh/ssh_host_*_key.pub && ssh-keygen -A");
  ASSERT_EQ(rekeyed.exit_code, 0) << rekeyed.out << rekeyed.err;
  auto reloaded = sandbox->reload_sshd();
  ASSERT_TRUE(reloaded) << reloaded.error();

  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "approved" : "refused");
    auto attempt = connect(endpoint);
    auto again = next_prompt();
    ASSERT_TRUE(again);
    const auto* changed = std::get_if<HostKeyChangedPrompt>(&again->request.kind.kind);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->known_fingerprints, std::vector<std::string>{old_entry});
    EXPECT_NE(changed->key_type + " " + changed->fingerprint, old_entry);
    ASSERT_TRUE(prompts_->respond(again->request.id, PromptResponse{PromptResponse::HostKey{accept}}));
    auto outcome = wait(attempt);
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    if (!accept) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(),
                CoreError::host_key_rejected("the host key for " + pattern + " has changed and was not accepted"));
      EXPECT_EQ(stored[0].key_type + " " + stored[0].fingerprint, old_entry);
    } else {
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_EQ(stored[0].key_type + " " + stored[0].fingerprint, changed->key_type + " " + changed->fingerprint);
    }
  }
}

// Known hosts that cannot be read say nothing about the key: the check fails
// with the store's error instead of asking as if the host were new, and the
// connection does not go on.
TEST_F(HostKeyCheckTest, AnUnreadableStoreIsAnErrorNotAnUnknownHost) {
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  const Endpoint endpoint = sshd->endpoint();
  {
    auto db = raw_database();
    ASSERT_TRUE(db.exec("DROP TABLE known_hosts"));
  }

  const HostKey key{"ssh-ed25519", keygen_fingerprint_of_line(endpoint.host_keys.at(0)), endpoint.host_keys.at(0)};
  auto checked = env.run(env.context.host_keys->verify_host_key(endpoint.host, endpoint.port, key));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind(), CoreError::Kind::Db) << checked.error().debug();

  auto attempt = connect(endpoint);
  auto refused = wait(attempt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(prompts_published(), 0);
  EXPECT_TRUE(prompts_->list().empty());
}

// Another key is on record for the host, so the server's key has changed;
// while the store cannot read its known hosts (another program altered the
// table under the open store) the check fails with the store's error and
// asks nothing, neither as a changed key nor as an unknown one. Once reads
// work again the same server is asked about as changed.
TEST_F(HostKeyCheckTest, AFailedReadNeverTurnsAChangedKeyIntoAnUnknownOne) {
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  const Endpoint endpoint = sshd->endpoint();
  const std::string pattern = pattern_of(endpoint);
  auto other = make_key({.type = "ed25519"});
  ASSERT_TRUE(other) << other.error();
  const std::string other_fingerprint = keygen_fingerprint_of_line(other->public_text);
  ASSERT_TRUE(save_known_host(*store_, pattern, "ssh-ed25519", other_fingerprint, other->public_text, "imported"));

  auto db = raw_database();
  ASSERT_TRUE(db.exec("ALTER TABLE known_hosts RENAME COLUMN fingerprint TO fingerprint_moved"));
  auto attempt = connect(endpoint);
  auto failed = wait(attempt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Db) << failed.error().debug();
  EXPECT_EQ(prompts_published(), 0);
  EXPECT_TRUE(prompts_->list().empty());
  EXPECT_TRUE(env.pool->connections(spec_for(endpoint).pool_key).empty());

  ASSERT_TRUE(db.exec("ALTER TABLE known_hosts RENAME COLUMN fingerprint_moved TO fingerprint"));
  auto again = connect(endpoint);
  auto asked = next_prompt();
  ASSERT_TRUE(asked);
  const auto* changed = std::get_if<HostKeyChangedPrompt>(&asked->request.kind.kind);
  ASSERT_TRUE(changed) << asked->json;
  EXPECT_EQ(changed->known_fingerprints, std::vector<std::string>{"ssh-ed25519 " + other_fingerprint});
  ASSERT_TRUE(prompts_->respond(asked->request.id, PromptResponse{PromptResponse::HostKey{false}}));
  auto refused = wait(again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::host_key_rejected("the host key for " + pattern + " has changed and was not accepted"));
}

// A key the user approved at a login and a known_hosts file then revokes
// is trusted no more: the import takes it out and says so, and the next
// login to the server asks about its key as an unknown one, which a
// refusal ends without a connection.
TEST_F(HostKeyCheckTest, AKeyAnImportRevokesIsAskedAboutAgainAtTheNextLogin) {
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  const Endpoint endpoint = sshd->endpoint();
  const std::string pattern = pattern_of(endpoint);
  auto first = connect(endpoint);
  auto asked = next_prompt();
  ASSERT_TRUE(asked);
  const auto* unknown = std::get_if<HostKeyUnknownPrompt>(&asked->request.kind.kind);
  ASSERT_TRUE(unknown);
  const std::string key_line = line_of_type(endpoint.host_keys, unknown->key_type);
  ASSERT_FALSE(key_line.empty());
  ASSERT_TRUE(prompts_->respond(asked->request.id, PromptResponse{PromptResponse::HostKey{true}}));
  ASSERT_TRUE(wait(first));
  ASSERT_EQ(rows().size(), 1u);

  auto report = import_known_hosts_into(*store_, "@revoked " + pattern + " " + key_line + "\n");
  ASSERT_TRUE(report) << report.error().debug();
  EXPECT_EQ(report->known_hosts_added, 0u);
  const std::vector<std::string> notes = {"line 1: @revoked marker",
                                          pattern + ": the " + unknown->key_type + " key " + unknown->fingerprint +
                                              " was trusted and is revoked by line 1; it is no longer trusted"};
  EXPECT_EQ(report->skipped, notes);
  EXPECT_TRUE(rows().empty());

  auto again = connect(endpoint);
  auto asked_again = next_prompt();
  ASSERT_TRUE(asked_again) << "the revoked key was let through";
  const auto* unknown_again = std::get_if<HostKeyUnknownPrompt>(&asked_again->request.kind.kind);
  ASSERT_TRUE(unknown_again) << asked_again->json;
  EXPECT_EQ(unknown_again->fingerprint, unknown->fingerprint);
  ASSERT_TRUE(prompts_->respond(asked_again->request.id, PromptResponse{PromptResponse::HostKey{false}}));
  auto refused = wait(again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::host_key_rejected("the host key for " + pattern + " was not accepted"));
  EXPECT_TRUE(rows().empty());
}

// The server's login banner as the connection keeps it: readable text,
// trimmed; one that is only white space counts as none.
TEST(BannerText, IsReadableTrimmedTextOrNone) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\n  Authorised use only.\r\nAll access is logged \xff here.\t\n\n",
       "Authorised use only.\r\nAll access is logged \xef\xbf\xbd here."},
      {"\xc2\xa0\xe2\x80\x83notice\xe3\x80\x80", "notice"},  // no-break, em and ideographic spaces
      {" \r\n\t\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [raw, kept] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(banner_text(raw), kept);
  }
}

}  // namespace
}  // namespace qor::test
