// The fake backend as a program, for black-box runs of the agent:
//
//   fakebackend [-tls] [-skew SECONDS] [-user EMAIL:PASSWORD]...
//
// Prints the base address and (with -tls) the CA file, one per line, then
// reads commands from standard input until it ends:
//   skew SECONDS | user EMAIL PASSWORD | hold DIGEST | revoke TOKEN |
//   agent TOKEN SECRET | script METHOD /path STATUS [BODY] |
//   retry-after METHOD /path STATUS SECONDS-OR-DATE... (one reply) |
//   stall METHOD /path AFTER-BYTES MILLISECONDS | requests
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakebackend/fake_backend.h"

int main(int argc, char** argv) {
  fakebackend::Options opts;
  long skew = 0;
  std::vector<std::pair<std::string, std::string>> users;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-tls" || a == "--tls") {
      opts.tls = true;
    } else if ((a == "-skew" || a == "--skew") && i + 1 < argc) {
      skew = std::stol(argv[++i]);
    } else if ((a == "-user" || a == "--user") && i + 1 < argc) {
      std::string u = argv[++i];
      size_t c = u.find(':');
      users.emplace_back(u.substr(0, c), c == std::string::npos ? "" : u.substr(c + 1));
    } else {
      std::cerr << "usage: fakebackend [-tls] [-skew SECONDS] [-user EMAIL:PASSWORD]...\n";
      return 2;
    }
  }
  fakebackend::FakeBackend fake(opts);
  fake.SetSkew(std::chrono::seconds(skew));
  for (const auto& [e, p] : users) fake.AddUser(e, p);
  std::cout << fake.BaseUrl() << "\n";
  if (opts.tls) std::cout << fakebackend::FakeBackend::CaFile() << "\n";
  std::cout.flush();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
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
    } else if (cmd == "retry-after") {
      std::string method, path, value;
      fakebackend::Reply r;
      in >> method >> path >> r.status;
      std::getline(in >> std::ws, value);
      r.headers.push_back({"Retry-After", value});
      fake.Script(method + " " + path, r);
    } else if (cmd == "stall") {
      std::string method, path;
      size_t after = 0;
      long ms = 0;
      in >> method >> path >> after >> ms;
      fake.StallBody(method + " " + path, after, std::chrono::milliseconds(ms));
    } else if (cmd == "requests") {
      for (const auto& r : fake.Requests())
        std::cout << nlohmann::json{{"method", r.method}, {"path", r.path}, {"verdict", r.verdict},
                                    {"signed", r.signedRequest}, {"bytes", r.body.size()}}
                         .dump()
                  << "\n";
      std::cout << "end\n";
      std::cout.flush();
    } else if (!cmd.empty()) {
      std::cerr << "unknown command " << cmd << "\n";
    }
  }
  return 0;
}
