// enroll (also login): ties this PC to a shop from the command line. The
// shop's settings go into config.json, a user signs in, the PC registers,
// and the issued credential is kept: the signing secret sealed in the secret
// store, the agent token and facility in the configuration.
#include <chrono>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "agent/watch_dir.h"
#include "auth/client.h"
#include "auth/stored.h"
#include "base/build_info.h"
#include "base/context.h"
#include "base/flag.h"
#include "base/gotime.h"
#include "base/path.h"
#include "base/text.h"
#include "commands.h"
#include "config/config.h"
#include "http/url.h"
#include "platform/password.h"
#include "platform/seal.h"
#include "platform/security.h"
#include "secret/store.h"

namespace ostrel {
namespace {

std::string orNone(const std::string& s) { return base::TrimSpace(s).empty() ? "(not set)" : s; }

// "5 Mar 2027".
std::string renewsText(const base::Time& expires) { return expires.Format("2 Jan 2006"); }

// Wipes a password's bytes before its memory is given back.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); i++) p[i] = 0;
  s.clear();
}

base::Result<std::string> readPassword(bool fromStdin, Env& env) {
  if (fromStdin) {
    std::string line;
    if (!std::getline(env.in, line) && line.empty()) {
      if (env.in.bad()) return base::Fail("reading the password from standard input: read error");
      return base::Fail("no password on standard input");
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return base::Fail("no password on standard input");
    return line;
  }
  env.out << "Password: " << std::flush;
  auto pw = platform::ReadPasswordNoEcho();
  env.out << "\n";  // the one line end: the console showed none
  if (!pw)
    return base::Fail(base::WrapAs(
        pw.error(), fmt::format("reading the password: {} (use -password-stdin to pipe it in)", pw.error().Message())));
  if (pw->empty()) return base::Fail("no password given");
  return pw;
}

// Why the service could not use the sign-in this PC holds, or empty text
// when it can: the signing secret of the agent token opens, config.json
// holds that token, and the credential is valid now.
std::string unusable(const std::string& dir, const secret::Store& store, const config::Config& c,
                     const base::Time& now) {
  if (base::TrimSpace(c.AgentToken).empty()) return config::Path(dir) + " holds no agent token";
  auto stored = auth::StoredSecret(store, c.AgentToken);
  if (!stored) return "the stored signing secret cannot be opened (" + stored.error().Message() + ")";
  if (stored->empty()) return "the stored signing secret is empty";
  if (!c.CredentialExpires) return config::Path(dir) + " holds no expiry of the credential";
  if (!now.Before(*c.CredentialExpires))
    return "the credential expired on " + c.CredentialExpires->Format("2 Jan 2006 15:04");
  return "";
}

void showConfig(const std::string& dir, const secret::Store& store, const config::Config& c, Env& env) {
  env.out << "configuration  " << config::Path(dir) << "\n";
  env.out << "  shop        " << c.ShopID;
  if (!c.ShopName.empty()) env.out << "  (" << c.ShopName << ")";
  env.out << "\n";
  env.out << "  watching    " << orNone(c.WatchDir) << "\n";
  env.out << "  output      " << orNone(c.OutDir) << "\n";
  env.out << "  backend     " << orNone(http::RedactUrl(c.BackendURL)) << "\n";
  env.out << "  every       " << base::FormatDuration(c.Interval.D()) << "\n";
  env.out << "  agent       " << orNone(c.AgentToken) << "\n";
  if (c.EnrolledAt) env.out << "  signed in   " << c.EnrolledAt->Format("2006-01-02 15:04") << "\n";
  if (c.CredentialExpires) {
    base::Time now = base::Time::FromUnixNano(base::RealClock().NowUnixNanos());
    double hours = static_cast<double>(c.CredentialExpires->Sub(now).count()) / 3.6e12;
    // One that ran out renews no more: only a new sign-in helps.
    if (!now.Before(*c.CredentialExpires))
      env.out << "  renews      expired on " << renewsText(*c.CredentialExpires) << " ("
              << static_cast<int64_t>(-hours / 24) << " days ago); sign in again with -force\n";
    else
      env.out << "  renews      " << renewsText(*c.CredentialExpires) << " (in " << static_cast<int64_t>(hours / 24)
              << " days, automatically)\n";
  }
  // Present means it opens: a damaged one says what is wrong and what to do.
  auto stored = auth::StoredSecret(store, c.AgentToken);
  if (stored && !stored->empty())
    env.out << "  credential  present\n";
  else if (!stored && stored.error().Is(secret::ErrNoCredential))
    env.out << "  credential  NOT CONNECTED\n";
  else if (!stored && base::IsPermission(stored.error()))
    env.out << "  credential  NOT READABLE by this account (" << stored.error().Message() << "); run this as "
            << platform::ConfigurationReaders() << "\n";
  else
    env.out << "  credential  DAMAGED ("
            << (stored ? std::string("the stored hash-secret is empty") : stored.error().Message())
            << "); sign in again with -force\n";
  env.out << "  protection  " << platform::SecretProtection() << "\n";
  if (auto st = c.Validate(); !st) env.out << "\n" << st.error().Message() << "\n";
}

}  // namespace

base::Outcome cmdLogin(const std::vector<std::string>& args, Env& env) {
  std::string dir, email, shopId, shopName, backend, watch, outDir;
  bool passwordStdin = false, force = false, show = false, forget = false;
  base::Duration interval{0};
  base::FlagSet fs("login");
  fs.String("config-dir", &dir, config::DefaultDir(), "where configuration and credentials live");
  fs.String("email", &email, "", "the email address of a user for this shop");
  fs.Bool("password-stdin", &passwordStdin, false, "read the password from standard input");
  fs.String("shop-id", &shopId, "", "this shop's identifier, stamped on every document");
  fs.String("shop-name", &shopName, "", "a human-readable name, for reports");
  fs.String("backend", &backend, "", "the backend base URL, https only");
  fs.String("watch-dir", &watch, "", "the estimating system's export directory");
  fs.String("out-dir", &outDir, "", "where documents and the journal go");
  fs.Duration("interval", &interval, base::Duration(0), "how often to sweep; default 30m");
  fs.Bool("force", &force, false, "sign in again even though this PC is already registered");
  fs.Bool("show", &show, false, "print the current configuration and exit");
  fs.Bool("forget", &forget, false, "delete the stored credential, for handing a machine on");
  if (auto st = fs.Parse(args, env.err); !st) return st;

  config::Loaded loaded = config::Load(dir);
  if (!loaded.status) env.err << "warning: " << loaded.status.error().Message() << "\n";
  config::Config cfg = loaded.config;
  auto store = secret::New(dir);
  if (!store) return base::Fail(store.error());

  if (show) {
    showConfig(dir, *store, cfg, env);
    return {};
  }
  if (forget) {
    if (auto st = auth::ForgetCredential(*store, dir); !st) return st;
    env.out << "credential deleted; this machine is no longer enrolled\n";
    return {};
  }

  // Saving over a file that could not be read would replace the backend
  // address and the agent token it holds with the defaults.
  if (!loaded.status)
    return base::Fail(base::WrapAs(loaded.status.error(),
                                   fmt::format("{} could not be read, so nothing was saved over it: {}",
                                               config::Path(dir), config::LoadAdvice(loaded.status.error()))));

  // The options change only their own keys, on top of the file as it is
  // when they are saved.
  // Folders are saved as absolute paths: the service starts in a folder of
  // its own, where a relative one names nothing.
  std::string watchAbs;
  if (!watch.empty()) {
    auto w = agent::watchDir(watch, env.err);
    if (!w) return base::Fail(w.error());
    auto abs = base::filepath::Abs(*w);
    watchAbs = abs ? *abs : *w;
  }
  if (!outDir.empty())
    if (auto abs = base::filepath::Abs(outDir)) outDir = *abs;
  while (backend.ends_with("/")) backend.pop_back();
  auto fromOptions = [&](config::Config& c) {
    if (!shopId.empty()) c.ShopID = shopId;
    if (!shopName.empty()) c.ShopName = shopName;
    if (!backend.empty()) c.BackendURL = backend;
    if (!watchAbs.empty()) c.WatchDir = watchAbs;
    if (!outDir.empty()) c.OutDir = outDir;
    if (interval > base::Duration(0)) c.Interval = config::Duration::Of(interval);
  };
  fromOptions(cfg);

  if (auto st = cfg.Validate(); !st) return st;
  // The address rule is checked before anything is saved, so a plain-http
  // address to another machine never lands in the configuration.
  std::optional<auth::Client> client;
  if (!cfg.BackendURL.empty()) {
    auto c = auth::Client::New(cfg.BackendURL, *store);
    if (!c) return base::Fail(c.error());
    client = std::move(*c);
  }
  // Settings alone are saved at once; with a sign-in they are saved only
  // together with the credential it brings, so a sign-in that fails leaves
  // config.json as it was.
  auto saveOptions = [&]() -> base::Outcome {
    auto written = config::Update(dir, fromOptions);
    if (!written) return base::Fail(written.error());
    cfg = *written;
    return {};
  };
  if (!client) {
    if (auto st = saveOptions(); !st) return st;
    env.out << "configuration saved to " << config::Path(dir) << "\n";
    env.out << "no backend URL given, so this agent will write documents locally only\n";
    return {};
  }
  if (client->Registered() && !force) {
    // Connected means what the service would use works; otherwise say what
    // does not, and sign in again.
    const std::string wrong = unusable(dir, *store, cfg, base::Now(base::RealClock()));
    if (wrong.empty()) {
      if (auto st = saveOptions(); !st) return st;
      env.out << "this PC is already connected to shop " << cfg.ShopID << "\n";
      env.out << "pass -force to sign in again, or -forget to disconnect it\n";
      return {};
    }
    env.out << "this PC's sign-in cannot be used: " << wrong << "; signing in again\n";
  }
  if (email.empty()) return base::Fail("-email is required; sign in with the account for this shop");
  auto password = readPassword(passwordStdin, env);
  if (!password) return base::Fail(password.error());

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::RealClock(), std::chrono::seconds(60));
  auto session = client->Login(ctx, email, *password);
  wipe(*password);
  if (!session) {
    cancel();
    return base::Fail(session.error());
  }
  auto cred = client->Register(ctx, *session, base::BuildVersion());
  cancel();
  if (!cred) {
    if (cred.error().Is(auth::ErrDisconnected))
      return base::Fail(base::WrapAs(cred.error(), "the backend refused to register this PC; it may have been "
                                                   "disconnected. Ask Pemberlin to re-enable it"));
    return base::Fail(cred.error());
  }
  // A credential that has run out already sends nothing: no success to
  // report, and nothing to keep.
  if (!cred->Valid(base::Now(base::RealClock())))
    return base::Fail(fmt::format("the backend issued a credential that expired on {}; nothing can be sent with it. "
                                  "Check this PC's date and time, then sign in again with -force",
                                  cred->Expires.Format("2 Jan 2006 15:04")));

  // The settings, the token, its secret and the times as one record.
  auto written = auth::SaveCredential(*store, dir, *cred, [&](config::Config& c) {
    fromOptions(c);
    c.ShopID = cred->ShopID;
    c.ShopName = cred->ShopName;
    c.FacilityID = cred->FacilityID;
  });
  if (!written) return base::Fail(base::Wrap(written.error(), "the sign-in was not saved, so this PC is not connected"));
  cfg = *written;

  env.out << "connected.\n";
  env.out << "  shop       " << orNone(cfg.ShopName) << " (" << cfg.ShopID << ")\n";
  env.out << "  facility   " << orNone(cfg.FacilityID) << "\n";
  env.out << "  agent      " << cfg.AgentToken << "\n";
  env.out << "  backend    " << http::RedactUrl(cfg.BackendURL) << "\n";
  env.out << "  watching   " << cfg.WatchDir << "\n";
  env.out << "  every      " << base::FormatDuration(cfg.Interval.D()) << "\n";
  env.out << "  renews     " << renewsText(cred->Expires) << " (automatically)\n";
  env.out << "  secret held by " << platform::SecretProtection() << "\n";
  return {};
}

}  // namespace ostrel
