#include "http/url.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(Url, PartsAndRedaction) {
  struct Case {
    const char* raw;
    const char* hostname;
    const char* port;
    const char* path;
    const char* redacted;
  } cases[] = {
      {"https://127.0.0.1:8443/api/?x=1", "127.0.0.1", "8443", "/api/", "https://127.0.0.1:8443/api/?..."},
      {"https://user:hunter2@store.example/b/k?sig=abc", "store.example", "", "/b/k",
       "https://user:xxxxx@store.example/b/k?..."},
      {"http://[::1]:80/p", "::1", "80", "/p", "http://[::1]:80/p"},
      {"HTTPS://Host.example", "Host.example", "", "", "https://Host.example"},
  };
  for (const Case& c : cases) {
    auto u = ParseUrl(c.raw);
    ASSERT_TRUE(u) << c.raw << ": " << u.error().Message();
    EXPECT_EQ(u->Hostname(), c.hostname) << c.raw;
    EXPECT_EQ(u->Port(), c.port) << c.raw;
    EXPECT_EQ(u->path, c.path) << c.raw;
    EXPECT_EQ(u->Redacted(), c.redacted) << c.raw;
    EXPECT_EQ(u->String().find("xxxxx"), std::string::npos) << c.raw;
  }
  EXPECT_EQ(ParseUrl("https://a/b?q=1#f")->String(), "https://a/b?q=1#f");
}

TEST(Url, RefusesWhatGoRefuses) {
  struct Case {
    const char* raw;
    const char* message;
  } cases[] = {
      {" https://a", "parse \" https://a\": invalid character \" \" in URL"},
      {"https://a ", "parse \"https://a \": invalid character \" \" in URL"},
      {"https://a/%zz", "parse \"https://a/%zz\": invalid URL escape \"%zz\""},
      {"https://a:port/", "parse \"https://a:port/\": invalid port \":port\" after host"},
      {"://a", "parse \"://a\": missing protocol scheme"},
  };
  for (const Case& c : cases) {
    auto u = ParseUrl(c.raw);
    ASSERT_FALSE(u) << c.raw;
    EXPECT_EQ(u.error().Message(), c.message);
  }
}

TEST(Url, SegmentEscapingAndLoopbackNames) {
  EXPECT_EQ(EscapeSegment("agt_A-1.b~"), "agt_A-1.b~");
  EXPECT_EQ(EscapeSegment("a/b c?"), "a%2Fb%20c%3F");
  EXPECT_TRUE(IsLoopbackName("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackName("localhost"));
  EXPECT_FALSE(IsLoopbackName("127.0.0.2"));
  EXPECT_FALSE(IsLoopbackName("LOCALHOST"));
  EXPECT_EQ(RedactUrl("not a url?secret"), "not a url?...");
}

}  // namespace
}  // namespace http
