#include "logs/capture.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/output_capture.h"

namespace logs {

namespace {

// Most echo held back for a console that does not keep up; beyond it the
// echo drops lines (the log has them).
constexpr size_t kMaxEchoBacklog = 4 * 1024 * 1024;
// How long the end of the capture waits for the echo to reach the console.
constexpr auto kEchoGrace = std::chrono::seconds(2);

// The console echo on a task of its own: a console that is not read (a
// service's output a pipe nobody reads) blocks only the echo, never the
// log or the program's printing.
class echoer {
 public:
  explicit echoer(std::shared_ptr<platform::OutputPipe> pipe) : pipe_(std::move(pipe)) {}

  void Add(std::string_view text) {
    {
      std::lock_guard lock(mu_);
      if (backlog_.size() + text.size() > kMaxEchoBacklog) return;
      backlog_.append(text);
    }
    cv_.notify_all();
  }

  // Echoes until Finish; then what is left, and signals that it is done.
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return finishing_ || !backlog_.empty(); });
      if (backlog_.empty()) break;
      std::string text;
      text.swap(backlog_);
      lock.unlock();
      pipe_->Echo(text);
      lock.lock();
    }
    done_ = true;
    cv_.notify_all();
  }

  // Asks Run to end once everything is echoed; true when it did within the
  // grace (a blocked console keeps it).
  bool Finish() {
    std::unique_lock lock(mu_);
    finishing_ = true;
    cv_.notify_all();
    return cv_.wait_for(lock, kEchoGrace, [this] { return done_; });
  }

 private:
  std::shared_ptr<platform::OutputPipe> pipe_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string backlog_;    // guarded by mu_
  bool finishing_ = false;  // guarded by mu_
  bool done_ = false;       // guarded by mu_
};

// What one read of the pipe gives: its lines stamped for the log, and as
// they are for the console.
struct lines {
  std::string stamped;
  std::string echoed;
};

void addLine(const Clock& now, std::string_view line, lines& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  out.stamped += StampUTC(now());
  out.stamped += "  ";
  out.stamped += line;
  out.stamped += '\n';
  out.echoed += line;
  out.echoed += '\n';
}

// Hands the lines on, the log first, and empties them.
void flushLines(lines& out, echoer& echo, Writer& w) {
  if (out.stamped.empty()) return;
  (void)w.Write(out.stamped);
  echo.Add(out.echoed);
  out.stamped.clear();
  out.echoed.clear();
}

// Drains the pipe until its writing end is closed; never stops earlier,
// whatever the log does, so a print can never block the program. The lines
// of one read go to the log in one write: a write costs several calls into
// the system (the log checks that its file is still the one named), which
// a program printing line by line must not pay per line.
void drain(platform::OutputPipe& pipe, echoer& echo, Writer& w, const Clock& now) {
  std::string pending;
  lines got;
  // As much as the pipe holds, so that a burst is read at once. Left
  // uninitialised: a read writes only what it returns, and the lines of a
  // service that prints a few at a time never touch most of it.
  constexpr size_t kRead = 64 * 1024;
  const auto buf = std::make_unique_for_overwrite<char[]>(kRead);
  for (;;) {
    size_t n = pipe.Read(buf.get(), kRead);
    if (n == 0) break;
    pending.append(buf.get(), n);
    size_t start = 0;
    for (;;) {
      size_t nl = pending.find('\n', start);
      if (nl == std::string::npos) break;
      addLine(now, std::string_view(pending).substr(start, nl - start), got);
      start = nl + 1;
    }
    while (pending.size() - start >= kMaxLine) {
      addLine(now, std::string_view(pending).substr(start, kMaxLine), got);
      start += kMaxLine;
    }
    pending.erase(0, start);
    flushLines(got, echo, w);
  }
  if (!pending.empty()) addLine(now, pending, got);
  flushLines(got, echo, w);
}

// Owns the reader and echo tasks; ending the capture twice, or dropping the
// restore function without calling it, still ends it exactly once. Every
// line is in the log when stop returns; an echo stuck on a console that is
// not read is left behind (it holds what it uses).
struct Session {
  std::shared_ptr<platform::OutputPipe> pipe;
  std::shared_ptr<echoer> echo;
  std::thread reader;
  std::thread echoing;
  std::mutex mu;
  void stop() {
    std::lock_guard lock(mu);
    if (!reader.joinable()) return;
    pipe->CloseWriter();
    reader.join();
    if (echo->Finish())
      echoing.join();
    else
      echoing.detach();
  }
  ~Session() { stop(); }
};

}  // namespace

base::Result<std::function<void()>> Capture(Writer& w, Clock now) {
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  auto started = platform::OutputPipe::Start();
  if (!started) return base::Fail(started.error());
  auto session = std::make_shared<Session>();
  session->pipe = std::move(*started);
  session->echo = std::make_shared<echoer>(session->pipe);
  session->echoing = std::thread([echo = session->echo] { echo->Run(); });
  session->reader = std::thread([pipe = session->pipe, echo = session->echo, &w, now] { drain(*pipe, *echo, w, now); });
  return std::function<void()>([session] { session->stop(); });
}

}  // namespace logs
