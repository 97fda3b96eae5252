#include "platform/filesystem.h"

#include <cerrno>

#include "base/path.h"

namespace platform {

bool IsExist(const base::Error& err) {
  const base::SysError* s = err.As<base::SysError>();
  return s && s->code == EEXIST;
}

base::Result<bool> SameFolderResolved(FileSystem& fs, std::string_view a, std::string_view b) {
  auto text = base::filepath::SameFolderText(a, b);
  if (!text || *text) return text;
  auto ra = fs.ResolvePath(a);
  if (!ra) return base::Fail(ra.error());
  auto rb = fs.ResolvePath(b);
  if (!rb) return base::Fail(rb.error());
  if (base::filepath::SameText(*ra, *rb)) return true;
  auto sa = fs.Stat(*ra);
  auto sb = fs.Stat(*rb);
  if (!sa || !sb) return false;
  return sa->id == sb->id && sa->id != FileId{};
}

}  // namespace platform
