#include "platform/session_lock.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qor::desktop {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";

}  // namespace

struct SessionLockWatch::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(Handler h) : handler(std::move(h)) {}

  Handler handler;
  guint logind_watch = 0;
  guint screen_saver_watch = 0;
  GDBusConnection* system_bus = nullptr;
  GDBusConnection* session_bus = nullptr;
  guint sleep_signal = 0;
  guint lock_signal = 0;
  guint active_signal = 0;
  int inhibitor = -1;
  // Bumped whenever logind goes away, so that replies of an earlier
  // logind are dropped.
  unsigned logind_generation = 0;

  void logind_appeared(GDBusConnection* bus);
  void logind_vanished();
  void screen_saver_appeared(GDBusConnection* bus);
  void screen_saver_vanished();
  void take_inhibitor();
  void release_inhibitor();
  void find_session();
  void on_prepare_for_sleep(bool going_to_sleep);

  // A reply handler's view of the watch: nothing happens once the watch or
  // the logind it asked is gone.
  struct Pending {
    std::weak_ptr<Impl> impl;
    unsigned generation;
  };
  Pending* pending() { return new Pending{weak_from_this(), logind_generation}; }
  static std::shared_ptr<Impl> live(Pending* pending) {
    std::unique_ptr<Pending> owned(pending);
    auto impl = owned->impl.lock();
    if (!impl || impl->logind_generation != owned->generation || !impl->system_bus) return nullptr;
    return impl;
  }
};

void SessionLockWatch::Impl::logind_appeared(GDBusConnection* bus) {
  if (system_bus) return;
  system_bus = G_DBUS_CONNECTION(g_object_ref(bus));
  sleep_signal = g_dbus_connection_signal_subscribe(
      system_bus, kLogind, kManager, "PrepareForSleep", kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean sleeping = FALSE;
        g_variant_get(parameters, "(b)", &sleeping);
        static_cast<Impl*>(data)->on_prepare_for_sleep(sleeping != FALSE);
      },
      this, nullptr);
  take_inhibitor();
  find_session();
}

void SessionLockWatch::Impl::logind_vanished() {
  ++logind_generation;
  release_inhibitor();
  if (system_bus) {
    if (sleep_signal) g_dbus_connection_signal_unsubscribe(system_bus, sleep_signal);
    if (lock_signal) g_dbus_connection_signal_unsubscribe(system_bus, lock_signal);
    g_object_unref(system_bus);
  }
  sleep_signal = lock_signal = 0;
  system_bus = nullptr;
}

void SessionLockWatch::Impl::screen_saver_appeared(GDBusConnection* bus) {
  if (session_bus) return;
  session_bus = G_DBUS_CONNECTION(g_object_ref(bus));
  active_signal = g_dbus_connection_signal_subscribe(
      session_bus, kScreenSaver, kScreenSaver, "ActiveChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean active = FALSE;
        g_variant_get(parameters, "(b)", &active);
        if (active) static_cast<Impl*>(data)->handler(LockCause::ScreenSaver);
      },
      this, nullptr);
}

void SessionLockWatch::Impl::screen_saver_vanished() {
  if (session_bus) {
    if (active_signal) g_dbus_connection_signal_unsubscribe(session_bus, active_signal);
    g_object_unref(session_bus);
  }
  active_signal = 0;
  session_bus = nullptr;
}

// A delay inhibitor holds the computer's sleep back until it is released
// (logind waits a few seconds at most), so the vault is locked before the
// memory that holds its key is frozen.
void SessionLockWatch::Impl::take_inhibitor() {
  if (!system_bus || inhibitor >= 0) return;
  g_dbus_connection_call_with_unix_fd_list(
      system_bus, kLogind, kLogindPath, kManager, "Inhibit",
      g_variant_new("(ssss)", "sleep", "Qorvane", "Locks the vault before the computer sleeps", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GUnixFDList* fds = nullptr;
        GVariant* reply =
            g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, nullptr);
        int fd = -1;
        if (reply && fds) {
          gint32 index = -1;
          g_variant_get(reply, "(h)", &index);
          fd = g_unix_fd_list_get(fds, index, nullptr);
        }
        if (reply) g_variant_unref(reply);
        if (fds) g_object_unref(fds);
        auto impl = live(static_cast<Pending*>(data));
        if (!impl || impl->inhibitor >= 0) {
          if (fd >= 0) ::close(fd);
          return;
        }
        impl->inhibitor = fd;
      },
      pending());
}

void SessionLockWatch::Impl::release_inhibitor() {
  if (inhibitor >= 0) ::close(inhibitor);
  inhibitor = -1;
}

// The lock requests that concern this program are those of its own login
// session: the one named in XDG_SESSION_ID, or else the one this process
// belongs to.
void SessionLockWatch::Impl::find_session() {
  const char* id = std::getenv("XDG_SESSION_ID");
  const bool by_id = id != nullptr && *id != '\0';
  g_dbus_connection_call(
      system_bus, kLogind, kLogindPath, kManager, by_id ? "GetSession" : "GetSessionByPID",
      by_id ? g_variant_new("(s)", id) : g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto impl = live(static_cast<Pending*>(data));
        if (!reply) return;
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        if (impl && !impl->lock_signal) {
          impl->lock_signal = g_dbus_connection_signal_subscribe(
              impl->system_bus, kLogind, kSession, "Lock", path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
              [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
                static_cast<Impl*>(self)->handler(LockCause::SessionLock);
              },
              impl.get(), nullptr);
        }
        g_variant_unref(reply);
      },
      pending());
}

void SessionLockWatch::Impl::on_prepare_for_sleep(bool going_to_sleep) {
  if (going_to_sleep) {
    handler(LockCause::Suspend);
    release_inhibitor();
  } else {
    // Awake again: hold the next sleep back too.
    take_inhibitor();
  }
}

std::unique_ptr<SessionLockWatch> SessionLockWatch::start(Handler handler) {
  auto impl = std::make_shared<Impl>(std::move(handler));
  // The watches hold a plain pointer; the destructor removes them before the
  // state goes.
  impl->logind_watch = g_bus_watch_name(
      G_BUS_TYPE_SYSTEM, kLogind, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
        static_cast<Impl*>(data)->logind_appeared(bus);
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->logind_vanished(); }, impl.get(),
      nullptr);
  impl->screen_saver_watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kScreenSaver, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
        static_cast<Impl*>(data)->screen_saver_appeared(bus);
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->screen_saver_vanished(); },
      impl.get(), nullptr);
  return std::unique_ptr<SessionLockWatch>(new SessionLockWatch(std::move(impl)));
}

SessionLockWatch::~SessionLockWatch() {
  if (impl_->logind_watch) g_bus_unwatch_name(impl_->logind_watch);
  if (impl_->screen_saver_watch) g_bus_unwatch_name(impl_->screen_saver_watch);
  impl_->logind_vanished();
  impl_->screen_saver_vanished();
}

bool SessionLockWatch::logind_registered() const { return impl_->sleep_signal != 0; }
bool SessionLockWatch::screen_saver_registered() const { return impl_->active_signal != 0; }

}  // namespace qor::desktop
