// The agent program started as the service manager, or Explorer, starts a
// program: detached, without a console and without standard handles. Its
// log holds every line of a run up to the last, and the error that ends a
// start.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/path.h"
#include "config/config.h"
#include "storetest/temp_dir.h"

namespace {

// The exit code, or -1 when the program still runs after limit (it is
// ended then).
long runDetached(std::wstring line, DWORD limitMillis) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi))
    return -2;
  long code = -1;
  if (WaitForSingleObject(pi.hProcess, limitMillis) == WAIT_OBJECT_0) {
    DWORD exit = 0;
    GetExitCodeProcess(pi.hProcess, &exit);
    code = static_cast<long>(exit);
  } else {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

std::wstring quoted(const std::string& s) { return L"\"" + std::wstring(s.begin(), s.end()) + L"\""; }

TEST(RunLogWindows, ADetachedStartWithoutHandlesLogsEveryLineAndTheErrorThatEndsIt) {
  storetest::TempDir tmp;
  const std::string configDir = tmp / "config";
  const std::string exportDir = tmp / "export";
  const std::string missing = tmp / "nowhere";
  CreateDirectoryA(exportDir.c_str(), nullptr);
  struct Case {
    std::string folder;
    long status;
    std::vector<std::string> lines;  // each in the log, in this order
  };
  const Case cases[] = {
      {exportDir, 0, {" starting; log ", "  0 shipped this run\n"}},
      {missing, 1, {" starting; log ", "  ostrel run: directory not found: " + missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string logPath = base::filepath::Join(config::ServiceDir(configDir), "logs", "ostrel.log");
    DeleteFileA(logPath.c_str());
    std::wstring line = quoted(OSTREL_PROGRAM) + L" run -once -quiet 50ms -html=false -config-dir " +
                        quoted(configDir) + L" " + quoted(c.folder);
    ASSERT_EQ(runDetached(line, 60000), c.status);
    const std::string logged = storetest::ReadAll(logPath);
    size_t at = 0;
    for (const std::string& want : c.lines) {
      at = logged.find(want, at);
      EXPECT_NE(at, std::string::npos) << "missing " << want << " in the log:\n" << logged;
    }
  }
}

}  // namespace
