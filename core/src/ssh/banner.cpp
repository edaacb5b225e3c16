#include "qor/ssh/banner.hpp"

#include "qor/base/text.hpp"

namespace qor {

std::optional<std::string> banner_text(std::string_view raw) {
  // The trimmed view points into `text`, so `text` must outlive it.
  const std::string text = from_utf8_lossy(raw);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace qor
