// The service wrapper under the real service control manager: the probe
// program is installed with sc, started, queried, stopped while its work is
// busy, and removed again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>

#include "storetest/eventually.h"
#include "wintest/sc.h"

namespace {

std::string readAll(const std::wstring& path) {
  std::ifstream in(path.c_str());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sc(const std::wstring& args) { return wintest::RunSc(args).out; }

bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  return storetest::Eventually(done, limit, std::chrono::milliseconds(200));
}

TEST(ServiceWindows, InstalledStartedRunningAndStoppedWithinItsWaitHint) {
  const std::wstring name = L"OstrelTestProbe";
  sc(L"stop " + name);  // left over from a run that did not finish
  sc(L"delete " + name);
  const std::wstring dir = wintest::ProgramDir();
  const std::wstring marks = dir + name + L".marks";
  DeleteFileW(marks.c_str());
  wintest::Ran created = wintest::RunSc(L"create " + name + L" binPath= \"\\\"" + dir + L"winsvc_probe.exe\\\" " + name +
                               L" \\\"" + marks + L"\\\"\"");
  ASSERT_TRUE(created.started && created.code == 0) << created.out;

  sc(L"start " + name);
  std::string report;
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
    report = sc(L"query " + name);
    return wintest::ScField(report, "STATE") == "4";
  })) << report;
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return readAll(marks) == "running\n"; })) << readAll(marks);

  auto asked = std::chrono::steady_clock::now();
  std::string stopping = sc(L"stop " + name);
  EXPECT_EQ(wintest::ScField(stopping, "STATE"), "3") << stopping;
  EXPECT_EQ(wintest::ScField(stopping, "CHECKPOINT"), "0x1") << stopping;
  EXPECT_EQ(wintest::ScField(stopping, "WAIT_HINT"), "0x7d00") << stopping;  // 32 seconds
  EXPECT_TRUE(within(std::chrono::seconds(32), [&] {
    report = sc(L"query " + name);
    return wintest::ScField(report, "STATE") == "1";
  })) << report;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(32));
  EXPECT_EQ(wintest::ScField(report, "WIN32_EXIT_CODE"), "0") << report;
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
