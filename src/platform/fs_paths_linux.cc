/*
 * Linux answers to the path questions: ResolvePath hands the absolute path to realpath and drops
 * trailing parts while they are missing, and SameFolderResolved tries the text, then the resolved
 * paths, then device and inode numbers.
 */
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/path.h"
#include "platform/fs_paths.h"

namespace platform {

base::Result<std::string> ResolvePath(std::string_view path) {
  auto abs = base::filepath::Abs(path);
  if (!abs) return abs;
  // Walk up to the deepest part that exists, resolve that, keep the rest.
  std::string head = *abs, tail;
  for (;;) {
    char buf[PATH_MAX];
    if (realpath(head.c_str(), buf)) return tail.empty() ? std::string(buf) : base::filepath::Join(buf, tail);
    int err = errno;
    if ((err != ENOENT && err != ENOTDIR) || head == "/") return base::Fail(base::SysFail("realpath", head, err));
    // For example, with /a/b/c where only /a exists, tail becomes c and head /a/b, then tail b/c
    // and head /a, giving realpath of /a joined with b/c.
    tail = tail.empty() ? base::filepath::Base(head) : base::filepath::Join(base::filepath::Base(head), tail);
    head = base::filepath::Dir(head);
  }
}

base::Result<bool> SameFolderResolved(std::string_view a, std::string_view b) {
  auto text = base::filepath::SameFolderText(a, b);
  if (!text || *text) return text;
  auto ra = ResolvePath(a);
  if (!ra) return base::Fail(ra.error());
  auto rb = ResolvePath(b);
  if (!rb) return base::Fail(rb.error());
  if (*ra == *rb) return true;
  struct stat sa, sb;
  // A path that stat cannot reach counts as a different folder, not as an error.
  if (stat(ra->c_str(), &sa) != 0 || stat(rb->c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace platform
