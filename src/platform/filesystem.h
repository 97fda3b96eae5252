// The file system, behind one interface so that each operating system has
// one implementation (filesystem_linux.cc, filesystem_windows.cc) and tests
// can put a double in its place. Paths are UTF-8; on Windows both "/" and
// "\" separate folders and names compare without regard to case.
//
// Every failure is a base::Error whose text reads "OP PATH: CAUSE" (op and
// path as each call states, cause in lower case: "open /x: no such file or
// directory"), carrying a base::SysError whose code is an errno value; the
// Windows side maps its error codes to the nearest one (ENOENT, ENOTDIR,
// EEXIST, EACCES, EISDIR, EBUSY, ...), so base::IsNotExist and IsExist below
// answer the same on both.
//
// Files this program creates in folders that others may write are never
// created through a link: every call that creates a file says how.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

enum class FileType : uint8_t {
  kOther,    // a pipe, device, socket or anything else
  kRegular,  // a regular file
  kDir,      // a folder
  kLink,     // a symbolic link, or on Windows another reparse point (Lstat and listings only)
};

// What makes a file itself wherever it is reached from: device and inode
// on Linux; volume serial number and file index on Windows. Two paths with
// equal, non-zero ids name one file.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

struct FileStat {
  FileType type = FileType::kOther;
  int64_t size = 0;         // bytes
  int64_t modNanos = 0;     // last write of the content, Unix nanoseconds
  int64_t changeNanos = 0;  // last change of content or attributes (ctime; the change time on Windows)
  FileId id;

  bool IsDir() const { return type == FileType::kDir; }
  bool IsRegular() const { return type == FileType::kRegular; }
  bool IsLink() const { return type == FileType::kLink; }
};

struct DirEntry {
  std::string name;     // the entry's own name, no folder
  bool statOk = false;  // stat was read; when false only stat.type may be known (kDir or kOther)
  FileStat stat;        // looked at without following a link: a link is kLink
};

// A regular file open for positioned reads. Not safe for concurrent use.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // Reads up to n bytes at offset off into buf; returns the count read, which
  // is below n only at the end of the file. Fails with "read PATH: ...".
  virtual base::Result<size_t> ReadAt(void* buf, size_t n, uint64_t off) = 0;
  // The file's current size; fails with "stat PATH: ...".
  virtual base::Result<uint64_t> Size() = 0;
  // The status of the open file itself, whatever its path names by now:
  // size, modification and change time, identity; "stat PATH: ...".
  virtual base::Result<FileStat> Stat() = 0;
  // Closes the file; later reads fail. A second Close gives no error.
  virtual base::Outcome Close() = 0;
};

// A file written from start to end in pieces (a download, a log).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of data, retrying short writes; "write PATH: ...".
  virtual base::Outcome Write(std::string_view data) = 0;
  // The file's current size; "stat PATH: ...".
  virtual base::Result<int64_t> Size() = 0;
  // The status of the open file itself, whatever its path names by now;
  // "stat PATH: ...".
  virtual base::Result<FileStat> Stat() = 0;
  // Flushes the content to the disk; "sync PATH: ...".
  virtual base::Outcome Sync() = 0;
  // Closes the file; "close PATH: ...". A second Close gives no error.
  virtual base::Outcome Close() = 0;
};

struct ReadOptions {
  // Refuse a path whose last element is a link ("open PATH: ..." with
  // ELOOP on Linux; a reparse point on Windows).
  bool noFollow = false;
  // A file another program holds without letting it be read (a backup or
  // a scanner, for a moment; EBUSY) is tried again for about two seconds,
  // as a replacing rename is. Windows only: Linux has no such holds.
  bool waitWhileHeld = false;
};

enum class WriteMode {
  kExclusive,  // created; an existing path fails with EEXIST
  kTruncate,   // created, or emptied when it exists
  kAppend,     // created when missing; every write goes to the end
};

struct ReplaceOptions {
  int mode = 0644;       // of the new file, before the umask (ignored on Windows)
  bool sync = false;     // flush the content to disk before the rename
  bool syncDir = false;  // flush the folder after the rename (nothing to do on Windows)
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The entries of dir, "." and ".." left out, sorted by name in byte order,
  // each looked at without following links. Never blocks on what an entry
  // is. Fails with "open DIR: ..." when the folder cannot be listed, or
  // "readdirent DIR: ..." when the listing breaks off; an entry whose status
  // cannot be read comes back with statOk false.
  virtual base::Result<std::vector<DirEntry>> ListDir(const std::string& dir) = 0;

  // The status of path, links followed; "stat PATH: ...".
  virtual base::Result<FileStat> Stat(const std::string& path) = 0;
  // The status of path itself (a link is kLink); "lstat PATH: ...".
  virtual base::Result<FileStat> Lstat(const std::string& path) = 0;

  // The whole content of a regular file. Never blocks on a pipe or device:
  // those fail with "open PATH: not a regular file"; a folder fails with
  // "read PATH: is a directory" (EISDIR). Otherwise fails with "open PATH:
  // ..." or "read PATH: ...".
  virtual base::Result<std::string> ReadFile(const std::string& path, ReadOptions opts = {}) = 0;
  // Opens a regular file for positioned reads, with the same refusals and
  // errors as ReadFile.
  virtual base::Result<std::unique_ptr<RandomAccessFile>> OpenRead(const std::string& path,
                                                                  ReadOptions opts = {}) = 0;
  // Opens path for reading and closes it at once: whether a reader could
  // have it now. Never blocks, never follows a link; anything but a regular
  // file fails ("open PATH: not a regular file"). On Windows a file that its
  // writer holds without read sharing fails here with EBUSY ("open PATH:
  // ..."), which is how a reader tells an export still being written.
  virtual base::Outcome CheckOpen(const std::string& path) = 0;
  // Opens the folder for listing and closes it again; "open PATH: ...".
  virtual base::Outcome CheckReadDir(const std::string& path) = 0;

  // Writes data to a temporary file of its own beside path (TemporaryPath)
  // and renames it over path, so a reader sees the old content or the new,
  // never a mix. Each save has a name no other save running now uses, so
  // saves of one path from several threads or processes never meet: each
  // either puts its whole content in place (the last rename wins) or fails.
  // The temporary file is created exclusively, never through a link. On
  // failure it is removed and the failure returned ("open T: ...", "write
  // T: ...", "sync T: ...", "close T: ...", "rename T P: ..." with T the
  // temporary path); a failed folder flush after the rename is "sync DIR:
  // ...". Windows retries the rename briefly while another process holds
  // path open.
  virtual base::Outcome ReplaceFile(const std::string& path, std::string_view data,
                                   const ReplaceOptions& options = {}) = 0;
  // Creates an empty file exclusively, never through a link, and closes it.
  // An existing path (a link included) gives "open PATH: file exists".
  virtual base::Outcome CreateExclusive(const std::string& path, int mode) = 0;
  // Opens path for writing as how says, never through a link, created with
  // mode (before the umask; ignored on Windows) when missing; "open PATH: ...".
  virtual base::Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, int mode,
                                                                 WriteMode how) = 0;

  // Creates dir and any missing parents with mode (before the umask; ignored
  // on Windows). An existing folder is no error; an existing non-folder is
  // ("mkdir DIR: not a directory").
  virtual base::Outcome MkdirAll(const std::string& dir, int mode) = 0;
  // Removes a file, a link (never what it names) or an empty folder;
  // "remove PATH: ..." (IsNotExist when nothing was there).
  virtual base::Outcome Remove(const std::string& path) = 0;
  // Renames oldPath over newPath, replacing a file there; "rename OLD NEW: ...".
  virtual base::Outcome Rename(const std::string& oldPath, const std::string& newPath) = 0;
  // Flushes a folder's entries (a rename inside it) to disk; "sync DIR: ..."
  // or "open DIR: ...". Succeeds at once on Windows.
  virtual base::Outcome SyncDir(const std::string& dir) = 0;

  // The absolute, cleaned path with every link resolved. A missing tail is
  // kept as written after its deepest existing folder is resolved, so a
  // folder yet to be made still compares correctly. "realpath PATH: ...".
  virtual base::Result<std::string> ResolvePath(std::string_view path) = 0;
  // The folders a whole-machine search starts from: "/" on Linux; on
  // Windows the root of every drive letter from C to Z that is a folder
  // now, whatever the drive ("C:\", "E:\"), in the order of the letters.
  virtual std::vector<std::string> DriveRoots() = 0;
};

// The machine's own file system. Lives as long as the process.
FileSystem& RealFileSystem();

// A fresh name for a save of path: path + ".tmp." + this process's id, a
// count of its saves and a random part, in lower-case hex ("config.json.tmp.
// 1f4a-3-9c0e77d2"). Unique among the saves running on this machine; a save
// creates it exclusively all the same and takes another on a clash.
std::string TemporaryPath(const std::string& path);
// True for a name that a save leaves behind when it is cut off: one that
// TemporaryPath gives, or NAME.tmp as earlier versions wrote it.
bool IsTemporaryName(std::string_view name);

// Removes the temporary files that saves of path left behind when they were
// cut off (a kill at the rename): names IsTemporaryName gives for path's own
// file name, last written more than ten minutes ago (no save takes that
// long, so a save under way in another process keeps its own). Every
// ReplaceFile does this after its rename, so no store's leftovers pile up;
// a process looks for one path's at most once every two minutes. Failures
// are ignored; a later save tries again.
void RemoveStaleTemporaries(FileSystem& fs, const std::string& path);

// True when two looks at a file, from the same kind of call, found it the
// same and unchanged: type, size, modification and change time, and
// identity where both know one.
bool SameFileState(const FileStat& a, const FileStat& b);

// True when err reports that the path already existed (EEXIST).
bool IsExist(const base::Error& err);

// True when a and b are the same folder: equal after cleaning and making
// absolute, equal after resolving links, or one file (equal FileId, as a
// folder reached through a bind mount or another drive letter). Fails only
// when a path cannot be made absolute or resolved.
base::Result<bool> SameFolderResolved(FileSystem& fs, std::string_view a, std::string_view b);
// True when inner is the folder outer or lies anywhere below it: inner's
// links are resolved, and it and each folder above it are compared with
// outer as SameFolderResolved compares. inner need not exist yet.
base::Result<bool> WithinFolderResolved(FileSystem& fs, std::string_view inner, std::string_view outer);

}  // namespace platform
