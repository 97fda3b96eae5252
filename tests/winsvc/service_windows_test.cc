// The service wrapper under the real service control manager: the probe
// program is installed with sc, started, queried, stopped while its work is
// busy, and removed again.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "wintest/run_command.h"

namespace {

std::string readAll(const std::wstring& path) {
  std::ifstream in(path.c_str());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

wintest::Ran runSc(const std::wstring& args) { return wintest::RunCommand(wintest::SystemTool(L"sc.exe") + L" " + args); }
std::string sc(const std::wstring& args) { return runSc(args).out; }

// The number after a field of sc's report, such as "STATE : 4  RUNNING".
std::string field(const std::string& report, const std::string& name) {
  size_t at = report.find(name);
  if (at == std::string::npos) return "";
  at = report.find(':', at);
  size_t end = report.find_first_of("\r\n", at);
  std::string v = report.substr(at + 1, end - at - 1);
  size_t b = v.find_first_not_of(' ');
  size_t e = v.find(' ', b);
  return v.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

template <class F>
bool within(std::chrono::seconds limit, F done) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return done();
}

TEST(ServiceWindows, InstalledStartedRunningAndStoppedWithinItsWaitHint) {
  const std::wstring name = L"OstrelTestProbe";
  sc(L"stop " + name);  // left over from a run that did not finish
  sc(L"delete " + name);
  const std::wstring dir = wintest::ProgramDir();
  const std::wstring marks = dir + name + L".marks";
  DeleteFileW(marks.c_str());
  wintest::Ran created = runSc(L"create " + name + L" binPath= \"\\\"" + dir + L"winsvc_probe.exe\\\" " + name +
                               L" \\\"" + marks + L"\\\"\"");
  ASSERT_TRUE(created.started && created.code == 0) << created.out;

  sc(L"start " + name);
  std::string report;
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
    report = sc(L"query " + name);
    return field(report, "STATE") == "4";
  })) << report;
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return readAll(marks) == "running\n"; })) << readAll(marks);

  auto asked = std::chrono::steady_clock::now();
  std::string stopping = sc(L"stop " + name);
  EXPECT_EQ(field(stopping, "STATE"), "3") << stopping;
  EXPECT_EQ(field(stopping, "CHECKPOINT"), "0x1") << stopping;
  EXPECT_EQ(field(stopping, "WAIT_HINT"), "0x7d00") << stopping;  // 32 seconds
  EXPECT_TRUE(within(std::chrono::seconds(32), [&] {
    report = sc(L"query " + name);
    return field(report, "STATE") == "1";
  })) << report;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(32));
  EXPECT_EQ(field(report, "WIN32_EXIT_CODE"), "0") << report;
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return readAll(marks).find("run: ") != std::string::npos; }));
  EXPECT_EQ(readAll(marks), "running\nstopping\ndrained\nrun: ok\n");

  sc(L"delete " + name);
  DeleteFileW(marks.c_str());
}

// Started from a console, the program is no service: the dispatcher is
// never asked, and the work runs at once.
TEST(ServiceWindows, AConsoleStartIsNoService) {
  const std::wstring marks = wintest::ProgramDir() + L"console.marks";
  DeleteFileW(marks.c_str());
  // The work waits for a stop that never comes; the program is ended here.
  std::wstring line = L"\"" + wintest::ProgramDir() + L"winsvc_probe.exe\" Console \"" + marks + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return readAll(marks) == "running\n"; })) << readAll(marks);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  DeleteFileW(marks.c_str());
}

}  // namespace
