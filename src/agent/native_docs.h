// Native documents: BMS files an estimating system wrote itself into the
// export folder. They are sent byte for byte and take precedence over the
// EMS set of the same estimate: a set whose supplement is not later than a
// native document that was delivered or is on its way is not converted, and
// a converted document already waiting is set aside. The matching rules
// below are shared by the pass, the spool flush and resend handling.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/runner.h"
#include "bms/native.h"
#include "ems/set.h"
#include "queue/queue.h"

namespace agent {

// The vendor recorded in the journal entries of native documents.
inline const std::string kNativeVendor = "native";

// Upper-cased estimate (the stem of native journal entries) to the highest
// supplement delivered.
using deliveredIndex = std::map<std::string, int>;

// A test of a native document's journal state.
using stateTest = bool (*)(const queue::State&);

// Finds, notes and sends the native documents of the export folder, as
// listing (the pass's one look at it) shows it, and rebuilds nativeDocs
// (also when the folder could not be listed: then empty). Gives the number
// shipped.
int passNative(runner& r, const base::Result<ems::Scanner::Listing>& listing);

// Sends one native document unchanged: output copy, spool, then delivery
// (or the hold for sign-in, or the output uploader). True when shipped.
bool sendNative(runner& r, const bms::Inbound& doc);

// The label of a native document: its document ID, else its file name.
std::string orStem(const bms::Inbound& doc);

// Native entries that were delivered (shipped now, or earlier and since
// reopened) by upper-cased stem, with the highest such supplement.
deliveredIndex deliveredNative(const std::vector<queue::Entry>& entries);

// Some non-empty ID has a delivered supplement of at least supplement.
bool covers(const deliveredIndex& delivered, int64_t supplement, const std::vector<std::string>& ids);

// Some non-empty ID has, in nativeDocs, a document of at least supplement
// whose state passes test.
bool folderHas(const runner& r, int64_t supplement, stateTest test, const std::vector<std::string>& ids);

// 3 for shipped, 1 for quarantined and superseded, 2 for the rest.
int nativeRank(const queue::State& state);
bool folderShipped(const queue::State& state);
// The document is on its way (neither delivered nor given up).
bool folderPending(const queue::State& state);

// The envelope's supplement number; 0 without an envelope, for text that is
// no number, and for a negative one.
int64_t setSupplement(const ems::Set& set);
// The stem, then the envelope's estimate file id when it names another.
std::vector<std::string> setIDs(const ems::Set& set);

// A kept document's estimate number: the entry's own, else (not for native
// entries) the document ID read from its bytes, which is then recorded in
// the journal. Empty when none is known.
std::string estimateOf(runner& r, const std::string& key, const std::function<std::string()>& bytes,
                       const queue::Entry& entry);

}  // namespace agent
