// The standalone fake, driven as a black-box test would drive it: started
// as a program, addressed over its printed base address, scripted through
// its standard input.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "http/client.h"

extern char** environ;

namespace {

// Runs the fake backend binary with a pipe on each of its standard input and output: Send writes
// one command line and flushes it, ReadLine returns one reply line without its newline, or "" at
// end of output.
class FakeProcess {
 public:
  explicit FakeProcess(std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child, the read end of `in` becomes standard input and the write end of `out`
    // standard output; the parent's ends are closed there, so the child's input reaches end of
    // file once the parent closes toChild_.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    // The binary path serves both as the program to run and as argv[0].
    args.insert(args.begin(), FAKEBACKEND_BINARY);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, FAKEBACKEND_BINARY, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends; if in[0] stayed open here, closing toChild_ would not end
    // the fake's input and waitpid in the destructor could wait forever.
    close(in[0]);
    close(out[1]);
    toChild_ = fdopen(in[1], "w");
    fromChild_ = fdopen(out[0], "r");
  }
  ~FakeProcess() {
    fclose(toChild_);  // end of input ends the fake
    int status = 0;
    waitpid(pid_, &status, 0);
    // Output is closed only after the child has exited.
    fclose(fromChild_);
  }
  std::string ReadLine() {
    char buf[4096];
    // A line longer than the buffer comes back in pieces over several calls.
    if (!fgets(buf, sizeof buf, fromChild_)) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void Send(const std::string& line) {
    fputs((line + "\n").c_str(), toChild_);
    fflush(toChild_);
  }

 private:
  pid_t pid_ = 0;
  FILE* toChild_ = nullptr;
  FILE* fromChild_ = nullptr;
};

TEST(FakeBinary, ServesScriptsAndRecords) {
  FakeProcess fake({"-user", "ann@x:pw"});
  // The fake's first output line is its base address.
  std::string base = fake.ReadLine();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;

  http::Request login;
  login.method = "POST";
  login.url = base + "/v1/auth/login";
  login.body = R"({"email":"ann@x","password":"pw"})";
  login.hasBody = true;
  auto r = http::NewClient()->Do(login, {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("session_token"), std::string::npos);
  EXPECT_FALSE(r->headers.Get("Date").empty());

  fake.Send("script POST /v1/auth/login 503 {\"error\":\"busy\"}");
  fake.Send("requests");  // also a barrier: the script is in place once this answers
  // Each recorded request comes back as one line, and "end" closes the list.
  EXPECT_NE(fake.ReadLine().find("\"path\":\"/v1/auth/login\""), std::string::npos);
  EXPECT_EQ(fake.ReadLine(), "end");
  r = http::NewClient()->Do(login, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "{\"error\":\"busy\"}");

  fake.Send("retry-after POST /v1/auth/login 429 Sun, 06 Nov 1994 08:49:37 GMT");
  fake.Send("requests");
  // The lines are drained up to "end" so the script command has taken effect before the next
  // request.
  while (fake.ReadLine() != "end") {
  }
  r = http::NewClient()->Do(login, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->headers.Get("Retry-After"), "Sun, 06 Nov 1994 08:49:37 GMT");

  fake.Send("mode maintenance");
  // A valid mode command prints nothing, but an unknown one prints an error line, which the next
  // ReadLine reads.
  fake.Send("mode nonsense");
  EXPECT_EQ(fake.ReadLine(), "unknown mode nonsense");
  r = http::NewClient()->Do(login, {});
  ASSERT_TRUE(r);
  // Maintenance answers 200, so the HTML content type is what shows it is not the backend.
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->headers.Get("Content-Type").starts_with("text/html")) << r->headers.Get("Content-Type");
  fake.Send("mode backend");
  // "requests" again serves as a barrier, so the backend mode is in force before the login below.
  fake.Send("requests");
  while (fake.ReadLine() != "end") {
  }
  r = http::NewClient()->Do(login, {});
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("session_token"), std::string::npos);
}

}  // namespace
