#include "qor/keyops/rotation.hpp"

#include <cstdio>

namespace qor {

std::string rotated_label(std::string_view old_label, std::chrono::sys_days today) {
  constexpr std::string_view kNote = " (rotated ";
  std::string label(old_label);
  if (label.ends_with(')')) {
    if (const std::size_t at = label.rfind(kNote); at != std::string::npos) label.resize(at);
  }
  const std::chrono::year_month_day date(today);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return label + std::string(kNote) + text + ")";
}

KeyType rotated_key_type(std::string_view old_algorithm) {
  return old_algorithm == "ssh-rsa" || old_algorithm.starts_with("rsa-sha2") ? KeyType::Rsa : KeyType::Ed25519;
}

}  // namespace qor
