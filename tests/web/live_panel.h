// A panel served over loopback in process, with a configuration directory
// of its own, an optional Setup and a fake clock set to the present unless
// a test picks its instant (the fake backend dates its credentials by the
// real clock plus its skew).
#pragma once

#include <cstdlib>
#include <memory>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "base/json_read.h"
#include "bms/render.h"
#include "config/config.h"
#include "ems/ems_sets.h"
#include "web/panel_client.h"
#include "web/port_of.h"
#include "status/status.h"
#include "storetest/env.h"
#include "storetest/temp_dir.h"
#include "web/server.h"

namespace web::paneltest {

inline int64_t presentNanos() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() * 1000000000LL;
}

inline base::JsonValue json(const httplib::Result& r) {
  EXPECT_TRUE(r);
  if (!r) return {};
  auto v = base::ParseJson(r->body);
  EXPECT_TRUE(v.has_value()) << r->body;
  return v ? *v : base::JsonValue();
}

inline std::string str(const base::JsonValue& v, std::string_view key) {
  const base::JsonValue* m = v.Find(key);
  return m && m->type() == base::JsonValue::Type::kString ? *m->GetString() : "";
}

inline bool has(const base::JsonValue& v, std::string_view key) { return v.Find(key) != nullptr; }

inline int64_t num(const base::JsonValue& v, std::string_view key) {
  const base::JsonValue* m = v.Find(key);
  return m && m->type() == base::JsonValue::Type::kNumber ? *m->GetInt() : -1;
}

inline bool flag(const base::JsonValue& v, std::string_view key) {
  const base::JsonValue* m = v.Find(key);
  return m && m->type() == base::JsonValue::Type::kBool && *m->GetBool();
}

class PanelTest : public testing::Test {
 protected:
  // The fake clock starts at startNanos (Unix nanoseconds), the present
  // unless a test needs a given hour.
  explicit PanelTest(int64_t startNanos = presentNanos()) : clock(startNanos) {
    // The panel settings file goes to this test's folder, not the user's.
    storetest::SetEnv("OSTREL_CONFIG_DIR", tmp / "user");
    cfgDir = tmp / "config";
  }
  ~PanelTest() override { end(); }

  // A Setup over cfgDir (the Setup's folder search finds nothing unless a
  // test says otherwise).
  std::shared_ptr<web::Setup> makeSetup(const std::string& backend = "") {
    auto s = NewSetup(cfgDir, "2026.10.08", backend, &clock);
    EXPECT_TRUE(s.has_value());
    std::shared_ptr<web::Setup> setup = std::move(*s);
    setup->SetFolderSearch([](const base::Context&) { return std::vector<discover::Candidate>{}; });
    return setup;
  }

  // Builds and serves the panel; masking on unless o says otherwise.
  void serve(Options o, std::shared_ptr<web::Setup> setup = nullptr) {
    o.Addr = "127.0.0.1:0";
    o.Clock = &clock;
    o.Version = "2026.10.08";
    o.Quiet = std::chrono::seconds(2);
    o.Interval = std::chrono::seconds(3);
    if (o.Observer) o.ConfigDir = cfgDir;
    if (!o.Redactor) o.Redactor = std::shared_ptr<ems::Redactor>(std::move(*ems::NewRedactor(true)));
    redactor = o.Redactor;
    auto s = New(std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    srv = std::move(*s);
    if (setup) srv->AttachSetup(setup);
    std::string addr = srv->Listener();
    client = test::PanelClient(addr);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel_ = cancel;
    runner_ = std::thread([this, ctx] { (void)srv->Run(ctx, {}); });
  }

  void end() {
    if (!runner_.joinable()) return;
    cancel_();
    runner_.join();
  }

  // Waits until the watch loop has finished its pass and waits for a tick.
  void settle() { clock.AwaitTimers(1); }
  // The watch loop's pass after the next tick.
  void tick() {
    settle();
    clock.Advance(std::chrono::seconds(3));
    settle();
  }

  httplib::Result get(const std::string& path) { return client->Get(path.c_str()); }
  httplib::Result post(const std::string& path, const std::string& body = "",
                       const std::string& type = "application/json") {
    return client->Post(path.c_str(), body, type.c_str());
  }

  std::string serviceDir() const { return config::ServiceDir(cfgDir); }
  // A heartbeat written by the service's own writer, at the clock's now
  // unless age says how old it is.
  void beat(status::Status s, base::Duration age = base::Duration::zero()) {
    s.At = base::Now(clock).Add(-age);
    if (s.Interval == base::Duration::zero()) s.Interval = std::chrono::seconds(60);
    ASSERT_TRUE(status::Write(serviceDir(), s).has_value());
  }

  storetest::TempDir tmp;
  std::string cfgDir;
  base::FakeClock clock;
  std::shared_ptr<ems::Redactor> redactor;
  std::unique_ptr<Server> srv;
  std::unique_ptr<httplib::Client> client;

 private:
  base::CancelFunc cancel_;
  std::thread runner_;
};

}  // namespace web::paneltest
