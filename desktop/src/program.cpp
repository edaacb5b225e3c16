#include "program.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clipboard_watch.hpp"
#include "platform/crash_trace.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/session_lock.hpp"
#include "qor/base/files.hpp"
#include "qor/base/version.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/log/log.hpp"
#include "shell/app_state.hpp"
#include "shell/clipboard_capture.hpp"
#include "shell/event_forwarder.hpp"
#include "shell/interface_commands.hpp"
#include "shell/temp_folder.hpp"
#include "shell/update_commands.hpp"
#include "updater/update_prefs.hpp"
#include "updater/updater.hpp"
#include "shell/window_commands.hpp"

namespace qor::desktop {
namespace {

constexpr int kStartFailure = 101;
constexpr Logger kProgramLog{"qor::desktop"};
constexpr Logger kHookLog{"qor::desktop::winhook"};

// The main window as the application context describes it.
WindowConfig main_window_config() {
  WindowConfig config;
  config.label = "main";
  config.url = "index.html";
  config.title = "Qorvane";
  config.width = 1280;
  config.height = 800;
  config.min_width = 640;
  config.min_height = 400;
  config.center = true;
  return config;
}

int start_failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  flush_logging();
  return kStartFailure;
}

// Engine events to the windows, and the two kinds that also become desktop
// notifications.
class WindowOutlet final : public EventOutlet {
 public:
  explicit WindowOutlet(Platform& platform) : platform_(platform) {}

  void notify(Notification notification) override {
    show_desktop_notification("Qorvane", std::move(notification.title), std::move(notification.body),
                              [](std::string reason) { kProgramLog.warn("could not show a notification: " + reason); });
  }
  void emit(std::string event_json) override { platform_.emit(kCoreEventName, std::move(event_json)); }

 private:
  Platform& platform_;
};

// The desktop's sleep and lock signals lock the vault, when the user's
// settings ask for it (they cannot while the vault is locked already).
void lock_for(const Core& core, LockCause cause) {
  if (!core.lock_on_os_lock()) return;
  switch (cause) {
    case LockCause::Suspend:
      kHookLog.info("system suspending; locking the vault");
      break;
    case LockCause::SessionLock:
      kHookLog.info("session locked; locking the vault");
      break;
    case LockCause::ScreenSaver:
      kHookLog.info("screen saver active; locking the vault");
      break;
  }
  Core(core).lock();
}

// The main window's links to the desktop: lock on sleep and screen lock,
// and copies made in other programs offered to the engine as clips.
struct MainWindowHook {
  std::unique_ptr<SessionLockWatch> lock;
  std::unique_ptr<ClipboardWatch> clipboard;
  bool installed = false;

  OsIntegrationState state() const {
    OsIntegrationState out;
    out.logind = lock && lock->logind_registered();
    out.screen_saver = lock && lock->screen_saver_registered();
    out.clipboard = clipboard ? clipboard->capture() : ClipboardCapture::None;
    return out;
  }
};

// Once, on the main thread.
void install_main_window_hook(MainWindowHook& hook, const std::shared_ptr<AppState>& state) {
  if (hook.installed) return;
  hook.installed = true;
  hook.lock = SessionLockWatch::start([core = state->core](LockCause cause) { lock_for(core, cause); });
  hook.clipboard = ClipboardWatch::start([state](std::string copied) {
    if (auto text = clip_text_to_capture(copied)) {
      state->runtime.spawn(clipboard_capture_task(state->core, std::move(*text)));
    }
  });
}

asio::awaitable<void> start_background_tasks(Core core, Runtime& runtime) {
  core.start_background_tasks(runtime);
  co_return;
}

// The set-up step, once the main window exists.
void setup(App& app, const std::shared_ptr<AppState>& state) {
  // Uploads of an earlier run that were never finished or never removed.
  state->uploads.clear();
  start_startup_update_check(state);
  if (auto server = app.display_server()) kProgramLog.info("window system: " + *server);
  state->runtime.spawn(core_event_forwarder(state->core.events().subscribe(), std::make_shared<WindowOutlet>(app)));
}

// What waits until the main window's page has loaded: the vault is locked at
// start, so the engine's periodic work and the lock and clipboard hooks have
// nothing to do before the user can unlock it, and the first screen paints
// without them in the way. A page that asks about the hooks before then gets
// them installed at once (see os_integration below).
void after_first_page(const std::shared_ptr<AppState>& state, MainWindowHook& hook) {
  state->runtime.spawn(start_background_tasks(state->core, state->runtime));
  install_main_window_hook(hook, state);
}

// Stops what runs beside the event loop before the objects it uses go: the
// engine (its vault, terminal sessions and blocking work), then the runtime,
// whose tasks not yet finished are dropped with it.
void stop_work(const std::shared_ptr<AppState>& state) {
  state->core.quit(state->runtime);
  state->runtime.stop();
  state->runtime.join();
}

struct RunOutcome {
  int code = 0;
  bool restart = false;
};

// From the engine's start to the end of the event loop.
RunOutcome run_started(int argc, char** argv, AssetSet interface_files, const Acl& acl,
                       const ProgramSetup& program_setup, const std::filesystem::path& data_dir, const Core& core,
                       Runtime& runtime, GraphicsState graphics) {
  const auto temp = user_temp_dir();
  auto state = std::make_shared<AppState>(data_dir, core, runtime, std::move(graphics),
                                          temp ? std::optional(*temp / kStagingFolder) : std::nullopt);

  AppOptions options;
  options.version = std::string(version());
  options.interface_files = interface_files;
  // The interface's own preferences live in the page's local storage, kept
  // with the data folder they belong to.
  options.website_data_dir = (data_dir / "webview").string();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  auto app = App::create(argc, argv, std::move(options), acl);
  if (!app) {
    stop_work(state);
    return {start_failure("error while building the application: " + app.error()), false};
  }

  MainWindowHook hook;
  RunOutcome outcome;
  CommandTable& commands = (*app)->commands();
  ShellServices services;
  services.open_uri = open_uri_with_default_program;
  services.open_path = open_path_for_editing;
  services.os_integration = [&hook, &app = **app, state] {
    if (app.window("main")) install_main_window_hook(hook, state);
    return hook.state();
  };
  services.restart = [&outcome, platform = app->get()] {
    outcome.restart = true;
    platform->exit(0);
  };
  // An installed update restarts the program; ending the loop is safe from
  // the worker that installed it.
  state->restart = services.restart;
  state->after_settings_reply = update_prefs_follow_settings;
  add_interface_commands(commands, state, std::move(services));
  if (program_setup) program_setup(**app, state);

  WindowConfig main_config = main_window_config();
  main_config.on_first_load = [state, &hook] { after_first_page(state, hook); };
  // Closing the main window ends the program: its layout is remembered while
  // every window still stands.
  main_config.on_close_requested = [state, &app = **app] { remember_layout_at_quit(app, *state); };
  if (auto main = (*app)->create_window(main_config); !main) {
    stop_work(state);
    return {start_failure("error while building the application: " + main.error()), false};
  }
  setup(**app, state);
  outcome.code = (*app)->run();

  // An exit request that came without closing the main window: the windows
  // that are still open give the layout (the save runs once per run).
  remember_layout_at_quit(**app, *state);
  install_update_on_exit(*state);
  hook = MainWindowHook{};
  // The pages are gone: no terminal channel is fed any more.
  state->attachments.cancel_all();
  // The vault closes with the engine, before the process goes.
  stop_work(state);
  return outcome;
}

}  // namespace

int run_program(int argc, char** argv, AssetSet interface_files, const Acl& acl, const ProgramSetup& program_setup) {
  // A folder copy keeps many files open at once.
  raise_descriptor_limit();
  auto data_dir = resolve_data_dir();
  if (!data_dir) return start_failure("cannot create the app data folder: " + data_dir.error().debug());

  GraphicsState graphics = resolve_graphics_state(*data_dir, [](const char* name) { return std::getenv(name); });
  // WebKit reads these when its first view starts.
  apply_graphics_mode(graphics.active);
  prepare_webkit_environment(argc, argv);

  install_logging(LogSetup{logs_dir(*data_dir), std::getenv("QOR_LOG"), std::getenv("NO_COLOR")});
  // A crash leaves its line in the log, beside the core dump.
  if (installed_log_output() && installed_log_output()->to_file()) {
    (void)install_crash_trace(logs_dir(*data_dir) / "qorvane.log");
  }
  // The program's own file, named before an update may replace it: a restart
  // starts whatever stands there then.
  std::error_code self_error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", self_error);
  UpdateBuild& updates = update_build();
  updates.version = std::string(version());
  updates.program = self;
  if (updates.public_key.empty()) updates.public_key = QOR_UPDATE_PUBLIC_KEY;
  if (std::string_view kind = QOR_INSTALLER_KIND; !kind.empty()) updates.installer_kind = std::string(kind);
  kProgramLog.info("starting Qorvane", {{"version", version()}});

  RunOutcome outcome;
  {
    // The runtime outlives the engine: closing the engine's event bus still
    // completes the forwarder's wait there, which must find the runtime
    // (stopped by then) in place.
    Runtime runtime;
    // One process per data folder: a second start would fight the first
    // over the vault and the database.
    auto folder_lock = DataDirLock::acquire(*data_dir);
    if (!folder_lock) {
      kProgramLog.error(folder_lock.error());
      return start_failure("cannot open the vault: " + folder_lock.error());
    }
    // The engine's sessions and connections run on this runtime.
    CoreConfig config;
    config.data_dir = *data_dir;
    config.executor = runtime.executor();
    auto core = Core::start(std::move(config));
    if (!core) {
      kProgramLog.error("cannot open the vault: " + core.error().debug());
      return start_failure("cannot open the vault: " + core.error().debug());
    }
    runtime.start();
    outcome = run_started(argc, argv, std::move(interface_files), acl, program_setup, *data_dir, *core, runtime,
                          std::move(graphics));
  }
  flush_logging();
  if (outcome.restart) {
    // The same program file with the same arguments, once this instance has
    // let go of the data folder.
    ::execv(self.empty() ? "/proc/self/exe" : self.c_str(), argv);
    return start_failure(std::string("could not restart: ") + std::strerror(errno));
  }
  return outcome.code;
}

}  // namespace qor::desktop
