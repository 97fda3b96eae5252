#include "logs/capture.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/output_capture.h"

namespace logs {

namespace {

void logLine(platform::OutputPipe& pipe, Writer& w, const Clock& now, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string echo(line);
  echo += '\n';
  pipe.Echo(echo);
  (void)w.Write(StampUTC(now()) + "  " + echo);
}

// Drains the pipe until its writing end is closed; never stops earlier,
// whatever the log does, so a print can never block the program.
void drain(platform::OutputPipe& pipe, Writer& w, const Clock& now) {
  std::string pending;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    size_t n = pipe.Read(buf.data(), buf.size());
    if (n == 0) break;
    pending.append(buf.data(), n);
    size_t start = 0;
    for (;;) {
      size_t nl = pending.find('\n', start);
      if (nl == std::string::npos) break;
      logLine(pipe, w, now, std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    while (pending.size() - start >= kMaxLine) {
      logLine(pipe, w, now, std::string_view(pending).substr(start, kMaxLine));
      start += kMaxLine;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) logLine(pipe, w, now, pending);
}

// Owns the reader task; ending the capture twice, or dropping the restore
// function without calling it, still ends it exactly once.
struct Session {
  std::shared_ptr<platform::OutputPipe> pipe;
  std::thread reader;
  std::mutex mu;
  void stop() {
    std::lock_guard lock(mu);
    if (!reader.joinable()) return;
    pipe->CloseWriter();
    reader.join();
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
  session->reader = std::thread([pipe = session->pipe, &w, now] { drain(*pipe, w, now); });
  return std::function<void()>([session] { session->stop(); });
}

}  // namespace logs
