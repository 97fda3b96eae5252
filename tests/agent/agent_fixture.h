// A runner wired to real stores in a temporary folder and to the fake
// backend over loopback, with a fake clock and captured output, for the
// delivery, spool, native-document and resend tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "agent/runner.h"
#include "auth/client.h"
#include "auth/credential.h"
#include "testing/fake_clock.h"
#include "deliver/client.h"
#include "fakebackend/fake_backend.h"
#include "platform/filesystem.h"
#include "queue/queue.h"
#include "spool/spool.h"
#include "storetest/temp_dir.h"

namespace agenttest {

constexpr int64_t kSec = 1000000000;

// A native BMS document of the estimate id at a supplement.
inline std::string nativeXML(const std::string& id, int supplement, const std::string& extra = "") {
  std::string x = "<?xml version=\"1.0\"?>\n<VehicleDamageEstimateAddRq xmlns=\"http://www.cieca.com/BMS\">"
                  "<DocumentInfo><BMSVer>6.9.0</BMSVer>";
  if (!id.empty()) x += "<DocumentID>" + id + "</DocumentID>";
  x += "</DocumentInfo><SupplementNo>" + std::to_string(supplement) + "</SupplementNo>" + extra +
       "</VehicleDamageEstimateAddRq>\n";
  return x;
}

// A journal key of 64 hex digits made from a short tag.
inline std::string keyOf(const std::string& tag) { return fakebackend::Sha256Hex(tag); }

class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    auth::SetServerOffset(base::Duration(0));
    fake_.AddAgent("agt_1", "sekret");
    int64_t now = clock_->NowUnixNanos();
    cred_ = auth::Credential{.Token = "agt_1", .Secret = "sekret", .ShopID = "shop-1",
                             .IssuedAt = base::Time::FromUnixNano(now),
                             .Expires = base::Time::FromUnixNano(now + 90 * 86400 * kSec)};
    ASSERT_TRUE(r_.q);
    ASSERT_TRUE(r_.spool);
    connect(fake_.BaseUrl());
  }

  std::unique_ptr<agent::runner> makeRunner() {
    EXPECT_TRUE(platform::RealFileSystem().MkdirAll(exportDir(), 0755));
    EXPECT_TRUE(platform::RealFileSystem().MkdirAll(configDir(), 0755));
    auto sp = spool::Open(tmp_ / "spool", 0);
    EXPECT_TRUE(sp) << sp.error().Message();
    return agent::newRunner({.clock = clock_.get(),
                             .out = &out_,
                             .err = &err_,
                             .dir = exportDir(),
                             .configDir = configDir(),
                             .q = queue::Open(tmp_ / "journal.json", *clock_).queue,
                             .spool = sp ? std::optional<spool::Spool>(std::move(*sp)) : std::nullopt,
                             .expectDelivery = true,
                             .cred = [this]() -> std::optional<auth::Credential> { return cred_; }});
  }

  // A delivery client for url (the fake backend, or an address nobody answers).
  void connect(const std::string& url) {
    auto c = deliver::Client::New(url, r_.cred);
    ASSERT_TRUE(c) << c.error().Message();
    r_.backend = std::make_shared<deliver::Client>(*c);
    r_.backendRef.store(r_.backend);
  }
  void disconnect() {
    r_.backend.reset();
    r_.backendRef.store(nullptr);
  }

  std::string exportDir() const { return tmp_ / "export"; }
  std::string configDir() const { return tmp_ / "config"; }

  // A converted EMS document waiting in the journal (and the spool).
  void converted(const std::string& key, const std::string& stem, const std::string& doc, bool spooled = true,
                 int supplement = 0) {
    r_.q->Note(key, stem, "C", supplement, "test");
    r_.q->Advance(key, queue::kConverted);
    if (spooled) {
      ASSERT_TRUE(r_.spool->Put(key, doc));
    }
  }
  queue::State stateOf(const std::string& key) const {
    auto e = r_.q->Lookup(key);
    return e ? e->State : "none";
  }
  size_t posts() const { return fake_.Count("POST", "/v1/ingest/bms"); }
  size_t reports() const { return fake_.Count("POST", "/v1/agents/"); }

  storetest::TempDir tmp_;
  fakebackend::FakeBackend fake_;
  std::unique_ptr<base::FakeClock> clock_ = std::make_unique<base::FakeClock>(base::RealClock().NowUnixNanos());
  std::optional<auth::Credential> cred_;
  std::ostringstream out_, err_;
  std::unique_ptr<agent::runner> owned_ = makeRunner();
  agent::runner& r_ = *owned_;
};

}  // namespace agenttest
