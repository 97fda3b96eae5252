#include "http/transport.h"

#include <gtest/gtest.h>

#include "storetest/env.h"

namespace http {
namespace {

using storetest::SetEnv;

TEST(ProxyFor, FollowsTheEnvironmentAndNoProxy) {
  const char* names[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
  for (const char* n : names) SetEnv(n, nullptr);
  SetEnv("https_proxy", "http://proxy:3128");
  SetEnv("HTTP_PROXY", "proxy:80");
  SetEnv("NO_PROXY", " .internal.example, other.example:8443 ,[::2]");
  struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://api.example/v1", "http://proxy:3128"},
      {"http://api.example/v1", "proxy:80"},
      {"https://127.0.0.1:8443/x", ""},
      {"http://localhost/x", ""},
      {"https://[::1]/x", ""},
      {"https://a.internal.example/x", ""},
      {"https://internal.example/x", ""},
      {"https://notinternal.example/x", "http://proxy:3128"},
      {"https://OTHER.example/x", ""},
      {"https://[::2]:443/x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxyFor(ParseUrl(c.url).value()), c.want) << c.url;
  SetEnv("NO_PROXY", "*");
  EXPECT_EQ(ProxyFor(ParseUrl("https://api.example/").value()), "");
  for (const char* n : names) SetEnv(n, nullptr);
}

TEST(GoMethod, SpellsMethodsAsGoDoes) {
  EXPECT_EQ(GoMethod("PUT"), "Put");
  EXPECT_EQ(GoMethod("head"), "Head");
  EXPECT_EQ(GoMethod(""), "");
}

}  // namespace
}  // namespace http
