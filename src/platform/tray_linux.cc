// The notification-area icon on GtkStatusIcon, which lives on GTK's thread.
// Everything set before the icon exists (the tooltip, the menu) is kept and
// applied once it does; a tooltip set early is replaced by a later one.
// The removal of the icon runs on GTK's thread after Quit, so the tray must
// outlive the shell's main loop.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/gtk_main_linux.h"
#include "platform/tray.h"

namespace platform {
namespace {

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
      if (icon_) applyIcon();
    });
  }

  void SetTooltip(const std::string& text) override {
    RunOnGtkMain([this, text] {
      tooltip_ = text;
      if (icon_) gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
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
      {
        std::lock_guard<std::mutex> lock(mu_);
        icon = icon_;
        icon_ = nullptr;
      }
      if (icon) {
        gtk_status_icon_set_visible(icon, FALSE);
        g_object_unref(icon);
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

  void applyIcon() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image_.data()), image_.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_status_icon_set_from_pixbuf(icon_, pix);
    g_object_unref(loader);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, ended_ = false;
  GtkStatusIcon* icon_ = nullptr;  // written on GTK's thread under mu_

  // GTK's thread only.
  std::string image_, tooltip_;
  std::function<void()> click_;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<std::function<void()>>> actions_;
};

}  // namespace

std::unique_ptr<Tray> NewTray() { return std::make_unique<gtkTray>(); }

}  // namespace platform
