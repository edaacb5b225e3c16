#include "platform/notifications.hpp"

#include <gio/gio.h>

#include <memory>

#include "platform/gtk_internal.hpp"

namespace qor::desktop {
namespace {

struct PendingNotification {
  std::string app_name;
  std::string title;
  std::string body;
  std::function<void(std::string)> on_failure;

  void fail(GError* error) {
    std::string reason = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    if (on_failure) on_failure(std::move(reason));
  }
};

void notify_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    pending->fail(error);
    return;
  }
  g_variant_unref(reply);
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingNotification*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    std::unique_ptr<PendingNotification> owned(pending);
    owned->fail(error);
    return;
  }
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* args = g_variant_new("(susssasa{sv}i)", pending->app_name.c_str(), 0u, "", pending->title.c_str(),
                                 pending->body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         -1, nullptr, notify_done, pending);
  g_object_unref(bus);
}

}  // namespace

void show_desktop_notification(std::string app_name, std::string title, std::string body,
                               std::function<void(std::string reason)> on_failure) {
  auto* pending =
      new PendingNotification{std::move(app_name), std::move(title), std::move(body), std::move(on_failure)};
  // The bus's replies come back on the main context, as everything else of
  // the desktop does.
  run_on_main([pending] { g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, pending); });
}

}  // namespace qor::desktop
