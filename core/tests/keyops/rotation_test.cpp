#include "qor/keyops/rotation.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace qor {
namespace {

using namespace std::chrono;

TEST(RotatedLabel, CarriesOnlyTheNewestNote) {
  const sys_days today = year_month_day(year(2026), month(3), day(7));
  struct Case {
    const char* old_label;
    const char* expected;
  } cases[] = {
      {"deploy", "deploy (rotated 2026-03-07)"},
      {"deploy (rotated 2025-01-02)", "deploy (rotated 2026-03-07)"},
      {"deploy (rotated 2025-01-02) spare", "deploy (rotated 2025-01-02) spare (rotated 2026-03-07)"},
      {"a (rotated 2024-01-01) (rotated 2025-01-02)", "a (rotated 2024-01-01) (rotated 2026-03-07)"},
      {"ops (eu)", "ops (eu) (rotated 2026-03-07)"},
  };
  for (const Case& c : cases) EXPECT_EQ(rotated_label(c.old_label, today), c.expected) << c.old_label;
  EXPECT_EQ(rotated_label("k", year_month_day(year(987), month(1), day(2))), "k (rotated 0987-01-02)");
}

TEST(RotatedKeyType, RsaStaysRsa) {
  EXPECT_EQ(rotated_key_type("ssh-rsa"), KeyType::Rsa);
  EXPECT_EQ(rotated_key_type("rsa-sha2-512"), KeyType::Rsa);
  EXPECT_EQ(rotated_key_type("ssh-ed25519"), KeyType::Ed25519);
  EXPECT_EQ(rotated_key_type("ecdsa-sha2-nistp256"), KeyType::Ed25519);
}

}  // namespace
}  // namespace qor
