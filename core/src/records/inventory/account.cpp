#include "qor/inventory/account.hpp"

#include "qor/base/text.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {
namespace {

// Code points 0 to 31 and 127 to 159.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Decodes UTF-8 leniently; a byte that starts no valid sequence counts as
// a character of its own that is neither white space nor a control.
template <class Fn>
bool any_code_point(std::string_view text, Fn&& test) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + len > text.size()) len = 1;
    char32_t c = len == 1 ? (lead < 0x80 ? lead : 0xFFFD) : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (test(c)) return true;
    i += len;
  }
  return false;
}

}  // namespace

tl::expected<AccountTexts, CoreError> validate_account_texts(std::string_view label, std::string_view username) {
  AccountTexts texts{std::string(trim_white_space(label)), std::string(trim_white_space(username))};
  if (texts.label.empty()) return refuse("enter a label for the account");
  if (char_count(texts.label) > 100) return refuse("the label is too long (100 characters max)");
  if (account_label_key(texts.label) == "default") {
    return refuse("\"Default\" is the host's own login; choose another label");
  }
  if (texts.username.empty()) return refuse("enter a username");
  if (char_count(texts.username) > 100 ||
      any_code_point(texts.username, [](char32_t c) { return is_white_space(c) || is_control(c); })) {
    return refuse("the username cannot contain spaces");
  }
  return texts;
}

std::string account_label_key(std::string_view label) { return to_lower(label); }

bool is_root_username(std::string_view username) { return trim_white_space(username) == "root"; }

}  // namespace qor

template struct qor::json::Codec<qor::AccountRole>;
template struct qor::json::Codec<qor::Account>;
template struct qor::json::Codec<qor::AccountInput>;
template struct qor::json::Codec<qor::HostAccountView>;
