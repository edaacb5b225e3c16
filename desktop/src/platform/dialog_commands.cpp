#include "platform/dialog_commands.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialog_options.hpp"
#include "platform/gtk_internal.hpp"

namespace qor::desktop {
namespace {

enum class DialogKind { open, save };

// Lives as long as the dialog widget. A dialog destroyed without an answer
// (its window closed under it) drops the responder, which then answers
// with a failure, so the page never waits forever.
struct PendingDialog {
  Responder respond;
  bool multiple = false;
};

std::string text_of_filename(const char* filename) {
  // Paths reach the page as text; a name that is not valid UTF-8 gets the
  // replacement character where it breaks.
  gchar* display = g_filename_display_name(filename);
  std::string out(display);
  g_free(display);
  return out;
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* at = names; at != nullptr; at = at->next) {
    out.push_back(text_of_filename(static_cast<const char*>(at->data)));
  }
  g_slist_free_full(names, g_free);
  return out;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  const bool accepted = response == GTK_RESPONSE_ACCEPT;
  const auto paths = accepted ? chosen_paths(GTK_FILE_CHOOSER(dialog)) : std::vector<std::string>{};
  pending->respond(Reply::value_json(open_dialog_reply(paths, pending->multiple, !accepted)));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& filter : filters) {
    const auto patterns = filter_patterns(filter);
    if (patterns.empty()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& pattern : patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

void set_start(GtkFileChooser* chooser, const DialogOptions& options, DialogKind kind) {
  if (!options.default_path) return;
  const std::string& path = *options.default_path;
  const auto start = dialog_start(path, g_file_test(path.c_str(), G_FILE_TEST_IS_DIR));
  if (start.folder) gtk_file_chooser_set_current_folder(chooser, start.folder->c_str());
  if (!start.name) return;
  if (kind == DialogKind::save) {
    gtk_file_chooser_set_current_name(chooser, start.name->c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// GTK's chooser opens an Open or Select Folder dialog on its recent files,
// with the bar above the list (path bar and location field) slid away. Ctrl+L
// slides that bar in and hands the focus to the location field at once, but
// the field only joins the window on the slide's first frame: key presses
// that come before it (the release of Ctrl+L itself, a path typed or pasted
// quickly while the machine is busy) are sent to a field that is not there
// yet, which GTK refuses with a critical, and they are lost. Without the
// slide the field is in place as soon as it has the focus.
void show_without_sliding(GtkWidget* widget) {
  if (GTK_IS_REVEALER(widget)) {
    gtk_revealer_set_transition_type(GTK_REVEALER(widget), GTK_REVEALER_TRANSITION_TYPE_NONE);
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { show_without_sliding(child); }, nullptr);
  }
}

GtkWindow* calling_window(Call& call) {
  auto* window = dynamic_cast<WebWindow*>(call.platform().window(call.window_label()));
  if (window == nullptr || window->view() == nullptr) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(window->view()));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void show_dialog(Call& call, Responder respond, DialogKind kind) {
  auto options = read_dialog_options(call.args());
  if (!options) {
    respond(Reply::failure(options.error()));
    return;
  }
  GtkWindow* parent = calling_window(call);
  const bool folder = kind == DialogKind::open && options->directory;
  const GtkFileChooserAction action = kind == DialogKind::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : folder                 ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = kind == DialogKind::save ? "_Save" : folder ? "_Select" : "_Open";
  const char* fallback_title = kind == DialogKind::save ? "Save File" : folder ? "Select Folder" : "Open File";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(options->title ? options->title->c_str() : fallback_title, parent,
                                                  action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const bool multiple = kind == DialogKind::open && options->multiple;
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (kind == DialogKind::save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!folder) add_filters(chooser, options->filters);
  set_start(chooser, *options, kind);
  show_without_sliding(dialog);

  auto* pending = new PendingDialog{std::move(respond), multiple};
  g_object_set_data_full(G_OBJECT(dialog), "qor-pending-dialog", pending,
                         [](gpointer data) { delete static_cast<PendingDialog*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace

void add_dialog_commands(CommandTable& table) {
  table.add_task("plugin:dialog|open",
                 [](Call& call, Responder respond) { show_dialog(call, std::move(respond), DialogKind::open); });
  table.add_task("plugin:dialog|save",
                 [](Call& call, Responder respond) { show_dialog(call, std::move(respond), DialogKind::save); });
}

}  // namespace qor::desktop
