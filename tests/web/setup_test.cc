// Signing in through the panel against the fake backend over loopback.
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "auth/stored.h"

#include "fakebackend/fake_backend.h"
#include "secret/store.h"
#include "web/live_panel.h"

namespace web {
namespace {

using namespace paneltest;

constexpr std::string_view kPassword = "s3cret pass";

class SignIn : public PanelTest {
 protected:
  SignIn() { fake.AddUser("ann@shop.example", std::string(kPassword)); }

  httplib::Result signIn(std::string_view password = kPassword, const std::string& backend = "") {
    base::JsonWriter w;
    w.BeginObject().Field("email", "ann@shop.example").Field("password", password);
    if (!backend.empty()) w.Field("backend", backend);
    w.EndObject();
    return post("/api/signin", w.str());
  }

  static std::map<std::string, base::JsonValue> steps(const base::JsonValue& view) {
    std::map<std::string, base::JsonValue> out;
    std::vector<base::JsonValue> list = *view.Find("steps")->GetArray();
    for (const auto& s : list) out[str(s, "key")] = s;
    return out;
  }

  // Every file the panel left in the configuration directory, as one text.
  std::string everythingWritten() const {
    std::string all;
    for (const auto& f : std::filesystem::recursive_directory_iterator(cfgDir))
      if (f.is_regular_file()) all += storetest::ReadAll(f.path().string());
    return all;
  }

  fakebackend::FakeBackend fake;
};

TEST_F(SignIn, SignsInAndSavesTheCredential) {
  auto setup = makeSetup(fake.BaseUrl());
  setup->SetFolderSearch([](const base::Context&) {
    return std::vector<discover::Candidate>{{.Dir = "/none", .Envelopes = 0}, {.Dir = "/exports", .Envelopes = 3}};
  });
  serve({.Observer = true}, setup);
  auto v = json(get("/api/setup"));
  EXPECT_FALSE(flag(v, "connected"));
  EXPECT_EQ(json(get("/api/state")).Find("signIn")->GetString().value(), "needed");

  auto r = signIn();
  ASSERT_EQ(r->status, 200) << r->body;
  v = json(r);
  EXPECT_TRUE(flag(v, "connected"));
  EXPECT_EQ(str(v, "shop"), "Main St Collision");
  EXPECT_EQ(str(v, "shopId"), "shop-1");
  EXPECT_EQ(str(v, "facilityId"), "FAC-9");
  EXPECT_EQ(str(v, "backend"), fake.BaseUrl());
  // Renewal falls due at two thirds of the 90 days.
  EXPECT_TRUE(str(v, "renews") == "in 59 days" || str(v, "renews") == "in 60 days") << str(v, "renews");
  EXPECT_EQ(str(v, "suggestedDir"), "/exports");
  auto st = steps(v);
  struct Want {
    std::string key, state, detail;
  } wants[] = {
      {"signin", "done", "ann@shop.example"},
      {"shop", "done", "Main St Collision · shop-1"},
      {"register", "done", "Connection valid 90 days, renews by itself"},
      {"folder", "done", "Suggested /exports · 3 estimates; you will confirm it next"},
      // No heartbeat: the panel started nothing, and no service is there.
      {"service", "pending", "The background service is not running on this PC; estimates are sent once it runs"},
  };
  for (const auto& w : wants) {
    EXPECT_EQ(str(st[w.key], "state"), w.state) << w.key;
    EXPECT_EQ(str(st[w.key], "detail"), w.detail) << w.key;
  }
  EXPECT_EQ(str(st["service"], "label"), "Background service");

  config::Config cfg = config::Load(cfgDir).config;
  EXPECT_EQ(cfg.ShopID, "shop-1");
  EXPECT_EQ(cfg.FacilityID, "FAC-9");
  EXPECT_FALSE(cfg.AgentToken.empty());
  EXPECT_EQ(cfg.AgentID, cfg.AgentToken);
  EXPECT_TRUE(cfg.CredentialExpires.has_value());
  EXPECT_EQ(cfg.SuggestedDir, "/exports");
  EXPECT_EQ(everythingWritten().find(kPassword), std::string::npos) << "the password is never stored";
  EXPECT_EQ(setup->Credential()->Secret.empty(), false);
  EXPECT_EQ(config::Load(cfgDir).config.Encode().find(setup->Credential()->Secret), std::string::npos)
      << "the signing secret stays sealed";
  EXPECT_FALSE(has(json(get("/api/state")), "signIn"));

  // Disconnecting keeps the shop and the folders, drops the credential.
  ASSERT_TRUE(setup->SetWatchDir("/exports").has_value());
  r = post("/api/disconnect");
  ASSERT_EQ(r->status, 200) << r->body;
  v = json(r);
  EXPECT_FALSE(flag(v, "connected"));
  for (const auto& [key, s] : steps(v)) EXPECT_EQ(str(s, "state"), "pending") << key;
  cfg = config::Load(cfgDir).config;
  EXPECT_EQ(cfg.ShopID, "shop-1");
  EXPECT_EQ(cfg.ShopName, "Main St Collision");
  EXPECT_EQ(cfg.FacilityID, "FAC-9");
  EXPECT_EQ(cfg.WatchDir, "/exports");
  EXPECT_TRUE(cfg.AgentToken.empty());
  EXPECT_TRUE(cfg.AgentID.empty());
  EXPECT_FALSE(cfg.EnrolledAt.has_value());
  EXPECT_FALSE(cfg.CredentialExpires.has_value());
  EXPECT_FALSE(std::filesystem::exists(cfgDir + "/hash-secret.bin"));
}

// What stands between a PC and the backend at times: a proxy whose upstream
// refuses, and a network that answers every address with its own sign-in
// page.
class Impostor {
 public:
  Impostor() {
    srv_.Post("/v1/auth/login", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = status_;
      res.set_content(body_, "text/html");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    task_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~Impostor() {
    srv_.stop();
    task_.join();
  }
  std::string Url(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    return "http://127.0.0.1:" + std::to_string(port_);
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::thread task_;
};

TEST_F(SignIn, FailuresShowTheStepAndChangeNoFile) {
  auto setup = makeSetup(fake.BaseUrl());
  serve({}, setup);
  Impostor impostor;
  struct Case {
    std::string what;
    std::string password, backend;
    std::string failedStep, error;
    int impostorStatus = 0;  // above 0: the impostor answers, so
    std::string impostorBody;
  } cases[] = {
      {"wrong password", "wrong", "", "signin", "sign-in rejected: check the email and password"},
      {"backend out of reach", std::string(kPassword), "http://127.0.0.1:1", "signin", std::string(kUnreachableText)},
      {"plain http elsewhere", std::string(kPassword), "http://backend.example", "signin",
       std::string(kBadAddressText)},
      {"a proxy's error page", std::string(kPassword), "", "signin", std::string(kBackendFailedText), 502,
       "<html><body>upstream 10.2.3.4:8443 refused</body></html>"},
      {"a captive portal", std::string(kPassword), "", "signin", std::string(kNotTheBackendText), 200,
       "<html><body>Welcome, guest</body></html>"},
  };
  testing::internal::CaptureStderr();
  for (auto& c : cases) {
    if (c.impostorStatus > 0) c.backend = impostor.Url(c.impostorStatus, c.impostorBody);
    auto r = signIn(c.password, c.backend);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 502) << c.what;
    EXPECT_EQ(str(json(r), "error"), c.error) << c.what;
    auto st = steps(json(get("/api/setup")));
    EXPECT_EQ(str(st[c.failedStep], "state"), "failed") << c.what;
    EXPECT_EQ(str(st[c.failedStep], "detail"), c.error) << c.what;
    EXPECT_EQ(str(st["register"], "state"), "pending") << c.what;
    EXPECT_FALSE(std::filesystem::exists(config::Path(cfgDir))) << c.what;
  }
  // The transport's own words are kept for support, only in the log.
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged.starts_with("sign-in: ") && logged.find("127.0.0.1:1") != std::string::npos) << logged;
  EXPECT_NE(logged.find("upstream 10.2.3.4:8443 refused"), std::string::npos) << logged;
  EXPECT_NE(logged.find("invalid character '<'"), std::string::npos) << logged;
  // An address that did not work is not kept: the next save of a setting
  // writes that setting alone.
  EXPECT_EQ(str(json(get("/api/setup")), "backend"), fake.BaseUrl());
  ASSERT_EQ(post("/api/settings", R"({"everyMinutes":15})")->status, 200);
  EXPECT_EQ(config::Load(cfgDir).config.BackendURL, "");
  EXPECT_EQ(config::Load(cfgDir).config.Interval.D(), std::chrono::minutes(15));

  auto r = post("/api/signin", "{\"email\":\"" + std::string(70 << 10, 'a') + "\"}");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "unreadable request\n");
  EXPECT_EQ(post("/api/signin", "{\"email\":5}")->status, 400);
}

TEST_F(SignIn, ASaveThatFailsKeepsTheCredentialTheFileNames) {
  auto setup = makeSetup(fake.BaseUrl());
  serve({}, setup);
  struct Case {
    std::string what;
    bool signedInBefore;
  } cases[] = {{"a first sign-in", false}, {"a sign-in again", true}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(cfgDir);
    std::string token, secret;
    if (c.signedInBefore) {
      ASSERT_EQ(signIn()->status, 200);
      token = setup->Credential()->Token;
      secret = *secret::New(cfgDir)->Get("hash-secret");
    }
    const std::string file = config::Path(cfgDir);
    const std::string before = std::filesystem::exists(file) ? storetest::ReadAll(file) : "";
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);  // config.json can be neither read nor replaced
    testing::internal::CaptureStderr();
    auto r = signIn();
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r->status, 502) << c.what;
    EXPECT_EQ(str(json(r), "error"), kSignInNotSavedText) << c.what;
    EXPECT_NE(logged.find(file), std::string::npos) << c.what << ": the detail is logged: " << logged;
    auto v = json(get("/api/setup"));
    EXPECT_EQ(flag(v, "connected"), c.signedInBefore) << c.what;
    EXPECT_EQ(str(steps(v)["service"], "state"), "failed") << c.what;
    EXPECT_EQ(str(steps(v)["service"], "detail"), kSignInNotSavedText) << c.what;
    if (c.signedInBefore) {
      EXPECT_EQ(setup->Credential()->Token, token) << c.what;
      EXPECT_EQ(*secret::New(cfgDir)->Get("hash-secret"), secret) << c.what << ": the old secret is back";
    } else {
      EXPECT_FALSE(setup->Credential().has_value()) << c.what;
      EXPECT_FALSE(std::filesystem::exists(cfgDir + "/hash-secret.bin")) << c.what;
    }
    std::filesystem::remove(file);
    if (!before.empty()) storetest::WriteAll(file, before);
  }
}

// Two panels sign this PC in at the same moment (two user sessions, or the
// window and `ostrel ui`). Whichever sign-in the file ends with, its token
// finds its own secret: what the service loads is signed so that the
// backend accepts it, and each panel shows what the file holds.
TEST_F(SignIn, TwoSignInsAtOnceLeaveTheTokenWithItsOwnSecret) {
  struct Case {
    std::string what;
    int waiter;  // the panel whose folder search waits for the other's sign-in; -1: both meet there
  } cases[] = {{"the first waits for the second", 0}, {"the second waits for the first", 1}, {"both at once", -1}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(cfgDir);
    std::shared_ptr<web::Setup> panels[2] = {makeSetup(fake.BaseUrl()), makeSetup(fake.BaseUrl())};
    std::promise<void> otherDone;
    std::shared_future<void> otherDoneSeen = otherDone.get_future().share();
    // Where both meet, a mutex and a condition rather than std::latch: the
    // latch of g++ 12's library can sleep through its last arrival on
    // Windows, which has no futex, and the test then never ended. A
    // sign-in that ends before it gets there lets the other one on.
    std::mutex meetMu;
    std::condition_variable meetCv;
    int arrived = 0, ended = 0;
    for (int i = 0; i < 2; i++)
      panels[i]->SetFolderSearch([&, i](const base::Context&) {
        if (c.waiter < 0) {
          std::unique_lock lock(meetMu);
          ++arrived;
          meetCv.notify_all();
          meetCv.wait(lock, [&] { return arrived == 2 || ended > 0; });
        }
        if (c.waiter == i) otherDoneSeen.wait();
        return std::vector<discover::Candidate>{};
      });
    base::Outcome results[2];
    std::thread signIns[2];
    for (int i = 0; i < 2; i++)
      signIns[i] = std::thread([&, i] {
        results[i] = panels[i]->SignIn(base::Context::Background(), "ann@shop.example", kPassword, "");
        if (c.waiter >= 0 && c.waiter != i) otherDone.set_value();
        std::lock_guard lock(meetMu);
        ++ended;
        meetCv.notify_all();
      });
    for (auto& t : signIns) t.join();
    for (const auto& r : results) ASSERT_TRUE(r) << c.what << ": " << r.error().Message();

    auth::Client service = *auth::Client::New(fake.BaseUrl(), *secret::New(cfgDir));
    auto stored = auth::LoadCredential(service, cfgDir);
    ASSERT_TRUE(stored.cred) << c.what << ": " << stored.cred.error().Message();
    auto signedRequest = service.Renew(base::Context::Background(), *stored.cred);
    EXPECT_TRUE(signedRequest) << c.what << ": the backend refused what the file and the store hold: "
                               << signedRequest.error().Message();
    for (auto& p : panels) {
      p->Reload();
      ASSERT_TRUE(p->Credential().has_value()) << c.what;
      EXPECT_EQ(p->Credential()->Token, stored.cfg.AgentToken) << c.what;
    }
  }
}

TEST_F(SignIn, ADisconnectionThatCannotSaveChangesNothing) {
  auto setup = makeSetup(fake.BaseUrl());
  serve({}, setup);
  ASSERT_EQ(signIn()->status, 200);
  const std::string file = config::Path(cfgDir);
  const std::string before = storetest::ReadAll(file);
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  testing::internal::CaptureStderr();
  auto r = post("/api/disconnect");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, std::string(kDisconnectNotSavedText) + "\n");
  EXPECT_TRUE(flag(json(get("/api/setup")), "connected"));
  EXPECT_TRUE(std::filesystem::exists(cfgDir + "/hash-secret.bin"));
  std::filesystem::remove(file);
  storetest::WriteAll(file, before);
  ASSERT_EQ(post("/api/disconnect")->status, 200);
  EXPECT_FALSE(std::filesystem::exists(cfgDir + "/hash-secret.bin"));
}

TEST_F(SignIn, ShopWithoutNameAndAChosenFolder) {
  fakebackend::FakeBackend unnamed({.shopName = ""});
  unnamed.AddUser("ann@shop.example", std::string(kPassword));
  const std::string chosen = emstest::freshDir("chosen");
  emstest::writeEstimate(chosen, "EST1");
  config::Config cfg = config::Defaults();
  cfg.WatchDir = chosen;
  cfg.SuggestedDir = "/old/guess";
  ASSERT_TRUE(config::Save(cfg, cfgDir).has_value());

  // The address is typed on the sign-in screen; having worked, it is kept.
  auto setup = makeSetup(fake.BaseUrl());
  serve({.Folder = emstest::freshDir("watched")}, setup);
  auto r = signIn(kPassword, unnamed.BaseUrl());
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(config::Load(cfgDir).config.BackendURL, unnamed.BaseUrl());
  auto v = json(r);
  EXPECT_EQ(str(steps(v)["shop"], "detail"), "- · shop-1");
  EXPECT_EQ(str(steps(v)["folder"], "detail"), "Not found yet; you will choose it next");
  EXPECT_FALSE(has(v, "suggestedDir"));
  EXPECT_EQ(config::Load(cfgDir).config.SuggestedDir, "/old/guess") << "unchanged while a folder is chosen";
  EXPECT_EQ(srv->State().Dir(), chosen) << "the panel moves to the folder of config.json";
}

// The panel starts no service: the last step says what the heartbeat
// shows, beside a live service.
TEST_F(SignIn, TheLastStepsSayWhatIsTrue) {
  auto setup = makeSetup(fake.BaseUrl());
  setup->SetFolderSearch(
      [](const base::Context&) { return std::vector<discover::Candidate>{{.Dir = "/exports", .Envelopes = 1}}; });
  serve({.Observer = true}, setup);
  beat({.State = "waiting"});
  auto r = signIn();
  ASSERT_EQ(r->status, 200) << r->body;
  auto st = steps(json(r));
  EXPECT_EQ(str(st["folder"], "detail"), "Suggested /exports · 1 estimate; you will confirm it next");
  EXPECT_EQ(str(st["service"], "state"), "done");
  EXPECT_EQ(str(st["service"], "detail"), "The background service picks this sign-in up within a minute");
}

TEST_F(SignIn, ExpiryAndTheServiceWord) {
  auto setup = makeSetup(fake.BaseUrl());
  serve({.Observer = true}, setup);
  ASSERT_EQ(signIn()->status, 200);
  const std::string token = setup->Credential()->Token;

  struct Case {
    std::string what;
    std::string word, hbToken;
    std::string need;  // empty: no "signIn"
  } cases[] = {
      {"service refused this very sign-in", "revoked", token, "revoked"},
      {"service speaks of an older sign-in", "revoked", "old-token", ""},
      {"service names no token", "expired", "", "expired"},
  };
  for (const auto& c : cases) {
    beat({.State = "running", .SignIn = c.word, .SignInToken = c.hbToken, .Waiting = 4});
    auto s = json(get("/api/state"));
    EXPECT_EQ(str(s, "signIn"), c.need) << c.what;
    EXPECT_EQ(num(s, "waiting"), 4) << c.what;
  }

  clock.Advance(std::chrono::hours(24 * 92));
  auto v = json(get("/api/setup"));
  EXPECT_FALSE(flag(v, "connected"));
  EXPECT_TRUE(str(v, "renews").starts_with("in -")) << str(v, "renews");
  EXPECT_EQ(srv->SignInNeeded().Need, "expired");
  EXPECT_EQ(srv->SignInNeeded().Waiting, 0) << "the old heartbeat no longer counts";
}

TEST_F(SignIn, WithoutSetup) {
  serve({});
  for (const char* path : {"/api/signin", "/api/disconnect"}) {
    auto r = post(path, "{}");
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, "setup unavailable\n") << path;
  }
  EXPECT_EQ(get("/api/setup")->status, 404);
  EXPECT_EQ(get("/api/signin")->status, 405);
}

}  // namespace
}  // namespace web
