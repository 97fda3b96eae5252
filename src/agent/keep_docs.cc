// Keeping converted documents safe until they are delivered: the spool
// first, which survives a restart, else memory under a fixed cap. A
// document that fits in neither is still recoverable, because its journal
// entry is not "shipped" and the export stays in the folder.
#include <fmt/format.h>

#include "agent/newest_export.h"
#include "agent/runner.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/text.h"
#include "crypto/crypto.h"

namespace agent {

base::Outcome runner::spoolWrite(const std::string& key, std::string_view bytes) {
  if (!spool->Has(key)) {
    q->SetSpoolDigest(key, base::HexEncode(crypto::Sha256Sum(bytes)));
    (void)q->Save();
  }
  auto st = spool->Put(key, bytes);
  // Safe on disk, it takes the place of the older exports of its estimate.
  if (st) retireReplaced(*this, key);
  return st;
}

std::optional<std::string> runner::spooledCopy(const std::string& key, std::string_view label) {
  if (!spool) return std::nullopt;
  auto bytes = spool->Read(key);
  if (!bytes) {
    if (!base::IsNotExist(bytes.error())) unreadableCopy(key, label, bytes.error());
    return std::nullopt;
  }
  auto e = q->Lookup(key);
  // A copy spooled before digests were kept has none to be checked against.
  if (!e || e->SpoolDigest.empty() || base::EqualFold(e->SpoolDigest, base::HexEncode(crypto::Sha256Sum(*bytes))))
    return std::move(*bytes);
  *err << fmt::format(
      "{}: the spooled document is damaged (it no longer matches what was spooled); dropped it, and the set is "
      "converted again from the export folder\n",
      label);
  q->Restart(key, "the spooled document was damaged and has been dropped; it is converted again once its set is in "
                  "the export folder");
  // The digest goes only with the copy, so a copy that would not go is
  // still found damaged next time rather than trusted.
  if (spool->Remove(key)) q->SetSpoolDigest(key, "");
  (void)q->Save();
  return std::nullopt;
}

bool runner::setGone(const std::string& key) const {
  // Before the run's first whole scan nothing is known of the folder.
  if (lastScan.IsZero() || scanErr || keysInFolder().contains(key)) return false;
  auto e = q->Lookup(key);
  if (!e) return false;
  for (const std::string& id : scannedIDs)
    if (base::EqualFold(id, e->Stem)) return false;
  return true;
}

void runner::unreadableCopy(const std::string& key, std::string_view label, const base::Error& cause) {
  const std::string why = fmt::format("the spooled document cannot be read: {}", cause.Message());
  if (setGone(key)) {
    // Nothing else holds this estimate any more: only a person can bring it back.
    const std::string held = why + "; its set is no longer in the export folder, so it is held for review: export "
                                   "the estimate again, or make the file readable and ask for it to be sent again";
    q->Fail(key, base::Error(held), true);
    *err << fmt::format("{}: {}\n", label, held);
    (void)q->Save();
    return;
  }
  const std::string retry = why + "; it is converted again while its set is in the export folder";
  if (q->Remark(key, retry)) {
    *err << fmt::format("{}: {}\n", label, retry);
    (void)q->Save();
  }
}

void runner::dropHeldInMemory() {
  for (const auto& [key, bytes] : unspooled) {
    auto e = q->Lookup(key);
    if (e && e->Done()) continue;
    const std::string label = e ? e->Stem : key.substr(0, 12);
    const std::string said =
        "converted but held only in memory (the spool could not take it), so dropped at this stop; export it again "
        "if it is no longer in the export folder";
    q->Remark(key, said);
    *err << fmt::format("{}: {}\n", label, said);
  }
}

void runner::spoolPut(const std::string& key, std::string_view label, std::string_view bytes) {
  if (spool) {
    auto st = spoolWrite(key, bytes);
    if (st) {
      release(key);  // on disk now, which outlasts memory
      return;
    }
    // Held in memory since an earlier refusal: that was said then, and
    // memory keeps it as before.
    if (unspooled.contains(key)) return;
    if (st.error().Is(spool::ErrSpoolFull)) {
      spool::Usage u = spool->Size();
      *err << fmt::format(
          "{}: spool is full ({} documents, {} bytes); keeping this document in memory until space frees or it "
          "is delivered\n",
          label, u.count, u.bytes);
    } else {
      *err << fmt::format("{}: could not spool: {}; keeping it in memory\n", label, st.error().Message());
    }
  }
  retain(key, label, bytes);
}

void runner::retain(const std::string& key, std::string_view label, std::string_view bytes) {
  if (unspooled.contains(key)) return;
  if (unspooledBytes + static_cast<int64_t>(bytes.size()) > kMaxUnspooled) {
    *err << fmt::format(
        "{}: cannot keep in memory either ({} bytes already held); if delivery fails and the export folder is "
        "cleared, this document is lost\n",
        label, unspooledBytes);
    q->Remark(key, "kept neither in the spool nor in memory; it is converted again while its set is in the export "
                   "folder");
    return;
  }
  unspooled.emplace(key, std::string(bytes));
  unspooledBytes += static_cast<int64_t>(bytes.size());
}

void runner::release(const std::string& key) {
  auto it = unspooled.find(key);
  if (it == unspooled.end()) return;
  unspooledBytes -= static_cast<int64_t>(it->second.size());
  unspooled.erase(it);
}

void runner::noted() { (void)q->Save(); }

bool runner::savedBeforeSending(const std::string& key, std::string_view label) {
  auto st = q->Save();
  if (st) return true;
  // The system's words alone: the rest names a temporary file of each try.
  const base::SysError* sys = st.error().As<base::SysError>();
  const std::string why = fmt::format(
      "not sent yet: the journal cannot be saved ({}), and nothing goes out that it could not record; sent once "
      "it can be saved",
      sys ? base::ErrnoText(sys->code) : st.error().Message());
  if (q->Remark(key, why)) *err << fmt::format("{}: {}\n", label, why);
  return false;
}

void runner::unspool(const std::string& key) {
  if (!spool || !q->Save()) return;
  (void)spool->Remove(key);
}

bool runner::holdForSignIn(const std::string& key, std::string_view label) {
  if (backend || !expectDelivery) return false;
  q->Advance(key, queue::kConverted);
  *out << fmt::format("{}  {}  converted and held; waiting for sign-in\n", timeOfDay(), label);
  return true;
}

bool runner::holdForNowhere(const std::string& key, std::string_view label) {
  if (backend || expectDelivery || up || !outDir.empty()) return false;
  q->Advance(key, queue::kConverted);
  *out << fmt::format("{}  {}  converted and held; there is no backend, upload address or output folder\n",
                      timeOfDay(), label);
  return true;
}

}  // namespace agent
