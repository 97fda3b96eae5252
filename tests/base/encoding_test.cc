/*
 * Checks hex and base64 encoders and their strict decoders, down to each error message. Hex
 * encodes in lowercase, and decoding accepts either case. Base64 comes in a padded standard
 * alphabet and an unpadded URL alphabet, and each decoder rejects the other's text with the byte
 * offset where decoding failed.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Encoding, Hex) {
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(HexDecode("000FA5ff").value(), std::string("\x00\x0f\xa5\xff", 4));
  EXPECT_EQ(HexDecode("").value(), "");
  struct {
    // A bad character is reported before odd length: "00g" names the g, while "abc" has only valid
    // characters and reports odd length. A non-printable byte is shown by code point alone.
    const char* in;
    const char* want;
  } bad[] = {
      {"abc", "encoding/hex: odd length hex string"},
      {"zz", "encoding/hex: invalid byte: U+007A 'z'"},
      {"0g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"00g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"0\n", "encoding/hex: invalid byte: U+000A"},
  };
  for (const auto& c : bad) EXPECT_EQ(HexDecode(c.in).error().Message(), c.want) << c.in;
}

TEST(Encoding, Base64RoundTrips) {
  // The URL form drops the padding, and the last row uses the three bytes whose encoding differs
  // between the two alphabets.
  struct {
    std::string bytes;
    const char* std;
    const char* url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.std);
    EXPECT_EQ(Base64RawURLEncode(c.bytes), c.url);
    EXPECT_EQ(Base64Decode(c.std).value(), c.bytes) << c.std;
    EXPECT_EQ(Base64RawURLDecode(c.url).value(), c.bytes) << c.url;
  }
}

TEST(Encoding, Base64RefusesLooseText) {
  // The offset is the first input byte that cannot decode. Nonzero leftover bits, whitespace, text
  // after padding, the wrong alphabet, "=" in raw text and a lone trailing character are all
  // rejected.
  struct {
    const char* in;
    bool url;
    const char* want;
  } cases[] = {
      {"Zg", false, "illegal base64 data at input byte 0"},       // padding missing
      {"Zg=", false, "illegal base64 data at input byte 0"},
      {"Zh==", false, "illegal base64 data at input byte 1"},     // stray bits after the byte
      {"Zm9=", false, "illegal base64 data at input byte 2"},
      {"Zm 9v", false, "illegal base64 data at input byte 2"},
      {"Zm9v\n", false, "illegal base64 data at input byte 4"},
      {"Z===", false, "illegal base64 data at input byte 1"},
      {"Zg==Zg==", false, "illegal base64 data at input byte 2"},
      {"-_-_", false, "illegal base64 data at input byte 0"},    // URL alphabet in standard text
      {"+/+/", true, "illegal base64 data at input byte 0"},
      {"Zg==", true, "illegal base64 data at input byte 2"},     // raw text has no padding
      {"Zm9vY", true, "illegal base64 data at input byte 4"},
  };
  for (const auto& c : cases) {
    auto r = c.url ? Base64RawURLDecode(c.in) : Base64Decode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace base
