// One webview window: its GTK window, its page, the bridge's message handler
// and the window operations.

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "qor/base/base64.hpp"
#include "qor/base/secret.hpp"
#include "qor/log/log.hpp"
#include "platform/gtk_internal.hpp"
#include "platform/page_policy.hpp"
#include "platform/page_script.hpp"

namespace qor::desktop {

AssetSet bridge_scripts();

namespace {

constexpr const char* kWorld = "qor";
constexpr const char* kHandler = "qor";
constexpr const char* kCloseRequested = "window://close-requested";
constexpr Logger kWindowLog{"qor::desktop"};

std::string_view bridge_script_text(std::string_view path) {
  for (const auto& file : bridge_scripts().files) {
    if (file.path == path) return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
  }
  return {};
}

void add_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
  static const char* const kAllow[] = {"qorvane://app/*", nullptr};
  const std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, kAllow, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// WebDriver's screenshot waits for the page's next painted frame. A page
// drawn without the compositor paints a frame only when something on it
// changes, so an idle page would keep the screenshot waiting for ever; under
// automation one pixel that nobody sees changes ten times a second.
constexpr const char* kAutomationRepaint = R"((() => {
  const start = () => {
    const dot = document.createElement('qor-automation-repaint');
    dot.setAttribute('aria-hidden', 'true');
    dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:-2147483647';
    document.documentElement.appendChild(dot);
    let on = false;
    setInterval(() => { on = !on; dot.style.background = on ? 'rgba(0,0,0,0.004)' : 'transparent'; }, 100);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start); else start();
})();)";

void add_automation_repaint(WebKitUserContentManager* content) {
  WebKitUserScript* script = webkit_user_script_new_for_world(kAutomationRepaint, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
                                                              nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The copy the JavaScript engine hands over is wiped before it is freed: a
// call's argument text can carry a password or a private key. The one
// returned is wiped by the command dispatch once it has been read.
std::string js_string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    const std::size_t length = std::strlen(text);
    out.assign(text, length);
    secure_wipe(text, length);
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

bool js_property_is_string(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool is_string = value && jsc_value_is_string(value);
  if (value) g_object_unref(value);
  return is_string;
}

// A reply's value is made in the context its message came in, which the
// sink holds until the answer is sent. WebKit serializes a reply value with
// the engine of WebKit's own message context; a value from another engine
// (a context of the program's own) leaves strings behind in the wrong
// engine's tables, and the shell later crashes inside the JavaScript engine.
//
// Answers one script message: "1" or "0" for success or failure, then the
// JSON text. Replies are sent on the main thread.
class ScriptReplySink final : public ReplySink {
 public:
  ScriptReplySink(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReplySink() override {
    // Whatever thread drops the last reference, an unanswered reply is
    // released on the main thread.
    run_on_main([reply = reply_, context = context_] {
      if (reply) webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Called once. The answer takes the sink's reference along, so that the
  // sink may go first (on the main thread, where it would release it at
  // once) while the answer still waits in the queue.
  void deliver(Reply reply) override {
    std::string text = reply.ok() ? "1" : "0";
    text += reply.json();
    run_on_main([reply = std::exchange(reply_, nullptr), context = JSC_CONTEXT(g_object_ref(context_)), text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::uint32_t to_physical(int logical, int scale) {
  return static_cast<std::uint32_t>(std::max(0, logical) * scale);
}

int to_logical(double physical, int scale) { return static_cast<int>(std::lround(physical / scale)); }

}  // namespace

WebWindow::WebWindow(App::Impl& app, const WindowConfig& config)
    : app_(app), label_(config.label), on_first_load_(config.on_first_load), on_close_requested_(config.on_close_requested) {
  page_ = std::make_shared<PageLink>();

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-with-reply-received::qor", G_CALLBACK(script_message_cb), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandler, kWorld);
  add_script(content_, "Object.defineProperty(window,'__QOR_WINDOW_LABEL__',{value:" + js_string_literal(label_) + "});",
             nullptr);
  for (const auto& script : config.start_scripts) add_script(content_, script, nullptr);
  add_script(content_, bridge_script_text("/bridge_page.js"), nullptr);
  add_script(content_, bridge_script_text("/bridge_isolated.js"), kWorld);
  if (app_.options.automation && !app_.composited) add_automation_repaint(content_);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context, "user-content-manager",
                                       content_, "is-controlled-by-automation", app_.options.automation ? TRUE : FALSE,
                                       nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A page left behind is never gone back to: nothing to keep for it.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (!app_.composited) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(view_, "create", G_CALLBACK(create_cb), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(context_menu_cb), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(load_changed_cb), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), this);
  // A WebDriver session closes its windows through the view.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](gpointer data) { static_cast<WebWindow*>(data)->destroy(); }),
                           this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(window_, config.resizable);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width);
    hints.min_height = static_cast<int>(config.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.x && config.y) {
    gtk_window_move(window_, static_cast<int>(*config.x), static_cast<int>(*config.y));
  } else if (config.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  if (!config.focus) gtk_window_set_focus_on_map(window_, FALSE);
  if (config.maximized) gtk_window_maximize(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_object_ref(view_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(delete_event_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(destroy_cb), this);

  if (!config.url.empty()) {
    std::string uri(kAppOrigin);
    uri += config.url.front() == '/' ? "" : "/";
    uri += config.url;
    webkit_web_view_load_uri(view_, uri.c_str());
  }
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window_));
}

WebWindow::~WebWindow() {
  page_->window = nullptr;
  if (!destroyed_) {
    destroyed_ = true;
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(window_);
}

bool WebWindow::shows_app_page() const {
  if (destroyed_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_app_uri(uri);
}

void WebWindow::evaluate(const std::string& script, std::function<void()> done) {
  if (!done) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        "qorvane://bridge", nullptr, nullptr, nullptr);
    return;
  }
  auto* callback = new std::function<void()>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, "qorvane://bridge", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          g_object_unref(value);
        }
        (*fn)();
      },
      callback);
}

bool WebWindow::listens(std::string_view event) const {
  return listened_.find(event) != listened_.end();
}

std::shared_ptr<ByteChannel> WebWindow::open_channel(std::uint64_t id) {
  if (auto existing = channels_[id].lock()) return existing;
  auto channel = std::make_shared<WebviewChannel>(page_, id, app_.options.channel_limits);
  channels_[id] = channel;
  return channel;
}

// A new document replaces the page: whatever was bound to the old one is cut
// off, so a reloaded page never receives the previous page's channels.
void WebWindow::new_page() {
  page_->window = nullptr;
  page_ = std::make_shared<PageLink>();
  page_->window = this;
  channels_.clear();
  listened_.clear();
}

void WebWindow::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto sink = std::make_shared<ScriptReplySink>(reply, jsc_value_get_context(value));
  Responder respond(sink);
  if (!jsc_value_is_object(value)) {
    respond(Reply::failure("malformed call"));
    return;
  }
  Invocation invocation;
  invocation.command = js_string_property(value, "c");
  invocation.window_label = label_;
  const char* uri = webkit_web_view_get_uri(view_);
  invocation.page_uri = uri ? uri : "";
  if (js_property_is_string(value, "b")) {
    invocation.raw = true;
    auto body = base64_decode_bytes(js_string_property(value, "b"));
    if (!body) {
      respond(Reply::failure("malformed call"));
      return;
    }
    invocation.body = std::move(*body);
    JSCValue* headers = jsc_value_object_get_property(value, "h");
    if (headers && jsc_value_is_object(headers)) {
      if (char** names = jsc_value_object_enumerate_properties(headers)) {
        for (char** name = names; *name; ++name) invocation.headers.emplace_back(*name, js_string_property(headers, *name));
        g_strfreev(names);
      }
    }
    if (headers) g_object_unref(headers);
  } else {
    invocation.args_json = js_string_property(value, "a");
  }
  app_.commands.dispatch(invocation, *this, std::move(respond));
}

bool WebWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return true;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return true;
    default:
      return false;
  }
}

bool WebWindow::on_delete_event() {
  if (on_close_requested_) on_close_requested_();
  if (listens(kCloseRequested) && shows_app_page()) {
    // The page decides, and destroys the window when it is done.
    evaluate(event_script(kCloseRequested, "null"));
    return true;
  }
  return false;
}

gboolean WebWindow::script_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  static_cast<WebWindow*>(data)->on_script_message(value, reply);
  return TRUE;
}

gboolean WebWindow::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  return static_cast<WebWindow*>(data)->on_decide_policy(decision, type) ? TRUE : FALSE;
}

GtkWidget* WebWindow::create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean WebWindow::context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  return static_cast<WebWindow*>(data)->app_.options.native_context_menu ? FALSE : TRUE;
}

void WebWindow::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) self->new_page();
  if (event == WEBKIT_LOAD_FINISHED && self->on_first_load_) std::exchange(self->on_first_load_, nullptr)();
}

// The page's process is WebKit's, not ours: when it dies, nothing of it
// reaches our log unless the view's report of it is written there.
void WebWindow::web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended by the program";
  kWindowLog.error(std::string("the web process of window ") + self->label_ + " " + why);
  flush_logging();
}

gboolean WebWindow::delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<WebWindow*>(data)->on_delete_event() ? TRUE : FALSE;
}

void WebWindow::destroy_cb(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (self->destroyed_) return;
  self->destroyed_ = true;
  self->page_->window = nullptr;
  self->app_.on_window_destroyed(self);
}

// --- Window operations ----------------------------------------------------------

GdkWindow* WebWindow::gdk_window() const {
  return destroyed_ ? nullptr : gtk_widget_get_window(GTK_WIDGET(window_));
}

WindowResult<PhysicalPosition> WebWindow::outer_position() const {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return tl::unexpected(std::string("the window is not realized"));
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalPosition{frame.x * scale, frame.y * scale};
}

WindowResult<PhysicalSize> WebWindow::inner_size() const {
  if (!gdk_window()) return tl::unexpected(std::string("the window is not realized"));
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalSize{to_physical(width, scale), to_physical(height, scale)};
}

WindowResult<PhysicalSize> WebWindow::outer_size() const {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return tl::unexpected(std::string("the window is not realized"));
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalSize{to_physical(frame.width, scale), to_physical(frame.height, scale)};
}

WindowResult<double> WebWindow::scale_factor() const {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

WindowResult<bool> WebWindow::is_fullscreen() const {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return tl::unexpected(std::string("the window is not realized"));
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

WindowResult<bool> WebWindow::is_maximized() const {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  return gtk_window_is_maximized(window_) != FALSE;
}

WindowResult<bool> WebWindow::is_minimized() const {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return tl::unexpected(std::string("the window is not realized"));
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

WindowResult<bool> WebWindow::is_visible() const {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

WindowResult<bool> WebWindow::is_focused() const {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  return gtk_window_is_active(window_) != FALSE;
}

WindowResult<std::string> WebWindow::title() const {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  const char* text = gtk_window_get_title(window_);
  return std::string(text ? text : "");
}

WindowResult<std::optional<Monitor>> WebWindow::current_monitor() const {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return tl::unexpected(std::string("the window is not realized"));
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor) return std::optional<Monitor>{};
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return std::optional<Monitor>(Monitor{model ? model : "",
                                        {area.x * scale, area.y * scale},
                                        {to_physical(area.width, scale), to_physical(area.height, scale)},
                                        static_cast<double>(scale),
                                        {work.x * scale, work.y * scale},
                                        {to_physical(work.width, scale), to_physical(work.height, scale)}});
}

WindowResult<void> WebWindow::set_inner_size(PhysicalSize size) {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_resize(window_, std::max(1, to_logical(size.width, scale)), std::max(1, to_logical(size.height, scale)));
  return {};
}

WindowResult<void> WebWindow::set_inner_size_logical(double width, double height) {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  if (!std::isfinite(width) || !std::isfinite(height)) return tl::unexpected(std::string("invalid size"));
  gtk_window_resize(window_, std::max(1, static_cast<int>(std::lround(width))),
                    std::max(1, static_cast<int>(std::lround(height))));
  return {};
}

WindowResult<void> WebWindow::set_outer_position(PhysicalPosition position) {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_move(window_, to_logical(position.x, scale), to_logical(position.y, scale));
  return {};
}

WindowResult<void> WebWindow::set_outer_position_logical(double x, double y) {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  if (!std::isfinite(x) || !std::isfinite(y)) return tl::unexpected(std::string("invalid position"));
  gtk_window_move(window_, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  return {};
}

WindowResult<void> WebWindow::set_title(std::string_view title) {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  gtk_window_set_title(window_, std::string(title).c_str());
  return {};
}

WindowResult<void> WebWindow::maximize() {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  gtk_window_maximize(window_);
  return {};
}

WindowResult<void> WebWindow::unmaximize() {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  gtk_window_unmaximize(window_);
  return {};
}

WindowResult<void> WebWindow::set_fullscreen(bool fullscreen) {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
  return {};
}

WindowResult<void> WebWindow::focus() {
  if (destroyed_) return tl::unexpected(std::string("the window is closed"));
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  return {};
}

void WebWindow::close() {
  if (destroyed_) return;
  if (!on_delete_event()) destroy();
}

void WebWindow::destroy() {
  if (destroyed_) return;
  gtk_widget_destroy(GTK_WIDGET(window_));  // destroy_cb hands the window back to the app
}

}  // namespace qor::desktop
