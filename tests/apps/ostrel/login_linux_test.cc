// Enrolment typed at a terminal: the password prompt on a pseudo-terminal
// that stands in for the person's console.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "apps/ostrel/run_command.h"
#include "fakebackend/fake_backend.h"
#include "storetest/env.h"
#include "storetest/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using fakebackend::FakeBackend;

const std::string kTypedPassword = "correct horse 9";

// A pseudo-terminal whose far end is standard input while it lives.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    savedIn_ = dup(STDIN_FILENO);
    dup2(slave_, STDIN_FILENO);
  }
  ~Terminal() {
    dup2(savedIn_, STDIN_FILENO);
    close(savedIn_);
    close(slave_);
    close(master_);
  }

  // Types text once the reader has turned echo off (the prompt is waiting).
  void typeWhenEchoIsOff(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    termios t{};
    while (tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(t.c_lflag & ECHO) << "the prompt never turned echo off";
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Everything the terminal has shown so far: a mark is written after it
  // and the screen read up to that mark.
  std::string shown() {
    const std::string mark = "<mark>";
    EXPECT_EQ(write(slave_, mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!screen.ends_with(mark) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) screen.append(buf, static_cast<size_t>(n));
    }
    EXPECT_TRUE(screen.ends_with(mark)) << screen;
    return screen.substr(0, screen.size() - std::min(screen.size(), mark.size()));
  }

 private:
  int master_ = -1, slave_ = -1, savedIn_ = -1;
};

// The terminal shows nothing of what was typed, not even its line end, and
// the command ends the prompt's line once: no empty line after the prompt.
TEST(EnrollAtATerminal, ThePromptEndsItsLineOnce) {
  storetest::TempDir root;
  storetest::ScopedEnv key("OSTREL_MACHINE_KEY", (root / "machine.key").c_str());
  storetest::ScopedEnv ca("SSL_CERT_FILE", FakeBackend::CaFile().c_str());
  std::filesystem::create_directories(root / "exports");
  FakeBackend fake{{.tls = true}};
  fake.AddUser("ann@shop.example", kTypedPassword);

  Terminal term;
  std::thread typist([&] { term.typeWhenEchoIsOff(kTypedPassword + "\n"); });
  clitest::Outcome o = clitest::run({"enroll", "-config-dir", root / "cfg", "-shop-id", "S-77", "-watch-dir",
                                     root / "exports", "-backend", fake.BaseUrl(), "-email", "ann@shop.example"});
  typist.join();
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("Password: \nconnected.\n")) << o.out;
  EXPECT_EQ(term.shown(), "");
}

}  // namespace
}  // namespace ostrel
