#include "platform/notifications.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk_internal.hpp"
#include "platform/notification_text.hpp"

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

void send_notification(GDBusConnection* bus, PendingNotification* pending, const std::vector<std::string>& caps) {
  const std::string body = notification_body_for(pending->body, caps);
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* args = g_variant_new("(susssasa{sv}i)", pending->app_name.c_str(), 0u, "", pending->title.c_str(),
                                 body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         -1, nullptr, notify_done, pending);
}

void capabilities_ready(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingNotification*>(data);
  GDBusConnection* bus = G_DBUS_CONNECTION(source);
  // A server that cannot say what it reads is sent escaped text: at worst it
  // shows entities, never a link or an image.
  std::vector<std::string> caps{"body-markup"};
  GVariant* reply = g_dbus_connection_call_finish(bus, result, nullptr);
  if (reply != nullptr) {
    caps.clear();
    GVariantIter* iter = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &cap)) caps.emplace_back(cap);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
  }
  send_notification(bus, pending, caps);
  g_object_unref(bus);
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
  // Whether the server reads the body as markup decides how it is sent; the
  // bus reference taken here goes once the notification has been sent.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, capabilities_ready, pending);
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
