#include "qor/probes/probe_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "qor/base/text.hpp"

namespace qor {
namespace {

// Calls `piece(text)` for every piece of `text` between separators: Unicode
// white space, and the ASCII characters of `extra`. Empty pieces included.
template <class Piece>
void for_each_piece(std::string_view text, std::string_view extra, Piece&& piece) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const auto byte = static_cast<unsigned char>(text[i]);
    bool separator = false;
    if (byte < 0x80) {
      // Probe output is nearly all ASCII, whose white space is these six.
      ++i;
      separator = byte == ' ' || (byte >= '\t' && byte <= '\r') ||
                  extra.find(static_cast<char>(byte)) != std::string_view::npos;
    } else {
      separator = is_white_space(next_utf8_char(text, i));
    }
    if (separator) {
      piece(text.substr(start, at - start));
      start = i;
    }
  }
  piece(text.substr(start));
}

template <class F>
std::optional<F> parse_float_word(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty() || word.front() == '+') return std::nullopt;
  F value{};
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

template <class T, class Parse>
void value_list_into(std::string_view text, Parse parse, std::vector<T>& out) {
  out.clear();
  for_each_piece(text, ",{}", [&](std::string_view piece) {
    if (piece.empty()) return;
    if (auto value = parse(piece)) out.push_back(*value);
  });
}

template <class T, class Parse>
std::vector<T> value_list(std::string_view text, Parse parse) {
  std::vector<T> out;
  value_list_into(text, parse, out);
  return out;
}

void split_words_into(std::string_view text, std::vector<std::string_view>& words) {
  words.clear();
  for_each_piece(text, {}, [&](std::string_view piece) {
    if (!piece.empty()) words.push_back(piece);
  });
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t seconds_from(double value) {
  if (!(value > 0)) return 0;  // negative and NaN
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

bool has_prefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

constexpr std::array<std::string_view, 13> kSkippedFilesystems = {
    "shm",     "udev",    "none",     "tmpfs",    "devfs",    "procfs",   "overlay",
    "fdescfs", "devtmpfs", "linsysfs", "squashfs", "efivarfs", "linprocfs"};

bool skipped_mount(std::string_view mount) {
  for (std::string_view prefix : {"/dev", "/proc", "/sys", "/run", "/snap/", "/var/lib/docker/"}) {
    if (has_prefix(mount, prefix)) return true;
  }
  return mount == "/snap";
}

constexpr std::array<std::string_view, 7> kMeminfoKeys = {"MemTotal", "MemFree",   "MemAvailable", "Buffers",
                                                          "Cached",   "SwapTotal", "SwapFree"};

// The per-block state of the parser.
struct Block {
  ProbeReading reading;
  // By the index of the key in kMeminfoKeys.
  std::array<std::optional<std::uint64_t>, kMeminfoKeys.size()> meminfo;
  // Scratch of the line being read, kept for the whole block: a block has
  // some forty lines, and lists built afresh per line were most of the
  // parser's allocations.
  std::vector<std::uint64_t> numbers;
  std::vector<std::string_view> words;
  std::optional<std::vector<std::uint64_t>> pm;
  std::optional<std::uint64_t> boot_time;
  std::optional<std::uint64_t> now;
  std::vector<std::string_view> netstat_header;
  bool have_header = false;
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  bool net_seen = false;
  bool services_started = false;
};

void cpu_rule(PosixCounters& counters, Block& block, std::uint64_t total, std::uint64_t idle) {
  const bool had = counters.cpu_seen;
  const std::uint64_t old_total = counters.cpu_total;
  const std::uint64_t old_idle = counters.cpu_idle;
  counters.cpu_seen = true;
  counters.cpu_total = total;
  counters.cpu_idle = idle;
  if (!had || total < old_total || idle < old_idle || total == old_total) return;
  const std::uint64_t dt = total - old_total;
  const std::uint64_t di = idle - old_idle;
  const std::uint64_t busy = saturating_sub(dt, di);
  const float percent = static_cast<float>(busy) * 100.0F / static_cast<float>(dt);
  block.reading.cpu_percent = std::min(percent, 100.0F);
}

std::optional<std::uint64_t> netstat_column_value(const std::vector<std::string_view>& header,
                                                  const std::vector<std::string_view>& row, std::string_view name) {
  const auto found = std::find(header.begin(), header.end(), name);
  if (found == header.end()) return std::nullopt;
  const auto position = static_cast<std::int64_t>(found - header.begin());
  const std::int64_t index =
      position + static_cast<std::int64_t>(row.size()) - static_cast<std::int64_t>(header.size());
  if (index < 0 || index >= static_cast<std::int64_t>(row.size())) return std::nullopt;
  return parse_unsigned_word(row[static_cast<std::size_t>(index)]);
}

void read_line(PosixCounters& counters, Block& block, std::string_view line) {
  const auto [tag, rest] = split_tag(line);
  ProbeReading& r = block.reading;
  std::vector<std::uint64_t>& numbers = block.numbers;
  std::vector<std::string_view>& words = block.words;
  if (tag == "up") {
    // The first number alone is used.
    std::optional<double> first;
    for_each_piece(rest, ",{}", [&](std::string_view piece) {
      if (!first && !piece.empty()) first = parse_float_word<double>(piece);
    });
    r.uptime_secs = first ? std::optional<std::uint64_t>(seconds_from(*first)) : std::nullopt;
  } else if (tag == "st") {
    std::string_view counters_text = rest;
    while (has_prefix(counters_text, "cpu")) counters_text.remove_prefix(3);
    value_list_into(counters_text, parse_unsigned_word, numbers);
    if (numbers.size() < 4) return;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(numbers.size(), 8); ++i) total = saturating_add(total, numbers[i]);
    const std::uint64_t idle = numbers.size() > 4 ? saturating_add(numbers[3], numbers[4]) : numbers[3];
    cpu_rule(counters, block, total, idle);
  } else if (tag == "cp") {
    value_list_into(rest, parse_unsigned_word, numbers);
    if (numbers.size() != 5) return;
    std::uint64_t total = 0;
    for (std::uint64_t n : numbers) total = saturating_add(total, n);
    cpu_rule(counters, block, total, numbers[4]);
  } else if (tag == "la") {
    const auto numbers = parse_value_f32(rest);
    if (numbers.size() >= 3) r.load = std::vector<float>(numbers.begin(), numbers.begin() + 3);
  } else if (tag == "mi") {
    split_words_into(rest, words);
    if (words.size() < 2) return;
    std::string_view key = words[0];
    while (!key.empty() && key.back() == ':') key.remove_suffix(1);
    const auto known = std::find(kMeminfoKeys.begin(), kMeminfoKeys.end(), key);
    if (known == kMeminfoKeys.end()) return;
    auto value = parse_unsigned_word(words[1]);
    if (!value) return;
    const std::uint64_t bytes = *value > std::numeric_limits<std::uint64_t>::max() / 1024
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : *value * 1024;
    block.meminfo[static_cast<std::size_t>(known - kMeminfoKeys.begin())] = bytes;
  } else if (tag == "df") {
    split_words_into(rest, words);
    const auto& fields = words;
    if (fields.size() < 6) return;
    auto blocks = parse_unsigned_word(fields[1]);
    auto used = parse_unsigned_word(fields[2]);
    if (!blocks || !used || *blocks == 0) return;
    std::string mount(fields[5]);
    for (std::size_t i = 6; i < fields.size(); ++i) {
      mount += ' ';
      mount += fields[i];
    }
    if (std::find(kSkippedFilesystems.begin(), kSkippedFilesystems.end(), fields[0]) != kSkippedFilesystems.end()) {
      return;
    }
    if (skipped_mount(mount)) return;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max() / 1024;
    r.disks.push_back(DiskUsage{displayable_text(mount, kProbeNameMaxChars), *blocks > kMax ? std::numeric_limits<std::uint64_t>::max() : *blocks * 1024,
                                *used > kMax ? std::numeric_limits<std::uint64_t>::max() : *used * 1024});
  } else if (tag == "nd") {
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = trim_white_space(rest.substr(0, colon));
    value_list_into(rest.substr(colon + 1), parse_unsigned_word, numbers);
    if (numbers.size() < 9 || name == "lo") return;
    block.rx = saturating_add(block.rx, numbers[0]);
    block.tx = saturating_add(block.tx, numbers[8]);
    block.net_seen = true;
  } else if (tag == "ni") {
    auto fields = split_words(rest);
    if (!fields.empty() && fields[0] == "Name") {
      block.netstat_header = std::move(fields);
      block.have_header = true;
      return;
    }
    if (!block.have_header || fields.size() <= 3) return;
    if (fields[2].size() <= 4 || !has_prefix(fields[2], "<Link") || has_prefix(fields[0], "lo")) return;
    auto rx = netstat_column_value(block.netstat_header, fields, "Ibytes");
    auto tx = netstat_column_value(block.netstat_header, fields, "Obytes");
    if (!rx || !tx) return;
    block.rx = saturating_add(block.rx, *rx);
    block.tx = saturating_add(block.tx, *tx);
    block.net_seen = true;
  } else if (tag == "bt") {
    const auto first = rest.find("sec =");
    if (first == std::string_view::npos) return;
    std::string_view after = rest.substr(first + 5);
    after = after.substr(0, after.find("sec ="));
    value_list_into(after, parse_unsigned_word, numbers);
    if (!numbers.empty()) block.boot_time = numbers.front();
  } else if (tag == "now") {
    value_list_into(rest, parse_unsigned_word, numbers);
    if (!numbers.empty()) block.now = numbers.front();
  } else if (tag == "pm") {
    block.pm = parse_value_u64(rest);
  } else if (tag == "sw") {
    split_words_into(rest, words);
    const auto& fields = words;
    if (fields.size() < 3) return;
    auto total = parse_unsigned_word(fields[1]);
    auto used = parse_unsigned_word(fields[2]);
    if (!total || !used) return;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max() / 1024;
    r.swap_total = *total > kMax ? std::numeric_limits<std::uint64_t>::max() : *total * 1024;
    r.swap_used = *used > kMax ? std::numeric_limits<std::uint64_t>::max() : *used * 1024;
  } else if (tag == "sv") {
    FailedServices services;
    const std::string_view manager = trim_white_space(rest);
    if (!manager.empty() && manager != "none") services.manager = std::string(manager);
    r.failed_services = std::move(services);
    block.services_started = true;
  } else if (tag == "sf") {
    if (!r.failed_services || !r.failed_services->manager) return;
    split_words_into(rest, words);
    std::size_t at = 0;
    if (at < words.size() && (words[at] == "*" || words[at] == "\u00d7" || words[at] == "\u25cf")) ++at;
    if (at >= words.size()) return;
    FailedServices& services = *r.failed_services;
    if (services.count < std::numeric_limits<std::uint32_t>::max()) ++services.count;
    if (services.units.size() < 10) services.units.push_back(displayable_text(words[at], kProbeNameMaxChars));
  } else if (tag == "se") {
    if (!r.failed_services) return;
    r.failed_services->error = displayable_text(trim_white_space(rest), kProbeNameMaxChars);
  }
}

void finish_memory(Block& block) {
  ProbeReading& r = block.reading;
  auto value = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const auto at = std::find(kMeminfoKeys.begin(), kMeminfoKeys.end(), key);
    return block.meminfo[static_cast<std::size_t>(at - kMeminfoKeys.begin())];
  };
  if (auto total = value("MemTotal")) {
    std::uint64_t available = 0;
    if (auto a = value("MemAvailable")) {
      available = *a;
    } else {
      available = saturating_add(saturating_add(value("MemFree").value_or(0), value("Buffers").value_or(0)),
                                 value("Cached").value_or(0));
    }
    r.mem_total = *total;
    r.mem_used = saturating_sub(*total, available);
    auto swap_total = value("SwapTotal");
    auto swap_free = value("SwapFree");
    if (swap_total && swap_free) {
      r.swap_total = *swap_total;
      r.swap_used = saturating_sub(*swap_total, *swap_free);
    }
  }
  if (block.pm && block.pm->size() == 5) {
    const auto& pm = *block.pm;
    r.mem_total = pm[0];
    const std::uint64_t pages = saturating_sub(saturating_sub(pm[2], pm[3]), pm[4]);
    const unsigned __int128 used = static_cast<unsigned __int128>(pages) * pm[1];
    r.mem_used = used > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                  : static_cast<std::uint64_t>(used);
  }
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_word(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  split_words_into(text, words);
  return words;
}

std::vector<std::uint64_t> leading_numbers(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  for (std::string_view word : split_words(text)) {
    auto value = parse_unsigned_word(word);
    if (!value) break;
    numbers.push_back(*value);
  }
  return numbers;
}

std::vector<std::uint64_t> parse_value_u64(std::string_view text) {
  return value_list<std::uint64_t>(text, parse_unsigned_word);
}
std::vector<float> parse_value_f32(std::string_view text) { return value_list<float>(text, parse_float_word<float>); }
std::vector<double> parse_value_f64(std::string_view text) {
  return value_list<double>(text, parse_float_word<double>);
}

TaggedLine split_tag(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

std::uint64_t rate_per_second(std::uint64_t from, std::uint64_t to, double seconds) {
  const double rate = static_cast<double>(to - from) / seconds;
  if (!(rate > 0)) return 0;
  if (rate >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

ProbeReading parse_metrics(PosixCounters& counters, std::span<const std::string> lines, MonoTime now) {
  Block block;
  block.numbers.reserve(32);
  block.words.reserve(16);
  for (const std::string& line : lines) read_line(counters, block, line);
  finish_memory(block);
  ProbeReading& r = block.reading;
  if (!r.uptime_secs && block.boot_time && block.now) r.uptime_secs = saturating_sub(*block.now, *block.boot_time);
  if (r.disks.size() >= 2) {
    auto fill = [](const DiskUsage& d) { return static_cast<double>(d.used_bytes) / static_cast<double>(d.total_bytes); };
    std::stable_sort(r.disks.begin(), r.disks.end(),
                     [&](const DiskUsage& a, const DiskUsage& b) { return fill(a) > fill(b); });
    auto same_mount = [](const DiskUsage& a, const DiskUsage& b) { return a.mount == b.mount; };
    r.disks.erase(std::unique(r.disks.begin(), r.disks.end(), same_mount), r.disks.end());
  }
  if (block.net_seen) {
    if (counters.net_at && now > *counters.net_at) {
      const double seconds = std::chrono::duration<double>(now - *counters.net_at).count();
      if (seconds > 0.5 && block.rx >= counters.net_rx && block.tx >= counters.net_tx) {
        r.net_rx_bps = rate_per_second(counters.net_rx, block.rx, seconds);
        r.net_tx_bps = rate_per_second(counters.net_tx, block.tx, seconds);
      }
    }
    counters.net_rx = block.rx;
    counters.net_tx = block.tx;
    counters.net_at = now;
  }
  return std::move(block.reading);
}

}  // namespace qor

namespace qor {

ProbeLineBuffer::Next ProbeLineBuffer::next(std::string& line) {
  const auto feed = pending_.find('\n', start_);
  if (feed == std::string::npos) {
    if (start_ > 0) {
      pending_.erase(0, start_);
      start_ = 0;
    }
    return pending_.size() > kProbeLineMaxBytes ? Next::TooLong : Next::NeedMore;
  }
  std::size_t end = feed;
  if (end > start_ && pending_[end - 1] == '\r') --end;
  line.assign(pending_, start_, end - start_);
  start_ = feed + 1;
  if (line.size() > kProbeLineMaxBytes) return Next::TooLong;
  // A mount point or a unit may be named in any bytes: replaced, the line
  // still counts.
  if (!is_valid_utf8(line)) line = from_utf8_lossy(line);
  return Next::Line;
}

namespace {

std::string_view strip_returns(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool ProbeStartup::take(std::string_view raw) {
  const std::string_view line = strip_returns(raw);
  if (line == "ready") return true;
  if (line.substr(0, 3) == "os ") {
    const std::string_view name = trim_white_space(line.substr(3));
    os = name.empty() ? std::nullopt : std::optional<std::string>(displayable_text(name, kProbeNameMaxChars));
  } else if (line.substr(0, 4) == "ver ") {
    const std::string_view version = trim_white_space(line.substr(4));
    if (!version.empty()) os_version = displayable_text(version, kProbeNameMaxChars);
  }
  return false;
}

PosixBlockFrame::Step PosixBlockFrame::take(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line == "__end__") return Step::Complete;
  if (line == "t" && !t_seen) {
    t_seen = true;
    return Step::FirstT;
  }
  if (lines.size() < kProbeBlockMaxLines) {
    if (spare_.empty()) {
      lines.emplace_back(line);
    } else {
      lines.push_back(std::move(spare_.back()));
      spare_.pop_back();
      lines.back().assign(line);
    }
  }
  return Step::More;
}

void PosixBlockFrame::restart() {
  t_seen = false;
  // Last first, so that each line of the next block takes the storage of
  // the same line of this one, which is most often as long.
  while (!lines.empty()) {
    spare_.push_back(std::move(lines.back()));
    lines.pop_back();
  }
}

WindowsBlockFrame::Step WindowsBlockFrame::take(std::string line) {
  line.resize(strip_returns(line).size());
  if (line == "t") {
    lines.clear();
    return Step::More;
  }
  if (line == "bye") return Step::Bye;
  if (line == "__end__") return Step::Complete;
  if (lines.size() < kProbeBlockMaxLines) lines.push_back(std::move(line));
  return Step::More;
}

std::string_view posix_probe_script() {
  return "export LC_ALL=C; o=$(uname -s 2>/dev/null); echo \"os $o\"; echo ready; while read -r l; do [ \"$l\" = q ] "
         "&& exit 0; echo t; case $o in Linux) echo \"up $(cat /proc/uptime)\"; head -n 1 /proc/stat | sed \"s/^/st "
         "/\"; echo \"la $(cat /proc/loadavg)\"; grep -E "
         "\"^(MemTotal|MemFree|MemAvailable|Buffers|Cached|SwapTotal|SwapFree):\" /proc/meminfo | sed \"s/^/mi /\"; "
         "df -P -k 2>/dev/null | sed \"s/^/df /\"; sed \"s/^/nd /\" /proc/net/dev;; FreeBSD) echo \"bt $(sysctl -n "
         "kern.boottime)\"; echo \"cp $(sysctl -n kern.cp_time)\"; echo \"la $(sysctl -n vm.loadavg)\"; echo \"pm "
         "$(sysctl -n hw.physmem hw.pagesize vm.stats.vm.v_page_count vm.stats.vm.v_free_count "
         "vm.stats.vm.v_inactive_count | tr \"\\n\" \" \")\"; swapinfo -k 2>/dev/null | tail -n 1 | sed \"s/^/sw /\"; "
         "df -P -k 2>/dev/null | sed \"s/^/df /\"; netstat -ibn 2>/dev/null | sed \"s/^/ni /\";; esac; if [ -d "
         "/run/systemd/system ]; then echo \"sv systemd\"; f=$(systemctl --failed --plain --no-legend --no-pager "
         "2>/dev/null) && printf \"%s\\n\" \"$f\" | sed \"s/^/sf /\" || echo \"se systemctl could not list units\"; "
         "elif [ -d /run/openrc ] && command -v rc-status >/dev/null 2>&1; then echo \"sv openrc\"; rc-status "
         "--crashed 2>/dev/null | sed \"s/^/sf /\"; else echo \"sv none\"; fi; echo \"now $(date +%s)\"; echo __end__; "
         "done";
}

std::string posix_probe_command() { return "sh -c '" + std::string(posix_probe_script()) + "'"; }

}  // namespace qor
