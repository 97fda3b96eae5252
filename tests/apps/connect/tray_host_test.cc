// The notification-area icon against the desktop's two kinds of host, on a
// real display and a private session bus (tray_smoke.sh provides both):
// with a status-notifier watcher whose host is registered, the icon is a
// status-notifier item there, its image a file of the mark's pixels; with
// none, it falls back to the legacy tray icon and still becomes ready.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/gtk_main_linux.h"
#include "platform/tray.h"
#include "window_icon.h"

namespace {

constexpr char kWatcherXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

// A stand-in for the desktop's watcher: records who registers an item.
struct Watcher {
  std::mutex mu;
  std::condition_variable cv;
  std::string sender, item;
  guint owner = 0, object = 0;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;

  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* item = nullptr;
      g_variant_get(params, "(&s)", &item);
      std::lock_guard lock(w->mu);
      w->sender = sender;
      w->item = item;
      w->cv.notify_all();
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread task;

  // A connection of its own, served by a loop of its own: the icon's
  // side must see a separate peer, as on a real desktop.
  bool start() {
    std::promise<bool> up;
    auto started = up.get_future();
    task = std::thread([this, &up] {
      ctx = g_main_context_new();
      g_main_context_push_thread_default(ctx);
      loop = g_main_loop_new(ctx, FALSE);
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      bus = address ? g_dbus_connection_new_for_address_sync(
                          address,
                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, nullptr)
                    : nullptr;
      g_free(address);
      bool ok = bus != nullptr;
      if (ok) {
        info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vt = {&Watcher::call, &Watcher::get, nullptr, {}};
        object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vt, this,
                                                   nullptr, nullptr);
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        ok = r != nullptr;
        if (r) g_variant_unref(r);
      }
      up.set_value(ok);
      if (ok) g_main_loop_run(loop);
      if (bus) {
        g_dbus_connection_unregister_object(bus, object);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
      }
      if (info) g_dbus_node_info_unref(info);
      g_main_loop_unref(loop);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    return started.get();
  }
  void stop() {
    if (!task.joinable()) return;
    g_main_context_invoke(ctx, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
    task.join();
  }
  ~Watcher() { stop(); }

  // The registered item's property, as text.
  std::string property(const char* name) {
    std::string path = item.starts_with("/") ? item : "/StatusNotifierItem";
    GVariant* r = g_dbus_connection_call_sync(bus, sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                              "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                              G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return "";
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string out = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
    if (v) g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }
};

// Waits until GTK's thread has run everything queued so far (the icon's
// removal among it), so a tray may then be destroyed.
void drainGtk() {
  std::promise<void> done;
  auto f = done.get_future();
  platform::RunOnGtkMain([&done] { done.set_value(); });
  f.wait();
}

// Ends the icon and waits for it to be gone.
struct Ending {
  platform::Tray& tray;
  std::thread& task;
  ~Ending() {
    tray.Quit();
    if (task.joinable()) task.join();
    drainGtk();
  }
};

class TrayHost : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS") || !gtk_init_check(nullptr, nullptr))
      return;
    ready = true;
    loop = std::thread([] { gtk_main(); });
  }
  static void TearDownTestSuite() {
    if (!ready) return;
    platform::RunOnGtkMain([] { gtk_main_quit(); });
    loop.join();
  }
  void SetUp() override {
    if (!ready) GTEST_SKIP() << "needs a display and a session bus (tests/apps/connect/tray_smoke.sh)";
  }

  // Runs a tray until its icon is ready; true when it became ready.
  bool runTray(platform::Tray& tray, std::thread& task) {
    std::promise<void> shown;
    auto f = shown.get_future();
    tray.SetIcon(window::trayIconImage());
    tray.SetTooltip("the tooltip");
    task = std::thread([&tray, s = std::move(shown)]() mutable { tray.Run([&s] { s.set_value(); }); });
    return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

  static inline bool ready = false;
  static inline std::thread loop;
};

TEST_F(TrayHost, AStatusNotifierItemWhereTheDesktopHasAHost) {
  Watcher w;
  ASSERT_TRUE(w.start());
  auto tray = platform::NewTray();
  std::thread task;
  Ending end{*tray, task};
  ASSERT_TRUE(runTray(*tray, task));
  {
    std::unique_lock lock(w.mu);
    ASSERT_TRUE(w.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !w.item.empty(); }))
        << "no status-notifier item was registered";
  }
  // The host draws the icon from the named file in the theme path.
  std::string name = w.property("IconName"), dir = w.property("IconThemePath");
  std::string file = name.starts_with("/") ? name : dir + "/" + name + ".png";
  GdkPixbuf* pix = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(pix, nullptr) << "icon " << name << " in " << dir;
  EXPECT_EQ(gdk_pixbuf_get_width(pix), 256);
  const guchar* p = gdk_pixbuf_get_pixels(pix) + int(0.36 * 256) * gdk_pixbuf_get_rowstride(pix) + int(0.4 * 256) * 4;
  EXPECT_GT(p[0], 200);  // the upper arrow's pink
  EXPECT_LT(p[1], 120);
  g_object_unref(pix);
  EXPECT_EQ(w.property("Title"), "the tooltip");
}

TEST_F(TrayHost, TheLegacyTrayIconWhereThereIsNoHost) {
  auto tray = platform::NewTray();
  std::thread task;
  Ending end{*tray, task};
  EXPECT_TRUE(runTray(*tray, task));
}

}  // namespace
