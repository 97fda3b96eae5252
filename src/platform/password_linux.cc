/*
 * Turns off echo on the terminal, reads bytes one at a time up to a newline or the end of input,
 * then puts back the saved settings before anything is returned.
 */
#include "platform/password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

base::Result<std::string> ReadPasswordNoEcho() {
  termios old{};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &old) != 0)
    return base::Fail(base::SysFail("read", "/dev/stdin", ENOTTY));
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return base::Fail(base::SysFail("read", "/dev/stdin", errno));
  std::string line;
  char c = 0;
  int err = 0;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  // A read error after some characters still returns what was read; only an error on an empty line
  // fails.
  if (err != 0 && line.empty()) return base::Fail(base::SysFail("read", "/dev/stdin", err));
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace platform
