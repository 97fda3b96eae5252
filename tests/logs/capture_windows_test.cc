// A program started while the capture runs, even one that inherits every
// handle it can, must neither hold the pipe nor delay the capture's end.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "logs/capture_fixture.h"

namespace {

using logstest::CaptureWithAChild;

TEST_F(CaptureWithAChild, AProgramStartedMeanwhileNeitherHoldsThePipeNorDelaysTheEnd) {
  // A child that sleeps 30 seconds and inherits every inheritable handle.
  std::string tool = OSTREL_TEST_TOOL;
  std::wstring line = L"\"" + std::wstring(tool.begin(), tool.end()) + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  auto start = std::chrono::steady_clock::now();
  end();
  auto took = std::chrono::steady_clock::now() - start;
  // The capture ended while the child still runs.
  bool childAlive = WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_TRUE(childAlive);
  EXPECT_LT(took, std::chrono::seconds(10)) << "the child inherited the capture's pipe";
  EXPECT_EQ(logged(), "2026-05-01T10:15:07Z  before the child\n");
}

}  // namespace
