#include "update/checker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/encoding.h"
#include "base/path.h"
#include "fakebackend/fake_backend.h"
#include "platform/installer.h"
#include "storetest/env.h"
#include "storetest/temp_dir.h"
#include "updatehost/update_host.h"
#ifdef _WIN32
#include "fakebackend/remote_fake.h"
#endif

namespace update {
namespace {

using updatehost::Publisher;
using updatehost::Release;
using updatehost::UpdateHost;

const base::Time kNow = base::ParseRFC3339("2026-12-16T09:00:00Z").value();

class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override { pub.PublishKeys(host, pub.KeyList()); }

  Checker checker(const std::string& current = "2026.12.1") const {
    Checker c;
    c.Base = host.BaseUrl();
    c.Current = current;
    c.Roots = {pub.Root().publicKey};
    c.Now = [] { return kNow; };
    return c;
  }
  Release publish(const std::string& version, const std::string& bytes) {
    Release r = pub.Installer(host, version, bytes);
    pub.PublishRelease(host, r);
    return r;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  UpdateHost host;
  Publisher pub;
  storetest::TempDir dir;
  base::Context ctx = base::Context::Background();
};

TEST_F(CheckerTest, OffersOnlyNewerReleases) {
  publish("2026.12.10", "installer");
  auto n = checker("2026.12.9").Check(ctx);
  ASSERT_TRUE(n) << n.error().Message();
  ASSERT_TRUE(n->has_value());
  EXPECT_EQ((*n)->Version, "2026.12.10");

  for (const char* current : {"2026.12.10", "2026.12.010.0", "2027.1.1"}) {
    auto none = checker(current).Check(ctx);
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_FALSE(none->has_value()) << current;
  }
  auto bad = checker("dev").Check(ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "running version: \"dev\" is not a dotted numeric version");
}

// A notice names the platform its installer is for; only this build's own
// is taken.
TEST_F(CheckerTest, OnlyReleasesForThePlatformThisBuildRunsOn) {
  const std::string own(platform::ReleasePlatform());
  const std::string other = own.starts_with("windows/") ? "linux/amd64" : "windows/amd64";
  Release r = pub.Installer(host, "2026.12.10", "installer");
  r.platform = other;
  pub.PublishRelease(host, r);
  auto refused = checker("2026.12.9").Check(ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "release is for " + other + ", this is " + own);
  r.platform = own;
  pub.PublishRelease(host, r);
  auto taken = checker("2026.12.9").Check(ctx);
  ASSERT_TRUE(taken) << taken.error().Message();
  EXPECT_TRUE(taken->has_value());
}

TEST_F(CheckerTest, ChannelsNameTheirFolder) {
  Release beta = pub.Installer(host, "2026.12.5", "b");
  beta.channel = "beta-2";
  pub.PublishRelease(host, beta);
  Checker c = checker();
  c.Channel = "beta-2";
  auto n = c.Check(ctx);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_TRUE(n->has_value());

  for (const char* name : {"Beta", "beta_2", "a23456789012345678901234567890123"}) {
    c.Channel = name;
    auto r = c.Check(ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "channel \"" + std::string(name) + "\" is not a valid name");
  }
  // No channel asks for stable, which is not published here.
  auto stable = checker().Check(ctx);
  ASSERT_FALSE(stable);
  EXPECT_EQ(stable.error().Message(), "stable/release.json: 404 Not Found");
  EXPECT_EQ(host.Count("/stable/release.json"), 1u);
}

TEST_F(CheckerTest, DocumentsAreLimitedTo64KiB) {
  // Padding inside the signed body keeps it valid JSON of the exact size.
  auto sized = [&](size_t size) {
    std::string body = pub.KeyList();
    body.insert(body.size() - 1, std::string(size - body.size(), ' '));
    return body;
  };
  publish("2026.12.10", "x");
  pub.PublishKeys(host, sized(65536));
  EXPECT_TRUE(checker().Check(ctx));
  pub.PublishKeys(host, sized(65537));
  auto r = checker().Check(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "keys.json is larger than 65536 bytes");
}

TEST_F(CheckerTest, ExpiredKeysAndMissingRootsStopTheCheck) {
  publish("2026.12.10", "x");
  pub.PublishKeys(host, pub.KeyList("2026-12-01T00:00:00Z"));
  auto r = checker().Check(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "keys.json expired 2026-12-01T00:00:00Z");

  Checker none = checker();
  none.Roots.clear();
  EXPECT_EQ(none.Check(ctx).error().Message(), "no update root keys in this build");
}

TEST(AllowedURL, HttpsOrLoopbackLiterals) {
  struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://updates.example/", true},   {"http://127.0.0.1:8080/", true}, {"http://127.200.3.4/", true},
      {"http://[::1]:9/", true},            {"http://[0:0::0001]/", true},    {"http://[::ffff:127.0.0.1]/", true},
      {"http://localhost/", false},         {"http://10.0.0.1/", false},      {"http://[::2]/", false},
      {"http://127.0.0.1.example/", false}, {"ftp://127.0.0.1/", false},      {"http://128.0.0.1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowedURL(http::ParseUrl(c.url).value()).has_value(), c.ok) << c.url;
  auto r = allowedURL(http::ParseUrl("http://user:secret@updates.example/x").value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "update URL must be https: http://xxxxx@updates.example/x");

  Checker c;
  c.Base = "http://localhost:1";
  c.Roots = {std::string(32, 'k')};
  EXPECT_EQ(c.Check(base::Context::Background()).error().Message(), "update URL must be https: http://localhost:1/");
}

TEST_F(CheckerTest, RedirectsAreLimitedAndStayOnTheRule) {
  Release r = publish("2026.12.10", "x");
  // Four redirects are followed; the fifth is refused.
  host.Redirect("/r1", "/r2");
  host.Redirect("/r2", "/r3");
  host.Redirect("/r3", "/r4");
  host.Redirect("/r4", "/msi/Ostrel-2026.12.10.msi");
  r.url = "r1";
  ASSERT_TRUE(checker().Download(ctx, {.Version = r.version, .MSI = {r.url, r.sha256, r.size}}, dir.path()));

  host.Redirect("/r0", "/r1");
  auto five = checker().Download(ctx, {.Version = "2026.12.11", .MSI = {"r0", r.sha256, r.size}}, dir.path());
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().Message(), "Get \"" + host.BaseUrl() + "msi/Ostrel-2026.12.10.msi\": too many redirects");

  host.Redirect("/away", "http://localhost:1/x");
  auto away = checker().Download(ctx, {.Version = "2026.12.12", .MSI = {"away", r.sha256, r.size}}, dir.path());
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().Message(), "Get \"http://localhost:1/x\": update URL must be https: http://localhost:1/x");
}

TEST(CheckerRedirect, NeverLeavesHttps) {
  UpdateHost plain;
  const std::string away = plain.BaseUrl() + "keys.json";
  // The host over TLS: in this process on Linux; under Wine the Linux
  // build's fake beside it.
#ifdef _WIN32
  fakebackend::RemoteTlsFake tls;
  if (tls.BaseUrl().empty()) GTEST_SKIP() << "no fake backend (run through tests/fakebackend/with_fake.sh)";
  ASSERT_EQ(tls.TrustError(), "");
  tls.Control("redirect GET /keys.json 302 " + away);
#else
  storetest::ScopedEnv trust("SSL_CERT_FILE", fakebackend::FakeBackend::CaFile());
  fakebackend::FakeBackend tls({.tls = true});
  tls.Script("GET /keys.json", {.status = 302, .headers = {{"Location", away}}});
#endif
  Checker c;
  c.Base = tls.BaseUrl();
  c.Current = "1";
  c.Roots = {std::string(32, 'k')};
  auto r = c.Check(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Get \"" + away + "\": redirected off HTTPS to " + away);
  EXPECT_EQ(plain.Count("/keys.json"), 0u);
}

TEST_F(CheckerTest, DownloadProvesTheInstallerAndReusesAGoodOne) {
  std::string bytes(300000, 'm');
  bytes[1234] = 'x';
  Release r = publish("2026.12.10", bytes);
  auto n = checker().Check(ctx).value().value();
  const std::string updates = dir / "updates";
  auto path = checker().Download(ctx, n, updates);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, updates + base::filepath::kSeparator + "Ostrel-2026.12.10" +
                       std::string(platform::InstallerExtension()));
  EXPECT_EQ(storetest::ReadAll(*path), bytes);
  EXPECT_TRUE(Verify(*path, n));

  // Already there with the signed size and digest: nothing is fetched.
  ASSERT_TRUE(checker().Download(ctx, n, updates));
  EXPECT_EQ(host.Count("/msi/Ostrel-2026.12.10.msi"), 1u);

  // A file changed after its download no longer passes.
  storetest::WriteAll(*path, bytes + "!");
  auto changed = Verify(*path, n);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().Message(), "the downloaded installer no longer matches its signed hash");
  EXPECT_FALSE(Verify(dir / "none.msi", n));
}

TEST_F(CheckerTest, BadDownloadsLeaveNothingBehind) {
  std::string bytes(100, 'a');
  Release r = pub.Installer(host, "2026.12.10", bytes);
  Notice good{.Version = r.version, .MSI = {r.url, r.sha256, r.size}};
  struct {
    const char* name;
    std::string served;
    int status;
    std::string want;
  } cases[] = {
      {"longer", bytes + std::string(5000, 'b'), 200, "download is 101 bytes, the release says 100"},
      {"shorter", bytes.substr(1), 200, "download is 99 bytes, the release says 100"},
      {"other bytes", std::string(100, 'c'), 200, "download does not match the signed SHA-256"},
      {"error page", "gone", 410, "download: 410 Gone"},
  };
  for (const auto& c : cases) {
    host.Serve("/" + r.url, {.status = c.status, .body = c.served});
    auto got = checker().Download(ctx, good, dir.path());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
    EXPECT_TRUE(files().empty()) << c.name;
  }
  auto notHttps = good;
  notHttps.MSI.URL = "http://updates.example/x.msi";
  EXPECT_EQ(checker().Download(ctx, notHttps, dir.path()).error().Message(),
            "update URL must be https: http://updates.example/x.msi");
}

}  // namespace
}  // namespace update
