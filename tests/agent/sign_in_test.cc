/*
 * Tests how the runner reports and reacts to sign-in. signInState picks its answer from
 * expectDelivery, the held credential, the refused token and the token saved in config.json.
 * signInArrived says whether config.json names a usable token that differs from the held one.
 * refuse prints once per token and records the refusal in status.json, and useFacility changes
 * what the next pass writer stamps. Each test builds its own runnertest::Fixture, so the config
 * directory, clock and captured output start fresh.
 */
#include <gtest/gtest.h>

#include "agent/runner_fixture.h"

namespace agent {
namespace {

// Only the token and expiry vary between cases; the secret and shop are fixed.
auth::Credential credential(const std::string& token, const base::Time& expires) {
  return {.Token = token, .Secret = "s3cret", .ShopID = "shop-1", .Expires = expires};
}

// Replaces the runner's credential source with one that returns c on every call, so std::nullopt
// means no credential is held.
void hold(runner& r, std::optional<auth::Credential> c) {
  r.cred = [c] { return c; };
}

// Saves the defaults with only AgentToken changed, so a case can set an empty token and still have
// a config.json.
void saveToken(const std::string& dir, const std::string& token) {
  config::Config c = config::Defaults();
  c.AgentToken = token;
  ASSERT_TRUE(config::Save(c, dir).has_value());
}

// The table fixes the order of precedence: without expected delivery the answer is empty; a held
// credential yields "revoked" if its token is refused and "expired" if past its time; with none
// held, config.json decides between "needed" (absent file or empty token) and "expired" (token
// present).
TEST(SignInState, FollowsTheHeldCredentialThenConfig) {
  struct Case {
    const char* name;
    bool expect;
    const char* held;  // token of a held credential, "" for none
    bool expired;
    // Token the runner has marked refused; "" means nothing is refused.
    const char* refused;
    const char* configToken;  // nullptr: no config.json
    const char* want;
  } cases[] = {
      {"no backend", false, "", false, "", nullptr, ""},
      {"valid", true, "tok", false, "", nullptr, ""},
      {"refused", true, "tok", false, "tok", nullptr, "revoked"},
      {"no credential, no config", true, "", false, "", nullptr, "needed"},
      {"no credential, no token", true, "", false, "", "", "needed"},
      {"no credential, token", true, "", false, "", "tok", "expired"},
      {"expired", true, "tok", true, "", nullptr, "expired"},
  };
  for (const Case& c : cases) {
    runnertest::Fixture f;
    f.r.expectDelivery = c.expect;
    // The expiry is one hour either side of the fake clock's start, and a credential is held only
    // when the case names a token.
    if (*c.held) hold(f.r, credential(c.held, f.now().Add(c.expired ? -std::chrono::hours(1) : std::chrono::hours(1))));
    f.r.refused = c.refused;
    if (c.configToken) saveToken(f.configDir, c.configToken);
    EXPECT_EQ(f.r.signInState(), c.want) << c.name;
  }
}

TEST(SignInArrived, OnlyForANewUsableToken) {
  runnertest::Fixture f;
  f.r.expectDelivery = true;
  EXPECT_FALSE(f.r.signInArrived());  // nothing in config.json
  saveToken(f.configDir, "new");
  EXPECT_TRUE(f.r.signInArrived());  // no credential held
  // The config token itself is refused, so it no longer counts as newly arrived.
  f.r.refused = "new";
  EXPECT_FALSE(f.r.signInArrived());  // the refused token again
  f.r.refused = "old";
  hold(f.r, credential("old", f.now().Add(std::chrono::hours(1))));
  // The held credential is the refused one and config.json names a different token, so this counts
  // as a sign-in.
  EXPECT_TRUE(f.r.signInArrived());  // held one refused, config names another
  f.r.refused.clear();
  hold(f.r, credential("new", f.now().Add(std::chrono::hours(1))));
  // The held token matches config.json and nothing is refused, so nothing new has arrived.
  EXPECT_FALSE(f.r.signInArrived());  // already signed in with it
}

TEST(Refuse, PrintsAndBeatsOncePerToken) {
  runnertest::Fixture f;
  f.r.expectDelivery = true;
  hold(f.r, credential("tok", f.now().Add(std::chrono::hours(1))));
  f.r.refuse("tok", base::Error("the backend no longer accepts this PC's sign-in (pre-check: 401 Unauthorized)"));
  // A second refusal of the same token prints nothing, and the earlier message is kept.
  f.r.refuse("tok", base::Error("again"));
  // Said once, with what the backend answered; another cause is named inside the words.
  EXPECT_EQ(f.err.str(),
            "the backend no longer accepts this PC's sign-in (pre-check: 401 Unauthorized); "
            "estimates are kept and will send once someone signs in again\n");
  EXPECT_TRUE(f.r.isRefused("tok"));
  EXPECT_FALSE(f.r.isRefused(""));
  // The refusal and its token are written to status.json under the config service directory.
  EXPECT_NE(f.statusText().find("\"signIn\": \"revoked\""), std::string::npos);
  EXPECT_NE(f.statusText().find("\"signInToken\": \"tok\""), std::string::npos);
  // clearRefused reports whether there was a refusal to clear, so the second call returns false.
  EXPECT_TRUE(f.r.clearRefused());
  EXPECT_FALSE(f.r.clearRefused());
}

// The refusal is said once whatever told it: a delivery's own refusal as it
// stands, any other cause (a renewal that found the PC disconnected)
// inside the words.
TEST(Refuse, SaysTheRefusalOnce) {
  struct Case {
    std::string cause, said;
  } cases[] = {
      {"the backend no longer accepts this PC's sign-in", "the backend no longer accepts this PC's sign-in"},
      {"this PC has been disconnected", "the backend no longer accepts this PC's sign-in (this PC has been disconnected)"},
  };
  for (const Case& c : cases) {
    runnertest::Fixture f;
    f.r.refuse("tok", base::Error(c.cause));
    EXPECT_EQ(f.err.str(), c.said + "; estimates are kept and will send once someone signs in again\n");
  }
}

// useFacility("") prints nothing when no facility is set; after "FAC-9" the writer's options carry
// that ID, and clearing it again prints the no-facility line.
TEST(UseFacility, TheNextWriterStampsTheNewFacility) {
  runnertest::Fixture f;
  f.r.useFacility("");  // unchanged: nothing said
  ASSERT_TRUE(f.r.passWriter());
  f.r.useFacility("FAC-9");
  auto w = f.r.passWriter();
  ASSERT_TRUE(w) << w.error().Message();
  EXPECT_EQ((*w)->options().FacilityID, "FAC-9");
  f.r.useFacility("");
  EXPECT_EQ(f.out.str(),
            "stamping documents with facility FAC-9\n"
            "this shop has no CCC facility; documents carry only what EMS supplies\n");
}

}  // namespace
}  // namespace agent
