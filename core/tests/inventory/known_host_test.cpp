// Trusted host keys on a real store.
#include <string>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/inventory/known_host_rows.hpp"

namespace qor::inventory_test {
namespace {

using Rows = std::vector<std::string>;

class KnownHostTest : public InventoryTest {
 protected:
  Rows table() {
    return rows("SELECT host_pattern, key_type, fingerprint, public_key, source FROM known_hosts ORDER BY 1, 2");
  }
};

TEST(KnownHostPattern, BareAddressOnlyOnPort22) {
  EXPECT_EQ(known_host_pattern("10.0.0.1", 22), "10.0.0.1");
  EXPECT_EQ(known_host_pattern("10.0.0.1", 2222), "[10.0.0.1]:2222");
  EXPECT_EQ(known_host_pattern("fe80::1", 2200), "[fe80::1]:2200");
}

TEST_F(KnownHostTest, TheSameKeyTwiceWritesOnce) {
  EXPECT_EQ(ok(save_known_host(*store_, "web", "ssh-ed25519", "SHA256:a", "ssh-ed25519 AAAA", "approved")), true);
  const Rows first = rows("SELECT id, source, added_at FROM known_hosts");
  EXPECT_EQ(ok(save_known_host(*store_, "web", "ssh-ed25519", "SHA256:a", "other text", "imported")), false);
  EXPECT_EQ(rows("SELECT id, source, added_at FROM known_hosts"), first);
  EXPECT_EQ(table(), Rows{"web|ssh-ed25519|SHA256:a|ssh-ed25519 AAAA|approved"});
}

TEST_F(KnownHostTest, AChangedKeyReplacesTheRowAndKeepsItsId) {
  ok(save_known_host(*store_, "web", "ssh-ed25519", "SHA256:a", "A", "approved"));
  const Rows id = rows("SELECT id FROM known_hosts");
  EXPECT_EQ(ok(save_known_host(*store_, "web", "ssh-ed25519", "SHA256:b", "B", "discovery")), true);
  EXPECT_EQ(rows("SELECT id FROM known_hosts"), id);
  EXPECT_EQ(table(), Rows{"web|ssh-ed25519|SHA256:b|B|discovery"});
}

TEST_F(KnownHostTest, AnAddedKeyNeverReplacesAStoredOne) {
  using Add = KnownHostAdd;
  ok(save_known_host(*store_, "web", "ssh-ed25519", "SHA256:a", "A", "approved"));
  const Rows before = rows("SELECT id, fingerprint, public_key, source, added_at FROM known_hosts");
  EXPECT_EQ(ok(add_known_host(*store_, "web", "ssh-ed25519", "SHA256:b", "B", "imported")), Add::DifferentKeyKept);
  EXPECT_EQ(ok(add_known_host(*store_, "web", "ssh-ed25519", "SHA256:a", "A2", "imported")), Add::AlreadyStored);
  EXPECT_EQ(rows("SELECT id, fingerprint, public_key, source, added_at FROM known_hosts"), before);
  // Another type for the pattern, and another pattern, are new keys.
  EXPECT_EQ(ok(add_known_host(*store_, "web", "ssh-rsa", "SHA256:r", "R", "imported")), Add::Added);
  EXPECT_EQ(ok(add_known_host(*store_, "[web]:2222", "ssh-ed25519", "SHA256:b", "B", "imported")), Add::Added);
  EXPECT_EQ(table(), (Rows{"[web]:2222|ssh-ed25519|SHA256:b|B|imported", "web|ssh-ed25519|SHA256:a|A|approved",
                           "web|ssh-rsa|SHA256:r|R|imported"}));
}

TEST_F(KnownHostTest, PatternsAndKeyTypesAreSeparate) {
  ok(save_known_host(*store_, "10.0.0.1", "ssh-ed25519", "SHA256:p22", "A", "approved"));
  ok(save_known_host(*store_, "[10.0.0.1]:2222", "ssh-ed25519", "SHA256:p2222", "B", "approved"));
  ok(save_known_host(*store_, "10.0.0.1", "ssh-rsa", "SHA256:rsa", "C", "imported"));
  ok(save_known_host(*store_, "WEB", "ssh-rsa", "SHA256:upper", "D", "imported"));
  auto keys = ok(known_host_keys(*store_, "10.0.0.1"));
  ASSERT_EQ(keys.size(), 2u);
  // Host names match without regard to ASCII letter case, as the OpenSSH
  // client matches them; nothing else about a pattern is loosened.
  EXPECT_EQ(ok(known_host_keys(*store_, "web")).size(), 1u);
  EXPECT_EQ(ok(known_host_keys(*store_, "[10.0.0.1]:22")).size(), 0u);

  auto listed = ok(list_known_hosts(*store_));
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].host_pattern, "10.0.0.1");
  EXPECT_EQ(listed[3].host_pattern, "[10.0.0.1]:2222");
  const std::string reply = json::to_json(listed[0]);
  EXPECT_EQ(reply.find("publicKey"), std::string::npos);
  auto summaries = ok(known_host_summaries(*store_));
  ASSERT_EQ(summaries.size(), 4u);
  EXPECT_EQ(summaries[3].fingerprint, "SHA256:p2222");

  ok(forget_known_host(*store_, "10.0.0.1"));
  ok(forget_known_host(*store_, "nothing stored"));
  EXPECT_EQ(table(),
            (Rows{"WEB|ssh-rsa|SHA256:upper|D|imported", "[10.0.0.1]:2222|ssh-ed25519|SHA256:p2222|B|approved"}));
  ok(delete_known_host(*store_, listed[3].id));
  EXPECT_EQ(table(), Rows{"WEB|ssh-rsa|SHA256:upper|D|imported"});
  auto again = delete_known_host(*store_, listed[3].id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "not found: known host " + listed[3].id.to_string());
}

}  // namespace
}  // namespace qor::inventory_test
