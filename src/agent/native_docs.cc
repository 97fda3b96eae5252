#include "agent/native_docs.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/delivery_policy.h"
#include "base/build_info.h"
#include "base/path.h"
#include "base/text.h"
#include "ems/transaction.h"
#include "platform/filesystem.h"
#include "ship/uploader.h"

namespace agent {
namespace {

bool anyID(const std::vector<std::string>& ids, const std::function<bool(const std::string&)>& match) {
  for (const std::string& id : ids) {
    if (!id.empty() && match(base::ToUpper(id))) return true;
  }
  return false;
}

// Records a forwarded document as shipped and says so.
bool forwarded(runner& r, const bms::Inbound& doc) {
  r.q->Advance(doc.Digest, queue::kShipped);
  *r.out << fmt::format("{}  {}  forwarded unchanged ({})\n", r.timeOfDay(), orStem(doc), doc.Message);
  return true;
}

// An XML file that may be the estimating system's own document but cannot
// be read is said once, in the log and as an entry held for a person (the
// panel's list shows it with the reason); its estimate stays uncovered, so
// the EMS set of it is converted as if the file were not there.
void refuseNative(runner& r, const bms::Refusal& f) {
  if (r.q->Lookup(f.Key)) return;
  const std::string name = base::filepath::Base(f.Path);
  r.q->Note(f.Key, name, kNativeVendor, 0, base::BuildVersion());
  r.q->Fail(f.Key, base::Error("not read as the estimating system's own document: " + f.Reason), true);
  r.noted();
  *r.err << fmt::format("{}: not read as the estimating system's own document: {} (held for review)\n", name,
                        f.Reason);
}

}  // namespace

std::string orStem(const bms::Inbound& doc) {
  return doc.DocumentID.empty() ? base::filepath::Base(doc.Path) : doc.DocumentID;
}

int nativeRank(const queue::State& state) {
  if (state == queue::kShipped) return 3;
  if (state == queue::kQuarantined || state == queue::kSuperseded) return 1;
  return 2;
}

bool folderShipped(const queue::State& state) { return state == queue::kShipped; }
bool folderPending(const queue::State& state) { return nativeRank(state) == 2; }

int64_t setSupplement(const ems::Set& set) {
  if (!set.Envelope) return 0;
  int64_t n = ems::parseSupplement(set.Envelope->SupplementNo);
  return n < 0 ? 0 : n;
}

std::vector<std::string> setIDs(const ems::Set& set) {
  std::vector<std::string> ids{set.Stem};
  if (set.Envelope) {
    const std::string& file = set.Envelope->EstimateFile;
    if (!file.empty() && !base::EqualFold(file, set.Stem)) ids.push_back(file);
  }
  return ids;
}

deliveredIndex deliveredNative(const std::vector<queue::Entry>& entries) {
  deliveredIndex out;
  for (const queue::Entry& e : entries) {
    if (e.Vendor != kNativeVendor) continue;
    // A reopened entry keeps the time of its earlier delivery, and that
    // delivery still covers its estimate.
    if (e.State != queue::kShipped && e.ShippedAt.IsZero()) continue;
    std::string key = base::ToUpper(e.Stem);
    auto it = out.find(key);
    if (it == out.end() || it->second < e.Supplement) out[key] = e.Supplement;
  }
  return out;
}

bool covers(const deliveredIndex& delivered, int64_t supplement, const std::vector<std::string>& ids) {
  return anyID(ids, [&](const std::string& id) {
    auto it = delivered.find(id);
    return it != delivered.end() && it->second >= supplement;
  });
}

bool folderHas(const runner& r, int64_t supplement, stateTest test, const std::vector<std::string>& ids) {
  return anyID(ids, [&](const std::string& id) {
    auto it = r.nativeDocs.find(id);
    if (it == r.nativeDocs.end()) return false;
    for (const vendorDoc& d : it->second) {
      if (d.supplement >= supplement && test(d.state)) return true;
    }
    return false;
  });
}

std::string estimateOf(runner& r, const std::string& key, const std::function<std::string()>& bytes,
                       const queue::Entry& entry) {
  if (!entry.Estimate.empty()) return entry.Estimate;
  if (entry.Vendor == kNativeVendor) return "";
  std::string doc = bytes ? bytes() : std::string();
  if (doc.empty()) return "";
  auto id = bms::Identify(entry.Stem + ".xml", std::move(doc));
  if (!id || id->DocumentID.empty()) return "";
  r.q->Identify(key, id->DocumentID);
  return id->DocumentID;
}

bool sendNative(runner& r, const bms::Inbound& doc) {
  const std::string label = orStem(doc);
  const std::string file = base::filepath::Base(doc.Path);
  if (!r.outDir.empty()) {
    if (auto st = platform::RealFileSystem().ReplaceFile(base::filepath::Join(r.outDir, file), doc.Bytes, {.mode = 0644}); !st) {
      r.q->Fail(doc.Digest, st.error(), false);
      *r.err << fmt::format("{}: output copy not written: {}; trying it again later\n", label, st.error().Message());
      return false;
    }
  }
  r.spoolPut(doc.Digest, label, doc.Bytes);
  if (r.backend) return deliverDoc(r, doc.Digest, file, label, doc.Bytes);
  if (r.holdForSignIn(doc.Digest, label)) return false;
  if (r.holdForNowhere(doc.Digest, label)) return false;
  if (!r.up) return forwarded(r, doc);
  if (!r.savedBeforeSending(doc.Digest, label)) return false;
  if (auto st = r.uf.send(r.up, file, doc.Bytes, *r.out, *r.err); !st) {
    const bool terminal = ship::Terminal(st.error());
    r.q->Fail(doc.Digest, st.error(), terminal);
    if (terminal) *r.err << fmt::format("{}: rejected: {} (held for review)\n", label, st.error().Message());
    return false;
  }
  return forwarded(r, doc);
}

namespace {

// The native documents of the listing. A file as the last pass found it,
// whose document the journal shows shipped, is not read again: what it
// held comes from that pass, and nothing of it is needed but its identity.
std::vector<bms::Inbound> readNative(runner& r, const std::vector<platform::DirEntry>& entries,
                                     std::vector<std::string>& changed, std::vector<bms::Refusal>& refused) {
  std::vector<bms::Inbound> found;
  std::vector<platform::DirEntry> unread;
  std::map<std::string, nativeSeen> seen;
  for (const platform::DirEntry& e : entries) {
    auto it = r.nativeFiles.find(e.name);
    if (it != r.nativeFiles.end() && e.statOk && platform::SameFileState(it->second.stat, e.stat) &&
        r.q->Shipped(it->second.doc.Digest)) {
      found.push_back(it->second.doc);
      seen.insert(*it);
      continue;
    }
    unread.push_back(e);
  }
  for (bms::Inbound& doc : bms::ScanInbound(r.dir, unread, &changed, &refused, r.scanner.Disk())) {
    const std::string name = base::filepath::Base(doc.Path);
    auto e = std::lower_bound(unread.begin(), unread.end(), name,
                              [](const platform::DirEntry& a, const std::string& b) { return a.name < b; });
    if (e != unread.end() && e->name == name && e->statOk) {
      nativeSeen& kept = seen[name];
      kept.stat = e->stat;
      kept.doc = {.Path = doc.Path, .Message = doc.Message, .DocumentID = doc.DocumentID,
                  .Supplement = doc.Supplement, .Version = doc.Version, .Digest = doc.Digest};
    }
    found.push_back(std::move(doc));
  }
  std::sort(found.begin(), found.end(), [](const bms::Inbound& a, const bms::Inbound& b) { return a.Path < b.Path; });
  r.nativeFiles = std::move(seen);
  return found;
}

}  // namespace

int passNative(runner& r, const base::Result<ems::Scanner::Listing>& listing) {
  std::map<std::string, std::vector<vendorDoc>> index;
  int shipped = 0;
  std::vector<std::string> changed;
  std::vector<bms::Refusal> refused;
  std::optional<std::vector<bms::Inbound>> found;
  if (listing) found = readNative(r, listing->Entries, changed, refused);
  for (const bms::Refusal& f : refused) refuseNative(r, f);
  // A document written while it was read is not what any write left: the
  // next pass reads it again.
  for (const std::string& path : changed)
    *r.out << fmt::format("{}  {}  changed while it was read; reading it again at the next pass\n", r.timeOfDay(),
                          base::filepath::Base(path));
  if (found) {
    // A folder that cannot be listed keeps the keys of its last listing.
    r.nativeKeys.clear();
    for (const bms::Inbound& doc : *found) r.nativeKeys.insert(doc.Digest);
    for (const bms::Inbound& doc : *found) {
      if (r.stopping()) break;
      auto entry = r.q->Lookup(doc.Digest);
      if (!entry || entry->State != queue::kShipped) {
        r.q->Note(doc.Digest, orStem(doc), kNativeVendor, static_cast<int>(doc.Supplement), base::BuildVersion());
        if (!entry) r.noted();
        if (r.q->Ready(doc.Digest) && sendNative(r, doc)) ++shipped;
      }
      if (doc.DocumentID.empty()) continue;
      if (auto now = r.q->Lookup(doc.Digest))
        index[base::ToUpper(doc.DocumentID)].push_back({static_cast<int>(doc.Supplement), now->State});
    }
  }
  r.nativeDocs = std::move(index);
  return shipped;
}

}  // namespace agent
