// One ready EMS set carried as far as this pass allows: read, recorded in
// the journal, converted, written to the output folder, kept safe and handed
// to delivery. Without a delivery client the document is held for sign-in,
// or, where no backend is expected at all, uploaded or counted as written
// locally.
#include <algorithm>

#include <fmt/format.h>

#include "agent/delivery_policy.h"
#include "agent/resends.h"
#include "agent/runner.h"
#include "base/build_info.h"
#include "base/encoding.h"
#include "base/path.h"
#include "bms/convert.h"
#include "ems/snapshot.h"
#include "ems/transaction.h"
#include "platform/filesystem.h"
#include "queue/backoff.h"

namespace agent {
namespace {

// The wait printed after a failed upload: the unvaried backoff for the
// attempts so far, or the reply's Retry-After when that is longer (which
// then also holds the entry back).
base::Duration uploadWait(queue::Queue& q, const std::string& key, const base::Error& e, int attempts) {
  base::Duration wait = queue::RetryAfter(attempts);
  base::Duration after = ship::RetryAfter(e);
  if (after > wait) {
    q.Defer(key, after);
    wait = after;
  }
  return wait;
}

// Whether the journal holds key finished ("shipped", "quarantined" or
// "superseded") under the identity set gives it now, so that reading the
// set again would change nothing: its entry would keep its state, name,
// vendor and supplement, and the vehicle and estimate number came from
// these same bytes when the key was learned.
bool finishedAsIs(const queue::Queue& q, const std::string& key, const ems::Set& set) {
  auto e = q.Lookup(key);
  if (!e || !e->Done() || !set.Envelope) return false;
  return e->Stem == set.Stem && e->Vendor == set.Envelope->EstimateSystem &&
         e->Supplement == static_cast<int>(ems::parseSupplement(set.Envelope->SupplementNo));
}

}  // namespace

std::optional<std::string> runner::knownKey(const ems::Set& set) const {
  const auto* raw = hashes.Find(set);
  if (!raw) return std::nullopt;
  return base::HexEncode(std::string_view(raw->data(), raw->size()));
}

void runner::learnKey(const ems::Set& set, std::string_view key) {
  auto raw = base::HexDecode(key);
  std::array<char, 32> bytes;
  if (!raw || raw->size() != bytes.size()) return;
  std::copy(raw->begin(), raw->end(), bytes.begin());
  hashes.Learn(set, bytes);
}

bool runner::finishedWith(const ems::Set& set) const {
  auto known = knownKey(set);
  // One a resend waits to read anew is not finished with.
  return known && finishedAsIs(*q, *known, set) && !readAgain.contains(*known);
}

base::Result<const bms::Writer*> runner::passWriter() {
  if (!writer) {
    bms::Options o = writing;
    o.FacilityID = facility;
    auto made = bms::NewWriterWithOptions(std::move(o), *clock);
    if (!made) return base::Fail(made.error());
    writer.emplace(std::move(*made));
  }
  return &*writer;
}

bool runner::handle(const ems::Set& set) {
  // A set whose files are untouched since it was read, and whose content
  // the journal shows finished: nothing to read, hash or convert.
  if (finishedWith(set)) return false;
  auto tx = ems::Read(set, true, nullptr, scanner.Disk());
  if (!tx && tx.error().Is(ems::ErrChanged)) {
    // The estimating system is writing the set again: nothing of this read
    // is kept, and the next scan sees the set settling.
    *out << fmt::format("{}  {}  changed while it was read; waiting for it to settle\n", timeOfDay(), set.Stem);
    return false;
  }
  if (!tx) {
    *err << fmt::format("{}: read: {}\n", set.Stem, tx.error().Message());
    return false;
  }
  const std::string& key = tx->ContentHash;
  learnKey(set, key);
  const std::optional<std::string> resent = forgetForResend(*this, key);
  // The checks never stop a conversion; the window shows the errors beside
  // the estimate from the heartbeat.
  const int64_t errors = std::count_if(tx->Issues.begin(), tx->Issues.end(),
                                       [](const ems::Issue& i) { return i.Severity == ems::kError; });
  if (errors > 0)
    errorFindings[set.Stem] = errors;
  else
    errorFindings.erase(set.Stem);
  const int supplement = static_cast<int>(tx->Supplement);
  // A known entry, shipped or not, takes its identity from the set again:
  // one taken up from the spool after a lost journal has only a placeholder.
  const bool known = q->Lookup(key).has_value();
  if (known)
    q->Reidentify(key, set.Stem, tx->Vendor, supplement);
  else
    q->Note(key, set.Stem, tx->Vendor, supplement, base::BuildVersion());
  q->Describe(key, tx->Vehicle());
  q->Identify(key, tx->EstimateFile);
  if (!known) noted();
  // Its request goes once the journal holds the new reading; until then a
  // kill leaves it to the next run.
  if (resent && q->Save()) finishResend(*this, *resent);
  if (q->Shipped(key) || !q->Ready(key)) return false;

  // What was converted before and is still kept goes as it is: the spool's
  // copy, or the one held in memory because the spool had no room; unless
  // a resend asked for a new conversion, which then replaces both.
  const bool fresh = afresh.erase(key) > 0;
  if (spool && backend && !fresh) {
    if (auto kept = spooledCopy(key, set.Stem)) return deliverDoc(*this, key, set.Stem + ".xml", set.Stem, *kept);
  }
  if (backend && !fresh) {
    if (auto held = unspooled.find(key); held != unspooled.end()) {
      const std::string bytes = held->second;  // a delivery releases the held copy
      return deliverDoc(*this, key, set.Stem + ".xml", set.Stem, bytes);
    }
  }

  // A conversion fails the same way every time, so it waits for a person.
  auto w = passWriter();
  if (!w) {
    // The embedded mapping is at fault (a build's tests parse it), not the
    // set, which is not held for review.
    *err << fmt::format("{}: convert: {}\n", set.Stem, w.error().Message());
    return false;
  }
  auto converted = bms::Convert(**w, *tx, set.Stem, html);
  if (!converted) {
    q->Fail(key, converted.error(), true);
    *err << fmt::format("{}: convert: {} (held for review)\n", set.Stem, converted.error().Message());
    return false;
  }
  const std::string& xml = converted->xml;
  const std::string& page = converted->page;
  const std::string& name = converted->name;
  q->Advance(key, queue::kConverted);
  if (errors > 0)
    *out << fmt::format("{}  {}  carries {} error finding(s); converted and sent all the same (ostrel read names them)\n",
                        timeOfDay(), set.Stem, errors);

  if (!outDir.empty()) {
    if (auto st = platform::RealFileSystem().ReplaceFile(base::filepath::Join(outDir, name + ".xml"), xml); !st) {
      q->Fail(key, st.error(), false);
      *err << fmt::format("{}: output copy not written: {}; converting it again later\n", set.Stem, st.error().Message());
      return false;
    }
    // The document goes on without its rendering, but whoever reads the
    // output folder must learn that the .html beside it is missing.
    if (html)
      if (auto st = platform::RealFileSystem().ReplaceFile(base::filepath::Join(outDir, name + ".html"), page); !st)
        *err << fmt::format("{}: rendering not written: {}\n", set.Stem, st.error().Message());
  }
  if (fresh) {
    if (spool && spool->Remove(key)) q->SetSpoolDigest(key, "");
    release(key);
  }
  spoolPut(key, set.Stem, xml);
  if (backend) return deliverDoc(*this, key, name + ".xml", set.Stem, xml);
  if (holdForSignIn(key, set.Stem)) return false;
  if (holdForNowhere(key, set.Stem)) return false;

  const size_t lines = tx->Records("LIN").size();
  if (!up) {
    q->Advance(key, queue::kShipped);
    *out << fmt::format("{}  {}  {} lines  written locally\n", timeOfDay(), set.Stem, lines);
    return true;
  }
  if (!savedBeforeSending(key, set.Stem)) return false;
  if (auto st = uf.send(up, name + ".xml", xml, *out, *err); !st) {
    bool terminal = ship::Terminal(st.error());
    q->Fail(key, st.error(), terminal);
    if (terminal) {
      *err << fmt::format("{}: rejected: {} (held for review)\n", set.Stem, st.error().Message());
    } else {
      int attempts = q->Lookup(key) ? q->Lookup(key)->Attempts : 0;
      base::Duration wait = uploadWait(*q, key, st.error(), attempts);
      *err << fmt::format("{}: upload failed (attempt {}), retrying in {}\n", set.Stem, attempts,
                          base::FormatDuration(base::RoundDuration(wait, std::chrono::seconds(1))));
    }
    return false;
  }
  if (html) (void)uf.send(up, name + ".html", page, *out, *err);
  q->Advance(key, queue::kShipped);
  (void)q->Save();
  *out << fmt::format("{}  {}  {} lines  shipped\n", timeOfDay(), set.Stem, lines);
  return true;
}

}  // namespace agent
