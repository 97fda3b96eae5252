// A stand-in, in the Windows install-update tests, for what the Linux tests
// play with shell scripts:
//   install-update A...   the agent's copy: writes its folder and its
//                         arguments, each as [A], to "started" there
//   anything else         the installer: appends its name (without ".exe")
//                         and its arguments to "runs" beside itself, says
//                         "Setting up the package" and exits with the first
//                         line of "codes" there (0 when none), which it
//                         removes
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string selfDir(std::string* name) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self, n);
  size_t slash = path.find_last_of("\\/");
  std::string base = path.substr(slash + 1);
  if (base.size() > 4 && _stricmp(base.c_str() + base.size() - 4, ".exe") == 0) base.resize(base.size() - 4);
  *name = base;
  return path.substr(0, slash);
}

int installer(int argc, char** argv) {
  std::string name;
  std::string dir = selfDir(&name);
  {
    std::ofstream runs(dir + "\\runs", std::ios::app | std::ios::binary);
    runs << name << ":";
    for (int i = 1; i < argc; i++) runs << "[" << argv[i] << "]";
    runs << "\n";
  }
  std::fputs("Setting up the package\n", stdout);
  std::ifstream in(dir + "\\codes", std::ios::binary);
  std::string first, rest;
  std::getline(in, first);
  std::stringstream more;
  more << in.rdbuf();
  rest = more.str();
  in.close();
  std::ofstream(dir + "\\codes", std::ios::binary | std::ios::trunc) << rest;
  return first.empty() ? 0 : static_cast<int>(std::strtoul(first.c_str(), nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "install-update") {
    char dir[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, dir);
    std::ofstream started("started", std::ios::binary);
    started << dir << "\n";
    for (int i = 1; i < argc; i++) started << "[" << argv[i] << "]";
    started << "\n";
    return 0;
  }
  return installer(argc, argv);
}
