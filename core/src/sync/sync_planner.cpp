#include "qor/sync/sync_planner.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace qor {
namespace {

bool same_content(const ScanEntry& a, const ScanEntry& b) {
  const std::int64_t difference = a.mtime > b.mtime ? a.mtime - b.mtime : b.mtime - a.mtime;
  return a.size == b.size && difference < 3;
}

bool source_unchanged(const ScanEntry& s, const SyncSnapshotEntry& row) {
  return s.size == row.src_size && s.mtime == row.src_mtime;
}
bool dest_unchanged(const ScanEntry& d, const SyncSnapshotEntry& row) {
  return d.size == row.dst_size && d.mtime == row.dst_mtime;
}

SyncSnapshotEntry agreed_row(const std::string& path, const ScanEntry& s, const ScanEntry& d) {
  return SyncSnapshotEntry{path, s.is_dir, s.size, s.mtime, s.is_dir ? d.size : s.size, d.mtime};
}

// The path, or a folder above it, is left out by the rules.
bool ignored_here_or_above(const IgnoreRules& rules, const std::string& path, bool is_dir) {
  if (rules.is_ignored(path, is_dir)) return true;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (rules.is_ignored(std::string_view(path).substr(0, slash), true)) return true;
  }
  return false;
}

const ScanEntry* find(const ScanMap& map, const std::string& path) {
  auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

SyncPlan sync_plan(const ScanMap& source, const ScanMap& dest, const SnapshotMap& snapshot, DeletePolicy deletions,
                   const IgnoreRules& rules) {
  SyncPlan plan;
  std::vector<SyncAction> mkdirs, copies, deletes, rmdirs;
  auto action = [](const std::string& path, SyncActionKind kind, std::uint64_t size, const ScanEntry* s,
                   const ScanEntry* d) {
    SyncAction a{path, kind, size, std::nullopt, std::nullopt};
    if (s != nullptr) a.src = *s;
    if (d != nullptr) a.dst = *d;
    return a;
  };
  auto note = [&plan](SyncLogLevel level, const char* message, const std::string& path) {
    plan.notes.push_back(SyncNote{level, message, path});
  };

  for (const auto& [path, s] : source) {
    const ScanEntry* d = find(dest, path);
    auto row_it = snapshot.find(path);
    const SyncSnapshotEntry* row = row_it == snapshot.end() ? nullptr : &row_it->second;
    if (!s.is_dir) {
      if (d != nullptr && d->is_dir) {
        note(SyncLogLevel::Warning, "a folder on the destination is in the way of this file; skipped", path);
      } else if (d == nullptr) {
        copies.push_back(action(path, SyncActionKind::Create, s.size, &s, nullptr));
      } else if (row == nullptr) {
        if (same_content(s, *d)) plan.record.push_back(agreed_row(path, s, *d));
        else copies.push_back(action(path, SyncActionKind::Update, s.size, &s, d));
      } else {
        const bool src_changed = !source_unchanged(s, *row);
        const bool dst_changed = !dest_unchanged(*d, *row);
        if (src_changed && !dst_changed) {
          copies.push_back(action(path, SyncActionKind::Update, s.size, &s, d));
        } else if (src_changed) {
          if (same_content(s, *d)) plan.record.push_back(agreed_row(path, s, *d));
          else copies.push_back(action(path, SyncActionKind::Conflict, s.size, &s, d));
        } else if (dst_changed) {
          note(SyncLogLevel::Warning, "changed on the destination only; one-way mirroring leaves it as is", path);
        }
      }
      continue;
    }
    if (d == nullptr) {
      mkdirs.push_back(action(path, SyncActionKind::Mkdir, 0, &s, nullptr));
    } else if (!d->is_dir) {
      note(SyncLogLevel::Warning, "a file on the destination is in the way of this folder; skipped", path);
    } else if (row == nullptr) {
      plan.record.push_back(agreed_row(path, s, *d));
    }
  }

  // Rows the source no longer has, deepest first.
  std::vector<const SyncSnapshotEntry*> gone;
  for (const auto& [path, row] : snapshot) {
    if (source.find(path) == source.end()) gone.push_back(&row);
  }
  std::sort(gone.begin(), gone.end(), [](const auto* a, const auto* b) { return a->path > b->path; });
  for (const SyncSnapshotEntry* row : gone) {
    const std::string& path = row->path;
    const ScanEntry* d = find(dest, path);
    if (ignored_here_or_above(rules, path, row->is_dir) || d == nullptr) {
      plan.forget.push_back(path);
    } else if (deletions == DeletePolicy::Never) {
      plan.forget.push_back(path);
      note(SyncLogLevel::Info, "deleted on the source; kept on the destination (deletions are off)", path);
    } else if (row->is_dir && d->is_dir) {
      rmdirs.push_back(action(path, SyncActionKind::Rmdir, 0, nullptr, d));
    } else if (!row->is_dir && !d->is_dir && dest_unchanged(*d, *row)) {
      deletes.push_back(action(path, SyncActionKind::Delete, d->size, nullptr, d));
    } else {
      plan.forget.push_back(path);
      note(SyncLogLevel::Warning, "deleted on the source but changed on the destination; kept", path);
    }
  }

  plan.actions = std::move(mkdirs);
  for (auto* list : {&copies, &deletes, &rmdirs}) {
    plan.actions.insert(plan.actions.end(), std::make_move_iterator(list->begin()),
                        std::make_move_iterator(list->end()));
  }
  return plan;
}

std::optional<DeleteLimitHit> sync_count_deletes(const std::vector<SyncAction>& actions, std::uint64_t snapshot_files,
                                                 const SyncPair& pair) {
  const auto count = static_cast<std::uint64_t>(std::count_if(
      actions.begin(), actions.end(), [](const SyncAction& a) { return a.kind == SyncActionKind::Delete; }));
  if (count == 0) return std::nullopt;
  const auto deletes = static_cast<std::uint32_t>(count);
  if (pair.delete_limit_count != 0 && count > pair.delete_limit_count) {
    return DeleteLimitHit{deletes, "more than " + std::to_string(pair.delete_limit_count) +
                                       (pair.delete_limit_count == 1 ? " file" : " files")};
  }
  if (pair.delete_limit_percent != 0 && snapshot_files != 0 &&
      count * 100 > snapshot_files * pair.delete_limit_percent) {
    return DeleteLimitHit{deletes, "more than " + std::to_string(pair.delete_limit_percent) + "% of the files"};
  }
  return std::nullopt;
}

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void block(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;  // both keys zero
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    s.block(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56;
  for (std::size_t k = 0; whole + k < bytes.size(); ++k) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + k])) << (8 * k);
  }
  s.block(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t plan_fingerprint(const std::vector<SyncAction>& actions) {
  std::string bytes;
  for (const SyncAction& a : actions) {
    bytes += a.path;
    bytes.push_back(static_cast<char>(0xFF));
    bytes.push_back(static_cast<char>(a.kind));
    for (const auto* side : {&a.src, &a.dst}) {
      if (!*side) {
        put_u64(bytes, 0);
        continue;
      }
      put_u64(bytes, 1);
      put_u64(bytes, (*side)->size);
      put_u64(bytes, static_cast<std::uint64_t>((*side)->mtime));
    }
  }
  return siphash13(bytes);
}

std::string utc_timestamp_text(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

std::optional<std::int64_t> parse_utc_timestamp_text(std::string_view text) {
  if (text.size() != 15 || text.find('-') != 8) return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto year = number(0, 4), month = number(4, 2), day = number(6, 2);
  auto hour = number(9, 2), minute = number(11, 2), second = number(13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  return static_cast<std::int64_t>(timegm(&tm));
}

std::string sync_conflict_name(std::string_view name, std::int64_t unix_seconds) {
  const std::string stamp = utc_timestamp_text(unix_seconds);
  const std::string tag = "conflict " + stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
                          stamp.substr(9, 4);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    return std::string(name.substr(0, dot)) + " (" + tag + ")" + std::string(name.substr(dot));
  }
  return std::string(name) + " (" + tag + ")";
}

}  // namespace qor
