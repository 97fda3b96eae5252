// The settings drawer's routes and the folder choice reaching config.json.
#include "web/live_panel.h"

#include <filesystem>
#include <random>

#include "base/path.h"
#include "testing/fake_drives.h"

namespace web {
namespace {

using namespace paneltest;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

class Settings : public PanelTest {
 protected:
  void configure(base::Duration interval) {
    config::Config cfg = config::Defaults();
    cfg.Interval = config::Duration::Of(interval);
    ASSERT_TRUE(config::Save(cfg, cfgDir).has_value());
  }
  httplib::Result change(const std::string& body) { return post("/api/settings", body); }
};

TEST_F(Settings, IntervalShownInWholeMinutes) {
  struct Case {
    base::Duration interval;
    int64_t shown;
  } cases[] = {{seconds(90), 1}, {seconds(45), 30}, {hours(2), 120}, {minutes(15), 15}};
  for (const auto& c : cases) {
    configure(c.interval);
    auto setup = makeSetup("https://backend.example");
    serve({}, setup);
    auto v = json(get("/api/settings"));
    EXPECT_EQ(num(v, "everyMinutes"), c.shown) << c.interval.count();
    EXPECT_TRUE(flag(v, "redact"));
    EXPECT_TRUE(flag(v, "autoUpdate"));
    EXPECT_FALSE(flag(v, "connected"));
    EXPECT_EQ(str(v, "backend"), "https://backend.example");
    EXPECT_EQ(str(v, "version"), "2026.10.08");
    end();
  }
}

TEST_F(Settings, BackendAddressIsShownWithoutCredentials) {
  auto setup = makeSetup("https://user:p4ssw0rd@backend.example/?key=SECRETQ");
  serve({}, setup);
  EXPECT_EQ(str(json(get("/api/settings")), "backend"), "https://xxxxx@backend.example/?...");
  EXPECT_EQ(str(json(get("/api/setup")), "backend"), "https://xxxxx@backend.example/?...");
}

TEST_F(Settings, ChangesGoToConfigAndMaskingStaysInMemory) {
  auto setup = makeSetup("https://backend.example");
  serve({}, setup);

  auto r = change(R"({"redact":false,"everyMinutes":45})");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "choose 15, 30 or 60 minutes\n");
  EXPECT_FALSE(redactor->Enabled()) << "the masking change before the refusal stays made";
  EXPECT_FALSE(srv->State().Snapshot().Redacted);
  EXPECT_FALSE(std::filesystem::exists(config::Path(cfgDir))) << "masking is saved nowhere";

  r = change(R"({"everyMinutes":15,"autoUpdate":false})");
  ASSERT_EQ(r->status, 200) << r->body;
  auto v = json(r);
  EXPECT_EQ(num(v, "everyMinutes"), 15);
  EXPECT_FALSE(flag(v, "autoUpdate"));
  EXPECT_FALSE(flag(v, "redact"));
  config::Config cfg = config::Load(cfgDir).config;
  EXPECT_EQ(cfg.Interval.D(), minutes(15));
  EXPECT_TRUE(cfg.NoAutoUpdate);

  struct Case {
    std::string what, body;
  } unreadable[] = {
      {"not JSON", "every=15"},
      {"empty", ""},
      {"wrong type", R"({"everyMinutes":"15"})"},
      {"too large", R"({"pad":")" + std::string(65 << 10, ' ') + R"("})"},
  };
  for (const auto& c : unreadable) {
    r = change(c.body);
    EXPECT_EQ(r->status, 400) << c.what;
    EXPECT_EQ(r->body, "unreadable request\n") << c.what;
  }

  r = client->Put("/api/settings", "{}", "application/json");
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, "GET or POST\n");
  httplib::Headers foreign{{"Origin", "https://evil.example"}};
  EXPECT_EQ(client->Post("/api/settings", foreign, R"({"redact":true})", "application/json")->status, 403);
  EXPECT_EQ(client->Get("/api/settings", foreign)->status, 200) << "reading is open to any page";
  EXPECT_FALSE(redactor->Enabled());
}

TEST_F(Settings, WithoutSetupAnIntervalIsStoredNowhere) {
  serve({});
  auto r = change(R"({"everyMinutes":60,"autoUpdate":false})");
  ASSERT_EQ(r->status, 200) << r->body;
  auto v = json(r);
  EXPECT_EQ(num(v, "everyMinutes"), 30);
  EXPECT_TRUE(flag(v, "autoUpdate"));
  EXPECT_FALSE(std::filesystem::exists(config::Path(cfgDir)));
}

TEST_F(Settings, ChosenFolderReachesConfig) {
  const std::string dir = emstest::freshDir("picked");
  for (bool observer : {false, true}) {
    std::filesystem::remove_all(cfgDir);
    auto setup = makeSetup();
    serve({.Observer = observer}, setup);
    auto r = post("/api/start?dir=" + httplib::detail::encode_query_param(dir));
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(str(json(r), "warning"), "");
    EXPECT_EQ(config::Load(cfgDir).config.WatchDir, dir) << observer;
    EXPECT_EQ(json(get("/api/settings")).Find("watchDir")->GetString().value(), dir);

    // A folder typed relative to this program's working folder goes to
    // config.json as the absolute path, which the service finds from its
    // own; one that does not exist is refused and changes nothing.
    const std::string rel = "ems4-" + std::to_string(std::random_device{}());
    std::filesystem::create_directory(rel);
    r = post("/api/start?dir=" + rel);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(config::Load(cfgDir).config.WatchDir, *base::filepath::Abs(rel)) << observer;
    EXPECT_EQ(str(json(r), "dir"), *base::filepath::Abs(rel)) << observer;
    std::filesystem::remove(rel);
    r = post("/api/start?dir=" + rel);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_NE(r->body.find("not found"), std::string::npos) << r->body;
    EXPECT_EQ(config::Load(cfgDir).config.WatchDir, *base::filepath::Abs(rel)) << observer;
    end();
  }

  // A configuration directory that cannot be written only warns.
  std::filesystem::remove_all(cfgDir);
  auto setup = makeSetup();
  std::filesystem::remove_all(cfgDir);
  storetest::WriteAll(cfgDir, "a file where the folder should be");
  serve({}, setup);
  auto r = post("/api/start?dir=" + httplib::detail::encode_query_param(dir));
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_NE(str(json(r), "warning"), "");
  EXPECT_TRUE(srv->State().Snapshot().Watching);
  end();

  // Where the service watches, a folder config.json could not take is
  // refused and not shown as the one chosen.
  serve({.Observer = true}, setup);
  r = post("/api/start?dir=" + httplib::detail::encode_query_param(dir));
  EXPECT_EQ(r->status, 400) << r->body;
  EXPECT_NE(r->body.find("The folder could not be saved"), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find(cfgDir), std::string::npos) << "the system's words stay in the log: " << r->body;
  EXPECT_EQ(srv->State().Snapshot().Dir, "");
}

// The service runs as LocalSystem, which has none of the user's mapped
// drives: a folder chosen on one is kept by the share's name, and where the
// share cannot be named the page says the service may not see the folder.
TEST_F(Settings, AFolderOnAMappedDriveIsKeptByItsSharesName) {
  const std::string drive = *base::filepath::Abs(emstest::freshDir("mapped-z"));
  const std::string chosen = base::filepath::Join(drive, "EMS");
  const std::string share = "\\\\server\\share";
  std::filesystem::create_directories(chosen);
  platform::FakeDrives drives;
  struct Case {
    platform::FakeDrives::Mapping mapping;
    std::string stored;  // in config.json
    std::string note;    // part of the page's note
  } cases[] = {
      {{"Z:", share, ""}, base::filepath::Join(share, "EMS"), "is kept as " + base::filepath::Join(share, "EMS")},
      {{"Z:", "", "the network is not there"}, chosen, "which the background service may not see"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::filesystem::remove_all(cfgDir);
    drives.mapped = {{drive, c.mapping}};
    auto setup = makeSetup();
    serve({.Observer = true, .Drives = &drives}, setup);
    auto r = post("/api/start?dir=" + httplib::detail::encode_query_param(chosen));
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(config::Load(cfgDir).config.WatchDir, c.stored);
    EXPECT_EQ(str(json(r), "dir"), c.stored);
    const std::string note = srv->State().Snapshot().Note;
    EXPECT_NE(note.find(c.note), std::string::npos) << note;
    EXPECT_NE(note.find("network drive Z:"), std::string::npos) << note;
    end();
  }
}

TEST_F(Settings, DiscoverSearchesTheGivenRoots) {
  const std::string root = emstest::freshDir("drive");
  emstest::writeEstimate(root + "/Exports", "EST1");  // creates the folder
  serve({});
  auto r = post("/api/discover?roots=" + httplib::detail::encode_query_param(" , " + root + " ,,"),
                "", "application/json");
  ASSERT_EQ(r->status, 200) << r->body;
  auto v = json(r);
  auto found = *v.Find("candidates")->GetArray();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(str(found[0], "dir"), base::filepath::Join(root, "Exports"));
  EXPECT_EQ(num(found[0], "envelopes"), 1);
  auto searched = *v.Find("searched")->GetArray();
  ASSERT_EQ(searched.size(), 1u);
  EXPECT_EQ(*searched[0].GetString(), root);
  EXPECT_FALSE(has(v, "cutShort")) << r->body;
  EXPECT_EQ(get("/api/discover")->status, 405);
  const std::string path = "/api/discover?roots=" + httplib::detail::encode_query_param(root);
  EXPECT_EQ(client->Post(path, httplib::Headers{{"Origin", "http://" + srv->Listener()}}, "", "application/json")->status,
            200);
  // A search walks the disks for up to 45 seconds: no other page may start one.
  for (const char* origin : {"https://evil.example", "http://127.0.0.1:1"}) {
    auto refused = client->Post(path, httplib::Headers{{"Origin", origin}}, "", "application/json");
    EXPECT_EQ(refused->status, 403) << origin;
    EXPECT_EQ(refused->body, "refused: this request did not come from the panel\n") << origin;
  }
}

TEST_F(Settings, DiscoverWithoutRootsSearchesEveryDrive) {
  serve({});
  // A request whose context has already ended: the search stops at once,
  // so the whole machine is not walked here.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  Request req{.method = "POST", .path = "/api/discover", .query = {{"roots", " , ,, "}}, .ctx = ctx};
  Response res;
  srv->Handler()(req, res);
  ASSERT_EQ(res.status, 200) << res.body;
  auto v = base::ParseJson(res.body);
  ASSERT_TRUE(v.has_value());
  std::vector<std::string> searched;
  ASSERT_TRUE(base::ReadJson(*v->Find("searched"), &searched).has_value());
  EXPECT_EQ(searched, discover::DefaultRoots());
  EXPECT_FALSE(searched.empty());
  // What it found is no proof that there is nothing more.
  EXPECT_TRUE(v->Find("cutShort") && *v->Find("cutShort")->GetBool()) << res.body;
}

}  // namespace
}  // namespace web
