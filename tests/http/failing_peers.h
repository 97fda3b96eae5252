// Peers that fail a request in each way the two clients must word alike:
// TLS fakes whose certificate fails its check, and a listener that resets
// every connection. A Linux test runs them itself and trusts the fakes' CA
// through SSL_CERT_FILE; a Windows test under Wine has the Linux fake that
// with_fake.sh started run them (that fake's CA is put in the machine's
// roots) and reaches the TLS ones as localhost, since Wine refuses TLS to
// an address.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakebackend/fake_backend.h"

#ifdef _WIN32
#include "fakebackend/remote_fake.h"
#else
#include <cstdlib>

#include "fakebackend/resetting_listener.h"
#endif

namespace httptest {

#ifdef _WIN32

class FailingPeers {
 public:
  // Why the peers cannot be had, else "".
  std::string Missing() const {
    if (remote_.BaseUrl().empty()) return "no fake backend (run through tests/fakebackend/with_fake.sh)";
    return remote_.TrustError();
  }
  // The base address of a TLS fake presenting cert.
  std::string Tls(fakebackend::Cert cert) {
    const char* kind = cert == fakebackend::Cert::kExpired     ? "expired"
                       : cert == fakebackend::Cert::kOtherHost ? "other-host"
                                                               : "unknown-authority";
    std::string url = line(remote_.Control(std::string("tls-fake ") + kind));
    if (size_t at = url.find("//127.0.0.1:"); at != std::string::npos) url.replace(at + 2, 9, "localhost");
    return url;
  }
  std::string Resetting() { return line(remote_.Control("resetting")); }

 private:
  static std::string line(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  fakebackend::RemoteTlsFake remote_;
};

#else

class FailingPeers {
 public:
  FailingPeers() { setenv("SSL_CERT_FILE", fakebackend::FakeBackend::CaFile().c_str(), 1); }
  ~FailingPeers() { unsetenv("SSL_CERT_FILE"); }
  std::string Missing() const { return ""; }
  std::string Tls(fakebackend::Cert cert) {
    fakebackend::Options o;
    o.tls = true;
    o.cert = cert;
    fakes_.push_back(std::make_unique<fakebackend::FakeBackend>(o));
    return fakes_.back()->BaseUrl();
  }
  std::string Resetting() {
    resetting_.push_back(std::make_unique<fakebackend::ResettingListener>());
    return resetting_.back()->BaseUrl();
  }

 private:
  std::vector<std::unique_ptr<fakebackend::FakeBackend>> fakes_;
  std::vector<std::unique_ptr<fakebackend::ResettingListener>> resetting_;
};

#endif

}  // namespace httptest
