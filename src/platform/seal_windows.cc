// The Windows machine seal: the data protection API in machine scope. The
// sealed form is exactly what the system returns, with no header of ours.

#include <windows.h>
#include <dpapi.h>

#include "platform/seal.h"
#include "platform/handles_windows.h"

namespace platform {
namespace {

// CRYPTPROTECT_LOCAL_MACHINE, and nothing else: no prompt may ever show,
// but the flag that forbids one is not asked for either.
constexpr DWORD kMachineScope = 0x4;

DATA_BLOB blobOf(std::string_view bytes) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return b;
}

// Copies the system's output into our own memory and frees its buffer at
// once.
std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  out.pbData = nullptr;
  return bytes;
}

}  // namespace

base::Result<std::string> Seal(std::string_view value) {
  DATA_BLOB in = blobOf(value);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, kMachineScope, &out))
    return base::Fail(win::LastFail("CryptProtectData"));
  return take(out);
}

base::Result<std::string> Unseal(std::string_view sealed) {
  DATA_BLOB in = blobOf(sealed);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, kMachineScope, &out))
    return base::Fail(win::LastFail("CryptUnprotectData"));
  return take(out);
}

std::string SecretProtection() {
  return "Windows DPAPI, machine scope (a copied file is useless on another machine)";
}

}  // namespace platform
