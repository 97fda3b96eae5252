// The notification-area icon, on GTK's thread. Where the desktop runs a
// status-notifier host (GNOME with its extension, KDE Plasma, most others
// now) the icon is a status-notifier item through libayatana-appindicator;
// otherwise it is the legacy embedded tray icon (GtkStatusIcon).
// Everything set before the icon exists (the tooltip, the menu) is kept and
// applied once it does; a tooltip set early is replaced by a later one.
// The removal of the icon runs on GTK's thread after Quit, so the tray must
// outlive the shell's main loop.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/gtk_main_linux.h"
#include "platform/tray.h"

namespace platform {
namespace {

// Whether the session bus has a status-notifier watcher with a host
// registered, i.e. something that shows status-notifier items.
bool statusNotifierHost() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool shown = false;
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  gboolean has = FALSE;
  if (owner) {
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
  }
  if (has) {
    GVariant* prop = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (prop) {
      GVariant* v = nullptr;
      g_variant_get(prop, "(v)", &v);
      shown = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
      if (v) g_variant_unref(v);
      g_variant_unref(prop);
    }
  }
  g_object_unref(bus);
  return shown;
}

// The image (ICO or PNG) as a pixbuf; null when it does not read.
GdkPixbuf* decode(const std::string& image) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()), image.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pix) g_object_ref(pix);
  g_object_unref(loader);
  return pix;
}

class gtkTray : public Tray {
 public:
  ~gtkTray() override { Quit(); }

  void Run(std::function<void()> onReady) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ended_) return;
    }
    RunOnGtkMain([this] { create(); });
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return ready_ || ended_; });
      if (ended_) return;
    }
    if (onReady) onReady();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return ended_; });
  }

  void SetIcon(std::string_view image) override {
    std::string copy(image);
    RunOnGtkMain([this, copy] {
      image_ = copy;
      if (icon_ || indicator_) applyIcon();
    });
  }

  void SetTooltip(const std::string& text) override {
    RunOnGtkMain([this, text] {
      tooltip_ = text;
      applyTooltip();
    });
  }

  void OnLeftClick(std::function<void()> action) override {
    RunOnGtkMain([this, action = std::move(action)] { click_ = action; });
  }

  void AddMenuItem(const std::string& label, const std::string& tooltip, std::function<void()> action) override {
    RunOnGtkMain([this, label, tooltip, action = std::move(action)] {
      GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
      gtk_widget_set_tooltip_text(item, tooltip.c_str());
      actions_.push_back(std::make_unique<std::function<void()>>(action));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer fn) {
                         auto& f = *static_cast<std::function<void()>*>(fn);
                         if (f) f();
                       }),
                       actions_.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(menu()), item);
      gtk_widget_show(item);
    });
  }

  void AddSeparator() override {
    RunOnGtkMain([this] {
      GtkWidget* sep = gtk_separator_menu_item_new();
      gtk_menu_shell_append(GTK_MENU_SHELL(menu()), sep);
      gtk_widget_show(sep);
    });
  }

  void Quit() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ended_) return;
      ended_ = true;
      cv_.notify_all();
      if (!ready_) return;
    }
    RunOnGtkMain([this] {
      GtkStatusIcon* icon;
      AppIndicator* indicator;
      {
        std::lock_guard<std::mutex> lock(mu_);
        icon = icon_;
        icon_ = nullptr;
        indicator = indicator_;
        indicator_ = nullptr;
      }
      if (icon) {
        gtk_status_icon_set_visible(icon, FALSE);
        g_object_unref(icon);
      }
      if (indicator) {
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator);
      }
      if (!iconDir_.empty()) {
        g_unlink((iconDir_ + "/icon.png").c_str());
        g_rmdir(iconDir_.c_str());
        iconDir_.clear();
      }
      if (menu_) gtk_widget_destroy(menu_);
      menu_ = nullptr;
    });
  }

 private:
  GtkWidget* menu() {
    if (!menu_) menu_ = gtk_menu_new();
    return menu_;
  }

  void create() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ended_) return;
    }
    if (statusNotifierHost()) return createIndicator();
    GtkStatusIcon* icon = gtk_status_icon_new();
    g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                       auto* t = static_cast<gtkTray*>(self);
                       if (t->click_) t->click_();
                     }),
                     this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* i, guint button, guint time, gpointer self) {
                       auto* t = static_cast<gtkTray*>(self);
                       gtk_menu_popup(GTK_MENU(t->menu()), nullptr, nullptr, gtk_status_icon_position_menu, i,
                                      button, time);
                     }),
                     this);
    if (!tooltip_.empty()) gtk_status_icon_set_tooltip_text(icon, tooltip_.c_str());
    gtk_status_icon_set_visible(icon, TRUE);
    std::lock_guard<std::mutex> lock(mu_);
    icon_ = icon;
    if (!image_.empty()) applyIcon();
    ready_ = true;
    cv_.notify_all();
  }

  // A status-notifier item: the host draws it from an image file, takes
  // the title as its tooltip and shows the menu on a click.
  void createIndicator() {
    // The item registers with the host only once it has an image, so the
    // image file comes first.
    std::string file = writeIconFile();
    AppIndicator* ind = app_indicator_new_with_path("ostrel-tray", file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                    iconDir_.c_str());
    if (const char* name = g_get_prgname()) app_indicator_set_title(ind, name);
    app_indicator_set_menu(ind, GTK_MENU(menu()));
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    std::lock_guard<std::mutex> lock(mu_);
    indicator_ = ind;
    applyTooltip();
    ready_ = true;
    cv_.notify_all();
  }

  // The image as a PNG file in a private folder (removed with the icon);
  // its path, empty without an image.
  std::string writeIconFile() {
    GdkPixbuf* pix = image_.empty() ? nullptr : decode(image_);
    if (!pix) return "";
    if (iconDir_.empty())
      if (gchar* dir = g_dir_make_tmp("ostrel-tray-XXXXXX", nullptr)) {
        iconDir_ = dir;
        g_free(dir);
      }
    std::string file = iconDir_ + "/icon.png";
    bool saved = !iconDir_.empty() && gdk_pixbuf_save(pix, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pix);
    return saved ? file : "";
  }

  void applyTooltip() {
    if (icon_) gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
    if (indicator_ && !tooltip_.empty()) app_indicator_set_title(indicator_, tooltip_.c_str());
  }

  void applyIcon() {
    if (indicator_) {
      std::string file = writeIconFile();
      if (!file.empty()) {
        app_indicator_set_icon_theme_path(indicator_, iconDir_.c_str());
        app_indicator_set_icon_full(indicator_, file.c_str(), "");
      }
    }
    if (!icon_) return;
    if (GdkPixbuf* pix = decode(image_)) {
      gtk_status_icon_set_from_pixbuf(icon_, pix);
      g_object_unref(pix);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, ended_ = false;
  GtkStatusIcon* icon_ = nullptr;       // legacy tray; written on GTK's thread under mu_
  AppIndicator* indicator_ = nullptr;   // status-notifier item; likewise

  // GTK's thread only.
  std::string image_, tooltip_;
  std::string iconDir_;  // the status-notifier item's image file lives here
  std::function<void()> click_;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<std::function<void()>>> actions_;
};

}  // namespace

std::unique_ptr<Tray> NewTray() { return std::make_unique<gtkTray>(); }

}  // namespace platform
