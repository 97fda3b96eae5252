// The document spool: converted documents not yet delivered, one file
// "KEY.xml" (key in lower case) per journal key in one folder, so a restart
// or an outage never forces a second conversion. Each document is written
// to a temporary name, flushed and renamed, so it is on disk whole or not
// at all. Used by one task at a time; no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace spool {

// "spool is full": a Put would take the stored bytes past the cap.
extern const base::Error ErrSpoolFull;

struct Usage {
  int64_t bytes = 0;
  int count = 0;
};

class Spool {
 public:
  // A valid key whose document exists.
  bool Has(std::string_view key) const;
  // Stores doc under key unless a document is already stored there (that
  // one is kept). "spool: KEY is not a digest" for an invalid key,
  // ErrSpoolFull when over the cap (reaching it exactly is allowed).
  base::Outcome Put(std::string_view key, std::string_view doc) const;
  // The stored document; none for an invalid key or an unreadable file.
  std::optional<std::string> Get(std::string_view key) const;
  // The stored document, or why it cannot be had: "spool: KEY is not a
  // digest", a missing file (base::IsNotExist), or the reason the file
  // cannot be read (not a plain file, held by another program).
  base::Result<std::string> Read(std::string_view key) const;
  // Removes the document; an invalid key or a missing file is no error.
  base::Outcome Remove(std::string_view key) const;
  // The stored keys, oldest first (modification time, then name), as they
  // stand on disk.
  std::vector<std::string> Digests() const;
  // Total bytes and count of all ".xml" files in the folder.
  Usage Size() const;

  const std::string& Dir() const { return dir_; }
  int64_t Cap() const { return cap_; }

 private:
  friend base::Result<Spool> Open(const std::string& dir, int64_t capBytes);
  Spool(std::string dir, int64_t cap) : dir_(std::move(dir)), cap_(cap) {}
  std::string path(std::string_view key) const;
  std::string dir_;
  int64_t cap_;
};

// Opens the spool in dir (created with mode 0755 when missing; "creating
// spool DIR: ...") and removes leftover temporary files. A cap of zero or
// less means no cap.
base::Result<Spool> Open(const std::string& dir, int64_t capBytes);

}  // namespace spool
