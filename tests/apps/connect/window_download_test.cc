// The support file, downloaded in the real window: the program runs over
// the GTK shell on a virtual display (tray_smoke.sh gives it one and a
// session bus), signed in, and the page's own "Download a support file"
// link is clicked by a script added to the page. The file must arrive in
// the user's Downloads folder whole, beside an older file of the same name
// that it leaves alone; the window must say where it went, the log must
// name it, and the page must stay on the panel. A Downloads folder that
// cannot be made is said as such, and nothing is saved; so is a support
// file that cannot be made, and the window stays on the panel, which it
// could never get back to.
//
// Each test needs a process of its own (GLib reads the user's folders
// once), so CMake runs them one by one.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "connect.h"
#include "queue/queue.h"
#include "status/status.h"
#include "fakebackend/fake_backend.h"
#include "platform/gtk_main_linux.h"
#include "storetest/env.h"
#include "storetest/eventually.h"
#include "storetest/temp_dir.h"
#include "testing/fake_tray.h"
#include "web/setup.h"

namespace window {
namespace {

// Opens the settings drawer until its support link shows, then clicks it
// once, as the shop would. Whether the page ever says it lost its agent
// meanwhile is told to the shell by a request for "/lost-seen".
constexpr char kClicker[] =
    "<script>(function () {"
    "  new MutationObserver(function () {"
    "    var m = document.getElementById('main');"
    "    if (!window.__lost && m && m.textContent.indexOf('lost its agent') >= 0) {"
    "      window.__lost = true; fetch('/lost-seen');"
    "    }"
    "  }).observe(document.body, {childList: true, subtree: true, characterData: true});"
    "  var t = setInterval(function () {"
    "    var a = document.querySelector('a[href=\"/bundle\"]');"
    "    if (!a) { document.getElementById('gear').click(); return; }"
    "    clearInterval(t);"
    "    a.click();"
    "  }, 200);"
    "})();</script>";

// The real GTK shell with the test's hands on it: the page gets the clicker,
// the support file's reply is kept (and an older file of its name is put in
// the Downloads folder first), requests for the state are counted, and the
// log's download lines and the window are kept for the test.
class ClickingShell : public platform::DesktopShell {
 public:
  explicit ClickingShell(std::string downloads, bool click = true) : downloads_(std::move(downloads)), click_(click) {}

  base::Outcome Run(const platform::WindowOptions& options) override {
    platform::WindowOptions o = options;
    o.page = [this, page = options.page](const platform::PageRequest& in, platform::PageResponse& out) {
      page(in, out);
      std::string uri = in.uri;
      if (uri.ends_with("://" + host_ + "/")) {
        size_t end = out.body.rfind("</body>");
        if (end != std::string::npos && click_) out.body.insert(end, kClicker);
      } else if (uri.ends_with("/lost-seen")) {
        lost_ = true;
      } else if (uri.find("/api/state") != std::string::npos) {
        states_++;
      } else if (uri.ends_with("/bundle")) {
        std::lock_guard lock(mu_);
        bundle_ = out.body;
        for (const auto& [k, v] : out.headers)
          if (k == "Content-Disposition") disposition_ = v;
        std::smatch m;
        if (!downloads_.empty() && std::regex_search(disposition_, m, std::regex("filename=\"([^\"]+)\"")))
          storetest::WriteAll(downloads_ + "/" + m[1].str(), "an earlier file of the same name");
      }
    };
    o.onDownload = [this, next = options.onDownload](const std::string& line) {
      {
        std::lock_guard lock(mu_);
        lines_.push_back(line);
      }
      if (next) next(line);
    };
    o.onStartup = [this, next = options.onStartup](platform::WindowContext& ctx) {
      ctx_ = &ctx;
      if (next) next(ctx);
    };
    host_ = o.host;
    return real_->Run(o);
  }

  std::unique_ptr<platform::DesktopShell> real_ = platform::NewDesktopShell();
  std::string downloads_, host_;
  bool click_;
  std::atomic<bool> lost_{false};  // the page said it had lost its agent
  std::atomic<platform::WindowContext*> ctx_{nullptr};
  std::atomic<int> states_{0};
  std::mutex mu_;
  std::string bundle_, disposition_;
  std::vector<std::string> lines_;
};

struct Dialog {
  bool shown = false;
  GtkMessageType kind = GTK_MESSAGE_OTHER;
  std::string title, text, secondary;
};

// The message dialog the window shows now, if any; read on GTK's thread.
Dialog shownDialog() {
  auto done = std::make_shared<std::promise<Dialog>>();
  auto result = done->get_future();
  platform::RunOnGtkMain([done] {
    Dialog d;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
      gchar *text = nullptr, *secondary = nullptr;
      g_object_get(w->data, "text", &text, "secondary-text", &secondary, "message-type", &d.kind, nullptr);
      d.shown = true;
      d.text = text ? text : "";
      d.secondary = secondary ? secondary : "";
      d.title = gtk_window_get_title(GTK_WINDOW(w->data)) ?: "";
      g_free(text);
      g_free(secondary);
    }
    g_list_free(all);
    done->set_value(d);
  });
  return result.get();
}

class WindowDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    storetest::SetEnv("HOME", dir / "home");
    storetest::SetEnv("XDG_CONFIG_HOME", dir / "xdg");
    storetest::SetEnv("XDG_DOWNLOAD_DIR", nullptr);
    storetest::SetEnv("OSTREL_CONFIG_DIR", dir / "settings");
    storetest::SetEnv("OSTREL_MACHINE_KEY", dir / "machine.key");
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "xdg");
    // Signed in through the panel's own sign-in, so the window opens on
    // the status screen and its settings drawer.
    fakebackend::FakeBackend fake;
    fake.AddUser("ann@shop.example", "pw");
    auto setup = web::NewSetup(dir / "config", "2026.10.08", fake.BaseUrl(), nullptr);
    ASSERT_TRUE(setup) << setup.error().Message();
    (*setup)->SetFolderSearch([](const base::Context&) { return std::vector<discover::Candidate>{}; });
    auto st = (*setup)->SignIn(base::Context::Background(), "ann@shop.example", "pw", "");
    ASSERT_TRUE(st) << st.error().Message();
    // An export folder, empty: the support file reports on it.
    std::filesystem::create_directories(dir / "ems");
    ASSERT_TRUE(config::Update(dir / "config", [&](config::Config& c) { c.WatchDir = dir / "ems"; }));
  }

  // Runs the program until a download line is logged and the page has
  // asked for its state again since (so it is still the panel), then
  // closes the window.
  void run(ClickingShell& shell) {
    Deps d{shell, tray, nullptr, dir / "config", dir / "cache", dir / "tmp", out, err, false};
    std::thread program([&] { rc = Main({}, d); });
    bool logged = storetest::Eventually(
        [&] {
          std::lock_guard lock(shell.mu_);
          return !shell.lines_.empty();
        },
        std::chrono::seconds(90), std::chrono::milliseconds(50));
    if (logged) {
      dialog = shownDialog();
      int before = shell.states_;
      stayed = storetest::Eventually([&] { return shell.states_ > before; }, std::chrono::seconds(30),
                                     std::chrono::milliseconds(50));
    }
    storetest::Eventually([&] { return shell.ctx_.load() != nullptr; });
    if (auto* ctx = shell.ctx_.load()) ctx->Quit();
    program.join();
    std::lock_guard lock(shell.mu_);
    lines = shell.lines_;
    ASSERT_TRUE(logged) << "no download was logged; the support file's reply: " << shell.disposition_
                        << "\nprogram output: " << err.str();
  }

  storetest::TempDir dir;
  platform::FakeTray tray;
  std::ostringstream out, err;
  int rc = -1;
  Dialog dialog;
  bool stayed = false;
  std::vector<std::string> lines;
};

TEST_F(WindowDownload, TheSupportFileIsSavedWholeBesideAnOlderOneAndTheUserToldWhere) {
  // The desktop's own choice of folder, as user-dirs.dirs words it.
  storetest::WriteAll(dir / "xdg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Transfers\"\n");
  const std::string downloads = dir / "home/Transfers";
  std::filesystem::create_directories(downloads);
  ClickingShell shell(downloads);
  run(shell);
  EXPECT_EQ(rc, 0) << err.str();

  std::smatch m;
  ASSERT_TRUE(std::regex_search(shell.disposition_, m, std::regex("filename=\"(ostrel-bundle-[0-9-]+)\\.zip\"")))
      << shell.disposition_;
  const std::string older = downloads + "/" + m[1].str() + ".zip";
  const std::string saved = downloads + "/" + m[1].str() + " (1).zip";
  EXPECT_EQ(storetest::ReadAll(older), "an earlier file of the same name");
  ASSERT_TRUE(std::filesystem::exists(saved)) << "in the folder: " << [&] {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(downloads)) names += e.path().filename().string() + "; ";
    return names;
  }();
  EXPECT_EQ(storetest::ReadAll(saved), shell.bundle_) << "the saved file is not the reply";
  std::string check = "python3 -m zipfile -t '" + saved + "' >/dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0) << "the saved file does not open as a zip archive";

  EXPECT_TRUE(dialog.shown) << "the window said nothing";
  EXPECT_EQ(dialog.kind, GTK_MESSAGE_INFO);
  EXPECT_EQ(dialog.title, "Halvern Torvik Connect");
  EXPECT_EQ(dialog.text, "Saved \"" + m[1].str() + " (1).zip\"");
  EXPECT_EQ(dialog.secondary, "It is in your Downloads folder: " + saved);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "saved the download \"" + m[1].str() + " (1).zip\" as " + saved);
  EXPECT_NE(out.str().find(lines[0]), std::string::npos) << "the program did not log it: " << out.str();
  EXPECT_TRUE(stayed) << "the page left the panel after the download";
  // The download's navigation cuts the page's reading of its state short;
  // that is no lost agent.
  EXPECT_FALSE(shell.lost_) << "the page said it had lost its agent during the download";
}

TEST_F(WindowDownload, ADownloadsFolderThatCannotBeMadeIsSaidAndNothingSaved) {
  // No user-dirs.dirs: XDG_DOWNLOAD_DIR names the folder, and it is a file.
  const std::string notAFolder = dir / "home/Downloads-file";
  storetest::WriteAll(notAFolder, "x");
  storetest::SetEnv("XDG_DOWNLOAD_DIR", notAFolder);
  ClickingShell shell("");
  run(shell);
  EXPECT_EQ(rc, 0) << err.str();

  std::smatch m;
  ASSERT_TRUE(std::regex_search(shell.disposition_, m, std::regex("filename=\"([^\"]+)\""))) << shell.disposition_;
  EXPECT_TRUE(dialog.shown) << "the window said nothing";
  EXPECT_EQ(dialog.kind, GTK_MESSAGE_ERROR);
  EXPECT_EQ(dialog.text, "\"" + m[1].str() + "\" was not saved");
  EXPECT_EQ(dialog.secondary, "It could not be written to your Downloads folder, " + notAFolder +
                                  ". Check that the folder exists and that you may save files in it, then try "
                                  "again.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "could not save the download \"" + m[1].str() + "\" in " + notAFolder + ": mkdir " +
                          notAFolder + ": not a directory");
  EXPECT_EQ(storetest::ReadAll(notAFolder), "x");
  EXPECT_TRUE(stayed) << "the page left the panel after the download";
}

TEST_F(WindowDownload, ASupportFileThatCannotBeMadeIsSaidAndThePageStays) {
  ASSERT_TRUE(config::Update(dir / "config", [](config::Config& c) { c.WatchDir.clear(); }));
  ClickingShell shell(dir / "home/Downloads");
  run(shell);
  EXPECT_EQ(rc, 0) << err.str();

  EXPECT_EQ(shell.disposition_, "") << "the reply is no file";
  EXPECT_TRUE(dialog.shown) << "the window said nothing";
  EXPECT_EQ(dialog.kind, GTK_MESSAGE_ERROR);
  EXPECT_EQ(dialog.text, "Nothing was downloaded");
  EXPECT_EQ(dialog.secondary,
            "The file could not be made on this PC. Try again in a minute; if it keeps happening, contact Pemberlin "
            "support.")
      << "the reply's own words are for the log";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("could not download ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/bundle: no directory is being watched yet")) << lines[0];
  EXPECT_FALSE(std::filesystem::exists(dir / "home/Downloads"));
  EXPECT_TRUE(stayed) << "the window left the panel for the error's text";
}

// The icon of the window, beside a live service whose journal holds an
// estimate that waits for the backend and one held for a person: from its
// first word on, the tooltip says what keeps estimates from going, never
// that they are sent.
TEST_F(WindowDownload, TheIconSaysWhatKeepsEstimatesFromGoing) {
  const std::string serviceDir = config::ServiceDir(dir / "config");
  ASSERT_TRUE(status::Write(serviceDir, {.At = base::Now(base::RealClock()),
                                         .State = "running",
                                         .Dir = dir / "ems",
                                         .Interval = std::chrono::seconds(60)}));
  auto q = queue::Open(serviceDir + "/journal.json", base::RealClock());
  ASSERT_TRUE(q.queue);
  q.queue->Note("f", "FAILED1", "C", 0, "v");
  q.queue->Fail("f", base::Error("backend said 503"), false);
  q.queue->Note("h", "HELD1", "C", 0, "v");
  q.queue->Fail("h", base::Error("refused"), true);
  ASSERT_TRUE(q.queue->Save());

  ClickingShell shell("", false);
  Deps d{shell, tray, nullptr, dir / "config", dir / "cache", dir / "tmp", out, err, false};
  std::thread program([&] { rc = Main({}, d); });
  const std::string want =
      "Halvern Torvik Connect - Halvern cannot be reached: estimates are saved and sent later; 1 estimate needs "
      "attention";
  // The first word and the reminder task's first look, 3 seconds on.
  bool told = storetest::Eventually(
      [&] {
        auto t = tray.Tooltips();
        return t.size() >= 1 && t.back() == want && shell.states_ > 0;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(50));
  storetest::Eventually([&] { return shell.ctx_.load() != nullptr; });
  if (auto* ctx = shell.ctx_.load()) ctx->Quit();
  program.join();
  EXPECT_EQ(rc, 0) << err.str();
  EXPECT_TRUE(told) << "the window never drew its page, or the icon said something else";
  for (const std::string& t : tray.Tooltips())
    EXPECT_EQ(t.find("sending estimates automatically"), std::string::npos) << t;
  ASSERT_FALSE(tray.Tooltips().empty());
  EXPECT_EQ(tray.Tooltips().front(), want) << "the icon's first word";
}

}  // namespace
}  // namespace window
