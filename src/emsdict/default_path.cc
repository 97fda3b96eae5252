/*
 * Looks for an on-disk copy of the dictionary by climbing from each start directory toward the
 * root. The starts are the working directory and then the directory of the running program, and
 * the first copy found wins.
 */
#include "emsdict/default_path.h"

#include "base/path.h"
#include "platform/filesystem.h"
#include "platform/host.h"

namespace emsdict {

std::string FindOnDisk(const std::vector<std::string>& starts) {
  namespace fp = base::filepath;
  for (const std::string& start : starts) {
    if (start.empty()) continue;
    for (std::string dir = fp::Clean(start);;) {
      std::string candidate = fp::Join(dir, "kb", "data", "ems26_dictionary.json");
      if (platform::RealFileSystem().Stat(candidate)) return candidate;
      std::string parent = fp::Dir(dir);
      // Dir of a root gives the root back, so a parent equal to dir ends the climb; for example
      // /a/b tries /a/b, then /a, then /.
      if (parent == dir) break;
      dir = parent;
    }
  }
  return "";
}

std::string DefaultDictPath() {
  std::vector<std::string> starts;
  if (auto wd = base::filepath::Abs(".")) starts.push_back(*wd);
  if (auto exe = platform::ExecutablePath()) starts.push_back(base::filepath::Dir(*exe));
  return FindOnDisk(starts);
}

}  // namespace emsdict
