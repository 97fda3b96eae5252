#include "logs/diagnostics.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "fakebackend/fake_backend.h"
#include "logs/writer.h"
#include "platform/host.h"
#include "storetest/env.h"
#include "zip/read_zip.h"
#ifdef _WIN32
#include "fakebackend/remote_fake.h"
#endif

namespace logs {
namespace {

namespace fs = std::filesystem;
using zip::testing::readZip;
using namespace std::chrono_literals;

// 2026-05-01T10:00:00Z
constexpr int64_t kNow = 1777629600LL * 1000000000;

class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostrel-diag-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "service" / "logs");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& rel, const std::string& text) { std::ofstream(dir_ / rel, std::ios::binary) << text; }
  std::string logPath() { return (dir_ / "service" / "logs" / "ostrel.log").string(); }
  fs::path dir_;
};

TEST_F(Diagnostics, EntriesInOrderWithTheConfigurationReduced) {
  write("config.json", R"({
  "shopId": "S1", "shopName": "Main <St>", "watchDir": "C:\\Exports", "interval": "30m0s",
  "agentToken": "agt_secret", "agentId": "agt_secret", "diagnosticsUrl": "https://x/?sig=1",
  "spoolMaxMb": 2048, "somethingNew": {"a": 1}, "keep": "720h0m0s"
})");
  write("service/journal.json", "{\"version\": 1}\n");
  write("service/logs/ostrel.log", "now\n");
  write("service/logs/ostrel-20260101-000000.log", "older\n");
  write("service/logs/ostrel-20260201-000000.log", "newest rotation\n");
  write("service/logs/other-20270101-000000.log", "not ours\n");
  base::FakeClock clock(kNow);
  auto z = Bundle(dir_.string(), logPath(), "2026.10.08", clock);
  ASSERT_TRUE(z) << z.error().Message();
  auto entries = readZip(*z);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "about.txt");
  EXPECT_EQ(entries[0].content, "ostrel diagnostics\ncollected 2026-05-01T10:00:00Z\nhost " +
                                    platform::HostName().value_or("") + "\nversion 2026.10.08\n");
  EXPECT_EQ(entries[1].name, "ostrel.log");
  EXPECT_EQ(entries[1].content, "now\n");
  EXPECT_EQ(entries[2].name, "previous.log");
  EXPECT_EQ(entries[2].content, "newest rotation\n");
  EXPECT_EQ(entries[3].name, "journal.json");
  EXPECT_EQ(entries[3].content, "{\"version\": 1}\n");
  EXPECT_EQ(entries[4].name, "config.json");
  EXPECT_EQ(entries[4].content, R"js({
  "agentId": "(omitted)",
  "agentToken": "(omitted)",
  "diagnosticsUrl": "(omitted)",
  "interval": "30m0s",
  "keep": "720h0m0s",
  "shopId": "S1",
  "shopName": "Main \u003cSt\u003e",
  "somethingNew": "(omitted)",
  "spoolMaxMb": "(omitted)",
  "watchDir": "C:\\Exports"
})js");
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, 8u);
    EXPECT_EQ(e.date, 0u);
  }
}

TEST_F(Diagnostics, KeepsNoCredentialOfTheBackendOrTheAgent) {
  write("config.json", R"({"agentToken": "agt_f465e906ce22b22d", "agentId": "agt_f465e906ce22b22d",
  "backendUrl": "https://user:p4ssw0rd@host.example:8443/api?key=SECRETQ"})");
  // A line an older version wrote, and an error the journal kept.
  write("service/logs/ostrel.log",
        "could not report DG1: Post \"https://host.example/v1/agents/agt_f465e906ce22b22d/jobs/failed\": reset\n");
  write("service/journal.json", R"({"last_error": "agt_f465e906ce22b22d"})");
  auto z = Bundle(dir_.string(), logPath(), "v");
  ASSERT_TRUE(z);
  for (const auto& e : readZip(*z))
    for (const char* secret : {"agt_f465e906ce22b22d", "user:", "p4ssw0rd", "SECRETQ"})
      EXPECT_EQ(e.content.find(secret), std::string::npos) << e.name << ": " << e.content;
  EXPECT_EQ(RedactConfig(R"({"backendUrl": "https://user:p4ssw0rd@host.example:8443/api?key=SECRETQ"})"),
            "{\n  \"backendUrl\": \"https://xxxxx@host.example:8443/api?...\"\n}");
}

// The tokens of earlier sign-ins, or all of them while config.json cannot
// be read, and what a storage echoed of a signed address: every address in
// the log copies is shown without them.
TEST_F(Diagnostics, KeepsNoTokenOfAnEarlierSignInNorASignedAddress) {
  write("config.json", "{\"agentToken\": \"agt_new\", torn");
  write("service/logs/ostrel.log",
        "could not report DG1: Post \"https://host.example/v1/agents/agt_0ld3r5ign1n/jobs/failed\": reset\n"
        "could not upload diagnostics: uploading h-diagnostics.zip: 403 Forbidden: <Error><URL>"
        "https://ops:S3cretPW@store.example/b/d.zip?X-Amz-Signature=5ecr3751g</URL></Error>\n");
  write("service/logs/ostrel-20260430-100000.log", "POST https://host.example/v1/agents/agt_r0tat3d/jobs/failed\n");
  auto z = Bundle(dir_.string(), logPath(), "v");
  ASSERT_TRUE(z);
  for (const auto& e : readZip(*z))
    for (const char* secret : {"agt_0ld3r5ign1n", "agt_r0tat3d", "S3cretPW", "5ecr3751g"})
      EXPECT_EQ(e.content.find(secret), std::string::npos) << e.name << ": " << e.content;
}

TEST_F(Diagnostics, MissingSourcesAreLeftOutAndBadConfigIsEmpty) {
  write("config.json", "{not json");
  write("service/logs/ostrel.log", "x");
  auto z = Bundle(dir_.string(), logPath(), "v");
  ASSERT_TRUE(z);
  auto entries = readZip(*z);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "about.txt");
  EXPECT_EQ(entries[1].name, "ostrel.log");
  EXPECT_EQ(entries[2].name, "config.json");
  EXPECT_EQ(entries[2].content, "{}");
  EXPECT_EQ(RedactConfig("[1,2]"), "{}");
}

TEST_F(Diagnostics, UploaderSendsAtMostOncePerInterval) {
  std::ostringstream out, err;
  auto none = Uploader::New(nullptr, dir_.string(), "v", "", 0s, out, err);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  auto plain = Uploader::New(nullptr, dir_.string(), "v", "http://127.0.0.1:1/x", 0s, out, err);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().Message().starts_with("diagnostics destination: refusing to upload over plain http"));

  // A backend over TLS: in this process on Linux; under Wine the Linux
  // build's fake beside it, which tells the size of what it got.
#ifdef _WIN32
  fakebackend::RemoteTlsFake fake;
  if (fake.BaseUrl().empty()) GTEST_SKIP() << "no fake backend (run through tests/fakebackend/with_fake.sh)";
  ASSERT_EQ(fake.TrustError(), "");
  auto puts = [&] { return fake.Sizes("PUT", "/diag"); };
  auto failNext = [&] { fake.Control("script PUT /diag 500"); };
#else
  storetest::ScopedEnv trust("SSL_CERT_FILE", fakebackend::FakeBackend::CaFile());
  fakebackend::FakeBackend fake({.tls = true});
  auto puts = [&] {
    std::vector<size_t> sizes;
    for (const auto& r : fake.Requests())
      if (r.method == "PUT" && r.path == "/diag") sizes.push_back(r.body.size());
    return sizes;
  };
  auto failNext = [&] { fake.Script("PUT /diag", {.status = 500}); };
#endif
  auto log = logs::Open((dir_ / "service" / "logs").string());
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->Write("line\n"));
  base::FakeClock clock(kNow);
  auto up = Uploader::New(log->get(), dir_.string(), "v", fake.BaseUrl() + "/diag?sig=1", 0s, out, err, clock);
  ASSERT_TRUE(up && *up);
  EXPECT_EQ((*up)->Interval(), 15min);
  auto ctx = base::Context::Background();
  (*up)->Tick(ctx);
  clock.Advance(1min);
  (*up)->Tick(ctx);
  auto sent = puts();
  ASSERT_EQ(sent.size(), 1u) << err.str();
  EXPECT_EQ(out.str(), "diagnostics uploaded (" + std::to_string(sent[0]) + " bytes)\n");
#ifndef _WIN32
  EXPECT_EQ(fake.Requests().back().Header("Content-Type"), "application/zip");
  EXPECT_EQ(readZip(fake.Stored()["/diag"])[1].content, "line\n");
#endif
  clock.Advance(15min);
  failNext();
  (*up)->Tick(ctx);
  EXPECT_EQ(puts().size(), 2u);
  EXPECT_TRUE(err.str().starts_with("could not upload diagnostics: uploading ")) << err.str();
}

}  // namespace
}  // namespace logs
