// The webview application on GTK 3 and WebKitGTK 4.1: event loop, the
// interface served from memory, automation for tests, events and channels.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard_commands.hpp"
#include "platform/dialog_commands.hpp"
#include "qor/base/files.hpp"
#include "platform/gtk_internal.hpp"
#include "platform/page_policy.hpp"
#include "platform/page_script.hpp"

namespace qor::desktop {

AssetSet bridge_scripts();

namespace {

// Several times what the page holds at rest, so that a session with busy
// terminals is not collected over and over, yet far below what WebKit would
// allow on its own (3 GiB, looked at every 30 s).
constexpr guint kPageMemoryLimitMiB = 1024;
constexpr double kPagePressurePollSeconds = 10;

std::string_view asset_text(const AssetSet& set, std::string_view path) {
  for (const auto& file : set.files) {
    if (file.path == path) return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
  }
  return {};
}

// Limits for the web and network processes: past a third of the limit
// WebKit releases what it can spare, past half it releases memory hard (a
// full garbage collection among it). A process past the limit is never
// killed.
WebKitMemoryPressureSettings* page_memory_pressure() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kPageMemoryLimitMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPagePressurePollSeconds);
  return settings;
}

void serve_cb(WebKitURISchemeRequest* request, gpointer data) { static_cast<App::Impl*>(data)->serve(request); }

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

WebKitWebView* automation_create_view_cb(WebKitAutomationSession*, gpointer data) {
  return static_cast<App::Impl*>(data)->automation_view();
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->options.name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_view_cb), impl);
}

// Rows of the platform's own commands: events and the calling window.
void add_platform_commands(CommandTable& table) {
  table.add("plugin:event|listen", [](Call& call) {
    auto event = call.args().required<std::string>("event");
    if (!event) return Reply::failure(event.error());
    auto id = call.args().required<std::int64_t>("id");
    if (!id) return Reply::failure(id.error());
    if (auto* window = dynamic_cast<WebWindow*>(call.platform().window(call.window_label()))) {
      window->listen(*event, static_cast<std::uint64_t>(*id));
    }
    return Reply::null();
  });
  table.add("plugin:event|unlisten", [](Call& call) {
    auto event = call.args().required<std::string>("event");
    if (!event) return Reply::failure(event.error());
    auto id = call.args().required<std::int64_t>("id");
    if (!id) return Reply::failure(id.error());
    if (auto* window = dynamic_cast<WebWindow*>(call.platform().window(call.window_label()))) {
      window->unlisten(*event, static_cast<std::uint64_t>(*id));
    }
    return Reply::null();
  });
  table.add("plugin:event|emit", [](Call& call) {
    auto event = call.args().required<std::string>("event");
    if (!event) return Reply::failure(event.error());
    auto payload = call.args().optional<json::Value>("payload");
    if (!payload) return Reply::failure(payload.error());
    call.platform().emit(*event, payload->has_value() ? json::to_string(**payload) : "null");
    return Reply::null();
  });
  table.add("plugin:event|emit_to", [](Call& call) {
    auto target = call.args().required<std::string>("target");
    if (!target) return Reply::failure(target.error());
    auto event = call.args().required<std::string>("event");
    if (!event) return Reply::failure(event.error());
    auto payload = call.args().optional<json::Value>("payload");
    if (!payload) return Reply::failure(payload.error());
    call.platform().emit_to(*target, *event, payload->has_value() ? json::to_string(**payload) : "null");
    return Reply::null();
  });
  table.add("plugin:window|close", [](Call& call) {
    if (auto* window = call.platform().window(call.window_label())) window->close();
    return Reply::null();
  });
  table.add("plugin:window|destroy", [](Call& call) {
    if (auto* window = call.platform().window(call.window_label())) window->destroy();
    return Reply::null();
  });
  table.add("plugin:window|set_title", [](Call& call) {
    auto title = call.args().required<std::string>("title");
    if (!title) return Reply::failure(title.error());
    if (auto* window = call.platform().window(call.window_label())) {
      if (auto done = window->set_title(*title); !done) return Reply::failure(done.error());
    }
    return Reply::null();
  });
}

}  // namespace

namespace {

// WebKit writes the page's storage (local storage, caches) with the
// process's umask. Its folders are made owner-only before WebKit starts, so
// nothing new in them is readable to others, and what an earlier version
// left readable is tightened.
void make_storage_private(const std::filesystem::path& dir) {
  for (const auto& folder : {dir, dir / "data", dir / "cache"}) (void)ensure_private_dir(folder);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    std::filesystem::permissions(it->path(), std::filesystem::perms::group_all | std::filesystem::perms::others_all,
                                 std::filesystem::perm_options::remove, ec);
    ec.clear();
  }
}

// The thread that opened the display and runs the event loop.
std::atomic<std::thread::id> g_main_thread{};
}  // namespace

void run_on_main(std::function<void()> fn) {
  if (std::this_thread::get_id() == g_main_thread.load()) {
    fn();
    return;
  }
  // Always queued from other threads: GLib would run the function right
  // away on any thread while the loop is not running, where the toolkit
  // must not be touched.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// --- The environment ------------------------------------------------------------

namespace {

// Mesa renders on a GPU through a DRM render node the process may open;
// without one, or when told to, it falls back to its software rasterizer.
bool gl_is_software() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced && *forced && std::strcmp(forced, "0") != 0 && std::strcmp(forced, "false") != 0) return true;
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return true;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD") && ::access((std::string("/dev/dri/") + name).c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return !found;
}

// Whether WebKit draws the pages through its compositor. Any value of
// WEBKIT_DISABLE_COMPOSITING_MODE but "0" turns the compositor off in WebKit
// itself; "0" keeps it on whatever the GL. Left to us, software GL draws
// without it: on Mesa's software rasterizer every layer is painted on the
// processor, copied into a texture and composited again on the processor,
// which holds some 40 MiB more in the web process than painting the page
// straight into the bitmap the window shows, and paints later.
bool pages_composited() {
  if (const char* set = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) return std::strcmp(set, "0") == 0;
  return !gl_is_software();
}

// Sets `name` to `value` while `fn` runs, then puts back what was there.
template <typename Fn>
void with_env(const char* name, const char* value, Fn fn) {
  const char* before = std::getenv(name);
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv(name, value, 1);
  fn();
  if (kept) {
    ::setenv(name, kept->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Without the compositor this process never draws with GL, yet GTK probes
// GLX when it opens the display and WebKit opens an EGL display here when it
// starts the web process. Each loads Mesa's driver, and with it LLVM: some
// 30 MiB of this process (LLVM's relocated tables alone are private to every
// process that loads it) and processor time before the window shows. Both
// are kept out of this process only: the web process still needs EGL, and
// it gets the environment as it was. WebKit 2.50 makes the web process's EGL
// display when it creates the page, whatever the acceleration policy, WebGL
// and canvas settings or the DMA-BUF renderer say, and aborts without one;
// Mesa's driver comes with it, and LLVM, which the driver links whichever
// rasterizer Mesa is told to use: 8 MiB of relocated tables private to the
// web process and 35 MiB of LLVM's code, shared with whatever else has it
// loaded.
// - GTK reads GDK_GL once, when its options are parsed; they are parsed here
//   and the display is opened later.
// - glvnd reads its list of EGL vendors once, at the first EGL call; that
//   call is made here with no vendor listed, so WebKit's later calls in this
//   process find no display and go without, as they do on any machine
//   without EGL.
void keep_gl_out_of_this_process(int& argc, char**& argv) {
  if (!std::getenv("GDK_GL")) with_env("GDK_GL", "disable", [&] { gtk_parse_args(&argc, &argv); });
  if (std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") || std::getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;
  void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return;
  // eglQueryString(EGLDisplay, EGLint), asked for EGL_EXTENSIONS of no
  // display; EGL's own header would bring X11's macros along.
  using QueryString = const char* (*)(void*, std::int32_t);
  constexpr std::int32_t kEglExtensions = 0x3055;
  if (auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"))) {
    with_env("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", [&] { (void)query(nullptr, kEglExtensions); });
  }
  // The library stays loaded: WebKit links it.
}

}  // namespace

void prepare_webkit_environment(int& argc, char**& argv) {
  // On software GL, WebKit's painting through Skia's GPU back end has LLVM
  // compile every shader it uses: about a second of processor time before
  // the first paint and some 60 MiB of buffers in the web process, for the
  // same pictures that Skia's CPU painter draws sooner and in less memory.
  // Compositing and WebGL keep GL. What the user put in the environment wins.
  if (gl_is_software()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  if (!pages_composited()) keep_gl_out_of_this_process(argc, argv);
}

// --- App::Impl ---------------------------------------------------------------

App::Impl::Impl(App& owner, AppOptions opts, const Acl& acl)
    : app(owner),
      options(std::move(opts)),
      commands(acl),
      assets(options.interface_files),
      bridge(bridge_scripts()),
      composited(pages_composited()) {
  // WebKit runs user scripts whatever the policy says; the bridge's hash is
  // listed so that the policy names every script the program itself puts
  // into its pages, and admits nothing else inline.
  std::vector<std::string> hashes = {script_hash_source(asset_text(bridge, "/bridge_page.js"))};
  csp = content_security_policy(hashes);

  // The network process reads its limits when it starts, with the first
  // data manager.
  WebKitMemoryPressureSettings* pressure = page_memory_pressure();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* manager = nullptr;
  if (options.website_data_dir) {
    make_storage_private(*options.website_data_dir);
    const std::string data = *options.website_data_dir + "/data";
    const std::string cache = *options.website_data_dir + "/cache";
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                            "memory-pressure-settings", pressure, nullptr));
  g_object_unref(manager);
  webkit_memory_pressure_settings_free(pressure);
  // The pages come from memory and are never browsed: no memory cache of
  // resources and no pages kept for going back.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_cb, this, nullptr);
  // A secure context, so the page has the same web platform as on https.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        std::string(kAppScheme).c_str());
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started_cb), this);
  }
  add_platform_commands(commands);
  add_clipboard_commands(commands);
  add_dialog_commands(commands);
  loop = g_main_loop_new(nullptr, FALSE);
}

App::Impl::~Impl() {
  windows.clear();
  closing.clear();
  if (context) g_object_unref(context);
  if (loop) g_main_loop_unref(loop);
}

void App::Impl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) {
    fail_request(request, "not found");
    return;
  }
  const Asset* asset = assets.find(webkit_uri_scheme_request_get_path(request));
  if (asset == nullptr) {
    fail_request(request, "not found");
    return;
  }
  // The bytes live as long as the program: no copy.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                             static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  const std::string mime(mime_type_for(asset->path));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void App::Impl::on_window_destroyed(WebWindow* window) {
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->get() == window) {
      // Freed once the signal that destroyed it has returned.
      closing.push_back(std::move(*it));
      windows.erase(it);
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            static_cast<App::Impl*>(data)->closing.clear();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      break;
    }
  }
  if (windows.empty() && loop && g_main_loop_is_running(loop)) g_main_loop_quit(loop);
}

// The automation session asks for a view to drive: the main window's first,
// then new windows of their own (whose labels grant them no command).
WebKitWebView* App::Impl::automation_view() {
  if (!main_handed_to_automation) {
    if (auto* main = app.window("main")) {
      main_handed_to_automation = true;
      return static_cast<WebWindow*>(main)->view();
    }
  }
  WindowConfig config;
  config.label = "automation-" + std::to_string(++automation_windows);
  config.url.clear();  // WebDriver loads the page it wants
  config.title = options.name;
  auto created = app.create_window(config);
  if (!created) return nullptr;
  return static_cast<WebWindow*>(*created)->view();
}

// --- App ------------------------------------------------------------------------

tl::expected<std::unique_ptr<App>, std::string> App::create(int& argc, char**& argv, AppOptions options,
                                                             const Acl& acl) {
  if (!gtk_init_check(&argc, &argv)) return tl::unexpected(std::string("cannot open the display"));
  g_main_thread.store(std::this_thread::get_id());
  g_set_application_name(options.name.c_str());
  std::unique_ptr<App> app(new App(nullptr));
  app->impl_ = std::make_unique<Impl>(*app, std::move(options), acl);
  return app;
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;

CommandTable& App::commands() { return impl_->commands; }

int App::run() {
  if (!impl_->windows.empty()) g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

std::vector<Window*> App::windows() {
  std::vector<Window*> out;
  for (auto& window : impl_->windows) out.push_back(window.get());
  return out;
}

Window* App::window(std::string_view label) {
  for (auto& window : impl_->windows) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

WindowResult<Window*> App::create_window(const WindowConfig& config) {
  if (config.label.empty()) return tl::unexpected(std::string("a window needs a label"));
  if (window(config.label)) return tl::unexpected("a window with label " + config.label + " already exists");
  impl_->windows.push_back(std::make_unique<WebWindow>(*impl_, config));
  return impl_->windows.back().get();
}

WindowResult<std::vector<Monitor>> App::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return tl::unexpected(std::string("no display"));
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    out.push_back(Monitor{model ? model : "",
                          {area.x * scale, area.y * scale},
                          {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)},
                          static_cast<double>(scale),
                          {work.x * scale, work.y * scale},
                          {static_cast<std::uint32_t>(work.width * scale), static_cast<std::uint32_t>(work.height * scale)}});
  }
  return out;
}

std::optional<std::string> App::display_server() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  const std::string_view type = G_OBJECT_TYPE_NAME(display);
  if (type == "GdkX11Display") return std::string("x11");
  if (type == "GdkWaylandDisplay") return std::string("wayland");
  return std::nullopt;
}

void App::emit(std::string_view name, std::string json) {
  run_on_main([this, script = event_script(name, json)] {
    for (auto& window : impl_->windows) {
      if (window->shows_app_page()) window->evaluate(script);
    }
  });
}

void App::emit_to(std::string_view label, std::string_view name, std::string json) {
  run_on_main([this, target = std::string(label), script = event_script(name, json)] {
    if (auto* found = static_cast<WebWindow*>(window(target)); found && found->shows_app_page()) {
      found->evaluate(script);
    }
  });
}

void App::exit(int code) {
  impl_->exit_code = code;
  if (g_main_loop_is_running(impl_->loop)) g_main_loop_quit(impl_->loop);
}

// --- WebviewChannel ----------------------------------------------------------

WebviewChannel::~WebviewChannel() {
  // The page drops its side once every message before this one is in.
  const auto sequence = queue_.next_sequence();
  run_on_main([page = page_, id = id_, sequence] {
    if (page->window && page->window->shows_app_page()) {
      page->window->evaluate(channel_close_script(id, sequence));
    }
  });
}

ByteChannel::Send WebviewChannel::send_bytes(std::span<const std::uint8_t> bytes) {
  return push(ChannelQueue::Kind::Bytes, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ByteChannel::Send WebviewChannel::send_json(std::string json) { return push(ChannelQueue::Kind::Json, std::move(json)); }

ByteChannel::Send WebviewChannel::push(ChannelQueue::Kind kind, std::string payload) {
  bool list = false;
  {
    std::lock_guard lock(mutex_);
    switch (queue_.push(kind, std::move(payload))) {
      case ChannelQueue::Push::Full: return Send::Full;
      case ChannelQueue::Push::Closed: return Send::Closed;
      case ChannelQueue::Push::Queued: break;
    }
    if (!listed_) list = listed_ = true;
  }
  if (list) {
    run_on_main([self = shared_from_this()] {
      auto page = self->page_;
      page->waiting.push_back(std::move(self));
      deliver_channel_messages(page);
    });
  }
  return Send::Sent;
}

void WebviewChannel::on_writable(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  writable_ = std::move(callback);
}

bool WebviewChannel::closed() const {
  std::lock_guard lock(mutex_);
  return queue_.closed();
}

bool WebviewChannel::take(std::vector<ChannelQueue::Message>& batch, std::size_t& bytes, std::size_t budget,
                          std::size_t max_batches) {
  std::lock_guard lock(mutex_);
  const std::size_t before = batch.size();
  while (batches_out_ < max_batches && bytes < budget) {
    auto message = queue_.next();
    if (!message) break;
    bytes += message->payload.size();
    batch.push_back(std::move(*message));
  }
  if (batch.size() > before) ++batches_out_;
  // A channel with as many messages or scripts out as it may have comes back
  // once the page has run one of them.
  const bool more =
      queue_.has_waiting() && queue_.in_flight() < queue_.limits().max_in_flight && batches_out_ < max_batches;
  if (!more) listed_ = false;
  return more;
}

void WebviewChannel::delivered(std::span<const std::size_t> sizes) {
  std::function<void()> writable;
  bool list = false;
  {
    std::lock_guard lock(mutex_);
    if (batches_out_ > 0) --batches_out_;
    for (const auto size : sizes) {
      if (queue_.delivered(size)) writable = std::move(writable_);
    }
    if (!listed_ && queue_.has_waiting()) list = listed_ = true;
  }
  if (list) page_->waiting.push_back(shared_from_this());
  if (writable) writable();
}

void WebviewChannel::drop_all() {
  std::function<void()> writable;
  {
    std::lock_guard lock(mutex_);
    listed_ = false;
    queue_.close();
    while (auto message = queue_.next()) queue_.delivered(message->payload.size());
    writable = std::move(writable_);
  }
  if (writable) writable();
}

namespace {

// Payload bytes of one script of channel messages: enough that a flood of
// output costs few evaluations, few enough that one script never holds the
// page up for long.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
// Scripts in flight per channel: one being run while the next is on its way.
// The limit is per channel so that a channel that floods never keeps another
// one's messages, such as the echo of a key in a second terminal, waiting for
// the page to work through its scripts.
constexpr std::size_t kBatchesInFlight = 2;

struct BatchPart {
  std::shared_ptr<WebviewChannel> channel;
  std::vector<ChannelQueue::Message> messages;
};

// Takes from the waiting channels in turn, so a flooding channel cannot keep
// the others' messages out of a batch.
std::vector<BatchPart> next_batch(PageLink& page) {
  std::vector<BatchPart> batch;
  std::size_t bytes = 0;
  for (std::size_t turns = page.waiting.size(); turns > 0 && bytes < kBatchBytes && !page.waiting.empty(); --turns) {
    auto channel = std::move(page.waiting.front());
    page.waiting.pop_front();
    std::vector<ChannelQueue::Message> taken;
    const bool more = channel->take(taken, bytes, kBatchBytes, kBatchesInFlight);
    if (more) page.waiting.push_back(channel);
    if (!taken.empty()) batch.push_back(BatchPart{std::move(channel), std::move(taken)});
  }
  return batch;
}

std::string batch_script(const std::vector<BatchPart>& batch) {
  std::vector<ChannelMessageView> views;
  for (const auto& part : batch) {
    for (const auto& message : part.messages) {
      views.push_back(ChannelMessageView{part.channel->id(), message.sequence, message.kind == ChannelQueue::Kind::Json,
                                         message.payload});
    }
  }
  return channel_batch_script(views);
}

}  // namespace

void deliver_channel_messages(const std::shared_ptr<PageLink>& page) {
  if (!page->window || !page->window->shows_app_page()) {
    auto gone = std::move(page->waiting);
    page->waiting.clear();
    for (auto& channel : gone) channel->drop_all();
    return;
  }
  while (!page->waiting.empty()) {
    auto batch = next_batch(*page);
    if (batch.empty()) break;
    const auto script = batch_script(batch);
    std::vector<std::pair<std::shared_ptr<WebviewChannel>, std::vector<std::size_t>>> sizes;
    sizes.reserve(batch.size());
    for (auto& part : batch) {
      std::vector<std::size_t> sizes_of_part;
      sizes_of_part.reserve(part.messages.size());
      for (const auto& message : part.messages) sizes_of_part.push_back(message.payload.size());
      sizes.emplace_back(std::move(part.channel), std::move(sizes_of_part));
    }
    page->window->evaluate(script, [page, sizes = std::move(sizes)] {
      for (const auto& [channel, sizes_of_part] : sizes) channel->delivered(sizes_of_part);
      deliver_channel_messages(page);
    });
  }
}

}  // namespace qor::desktop
