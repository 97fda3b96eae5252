/*
 * Drives the credential upkeep step against a fake backend and checks what it leaves in the
 * runner, in its output and in the saved configuration. UpkeepFixture builds one upkeepState that
 * the runner and the step share: a sign-in client aimed at the fake, an empty credential slot that
 * the runner reads through credentialGetter, and default settings pointing at the fake's URL.
 * Tests store a sign-in the way the control panel would, call step one or more times, and inspect
 * the backend, the sign-in state and the counters between calls. The saveRenewal tests exercise
 * the save path on its own and compare the file before and after.
 */
#include <gtest/gtest.h>

#include "agent/runner_fixture.h"
#include "agent/upkeep.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "apps/ostrel/run_command.h"
#include "fakebackend/fake_backend.h"
#include "platform/filesystem.h"
#include "secret/store.h"

namespace agent {
namespace {

// The upkeep of a run that expects the fake backend, on the real clock
// (the backend checks signature times against it).
struct UpkeepFixture {
  // Declared first, so it is built from opts before the other members, which the constructor body
  // then aims at its URL.
  fakebackend::FakeBackend fake;
  runnertest::Fixture f;
  // Shared with the closure made by credentialUpkeep, so a test can reach the same credential slot
  // and settings that the step uses.
  std::shared_ptr<upkeepState> s = std::make_shared<upkeepState>();
  // Each call is one pass of upkeep.
  std::function<void()> step;

  explicit UpkeepFixture(fakebackend::Options opts = {}) : fake(std::move(opts)) {
    auth::SetServerOffset(base::Duration(0));
    f.r.clock = &base::RealClock();
    // With this set, a pass that finds nothing stored reports the sign-in state "needed".
    // DoesNothingWithoutABackend leaves it unset and sees "".
    f.r.expectDelivery = true;
    // Built over the secret store in the same configDir that storeSignIn writes to, so secrets put
    // there later are visible to this client.
    auto client = auth::Client::New(fake.BaseUrl(), *secret::New(f.configDir));
    s->signIn = std::make_shared<auth::Client>(std::move(*client));
    // Starts empty. A credential appears only once a pass loads one from the saved configuration.
    s->cred = std::make_shared<std::atomic<std::shared_ptr<const auth::Credential>>>();
    s->r = &f.r;
    s->configDir = f.configDir;
    s->cfg = config::Defaults();
    s->cfg.BackendURL = fake.BaseUrl();
    // The runner reads the same slot that the step writes, so r.cred() sees each pickup and
    // renewal.
    f.r.cred = credentialGetter(s->cred);
    step = credentialUpkeep(s);
  }

  base::Time now() { return base::Now(base::RealClock()); }

  // What the control panel stores when this PC signs in.
  void storeSignIn(const std::string& token, base::Time issued, base::Time expires) {
    // Registers the token with the fake under the secret "sekret-" + token. The same value goes
    // into the secret store below, so the backend accepts the pair.
    fake.AddAgent(token, "sekret-" + token);
    config::Config c = config::Defaults();
    c.BackendURL = fake.BaseUrl();
    c.AgentToken = token;
    c.ShopID = "shop-1";
    c.FacilityID = "FAC-9";
    c.EnrolledAt = issued;
    c.CredentialExpires = expires;
    // ASSERT_* in a void helper only returns from the helper; the calling test goes on after a
    // failure.
    ASSERT_TRUE(config::Save(c, f.configDir).has_value());
    ASSERT_TRUE(secret::New(f.configDir)->Put("hash-secret", "sekret-" + token).has_value());
  }
  // Defaults to a credential issued now and valid for 90 days, far short of the renewal point that
  // the renewal tests reach at 80 days.
  void storeSignIn(const std::string& token) { storeSignIn(token, now(), now().Add(std::chrono::hours(24 * 90))); }
};

TEST(Upkeep, PicksUpASignInThatArrivesWhileRunning) {
  UpkeepFixture u;
  u.step();  // nothing stored yet
  EXPECT_EQ(u.f.r.backend, nullptr);
  EXPECT_EQ(u.f.r.signInState(), "needed");

  u.storeSignIn("agt_1");
  // The arrival is seen from the stored files alone, before any pass runs.
  EXPECT_TRUE(u.f.r.signInArrived());
  u.step();
  ASSERT_NE(u.f.r.backend, nullptr);
  // backendRef is the atomic copy that other threads read; it must point at the backend this pass
  // set.
  EXPECT_EQ(u.f.r.backendRef.load(), u.f.r.backend);
  EXPECT_EQ(u.f.r.facility, "FAC-9");
  EXPECT_EQ(u.f.r.cred()->Token, "agt_1");
  EXPECT_EQ(u.f.out.str(),
            "stamping documents with facility FAC-9\n"
            "picked up a new credential for shop shop-1\n");
  EXPECT_EQ(u.f.r.signInState(), "");
  EXPECT_FALSE(u.f.r.signInArrived());

  u.step();  // valid and not due: nothing more
  // The first line, up to and including its newline, is 39 characters, so offset 50 falls inside
  // the first "picked up" line. Only a second such line would be found.
  EXPECT_EQ(u.f.out.str().find("picked up", 50), std::string::npos);
  EXPECT_EQ(u.f.err.str(), "");
}

TEST(Upkeep, ARefusedTokenStaysRefusedUntilANewSignIn) {
  UpkeepFixture u;
  u.storeSignIn("agt_1");
  u.step();
  u.f.r.refuse("agt_1", base::Error("the backend no longer accepts this PC's sign-in"));
  // A nonzero count, so the end of the test can show that a new sign-in resets it to 0.
  u.f.r.failures = 2;
  std::string before = u.f.out.str();
  u.step();  // config.json still holds the refused token
  // Nothing printed: the refused token is not taken up again.
  EXPECT_EQ(u.f.out.str(), before);
  EXPECT_EQ(u.f.r.signInState(), "revoked");

  u.storeSignIn("agt_2");
  u.step();
  EXPECT_EQ(u.f.r.cred()->Token, "agt_2");
  EXPECT_NE(u.f.out.str().find("picked up a new credential for shop shop-1\nsigned in again; sending what was waiting\n"),
            std::string::npos)
      << u.f.out.str();
  EXPECT_EQ(u.f.r.failures.load(), 0);
  EXPECT_EQ(u.f.r.signInState(), "");
}

TEST(Upkeep, RenewsADueCredentialAndRecordsWhatTheRenewalChanged) {
  UpkeepFixture u;
  // Issued 80 days ago for 90 days: past two thirds of its life.
  base::Time issued = u.now().Add(-std::chrono::hours(24 * 80));
  u.storeSignIn("agt_1", issued, issued.Add(std::chrono::hours(24 * 90)));
  // Reloads what storeSignIn wrote and alters two fields. FacilityID shows the renewal replacing
  // it; WatchDir shows the renewal keeping a key it does not own.
  config::Config before = config::Load(u.f.configDir).config;
  before.FacilityID = "FAC-OLD";
  before.WatchDir = "/exports";
  ASSERT_TRUE(config::Save(before, u.f.configDir).has_value());
  u.step();
  EXPECT_NE(u.f.out.str().find("credential renewed; next expiry "), std::string::npos) << u.f.out.str() << u.f.err.str();
  auto after = config::Load(u.f.configDir).config;
  EXPECT_EQ(after.AgentToken, "agt_1");
  EXPECT_EQ(after.ShopID, "shop-1");
  ASSERT_TRUE(after.CredentialExpires.has_value());
  // The old expiry was issued + 90 days = now + 10 days, so an expiry after now + 80 days can only
  // come from the renewal.
  EXPECT_TRUE(after.CredentialExpires->After(u.now().Add(std::chrono::hours(24 * 80))));
  EXPECT_TRUE(u.f.r.cred()->Expires.Equal(*after.CredentialExpires));
  // The facility and shop name the backend gave, and nothing else changed.
  EXPECT_NE(u.f.out.str().find("stamping documents with facility FAC-9\n"), std::string::npos) << u.f.out.str();
  EXPECT_EQ(after.FacilityID, "FAC-9");
  EXPECT_EQ(after.ShopName, "Main St Collision");
  EXPECT_EQ(after.AgentID, "agt_1");
  // Copies over exactly the keys that the renewal may change, so the whole-config equality below
  // proves that nothing else, such as WatchDir, moved.
  before.AgentID = after.AgentID;
  before.FacilityID = after.FacilityID;
  before.ShopName = after.ShopName;
  before.EnrolledAt = after.EnrolledAt;
  before.CredentialExpires = after.CredentialExpires;
  EXPECT_EQ(after, before);
}

// A renewal that brings a new token is recorded whole, token and secret
// together: the next start signs in with it and delivers. Before, the file
// kept the old token beside the new secret, and the backend refused it.
TEST(Upkeep, ARenewalWithANewTokenIsKeptWholeAcrossARestart) {
  // renewNewToken makes the fake answer a renewal with a different token.
  UpkeepFixture u({.renewNewToken = true});
  base::Time issued = u.now().Add(-std::chrono::hours(24 * 80));
  u.storeSignIn("agt_1", issued, issued.Add(std::chrono::hours(24 * 90)));
  u.step();
  ASSERT_NE(u.f.out.str().find("credential renewed; next expiry "), std::string::npos) << u.f.out.str() << u.f.err.str();
  const std::string token = u.f.r.cred()->Token;
  ASSERT_NE(token, "agt_1");
  // The file must hold the token in use in memory, as both token and agent id, with the same
  // expiry.
  auto file = config::Load(u.f.configDir).config;
  EXPECT_EQ(file.AgentToken, token);
  EXPECT_EQ(file.AgentID, token);
  EXPECT_TRUE(file.CredentialExpires->Equal(u.f.r.cred()->Expires));

  ASSERT_TRUE(convtest::writeRealisticSet(u.f.exportDir, "E1", 2));
  // A separate one-shot run of the command reads only what was saved in configDir, so its delivery
  // shows that the saved token and secret work together.
  auto run = clitest::run({"run", "-once", "-quiet", "10ms", "-config-dir", u.f.configDir, u.f.exportDir});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\n1 shipped this run\n"), std::string::npos) << run.out << run.err;
  std::vector<fakebackend::Recorded> posts;
  for (const auto& r : u.fake.Requests())
    if (r.method == "POST" && r.path == "/v1/ingest/bms") posts.push_back(r);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].verdict, "");
  EXPECT_EQ(posts[0].Header("X-Agent-Token"), token);
}

TEST(Upkeep, ADisconnectedRenewalRefusesTheToken) {
  UpkeepFixture u;
  base::Time issued = u.now().Add(-std::chrono::hours(24 * 80));
  u.storeSignIn("agt_1", issued, issued.Add(std::chrono::hours(24 * 90)));
  // A 403 with agent_disabled on renewal must be taken as the backend refusing this PC's token.
  u.fake.Script("POST /v1/agents/renew", {.status = 403, .body = R"({"error":"agent_disabled"})"});
  u.step();
  EXPECT_TRUE(u.f.r.isRefused("agt_1"));
  EXPECT_EQ(u.f.r.signInState(), "revoked");
  EXPECT_NE(u.f.err.str().find("the backend no longer accepts this PC's sign-in ("), std::string::npos);
  // Counts the renewals so far; the next pass must add none.
  size_t renewals = u.fake.Count("POST", "/v1/agents/renew");
  u.step();  // no renewal under a refused token
  EXPECT_EQ(u.fake.Count("POST", "/v1/agents/renew"), renewals);
}

// A credential past its expiry cannot be renewed: the line says that the
// sign-in ran out and where to sign in again, once, and nothing is sent.
TEST(Upkeep, ARunOutSignInIsToldOnceWithHowToSignInAgain) {
  UpkeepFixture u;
  base::Time issued = u.now().Add(-std::chrono::hours(24 * 91));
  u.storeSignIn("agt_1", issued, issued.Add(std::chrono::hours(24 * 90)));
  // Puts the expired credential straight into the slot, as a run already holding it would have it.
  // Issued 91 days ago for 90 days, it ran out a day ago.
  u.s->cred->store(std::make_shared<const auth::Credential>(
      auth::Credential{.Token = "agt_1", .Secret = "sekret-agt_1", .ShopID = "shop-1", .IssuedAt = issued,
                       .Expires = issued.Add(std::chrono::hours(24 * 90))}));
  // Two passes, yet the message appears once and no request reaches the fake.
  u.step();
  u.step();
  EXPECT_EQ(u.f.err.str(),
            "this PC's sign-in has run out; open Halvern Torvik Connect and sign in again. Estimates are converted "
            "and kept meanwhile and will send once someone signs in\n");
  EXPECT_EQ(u.f.r.signInState(), "expired");
  EXPECT_EQ(u.fake.Requests().size(), 0u);
}

TEST(Upkeep, DoesNothingWithoutABackend) {
  runnertest::Fixture f;
  // Only the runner is set: there is no sign-in client and no credential slot, and the pass
  // returns without output or a sign-in state.
  auto s = std::make_shared<upkeepState>();
  s->r = &f.r;
  credentialUpkeep(s)();
  EXPECT_EQ(f.out.str(), "");
  EXPECT_EQ(f.r.signInState(), "");
}

TEST(SaveRenewal, KeepsWhatTheFileHolds) {
  runnertest::Fixture f;
  config::Config file = config::Defaults();
  file.WatchDir = "/exports";
  file.AgentToken = "agt_1";
  ASSERT_TRUE(config::Save(file, f.configDir).has_value());
  config::Config runCopy = config::Defaults();
  // The run's copy is out of date. If "/stale" reached the file, the merge would have used this
  // copy instead of the file.
  runCopy.WatchDir = "/stale";
  base::Time issued = base::Time::FromUnix(1777629600), expires = issued.Add(std::chrono::hours(24));
  auth::Credential renewed{.Token = "agt_1", .Secret = "s", .ShopID = "shop-1", .FacilityID = "FAC-9",
                           .IssuedAt = issued, .Expires = expires};
  ASSERT_TRUE(saveRenewal(*secret::New(f.configDir), f.configDir, renewed, runCopy).has_value());
  // The renewal's own keys change, and the shop name only when it came.
  file.AgentID = "agt_1";
  file.EnrolledAt = issued;
  file.CredentialExpires = expires;
  file.FacilityID = "FAC-9";
  EXPECT_EQ(config::Load(f.configDir).config, file);
  // The first save had no ShopName and left the file's own untouched; a renewal that brings one
  // writes it.
  renewed.ShopName = "Main St Collision";
  ASSERT_TRUE(saveRenewal(*secret::New(f.configDir), f.configDir, renewed, runCopy).has_value());
  file.ShopName = "Main St Collision";
  EXPECT_EQ(config::Load(f.configDir).config, file);
}

// A config.json that does not parse (an administrator's edit half saved)
// is not replaced by the service's copy: the renewal says it could not be
// recorded, and the file keeps every byte.
TEST(SaveRenewal, LeavesAFileThatDoesNotLoadAsItIs) {
  runnertest::Fixture f;
  // A JSON object without its closing brace, so config::Load cannot parse it.
  const std::string bad = "{\"watchDir\": \"/exports\", \"agentToken\": \"agt_1\"";
  ASSERT_TRUE(platform::RealFileSystem().MkdirAll(f.configDir, 0755).has_value());
  ASSERT_TRUE(platform::RealFileSystem().ReplaceFile(config::Path(f.configDir), bad).has_value());
  config::Config runCopy = config::Defaults();
  runCopy.WatchDir = "/stale";
  base::Time issued = base::Time::FromUnix(1777629600);
  auth::Credential renewed{.Token = "agt_1", .Secret = "s", .ShopID = "shop-1", .FacilityID = "FAC-9",
                           .IssuedAt = issued, .Expires = issued.Add(std::chrono::hours(24))};
  // runCopy would be a valid replacement, yet saveRenewal must fail rather than write it.
  auto st = saveRenewal(*secret::New(f.configDir), f.configDir, renewed, runCopy);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find("nothing was written over it"), std::string::npos) << st.error().Message();
  auto now = platform::RealFileSystem().ReadFile(config::Path(f.configDir));
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(*now, bad);
}

}  // namespace
}  // namespace agent
