#include "shell/update_commands.hpp"

#include <future>

#include <utility>

#include "platform/byte_channel.hpp"
#include "platform/command.hpp"
#include "qor/dispatch/api_entry.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/json/writer.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/runtime.hpp"
#include "shell/app_state.hpp"
#include "updater/updater.hpp"

namespace qor::desktop {
namespace {

constexpr Logger kInstallLog{"qor_desktop_lib::updater"};

using CheckResult = UpdateResult<std::optional<UpdateInfo>>;

Reply check_reply(const CheckResult& result) {
  if (!result) return Reply::failure(result.error());
  return Reply::value_json(json::to_json(*result));
}

asio::awaitable<void> run_check(std::shared_ptr<AppState> state, Responder respond) {
  // The settings through the engine, as the page would ask; a locked vault
  // leaves the file's preferences.
  auto request = json::parse_document(R"({"user":"local","command":{"cmd":"getSettings"}})");
  ApiOutcome settings = co_await run_api_request(state->core, *request);
  const bool synced = settings.kind == api::ResponseKind::Settings;
  auto work = [state, synced, reply = std::move(settings.json)]() -> CheckResult {
    UpdatePrefs prefs;
    if (synced) {
      update_prefs_follow_settings(state->data_dir, reply);
      prefs = update_prefs_load(state->data_dir);
    } else {
      prefs = update_prefs_load_or_init(state->data_dir);
    }
    return updater_check(state->updates.pending, prefs);
  };
  CheckResult result = co_await run_blocking(state->core.blocking_pool(), std::move(work));
  respond(check_reply(result));
}

asio::awaitable<void> run_install(std::shared_ptr<AppState> state, std::shared_ptr<ByteChannel> progress,
                                  Responder respond) {
  auto work = [state, progress]() -> UpdateResult<void> {
    auto handle = state->updates.pending.take();
    if (!handle) return tl::unexpected(handle.error());
    auto package = download_update(*handle, [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
      std::string message;
      json::Writer w(message);
      w.begin_object();
      w.key("downloaded");
      w.unsigned_integer(downloaded);
      w.key("total");
      if (total) {
        w.unsigned_integer(*total);
      } else {
        w.null();
      }
      w.end_object();
      if (progress) (void)progress->send_json(std::move(message));  // a message that cannot go is dropped
    });
    if (!package) return tl::unexpected(package.error());
    kInstallLog.info("update downloaded and verified; installing", {{"version", handle->version}});
    Core(state->core).lock();
    return install_update(*handle, *package, update_build().program);
  };
  auto installed = co_await run_blocking(state->core.blocking_pool(), std::move(work));
  if (!installed) {
    respond(Reply::failure(installed.error()));
    co_return;
  }
  respond(Reply::null());
  if (state->restart) state->restart();
}

asio::awaitable<void> run_install_on_quit(std::shared_ptr<AppState> state, Responder respond) {
  auto work = [state]() -> UpdateResult<void> {
    auto handle = state->updates.pending.take();
    if (!handle) return tl::unexpected(handle.error());
    auto package = download_update(*handle, nullptr);
    if (!package) return tl::unexpected(package.error());
    kInstallLog.info("update verified; will install on quit", {{"version", handle->version}});
    std::lock_guard lock(state->updates.quit_mutex);
    state->updates.quit_install.emplace(std::move(*handle), std::move(*package));
    return {};
  };
  auto kept = co_await run_blocking(state->core.blocking_pool(), std::move(work));
  respond(kept ? Reply::null() : Reply::failure(kept.error()));
}

std::string startup_json(bool ran, const CheckResult* result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("ran");
  w.boolean(ran);
  w.key("update");
  if (result && *result && **result) {
    json::write(w, ***result);
  } else {
    w.null();
  }
  w.key("error");
  if (result && !*result) {
    w.string(result->error());
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

asio::awaitable<void> run_startup_reply(std::shared_ptr<AppState> state, Responder respond) {
  auto work = [state]() -> std::string {
    std::optional<std::shared_future<CheckResult>> check;
    {
      std::lock_guard lock(state->updates.startup_mutex);
      check = state->updates.startup_check;
    }
    if (!check) return startup_json(false, nullptr);
    // Every caller waits for the one check and gets its result.
    const CheckResult& result = check->get();
    return startup_json(true, &result);
  };
  respond(Reply::value_json(co_await run_blocking(state->core.blocking_pool(), std::move(work))));
}

}  // namespace

void add_update_commands(CommandTable& table, const std::shared_ptr<AppState>& state) {
  table.add_task("update_check", [state](Call&, Responder respond) {
    state->runtime.spawn(run_check(state, std::move(respond)));
  });
  table.add_task("update_install", [state](Call& call, Responder respond) {
    auto channel = call.channel("onProgress");
    if (!channel) {
      respond(Reply::failure(channel.error()));
      return;
    }
    state->runtime.spawn(run_install(state, std::move(*channel), std::move(respond)));
  });
  table.add_task("update_install_on_quit", [state](Call&, Responder respond) {
    state->runtime.spawn(run_install_on_quit(state, std::move(respond)));
  });
  table.add_task("update_startup", [state](Call&, Responder respond) {
    state->runtime.spawn(run_startup_reply(state, std::move(respond)));
  });
}

void start_startup_update_check(const std::shared_ptr<AppState>& state) {
  auto task = std::make_shared<std::packaged_task<CheckResult()>>([state]() -> CheckResult {
    const UpdatePrefs prefs = update_prefs_load_or_init(state->data_dir);
    return updater_check(state->updates.pending, prefs);
  });
  // The preferences are read on the blocking pool too; the set-up step
  // only decides whether the check runs.
  const UpdatePrefs prefs = update_prefs_load(state->data_dir);
  if (!prefs.check_on_start) {
    kInstallLog.info("start-up update check is off");
    return;
  }
  {
    std::lock_guard lock(state->updates.startup_mutex);
    state->updates.startup_check = task->get_future().share();
  }
  // A program already stopping runs no check: its replies then say none ran,
  // rather than waiting on a check that was dropped.
  if (state->core.blocking_pool().post([task] { (*task)(); })) return;
  std::lock_guard lock(state->updates.startup_mutex);
  state->updates.startup_check.reset();
}

void install_update_on_exit(AppState& state) {
  std::optional<std::pair<UpdateHandle, UpdatePackage>> kept;
  {
    std::lock_guard lock(state.updates.quit_mutex);
    kept = std::exchange(state.updates.quit_install, std::nullopt);
  }
  if (!kept) return;
  kInstallLog.info("installing update on exit", {{"version", kept->first.version}});
  if (auto installed = install_update(kept->first, kept->second, update_build().program); !installed) {
    kInstallLog.error("update install on exit failed: " + installed.error());
  }
}

}  // namespace qor::desktop
