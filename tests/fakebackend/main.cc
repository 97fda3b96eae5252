// The fake backend as a program, for black-box runs of the agent:
//
//   fakebackend [-tls] [-control] [-skew SECONDS] [-user EMAIL:PASSWORD]...
//
// Prints the base address and (with -tls) the CA file, one per line, then
// reads commands from standard input until it ends:
//   skew SECONDS | user EMAIL PASSWORD | hold DIGEST | revoke TOKEN |
//   agent TOKEN SECRET | script METHOD /path STATUS [BODY] |
//   retry-after METHOD /path STATUS SECONDS-OR-DATE... (one reply) |
//   delay METHOD /path STATUS MILLISECONDS (one reply) |
//   redirect METHOD /path STATUS LOCATION (one reply) |
//   big METHOD /path STATUS BYTES (one reply of that many "a") |
//   stall METHOD /path AFTER-BYTES MILLISECONDS |
//   mode NAME [METHOD /path] (who answers, until the next mode: "backend",
//   "maintenance", "cut", ... as FakeBackend's Modes name them) | requests |
//   tls-fake expired|other-host|unknown-authority (starts a TLS fake with
//   that certificate; prints its address) | resetting (starts a listener
//   that resets every connection; prints its address)
// With -control the same commands are also taken one per request on
// "POST /.control", the reply carrying what the command printed.
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakebackend/fake_backend.h"
#include "fakebackend/resetting_listener.h"

namespace {

// Runs one command line; gives what it prints.
std::string runCommand(fakebackend::FakeBackend& fake, const std::string& line) {
  std::istringstream in(line);
  std::ostringstream out;
  std::string cmd;
  in >> cmd;
  if (cmd == "skew") {
    long s = 0;
    in >> s;
    fake.SetSkew(std::chrono::seconds(s));
  } else if (cmd == "user") {
    std::string e, p;
    in >> e >> p;
    fake.AddUser(e, p);
  } else if (cmd == "hold") {
    std::string d;
    in >> d;
    fake.Hold(d);
  } else if (cmd == "revoke") {
    std::string t;
    in >> t;
    fake.Revoke(t);
  } else if (cmd == "agent") {
    std::string t, s;
    in >> t >> s;
    fake.AddAgent(t, s);
  } else if (cmd == "script") {
    std::string method, path;
    fakebackend::Reply r;
    in >> method >> path >> r.status;
    std::getline(in >> std::ws, r.body);
    fake.Script(method + " " + path, r);
  } else if (cmd == "retry-after" || cmd == "redirect") {
    std::string method, path, value;
    fakebackend::Reply r;
    in >> method >> path >> r.status;
    std::getline(in >> std::ws, value);
    r.headers.push_back({cmd == "redirect" ? "Location" : "Retry-After", value});
    fake.Script(method + " " + path, r);
  } else if (cmd == "delay") {
    std::string method, path;
    fakebackend::Reply r;
    in >> method >> path >> r.status >> r.delayMs;
    fake.Script(method + " " + path, r);
  } else if (cmd == "trickle") {
    // The headers at once, the body a byte at a time over MS milliseconds.
    std::string method, path;
    fakebackend::Reply r;
    in >> method >> path >> r.status >> r.trickleMs;
    std::getline(in >> std::ws, r.body);
    fake.Script(method + " " + path, r);
  } else if (cmd == "big") {
    std::string method, path;
    fakebackend::Reply r;
    size_t bytes = 0;
    in >> method >> path >> r.status >> bytes;
    r.body.assign(bytes, 'a');
    fake.Script(method + " " + path, r);
  } else if (cmd == "stall") {
    std::string method, path;
    size_t after = 0;
    long ms = 0;
    in >> method >> path >> after >> ms;
    fake.StallBody(method + " " + path, after, std::chrono::milliseconds(ms));
  } else if (cmd == "mode") {
    std::string name, method, path;
    in >> name >> method >> path;
    if (auto mode = fakebackend::ModeNamed(name)) fake.SetMode(*mode, method.empty() ? "" : method + " " + path);
    else out << "unknown mode " << name << "\n";
  } else if (cmd == "requests") {
    for (const auto& r : fake.Requests())
      out << nlohmann::json{{"method", r.method}, {"path", r.path}, {"verdict", r.verdict},
                            {"signed", r.signedRequest}, {"bytes", r.body.size()}}
                 .dump()
          << "\n";
    out << "end\n";
  } else if (cmd == "tls-fake") {
    // Another TLS fake in this process, presenting a certificate that
    // fails its check; it serves until the program ends.
    std::string kind;
    in >> kind;
    static std::mutex mu;
    static std::vector<std::unique_ptr<fakebackend::FakeBackend>> extra;
    fakebackend::Options o;
    o.tls = true;
    if (kind == "expired") o.cert = fakebackend::Cert::kExpired;
    else if (kind == "other-host") o.cert = fakebackend::Cert::kOtherHost;
    else if (kind == "unknown-authority") o.cert = fakebackend::Cert::kUnknownAuthority;
    else return "unknown certificate " + kind + "\n";
    std::lock_guard lock(mu);
    extra.push_back(std::make_unique<fakebackend::FakeBackend>(o));
    out << extra.back()->BaseUrl() << "\n";
  } else if (cmd == "resetting") {
    static std::mutex mu;
    static std::vector<std::unique_ptr<fakebackend::ResettingListener>> listeners;
    std::lock_guard lock(mu);
    listeners.push_back(std::make_unique<fakebackend::ResettingListener>());
    out << listeners.back()->BaseUrl() << "\n";
  } else if (!cmd.empty()) {
    std::cerr << "unknown command " << cmd << "\n";
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  fakebackend::Options opts;
  long skew = 0;
  bool control = false;
  std::vector<std::pair<std::string, std::string>> users;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-tls" || a == "--tls") {
      opts.tls = true;
    } else if (a == "-control" || a == "--control") {
      control = true;
    } else if ((a == "-skew" || a == "--skew") && i + 1 < argc) {
      skew = std::stol(argv[++i]);
    } else if ((a == "-user" || a == "--user") && i + 1 < argc) {
      std::string u = argv[++i];
      size_t c = u.find(':');
      users.emplace_back(u.substr(0, c), c == std::string::npos ? "" : u.substr(c + 1));
    } else {
      std::cerr << "usage: fakebackend [-tls] [-control] [-skew SECONDS] [-user EMAIL:PASSWORD]...\n";
      return 2;
    }
  }
  fakebackend::FakeBackend* live = nullptr;
  if (control) opts.control = [&live](const std::string& line) { return runCommand(*live, line); };
  fakebackend::FakeBackend fake(opts);
  live = &fake;
  fake.SetSkew(std::chrono::seconds(skew));
  for (const auto& [e, p] : users) fake.AddUser(e, p);
  std::cout << fake.BaseUrl() << "\n";
  if (opts.tls) std::cout << fakebackend::FakeBackend::CaFile() << "\n";
  std::cout.flush();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << runCommand(fake, line);
    std::cout.flush();
  }
  return 0;
}
