#include "platform/clipboard_watch.hpp"

#include <gtk/gtk.h>

#include <string_view>
#include <vector>

#include "shell/clipboard_capture.hpp"

namespace qor::desktop {

struct ClipboardWatch::State : std::enable_shared_from_this<ClipboardWatch::State> {
  std::function<void(std::string)> on_copied;
  GtkClipboard* clipboard = nullptr;
  gulong handler = 0;
};

namespace {

using Weak = std::weak_ptr<ClipboardWatch::State>;

void text_received(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
  auto state = weak->lock();
  if (state && text != nullptr) state->on_copied(text);
}

void targets_received(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
  std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
  if (atoms == nullptr || count <= 0 || weak->expired()) return;
  std::vector<std::string> targets;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    targets.emplace_back(name ? name : "");
    g_free(name);
  }
  if (!clipboard_may_be_read(targets) || !gtk_targets_include_text(atoms, count)) return;
  gtk_clipboard_request_text(clipboard, text_received, weak.release());
}

// A copy made in this program leaves one of its own windows owning the
// selection; another program's owner is foreign to this process.
bool owned_here(const GdkEventOwnerChange* event) {
  return event->owner != nullptr && gdk_window_get_window_type(event->owner) != GDK_WINDOW_FOREIGN;
}

void owner_changed(GtkClipboard* clipboard, GdkEvent* event, gpointer data) {
  if (event == nullptr || event->type != GDK_OWNER_CHANGE) return;
  const auto* change = reinterpret_cast<const GdkEventOwnerChange*>(event);
  if (change->reason != GDK_OWNER_CHANGE_NEW_OWNER || owned_here(change)) return;
  auto* state = static_cast<ClipboardWatch::State*>(data);
  // The state lives as long as the watch; the pending request only weakly.
  auto weak = std::make_unique<Weak>(state->weak_from_this());
  gtk_clipboard_request_targets(clipboard, targets_received, weak.release());
}

ClipboardCapture capture_for_display(GdkDisplay* display) {
  if (display == nullptr) return ClipboardCapture::None;
  const std::string_view type = G_OBJECT_TYPE_NAME(display);
  if (type == "GdkX11Display") return ClipboardCapture::Always;
  if (type == "GdkWaylandDisplay") return ClipboardCapture::OnFocus;
  return ClipboardCapture::None;
}

}  // namespace

std::unique_ptr<ClipboardWatch> ClipboardWatch::start(std::function<void(std::string text)> on_copied) {
  GdkDisplay* display = gdk_display_get_default();
  const ClipboardCapture capture = capture_for_display(display);
  auto state = std::make_shared<State>();
  state->on_copied = std::move(on_copied);
  if (capture != ClipboardCapture::None) {
    state->clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    state->handler = g_signal_connect(state->clipboard, "owner-change", G_CALLBACK(owner_changed), state.get());
  }
  return std::unique_ptr<ClipboardWatch>(new ClipboardWatch(std::move(state), capture));
}

ClipboardWatch::~ClipboardWatch() {
  if (state_->clipboard && state_->handler) g_signal_handler_disconnect(state_->clipboard, state_->handler);
}

}  // namespace qor::desktop
