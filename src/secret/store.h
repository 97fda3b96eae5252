// The secret store: small named values sealed in machine scope, one file
// "NAME.bin" per entry in the configuration directory, so that the window,
// the enrolment command and the service (each under its own account) share
// them while a copied file is useless on another machine.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace secret {

// "no credential stored": the entry's file does not exist.
extern const base::Error ErrNoCredential;

class Store {
 public:
  // Seals value and replaces the entry atomically. Fails with
  // "sealing NAME: ..." or the write's own error; the old entry stays then.
  base::Outcome Put(std::string_view name, std::string_view value) const;
  // The unsealed value: ErrNoCredential when absent, "could not unseal NAME
  // -- ...: ..." when it does not open here, other read failures unchanged.
  base::Result<std::string> Get(std::string_view name) const;
  // Removes the entry; a missing one is no error.
  base::Outcome Delete(std::string_view name) const;
  // True when the entry's file exists (any readable file status counts).
  bool Has(std::string_view name) const;

  const std::string& Dir() const { return dir_; }

 private:
  friend base::Result<Store> New(const std::string& dir);
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  std::string path(std::string_view name) const;
  std::string dir_;
};

// A store over dir, created with its parents (mode 0755, as the
// configuration directory is made elsewhere) when missing.
// An empty dir gives "secret store: no directory".
base::Result<Store> New(const std::string& dir);

}  // namespace secret
