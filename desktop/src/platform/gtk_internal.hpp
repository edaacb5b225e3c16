#pragma once

// Shared by the GTK implementation files only: never include from headers
// that other parts of the program see.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/byte_channel.hpp"
#include "platform/channel_queue.hpp"

namespace qor::desktop {

class WebWindow;

// Runs `fn` on the main thread: at once when called there, else queued on
// the GLib main context in call order.
void run_on_main(std::function<void()> fn);

class WebviewChannel;

// The link from program-side objects to one loaded page of one window. The
// window clears it when the page goes away (reload, navigation, close), so
// nothing sent afterwards can reach the next page. Main thread only.
struct PageLink {
  WebWindow* window = nullptr;
  // Channels of this page with messages waiting to go, taken in turn.
  std::deque<std::shared_ptr<WebviewChannel>> waiting;
};

// Main thread: hands the waiting messages of the page's channels to it, many
// per script, each channel with a bounded number of scripts in flight.
void deliver_channel_messages(const std::shared_ptr<PageLink>& page);

// A channel to one page; see ByteChannel.
class WebviewChannel final : public ByteChannel, public std::enable_shared_from_this<WebviewChannel> {
 public:
  WebviewChannel(std::shared_ptr<PageLink> page, std::uint64_t id, ChannelQueue::Limits limits)
      : page_(std::move(page)), id_(id), queue_(limits) {}
  ~WebviewChannel() override;

  Send send_bytes(std::span<const std::uint8_t> bytes) override;
  Send send_json(std::string json) override;
  void on_writable(std::function<void()> callback) override;
  bool closed() const override;

  std::uint64_t id() const { return id_; }
  // Main thread, for deliver_channel_messages. Moves messages that may go
  // now into `batch` while it holds fewer than `budget` bytes, at least one,
  // unless this channel already has `max_batches` scripts out; true when more
  // wait that could go at once.
  bool take(std::vector<ChannelQueue::Message>& batch, std::size_t& bytes, std::size_t budget,
            std::size_t max_batches);
  // The page has run a script that carried messages of these sizes.
  void delivered(std::span<const std::size_t> sizes);
  // The page is gone: nothing queued will be delivered.
  void drop_all();

 private:
  Send push(ChannelQueue::Kind kind, std::string payload);

  std::shared_ptr<PageLink> page_;  // touched on the main thread only
  const std::uint64_t id_;
  mutable std::mutex mutex_;
  ChannelQueue queue_;
  // In the page's waiting list, or on the way there.
  bool listed_ = false;
  // Scripts carrying this channel's messages that the page has not run yet.
  std::size_t batches_out_ = 0;
  std::function<void()> writable_;
};

struct App::Impl {
  Impl(App& app, AppOptions options, const Acl& acl);
  ~Impl();

  void serve(WebKitURISchemeRequest* request);
  void on_window_destroyed(WebWindow* window);
  WebKitWebView* automation_view();

  App& app;
  AppOptions options;
  CommandTable commands;
  AssetTable assets;
  AssetSet bridge;
  std::string csp;
  // Pages drawn through WebKit's compositor; without it they paint straight
  // into the window's bitmap.
  bool composited = true;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows;
  std::vector<std::unique_ptr<WebWindow>> closing;  // destroyed, freed when idle
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool main_handed_to_automation = false;
  int automation_windows = 0;
};

class WebWindow final : public Window, public CallHost {
 public:
  WebWindow(App::Impl& app, const WindowConfig& config);
  ~WebWindow() override;

  // Window
  const std::string& label() const override { return label_; }
  WindowResult<PhysicalPosition> outer_position() const override;
  WindowResult<PhysicalSize> inner_size() const override;
  WindowResult<PhysicalSize> outer_size() const override;
  WindowResult<double> scale_factor() const override;
  WindowResult<bool> is_fullscreen() const override;
  WindowResult<bool> is_maximized() const override;
  WindowResult<bool> is_minimized() const override;
  WindowResult<bool> is_visible() const override;
  WindowResult<bool> is_focused() const override;
  WindowResult<std::string> title() const override;
  WindowResult<std::optional<Monitor>> current_monitor() const override;
  WindowResult<void> set_inner_size(PhysicalSize size) override;
  WindowResult<void> set_inner_size_logical(double width, double height) override;
  WindowResult<void> set_outer_position(PhysicalPosition position) override;
  WindowResult<void> set_outer_position_logical(double x, double y) override;
  WindowResult<void> set_title(std::string_view title) override;
  WindowResult<void> maximize() override;
  WindowResult<void> unmaximize() override;
  WindowResult<void> set_fullscreen(bool fullscreen) override;
  WindowResult<void> focus() override;
  void close() override;
  void destroy() override;

  // CallHost
  Platform& platform() override { return app_.app; }
  std::shared_ptr<ByteChannel> open_channel(std::uint64_t id) override;

  WebKitWebView* view() const { return view_; }
  // True while the window shows one of the program's own pages.
  bool shows_app_page() const;
  // Runs a script of the program in the page's world; `done` runs on the
  // main thread once the page has run it (or failed to).
  void evaluate(const std::string& script, std::function<void()> done = {});

  void listen(const std::string& event, std::uint64_t id) { listened_[event].insert(id); }
  void unlisten(const std::string& event, std::uint64_t id) {
    if (auto it = listened_.find(event); it != listened_.end() && it->second.erase(id) && it->second.empty()) {
      listened_.erase(it);
    }
  }
  bool listens(std::string_view event) const;

 private:
  void new_page();
  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
  bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool on_delete_event();
  GdkWindow* gdk_window() const;

  static gboolean script_message_cb(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  static void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void load_changed_cb(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer);
  static void destroy_cb(GtkWidget*, gpointer);

  App::Impl& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<PageLink> page_;
  std::map<std::uint64_t, std::weak_ptr<WebviewChannel>> channels_;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listened_;
  std::function<void()> on_first_load_;
  std::function<void()> on_close_requested_;
  bool destroyed_ = false;
};

}  // namespace qor::desktop
