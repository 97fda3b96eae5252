/*
 * Drives the ostrel command line through enrolment, login -show and -forget against the
 * FakeBackend, each test in a fresh root with its own machine key and export folder. The Enroll
 * fixture builds the standard enroll argument list, reads config.json back and can scan every file
 * under the root for a secret in the clear. Tests check what a successful sign-in prints and
 * saves, and that a second enroll without -force sends no request. They also check that the
 * window, a renewal, an administrator and enroll each keep keys the others wrote, and that an
 * unusable sign-in is reported and redone. Failing or refused commands must end with one line and
 * leave config.json absent or byte-for-byte unchanged.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "apps/ostrel/run_command.h"

#include "base/path.h"
#include "cli.h"
#include "fakebackend/fake_backend.h"
#include "agent/upkeep.h"
#include "config/config.h"
#include "secret/store.h"
#include "web/setup.h"
#include "storetest/env.h"
#include "storetest/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using fakebackend::FakeBackend;

// Registered with the fake and piped to standard input; anyFileHolds later proves it reaches no
// file under the root.
const std::string kPassword = "correct horse 9";

// The Windows build's in-process fake backend speaks plain HTTP (no TLS
// library there), which the agent accepts on loopback; enrolment over TLS
// under Wine is the black-box run's (tests/apps/ostrel/windows_blackbox.sh).
#ifdef _WIN32
constexpr bool kTlsFake = false;
#else
// With TLS, SetUp points SSL_CERT_FILE at the fake's CA file so the command's https requests to it
// are accepted.
constexpr bool kTlsFake = true;
#endif

using clitest::Outcome;

// Per-test fixture: a random temporary root holding cfg and exports, a fake with one user, and
// helpers that build commands and read back what they saved.
class Enroll : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps tests from sharing or inheriting a root; TearDown removes the whole
    // tree.
    root_ = fs::temp_directory_path() / ("ostrel-enroll-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "exports");
    // The sealing key file lives inside the root, so every sealed secret made here is removed with
    // it.
    storetest::SetEnv("OSTREL_MACHINE_KEY", (root_ / "machine.key").string());
    if (kTlsFake) storetest::SetEnv("SSL_CERT_FILE", FakeBackend::CaFile());
    fake_.AddUser("ann@shop.example", kPassword);
  }
  void TearDown() override {
    storetest::SetEnv("SSL_CERT_FILE", nullptr);
    fs::remove_all(root_);
  }
  // Input is what the command reads on standard input; most calls pass none.
  Outcome run(std::vector<std::string> args, const std::string& input = "") { return clitest::run(std::move(args), input); }
  // The trailing "/" on the backend URL is given on purpose: the first test expects the saved and
  // printed backendUrl to be BaseUrl() without it. Extra options such as -force go after the
  // standard ones.
  std::vector<std::string> enroll(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"enroll",    "-config-dir", dir(),       "-shop-id",         "S-77",
                                  "-watch-dir", exports(),     "-backend",  fake_.BaseUrl() + "/", "-email",
                                  "ann@shop.example", "-password-stdin"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::string dir() { return (root_ / "cfg").string(); }
  std::string exports() { return (root_ / "exports").string(); }
  // Built with the same join the command uses, so it matches the path printed in its messages.
  std::string configFile() { return base::filepath::Join(dir(), "config.json"); }
  // Whole file as text; a missing file gives an empty string.
  std::string config() {
    std::ifstream f(root_ / "cfg" / "config.json");
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // Every file under the root, for "the password is in no file".
  bool anyFileHolds(const std::string& needle) {
    // Walks cfg, exports and the machine key alike, reading bytes unchanged so a sealed form
    // cannot hide a match.
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::string s{std::istreambuf_iterator<char>(f), {}};
      if (s.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  fs::path root_;
  // Built fresh for each test, so Agents() and Requests() count only that test's calls.
  FakeBackend fake_{{.tls = kTlsFake}};
};

TEST_F(Enroll, FirstEnrolmentSignsInRegistersAndSaves) {
  // The CRLF ending checks that both characters are stripped: the login body below carries the
  // password alone.
  Outcome o = run(enroll(), kPassword + "\r\n");
  ASSERT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(fake_.Agents().size(), 1u);
  const auto agent = fake_.Agents()[0];
  std::istringstream lines(o.out);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  // Exactly nine lines: "connected." and eight labelled fields, with no blank line.
  ASSERT_EQ(got.size(), 9u) << o.out;
  EXPECT_EQ(got[0], "connected.");
  EXPECT_EQ(got[1], "  shop       Main St Collision (shop-1)");
  EXPECT_EQ(got[2], "  facility   FAC-9");
  EXPECT_EQ(got[3], "  agent      " + agent.token);
  EXPECT_EQ(got[4], "  backend    " + fake_.BaseUrl());
  EXPECT_EQ(got[5], "  watching   " + exports());
  // No -interval was given, so this is the default interval.
  EXPECT_EQ(got[6], "  every      30m0s");
  EXPECT_TRUE(got[7].starts_with("  renews     ")) << got[7];
  EXPECT_TRUE(got[7].ends_with(" (automatically)"));
  EXPECT_TRUE(got[8].starts_with("  secret held by "));

  std::string cfg = config();
  EXPECT_NE(cfg.find("\"backendUrl\": \"" + fake_.BaseUrl() + "\""), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("\"agentToken\": \"" + agent.token + "\""), std::string::npos);
  EXPECT_NE(cfg.find("\"agentId\": \"" + agent.token + "\""), std::string::npos);
  EXPECT_NE(cfg.find("\"facilityId\": \"FAC-9\""), std::string::npos);
  EXPECT_NE(cfg.find("\"shopId\": \"shop-1\""), std::string::npos);  // the backend's, over the option
  EXPECT_NE(cfg.find("\"enrolledAt\": \""), std::string::npos);
  EXPECT_NE(cfg.find("\"credentialExpires\": \""), std::string::npos);
  // The secret the backend issued is what the store hands back, while the check at the end shows
  // it is in no file as plain text.
  EXPECT_EQ(*secret::New(dir())->Get("hash-secret"), agent.secret);
  EXPECT_EQ(fake_.Requests()[0].body, R"({"email":"ann@shop.example","password":")" + kPassword + "\"}");
  EXPECT_FALSE(anyFileHolds(kPassword));
  EXPECT_FALSE(anyFileHolds(agent.secret));  // sealed, never in the clear

  // The second run lacks -force, so it must stop before any request: the request count stays the
  // same.
  size_t before = fake_.Requests().size();
  o = run(enroll(), kPassword + "\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "this PC is already connected to shop S-77\npass -force to sign in again, or -forget to disconnect it\n");
  EXPECT_EQ(fake_.Requests().size(), before);
}

// The window's panel, the enrolment command, the service's renewal and an
// administrator each change config.json; none undoes what another wrote.
TEST_F(Enroll, EveryWriterKeepsTheKeysOthersWrote) {
  // A password without a line end is accepted too.
  ASSERT_EQ(run(enroll(), kPassword).code, 0);
  // The window reads config.json only here, so its later setters must merge into the file as it
  // stands, not write back this stale copy.
  auto window = web::NewSetup(dir(), "2026.10.08", "");  // loads the file once, at start
  ASSERT_TRUE(window.has_value()) << window.error().Message();

  const config::Config enrolled = config::Load(dir()).config;
  // Worked dates: the renewal is issued 60 days after enrolment and runs 90 days more, so expiry
  // lands 150 days after enrolment.
  const base::Time issued = enrolled.EnrolledAt->Add(std::chrono::hours(24 * 60));
  const base::Time renewed = issued.Add(std::chrono::hours(24 * 90));
  auth::Credential renewal;
  renewal.Token = enrolled.AgentToken;
  renewal.Secret = *secret::New(dir())->Get("hash-secret");
  renewal.IssuedAt = issued;
  renewal.Expires = renewed;
  renewal.FacilityID = enrolled.FacilityID;
  ASSERT_TRUE(agent::saveRenewal(*secret::New(dir()), dir(), renewal, enrolled));
  ASSERT_TRUE(config::Update(dir(), [](config::Config& c) { c.DiagnosticsURL = "https://diag.example.invalid/up"; }));
  const std::string out = (root_ / "out").string();
  // An enroll with no backend options only changes out-dir and interval (45m) on the existing
  // configuration.
  Outcome o = run({"enroll", "-config-dir", dir(), "-out-dir", out, "-interval", "45m"});
  ASSERT_EQ(o.code, 0) << o.err;

  // Saved after the enroll's 45m, so 60 minutes is expected to win.
  ASSERT_TRUE((*window)->SetInterval(std::chrono::minutes(60)));
  ASSERT_TRUE((*window)->SetAutoUpdate(false));
  config::Config c = config::Load(dir()).config;
  EXPECT_EQ(c.CredentialExpires, renewed) << "the renewal";
  EXPECT_EQ(c.EnrolledAt, issued) << "the renewal";
  EXPECT_EQ(c.DiagnosticsURL, "https://diag.example.invalid/up") << "the administrator";
  EXPECT_EQ(c.OutDir, out) << "the enrolment";
  EXPECT_EQ(c.Interval.D(), std::chrono::minutes(60)) << "the window, last";
  EXPECT_TRUE(c.NoAutoUpdate) << "the window";
  EXPECT_EQ(c.AgentToken, enrolled.AgentToken);
  EXPECT_EQ(c.WatchDir, exports());
  // The window shows the renewed credential, not the one it loaded.
  EXPECT_TRUE((*window)->View().Renews.find("in 1") == 0) << (*window)->View().Renews;

  // And the other way: the enrolment keeps what the window saved.
  ASSERT_EQ(run({"enroll", "-config-dir", dir(), "-shop-name", "Main St"}).code, 0);
  c = config::Load(dir()).config;
  EXPECT_EQ(c.Interval.D(), std::chrono::minutes(60));
  EXPECT_TRUE(c.NoAutoUpdate);
  EXPECT_EQ(c.ShopName, "Main St");
}

TEST_F(Enroll, ShowAndForget) {
  ASSERT_EQ(run(enroll(), kPassword).code, 0);
  Outcome o = run({"login", "-config-dir", dir(), "-show"});
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(o.out.starts_with("configuration  " + configFile() + "\n  shop        shop-1  (Main St Collision)\n"))
      << o.out;
  EXPECT_NE(o.out.find("  credential  present\n"), std::string::npos);
  EXPECT_NE(o.out.find("  signed in   "), std::string::npos);
  // A freshly issued credential from the fake shows 89 whole days left.
  EXPECT_NE(o.out.find(" (in 89 days, automatically)\n"), std::string::npos) << o.out;
  o = run({"login", "-config-dir", dir(), "-forget"});
  EXPECT_EQ(o.out, "credential deleted; this machine is no longer enrolled\n");
  o = run({"login", "-config-dir", dir(), "-show"});
  EXPECT_NE(o.out.find("  credential  NOT CONNECTED\n"), std::string::npos);
  // Forgetting removes the secret only; the agent token remains in config.json.
  EXPECT_NE(o.out.find("  agent       agt_"), std::string::npos);  // the token stays in the file
  // With no usable secret, enroll signs in without -force and the fake registers a second agent.
  o = run(enroll(), kPassword);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("connected.\n"));
  EXPECT_EQ(fake_.Agents().size(), 2u);
  // Forgetting in a folder that was never enrolled prints the same message.
  o = run({"login", "-config-dir", (root_ / "never").string(), "-forget"});
  EXPECT_EQ(o.out, "credential deleted; this machine is no longer enrolled\n");
}

// A stored secret that no longer opens is not "present": -show says it is
// damaged and what to do.
// "Already connected" only when the service could use the sign-in: a
// secret that does not open, a configuration without the agent token or a
// credential that ran out is said, and the PC is signed in again.
TEST_F(Enroll, AnUnusableSignInIsSaidAndSignedInAgain) {
  // Cases run in order on one configuration; each re-enrolment restores a usable sign-in before
  // the next case spoils another part.
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string said;
  } cases[] = {
      {"secret", [&] { storetest::WriteAll(base::filepath::Join(dir(), "hash-secret.bin"), "cut"); },
       "the stored signing secret cannot be opened (could not unseal hash-secret"},
      {"token", [&] { ASSERT_TRUE(config::Update(dir(), [](config::Config& c) { c.AgentToken.clear(); })); },
       configFile() + " holds no agent token; signing in again\n"},
      {"expiry",
       [&] {
         ASSERT_TRUE(config::Update(dir(), [](config::Config& c) {
           c.CredentialExpires = base::Time::FromUnixNano(1767225600LL * 1000000000);  // 1 Jan 2026
         }));
       },
       "the credential expired on 1 Jan 2026 00:00; signing in again\n"},
  };
  ASSERT_EQ(run(enroll(), kPassword).code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    // Only an expired credential changes -show's renews line: it says expired and drops the "days,
    // automatically" countdown.
    if (c.name == "expiry") {
      Outcome shown = run({"login", "-config-dir", dir(), "-show"});
      EXPECT_NE(shown.out.find("  renews      expired on 1 Jan 2026 ("), std::string::npos) << shown.out;
      EXPECT_EQ(shown.out.find(" days, automatically)"), std::string::npos) << shown.out;
    }
    size_t logins = fake_.Count("POST", "/v1/auth/login");
    Outcome o = run(enroll(), kPassword);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(o.out.starts_with("this PC's sign-in cannot be used: ")) << o.out;
    EXPECT_NE(o.out.find(c.said), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("connected.\n"), std::string::npos) << o.out;
    // Each spoiled case costs exactly one new login request.
    EXPECT_EQ(fake_.Count("POST", "/v1/auth/login"), logins + 1);
  }
}

// Folders given relative to where enroll runs are saved absolute: the
// service starts in a folder of its own.
TEST_F(Enroll, RelativeFoldersAreSavedAbsolute) {
  fs::create_directories(root_ / "out");
  // fs::relative gives an empty path when no relative route exists from the working folder, hence
  // the skip.
  const std::string watch = fs::relative(exports()).string(), out = fs::relative(root_ / "out").string();
  if (watch.empty() || out.empty()) GTEST_SKIP() << "no relative path from here to " << exports();
  Outcome o = run({"enroll", "-config-dir", dir(), "-shop-id", "S-77", "-watch-dir", watch, "-out-dir", out});
  ASSERT_EQ(o.code, 0) << o.err;
  config::Config c = config::Load(dir()).config;
  // Compared in normalised form, since the command saves an absolute path and the root may be
  // reached by another spelling.
  EXPECT_EQ(c.WatchDir, fs::weakly_canonical(exports()).string());
  EXPECT_EQ(c.OutDir, fs::weakly_canonical(root_ / "out").string());
}

TEST_F(Enroll, ShowSaysADamagedCredentialIsDamaged) {
  ASSERT_EQ(run(enroll(), kPassword).code, 0);
  // The command still finds a file; only unsealing fails, which -show must report as DAMAGED with
  // the -force hint.
  storetest::WriteAll(base::filepath::Join(dir(), "hash-secret.bin"), "cut");
  Outcome o = run({"login", "-config-dir", dir(), "-show"});
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.out.find("  credential  DAMAGED (could not unseal hash-secret"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("); sign in again with -force\n"), std::string::npos) << o.out;
}

// A credential that has expired already, as a PC whose clock is far ahead
// would get, is no success.
TEST(EnrollExpired, AnExpiredCredentialIsNoSuccess) {
  storetest::TempDir root;
  storetest::ScopedEnv key("OSTREL_MACHINE_KEY", (root / "machine.key").c_str());
  // The fake issues a credential that already expired in 2001, over plain HTTP on loopback.
  FakeBackend fake({.tls = false, .expiresAt = "2001-01-01T00:00:00Z"});
  fake.AddUser("ann@shop.example", kPassword);
  std::filesystem::create_directories(root / "exports");
  Outcome o = clitest::run({"enroll", "-config-dir", root / "cfg", "-shop-id", "S-77", "-watch-dir", root / "exports",
                            "-backend", fake.BaseUrl(), "-email", "ann@shop.example", "-password-stdin"},
                           kPassword);
  // Exit code 1 and no "connected." line, with the expiry reason on standard error.
  EXPECT_EQ(o.code, 1);
  EXPECT_FALSE(o.out.starts_with("connected.")) << o.out;
  EXPECT_NE(o.err.find("the backend issued a credential that expired on "), std::string::npos) << o.err;
}

// Each ends with its one line, and a sign-in that fails saves nothing: the
// typed shop, folder and address reach config.json only with a credential.
TEST_F(Enroll, FailuresEndWithOneLineAndSaveNothing) {
  // Backend, shop and folder settings that would otherwise be saved if any of the cases below
  // signed in.
  const std::vector<std::string> settings = {"-config-dir", dir(), "-shop-id", "S-77", "-watch-dir", exports(),
                                             "-backend", fake_.BaseUrl()};
  // Builds command name, shared settings, then the case's own options, in that order.
  auto with = [&](std::string command, std::vector<std::string> extra) {
    std::vector<std::string> a = {command};
    a.insert(a.end(), settings.begin(), settings.end());
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {enroll(), "wrong\n", "ostrel enroll: sign-in rejected: check the email and password\n"},
      {with("login", {"-password-stdin", "-email", "ann@shop.example"}), "",
       "ostrel login: no password on standard input\n"},
      {with("enroll", {}), "", "ostrel enroll: -email is required; sign in with the account for this shop\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args, c.input);
    EXPECT_EQ(o.code, 1) << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_FALSE(fs::exists(configFile())) << c.err;
  }
  // None of the three reached registration.
  EXPECT_TRUE(fake_.Agents().empty());
}

TEST_F(Enroll, RefusalsBeforeAnythingIsSaved) {
  // A plain http address that is not loopback is refused before any request.
  Outcome o = run({"enroll", "-config-dir", dir(), "-shop-id", "S1", "-watch-dir", exports(), "-backend",
                   "http://backend.example", "-email", "a@b"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ostrel enroll: backend URL must be https\n");
  o = run({"enroll", "-config-dir", dir(), "-watch-dir", (root_ / "nope").string()});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ostrel enroll: directory not found: " + (root_ / "nope").string() +
                       "\n  run 'ostrel discover' to find the export directory on this machine\n");
  // Thirty seconds is below the one-minute floor.
  o = run({"enroll", "-config-dir", dir(), "-shop-id", "S1", "-watch-dir", exports(), "-interval", "30s"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("interval below one minute would hammer the share"), std::string::npos) << o.err;
  // None of the three refusals saved a file or sent a request to the fake.
  EXPECT_FALSE(fs::exists(root_ / "cfg" / "config.json"));
  EXPECT_TRUE(fake_.Requests().empty());

  // Without a backend URL, enrolment only saves settings and says the agent writes documents
  // locally.
  o = run({"enroll", "-config-dir", dir(), "-shop-id", "S1", "-watch-dir", exports()});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "configuration saved to " + configFile() + "\n"
                   "no backend URL given, so this agent will write documents locally only\n");
}

TEST_F(Enroll, UnreadableConfigurationIsNeverSavedOver) {
  fs::create_directories(root_ / "cfg");
  // Held content the loader cannot read, as the expected "warning: config" line shows; the test
  // then proves it survives byte for byte.
  const std::string held =
      R"({"shopId": "S-77", "backendUrl": "https://b.example", "agentToken": "agt_kept", "interval": "30"})";
  std::ofstream(root_ / "cfg" / "config.json") << held;
  Outcome o = run({"enroll", "-config-dir", dir(), "-shop-id", "S1", "-watch-dir", exports()});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.starts_with("warning: config " + configFile() + ": ")) << o.err;
  EXPECT_NE(o.err.find("ostrel enroll: " + configFile() + " could not be read, so nothing was saved over it"),
            std::string::npos)
      << o.err;
  // Enroll failed with exit 1 and left the file exactly as written.
  EXPECT_EQ(config(), held);
  // Looking and forgetting change nothing in the file and still work.
  EXPECT_EQ(run({"enroll", "-config-dir", dir(), "-show"}).code, 0);
  EXPECT_EQ(run({"enroll", "-config-dir", dir(), "-forget"}).code, 0);
  EXPECT_EQ(config(), held);
}

}  // namespace
}  // namespace ostrel
