#include "logs/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <thread>

#include "logs/capture_fixture.h"
#include "storetest/temp_dir.h"

namespace {

using logstest::Fixed;
using logstest::QuietConsole;
using logstest::UnreadConsole;
using storetest::TempDir;

TEST(OutputCapture, LogsEveryStreamLineByLineIncludingAPartialLastLine) {
  TempDir dir;
  auto w = logs::Open(dir.path());
  ASSERT_TRUE(w.has_value());
  std::string logged;
  bool captured = false;
  {
    // Nothing is asserted while the console is quiet: the message of a
    // failure would go to the null device.
    QuietConsole quiet;
    auto restore = logs::Capture(**w, Fixed());
    captured = restore.has_value();
    if (captured) {
      std::fputs("progress one\n", stdout);
      std::fflush(stdout);
      std::fputs("warning: two\r\n", stderr);
      std::cout << "three" << std::endl;
      std::fputs("no line feed", stdout);
      (*restore)();
      (*restore)();  // a second call does nothing
      std::fputs("after the restore\n", stdout);  // the console again, not the log
      std::fflush(stdout);
      logged = storetest::ReadAll((*w)->Path());
    }
  }
  ASSERT_TRUE(captured);
  EXPECT_EQ(logged,
            "2026-05-01T10:15:07Z  progress one\n"
            "2026-05-01T10:15:07Z  warning: two\n"
            "2026-05-01T10:15:07Z  three\n"
            "2026-05-01T10:15:07Z  no line feed\n");
}

TEST(OutputCapture, KeepsDrainingPastAnOverlongLine) {
  TempDir dir;
  auto w = logs::Open(dir.path());
  ASSERT_TRUE(w.has_value());
  const size_t longLen = 2 * logs::kMaxLine + 12345;
  bool captured = false;
  {
    QuietConsole quiet;
    auto restore = logs::Capture(**w, Fixed());
    captured = restore.has_value();
    if (captured) {
      std::string longLine(longLen, 'x');
      std::fwrite(longLine.data(), 1, longLine.size(), stdout);
      std::fputs("\nafter\n", stdout);
      (*restore)();
    }
  }
  ASSERT_TRUE(captured);
  std::string logged = storetest::ReadAll((*w)->Path());
  EXPECT_EQ(std::count(logged.begin(), logged.end(), 'x'), static_cast<long>(longLen));
  EXPECT_TRUE(logged.ends_with("Z  after\n"));
}

// A console that nobody reads (a service's output a pipe left unread)
// holds up neither the program's prints nor the log, nor the end of the
// capture for long.
TEST(OutputCapture, AConsoleNobodyReadsBlocksNeitherThePrintsNorTheLog) {
  TempDir dir;
  auto w = logs::Open(dir.path());
  ASSERT_TRUE(w.has_value());
  constexpr int kLines = 3000;  // far more than the console's pipe holds
  std::future<void> printed;
  bool captured = false;
  bool finished = false;
  {
    UnreadConsole console;
    auto restore = logs::Capture(**w, Fixed());
    captured = restore.has_value();
    if (captured) {
      printed = std::async(std::launch::async, [&restore] {
        std::string line(99, 'p');
        for (int i = 0; i < kLines; ++i) std::printf("%05d %s\n", i, line.c_str());
        std::fflush(stdout);
        (*restore)();
      });
      finished = printed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      // A capture stuck on the console goes on once it is read.
      console.Unblock();
      printed.wait();
    }
  }
  ASSERT_TRUE(captured);
  EXPECT_TRUE(finished) << "printing or the end of the capture waited for the console";
  std::string logged = storetest::ReadAll((*w)->Path());
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), kLines);
  EXPECT_NE(logged.find(std::to_string(kLines - 1) + " ppp"), std::string::npos);
}

}  // namespace
