// Builders of EMS sets for tests, written with dbfgen into a fresh folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbf/dbfgen/dbfgen.h"
#include "platform/host.h"

namespace emstest {

namespace fs = std::filesystem;

inline fs::path processDir() { return fs::path(testing::TempDir()) / ("ems_" + std::to_string(platform::ProcessId())); }

// Removes this process's folders when the test program ends.
inline const struct removeAtExit {
  ~removeAtExit() {
    std::error_code ec;
    fs::remove_all(processDir(), ec);
  }
} kRemoveAtExit;

// A fresh, empty folder under the test's temporary folder, apart for each
// process so test runs of several checkouts at once do not collide.
inline std::string freshDir(const std::string& name) {
  fs::path dir = processDir() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

inline dbfgen::Field guessField(const std::string& name) {
  if (name.starts_with("INCL_") || name == "STATUS") return {name, 'L', 1, 0};
  if (name.ends_with("_DT")) return {name, 'D', 8, 0};
  if (name.ends_with("_MEMO")) return {name, 'M', 10, 0};
  return {name, 'C', 20, 0};
}

// Writes a table whose fields are all named in the first row's keys; C of
// width 20 unless the name says otherwise (INCL_* and STATUS logical, *_DT
// dates, *_MEMO memos). Memo fields get a dBase IV memo file unless noMemo.
inline void writeTable(const std::string& path, const std::vector<std::string>& names,
                       const std::vector<std::vector<std::string>>& rows, std::vector<dbfgen::Field> fields = {},
                       bool noMemo = false) {
  if (fields.empty())
    for (const auto& n : names) fields.push_back(guessField(n));
  bool memo = false;
  for (const auto& f : fields) memo |= f.Type == 'M';
  auto t = dbfgen::New(fields, memo && !noMemo ? dbfgen::kMemoIV : dbfgen::kNoMemo, dbf::Date(2026, 9, 21));
  for (const auto& r : rows) t.Append(r);
  ASSERT_TRUE(t.Write(path).has_value()) << path;
}

// An envelope of one record with these fields.
inline void writeEnvelope(const std::string& path, const std::map<std::string, std::string>& fields) {
  std::vector<std::string> names, values;
  for (const auto& [k, v] : fields) {
    names.push_back(k);
    values.push_back(v);
  }
  writeTable(path, names, {values});
}

// A table of one row with one text field, standing in for a kind whose
// content a test does not look at.
inline void writeStub(const std::string& path) { writeTable(path, {"X"}, {{"x"}}); }

inline std::map<std::string, std::string> estimateEnvelope() {
  return {{"TRANS_TYPE", "E"}, {"EST_SYSTEM", "C"}, {"UNQFILE_ID", "U-1"},
          {"RO_ID", "RO-1"},   {"SUPP_NO", "0"},    {"EMS_VER", "2.6"}};
}

// A complete estimate set STEM in dir without INCL_* flags: the envelope
// and stubs for the twelve other kinds of the matrix, except those in omit.
inline void writeEstimate(const std::string& dir, const std::string& stem, const std::vector<std::string>& omit = {},
                          std::map<std::string, std::string> env = estimateEnvelope()) {
  fs::create_directories(dir);
  writeEnvelope(dir + "/" + stem + ".ENV", env);
  for (const char* k : {"LIN", "VEH", "AD1", "AD2", "PFH", "PFL", "PFP", "PFM", "PFT", "PFO", "STL", "TTL"}) {
    bool skip = false;
    for (const auto& o : omit) skip |= o == k;
    if (!skip) writeStub(dir + "/" + stem + "." + k);
  }
}

// Every file of dir.
inline std::vector<std::string> filesOf(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().string());
  return out;
}

}  // namespace emstest
