#include "sync/pair_runner.hpp"

namespace qor {
namespace {

constexpr std::size_t kMaxScanEntries = 500'000;

}  // namespace

asio::awaitable<void> PairRunner::run() {
  if (pair_.direction == SyncDirection::LocalToRemote && pair_.enabled) {
    auto executor = manager_->ports().connect->executor();
    SyncInbox::Sender wakes = wakes_;
    std::weak_ptr<SyncManager> weak_manager = manager_;
    auto offload = [weak_manager](std::function<void()> work) {
      // Refused once the engine stops, when no folder needs watching any more.
      if (auto manager = weak_manager.lock()) (void)manager->blocking().post(std::move(work));
    };
    const std::string folder = pair_.local_path;
    tl::expected<std::unique_ptr<LocalWatcher>, CoreError> watcher =
        tl::unexpected(CoreError::internal("core stopped"));
    if (executor) {
      auto start = [executor, folder, wakes, offload] {
        auto changed = [wakes] { wakes.wake(); };
        return LocalWatcher::start(*executor, folder, changed, offload);
      };
      watcher = co_await run_blocking(manager_->blocking(), std::move(start));
    }
    if (watcher) {
      local_watcher_ = std::move(*watcher);
    } else {
      co_await log(SyncLogLevel::Warning,
                   format1("cannot watch the local folder ({}); rescanning every 10 min", watcher.error().message()));
    }
  }
  next_scan_ = clock().now();
  status_update(pair_.enabled ? SyncState{SyncState::Idle{}} : SyncState{SyncState::Disabled{}});
  for (;;) {
    if (!co_await wait_turn()) co_return;
    auto outcome = co_await run_once();
    if (!outcome) co_await failed(outcome.error());
    scheduled_after(static_cast<bool>(outcome));
  }
}

asio::awaitable<bool> PairRunner::wait_turn() {
  for (;;) {
    if (inbox_.closed()) co_return false;
    std::optional<SyncCommand> command = inbox_.try_recv();
    const bool changed = inbox_.take_wakeup();
    // A burst of changes makes one run, 2 s after its first.
    if (changed) {
      next_scan_ = std::min(next_scan_, clock().now() + 2s);
      detection_update();
    }
    if (command) {
      co_await handle(std::move(*command));
      continue;
    }
    if (clock().now() >= next_scan_) {
      inbox_.take_wakeup();
      co_return true;
    }
    (void)co_await with_deadline(clock(), next_scan_, inbox_.ready());
  }
}

void PairRunner::scheduled_after(bool ok) {
  if (ok) {
    retry_delay_ = 10s;
    const std::chrono::seconds period =
        pair_.direction == SyncDirection::LocalToRemote
            ? std::chrono::seconds(600)
            : std::chrono::seconds(std::max<std::uint32_t>(pair_.remote_interval_secs, 10));
    next_scan_ = clock().now() + period;
    return;
  }
  next_scan_ = clock().now() + retry_delay_;
  retry_delay_ = std::min<Clock::duration>(retry_delay_ * 2, 300s);
}

asio::awaitable<void> PairRunner::failed(const CoreError& error) {
  const std::string message = error.message();
  if (sync_error_is_connection_lost(error) || blocked_reason_) {
    kept_.reset();
    stop_remote_watcher();
    status_update({SyncState::Offline{message}});
    co_return;
  }
  co_await log(SyncLogLevel::Error, message);
  status_update({SyncState::Error{message}});
}

asio::awaitable<void> PairRunner::handle(SyncCommand command) {
  using Kind = SyncCommand::Kind;
  if (command.kind == Kind::Now) {
    next_scan_ = clock().now();
    co_return;
  }
  auto answer = [&command](Reply reply) {
    if (command.reply) command.reply->send(std::move(reply));
  };
  if (!held_ || held_->preview.id != command.preview_id) {
    answer(tl::unexpected(CoreError::not_found(command.kind == Kind::Approve
                                                   ? "that preview is no longer current; scan again"
                                                   : "that preview is no longer current")));
    co_return;
  }
  if (command.kind == Kind::Dismiss) {
    if (std::holds_alternative<SyncHold::FirstRun>(held_->preview.hold.hold)) {
      answer(tl::unexpected(
          CoreError::invalid_input("the first run cannot be dismissed; approve it, or change or delete the pair")));
      co_return;
    }
    dismissed_ = held_->fingerprint;
    held_.reset();
    co_await log(SyncLogLevel::Info, "changes dismissed");
    status_update({SyncState::Idle{}});
    answer(Reply());
    co_return;
  }
  // An approval is answered with what came of it; under the pause the plan
  // stays held rather than being dropped after a success reply.
  if (manager_->paused()) {
    answer(tl::unexpected(CoreError::invalid_input("syncing is paused")));
    co_return;
  }
  HeldPlan plan = std::move(*held_);
  held_.reset();
  auto outcome = co_await apply_held(std::move(plan));
  if (!outcome) {
    co_await failed(outcome.error());
    scheduled_after(false);
  } else {
    retry_delay_ = 10s;
    next_scan_ = clock().now() + 2s;
  }
  answer(std::move(outcome));
}

asio::awaitable<Reply> PairRunner::apply_held(HeldPlan plan) {
  auto sides = co_await open_sides();
  if (!sides) co_return tl::unexpected(std::move(sides.error()));
  auto done = co_await apply(*sides, plan.preview.actions);
  if (!done) co_return tl::unexpected(std::move(done.error()));
  if (superseded_) co_return stand_down();
  if (!pair_.initialized) {
    if (auto marked = co_await mark_initialized(); !marked) co_return marked;
  }
  run_finished(*done);
  co_return Reply();
}

asio::awaitable<Reply> PairRunner::run_once() {
  if (!pair_.enabled) {
    status_update({SyncState::Disabled{}});
    co_return Reply();
  }
  if (manager_->paused()) {
    status_update({SyncState::Paused{}});
    co_return Reply();
  }
  status_update({SyncState::Scanning{}});
  auto sides = co_await open_sides();
  if (!sides) co_return tl::unexpected(std::move(sides.error()));
  auto rules = compile_ignore_rules(pair_.ignore);
  if (!rules) co_return tl::unexpected(std::move(rules.error()));

  auto root = co_await ops_.stat(sides->source, sides->source_root);
  if (!root) {
    co_return tl::unexpected(CoreError::invalid_input(format2(
        "the source folder {} is not available ({}); nothing was changed", sides->source_root, root.error().message())));
  }
  if (root->kind != FsEntryKind::Dir) {
    co_return tl::unexpected(CoreError::invalid_input(format1("the source {} is not a folder", sides->source_root)));
  }
  auto dest_there = co_await ops_.exists(sides->dest, sides->dest_root);
  if (!dest_there) co_return tl::unexpected(std::move(dest_there.error()));
  if (!*dest_there) {
    if (auto made = co_await steps_.create_dir_all(sides->dest, sides->dest_root); !made) co_return made;
  }
  auto source = co_await scan(sides->source, sides->source_kind, sides->source_root, *rules, false);
  if (!source) co_return tl::unexpected(std::move(source.error()));
  auto dest = co_await scan(sides->dest, sides->dest_kind, sides->dest_root, *rules, true);
  if (!dest) co_return tl::unexpected(std::move(dest.error()));

  const Uuid id = pair_.id;
  // The snapshot belongs to the stored record, and a save that changed the
  // pair's tree or a restore replaces both before the supervisor's next
  // pass replaces this runner: a plan from this runner's record and the new
  // snapshot would apply to folders the stored pair never compared. Read
  // after the snapshot, the record shows any such write the snapshot saw.
  struct Loaded {
    SnapshotMap snapshot;
    bool current = false;
  };
  auto load = [id, planned = pair_](Store& store) -> tl::expected<Loaded, CoreError> {
    auto snapshot = load_sync_snapshot(store, id);
    if (!snapshot) return tl::unexpected(std::move(snapshot.error()));
    auto stored = get_sync_pair(store, id);
    if (!stored && stored.error().code() != ErrorCode::NotFound) return tl::unexpected(std::move(stored.error()));
    return Loaded{std::move(*snapshot), stored && json::to_json(*stored) == json::to_json(planned)};
  };
  auto loaded = co_await on_store(std::move(load));
  if (!loaded) co_return tl::unexpected(std::move(loaded.error()));
  if (!loaded->current) {
    held_.reset();
    status_update({SyncState::Idle{}});
    manager_->wake();
    co_return Reply();
  }
  const SnapshotMap& snapshot = loaded->snapshot;
  SyncPlan plan = sync_plan(*source, *dest, snapshot, pair_.deletions, *rules);

  std::vector<SyncSnapshotChange> changes;
  changes.reserve(plan.record.size() + plan.forget.size());
  for (const auto& row : plan.record) changes.push_back(SyncSnapshotChange{row, false});
  for (const auto& path : plan.forget) changes.push_back(SyncSnapshotChange{SyncSnapshotEntry{path, false, 0, 0, 0, 0}, true});
  auto write_plan = [writer = writer(), changes = std::move(changes)](Store& store) {
    return write_sync_progress(store, writer, changes, {});
  };
  auto written = co_await on_store(std::move(write_plan));
  if (!written) co_return tl::unexpected(std::move(written.error()));
  note_written(written);
  if (superseded_) co_return stand_down();
  for (const SyncNote& note : plan.notes) co_await log(note.level, note.message, note.path);

  if (plan.actions.empty()) {
    held_.reset();
    if (!pair_.initialized) {
      if (auto marked = co_await mark_initialized(); !marked) co_return marked;
    }
    if (superseded_) co_return stand_down();
    run_finished(0);
    co_return Reply();
  }

  std::optional<SyncHold> hold;
  if (!pair_.initialized) {
    hold = SyncHold{SyncHold::FirstRun{}};
  } else {
    const auto files = static_cast<std::uint64_t>(
        std::count_if(snapshot.begin(), snapshot.end(), [](const auto& row) { return !row.second.is_dir; }));
    if (auto hit = sync_count_deletes(plan.actions, files, pair_)) {
      hold = SyncHold{SyncHold::DeleteLimit{hit->deletes, hit->limit}};
    } else if (pair_.mode == SyncMode::Notify) {
      hold = SyncHold{SyncHold::Approval{}};
    }
  }
  const std::uint64_t fingerprint = plan_fingerprint(plan.actions);
  if (!hold) {
    held_.reset();
    dismissed_.reset();
    auto done = co_await apply(*sides, plan.actions);
    if (!done) co_return tl::unexpected(std::move(done.error()));
    if (superseded_) co_return stand_down();
    run_finished(*done);
    co_return Reply();
  }
  if (std::holds_alternative<SyncHold::Approval>(hold->hold) && dismissed_ == fingerprint) {
    held_.reset();
    status_update({SyncState::Idle{}});
    co_return Reply();
  }
  if (!held_ || held_->fingerprint != fingerprint) {
    const std::string count = std::to_string(plan.actions.size());
    const bool one_change = plan.actions.size() == 1;
    std::string message;
    if (std::holds_alternative<SyncHold::FirstRun>(hold->hold)) {
      message = format1(one_change ? "first run: {} change to review" : "first run: {} changes to review", count);
    } else if (const auto* limit = std::get_if<SyncHold::DeleteLimit>(&hold->hold)) {
      message = format2(limit->deletes == 1 ? "held: {} deletion is {}; review before applying"
                                            : "held: {} deletions is {}; review before applying",
                        std::to_string(limit->deletes), limit->limit);
    } else {
      message = format1(one_change ? "{} change waiting for approval" : "{} changes waiting for approval", count);
    }
    held_ = HeldPlan{SyncPreview{Uuid::v4(), pair_.id, *hold, plan.actions, clock().system_ms()}, fingerprint};
    co_await log(SyncLogLevel::Info, message);
    notice(message);
  }
  status_update({SyncState::Waiting{}});
  co_return Reply();
}

asio::awaitable<tl::expected<SyncConnectPlan, CoreError>> PairRunner::resolve_login() const {
  auto resolve = [logins = manager_->ports().logins, host = pair_.host_id, account = pair_.account_id] {
    return logins->resolve(host, account);
  };
  co_return co_await run_blocking(manager_->blocking(), std::move(resolve));
}

asio::awaitable<tl::expected<SyncSides, CoreError>> PairRunner::open_sides() {
  if (kept_ && !kept_->alive()) kept_.reset();
  if (!kept_) {
    const SyncPorts& ports = manager_->ports();
    auto plan = co_await resolve_login();
    if (!plan) co_return tl::unexpected(std::move(plan.error()));
    auto pool = ports.connect->connection_pool();
    if (!pool) co_return tl::unexpected(CoreError::internal("core stopped"));
    if (blocked_reason_) {
      if (!pool->has_connection(plan->spec.pool_key)) co_return tl::unexpected(CoreError::connection(*blocked_reason_));
      blocked_reason_.reset();
    }
    auto link = co_await sftp_start_channel(pool, plan->spec, plan->context, kSyncRequestTimeout);
    if (!link) {
      const auto kind = link.error().kind();
      if (kind == CoreError::Kind::HostKeyRejected) {
        blocked_reason_ = "open a terminal to this host once to confirm its host key";
      } else if (kind == CoreError::Kind::AuthFailed || kind == CoreError::Kind::Cancelled) {
        blocked_reason_ =
            "syncing starts when a terminal to this host is open (it needs a password, passphrase or second factor)";
      } else {
        co_return tl::unexpected(std::move(link.error()));
      }
      co_return tl::unexpected(CoreError::connection(*blocked_reason_));
    }
    kept_.emplace(std::move(*link));
    plan_ = std::move(*plan);
  }
  std::string remote(trim_white_space(pair_.remote_path));
  if (remote == "~" || remote.starts_with("~/")) {
    auto home = co_await kept_->client->realpath(".");
    if (!home) co_return tl::unexpected(fs_sftp_error(home.error(), "home folder"));
    std::string_view rest(remote);
    while (!rest.empty() && rest.front() == '~') rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    remote = !home->empty() && home->back() == '/' ? *home + std::string(rest) : *home + "/" + std::string(rest);
  }
  if (auto judged = co_await judge_folders(remote); !judged) co_return tl::unexpected(std::move(judged.error()));
  if (pair_.direction == SyncDirection::RemoteToLocal && pair_.use_inotify &&
      !remote_watcher_running() && watch_state_->load() != 2) {
    if (auto started = co_await start_remote_watcher(remote); !started) co_return tl::unexpected(std::move(started.error()));
  }
  SyncSides sides;
  const ResolvedEndpoint remote_side{kept_->client};
  const FsEndpoint remote_kind = FsEndpoint::sftp(pair_.id);
  if (pair_.direction == SyncDirection::LocalToRemote) {
    sides = SyncSides{pair_.local_path, remote, ResolvedEndpoint{}, remote_side, FsEndpoint::local(), remote_kind};
  } else {
    sides = SyncSides{remote, pair_.local_path, remote_side, ResolvedEndpoint{}, remote_kind, FsEndpoint::local()};
  }
  co_return sides;
}

// The folders as each side resolves them, at every run: a link to the top
// level or to the home folder, or one put there since the pair was saved,
// mirrors that as surely as its own name would.
asio::awaitable<Reply> PairRunner::judge_folders(const std::string& remote) {
  PathJudge on_host(manager_->blocking(), ResolvedEndpoint{kept_->client});
  auto there = co_await on_host.judge(remote, FinalLink::Followed);
  if (!there) co_return tl::unexpected(std::move(there.error()));
  if (auto refused = remote_sync_folder_refusal(there->reach)) co_return tl::unexpected(std::move(*refused));
  PathJudge here(manager_->blocking(), ResolvedEndpoint{});
  auto local = co_await here.judge(pair_.local_path, FinalLink::Followed);
  if (!local) co_return tl::unexpected(std::move(local.error()));
  if (auto refused = local_sync_folder_refusal(local->reach)) co_return tl::unexpected(std::move(*refused));
  co_return Reply();
}

asio::awaitable<tl::expected<ScanMap, CoreError>> PairRunner::scan(const ResolvedEndpoint& side,
                                                                  const FsEndpoint& kind, const std::string& root,
                                                                  const IgnoreRules& rules, bool remove_stale_temps) {
  ScanMap map;
  struct Pending {
    std::string folder;
    std::string prefix;
    std::size_t depth = 0;
  };
  std::vector<Pending> stack{{root, std::string(), 0}};
  TreeWalk tree;
  while (!stack.empty()) {
    auto [folder, prefix, depth] = std::move(stack.back());
    stack.pop_back();
    if (auto within = tree.enter(folder, depth); !within) co_return tl::unexpected(std::move(within.error()));
    auto listing = co_await ops_.list_dir(side, folder);
    if (!listing) co_return tl::unexpected(std::move(listing.error()));
    if (auto within = tree.listed(folder, *listing); !within) co_return tl::unexpected(std::move(within.error()));
    for (const FsEntry& entry : listing->entries) {
      // A name a hostile server could use to step out of the folder is
      // never joined onto a path.
      if (!safe_entry_name(entry.name)) continue;
      std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
      if (remove_stale_temps && entry.kind == FsEntryKind::File && own_temporary(entry.name)) {
        (void)co_await steps_.remove_file(side, endpoint_join(kind, folder, entry.name));
        continue;
      }
      if (entry.kind != FsEntryKind::File && entry.kind != FsEntryKind::Dir) continue;
      const bool is_dir = entry.kind == FsEntryKind::Dir;
      if (rules.is_ignored(relative, is_dir)) continue;
      if (is_dir) stack.push_back({endpoint_join(kind, folder, entry.name), relative, depth + 1});
      map.insert_or_assign(std::move(relative), scan_entry_of(entry));
      if (map.size() > kMaxScanEntries) {
        co_return tl::unexpected(CoreError::invalid_input(
            format1("more than {} entries; add ignore rules or pick a smaller folder", std::to_string(kMaxScanEntries))));
      }
    }
  }
  co_return map;
}

asio::awaitable<tl::expected<std::optional<ScanEntry>, CoreError>> PairRunner::probe(const ResolvedEndpoint& side,
                                                                                    std::string path) {
  co_return probed(co_await ops_.stat(side, path));
}

asio::awaitable<bool> PairRunner::connection_lost(const SyncSides& sides, const CoreError& error) {
  if (sync_error_is_connection_lost(error)) co_return true;
  if (kept_ && !kept_->alive()) co_return true;
  const bool remote_source = !sides.source.is_local();
  const ResolvedEndpoint& side = remote_source ? sides.source : sides.dest;
  const std::string root = remote_source ? sides.source_root : sides.dest_root;
  auto answer = co_await with_timeout(clock(), 10s, ops_.lstat(side, root));
  co_return !answer || !*answer;
}

}  // namespace qor
