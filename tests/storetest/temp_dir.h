// A fresh folder per test, removed afterwards, and small file helpers for
// the store tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/path.h"

namespace storetest {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp there: a random name, taken only if nobody has it yet.
    std::random_device rd;
    for (int i = 0; i < 100 && path_.empty(); i++) {
      auto p = std::filesystem::temp_directory_path() / ("ostrel-test-" + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) path_ = p.string();
    }
    EXPECT_FALSE(path_.empty());
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // name under the folder, joined with the platform's separator.
  std::string operator/(const std::string& name) const { return path_ + base::filepath::kSeparator + name; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The names in a folder, sorted: what a save left beside its file.
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The names in a folder that a save's temporary files carry (".tmp" in
// them): what a finished or failed save must never leave behind.
inline std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> out;
  for (std::string& n : Names(dir))
    if (n.find(".tmp") != std::string::npos) out.push_back(std::move(n));
  return out;
}

}  // namespace storetest
