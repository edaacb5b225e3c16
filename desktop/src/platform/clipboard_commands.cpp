#include "platform/clipboard_commands.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace qor::desktop {
namespace {

GtkClipboard* desktop_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

void text_arrived(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
  (*respond)(text ? Reply::text(text) : Reply::null());
}

}  // namespace

void add_clipboard_commands(CommandTable& table) {
  table.add("plugin:clipboard-manager|write_text", [](Call& call) {
    auto text = call.args().required<std::string>("text");
    if (!text) return Reply::failure(text.error());
    GtkClipboard* clipboard = desktop_clipboard();
    if (!clipboard) return Reply::failure("no clipboard on this display");
    gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
    return Reply::null();
  });
  // Reading waits for the owner of the clipboard, possibly another program:
  // the answer comes from the main loop when the text arrives.
  table.add_task("plugin:clipboard-manager|read_text", [](Call&, Responder respond) {
    GtkClipboard* clipboard = desktop_clipboard();
    if (!clipboard) {
      respond(Reply::failure("no clipboard on this display"));
      return;
    }
    gtk_clipboard_request_text(clipboard, text_arrived, new Responder(std::move(respond)));
  });
}

}  // namespace qor::desktop
