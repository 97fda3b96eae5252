/*
 * Checks how upload options become a file name prefix, an optional uploader and a PUT request.
 * reducePrefix turns a free-form shop name into a path segment, and uploadFlags::name puts that
 * segment before a file name; an empty prefix falls back to the reduced host name. addUploadFlags
 * binds the command-line options to the struct. uploader() builds an optional uploader from them
 * or fails, and send takes that result and does nothing when it holds no uploader.
 */
#include "agent/upload_flags.h"

#include <sstream>

#include <gtest/gtest.h>

#include "fakebackend/fake_backend.h"
#include "platform/host.h"

namespace agent {
namespace {

TEST(UploadFlags, PrefixReduction) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"Main St. Shop #2", "Main-St.-Shop-2"},
      {"..a..b..", "a.b"},
      {"#!?", ""},
      {"-shop_1-", "shop_1"},
      {"Åsa's", "sa-s"},
  };
  for (const Case& c : cases) EXPECT_EQ(reducePrefix(c.raw), c.want) << c.raw;

  uploadFlags f;
  f.prefix = "  #!?  ";  // reduces to nothing: the host name is not consulted
  EXPECT_EQ(f.name("A1.xml"), "A1.xml");
  f.prefix = "Main St. Shop #2";
  EXPECT_EQ(f.name("A1.xml"), "Main-St.-Shop-2/A1.xml");
  f.prefix = "";
  // An empty prefix uses the host name reduced the same way; an unknown host name reduces to "".
  EXPECT_EQ(f.namePrefix(), reducePrefix(platform::HostName().value_or("")));
}

TEST(UploadFlags, OptionsAndTheUploaderTheyBuild) {
  uploadFlags f;
  base::FlagSet fs("convert");
  addUploadFlags(fs, &f);
  std::ostringstream err;
  ASSERT_TRUE(fs.Parse({"-upload-url", "   "}, err));
  // Success holding an empty optional: blank URLs mean no upload, not an error.
  auto up = f.uploader();
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->has_value());  // blanks: nothing is uploaded

  ASSERT_TRUE(fs.Parse({"-upload-url", "http://127.0.0.1:9/x"}, err));
  up = f.uploader();
  // Plain http without -upload-insecure is an error, not an empty result.
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().Message(),
            "refusing to upload over plain http; use https, or pass the insecure flag if this is a local test endpoint");
  ASSERT_TRUE(fs.Parse({"-upload-url", "http://127.0.0.1:9/x", "-upload-insecure"}, err));
  EXPECT_TRUE(f.uploader());
}

TEST(UploadFlags, SendPutsUnderThePrefixedName) {
  fakebackend::FakeBackend fake;
  std::ostringstream out, err;
  for (bool append : {false, true}) {
    // The query carries the presigned signature. With appendName, the prefixed name is added to
    // the path; without it, the URL is used as given. The query is kept either way.
    uploadFlags f{.url = fake.BaseUrl() + "/bucket/key?X-Amz-Signature=s", .appendName = append, .insecure = true,
                  .prefix = "Main St. Shop #2"};
    auto up = f.uploader();
    ASSERT_TRUE(up && up->has_value());
    ASSERT_TRUE(f.send(*up, "A1_20260501.xml", "<doc/>", out, err)) << err.str();
    auto rec = fake.Requests().back();
    EXPECT_EQ(rec.method, "PUT");
    EXPECT_EQ(rec.path, append ? "/bucket/key/Main-St.-Shop-2/A1_20260501.xml" : "/bucket/key");
    EXPECT_EQ(rec.query, "X-Amz-Signature=s");
  }
  // Only the first line, from the first send, is checked; it prints the URL with its query cut to
  // "?...".
  std::string line = out.str().substr(0, out.str().find('\n') + 1);
  EXPECT_TRUE(line.starts_with("    uploaded Main-St.-Shop-2/A1_20260501.xml (6 bytes, ")) << line;
  EXPECT_TRUE(line.ends_with(") -> " + fake.BaseUrl() + "/bucket/key?...\n")) << line;

  fake.Script("PUT /bucket/key", {.status = 403, .body = "denied"});
  uploadFlags f{.url = fake.BaseUrl() + "/bucket/key", .insecure = true, .prefix = "p"};
  auto st = f.send(*f.uploader(), "A1.xml", "<doc/>", out, err);
  ASSERT_FALSE(st);
  // The failure line names the prefixed file, the status and the response body.
  EXPECT_EQ(err.str(), "    upload FAILED: uploading p/A1.xml: 403 Forbidden: denied\n");
  EXPECT_TRUE(f.send(std::nullopt, "A1.xml", "x", out, err));  // no uploader: nothing happens
}

}  // namespace
}  // namespace agent
