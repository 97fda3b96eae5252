// What the masking tests share: values planted into an EMS set and looked
// for in everything that shows the set.
#pragma once

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/text.h"
#include "dbf/table.h"
#include "platform/filesystem.h"

namespace emstest {

// A value planted into one field, and what of it would show in any form
// (lower case, the digits of a phone).
struct Planted {
  std::string field;
  std::string value;  // as written into the table
  std::string trace;
};

// The text in lower case, and once more without the marks a phone number
// or a blank-separated word is written with. A masked value's digest
// ("<phone:6801329d len=6>") is left out: its hex digits may spell a
// planted number by chance.
inline std::string searchable(const std::string& text) {
  static const std::regex digest(":[0-9a-f]{8} len=");
  std::string lower = std::regex_replace(base::ToLower(text), digest, ": len="), bare;
  for (char ch : lower)
    if (ch != '-' && ch != '+' && ch != ' ' && ch != '(' && ch != ')') bare += ch;
  return lower + "\n" + bare;
}

// Where in text the trace was found, for the failure message.
inline std::string around(const std::string& text, const std::string& trace) {
  size_t at = base::ToLower(text).find(trace);
  if (at == std::string::npos) return "(as digits between dashes or blanks)";
  size_t from = at > 200 ? at - 200 : 0;
  return text.substr(from, 400);
}

// Record 0's bytes of field in the table at path replaced by raw, as an
// exporter that writes something else than a block number into a memo
// pointer leaves them.
inline void overwriteField(const std::string& path, const std::string& field, const std::string& raw) {
  auto t = dbf::Open(path);
  ASSERT_TRUE(t) << t.error().Message();
  const dbf::Field* f = (*t)->Field(field);
  ASSERT_NE(f, nullptr) << field;
  ASSERT_EQ(static_cast<size_t>(f->Length), raw.size());
  const int at = f->Offset();
  (void)(*t)->Close();
  auto bytes = platform::RealFileSystem().ReadFile(path);
  ASSERT_TRUE(bytes);
  size_t header = static_cast<unsigned char>((*bytes)[8]) | static_cast<unsigned char>((*bytes)[9]) << 8;
  bytes->replace(header + at, raw.size(), raw);
  ASSERT_TRUE(platform::RealFileSystem().ReplaceFile(path, *bytes));
}

}  // namespace emstest
