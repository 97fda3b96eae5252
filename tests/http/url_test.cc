#include "http/url.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(Url, AddressesInTextAreRedacted) {
  EXPECT_EQ(RedactAddresses("403: <URL>https://ops:pw@s.example/b/k.zip?X-Amz-Signature=abc</URL> and "
                            "\"HTTP://h.example/v1/agents/agt_1/jobs/failed\" then http:/not"),
            "403: <URL>https://xxxxx@s.example/b/k.zip?...</URL> and \"http://h.example/v1/agents/xxxxx/jobs/failed\" "
            "then http:/not");
  EXPECT_EQ(RedactAddresses("no address here"), "no address here");
}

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
       "https://xxxxx@store.example/b/k?..."},
      {"https://tok3n@store.example/", "store.example", "", "/", "https://xxxxx@store.example/"},
      // The agent token in a failure report's path; registration has none.
      {"https://h.example/v1/agents/agt_f465e906ce22b22d/jobs/failed", "h.example", "",
       "/v1/agents/agt_f465e906ce22b22d/jobs/failed", "https://h.example/v1/agents/xxxxx/jobs/failed"},
      {"https://h.example/base/v1/agents/register", "h.example", "", "/base/v1/agents/register",
       "https://h.example/base/v1/agents/register"},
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

TEST(Url, TextThatDoesNotParseKeepsNoCredentials) {
  const char* raw = "https://user:p4ssw0rd@host:P/v1/agents/agt_1234/jobs/failed?key=SECRETQ";
  EXPECT_EQ(RedactUrl(raw), "https://xxxxx@host:P/v1/agents/xxxxx/jobs/failed?...");
  auto u = ParseUrl(raw);
  ASSERT_FALSE(u);
  for (const char* secret : {"p4ssw0rd", "user", "agt_1234", "SECRETQ"})
    EXPECT_EQ(u.error().Message().find(secret), std::string::npos) << u.error().Message();
}

}  // namespace
}  // namespace http

namespace http {
namespace {

// The examples of RFC 3986 section 5.4 that update addresses meet.
TEST(Url, ResolvesReferencesAsRfc3986) {
  auto base = ParseUrl("https://a.example/b/c/d;p?q").value();
  struct {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g", "https://a.example/b/c/g"},
      {"./g", "https://a.example/b/c/g"},
      {"g/", "https://a.example/b/c/g/"},
      {"/g", "https://a.example/g"},
      {"//g", "https://g"},
      {"?y", "https://a.example/b/c/d;p?y"},
      {"", "https://a.example/b/c/d;p?q"},
      {"../g", "https://a.example/b/g"},
      {"../../../g", "https://a.example/g"},
      {"g/../h", "https://a.example/b/c/h"},
      {"http://other.example/x/../y", "http://other.example/y"},
  };
  for (const auto& c : cases) {
    auto ref = ParseUrl(c.ref);
    ASSERT_TRUE(ref) << c.ref;
    EXPECT_EQ(ResolveReference(base, *ref).String(), c.want) << c.ref;
  }
  // A base without a path takes the reference below its root.
  auto root = ParseUrl("https://u.example").value();
  EXPECT_EQ(ResolveReference(root, ParseUrl("keys.json").value()).String(), "https://u.example/keys.json");
}

}  // namespace
}  // namespace http
