// The agent service's working state: one runner per run, built by runAgent
// and owned by the loop's task. Passes, delivery, the spool flush, native
// documents, resend handling, credential upkeep and the heartbeat all act on
// it. Other tasks touch only what is marked: the probe task reads `open`,
// `failures`, `backendRef` and sends on `kick`; the updater's idle test reads
// the kept documents, `settling`, `lastScan`, the spool and the journal, and
// scans with `scanner`, only while it holds the work gate.
#pragma once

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
#include "bms/writer.h"
#include "deliver/client.h"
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

struct runner {
  int settling = 0;
  std::map<std::string, status::Resend> resends;
  deliver::CredentialGetter cred;
  std::mutex refusedMu;
  std::string refused;  // guarded by refusedMu
  base::Time lastScan;
  std::map<std::string, std::vector<std::string>> replacing;
  std::optional<base::Error> scanErr;
  int settlingFresh = 0;
  std::map<std::string, int> settlingSeen;
  std::map<std::string, std::vector<vendorDoc>> nativeDocs;
  gate* work = nullptr;
  std::string dir;
  std::string outDir;
  bool html = true;
  std::unique_ptr<queue::Queue> q;
  std::string qPath;
  ems::Scanner scanner;
  std::optional<bms::Writer> writer;
  std::optional<ship::Uploader> up;
  uploadFlags uf;
  std::optional<base::Context> ctx;
  std::optional<base::Context> uploadCtx;
  std::string facility;
  bool expectDelivery = false;
  std::optional<spool::Spool> spool;
  std::atomic<bool> open{false};
  std::atomic<int32_t> failures{0};
  base::Duration probeEvery = std::chrono::minutes(5);
  signalSlot kick;
  std::string configDir;
  base::Duration interval{0};
  std::atomic<std::shared_ptr<deliver::Client>> backendRef;
  std::map<std::string, std::string> unspooled;
  int64_t unspooledBytes = 0;
  std::shared_ptr<deliver::Client> backend;

  // What the run talks to: its clock and its two output streams (standard
  // output and standard error of the command).
  base::Clock* clock = &base::RealClock();
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;

  // The wall time now, in the local zone, and its time of day "15:04:05".
  base::Time now() const;
  std::string timeOfDay() const;

  // The loop context is set and has ended; never true outside the loop.
  bool stopping() const;
  // One cycle of work under the gate; the number of documents shipped.
  int pass();

  // Handling a ready set, and keeping converted documents safe.
  bool handle(const ems::Set& set);
  void spoolPut(const std::string& key, std::string_view label, std::string_view bytes);
  void retain(const std::string& key, std::string_view label, std::string_view bytes);
  void release(const std::string& key);
  bool holdForSignIn(const std::string& key, std::string_view label);

  // Sign-in state and the refused token.
  void useFacility(const std::string& facility, const std::string& bmsVersion, const std::string& partnerKey,
                   const std::string& providerName);
  void refuse(const std::string& token, const base::Error& err);
  bool isRefused(const std::string& token);
  bool clearRefused();
  std::string signInState();
  bool signInArrived();

  // The heartbeat and the updater's idle test: (idle, safe).
  void beat(const std::optional<base::Error>& scanErr);
  int waitingCount() const;
  std::pair<bool, bool> everythingSent();
};

// The memory cap of documents held outside the spool.
inline constexpr int64_t kMaxUnspooled = int64_t{256} << 20;

}  // namespace agent
