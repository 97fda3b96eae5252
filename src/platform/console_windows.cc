// The program's text reaches a console through the console's wide-character
// interface: the C runtime's own writes to a console in text mode translate
// the bytes through its locale (Wine's always, and so do later runtimes),
// which shows UTF-8 as "cafÃ©" whatever code page the console is in. Where
// the standard handle is no console (a pipe, a file, the service's log
// capture) the bytes go on through the C runtime as before.
#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace platform {
namespace {

UINT codePageBefore = 0;

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// How many bytes at the end of s begin a UTF-8 sequence that s does not
// finish: they wait for the next write.
size_t unfinishedTail(std::string_view s) {
  for (size_t back = 1; back <= 3 && back <= s.size(); back++) {
    unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

// A stream buffer in front of the C runtime's: what is written goes to the
// standard handle `which` as UTF-16 while that handle is a console, and
// through `through` otherwise. The handle is asked at every write, since
// the log capture points it elsewhere while it runs.
class consoleBuf : public std::streambuf {
 public:
  consoleBuf(DWORD which, std::streambuf* through) : which_(which), through_(through) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lk(mu_);
    HANDLE h = GetStdHandle(which_);
    if (!isConsole(h)) {
      if (!pending_.empty()) through_->sputn(pending_.data(), static_cast<std::streamsize>(pending_.size()));
      pending_.clear();
      return through_->sputn(s, n);
    }
    // What the runtime still holds goes first.
    through_->pubsync();
    std::string joined = std::move(pending_);
    joined.append(s, static_cast<size_t>(n));
    std::string_view text = joined;
    const std::string_view tail = text.substr(text.size() - unfinishedTail(text));
    text.remove_suffix(tail.size());
    if (!writeWide(h, text)) through_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    pending_ = std::string(tail);
    return n;
  }

  int sync() override {
    std::lock_guard lk(mu_);
    return through_->pubsync();
  }

 private:
  // False when nothing could be written (the caller then hands the bytes
  // on); a console that stops taking text part way loses the rest, as a
  // closed console would. Invalid bytes show as U+FFFD.
  static bool writeWide(HANDLE h, std::string_view text) {
    if (text.empty()) return true;
    int len = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (len <= 0) return false;
    std::wstring wide(static_cast<size_t>(len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), len);
    const wchar_t* at = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD wrote = 0;
      if (!WriteConsoleW(h, at, left, &wrote, nullptr) || wrote == 0) return at != wide.data();
      at += wrote;
      left -= wrote;
    }
    return true;
  }

  std::mutex mu_;
  const DWORD which_;
  std::streambuf* const through_;
  std::string pending_;
};

}  // namespace

void UseUtf8Console() {
  static std::mutex mu;
  static bool installed = false;
  std::lock_guard lk(mu);
  if (installed) return;
  if (!isConsole(GetStdHandle(STD_OUTPUT_HANDLE)) && !isConsole(GetStdHandle(STD_ERROR_HANDLE))) return;
  installed = true;
  // Never freed: the streams flush into them until the very end.
  std::cout.rdbuf(new consoleBuf(STD_OUTPUT_HANDLE, std::cout.rdbuf()));
  std::cerr.rdbuf(new consoleBuf(STD_ERROR_HANDLE, std::cerr.rdbuf()));
  std::clog.rdbuf(new consoleBuf(STD_ERROR_HANDLE, std::clog.rdbuf()));
  // Bytes written to the console directly (the log capture's echo of the
  // service's lines) are read in the output code page.
  const UINT before = GetConsoleOutputCP();
  if (before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  // The console outlives this process (the shop's command prompt): it gets
  // its own code page back.
  codePageBefore = before;
  std::atexit([] { SetConsoleOutputCP(codePageBefore); });
}

}  // namespace platform
