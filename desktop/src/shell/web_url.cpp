#include "shell/web_url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qor/base/text.hpp"

namespace qor::desktop {
namespace {

using Failure = tl::unexpected<std::string>;

// Which characters stand percent-encoded in each part of an address.
enum class EncodeSet : std::uint8_t { Fragment, SpecialQuery, Path, Userinfo };

bool must_encode(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c >= 0x7f) return true;
  std::string_view extra;
  switch (set) {
    case EncodeSet::Fragment:
      extra = " \"<>`";
      break;
    case EncodeSet::SpecialQuery:
      extra = " \"#<>'";
      break;
    case EncodeSet::Path:
      extra = " \"#<>?`{}";
      break;
    case EncodeSet::Userinfo:
      extra = " \"#<>?`{}/:;=@[\\]^|";
      break;
  }
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (must_encode(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}



bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing controls and spaces go; tabs and line breaks go
// wherever they are.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// --- Hosts ---------------------------------------------------------------------

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// One part of an IPv4 address: decimal, octal with a leading 0, or
// hexadecimal with 0x. Values saturate above 2^32 so that they stay out of
// range without overflowing.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_digit_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        int part = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && ascii_digit(static_cast<char>(at(p)))) {
          const int digit = at(p) - '0';
          if (part == -1) {
            part = digit;
          } else if (part == 0) {
            return std::nullopt;
          } else {
            part = part * 10 + digit;
          }
          if (part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& address) {
  // The longest run of two or more zero pieces (the first of equals) is
  // written as "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

tl::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out;
    for (const char c : domain) out += ascii_lower(c);
    return out;
  }
  if (!is_valid_utf8(domain)) return Failure("invalid international domain name");
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status)) return Failure("invalid international domain name");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  // Length limits and hyphen placement are not the address parser's concern.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) {
    return Failure("invalid international domain name");
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

tl::expected<std::string, std::string> parse_host(std::string_view input) {
  if (input.empty()) return Failure("empty host");
  if (input.front() == '[') {
    if (input.back() != ']') return Failure("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Failure("invalid IPv6 address");
    return ipv6_text(*address);
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ascii->empty()) return Failure("empty host");
  for (const char c : *ascii) {
    if (forbidden_in_domain(static_cast<unsigned char>(c))) return Failure("invalid domain character");
  }
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return Failure("invalid IPv4 address");
    return *ipv4;
  }
  return ascii;
}

// --- Paths ---------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || eq_ignore_ascii_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || eq_ignore_ascii_case(s, ".%2e") || eq_ignore_ascii_case(s, "%2e.") ||
         eq_ignore_ascii_case(s, "%2e%2e");
}

std::string parse_path(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    const auto end = path.find_first_of("/\\", start);
    const bool last = end == std::string_view::npos;
    const std::string_view token = path.substr(start, last ? std::string_view::npos : end - start);
    if (is_double_dot(token)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(token)) {
      if (last) segments.emplace_back();
    } else {
      std::string segment;
      append_encoded(segment, token, EncodeSet::Path);
      segments.push_back(std::move(segment));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

tl::expected<WebUrl, std::string> parse_special(std::string scheme, std::string_view rest) {
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  std::string username, password;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return Failure("empty host");
    const auto colon = credentials.find(':');
    append_encoded(username, credentials.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) append_encoded(password, credentials.substr(colon + 1), EncodeSet::Userinfo);
  }

  std::size_t host_end = authority.size();
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  auto host = parse_host(authority.substr(0, host_end));
  if (!host) return tl::unexpected(std::move(host.error()));

  std::optional<std::uint32_t> port;
  if (host_end < authority.size()) {
    const std::string_view digits = authority.substr(host_end + 1);
    std::uint32_t value = 0;
    for (const char c : digits) {
      if (!ascii_digit(c)) return Failure("invalid port number");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return Failure("invalid port number");
    }
    if (!digits.empty() && default_port(scheme) != value) port = value;
  }

  const auto query_at = rest.find('?');
  const auto fragment_at = rest.find('#');
  const auto path_end = std::min(query_at, fragment_at);
  WebUrl url;
  url.href = scheme + "://";
  if (!username.empty() || !password.empty()) {
    url.href += username;
    if (!password.empty()) url.href += ":" + password;
    url.href += "@";
  }
  url.href += *host;
  if (port) url.href += ":" + std::to_string(*port);
  url.href += parse_path(rest.substr(0, path_end));
  if (query_at != std::string_view::npos && query_at < fragment_at) {
    url.href += '?';
    const auto end = fragment_at == std::string_view::npos ? std::string_view::npos : fragment_at - query_at - 1;
    append_encoded(url.href, rest.substr(query_at + 1, end), EncodeSet::SpecialQuery);
  }
  if (fragment_at != std::string_view::npos) {
    url.href += '#';
    append_encoded(url.href, rest.substr(fragment_at + 1), EncodeSet::Fragment);
  }
  url.scheme = std::move(scheme);
  return url;
}

}  // namespace

tl::expected<WebUrl, std::string> parse_web_url(std::string_view input) {
  const std::string text = clean_input(input);
  std::size_t colon = 0;
  if (text.empty() || !ascii_alpha(text[0])) return Failure("relative URL without a base");
  while (colon < text.size() && text[colon] != ':') {
    const char c = text[colon];
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return Failure("relative URL without a base");
    }
    ++colon;
  }
  if (colon == text.size()) return Failure("relative URL without a base");
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme += ascii_lower(text[i]);
  if (default_port(scheme)) return parse_special(std::move(scheme), std::string_view(text).substr(colon + 1));
  return WebUrl{std::move(scheme), text};
}

}  // namespace qor::desktop
