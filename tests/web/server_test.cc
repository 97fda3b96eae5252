// The panel over real HTTP on loopback, in process: a fake clock drives the
// scanner's quiet period and the watch loop, EMS sets come from our own
// dBase writer.
#include "web/server.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "base/json_read.h"
#include "bms/render.h"
#include "ems/ems_sets.h"
#include "platform/filesystem.h"
#include "web/panel_client.h"
#include "web/port_of.h"
#include "web/settings_file.h"
#include "base/path.h"
#include "storetest/env.h"
#include "storetest/mod_time.h"

namespace web {
namespace {

// The fake clock's fixed starting reading, so every run sees the same times however long the test
// takes on the wall clock.
constexpr int64_t kStart = 1791453600LL * 1000000000LL;  // 2026-10-08T10:00:00Z
// Panel fills this in when the options leave Quiet at zero. A tick moves the clock 3 s, which is
// past these 2 s, so a set seen on one pass counts as settled on the next.
constexpr auto kQuiet = std::chrono::seconds(2);
// tick() moves the clock by exactly this much, so each tick fires one pass of the watch loop and
// no more.
constexpr auto kInterval = std::chrono::seconds(3);

// Writes a one-byte plain file; a folder asked for beneath it cannot be created.
void storeFile(const std::string& path) { std::ofstream(path) << "x"; }

using test::PanelClient;
using test::PortOf;

// Dereferences r, so the request must have got a reply. A body that does not parse records a
// failure with the body and returns an empty value, so later lookups find nothing instead of
// crashing.
base::JsonValue json(const httplib::Result& r) {
  auto v = base::ParseJson(r->body);
  EXPECT_TRUE(v.has_value()) << r->body;
  return v ? *v : base::JsonValue();
}

// Gives "" when the member is missing or is not a string, so checks on absent fields compare
// against "" instead of failing on a null pointer.
std::string str(const base::JsonValue& v, std::string_view key) {
  const base::JsonValue* m = v.Find(key);
  return m && m->type() == base::JsonValue::Type::kString ? *m->GetString() : "";
}

// A panel served on a free loopback port for the length of a test.
class Panel {
 public:
  // Every panel listens on loopback port 0, so the system picks a free port and tests never
  // collide. With run false, Run is never called and the test drives Start itself.
  explicit Panel(Options o, bool run = true) {
    o.Addr = "127.0.0.1:0";
    o.Clock = &clock;
    // Zero means unset here: only a test that sets its own timings keeps them.
    if (o.Quiet == base::Duration::zero()) o.Quiet = kQuiet;
    if (o.Interval == base::Duration::zero()) o.Interval = kInterval;
    auto s = New(std::move(o));
    EXPECT_TRUE(s.has_value()) << s.error().Message();
    srv = std::move(*s);
    // Listener reports the bound address with the port actually chosen, not the requested 0, so
    // the client reaches this panel.
    client = PanelClient(srv->Listener());
    if (run) {
      auto [ctx, cancel] = base::WithCancel(base::Context::Background());
      cancel_ = cancel;
      // The thread captures this and writes ran, so the Panel must outlive it; the destructor's
      // end() joins it before any member goes away.
      runner_ = std::thread([this, ctx] { ran = srv->Run(ctx, {}); });
    }
  }
  // Joins the runner before members are destroyed, so Run never touches a destroyed server or
  // clock.
  ~Panel() { end(); }

  // Returns at once when Run was never started or was already joined, so a test may call it before
  // the destructor calls it again.
  void end() {
    if (!runner_.joinable()) return;
    cancel_();
    // Once join returns, Run has returned and ran holds its outcome.
    runner_.join();
  }

  // Waits until the watch loop has finished its pass and waits for a tick.
  void settle() { clock.AwaitTimers(1); }
  // One tick of the watch loop, then its pass.
  void tick() {
    // Advancing by exactly one interval fires the loop's pending timer once. settle then blocks
    // until the loop has finished that pass and waits on its next timer, so state read afterwards
    // reflects the pass.
    clock.Advance(kInterval);
    settle();
  }

  // Sends an empty body with an empty content type; Origin or Host headers given per call exercise
  // the panel's request guard.
  httplib::Result post(const std::string& path, httplib::Headers h = {}) { return client->Post(path.c_str(), h, "", ""); }
  httplib::Result get(const std::string& path, httplib::Headers h = {}) { return client->Get(path.c_str(), h); }

  // Declared before srv, so it is built before the server that is given its address and destroyed
  // after it.
  base::FakeClock clock{kStart};
  std::unique_ptr<Server> srv;
  std::unique_ptr<httplib::Client> client;
  // Written only by the runner thread, and read by tests only after end() has joined it.
  base::Outcome ran;

 private:
  base::CancelFunc cancel_;
  // Joinable only from a construction with run true until end().
  std::thread runner_;
};

class ServerTest : public testing::Test {
 protected:
  // Points OSTREL_CONFIG_DIR at a fresh folder, so settings saved by /api/start land there and
  // LoadSettings in the test reads them back.
  ServerTest() {
    // The panel settings file goes to a folder of this test, not the user's.
    configDir = emstest::freshDir("config");
    storetest::SetEnv("OSTREL_CONFIG_DIR", configDir);
  }

  // Masking on, as the ui command starts by default.
  static Options masked(std::string folder) {
    // Masking is on. The redactor is held by shared pointer, so a test can keep its own copy and
    // switch masking off on the very object the server uses.
    auto r = ems::NewRedactor(true);
    std::shared_ptr<ems::Redactor> redactor = std::move(*r);
    return Options{.Folder = std::move(folder), .Version = "2026.10.08", .Redactor = redactor};
  }

  std::string configDir;
};

TEST_F(ServerTest, ListenAddresses) {
  // Each accepted address must bind and report a real port. Each refused one must fail in New with
  // its exact message: a host name, an empty host and the wildcard are refused, a missing port and
  // a named port are errors.
  struct Case {
    std::string addr;
    std::string err;  // empty: accepted
  } cases[] = {
      {"127.0.0.1:0", ""},
      {"127.0.0.2:0", ""},
      {"[::1]:0", ""},
      {"localhost:0",
       R"(refusing to listen on "localhost": bind to 127.0.0.1 so the panel is reachable only from this machine)"},
      {":0", R"(refusing to listen on "": bind to 127.0.0.1 so the panel is reachable only from this machine)"},
      {"0.0.0.0:0", R"(refusing to listen on "0.0.0.0": bind to 127.0.0.1 so the panel is reachable only from this machine)"},
      {"127.0.0.1", R"(address "127.0.0.1": address 127.0.0.1: missing port in address)"},
      {"127.0.0.1:http", R"(listening on 127.0.0.1:http: invalid port "http")"},
  };
  for (const auto& c : cases) {
    auto s = New({.Addr = c.addr});
    if (c.err.empty()) {
      ASSERT_TRUE(s.has_value()) << c.addr << ": " << s.error().Message();
      // Port 0 asks the system for any free port, so a positive port shows Listener reports the
      // bound one.
      EXPECT_GT(PortOf((*s)->Listener()), 0) << c.addr;  // port 0 shows the port chosen
    } else {
      ASSERT_FALSE(s.has_value()) << c.addr;
      EXPECT_EQ(s.error().Message(), c.err);
    }
  }

  // first stays alive to the end of the test, so its port is still bound when the same address is
  // asked for again.
  auto first = New({.Addr = "127.0.0.1:0"});
  ASSERT_TRUE(first.has_value());
  std::string taken = (*first)->Listener();
  auto second = New({.Addr = taken});
  ASSERT_FALSE(second.has_value()) << "a busy port must not be shared";
  EXPECT_EQ(second.error().Message(), "listening on " + taken + ": bind: address already in use");
}

TEST_F(ServerTest, RoutesAndReplyHeaders) {
  Panel p(masked(""));
  const std::string own = "http://" + p.srv->Listener();
  // Each request is sent while the array is built, in order. A post without Origin passes the
  // guard and fails only for its missing stem, as does one from the panel's own origin. A foreign
  // Origin, a foreign Host, a plain-text form post, a form upload to a guarded route or another
  // loopback port is refused with 403.
  struct Case {
    std::string what;
    httplib::Result r;
    int status;
    std::string body;  // empty: not compared
  } cases[] = {
      {"page", p.get("/"), 200, ""},
      {"site icon", p.get("/favicon.ico"), 404, "404 page not found\n"},
      {"unknown api path", p.get("/api/nothing"), 404, "404 page not found\n"},
      {"download without kind", p.get("/download/EST1"), 404, "404 page not found\n"},
      {"GET of a guarded route", p.get("/api/convert?stem=EST1"), 405, "POST required\n"},
      {"form post from the page", p.client->Post("/api/convert?stem=A", "x=1", "text/plain;charset=UTF-8"), 403,
       "refused: this request did not come from the panel\n"},
      {"post from another site", p.post("/api/stop", {{"Origin", "https://evil.example"}}), 403,
       "refused: this request did not come from the panel\n"},
      {"name rebound to loopback", p.get("/api/state", {{"Host", "evil.example:8733"}}), 403,
       "refused: this request did not come from the panel\n"},
      {"post without origin", p.post("/api/convert"), 400, "missing stem\n"},
      {"post from the panel's own page", p.post("/api/convert?stem=NONE", {{"Origin", own}}), 404,
       "no such transaction\n"},
      {"post from a page on another loopback port", p.post("/api/stop", {{"Origin", "http://127.0.0.1:41000"}}), 403,
       "refused: this request did not come from the panel\n"},
      // A form upload is the guard's to refuse, whether its body parses or not.
      {"malformed form upload", p.client->Post("/api/stop", "not a form", "multipart/form-data; boundary=x"), 403,
       "refused: this request did not come from the panel\n"},
      {"form upload without a boundary", p.client->Post("/api/stop", "x", "multipart/form-data"), 403,
       "refused: this request did not come from the panel\n"},
      {"form upload to a reading route", p.client->Post("/api/state", "x", "multipart/form-data; boundary=x"), 200,
       ""},
  };
  // Every reply, including 404, 405 and the refusals, must carry the same protective headers, with
  // exactly one Cache-Control.
  for (const auto& c : cases) {
    ASSERT_TRUE(c.r) << c.what;
    EXPECT_EQ(c.r->status, c.status) << c.what;
    if (!c.body.empty()) {
      EXPECT_EQ(c.r->body, c.body) << c.what;
    }
    EXPECT_EQ(c.r->get_header_value("Cache-Control"), "no-store") << c.what;
    EXPECT_EQ(c.r->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_EQ(c.r->get_header_value_count("Cache-Control"), 1u) << c.what;
    // No other site may show the panel inside a frame of its own.
    EXPECT_EQ(c.r->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'") << c.what;
    EXPECT_EQ(c.r->get_header_value("X-Frame-Options"), "DENY") << c.what;
  }
  // Only the page itself is checked for its HTML content type.
  EXPECT_EQ(cases[0].r->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(ServerTest, ConvertAndDownload) {
  std::string dir = emstest::freshDir("convert");
  emstest::writeEstimate(dir, "EST1");
  emstest::writeEstimate(dir, "PART", {"LIN"});
  Options o = masked(dir);
  std::shared_ptr<ems::Redactor> redactor = o.Redactor;
  Panel p(std::move(o));
  p.settle();  // the loop's first pass saw the files

  // Just after the first pass, EST1 has been seen but its 2 s quiet period has not passed, so it
  // answers 409 unstable. PART, written with {"LIN"}, is reported incomplete instead.
  auto r = p.post("/api/convert?stem=EST1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, "EST1 is unstable, not ready\n");
  r = p.post("/api/convert?stem=PART");
  EXPECT_EQ(r->body, "PART is incomplete, not ready\n");

  p.tick();  // the quiet period has passed
  // Lookup is case-sensitive: the set is EST1, so est1 is unknown.
  r = p.post("/api/convert?stem=est1");
  EXPECT_EQ(r->status, 404) << "stems match exactly";
  r = p.post("/api/convert?stem=EST1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body, "{\"ok\":true,\"stem\":\"EST1\"}\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");

  // The state lists both sets in stem order. Only EST1 holds a conversion, whose name starts with
  // its stem and a dash, and a 64-character hash. redacted reflects masking being on.
  auto state = json(p.get("/api/state"));
  const base::JsonValue* txns = state.Find("txns");
  ASSERT_TRUE(txns && !txns->IsNull());
  auto views = *txns->GetArray();
  ASSERT_EQ(views.size(), 2u);
  const base::JsonValue* converted = views[0].Find("converted");
  ASSERT_TRUE(converted) << "EST1 sorts first and holds its conversion";
  const std::string name = str(*converted, "name");
  EXPECT_TRUE(name.starts_with("EST1-")) << name;
  EXPECT_EQ(str(views[0], "hash").size(), 64u);
  EXPECT_EQ(state.Find("redacted")->GetBool().value(), true);

  // The rendering is shown in the browser; the raw XML only once masking is off.
  r = p.get("/download/EST1/html");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(r->has_header("Content-Disposition"));
  // With masking on, the raw document is refused with 403, not hidden behind a 404.
  r = p.get("/download/EST1/xml");
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "turn off \"Hide customer details\" in settings to download the raw document\n");

  // What switching masking off does: earlier outputs are forgotten.
  redactor->SetEnabled(false);
  // The test performs by hand each step a masking switch takes: redactor, shown flag, and the
  // dropped conversions.
  p.srv->State().SetRedacted(false);
  p.srv->State().DropConverted();
  // The masked conversion was dropped, so no XML exists until EST1 is converted again with masking
  // off.
  EXPECT_EQ(p.get("/download/EST1/xml")->status, 404);
  ASSERT_EQ(p.post("/api/convert?stem=EST1")->status, 200);
  r = p.get("/download/EST1/xml");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/xml");
  // The raw document comes as an attachment named after the stem, ending in .xml.
  EXPECT_TRUE(r->get_header_value("Content-Disposition").starts_with("attachment; filename=\"EST1-"));
  EXPECT_TRUE(r->get_header_value("Content-Disposition").ends_with(".xml\""));
  EXPECT_NE(r->body.find("VehicleDamageEstimateAddRq"), std::string::npos);
  // The kind in the path matches case exactly, like stems.
  EXPECT_EQ(p.get("/download/EST1/XML")->status, 404);

  // Nothing the panel converts is written anywhere.
  auto listing = platform::RealFileSystem().ListDir(dir);
  ASSERT_TRUE(listing.has_value());
  // 25 is what the two written sets leave in the folder; any file written by a conversion would
  // raise it.
  EXPECT_EQ(listing->size(), 25u);
}

TEST_F(ServerTest, ConvertAll) {
  std::string dir = emstest::freshDir("all");
  emstest::writeEstimate(dir, "PART", {"LIN"});
  Panel p(masked(dir));
  p.settle();
  auto r = p.post("/api/convert-all");
  ASSERT_TRUE(r);
  // With only an incomplete set, convert-all still succeeds, with null lists rather than empty
  // arrays.
  EXPECT_EQ(r->body, "{\"converted\":null,\"failed\":null,\"ok\":true}\n");

  emstest::writeEstimate(dir, "B2");
  emstest::writeEstimate(dir, "A1");
  p.tick();  // seen
  // Two ticks: the first pass sees the new files, the second comes 3 s later, past the 2 s quiet
  // period.
  p.tick();  // settled
  r = p.post("/api/convert-all");
  // Stems come back sorted: A1 before B2, though B2 was written first.
  EXPECT_EQ(r->body, "{\"converted\":[\"A1\",\"B2\"],\"failed\":null,\"ok\":true}\n");
  EXPECT_EQ(p.get("/download/A1/html")->status, 200);
  EXPECT_EQ(p.get("/download/B2/html")->status, 200);
}

TEST_F(ServerTest, ObserverNeverScans) {
  std::string dir = emstest::freshDir("observer");
  emstest::writeEstimate(dir, "EST1");
  Options o = masked(dir);
  o.Observer = true;
  Panel p(std::move(o));
  // The folder holds EST1, but an observer never scans, so the panel knows no transaction at all.
  auto r = p.post("/api/convert?stem=EST1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "no such transaction\n");
  EXPECT_EQ(p.clock.PendingTimers(), 0u) << "no watch loop in observer mode";
  EXPECT_FALSE(p.srv->State().Snapshot().Watching);
  p.end();
  // Cancelling the context ends Run in observer mode without an error.
  EXPECT_TRUE(p.ran.has_value());
}

TEST_F(ServerTest, StartAndStopWatching) {
  std::string dir = emstest::freshDir("choose");
  emstest::writeEstimate(dir, "EST1");
  Panel p(masked(""));
  auto state = json(p.get("/api/state"));
  EXPECT_EQ(str(state, "dir"), "");
  EXPECT_EQ(str(state, "lastScan"), "stopped");
  EXPECT_EQ(p.clock.PendingTimers(), 0u) << "an empty folder is not watched";

  auto r = p.post("/api/start?dir=");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "no directory given\n");
  r = p.post("/api/start?dir=" + httplib::detail::encode_query_param(dir + "/missing"));
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(r->body.starts_with("not found: ")) << r->body;

  // Surrounding spaces are trimmed: the reply, the state and the saved settings all hold the bare
  // path.
  r = p.post("/api/start?dir=" + httplib::detail::encode_query_param("  " + dir + " "));
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(str(json(r), "dir"), dir);
  // Wait for the first pass, which counts EST1 in total.
  p.settle();
  state = json(p.get("/api/state"));
  EXPECT_EQ(str(state, "dir"), dir);
  EXPECT_EQ(state.Find("watching")->GetBool().value(), true);
  EXPECT_EQ(state.Find("total")->GetInt().value(), 1);
  // The folder and the watching flag are saved to the settings file in this test's config folder.
  EXPECT_EQ(LoadSettings().Dir, dir);
  EXPECT_TRUE(LoadSettings().Watching);

  // Stopping ends the loop (no timer left) and saves Watching false, but keeps the views already
  // read.
  ASSERT_EQ(p.post("/api/stop")->body, "{\"ok\":true}\n");
  state = json(p.get("/api/state"));
  EXPECT_EQ(str(state, "lastScan"), "stopped");
  EXPECT_EQ(state.Find("total")->GetInt().value(), 1) << "the views stay";
  EXPECT_EQ(p.clock.PendingTimers(), 0u);
  EXPECT_FALSE(LoadSettings().Watching);

  // The ended context stops watching and ends Run without an error.
  ASSERT_EQ(p.post("/api/start")->status, 200) << "an empty dir restarts the current folder";
  p.settle();
  // Ending the context stops the restarted loop, so no timer is left and the snapshot says not
  // watching.
  p.end();
  EXPECT_TRUE(p.ran.has_value());
  EXPECT_FALSE(p.srv->State().Snapshot().Watching);
  EXPECT_EQ(p.clock.PendingTimers(), 0u);
}

TEST_F(ServerTest, UnsavedFolderOnlyChangesTheNote) {
  std::string dir = emstest::freshDir("unsaved");
  // Pointing the config folder beneath a plain file makes saving settings fail. Start must still
  // watch the folder, with only the note telling of the failure.
  std::string blocker = base::filepath::Join(configDir, "file");
  storeFile(blocker);
  storetest::SetEnv("OSTREL_CONFIG_DIR", base::filepath::Join(blocker, "sub"));
  // Run is not called, yet Start alone starts the loop, shown by its one pending timer.
  Panel p(masked(""), /*run=*/false);
  ASSERT_TRUE(p.srv->Start(dir).has_value());
  p.settle();
  auto snap = p.srv->State().Snapshot();
  EXPECT_TRUE(snap.Note.starts_with("could not remember this directory: ")) << snap.Note;
  EXPECT_TRUE(snap.Watching);
  EXPECT_EQ(p.clock.PendingTimers(), 1u);
}

TEST_F(ServerTest, QuickStartsLeaveOneLoop) {
  std::string a = emstest::freshDir("first");
  std::string b = emstest::freshDir("second");
  emstest::writeEstimate(b, "B1");
  Panel p(masked(""), /*run=*/false);
  // Two starts back to back must leave a single loop, watching the second folder.
  ASSERT_TRUE(p.srv->Start(a).has_value());
  ASSERT_TRUE(p.srv->Start(b).has_value());
  p.settle();
  EXPECT_EQ(p.clock.PendingTimers(), 1u);
  // Starting a folder that does not exist fails and leaves the current loop, and its folder, as
  // they were.
  auto bad = p.srv->Start(a + "/missing");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(p.clock.PendingTimers(), 1u) << "a refused folder leaves the loop running";
  p.tick();
  auto snap = p.srv->State().Snapshot();
  EXPECT_EQ(snap.Dir, b);
  ASSERT_TRUE(snap.Txns);
  EXPECT_EQ((*snap.Txns)[0].Stem, "B1");
  EXPECT_TRUE((*snap.Txns)[0].Ready);
  // After a tick past the quiet period, B1 is ready and already read, holding a 64-character hash.
  EXPECT_EQ((*snap.Txns)[0].Hash.size(), 64u) << "the loop reads every ready set";
}

// The loop shows what the last read of a set found while its files stay as
// they were read, and reads it again once a file changed, even in place with
// its size and old modification time kept (the set settles again first).
TEST_F(ServerTest, TheLoopReadsASetAgainOnlyOnceAFileChanged) {
  std::string dir = emstest::freshDir("reread");
  emstest::writeEstimate(dir, "E1");
  Panel p(masked(dir));
  p.settle();
  p.tick();
  // Reads the first set's view afresh on each call, so every check sees the latest pass.
  auto view = [&] { return (*p.srv->State().Snapshot().Txns)[0]; };
  const std::string first = view().Hash;
  ASSERT_EQ(first.size(), 64u);
  // A pass with unchanged files keeps the earlier hash and readiness.
  p.tick();
  EXPECT_EQ(view().Hash, first);
  EXPECT_TRUE(view().Ready);

  const std::string ttl = dir + "/E1.TTL";
  std::ifstream in(ttl, std::ios::binary);
  std::string data(std::istreambuf_iterator<char>(in), {});
  in.close();
  // Replaces one byte, so the file keeps its size.
  data[data.rfind('x')] = 'y';
  // The rewrite restores the old modification time, so only the content differs from what was
  // read.
  ASSERT_TRUE(storetest::RewriteKeepingTimes({ttl}, [&] { std::ofstream(ttl, std::ios::binary | std::ios::trunc) << data; }));
  // The next pass notices the change and marks the set not ready. One more tick passes the quiet
  // period, and it is read again with a new hash.
  p.tick();
  EXPECT_FALSE(view().Ready);
  p.tick();
  EXPECT_TRUE(view().Ready);
  EXPECT_EQ(view().Hash.size(), 64u);
  EXPECT_NE(view().Hash, first);
}

TEST_F(ServerTest, ConcurrentRequests) {
  std::string dir = emstest::freshDir("busy");
  emstest::writeEstimate(dir, "EST1");
  emstest::writeEstimate(dir, "EST2");
  Panel p(masked(dir));
  p.settle();
  p.tick();
  // Six workers, two per route by i % 3, each send eight requests: 48 in all, every one expected
  // to answer 200.
  std::atomic<int> bad{0};
  std::mutex mu;
  std::string firstBad;
  std::vector<std::thread> workers;
  for (int i = 0; i < 6; i++) {
    workers.emplace_back([&, i] {
      // Each worker has its own client, so the requests truly run side by side.
      auto c = PanelClient(p.srv->Listener());
      for (int k = 0; k < 8; k++) {
        httplib::Result r = (i % 3 == 0)   ? c->Post("/api/convert?stem=EST1")
                            : (i % 3 == 1) ? c->Post("/api/convert-all")
                                           : c->Get("/api/state");
        if (r && r->status == 200) continue;
        bad++;
        std::lock_guard lk(mu);
        // Only the first failure is kept, under the mutex, so the message names one concrete
        // status or transport error.
        if (firstBad.empty()) firstBad = r ? "status " + std::to_string(r->status) : httplib::to_string(r.error());
      }
    });
  }
  // Ticks run while the workers are busy, so passes of the watch loop overlap the requests.
  for (int k = 0; k < 4; k++) p.tick();  // the watch loop keeps going meanwhile
  for (auto& w : workers) w.join();
  EXPECT_EQ(bad.load(), 0) << "the first: " << firstBad;
  EXPECT_EQ(p.get("/download/EST2/html")->status, 200);
}

}  // namespace
}  // namespace web
