#include "qor/session/output_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace qor {

void OutputBuffer::append(OutputChunk chunk) {
  total_ += chunk.size();
  chunks_.push_back(std::move(chunk));
  while (total_ > kMaxBytes && !chunks_.empty()) {
    total_ -= chunks_.front().size();
    chunks_.pop_front();
  }
}

std::string OutputBuffer::replay() const {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(total_));
  for (const auto& chunk : chunks_) bytes.append(chunk.view());
  return bytes;
}

namespace {

constexpr auto npos = std::string_view::npos;

struct LastSequences {
  std::size_t on = npos;
  std::size_t off = npos;
};

// The last start of each sequence in `text` whose start is below `limit`,
// positions counted from `base`. One forward pass over the escape bytes, so
// that ordinary output costs about a memchr.
void scan(std::string_view text, std::size_t base, std::size_t limit, LastSequences& last) {
  constexpr std::string_view prefix = BracketedPasteTracker::kOn.substr(0, BracketedPasteTracker::kOn.size() - 1);
  std::size_t at = 0;
  while (at < text.size() && at < limit) {
    const void* found = std::memchr(text.data() + at, 0x1b, std::min(text.size(), limit) - at);
    if (found == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    const std::string_view rest = text.substr(at);
    if (rest.size() >= BracketedPasteTracker::kOn.size() && rest.starts_with(prefix)) {
      const char final_byte = rest[prefix.size()];
      if (final_byte == 'h') last.on = base + at;
      if (final_byte == 'l') last.off = base + at;
    }
    ++at;
  }
}

}  // namespace

void BracketedPasteTracker::feed(std::string_view chunk) {
  // Sequences that start in the carried bytes are found in the short join of
  // carry and chunk head; every other one lies wholly inside the chunk.
  LastSequences last;
  if (!carry_.empty()) {
    std::string junction = carry_;
    junction.append(chunk.substr(0, kCarry));
    scan(junction, 0, carry_.size(), last);
  }
  scan(chunk, carry_.size(), npos, last);

  if (last.off != npos) {
    enabled_ = last.on != npos && last.on > last.off;
  } else if (last.on != npos) {
    enabled_ = true;
  }

  if (chunk.size() >= kCarry) {
    carry_.assign(chunk.substr(chunk.size() - kCarry));
  } else {
    carry_.append(chunk);
    if (carry_.size() > kCarry) carry_.erase(0, carry_.size() - kCarry);
  }
}

}  // namespace qor
