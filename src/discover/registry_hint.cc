/*
 * Collects registry value lines that mention EMS and contain a drive or share path. It runs the
 * system's registry query tool under three keys and filters the output line by line.
 * registryHintWith takes the query as a function, so the parsing runs without the tool;
 * RegistryHint supplies one that runs the real tool with a 30-second timeout.
 */
#include "discover/registry_hint.h"

#include <set>

#include "base/text.h"
#include "platform/tool_runner.h"
#include "platform/system_tools.h"

namespace discover {
namespace {

const char* const kKeys[] = {"HKLM\\SOFTWARE\\CCC", "HKLM\\SOFTWARE\\WOW6432Node\\CCC", "HKCU\\SOFTWARE\\CCC"};

bool namesPath(std::string_view line) {
  return line.find("\\\\") != std::string_view::npos || line.find(":\\") != std::string_view::npos;
}

}  // namespace

std::vector<std::string> registryHintWith(const RegistryQuery& query) {
  std::vector<std::string> out;
  std::set<std::string> kept;
  for (const char* key : kKeys) {
    // Searches recursively for EMS in value data; a key whose query fails is skipped and the next
    // key is tried.
    auto text = query({"query", key, "/s", "/f", "EMS", "/d"});
    if (!text) continue;
    size_t start = 0;
    while (start < text->size()) {
      size_t nl = text->find('\n', start);
      if (nl == std::string::npos) nl = text->size();
      std::string line(base::TrimSpace(std::string_view(*text).substr(start, nl - start)));
      start = nl + 1;
      if (line.empty() || kept.contains(line)) continue;
      // The EMS test ignores case. namesPath requires a "\\" or ":\" somewhere in the line. Lines
      // already kept under an earlier key are not repeated.
      if (base::ToUpper(line).find("EMS") == std::string::npos || !namesPath(line)) continue;
      kept.insert(line);
      out.push_back(line);
    }
  }
  return out;
}

std::vector<std::string> RegistryHint() {
  return registryHintWith([](const std::vector<std::string>& args) -> base::Result<std::string> {
    platform::ToolCommand cmd;
    cmd.name = platform::RegistryTool();
    cmd.args = args;
    cmd.timeout = std::chrono::seconds(30);
    platform::ToolOutput out;
    if (auto st = platform::RunTool(cmd, &out); !st) return base::Fail(st.error());
    return out.out;
  });
}

}  // namespace discover
