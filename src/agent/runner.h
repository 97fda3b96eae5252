// The agent service's working state: one runner per run, made by newRunner
// and owned by the loop's task. Passes, delivery, the spool flush, native
// documents, resend handling, credential upkeep and the heartbeat all act on
// it. Its fields are grouped by who may touch them: the loop's task, the
// probe task (atomics only), and the updater's idle test, which reads only
// while it holds the work gate.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/gate.h"
#include "agent/upload_flags.h"
#include "auth/credential.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/gotime.h"
#include "bms/native.h"
#include "bms/writer.h"
#include "deliver/client.h"
#include "ems/read_memo.h"
#include "ems/scanner.h"
#include "ems/set.h"
#include "queue/queue.h"
#include "ship/uploader.h"
#include "spool/spool.h"
#include "status/status.h"

namespace agent {

// One native document of the export folder as the index knows it.
struct vendorDoc {
  int supplement = 0;
  queue::State state;
};

// A native document as a pass found it: the file's status in that pass's
// listing and what the file held, but its bytes.
struct nativeSeen {
  platform::FileStat stat;
  bms::Inbound doc;  // Bytes empty
};

// A signal with one slot: Send never waits, and a signal already waiting
// is enough. The loop watches it to run a pass at once.
class signalSlot {
 public:
  // Puts a signal in unless one is waiting; tells whether it did.
  bool Send();
  // Takes the waiting signal, if any.
  bool TryReceive();
  // fn runs (on the sender's thread) after every Send; it must not block.
  // An empty fn stops the watching.
  void Watch(std::function<void()> fn);

 private:
  std::mutex mu_;
  bool full_ = false;               // guarded by mu_
  std::function<void()> watcher_;   // guarded by mu_
};

// What a runner starts with; newRunner makes the runner from it. The run
// command fills it from its options and config.json, tests from their own
// temporary folders.
struct runnerSetup {
  base::Clock* clock = &base::RealClock();
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  gate* work = nullptr;
  std::string dir;        // the export folder
  std::string outDir;     // none when empty
  bool html = true;
  std::string configDir;  // none when empty
  std::unique_ptr<queue::Queue> q;
  std::string qPath;
  std::optional<base::Duration> quiet;  // the scanner's quiet period; none: its own
  base::Duration interval{0};
  base::Duration probeEvery = std::chrono::minutes(5);
  bms::Options writing;  // the documents' version, partner key and provider; not the facility
  std::optional<ship::Uploader> up;
  uploadFlags uf;
  std::optional<spool::Spool> spool;
  bool expectDelivery = false;
  std::shared_ptr<deliver::Client> backend;  // none until signed in
  std::string facility;
  deliver::CredentialGetter cred;
};

struct runner {
  // Fixed when the runner is made; any task may read them.
  base::Clock* clock = &base::RealClock();
  std::ostream* out = &std::cout;  // the command's standard output
  std::ostream* err = &std::cerr;  // the command's standard error
  gate* work = nullptr;            // held by every pass and by the updater while it installs
  std::string dir;                 // the export folder; only ever read
  std::string outDir;              // where output copies go; none when empty
  bool html = true;                // also write and upload the printable page
  std::string configDir;           // config.json, the heartbeat, resend requests; none when empty
  std::string qPath;               // the journal's file, for messages
  uploadFlags uf;                  // the upload options of the run command
  bool expectDelivery = false;     // a backend address is known, so documents wait for sign-in
  deliver::CredentialGetter cred;  // the current credential; safe from any task
  base::Duration probeEvery = std::chrono::minutes(5);  // the probe task's period while paused

  // The loop's task only (the loop, its passes and the credential upkeep),
  // except that the updater's idle test reads the first six while it holds
  // the work gate, when no pass runs.
  std::unique_ptr<queue::Queue> q;               // the journal
  ems::Scanner scanner;                          // groups the export folder into sets
  ems::ReadMemo<std::array<char, 32>> hashes;    // content hash of each set read, while its files stay so
  std::optional<spool::Spool> spool;             // converted documents kept across restarts; none without one
  std::map<std::string, std::string> unspooled;  // journal key -> document the spool refused
  int settling = 0;                              // sets still being written at the last scan
  base::Time lastScan;                           // when the last pass began its scan
  int64_t unspooledBytes = 0;                    // the bytes of unspooled, at most kMaxUnspooled
  int settlingFresh = 0;                         // of those, sets seen settling in at most 10 passes
  std::map<std::string, int> settlingSeen;       // stem -> passes in a row that saw it settling
  std::optional<base::Error> scanErr;            // the last scan's error, repeated in heartbeats
  std::vector<std::string> scannedIDs;           // the estimate IDs of the last scan's sets; none when it failed
  std::set<std::string> nativeKeys;              // journal keys of the native documents the folder last held
  std::map<std::string, std::vector<vendorDoc>> nativeDocs;  // upper-cased estimate -> its native documents
  std::map<std::string, nativeSeen> nativeFiles;  // file name -> the native document it held at the last pass
  std::map<std::string, std::vector<std::string>> replacing;  // new key -> older keys a resend replaces
  std::set<std::string> afresh;                   // journal keys a resend asked to convert again, not resend as kept
  // A resend waiting for its set to be read anew. Until then the journal
  // keeps the estimate's finished entries as they are, so that a set that
  // leaves first, a stop or a kill never leaves the journal without them.
  struct resendRead {
    std::string stem;                 // upper-cased
    std::vector<std::string> forget;  // the estimate's finished entries the new reading replaces
    bool asked = true;                // its request still waits in the configuration directory
  };
  std::map<std::string, resendRead> readAgain;  // journal key of the set -> its resend
  std::map<std::string, status::Resend> resends;  // upper-cased stem -> resend outcome, kept an hour
  std::map<std::string, int64_t> errorFindings;   // stem -> error findings of its export's last read, while in the folder
  std::set<std::string> heldAlready;              // journal keys whose last delivery found the backend holding them
  bms::Options writing;                           // what the writer is made with, but for the facility
  std::string facility;                           // the facility documents are stamped with
  // Made by the pass's first conversion and dropped when the pass ends: its
  // mapping is needed only while converting, and an idle service holding
  // thousands of shipped sets should not keep it.
  std::optional<bms::Writer> writer;
  std::optional<ship::Uploader> up;               // the output uploader; none without "upload-url"
  std::shared_ptr<deliver::Client> backend;       // the delivery client; none until signed in
  base::Duration interval{0};                     // the loop's current period, for the heartbeat
  std::optional<base::Context> ctx;               // the loop's; set only while the loop runs
  std::optional<base::Context> uploadCtx;         // outlives ctx by the stop grace, for deliveries under way

  // Shared with the probe task, which reads open and backendRef, resets
  // failures and sends on kick.
  std::atomic<bool> open{false};                                 // delivery paused: the backend is unreachable
  std::atomic<int32_t> failures{0};                              // transient delivery failures in a row
  std::atomic<std::shared_ptr<deliver::Client>> backendRef;      // backend, published for the probe task
  signalSlot kick;                                               // asks the loop for a pass at once

  // The token the backend refused, so nothing more is sent under it.
  std::mutex refusedMu;
  std::string refused;  // guarded by refusedMu

  // The wall time now, in the local zone, and its time of day "15:04:05".
  base::Time now() const;
  std::string timeOfDay() const;

  // The loop context is set and has ended; never true outside the loop.
  bool stopping() const;
  // One cycle of work under the gate; the number of documents shipped.
  int pass();

  // The journal keys of what the export folder still holds: the sets read
  // there (under the key of their last read, while their stem stays) and
  // the native documents. Their entries outlive the keep period, since a
  // set whose entry went would be taken up again as new.
  std::set<std::string> keysInFolder() const;

  // Handling a ready set, and keeping converted documents safe.
  bool handle(const ems::Set& set);
  // The pass's writer, made when there is none yet; the error when the
  // embedded mapping does not parse.
  base::Result<const bms::Writer*> passWriter();
  // The journal key of set as an earlier read found it, when none of its
  // files has changed since; none otherwise. learnKey records a read's.
  std::optional<std::string> knownKey(const ems::Set& set) const;
  void learnKey(const ems::Set& set, std::string_view key);
  // set's files are untouched since a read whose content the journal shows
  // finished, under the identity the set gives it now, and no resend waits
  // to read it anew: handle has nothing to do with it, and the scan need not
  // open its files.
  bool finishedWith(const ems::Set& set) const;
  void spoolPut(const std::string& key, std::string_view label, std::string_view bytes);
  // Puts bytes into the spool under key. When the spool does not hold key
  // yet, the journal records their digest first (and is saved), so that a
  // copy on disk is never newer than what the journal knows of it.
  base::Outcome spoolWrite(const std::string& key, std::string_view bytes);
  // The spooled copy of key, checked against the digest its journal entry
  // keeps. A copy that does not match is removed with a warning naming
  // label, and its entry starts again from its set; then none.
  // A copy that cannot be read (not a plain file, held by another program)
  // is told once with its cause and recorded as its entry's last error; once
  // its set has left the export folder the entry is held for review.
  std::optional<std::string> spooledCopy(const std::string& key, std::string_view label);
  void unreadableCopy(const std::string& key, std::string_view label, const base::Error& cause);
  // The last whole scan found no set of key's estimate in the export folder.
  bool setGone(const std::string& key) const;
  // At a stop: names every unfinished document held only in memory, which
  // the stop drops, in the log and as its entry's last error.
  void dropHeldInMemory();
  void retain(const std::string& key, std::string_view label, std::string_view bytes);
  void release(const std::string& key);
  // The journal never says less than the spool and the backend: it is saved
  // right after a new key is noted, and a spooled copy is removed only once
  // the journal on disk says what became of it (after a failed save the
  // copy stays for a later pass).
  void noted();
  // Saves the journal before the document of key goes out, so that the
  // journal on disk knows of everything the backend may hold, whatever
  // ends the run next. When it cannot be saved (a full disk) the document
  // waits, its entry says why (printed once while the cause stays), and
  // a later pass tries again; false then.
  bool savedBeforeSending(const std::string& key, std::string_view label);
  void unspool(const std::string& key);
  bool holdForSignIn(const std::string& key, std::string_view label);
  // With no backend expected, no output uploader and no output folder a
  // document reaches no one: it stays converted (kept like any other) and
  // is never counted as written or shipped. True when held.
  bool holdForNowhere(const std::string& key, std::string_view label);

  // Sign-in state and the refused token.
  void useFacility(const std::string& facility);
  void refuse(const std::string& token, const base::Error& err);
  bool isRefused(const std::string& token);
  bool clearRefused();
  std::string signInState();
  bool signInArrived();

  // The heartbeat and the updater's idle test: (idle, safe). The last
  // heartbeat of a run says "stopped", which the window reads as not
  // running however young it is.
  void beat(const std::optional<base::Error>& scanErr, std::string_view state = "running");
  int waitingCount() const;
  std::pair<bool, bool> everythingSent();
};

// Makes a runner from s: the scanner over s.dir with s.quiet on s.clock,
// the rest as given (backend published for the probe task too).
std::unique_ptr<runner> newRunner(runnerSetup s);

// The memory cap of documents held outside the spool.
inline constexpr int64_t kMaxUnspooled = int64_t{256} << 20;

}  // namespace agent
