// authorized_keys lines, and the edits of a login's file on a sandbox host:
// appended keys stand on their own line, a rewrite writes back exactly the
// file it read or nothing, and a file that changed meanwhile is left alone.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "qor/keyops/authorized_keys.hpp"
#include "remote/remote_fixture.hpp"

namespace qor::test {
namespace {

constexpr const char* kBlob = "AAAAC3NzaC1lZDI1NTE5AAAAIKeyBlobForTests";

TEST(AuthorizedKeyLines, WhichLinesHoldTheKey) {
  const std::string key = kBlob;
  struct Case {
    const char* name;
    std::string line;
    bool matches;
  };
  const Case cases[] = {
      {"plain line", "ssh-ed25519 " + key + " me@here", true},
      {"no comment, surrounding blanks", "  ssh-ed25519 " + key + "\t", true},
      {"options first", "from=\"10.0.0.1\",no-pty ssh-ed25519 " + key, true},
      {"quoted option with blanks", "command=\"echo a b\" ssh-ed25519 " + key + " c", true},
      {"commented out", "# ssh-ed25519 " + key, false},
      {"comment after blanks", "   #ssh-ed25519 " + key, false},
      {"only inside a quoted value", "command=\"" + key + "\" ssh-ed25519 AAAAother", false},
      {"escaped quote keeps the stretch quoted", "command=\"a\\\" " + key + "\" ssh-ed25519 AAAAother", false},
      {"a longer blob", "ssh-ed25519 " + key + "X", false},
      {"empty", "", false},
      {"tab between the fields", "ssh-ed25519\t" + key + "\tme", true},
      {"certificate type", "ssh-ed25519-cert-v01@openssh.com " + key, true},
      {"security key type", "sk-ssh-ed25519@openssh.com " + key + " yubi", true},
      {"rsa signature name as type", "rsa-sha2-512 " + key, true},
      {"several options with quoted blanks", "command=\"echo a b\",from=\"x, y\" ssh-ed25519 " + key, true},
      {"another key whose comment is the key", "ssh-ed25519 AAAAother " + key, false},
      {"another key with options, comment is the key", "no-pty ssh-ed25519 AAAAother " + key, false},
      {"the key as a later comment word", "ssh-ed25519 AAAAother was " + key + " before", false},
      {"options but no type word", "no-pty " + key + " c", false},
      {"the key in the type position", key + " ssh-ed25519", false},
      {"unterminated quote in the options", "command=\"echo a ssh-ed25519 " + key, false},
  };
  for (const Case& c : cases) EXPECT_EQ(key_line_matches(c.line, key), c.matches) << c.name;
}

TEST(AuthorizedKeyLines, TheOptionsOfTheLineThatHoldsTheKey) {
  const std::string key = kBlob;
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> options;
  };
  const Case cases[] = {
      {"plain line", "ssh-ed25519 " + key + " me@here", ""},
      {"quoted commas and blanks", "from=\"a,b\",command=\"echo a, b\",no-pty ssh-ed25519 " + key + " c",
       "from=\"a,b\",command=\"echo a, b\",no-pty"},
      {"escaped quote", "command=\"say \\\"hi\\\" now\" ssh-ed25519 " + key, "command=\"say \\\"hi\\\" now\""},
      {"blanks around", "  no-agent-forwarding\tssh-ed25519 " + key, "no-agent-forwarding"},
      {"another key", "no-pty ssh-ed25519 AAAAother " + key, std::nullopt},
      {"commented out", "# no-pty ssh-ed25519 " + key, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto options = key_line_options(c.line, key);
    EXPECT_EQ(options ? std::optional<std::string>(std::string(*options)) : std::nullopt, c.options) << c.name;
  }
  EXPECT_EQ(key_options_in("ssh-rsa AAAAx\r\nno-pty ssh-ed25519 " + key + "\r\nfrom=\"b\" ssh-ed25519 " + key + "\n",
                           key),
            std::optional<std::string_view>("no-pty"));
}

TEST(AuthorizedKeyLines, RemovingKeepsEverythingElseByteForByte) {
  const std::string key = kBlob;
  const std::string text = "ssh-rsa AAAAkept one\r\n"
                           "ssh-ed25519 " + key + " first\r\n"
                           "# ssh-ed25519 " + key + " stays\n"
                           "no-pty ssh-ed25519 " + key + " second\n"
                           "\n"
                           "ssh-ed25519 " + key;  // the last line, without LF
  const KeyLinesRemoved out = remove_key_lines(text, key);
  EXPECT_EQ(out.removed, 3u);
  EXPECT_EQ(out.text, "ssh-rsa AAAAkept one\r\n# ssh-ed25519 " + key + " stays\n\n");
  EXPECT_TRUE(has_key_line(text, key));
  EXPECT_FALSE(has_key_line(out.text, key));
  EXPECT_FALSE(has_key_line("", key));
  const KeyLinesRemoved untouched = remove_key_lines(out.text, key);
  EXPECT_EQ(untouched.removed, 0u);
  EXPECT_EQ(untouched.text, out.text);
}

// Each test gets a login of its own whose file holds the suite's key (so it
// can log in) and whatever the test puts after it.
class AuthorizedKeysEdit : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static std::atomic<int> next{0};
    user_ = "keyed" + std::to_string(next++);
    ASSERT_TRUE(host().add_user(user_, "").has_value());
    ASSERT_TRUE(host().authorize_key(user_, user_key().public_text).has_value());
    base_ = file();
  }
  std::string path() const { return "/home/" + user_ + "/.ssh/authorized_keys"; }
  std::string file() { return host().read_file(path()).value(); }
  void put(const std::string& text) {
    ASSERT_TRUE(host().write_file(path(), text, "0600").has_value());
    ASSERT_TRUE(host().run("chown " + user_ + ": " + path()).ok());
  }
  template <class T>
  T await(asio::awaitable<T> work) {
    return env.run(std::move(work));
  }
  static PublicKeyInfo key(std::string comment = "new@key") {
    PublicKeyInfo info;
    info.blob = kBlob;
    info.openssh = "ssh-ed25519 " + std::string(kBlob) + " " + comment;
    return info;
  }

  std::string user_;
  std::string base_;  // the file as made, ending in LF
};

TEST_F(AuthorizedKeysEdit, AppendsOnALineOfItsOwnOnce) {
  put(base_ + "ssh-rsa AAAAlast-line-without-lf");
  EXPECT_EQ(await(authorized_keys_add(target(user_), key())), true);
  EXPECT_EQ(file(), base_ + "ssh-rsa AAAAlast-line-without-lf\n" + key().openssh + "\n");
  // Already there, behind options and with another comment: nothing written.
  put(base_ + "no-pty ssh-ed25519 " + std::string(kBlob) + " other\n");
  EXPECT_EQ(await(authorized_keys_add(target(user_), key())), false);
  EXPECT_EQ(file(), base_ + "no-pty ssh-ed25519 " + std::string(kBlob) + " other\n");
}

// A key that replaces a restricted one is as restricted: the options of
// the old key's line, quoted commas and blanks and all, go before the new
// key on its line.
TEST_F(AuthorizedKeysEdit, AReplacingKeyKeepsTheOldKeysOptions) {
  const std::string options = "from=\"10.0.0.0/8,a,b\",command=\"echo a, b\",no-port-forwarding,no-agent-forwarding,"
                              "no-X11-forwarding";
  const std::string old_line = options + " ssh-ed25519 AAAAoldKeyBlob old@key\n";
  put(base_ + old_line);
  EXPECT_EQ(await(authorized_keys_add(target(user_), key(), std::string("AAAAoldKeyBlob"))), true);
  EXPECT_EQ(file(), base_ + old_line + options + " " + key().openssh + "\n");
  // An old key on a plain line, or not in the file: a plain line.
  put(base_ + "ssh-ed25519 AAAAoldKeyBlob old@key\n");
  EXPECT_EQ(await(authorized_keys_add(target(user_), key(), std::string("AAAAoldKeyBlob"))), true);
  EXPECT_EQ(file(), base_ + "ssh-ed25519 AAAAoldKeyBlob old@key\n" + key().openssh + "\n");
  put(base_);
  EXPECT_EQ(await(authorized_keys_add(target(user_), key(), std::string("AAAAabsent"))), true);
  EXPECT_EQ(file(), base_ + key().openssh + "\n");
}

TEST_F(AuthorizedKeysEdit, RemovesExactlyTheKeysLines) {
  const std::string crlf = "ssh-rsa AAAAkept with crlf\r\n";
  put(base_ + crlf + key().openssh + "\n");
  // A key to keep that would not stay: refused, nothing written.
  auto refused = await(authorized_keys_remove(target(user_), kBlob, std::string("AAAAmissing")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the new key is not in authorized_keys, so the old one was not removed");
  EXPECT_EQ(file(), base_ + crlf + key().openssh + "\n");
  // A key that is not there: nothing to do, even with a missing key to keep.
  auto none = await(authorized_keys_remove(target(user_), "AAAAabsent", std::string("AAAAmissing")));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->removed, 0u);

  auto removed = await(authorized_keys_remove(target(user_), kBlob, std::nullopt));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->removed, 1u);
  EXPECT_EQ(removed->text_read, base_ + crlf + key().openssh + "\n");
  EXPECT_EQ(file(), base_ + crlf);
  EXPECT_EQ(host().run("stat -c %a " + path()).out, "600\n");
}

TEST_F(AuthorizedKeysEdit, ARewriteOfAChangedFileChangesNothing) {
  put(base_ + "ssh-rsa AAAAedited-meanwhile\n");
  auto written = await(authorized_keys_write(target(user_), base_, base_ + "ssh-rsa AAAAmine\n"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "connection error: Writing ~/.ssh/authorized_keys failed (exit status 3): authorized_keys changed while it "
            "was being edited");
  EXPECT_EQ(file(), base_ + "ssh-rsa AAAAedited-meanwhile\n");
}

TEST_F(AuthorizedKeysEdit, ASymlinkedFileIsWrittenThrough) {
  put(base_ + key().openssh + "\n");
  const std::string real = "/home/" + user_ + "/keys.real";
  ASSERT_TRUE(host().run("mv " + path() + " " + real + " && ln -s " + real + " " + path()).ok());
  auto removed = await(authorized_keys_remove(target(user_), kBlob, std::nullopt));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(host().run("test -L " + path()).ok());
  EXPECT_EQ(host().read_file(real).value(), base_);
}

TEST_F(AuthorizedKeysEdit, AFileThatIsNotTextIsNeverWrittenBack) {
  const std::string odd = base_ + "# caf\xe9 in latin-1\n" + key().openssh + "\n";
  put(odd);
  auto removed = await(authorized_keys_remove(target(user_), kBlob, std::nullopt));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "~/.ssh/authorized_keys holds bytes that are not text; it was left unchanged");
  EXPECT_EQ(file(), odd);
}

}  // namespace
}  // namespace qor::test
