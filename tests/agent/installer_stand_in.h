// A stand-in for the platform's installer: it records its name and
// arguments in the file "runs" of its folder, says "Setting up the package"
// and exits with the first line of the file "codes" there (0 when none),
// which it removes. A shell script on Linux, a copy of the stand-in program
// on Windows.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/target.h"
#include "storetest/temp_dir.h"

namespace agenttest {

// Writes the stand-in into bin under name (".exe" added on Windows) and
// gives its path.
inline std::string writeInstallerStandIn(const std::string& bin, const std::string& name) {
  const std::string path = bin + "/" + name + std::string(platform::ExecutableSuffix());
#ifdef _WIN32
  std::filesystem::copy_file(OSTREL_AGENT_TEST_TOOL, path);
#else
  storetest::WriteAll(path, "#!/bin/sh\n"
                            "printf '%s:' \"$(basename \"$0\")\" >> \"" + bin + "/runs\"\n"
                            "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"" + bin + "/runs\"\n"
                            "echo >> \"" + bin + "/runs\"\n"
                            "echo 'Setting up the package'\n"
                            "code=$(head -n 1 \"" + bin + "/codes\")\n"
                            "sed -i 1d \"" + bin + "/codes\"\n"
                            "exit ${code:-0}\n");
  ::chmod(path.c_str(), 0755);
#endif
  return path;
}

}  // namespace agenttest
