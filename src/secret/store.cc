#include "secret/store.h"

#include "base/path.h"
#include "platform/filesystem.h"
#include "platform/seal.h"

namespace secret {

const base::Error ErrNoCredential = base::Error::Sentinel("no credential stored");

base::Result<Store> New(const std::string& dir) {
  if (dir.empty()) return base::Fail("secret store: no directory");
  // The folder is the configuration directory, which the window and the
  // service read as well (config.json, the heartbeat): it gets the rights
  // config.json's writers give it. The entries themselves are kept from
  // other accounts by their own mode.
  if (auto st = platform::RealFileSystem().MkdirAll(dir, 0755); !st)
    return base::Fail(base::Wrap(st.error(), "secret store"));
  return Store(dir);
}

std::string Store::path(std::string_view name) const {
  return base::filepath::Join(dir_, std::string(name) + ".bin");
}

base::Outcome Store::Put(std::string_view name, std::string_view value) const {
  auto sealed = platform::Seal(value);
  if (!sealed) return base::Fail(base::Wrap(sealed.error(), "sealing " + std::string(name)));
  // The group may read it: the folder's own rights say who reaches the
  // entries (on Linux the product group that runs the window and the
  // enrolment command), and every one of them must be able to open the
  // credential that any of them stored.
  return platform::RealFileSystem().ReplaceFile(path(name), *sealed, {.mode = 0640});
}

base::Result<std::string> Store::Get(std::string_view name) const {
  auto data = platform::RealFileSystem().ReadFile(path(name));
  if (!data) {
    if (base::IsNotExist(data.error())) return base::Fail(ErrNoCredential);
    return base::Fail(data.error());
  }
  auto value = platform::Unseal(*data);
  if (!value)
    return base::Fail(base::WrapAs(
        value.error(), "could not unseal " + std::string(name) +
                           " -- it was probably sealed on a different machine or under a "
                           "different account; enrol again: " +
                           value.error().Message()));
  return value;
}

base::Outcome Store::Delete(std::string_view name) const {
  auto st = platform::RealFileSystem().Remove(path(name));
  if (!st && base::IsNotExist(st.error())) return {};
  return st;
}

bool Store::Has(std::string_view name) const { return platform::RealFileSystem().Stat(path(name)).has_value(); }

}  // namespace secret
