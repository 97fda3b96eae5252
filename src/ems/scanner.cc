/*
 * Groups a folder's regular files into sets by stem and decides each set's state. Scan lists the
 * folder once, collects the envelope stems first so an owner letter can be put back, and groups
 * the files, only noting links. It then walks the groups in stem order alongside the previous
 * scan's fingerprints in prev_, whose stems and envelope texts are packed into texts_. assess
 * carries over when the files last changed, rereads the envelope only when its file changed, and
 * tests in turn for an envelope, a readable envelope, duplicate kinds, missing kinds, recent
 * change, quiet time and file opens.
 */
#include "ems/scanner.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "dbf/extent.h"
#include "ems/envelope_pack.h"
#include "ems/file_name.h"
#include "ems/stamp.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/filesystem.h"

namespace ems {
namespace {

// The name without its extension, upper-cased: the stem a file would have
// if it carried no owner letter.
std::string wholeStem(const std::string& name) {
  // Only names that parsed reach here, so there is a dot; with no dot, substr would keep the whole
  // name.
  size_t dot = name.rfind('.');
  return base::ToUpper(name.substr(0, dot));
}

// Two or more tables of one kind: "S1.LIN and s1.lin are both the LIN
// table of this set; it is held until one of them goes", or "".
std::string sameKindTables(const std::vector<FileRef>& files) {
  // Memo files, whether they have an owner or not, are never counted as tables.
  std::map<Kind, std::vector<std::string>> byKind;
  for (const FileRef& f : files)
    if (f.MemoFor.empty() && f.Kind != kMemoKind) byKind[f.Kind].push_back(base::filepath::Base(f.Path));
  std::vector<Kind> kinds;
  for (const auto& [kind, names] : byKind)
    if (names.size() > 1) kinds.push_back(kind);
  // byKind is ordered by name, so the kinds are re-sorted into canonical order for the message.
  sortKinds(kinds);
  std::string out;
  for (const Kind& kind : kinds) {
    const auto& names = byKind[kind];
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
      list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    if (!out.empty()) out += "; ";
    out += list + (names.size() == 2 ? " are both" : " are all") + " the " + kind + " table of this set";
  }
  // The tail is added once after all kinds, not once per kind.
  if (!out.empty()) out += "; it is held until only one of each kind is left";
  return out;
}

Set& locked(Set& s, const FileRef& f, const base::Error& why) {
  s.State = kLocked;
  s.Reasons.push_back(base::filepath::Base(f.Path) + " cannot be opened: " + why.Message());
  return s;
}

}  // namespace

Scanner NewScanner(std::string folder) {
  Scanner s;
  s.Dir = std::move(folder);
  return s;
}

Time Scanner::now() const { return Now ? Now() : systemNow(); }

base::Duration Scanner::monotonic(Time wall) const {
  if (Monotonic) return Monotonic();
  // With a supplied Now and no Monotonic, the wall time doubles as the monotonic time, so one
  // supplied clock drives both the settle times and the quiet age.
  if (Now) return base::Duration(wall.UnixNano());
  return std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

base::Result<Scanner::Listing> Scanner::List() const {
  auto entries = Disk().ListDir(Dir);
  if (!entries) return base::Fail(base::Wrap(entries.error(), "scan " + Dir));
  // Both times are taken after the listing, so no file in it can be newer than At.
  Listing l{.Entries = std::move(*entries), .At = now()};
  l.Mono = monotonic(l.At);
  return l;
}

base::Result<std::vector<Set>> Scanner::Scan() {
  auto listing = List();
  if (!listing) return base::Fail(listing.error());
  return Scan(*listing);
}

std::vector<Set> Scanner::Scan(const Listing& listing) {
  const std::vector<platform::DirEntry>* entries = &listing.Entries;
  const Time t = listing.At;
  const base::Duration mono = listing.Mono;

  std::set<std::string> envelopeStems;
  for (const auto& e : *entries) {
    // ENV has no owner letter, so these stems are exactly the stems that the envelopes name.
    if (!e.stat.IsRegular()) continue;
    if (auto n = ParseFileName(e.name); n && n->Kind == "ENV") envelopeStems.insert(n->Stem);
  }

  std::map<std::string, std::vector<FileRef>> groups;
  std::map<std::string, std::vector<std::string>> linked;  // stem -> names of links to files of it
  for (const auto& e : *entries) {
    const bool link = e.statOk && e.stat.IsLink();
    // A link is kept even though it is not a regular file; entries whose stat failed are skipped.
    if (!link && (!e.stat.IsRegular() || !e.statOk)) continue;
    parsedName p = parseName(e.name);
    if (!p.ok || p.unknownKind) continue;
    std::string stem = p.name.Stem;
    const ems::Kind& memoFor = p.name.MemoFor;
    // The letter was part of the stem when only the lettered name has an
    // envelope: 12345A.AD1 beside 12345A.ENV and no 12345.ENV.
    if (p.letterRemoved && !envelopeStems.contains(stem)) {
      // When neither the stripped stem nor the whole stem has an envelope, the stripped stem is
      // used.
      std::string whole = wholeStem(e.name);
      if (envelopeStems.contains(whole)) stem = whole;
    }
    // A link is never followed out of the export folder; the set says it
    // was left out rather than lose the file without a word.
    if (link) {
      // A stem that has only links gets no set at all, since its warnings attach only to a set
      // built from regular files.
      linked[stem].push_back(e.name);
      continue;
    }
    FileRef f;
    f.Path = base::filepath::Join(Dir, e.name);
    f.Kind = p.name.Kind;
    f.MemoFor = memoFor;
    f.Size = e.stat.size;
    f.ModTime = Time::FromUnixNano(e.stat.modNanos);
    f.ChangeTimeUnixNano = e.stat.changeNanos;
    f.Id = e.stat.id;
    groups[stem].push_back(std::move(f));
  }

  // groups is ordered by stem already; sets and fingerprints follow it,
  // and stems gone from the folder are left behind.
  std::vector<Set> sets;
  sets.reserve(groups.size());
  std::vector<fingerprint> next;
  next.reserve(groups.size());
  std::string nextTexts;
  nextTexts.reserve(texts_.size());
  auto old = prev_.begin();
  for (auto& [stem, files] : groups) {
    // Sorting by path makes Files, and the names that sameKindTables lists, independent of the
    // listing's order.
    std::sort(files.begin(), files.end(), [](const FileRef& a, const FileRef& b) { return a.Path < b.Path; });
    while (old != prev_.end() && stemOf(*old) < stem) ++old;
    const fingerprint* before = old != prev_.end() && stemOf(*old) == stem ? &*old : nullptr;
    sets.push_back(assess(stem, std::move(files), t, mono, before, next, nextTexts));
    if (auto it = linked.find(stem); it != linked.end())
      for (const std::string& name : it->second)
        sets.back().Warnings.push_back(name + " is a link, and links are not followed; it is not read as part of this set");
  }
  // prev_ and texts_ are replaced only after the loop, because stemOf and assess read the old
  // texts_ until then.
  prev_ = std::move(next);
  texts_ = std::move(nextTexts);
  return sets;
}

std::string_view Scanner::stemOf(const fingerprint& fp) const {
  // A fingerprint's offsets are valid only against the texts_ of the scan that made it.
  return std::string_view(texts_).substr(fp.stemAt, fp.stemSize);
}

namespace {

uint32_t append(std::string& texts, std::string_view s) {
  const auto at = static_cast<uint32_t>(texts.size());
  texts.append(s);
  return at;
}

}  // namespace

Set Scanner::assess(std::string stem, std::vector<FileRef> files, Time t, base::Duration mono, const fingerprint* before,
                    std::vector<fingerprint>& next, std::string& nextTexts) {
  Set s;
  s.Stem = std::move(stem);
  s.Dir = Dir;
  s.Files = std::move(files);
  s.FirstSeen = t;

  // seenFiles decides whether the set changed since the last scan; s.Stamp is what ReadMemo
  // compares.
  const FilesStamp seenFiles = ReadinessStamp(s.Files);
  s.Stamp = FullStamp(s.Files);
  const bool fresh = before == nullptr;
  // A known stem's fingerprint is copied forward so its settle times and envelope flags survive; a
  // new stem starts zeroed.
  fingerprint& fp = next.emplace_back(fresh ? fingerprint{} : *before);
  fp.stemAt = append(nextTexts, s.Stem);
  fp.stemSize = static_cast<uint32_t>(s.Stem.size());
  // The envelope kept so far stays until this scan reads it again.
  std::string envelope = fresh ? std::string() : std::string(texts_, before->envelopeAt, before->envelopeSize);
  auto keepEnvelope = [&] {
    fp.envelopeAt = append(nextTexts, envelope);
    fp.envelopeSize = static_cast<uint32_t>(envelope.size());
  };
  const bool changed = fresh || fp.files != seenFiles;
  if (!fresh) s.FirstSeen = Time::FromUnixNano(fp.seenUnixNano);
  if (changed) {
    // Age is counted from the last change on the monotonic clock, so wall clock jumps do not
    // shorten the wait. Example: changed at 10s, now 12s, Quiet 5s gives age 2s, and the set stays
    // unstable.
    fp.settledUnixNano = t.UnixNano();
    fp.settledMonoNano = mono.count();
  }
  fp.files = seenFiles;
  fp.seenUnixNano = t.UnixNano();
  s.SettledAt = Time::FromUnixNano(fp.settledUnixNano);
  const base::Duration age = mono - base::Duration(fp.settledMonoNano);

  const FileRef* env = s.File("ENV");
  if (!env) {
    // Every return after this point first stores the envelope, so the fingerprint's offsets always
    // point into nextTexts.
    keepEnvelope();
    s.State = kNoEnvelope;
    s.Reasons.push_back("no .ENV file; cannot tell what this set should contain");
    return s;
  }
  const FilesStamp envFile = FullStamp(std::span(env, 1));
  // The envelope is reread only when it was never kept or its file's stamp changed.
  if (!fp.envelopeKept || fp.envelopeFile != envFile) {
    auto read = ReadEnvelope(env->Path, Disk());
    fp.envelopeFile = envFile;
    // A system error is not kept, so the next scan tries again; a parse failure is kept with its
    // message, so the same bad file is not reread.
    fp.envelopeKept = read || read.error().As<base::SysError>() == nullptr;
    fp.envelopeRead = read.has_value();
    // envelope holds either the packed envelope or the error text; envelopeRead tells which.
    envelope = read ? PackEnvelope(*read) : read.error().Message();
  }
  keepEnvelope();
  if (!fp.envelopeRead) {
    s.State = kBadEnvelope;
    // While the files are changing or not yet quiet, an unreadable envelope may just be half
    // written.
    if (changed || age < Quiet)
      s.Reasons.push_back("envelope unreadable, but still being written: " + envelope);
    else
      s.Reasons.push_back("envelope unreadable: " + envelope);
    return s;
  }
  s.Envelope = UnpackEnvelope(envelope);
  s.Warnings = s.Envelope->Warnings;
  // Duplicate kinds hold the set before any kind is counted, since present could not tell the
  // duplicates apart.
  if (std::string twice = sameKindTables(s.Files); !twice.empty()) {
    s.State = kHeld;
    s.Reasons.push_back(std::move(twice));
    return s;
  }

  std::set<Kind> present;
  for (const auto& f : s.Files)
    if (f.MemoFor.empty()) present.insert(f.Kind);
  std::vector<Kind> expected = s.Envelope->ExpectedKinds();
  std::set<Kind> expectedSet(expected.begin(), expected.end());
  for (const Kind& k : expected)
    if (!present.contains(k)) s.Missing.push_back(k);
  // Extra comes out in canonical order from TableKinds, while Missing follows the envelope's order
  // and so is sorted.
  for (const Kind& k : TableKinds())
    if (present.contains(k) && !expectedSet.contains(k)) s.Extra.push_back(k);
  sortKinds(s.Missing);
  for (const Kind& k : s.Extra) s.Warnings.push_back(k + " present but not vouched for by the envelope");

  if (!s.Missing.empty()) {
    s.State = kIncomplete;
    s.Reasons.push_back("missing " + joinKinds(s.Missing));
    return s;
  }
  // Missing kinds are reported before change, so an incomplete set names what it lacks even while
  // it is being written.
  if (changed) {
    s.State = kUnstable;
    s.Reasons.push_back("files changed since the previous scan");
    return s;
  }
  if (age < Quiet) {
    s.State = kUnstable;
    s.Reasons.push_back("settled " + base::FormatDuration(base::TruncateDuration(age, std::chrono::milliseconds(1))) +
                        " ago, needs " + base::FormatDuration(Quiet));
    return s;
  }
  // A set that DoneWith accepts skips the opens below.
  if (DoneWith && DoneWith(s)) {
    s.State = kReady;
    return s;
  }
  // One open per file: the open check, and for a table a look at its
  // header against its size.
  std::string cut;
  for (const auto& f : s.Files) {
    const bool table = f.MemoFor.empty() && f.Kind != kMemoKind;
    if (!table) {
      // Non-table files are opened only when OpenCheck is on, and only to check that they open.
      if (!OpenCheck) continue;
      if (base::Outcome st = Disk().CheckOpen(f.Path); !st) return locked(s, f, st.error());
      continue;
    }
    // A table is always opened without following links so its header can be read; a failed open
    // locks the set only under OpenCheck.
    auto opened = Disk().OpenRead(f.Path, platform::ReadOptions{.noFollow = true});
    if (!opened) {
      if (OpenCheck) return locked(s, f, opened.error());
      continue;
    }
    auto extent = dbf::ReadExtent(**opened);
    (void)(*opened)->Close();
    // Only the first short table is reported, but every file is still opened so a lock on a later
    // one is found.
    if (extent && extent->Short() && cut.empty())
      cut = base::filepath::Base(f.Path) + ": " + extent->ShortMessage() +
            "; held until the table is written whole";
  }
  if (!cut.empty()) {
    s.State = kHeld;
    s.Reasons.push_back(std::move(cut));
    return s;
  }
  s.State = kReady;
  return s;
}

const FileRef* Set::File(std::string_view kind) const {
  // Owned memo files share no table kind, but the MemoFor test keeps File to tables only; the
  // first file of the kind wins.
  for (const auto& f : Files)
    if (f.Kind == kind && f.MemoFor.empty()) return &f;
  return nullptr;
}

}  // namespace ems
