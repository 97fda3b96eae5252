// The TLS fake backend that tests/fakebackend/with_fake.sh starts beside a
// Windows test under Wine, scripted over its control route. The Windows
// build's own fake serves plain HTTP only, so a Windows test that needs a
// backend over TLS talks to this one. Its CA is put in the machine's root
// store before the first request (the system reads that store once per
// process). Windows only.
#pragma once

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/client.h"
#include "winroot/trust_root.h"

namespace fakebackend {

class RemoteTlsFake {
 public:
  // BaseUrl() is empty when the test runs without with_fake.sh; trust()
  // names what went wrong when the CA could not be trusted.
  RemoteTlsFake() {
    const char* url = std::getenv("OSTREL_FAKE_TLS_URL");
    const char* ca = std::getenv("OSTREL_FAKE_CA");
    if (!url || !ca) return;
    static std::once_flag once;
    static std::string trusted;
    std::call_once(once, [&] { trusted = winroot::TrustRoot(ca); });
    trust_ = trusted;
    base_ = url;
  }

  // "https://localhost:PORT".
  const std::string& BaseUrl() const { return base_; }
  const std::string& TrustError() const { return trust_; }

  // Runs one command of the fake's command set (tests/fakebackend/main.cc);
  // gives what it printed. A command that did not reach the fake fails the
  // test there, where the fault is, not at a later request it would have
  // scripted.
  std::string Control(const std::string& line) const {
    http::Request req;
    req.method = "POST";
    req.url = base_ + "/.control";
    req.body = line;
    req.hasBody = true;
    auto r = http::NewClient()->Do(req, {});
    if (!r) ADD_FAILURE() << "the fake's command \"" << line << "\" failed: " << r.error().Message();
    else if (r->status != 200) ADD_FAILURE() << "the fake's command \"" << line << "\" answered " << r->status;
    return r && r->status == 200 ? r->body : "";
  }

  // The body sizes of the requests seen so far for method and path, in
  // order.
  std::vector<size_t> Sizes(const std::string& method, const std::string& path) const {
    std::vector<size_t> out;
    std::istringstream lines(Control("requests"));
    for (std::string line; std::getline(lines, line) && line != "end";) {
      auto r = nlohmann::json::parse(line, nullptr, false);
      if (r.is_object() && r.value("method", "") == method && r.value("path", "") == path)
        out.push_back(r.value("bytes", size_t{0}));
    }
    return out;
  }

 private:
  std::string base_;
  std::string trust_;
};

}  // namespace fakebackend
