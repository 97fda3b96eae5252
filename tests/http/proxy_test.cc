// Requests through a proxy, on both platforms: which proxy is taken (the
// environment's, else the machine's), and what a person reads when the
// proxy cannot be reached, refuses the tunnel or wants a password. The
// proxy is a loopback stand-in; the backend behind it is never reached.
#include <gtest/gtest.h>

#include <string>

#include "http/client.h"
#include "http/transport.h"
#include "http/fake_proxy.h"
#include "storetest/env.h"

namespace http {
namespace {

using storetest::ScopedEnv;

struct NoProxyVariables {
  ScopedEnv a{"HTTPS_PROXY", nullptr}, b{"https_proxy", nullptr}, c{"HTTP_PROXY", nullptr}, d{"http_proxy", nullptr},
      e{"NO_PROXY", nullptr}, f{"no_proxy", nullptr};
};

TEST(ChooseProxy, TheEnvironmentFirstElseTheMachines) {
  NoProxyVariables clean;
  const MachineProxy machine = [](const Url& u) { return "machine:8080 for " + u.Hostname(); };
  const Url backend = ParseUrl("https://backend.example/v1").value();
  EXPECT_EQ(ChooseProxy(backend, machine), "machine:8080 for backend.example");
  EXPECT_EQ(ChooseProxy(ParseUrl("https://127.0.0.1:8443/x").value(), machine), "");
  EXPECT_EQ(ChooseProxy(backend, nullptr), "");
  {
    ScopedEnv env("HTTPS_PROXY", "http://env:3128");
    EXPECT_EQ(ChooseProxy(backend, machine), "http://env:3128");
    // The environment's NO_PROXY decides too, once it names a proxy.
    ScopedEnv no("NO_PROXY", "backend.example");
    EXPECT_EQ(ChooseProxy(backend, machine), "");
  }
}

// The lists as `netsh winhttp set proxy` and the Internet settings keep them.
TEST(FromProxyList, PicksTheSchemesEntryUnlessBypassed) {
  struct Case {
    const char* list;
    const char* bypass;
    const char* url;
    const char* want;
  } cases[] = {
      {"proxy:3128", "", "https://backend.example/", "proxy:3128"},
      {"http=web:80;https=secure:8443", "", "https://backend.example/", "secure:8443"},
      {"http=web:80;https=secure:8443", "", "http://backend.example/", "web:80"},
      {"http=web:80", "", "https://backend.example/", ""},
      {"proxy:3128", "<local>", "https://intranet/", ""},
      {"proxy:3128", "<local>", "https://backend.example/", "proxy:3128"},
      {"proxy:3128", "*.example;10.*", "https://backend.example.org/", "proxy:3128"},
      {"proxy:3128", "*.example;10.*", "https://API.Backend.Example/", ""},
      {"proxy:3128", "*.example;10.*", "https://10.1.2.3/", ""},
      {"", "", "https://backend.example/", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FromProxyList(c.list, c.bypass, ParseUrl(c.url).value()), c.want) << c.list << " / " << c.bypass << " / " << c.url;
}

// What a request through a failing proxy says: the proxy's address and
// what it did, never the password the address carries.
TEST(ThroughAProxy, FailuresNameTheProxyAndWhatItDid) {
  NoProxyVariables clean;
  httptest::FakeProxy refusing("403 Forbidden"), asking("407 Proxy Authentication Required");
  const std::string at = "127.0.0.1:" + std::to_string(refusing.Port());
  const std::string asks = "127.0.0.1:" + std::to_string(asking.Port());
  struct Case {
    std::string proxy;
    std::string want;
  } cases[] = {
      {"http://127.0.0.1:9", "the proxy http://127.0.0.1:9 cannot be reached: connection refused"},
      {"http://no-such-proxy.invalid:3128", "the proxy http://no-such-proxy.invalid:3128 cannot be reached: the host "
                                            "name no-such-proxy.invalid cannot be resolved"},
      {"http://" + at, "the proxy http://" + at + " refused the connection to backend.example.invalid (403 Forbidden)"},
      {"http://" + asks, "the proxy http://" + asks + " wants a user name and password (407 Proxy Authentication Required)"},
      {"http://shop:s3cret@" + asks, "the proxy http://" + asks +
                                         " did not accept the user name and password given for it (407 Proxy "
                                         "Authentication Required)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    ScopedEnv env("HTTPS_PROXY", c.proxy);
    Request req;
    req.method = "POST";
    req.url = "https://backend.example.invalid/v1/ingest/bms";
    req.body = "<a/>";
    req.hasBody = true;
    auto r = NewClient()->Do(req, {.timeout = std::chrono::seconds(20)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "Post \"https://backend.example.invalid/v1/ingest/bms\": " + c.want);
    EXPECT_EQ(r.error().Message().find("s3cret"), std::string::npos);
  }
}

}  // namespace
}  // namespace http
