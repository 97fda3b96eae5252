// The file system on the Windows wide-character API. Handles are opened
// without inheritance, so no child gets one; every file we open lets others
// read, write and delete (rename) it, as on Linux, except where a check needs
// the writer's own sharing to show. Links (symbolic links and junctions) are
// looked at, never followed, wherever the interface says so; any other
// reparse point is the file or folder it looks like (platform/reparse_tag.h).
#include <windows.h>
// windows.h names the system's ReplaceFileA/W so; our member keeps its name.
#undef ReplaceFile

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

#include "base/path.h"
#include "platform/filesystem.h"
#include "platform/reparse_tag.h"
#include "platform/win32_windows.h"

namespace platform {
namespace {

// Fresh temporary names a save tries when one is taken (by a file left by
// a save that was cut off, or a clash with another machine on a share).
constexpr int kTemporaryTries = 16;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100-nanosecond ticks since 1601 to Unix nanoseconds.
int64_t unixNanos(int64_t ticks) { return (ticks - 116444736000000000LL) * 100; }
int64_t unixNanos(const FILETIME& ft) {
  return unixNanos(static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime));
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  bool reset() {
    if (!ok()) return true;
    return CloseHandle(release()) != 0;
  }
  // Closes what it held and holds other instead.
  void adopt(HANDLE other) {
    reset();
    h_ = other;
  }

 private:
  HANDLE h_;
};

HANDLE openPath(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool isReparse(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// A link is a reparse point whose tag says so; tag is read only then.
bool isLink(DWORD attributes, DWORD tag) { return isReparse(attributes) && IsLinkReparseTag(tag); }

// The reparse tag of an open handle, or 0 when it is none or cannot be told.
DWORD tagOf(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return 0;
  return isReparse(info.FileAttributes) ? info.ReparseTag : 0;
}

FileType typeOf(DWORD attributes, DWORD tag, bool lookAtLink) {
  if (lookAtLink && isLink(attributes, tag)) return FileType::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::kDir;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileType::kOther;
  return FileType::kRegular;
}

// The status behind an open handle; the change time comes from the basic
// information, which the older call does not carry.
bool statOf(HANDLE h, bool lookAtLink, FileStat& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  out.type = typeOf(info.dwFileAttributes, isReparse(info.dwFileAttributes) ? tagOf(h) : 0, lookAtLink);
  if (out.type == FileType::kRegular && GetFileType(h) != FILE_TYPE_DISK) out.type = FileType::kOther;
  out.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  out.modNanos = unixNanos(info.ftLastWriteTime);
  FILE_BASIC_INFO basic;
  out.changeNanos = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                        ? unixNanos(basic.ChangeTime.QuadPart)
                        : out.modNanos;
  out.id = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

// Stat and Lstat: FILE_READ_ATTRIBUTES alone never conflicts with how
// others hold the file, and the backup flag lets a folder be opened.
base::Result<FileStat> statPath(const char* op, const std::string& path, bool lookAtLink) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (lookAtLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  Handle h(openPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, flags));
  if (!h.ok()) return base::Fail(Win32Fail(op, path, GetLastError()));
  FileStat st;
  if (!statOf(h.get(), lookAtLink, st)) return base::Fail(Win32Fail(op, path, GetLastError()));
  return st;
}

base::Error notRegular(const std::string& path) { return base::Error("open " + path + ": not a regular file"); }

// Opens a regular file for reading. Opening never waits on Windows; what is
// not a regular file on disk (a folder, a device, a pipe) is turned away
// before a read could block, and with noFollow a link is refused as
// O_NOFOLLOW refuses one. Any other reparse point is opened again through
// its filter, so that a placeholder of a cloud-synced or deduplicated file
// reads as the file's content, and must still be the same file then. A
// folder is "read PATH: is a directory" where the caller reads the whole
// file, as a read of one fails on Linux.
base::Result<HANDLE> openRegular(const std::string& path, ReadOptions opts, DWORD share, bool folderIsReadError = false) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (opts.noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  Handle h(openPath(path, GENERIC_READ, share, OPEN_EXISTING, flags));
  if (!h.ok()) return base::Fail(Win32Fail("open", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) return base::Fail(Win32Fail("open", path, GetLastError()));
  if (opts.noFollow && isReparse(info.dwFileAttributes)) {
    if (IsLinkReparseTag(tagOf(h.get()))) return base::Fail(base::SysFail("open", path, ELOOP));
    Handle through(openPath(path, GENERIC_READ, share, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!through.ok()) return base::Fail(Win32Fail("open", path, GetLastError()));
    BY_HANDLE_FILE_INFORMATION again;
    if (!GetFileInformationByHandle(through.get(), &again)) return base::Fail(Win32Fail("open", path, GetLastError()));
    if (again.dwVolumeSerialNumber != info.dwVolumeSerialNumber || again.nFileIndexHigh != info.nFileIndexHigh ||
        again.nFileIndexLow != info.nFileIndexLow)
      return base::Fail(base::SysFail("open", path, ELOOP));  // replaced by another file, a link perhaps
    h.adopt(through.release());
    info = again;
  }
  if (folderIsReadError && typeOf(info.dwFileAttributes, 0, false) == FileType::kDir)
    return base::Fail(base::SysFail("read", path, EISDIR));
  if (typeOf(info.dwFileAttributes, 0, false) != FileType::kRegular || GetFileType(h.get()) != FILE_TYPE_DISK)
    return base::Fail(notRegular(path));
  return h.release();
}

base::Outcome writeAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, data.data(), chunk, &n, nullptr)) return base::Fail(Win32Fail("write", path, GetLastError()));
    data.remove_prefix(n);
  }
  return {};
}

// What an open file's readers and writers share: its size, and a close
// that is done at most once.
base::Result<int64_t> sizeOf(const Handle& h, const std::string& path) {
  LARGE_INTEGER size;
  if (!h.ok()) return base::Fail(base::SysFail("stat", path, EBADF));
  if (!GetFileSizeEx(h.get(), &size)) return base::Fail(Win32Fail("stat", path, GetLastError()));
  return static_cast<int64_t>(size.QuadPart);
}

base::Outcome closeOnce(Handle& h, const std::string& path) {
  if (!h.ok()) return {};
  if (!h.reset()) return base::Fail(Win32Fail("close", path, GetLastError()));
  return {};
}

class windowsReadFile : public RandomAccessFile {
 public:
  windowsReadFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}

  base::Result<size_t> ReadAt(void* buf, size_t n, uint64_t off) override {
    if (!h_.ok()) return base::Fail(base::SysFail("read", path_, EBADF));
    size_t done = 0;
    while (done < n) {
      OVERLAPPED at{};
      uint64_t pos = off + done;
      at.Offset = static_cast<DWORD>(pos);
      at.OffsetHigh = static_cast<DWORD>(pos >> 32);
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30)), got = 0;
      if (!::ReadFile(h_.get(), static_cast<char*>(buf) + done, chunk, &got, &at)) {
        DWORD err = GetLastError();
        if (err == ERROR_HANDLE_EOF) break;
        return base::Fail(Win32Fail("read", path_, err));
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  base::Result<uint64_t> Size() override {
    auto size = sizeOf(h_, path_);
    if (!size) return base::Fail(size.error());
    return static_cast<uint64_t>(*size);
  }

  base::Result<FileStat> Stat() override {
    if (!h_.ok()) return base::Fail(base::SysFail("stat", path_, EBADF));
    FileStat st;
    if (!statOf(h_.get(), false, st)) return base::Fail(Win32Fail("stat", path_, GetLastError()));
    return st;
  }

  base::Outcome Close() override {
    return closeOnce(h_, path_);
  }

 private:
  Handle h_;
  std::string path_;
};

class windowsWriteFile : public WritableFile {
 public:
  windowsWriteFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}

  base::Outcome Write(std::string_view data) override {
    if (!h_.ok()) return base::Fail(base::SysFail("write", path_, EBADF));
    return writeAll(h_.get(), data, path_);
  }

  base::Result<int64_t> Size() override {
    return sizeOf(h_, path_);
  }

  base::Result<FileStat> Stat() override {
    if (!h_.ok()) return base::Fail(base::SysFail("stat", path_, EBADF));
    FileStat st;
    if (!statOf(h_.get(), false, st)) return base::Fail(Win32Fail("stat", path_, GetLastError()));
    return st;
  }

  base::Outcome Sync() override {
    if (!h_.ok()) return base::Fail(base::SysFail("sync", path_, EBADF));
    if (!FlushFileBuffers(h_.get())) return base::Fail(Win32Fail("sync", path_, GetLastError()));
    return {};
  }

  base::Outcome Close() override {
    return closeOnce(h_, path_);
  }

 private:
  Handle h_;
  std::string path_;
};

// Creates path exclusively: CREATE_NEW fails on any existing name, a link
// included, so nothing is ever written through one.
base::Result<HANDLE> createNew(const std::string& path) {
  HANDLE h = openPath(path, GENERIC_WRITE, kShareAll, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(Win32Fail("open", path, GetLastError()));
  return h;
}

// MoveFileExW fails with access denied or a sharing violation while another
// process holds the target open (a reader that did not allow deletion, a
// virus scanner); such holds are short, so the rename is tried again for up
// to about two seconds.
bool moveReplacing(const std::string& from, const std::string& to, DWORD flags, DWORD& err) {
  std::wstring wfrom = Widen(from), wto = Widen(to);
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | flags)) return true;
    err = GetLastError();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) || attempt >= 40)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Another program holds the file without sharing it (a sharing or lock violation).
bool isHeld(const base::Error& err) {
  const base::SysError* sys = err.As<base::SysError>();
  return sys && sys->code == EBUSY;
}

std::string narrowName(const wchar_t* name, size_t bytes) { return Narrow(std::wstring_view(name, bytes / sizeof(wchar_t))); }

class windowsFileSystem : public FileSystem {
 public:
  // One handle on the folder and the system's directory records, which
  // carry each entry's attributes, times and file index: nothing is opened
  // per entry, so no entry can make the listing wait.
  base::Result<std::vector<DirEntry>> ListDir(const std::string& dir) override {
    Handle h(openPath(dir, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS));
    if (!h.ok()) return base::Fail(Win32Fail("open", dir, GetLastError()));
    BY_HANDLE_FILE_INFORMATION self;
    if (!GetFileInformationByHandle(h.get(), &self)) return base::Fail(Win32Fail("open", dir, GetLastError()));
    if (!(self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return base::Fail(base::SysFail("open", dir, ENOTDIR));
    std::vector<DirEntry> out;
    std::vector<char> buf(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(h.get(), cls, buf.data(), static_cast<DWORD>(buf.size()))) {
        DWORD err = GetLastError();
        if (err == ERROR_NO_MORE_FILES) break;
        return base::Fail(Win32Fail("readdirent", dir, err));
      }
      cls = FileIdBothDirectoryInfo;
      for (size_t at = 0;;) {
        auto* rec = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
        std::string name = narrowName(rec->FileName, rec->FileNameLength);
        if (name != "." && name != "..") {
          DirEntry e;
          e.name = std::move(name);
          e.statOk = true;
          // A reparse point's tag stands where the extended attributes'
          // size would (the directory records' documented layout).
          e.stat.type = typeOf(rec->FileAttributes, isReparse(rec->FileAttributes) ? rec->EaSize : 0, true);
          e.stat.size = rec->EndOfFile.QuadPart;
          e.stat.modNanos = unixNanos(rec->LastWriteTime.QuadPart);
          e.stat.changeNanos = unixNanos(rec->ChangeTime.QuadPart);
          e.stat.id = {self.dwVolumeSerialNumber, static_cast<uint64_t>(rec->FileId.QuadPart)};
          out.push_back(std::move(e));
        }
        if (rec->NextEntryOffset == 0) break;
        at += rec->NextEntryOffset;
      }
    }
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
  }

  base::Result<FileStat> Stat(const std::string& path) override { return statPath("stat", path, false); }
  base::Result<FileStat> Lstat(const std::string& path) override { return statPath("lstat", path, true); }

  base::Result<std::string> ReadFile(const std::string& path, ReadOptions opts) override {
    auto opened = openRegular(path, opts, kShareAll, true);
    for (int attempt = 0; !opened && opts.waitWhileHeld && attempt < 40 && isHeld(opened.error()); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      opened = openRegular(path, opts, kShareAll, true);
    }
    if (!opened) return base::Fail(opened.error());
    Handle h(*opened);
    std::string out;
    LARGE_INTEGER size;
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return base::Fail(Win32Fail("read", path, GetLastError()));
      if (n == 0) break;
      out.append(buf, n);
    }
    return out;
  }

  base::Result<std::unique_ptr<RandomAccessFile>> OpenRead(const std::string& path, ReadOptions opts) override {
    auto opened = openRegular(path, opts, kShareAll);
    if (!opened) return base::Fail(opened.error());
    return std::unique_ptr<RandomAccessFile>(new windowsReadFile(*opened, path));
  }

  // Read access with every sharing allowed: a writer that still holds the
  // file without letting others read makes this fail with a sharing
  // violation (EBUSY).
  base::Outcome CheckOpen(const std::string& path) override {
    auto opened = openRegular(path, ReadOptions{.noFollow = true}, kShareAll);
    if (!opened) return base::Fail(opened.error());
    CloseHandle(*opened);
    return {};
  }

  base::Outcome CheckReadDir(const std::string& path) override {
    Handle h(openPath(path, FILE_LIST_DIRECTORY, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!h.ok()) return base::Fail(Win32Fail("open", path, GetLastError()));
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h.get(), &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return base::Fail(base::SysFail("open", path, ENOTDIR));
    return {};
  }

  base::Outcome ReplaceFile(const std::string& path, std::string_view data, const ReplaceOptions& options) override {
    // A name of this save's own: no other save writes to it or renames it
    // away. Created new, so a name already taken is never written to.
    std::string tmp = TemporaryPath(path);
    auto created = createNew(tmp);
    for (int attempt = 0; !created && platform::IsExist(created.error()) && attempt < kTemporaryTries; ++attempt) {
      tmp = TemporaryPath(path);
      created = createNew(tmp);
    }
    if (!created) return base::Fail(created.error());
    Handle h(*created);
    auto fail = [&](base::Error err) {
      h.reset();
      DeleteFileW(Widen(tmp).c_str());
      return base::Fail(std::move(err));
    };
    if (auto st = writeAll(h.get(), data, tmp); !st) return fail(st.error());
    if (options.sync && !FlushFileBuffers(h.get())) return fail(Win32Fail("sync", tmp, GetLastError()));
    if (!h.reset()) return fail(Win32Fail("close", tmp, GetLastError()));
    DWORD err = 0;
    if (!moveReplacing(tmp, path, options.sync ? MOVEFILE_WRITE_THROUGH : 0, err))
      return fail(Win32Fail("rename", tmp + " " + path, err));
    RemoveStaleTemporaries(*this, path);
    return {};
  }

  base::Outcome CreateExclusive(const std::string& path, int) override {
    auto created = createNew(path);
    if (!created) return base::Fail(created.error());
    CloseHandle(*created);
    return {};
  }

  // Exclusive creation never meets a link; truncating and appending open
  // what is there without following a reparse point and refuse one.
  base::Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, int, WriteMode how) override {
    if (how == WriteMode::kExclusive) {
      auto created = createNew(path);
      if (!created) return base::Fail(created.error());
      return std::unique_ptr<WritableFile>(new windowsWriteFile(*created, path));
    }
    DWORD access = how == WriteMode::kAppend ? (FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES)
                                             : (GENERIC_WRITE | FILE_READ_ATTRIBUTES);
    Handle h(openPath(path, access, kShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h.ok()) return base::Fail(Win32Fail("open", path, GetLastError()));
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) return base::Fail(Win32Fail("open", path, GetLastError()));
    if (isReparse(info.dwFileAttributes)) return base::Fail(base::SysFail("open", path, ELOOP));
    if (how == WriteMode::kTruncate) {
      FILE_END_OF_FILE_INFO eof{};
      if (!SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &eof, sizeof eof))
        return base::Fail(Win32Fail("open", path, GetLastError()));
    }
    return std::unique_ptr<WritableFile>(new windowsWriteFile(h.release(), path));
  }

  base::Outcome MkdirAll(const std::string& dir, int mode) override {
    if (auto st = Stat(dir)) {
      if (st->IsDir()) return {};
      return base::Fail(base::SysFail("mkdir", dir, ENOTDIR));
    }
    std::string parent = base::filepath::Dir(dir);
    if (!parent.empty() && parent != "." && !base::filepath::SameText(parent, base::filepath::Clean(dir))) {
      if (auto made = MkdirAll(parent, mode); !made) return made;
    }
    if (!CreateDirectoryW(Widen(dir).c_str(), nullptr)) {
      DWORD err = GetLastError();
      // Another process may have made it meanwhile.
      if (auto st = Stat(dir); st && st->IsDir()) return {};
      return base::Fail(Win32Fail("mkdir", dir, err));
    }
    return {};
  }

  // A file or a link to one goes with DeleteFileW, a folder or a link to
  // one with RemoveDirectoryW (which removes the link, never its target).
  // A read-only file loses that attribute first, as rm does not ask.
  base::Outcome Remove(const std::string& path) override {
    std::wstring w = Widen(path);
    if (DeleteFileW(w.c_str())) return {};
    DWORD err = GetLastError();
    if (RemoveDirectoryW(w.c_str())) return {};
    DWORD dirErr = GetLastError();
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      err = dirErr;
    } else if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) && err == ERROR_ACCESS_DENIED) {
      if (SetFileAttributesW(w.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) && DeleteFileW(w.c_str()))
        return {};
      err = GetLastError();
    }
    return base::Fail(Win32Fail("remove", path, err));
  }

  base::Outcome Rename(const std::string& oldPath, const std::string& newPath) override {
    DWORD err = 0;
    if (moveReplacing(oldPath, newPath, 0, err)) return {};
    return base::Fail(Win32Fail("rename", oldPath + " " + newPath, err));
  }

  base::Outcome SyncDir(const std::string&) override { return {}; }

  base::Result<std::string> ResolvePath(std::string_view path) override {
    auto abs = base::filepath::Abs(path);
    if (!abs) return abs;
    // Walk up to the deepest part that exists, resolve that, keep the rest.
    std::string head = *abs, tail;
    for (;;) {
      Handle h(openPath(head, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
      if (h.ok()) {
        std::string resolved = finalPath(h.get()).value_or(head);
        return tail.empty() ? resolved : base::filepath::Join(resolved, tail);
      }
      DWORD err = GetLastError();
      std::string parent = base::filepath::Dir(head);
      if (ErrnoFromWin32(err) != ENOENT || base::filepath::SameText(parent, head))
        return base::Fail(Win32Fail("realpath", head, err));
      tail = tail.empty() ? base::filepath::Base(head) : base::filepath::Join(base::filepath::Base(head), tail);
      head = parent;
    }
  }

  std::vector<std::string> DriveRoots() override {
    // Whatever kind of drive a letter names: an export may sit on a USB
    // stick or a card as well as on a disk or a share. A drive without its
    // medium answers "not ready" at once instead of asking for one.
    DWORD oldMode = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    std::vector<std::string> out;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      const std::string root = {letter, ':', '\\'};
      DWORD attrs = GetFileAttributesW(Widen(root).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(root);
    }
    if (quiet) SetThreadErrorMode(oldMode, nullptr);
    return out;
  }

 private:
  // The path the system reached through links and mount points, in the
  // drive-letter form ("\\?\C:\x" and "\\?\UNC\srv\share" lose the prefix).
  static std::optional<std::string> finalPath(HANDLE h) {
    std::wstring buf(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= buf.size()) {
      buf.resize(n + 1);
      n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    std::string s = Narrow(buf);
    if (s.starts_with("\\\\?\\UNC\\")) s = "\\\\" + s.substr(8);
    else if (s.starts_with("\\\\?\\")) s = s.substr(4);
    return base::filepath::Clean(s);
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static windowsFileSystem* fs = new windowsFileSystem;
  return *fs;
}

}  // namespace platform
