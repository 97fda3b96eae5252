#include "emsdict/default_path.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/host.h"

namespace emsdict {

namespace fs = std::filesystem;

std::string FindOnDisk(const std::vector<std::string>& starts) {
  const fs::path rel = fs::path("kb") / "data" / "ems26_dictionary.json";
  for (const std::string& start : starts) {
    if (start.empty()) continue;
    fs::path dir(start);
    for (;;) {
      fs::path candidate = (dir / rel).make_preferred();
      if (platform::Stat(candidate.string())) return candidate.string();
      fs::path parent = dir.parent_path();
      if (parent.empty() || parent == dir) break;
      dir = parent;
    }
  }
  return "";
}

std::string DefaultDictPath() {
  std::vector<std::string> starts;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) starts.push_back(cwd.string());
  if (auto exe = platform::ExecutablePath()) starts.push_back(fs::path(*exe).parent_path().string());
  return FindOnDisk(starts);
}

}  // namespace emsdict
