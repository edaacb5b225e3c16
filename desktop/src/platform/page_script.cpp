#include "platform/page_script.hpp"

#include "qor/base/base64.hpp"

namespace qor::desktop {
namespace {

constexpr std::string_view kDispatch = "window.__qor_dispatch__(";

// Length of the UTF-8 sequence at `s[i]`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t cp;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

void append_number(std::string& out, std::uint64_t n) { out += std::to_string(n); }

}  // namespace

std::string js_string_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const auto n = utf8_sequence(text, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      const auto sequence = text.substr(i, n);
      // Line and paragraph separators end a line in older script parsers.
      if (sequence == "\xE2\x80\xA8") {
        out += "\\u2028";
      } else if (sequence == "\xE2\x80\xA9") {
        out += "\\u2029";
      } else {
        out += sequence;
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // "</script>" and "<!--" mean nothing here, but escaping "<" keeps the
      // text inert wherever it may end up.
      case '<': out += "\\u003c"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  std::string out(kDispatch);
  out += "\"event\",";
  out += js_string_literal(name);
  out += ',';
  out += js_string_literal(payload_json);
  out += ");";
  return out;
}

std::string channel_batch_script(std::span<const ChannelMessageView> messages) {
  std::string bytes;
  std::size_t literal_size = 0;
  for (const auto& m : messages) {
    if (m.json) {
      literal_size += m.payload.size() + 16;
    } else {
      bytes += m.payload;
    }
  }
  std::string out;
  out.reserve(kDispatch.size() + 64 + messages.size() * 48 + literal_size + (bytes.size() + 2) / 3 * 4);
  out += kDispatch;
  out += "\"batch\",[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (i > 0) out += ',';
    out += '[';
    append_number(out, m.channel_id);
    out += ',';
    append_number(out, m.sequence);
    out += ',';
    if (m.json) {
      out += js_string_literal(m.payload);
    } else {
      append_number(out, m.payload.size());
    }
    out += ']';
  }
  out += "],\"";
  base64_append(out, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  out += "\");";
  return out;
}

std::string channel_close_script(std::uint64_t channel_id, std::uint64_t sequence) {
  std::string out(kDispatch);
  out += "\"close\",";
  append_number(out, channel_id);
  out += ',';
  append_number(out, sequence);
  out += ");";
  return out;
}

}  // namespace qor::desktop
