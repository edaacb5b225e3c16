#include "qor/session/send_text.hpp"

#include "qor/base/text.hpp"

namespace qor {
namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

}  // namespace

tl::expected<SharedBytes, std::string> prepare_send_text(std::string_view text, bool run, bool bracketed) {
  text = strip_trailing_line_breaks(text);

  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.push_back('\r');
      ++i;
    } else if (text[i] == '\n') {
      lines.push_back('\r');
    } else {
      lines.push_back(text[i]);
    }
  }

  // The text must not be able to end the paste early and run what follows.
  // Removing one marker can join the bytes around it into a new one, so
  // removal repeats until none is left.
  std::string body = std::move(lines);
  for (auto found = body.find(kPasteEnd); found != std::string::npos;) {
    body.erase(found, kPasteEnd.size());
    const std::size_t back = kPasteEnd.size() - 1;
    found = body.find(kPasteEnd, found > back ? found - back : 0);
  }

  const bool multi_line = body.find('\r') != std::string::npos;
  std::string bytes;
  bytes.reserve(body.size() + kPasteStart.size() + kPasteEnd.size() + 1);
  if (multi_line && bracketed) {
    bytes.append(kPasteStart).append(body).append(kPasteEnd);
  } else if (multi_line && !run) {
    return tl::unexpected(std::string(kMultiLinePasteRefused));
  } else {
    bytes = std::move(body);
  }
  if (run) bytes.push_back('\r');
  return SharedBytes(std::move(bytes));
}

}  // namespace qor
