// Sets replaced while the service holds them: a later supplement of an
// estimate written over its set while the backend keeps the service waiting
// in a pre-check, between the scan that judged the set ready and its read.
// The ledger writes every export, knows each one's content hash and what its
// document must hold, and counts from the backend's requests and the
// journal what reached the backend whole, what never did, and what no
// export ever was. Shared by the Linux kill test and the one under sc.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/ostrel/convert/realistic_set.h"
#include "ems/scanner.h"
#include "ems/transaction.h"
#include "fakebackend/fake_backend.h"
#include "queue/queue.h"

namespace replaced {

namespace fs = std::filesystem;

// One export as the estimating system wrote it.
struct Export {
  std::string stem;
  int supplement = 0;
  int lines = 0;
  std::string hash;  // its content hash: the journal key of its document
};

struct Figures {
  int kills = 0;
  int sets = 0;        // estimates
  int exports = 0;     // exports written, later supplements included
  int replaced = 0;    // exports written over a set the service was holding
  int delivered = 0;   // estimates whose last export reached the backend whole
  int lost = 0;        // estimates whose last export never did
  int duplicates = 0;  // documents of an export posted again
  int mixed = 0;       // documents that are no export's
  int foreign = 0;     // journal keys that no export had

  std::string Line() const {
    return fmt::format(
        "kills {}, sets {}, exports {} ({} replaced while held), delivered {}, lost {}, duplicates {}, mixed "
        "documents {}, foreign journal keys {}",
        kills, sets, exports, replaced, delivered, lost, duplicates, mixed, foreign);
  }
};

// The text of every element named tag in a document, in order (the
// line descriptions hold no markup but the ampersand).
inline std::vector<std::string> texts(const std::string& doc, const std::string& tag) {
  std::vector<std::string> out;
  const std::string open = "<" + tag + ">";
  for (size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at)) {
    at += open.size();
    std::string text = doc.substr(at, doc.find('<', at) - at);
    for (size_t amp = text.find("&amp;"); amp != std::string::npos; amp = text.find("&amp;", amp + 1))
      text.replace(amp, 5, "&");
    out.push_back(std::move(text));
  }
  return out;
}

class Ledger {
 public:
  // scratch: a folder of the ledger's own, where each export is written
  // again to learn its content hash.
  Ledger(std::string exportDir, std::string scratch) : dir_(std::move(exportDir)), scratch_(std::move(scratch)) {}

  // Writes the export into the export folder (held: over a set the service
  // is holding), pausing for stall after its first table as a slow
  // estimating system might. Safe from any thread.
  //
  // The envelope, which vouches for the set, goes first and comes back last:
  // a writer paused between two tables (a test's thread on busy cores is
  // often paused longer than the service's quiet period) leaves a set that
  // is not ready, never one whose files have all been quiet while half of
  // them are the next supplement's. Tables are rewritten in place, as an
  // estimating system rewrites them.
  bool Write(const std::string& stem, int supplement, int lines, bool held = false,
             std::chrono::milliseconds stall = std::chrono::milliseconds(0)) {
    std::lock_guard lock(mu_);
    const std::string hash = hashOf(stem, supplement, lines);
    if (hash.empty() || !place(stem, stall)) return false;
    exports_.push_back({stem, supplement, lines, hash});
    if (held) ++replaced_;
    return true;
  }

  // Round's two new estimates, and at the service's next pre-check the
  // backend waits while the later one's next supplement is written over it
  // (every table keeping its size in odd rounds, not in even ones).
  bool Round(fakebackend::FakeBackend& fake, int round) {
    const std::string first = "K" + std::to_string(round) + "A", later = "K" + std::to_string(round) + "B";
    if (!Write(first, 0, 2) || !Write(later, 0, 3)) return false;
    const int lines = round % 2 ? 3 : 4;
    fake.Script("HEAD /v1/ingest/bms/", {.status = 0, .before = [this, later, lines] { Write(later, 1, lines, true); }});
    return true;
  }

  // Every estimate's last export is shipped in the journal under its own
  // content hash and reached the backend whole.
  bool Home(const std::vector<fakebackend::Recorded>& requests, const std::vector<queue::Entry>& journal) const {
    std::set<std::string> shipped;
    for (const queue::Entry& e : journal)
      if (e.State == queue::kShipped) shipped.insert(e.Hash);
    for (const Export& e : Last())
      if (!shipped.contains(e.hash)) return false;
    return Count(requests, journal).lost == 0;
  }

  // The latest export of every estimate: what must reach the backend.
  std::vector<Export> Last() const {
    std::lock_guard lock(mu_);
    std::map<std::string, Export> last;
    for (const Export& e : exports_) last[e.stem] = e;
    std::vector<Export> out;
    for (auto& [stem, e] : last) out.push_back(e);
    return out;
  }

  Figures Count(const std::vector<fakebackend::Recorded>& requests, const std::vector<queue::Entry>& journal) const;

  // The export a document is, or none for one that mixes exports.
  std::optional<Export> Of(const std::string& doc) const {
    std::lock_guard lock(mu_);
    const Export* e = of(doc);
    return e ? std::optional<Export>(*e) : std::nullopt;
  }
  // Every export written, in order.
  std::vector<Export> All() const {
    std::lock_guard lock(mu_);
    return exports_;
  }

 private:
  // The export whose document doc is: its estimate, supplement and every
  // damage line agree; none for a document that mixes exports.
  const Export* of(const std::string& doc) const {
    const std::vector<std::string> ids = texts(doc, "DocumentID"), nums = texts(doc, "DocumentVerNum"),
                                   codes = texts(doc, "DocumentVerCode"), lines = texts(doc, "LineDesc");
    if (ids.empty() || nums.size() != 1 || codes.size() != 1) return nullptr;
    for (const Export& e : exports_) {
      if (e.stem != ids[0] || std::to_string(e.supplement) != nums[0] || (codes[0] == "EM") != (e.supplement == 0))
        continue;
      std::vector<std::string> want;
      for (int i = 0; i < e.lines; i++) want.push_back(convtest::lineDescription(i, e.supplement));
      if (lines == want) return &e;
    }
    return nullptr;
  }

  Figures count(const std::vector<fakebackend::Recorded>& requests, const std::vector<queue::Entry>& journal) const {
    Figures f;
    f.exports = static_cast<int>(exports_.size());
    f.replaced = replaced_;
    std::set<std::pair<std::string, int>> posted;
    for (const auto& rq : requests) {
      if (rq.method != "POST" || rq.path != "/v1/ingest/bms") continue;
      const Export* e = of(rq.body);
      if (!e) {
        ++f.mixed;
        continue;
      }
      if (!posted.insert({e->stem, e->supplement}).second) ++f.duplicates;
    }
    std::map<std::string, const Export*> last;
    std::set<std::string> hashes;
    for (const Export& e : exports_) {
      last[e.stem] = &e;
      hashes.insert(e.hash);
    }
    f.sets = static_cast<int>(last.size());
    for (const auto& [stem, e] : last) (posted.contains({stem, e->supplement}) ? f.delivered : f.lost)++;
    for (const queue::Entry& e : journal)
      if (e.Vendor != "native" && !hashes.contains(e.Hash)) ++f.foreign;
    return f;
  }

  // The set just written whole in the scratch folder, into the export
  // folder: its envelope taken away, every table written over in place,
  // then the envelope.
  bool place(const std::string& stem, std::chrono::milliseconds stall) const {
    std::error_code ec;
    const std::string env = stem + ".ENV";
    fs::create_directories(dir_, ec);
    fs::remove(dir_ + "/" + env, ec);
    if (ec) return false;
    std::vector<std::string> tables;
    for (const auto& f : fs::directory_iterator(scratch_, ec))
      if (f.path().filename() != env) tables.push_back(f.path().filename().string());
    if (ec) return false;
    std::sort(tables.begin(), tables.end());
    for (size_t i = 0; i < tables.size(); i++) {
      if (i == 1) std::this_thread::sleep_for(stall);
      if (!fs::copy_file(scratch_ + "/" + tables[i], dir_ + "/" + tables[i], fs::copy_options::overwrite_existing, ec))
        return false;
    }
    return fs::copy_file(scratch_ + "/" + env, dir_ + "/" + env, fs::copy_options::overwrite_existing, ec);
  }

  // The content hash of an export, read from the scratch folder after a
  // settling scan (the writer's bytes do not depend on when or where).
  std::string hashOf(const std::string& stem, int supplement, int lines) const {
    std::error_code ec;
    fs::remove_all(scratch_, ec);
    if (!convtest::writeDistinctSet(scratch_, stem, lines, supplement)) return "";
    ems::Scanner s = ems::NewScanner(scratch_);
    s.OpenCheck = false;
    ems::Time t = ems::Time::FromUnixNano(1'750'000'000'000'000'000);
    s.Now = [&t] { return t; };
    (void)s.Scan();
    t = t.Add(std::chrono::seconds(3));
    auto sets = s.Scan();
    if (!sets || sets->size() != 1) return "";
    auto tx = ems::Read(sets->front(), true);
    return tx ? tx->ContentHash : "";
  }

  std::string dir_, scratch_;
  mutable std::mutex mu_;  // the export folder's writes and what the ledger knows
  std::vector<Export> exports_;
  int replaced_ = 0;
};

inline Figures Ledger::Count(const std::vector<fakebackend::Recorded>& requests,
                             const std::vector<queue::Entry>& journal) const {
  std::lock_guard lock(mu_);
  return count(requests, journal);
}

// The rounds of a run: least, or more when OSTREL_KILL_ROUNDS asks.
inline int Rounds(int least) {
  const char* asked = std::getenv("OSTREL_KILL_ROUNDS");
  return std::max(least, asked ? std::atoi(asked) : 0);
}

// The kills of a run: each round writes its sets (Ledger::Round), starts
// the service and ends it, in even rounds right after the backend took a
// delivery (up to deliveryWait for one), between that and the journal's
// save, in odd ones at a random moment up to anywhere after the start.
// Gives the number of kills.
template <class Start, class End>
int KillRounds(Ledger& ledger, fakebackend::FakeBackend& fake, int rounds, std::mt19937& rng,
               std::chrono::milliseconds deliveryWait, std::chrono::milliseconds anywhere, Start start, End end) {
  using namespace std::chrono_literals;
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    if (!ledger.Round(fake, round)) {
      ADD_FAILURE() << "round " << round << ": the sets were not written";
      break;
    }
    const size_t before = fake.Count("POST", "/v1/ingest/bms");
    start();
    if (::testing::Test::HasFatalFailure()) break;
    if (round % 2 == 0) {
      for (auto until = std::chrono::steady_clock::now() + deliveryWait;
           fake.Count("POST", "/v1/ingest/bms") <= before && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    } else {
      const int most = static_cast<int>(anywhere.count());
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, most)(rng)));
    }
    end();
    ++kills;
  }
  return kills;
}

// Prints the figures (the note of a long run quotes them) and checks
// them: some set was replaced while held, and nothing went wrong.
inline void Report(const std::string& title, const Figures& f) {
  std::cout << title << ": " << f.Line() << "\n";
  EXPECT_GT(f.replaced, 0) << "no set was replaced while the service held it";
  EXPECT_EQ(f.lost, 0) << f.Line();
  EXPECT_EQ(f.mixed, 0) << f.Line();
  EXPECT_EQ(f.foreign, 0) << f.Line();
}

}  // namespace replaced
