// The content hash names a set's exact bytes: it is the journal key of the
// estimate, so its feed must never change. SHA-256 over the set's files,
// memo files included, sorted by kind and then path (byte order); per file
// the kind, a zero byte, the size recorded by the scan in decimal, a zero
// byte, then the file's bytes. The bytes come through the read's snapshot,
// so they are those the scan saw, and a file whose length is not the one
// recorded has changed since.
#include <algorithm>

#include "base/encoding.h"
#include "base/path.h"
#include "crypto/crypto.h"
#include "ems/snapshot.h"
#include "ems/transaction.h"

namespace ems {
namespace {

base::Outcome feedFile(crypto::Sha256& h, const FileRef& ref, Snapshot& snap, std::string& buf) {
  auto f = snap.Open(ref.Path);
  if (!f) return base::Fail(f.error());
  uint64_t off = 0;
  for (;;) {
    auto n = (*f)->ReadAt(buf.data(), buf.size(), off);
    if (!n) {
      (void)(*f)->Close();
      return base::Fail(n.error());
    }
    h.Update(std::string_view(buf.data(), *n));
    off += *n;
    if (*n < buf.size()) break;
  }
  if (off != static_cast<uint64_t>(ref.Size)) {
    (void)(*f)->Close();
    return base::Fail(base::Wrap(ErrChanged, base::filepath::Base(ref.Path)));
  }
  return (*f)->Close();
}

}  // namespace

base::Result<std::string> contentHash(const std::vector<FileRef>& files, Snapshot& snap) {
  std::vector<const FileRef*> order;
  order.reserve(files.size());
  for (const auto& f : files) order.push_back(&f);
  std::sort(order.begin(), order.end(), [](const FileRef* a, const FileRef* b) {
    if (a->Kind != b->Kind) return a->Kind < b->Kind;
    return a->Path < b->Path;
  });
  crypto::Sha256 h;
  std::string buf(1 << 16, '\0');
  for (const FileRef* f : order) {
    h.Update(f->Kind);
    h.Update(std::string_view("\0", 1));
    h.Update(std::to_string(f->Size));
    h.Update(std::string_view("\0", 1));
    if (auto st = feedFile(h, *f, snap, buf); !st) {
      if (st.error().Is(ErrChanged)) return base::Fail(st.error());
      return base::Fail(base::Wrap(st.error(), "hashing " + f->Path));
    }
  }
  return base::HexEncode(h.Final());
}

}  // namespace ems
