// Native BMS documents: BMS files that an estimating system wrote itself
// into the export folder. They are recognised by the namespace of their
// root element and sent unchanged instead of a conversion; Identify reads
// the few fields that match one with an estimate and the digest that keys
// it in the journal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/filesystem.h"

namespace bms {

// Fixed errors, recognised with Is.
extern const base::Error ErrNotBMS;       // "not a BMS document"
extern const base::Error ErrIncomplete;   // "document is incomplete"

struct Inbound {
  std::string Path;        // as passed in
  std::string Message;     // the root's local name
  std::string DocumentID;  // the last DocumentID, trimmed; empty when none
  int64_t Supplement = 0;  // 0 when none is found
  std::string Version;     // the first BMSVer or BMSVersion, trimmed
  std::string Bytes;       // exactly as read
  std::string Digest;      // lower-case hexadecimal SHA-256 of Bytes
};

// Reads nothing from disk. Fails with "NAME: root %q is in namespace %q,
// not NS: not a BMS document", "NAME: no root element: not a BMS document",
// "NAME: document is incomplete" for input that ends inside an element, or
// "NAME: " and the reader's error (NAME is the base name of path).
base::Result<Inbound> Identify(std::string_view path, std::string bytes);

// Files above this size in a scanned folder are not read, so a stray file
// cannot take the service's memory; each is refused, saying so.
inline constexpr uint64_t kMaxInboundBytes = 64u << 20;

// An XML file of the folder that is not taken as the estimating system's
// own document although it may be one, and why: too large to read, or not
// a well-formed document in an encoding the reader reads.
struct Refusal {
  std::string Path;
  std::string Key;     // the SHA-256 of its bytes; of "unread", name, size and time for a file not read
  std::string Reason;  // "is 70 MiB, above ...", or the reader's error
};

// Identify applied to every file of folder (not its sub-folders) whose name
// ends in ".xml" in any case, in name order, each read once. Files that
// cannot be opened, that are no BMS documents (another XML root) or that
// are still being written are skipped silently. A file that changed while
// it was read (another program writing it) is skipped too, and its path
// added to *changed when given: a later scan reads it again. A file too
// large to read or that does not read as XML is added to *refused when
// given. Fails only when the folder cannot be listed.
base::Result<std::vector<Inbound>> ScanInbound(const std::string& folder, std::vector<std::string>* changed = nullptr,
                                               std::vector<Refusal>* refused = nullptr,
                                               platform::FileSystem& files = platform::RealFileSystem());
// The same over a listing of folder the caller took (ListDir's entries).
std::vector<Inbound> ScanInbound(const std::string& folder, const std::vector<platform::DirEntry>& entries,
                                 std::vector<std::string>* changed = nullptr, std::vector<Refusal>* refused = nullptr,
                                 platform::FileSystem& files = platform::RealFileSystem());

}  // namespace bms
