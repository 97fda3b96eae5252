// The desktop shell on GTK 3 and WebKitGTK. The page comes from a scheme of
// our own whose requests are answered by the program's handler on a task of
// their own; the reply goes back to the window's thread, the only one that
// may touch GTK. Window operations from other tasks are queued there too.
//
// WebKitGTK's own downloads cannot read a scheme of ours: one it is asked
// for fails ("The URL can't be shown"), and a navigation's reply turned
// into one ends silently. So the shell, which holds every reply's bytes,
// saves an attachment itself and keeps the web view on its page. A window
// has no way back, so a link of the page answered with an error keeps the
// page too, and the user is told what failed.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/path.h"
#include "platform/desktop_shell.h"
#include "platform/display_loss_linux.h"
#include "platform/filesystem.h"
#include "platform/gtk_main_linux.h"
#include "platform/known_folders.h"
#include "platform/page_refusal.h"
#include "platform/single_instance.h"

namespace platform {
namespace {

class gtkShell;

// Where an attachment went: path is empty when it could not be saved, and
// err then says why.
struct saved {
  std::string name, folder, path;
  std::optional<base::Error> err;
};

struct pending {
  gtkShell* shell;
  WebKitURISchemeRequest* req;
  PageRequest in;
  PageResponse out;
  bool navigation = false;  // the page's own navigation asked for it
  std::optional<saved> download;
  std::optional<std::string> refused;  // an error's text, for a link of the page
};

// The file name a successful reply offers as an attachment, or none when
// it is no attachment. Only the name's last part is kept and its control
// characters and leading dots are dropped; nothing left gives "download".
std::optional<std::string> attachmentName(const PageResponse& r) {
  if (r.status < 200 || r.status > 299) return std::nullopt;
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : r.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  char* kind = nullptr;
  GHashTable* params = nullptr;
  std::optional<std::string> out;
  if (soup_message_headers_get_content_disposition(h, &kind, &params) && g_ascii_strcasecmp(kind, "attachment") == 0) {
    const char* given = static_cast<const char*>(g_hash_table_lookup(params, "filename"));
    std::string name = given ? given : "";
    if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    name.erase(0, name.find_first_not_of('.'));
    out = name.empty() ? "download" : name;
  }
  g_free(kind);
  if (params) g_hash_table_destroy(params);
  g_boxed_free(SOUP_TYPE_MESSAGE_HEADERS, h);  // unref or free, as the libsoup version has it
  return out;
}

// The user's Downloads folder: the desktop's own choice (user-dirs.dirs),
// else XDG_DOWNLOAD_DIR, else "Downloads" in the home folder.
std::string downloadsFolder() {
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); d && *d) return d;
  if (auto e = Getenv("XDG_DOWNLOAD_DIR"); e && g_path_is_absolute(e->c_str())) return *e;
  return base::filepath::Join(g_get_home_dir(), "Downloads");
}

// Writes body into the Downloads folder under name, or the first of
// "NAME (1).EXT", "NAME (2).EXT", ... not yet taken: a file already there
// is never replaced. A file cut short is removed again.
saved saveDownload(const std::string& name, std::string_view body) {
  saved out{name, downloadsFolder(), {}, {}};
  FileSystem& fs = RealFileSystem();
  if (auto st = fs.MkdirAll(out.folder, 0755); !st) {
    out.err = st.error();
    return out;
  }
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  for (int i = 0; i < 1000; i++) {
    std::string candidate = i == 0 ? name : name.substr(0, dot) + " (" + std::to_string(i) + ")" + name.substr(dot);
    std::string path = base::filepath::Join(out.folder, candidate);
    auto f = fs.OpenWrite(path, 0644, WriteMode::kExclusive);
    if (!f && IsExist(f.error())) continue;
    if (!f) {
      out.err = f.error();
      return out;
    }
    out.name = candidate;
    base::Outcome st = (*f)->Write(body);
    if (st) st = (*f)->Close();
    if (!st) {
      (void)(*f)->Close();
      (void)fs.Remove(path);
      out.err = st.error();
      return out;
    }
    out.path = path;
    return out;
  }
  out.err = base::Error("every name from " + name + " to its 999th number is taken");
  return out;
}

class gtkShell : public DesktopShell, public WindowContext {
 public:
  base::Outcome Run(const WindowOptions& options) override;

  base::Result<std::vector<Screen>> Screens() override;
  void SetSize(int width, int height) override {
    onMain([this, width, height] {
      askedWidth_ = width;
      askedHeight_ = height;
      gtk_window_resize(GTK_WINDOW(window_), width, height);
    });
  }
  void Centre() override {
    onMain([this] { centreNow(); });
  }
  void Unminimise() override {
    onMain([this] { gtk_window_deiconify(GTK_WINDOW(window_)); });
  }
  void Show() override {
    onMain([this] {
      gtk_widget_show_all(window_);
      gtk_window_present(GTK_WINDOW(window_));
    });
  }
  void Hide() override {
    onMain([this] { gtk_widget_hide(window_); });
  }
  void SetAlwaysOnTop(bool on) override {
    onMain([this, on] { gtk_window_set_keep_above(GTK_WINDOW(window_), on); });
  }
  void Quit() override {
    onMain([this] {
      quitting_ = true;
      gtk_main_quit();
    });
  }

 private:
  // Runs fn on the window's thread while the window lives; dropped after.
  void onMain(std::function<void()> fn) {
    if (!running_) return;
    RunOnGtkMain([this, fn = std::move(fn)] {
      if (window_) fn();
    });
  }
  void centreNow();
  static void onScheme(WebKitURISchemeRequest* req, gpointer self);
  static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onSignal(gpointer self) {
    auto* s = static_cast<gtkShell*>(self);
    if (s->opts_->onSessionEnd) {
      s->opts_->onSessionEnd();
    } else {
      s->quitting_ = true;
      gtk_main_quit();
    }
    return G_SOURCE_CONTINUE;
  }
  void answer(pending* p);
  void say(GtkMessageType kind, const std::string& primary, const std::string& secondary, const std::string& line);
  void tellSaved(const saved& d);
  void tellRefused(const std::string& uri, const std::string& why);

  const WindowOptions* opts_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::atomic<bool> running_{false};
  bool quitting_ = false;
  // The last size asked for: a resize takes effect later, so centring
  // goes by it rather than by the size the window has now.
  int askedWidth_ = 0, askedHeight_ = 0;
  // The window's thread only: the address the page is navigating to (its
  // request is that navigation's), and the last one whose reply the shell
  // handled itself (a download, an error): the web view stays on its page.
  std::string navigating_, keepPageFor_;

  std::mutex inflightMu_;
  std::condition_variable inflightDone_;
  int inflight_ = 0;
};

void gtkShell::centreNow() {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gw = gtk_widget_get_window(window_);
  GdkMonitor* mon = gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
  if (!mon) mon = gdk_display_get_monitor(display, 0);
  if (!mon) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(mon, &area);
  int w = askedWidth_, h = askedHeight_;
  if (w <= 0 || h <= 0) gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

base::Result<std::vector<Screen>> gtkShell::Screens() {
  if (!running_) return base::Fail("the window is not running");
  auto done = std::make_shared<std::promise<std::vector<Screen>>>();
  auto result = done->get_future();
  RunOnGtkMain([this, done] {
    std::vector<Screen> out;
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gw = gtk_widget_get_window(window_);
    GdkMonitor* current = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; i++) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      out.push_back({g.width, g.height, m == current, gdk_monitor_is_primary(m) != FALSE});
    }
    done->set_value(std::move(out));
  });
  return result.get();
}

gboolean gtkShell::onDelete(GtkWidget* w, GdkEvent*, gpointer self) {
  auto* s = static_cast<gtkShell*>(self);
  if (s->quitting_ || !s->opts_->hideOnClose) {
    s->quitting_ = true;
    gtk_main_quit();
    return TRUE;
  }
  gtk_widget_hide(w);
  return TRUE;
}

void gtkShell::onScheme(WebKitURISchemeRequest* req, gpointer self) {
  auto* s = static_cast<gtkShell*>(self);
  auto* p = new pending{s, req, {}, {}};
  g_object_ref(req);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  p->in.method = method ? method : "GET";
  p->in.uri = webkit_uri_scheme_request_get_uri(req);
  p->navigation = !s->navigating_.empty() && s->navigating_ == p->in.uri;
  if (p->navigation) s->navigating_.clear();
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<PageRequest*>(out)->headers.emplace_back(name, value);
        },
        &p->in);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(req)) {
    char buf[16384];
    for (;;) {
      gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      p->in.body.append(buf, static_cast<size_t>(n));
    }
    g_object_unref(body);
  }
  {
    std::lock_guard<std::mutex> lock(s->inflightMu_);
    s->inflight_++;
  }
  std::thread([p] {
    // The window's thread frees p in answer, possibly before this task
    // runs another line, so the shell is taken out of it first.
    gtkShell* shell = p->shell;
    shell->opts_->page(p->in, p->out);
    // Saved here, off the window's thread: a large file or a slow disk
    // must not freeze the window.
    if (p->navigation) {
      if (auto name = attachmentName(p->out))
        p->download = saveDownload(*name, p->out.body);
      else if (p->out.status >= 400 && p->in.uri != shell->opts_->scheme + "://" + shell->opts_->host + "/")
        p->refused = p->out.body;
    }
    RunOnGtkMain([p] { p->shell->answer(p); });
    std::lock_guard<std::mutex> lock(shell->inflightMu_);
    if (--shell->inflight_ == 0) shell->inflightDone_.notify_all();
  }).detach();
}

gboolean gtkShell::onPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self) {
  auto* s = static_cast<gtkShell*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    s->navigating_ = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitURIResponse* r = webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(d));
    if (!s->keepPageFor_.empty() && s->keepPageFor_ == webkit_uri_response_get_uri(r)) {
      s->keepPageFor_.clear();
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
  }
  return FALSE;  // WebKit's own choice
}

// Tells the user in a message dialog of the window, and the log in a line.
void gtkShell::say(GtkMessageType kind, const std::string& primary, const std::string& secondary,
                   const std::string& line) {
  if (opts_->onDownload) opts_->onDownload(line);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, kind,
                                             GTK_BUTTONS_CLOSE, "%s", primary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), opts_->title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void gtkShell::tellSaved(const saved& d) {
  if (d.path.empty())
    say(GTK_MESSAGE_ERROR, "\"" + d.name + "\" was not saved",
        "It could not be written to your Downloads folder, " + d.folder +
            ". Check that the folder exists and that you may save files in it, then try again.",
        "could not save the download \"" + d.name + "\" in " + d.folder + ": " + d.err->Message());
  else
    say(GTK_MESSAGE_INFO, "Saved \"" + d.name + "\"", "It is in your Downloads folder: " + d.path,
        "saved the download \"" + d.name + "\" as " + d.path);
}

void gtkShell::tellRefused(const std::string& uri, const std::string& why) {
  PageRefusal r = RefusedNavigation(uri, why);
  say(GTK_MESSAGE_ERROR, r.primary, r.secondary, r.line);
}

void gtkShell::answer(pending* p) {
  // Before the reply reaches the web view, whose decision on it comes next.
  if (p->download || p->refused) keepPageFor_ = p->in.uri;
  GBytes* bytes = g_bytes_new(p->out.body.data(), p->out.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(p->out.body.size()));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(p->out.status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string contentType = "text/plain; charset=utf-8";
  for (const auto& [k, v] : p->out.headers) {
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) contentType = v;
    soup_message_headers_append(h, k.c_str(), v.c_str());
  }
  webkit_uri_scheme_response_set_content_type(r, contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(p->req, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(p->req);
  if (p->download && window_) tellSaved(*p->download);
  if (p->refused && window_) tellRefused(p->in.uri, *p->refused);
  delete p;
}

base::Outcome gtkShell::Run(const WindowOptions& o) {
  opts_ = &o;
  std::unique_ptr<InstanceLock> lock;
  if (!o.instanceId.empty()) {
    // A wake that comes while the window is still being built is queued
    // for the main loop rather than dropped; the program decides what a
    // wake before its start-up means.
    auto claim = ClaimInstance(o.instanceId, [&o] {
      if (o.onSecondInstance) RunOnGtkMain(o.onSecondInstance);
    });
    if (!claim) return std::unexpected(claim.error());
    if (claim->AlreadyRunning()) return {};
    lock = std::move(claim->lock);
  }
  // GLib turns the signals into main-loop events whichever task the
  // kernel hands them to. They are taken before GTK starts, which can take
  // seconds (the accessibility bus) after the display already shows a
  // window of the program: a session that ends meanwhile still closes the
  // program cleanly once the loop runs, rather than killing it.
  std::vector<guint> sources;
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    sources.push_back(g_unix_signal_add(sig, &gtkShell::onSignal, this));
  // When the display goes away while Xlib is writing to it, the write must
  // fail into Xlib's I/O error handler, which has the program say why it
  // ends; a SIGPIPE would end it at once without a word.
  ::signal(SIGPIPE, SIG_IGN);
  if (!gtk_init_check(nullptr, nullptr)) {
    for (guint id : sources) g_source_remove(id);
    return base::Fail("cannot open the display");
  }
  WatchDisplayLoss(o.onDisplayLost);
  if (o.dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", o.dataDir.c_str(), "base-cache-directory", (o.dataDir + "/cache").c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web, o.scheme.c_str(), &gtkShell::onScheme, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(sec, o.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, o.scheme.c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  askedWidth_ = o.width;
  askedHeight_ = o.height;
  gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
  GdkGeometry hints{};
  hints.min_width = o.minWidth;
  hints.min_height = o.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (!o.icon.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(o.icon.data()), o.icon.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(window_), pix);
    g_object_unref(loader);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(&gtkShell::onDelete), this);

  GtkWidget* view = webkit_web_view_new_with_context(web);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&gtkShell::onPolicy), this);
  GdkRGBA bg{o.background.r / 255.0, o.background.g / 255.0, o.background.b / 255.0, o.background.a / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
  gtk_container_add(GTK_CONTAINER(window_), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (o.scheme + "://" + o.host + "/").c_str());

  gtk_widget_show(view);
  if (o.startHidden) {
    gtk_widget_realize(window_);
  } else {
    gtk_widget_show_all(window_);
  }
  running_ = true;
  if (o.onStartup) RunOnGtkMain([this, &o] { o.onStartup(*this); });
  gtk_main();
  running_ = false;
  for (guint id : sources) g_source_remove(id);

  // The page handler belongs to the caller: no request task may still be in
  // it once Run returns.
  {
    std::unique_lock<std::mutex> l(inflightMu_);
    inflightDone_.wait(l, [this] { return inflight_ == 0; });
  }
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  gtk_widget_destroy(window_);
  window_ = nullptr;
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  g_object_unref(web);
  // Only now: the teardown above still talks to the display, and a display
  // lost meanwhile must still be told rather than end the program silently.
  WatchDisplayLoss(nullptr);
  return {};
}

}  // namespace

std::unique_ptr<DesktopShell> NewDesktopShell() { return std::make_unique<gtkShell>(); }

}  // namespace platform
