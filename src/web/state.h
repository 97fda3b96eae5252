// The panel's in-memory model of the folder it shows: one view per estimate
// stem with what the last scan, read and conversion found, plus the folder,
// the watching flag, a note, the last scan and the masking setting. Every
// method takes the State's read-write lock itself; readers get copies, so a
// reply never shares a list with the model. Converted documents live here
// only (never on disk) until the stem's next conversion, a masking switch, a
// new folder or the stem's disappearance.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/gotime.h"
#include "base/json_writer.h"
#include "bms/convert.h"
#include "bms/writer.h"
#include "ems/redactor.h"
#include "ems/set.h"
#include "ems/transaction.h"
#include "status/status.h"

namespace web {

// One problem shown with a view: an integrity finding of the last read or a
// problem of the last conversion; never of severity "info".
struct Finding {
  std::string Severity;
  std::string Where;  // KIND or KIND.FIELD, or the element path of a note
  std::string Message;

  void WriteJson(base::JsonWriter& w) const;
};

// What a read of a set shows in its view: the content hash, the number of
// LIN records and the integrity findings that are not "info". The watch
// loop keeps it per set while the set's files stay as they were read.
struct ReadFindings {
  std::string Stem;
  std::string Hash;
  int Lines = 0;
  std::vector<Finding> Findings;
  uint64_t Generation = 0;  // the masking generation the messages were masked under
};
// The findings of tx with the field content they quote masked under r
// (ems::IssueMessage), made under masking generation generation.
ReadFindings FindingsOf(const ems::Transaction& tx, const ems::Redactor* r, uint64_t generation);

// One conversion kept for a stem. The bodies are shared, never copied: they
// leave the State only through Download, and a snapshot's copy has none.
struct Output {
  std::string Name;  // STEM-YYYYMMDD-hhmmss in local time
  int Mapped = 0, Constant = 0, Generated = 0, Skipped = 0;
  int Elements = 0;
  int Warnings = 0;  // notes of severity "warn" or "error"
  base::Time At;
  std::shared_ptr<const std::string> xml;
  std::shared_ptr<const std::string> html;
  uint64_t generation = 0;  // the masking generation it was made under

  void WriteJson(base::JsonWriter& w) const;
};

// The journal's view of one estimate, added to the copies in a reply by the
// service view.
struct Delivery {
  std::string State;
  std::string Label;
  int64_t Attempts = 0;
  std::string Error;
  std::string Retry;
  std::string Vehicle;
  base::Time At;

  void writeFields(base::JsonWriter& w) const;
  void WriteJson(base::JsonWriter& w) const;
};

// One row of the journal's list: the upper-cased stem and its delivery.
struct JobView {
  std::string Stem;
  web::Delivery Delivery;

  void WriteJson(base::JsonWriter& w) const;
};

struct TxnView {
  std::string Stem;
  std::string State;
  bool Ready = false;
  std::string Type;         // the transaction type's name; empty without an envelope
  std::string Vendor;       // vendorLabel of the estimating system; empty without an envelope
  std::string Pass;         // "original" or "supplement NN"; empty without an envelope
  std::string RepairOrder;
  int Files = 0;            // memo files included
  int Tables = 0;           // table kinds present that the set should have; memo files and extra kinds not counted
  int Lines = 0;            // LIN records at the last read
  std::vector<std::string> Missing;
  std::vector<std::string> Reasons;
  std::vector<Finding> Findings;
  std::string Hash;         // content hash of the last read
  std::optional<Output> Converted;
  std::optional<web::Delivery> Delivery;
  base::Time Updated;       // when the scan that built the view ran

  void WriteJson(base::JsonWriter& w) const;
};

// The reply of "/api/state". The keys of the service view (arriving,
// resends, signIn, waiting, canResend, service, jobs and the journal counts)
// stay empty until something fills them in.
struct Snapshot {
  int64_t Arriving = 0;
  std::map<std::string, status::Resend> Resends;
  std::string SignIn;
  int64_t Waiting = 0;
  bool CanResend = false;
  std::string Dir;
  std::string ChosenDir;  // the folder of "config.json" while the live service still watches Dir
  bool Watching = false;
  std::string Note;
  std::string Version;
  std::string Uptime;
  std::string LastScan;
  std::string ScanError;
  std::string UploadTo;
  bool Redacted = false;
  int Total = 0;
  int Ready = 0;
  std::optional<std::vector<TxnView>> Txns;  // by stem in byte order; none when empty
  std::string Service;
  bool Worker = false;  // the panel of the ui command, which sends nothing itself
  std::vector<JobView> Jobs;
  int64_t JobsLeftOut = 0;  // estimates the counts cover that Jobs does not list
  int64_t Delivered = 0, DeliveredToday = 0, Pending = 0, Held = 0;
  int64_t Failed = 0;  // of Pending, the estimates whose last try failed: the backend cannot be reached
  // Observer mode: the estimates whose export the service read with error
  // findings, by upper-cased stem (the heartbeat's "errorFindings").
  std::map<std::string, int64_t> ErrorFindings;

  void WriteJson(base::JsonWriter& w) const;
};

// The bytes of one converted document as served.
struct Download {
  std::shared_ptr<const std::string> body;
  std::string fileName;
  std::string contentType;
};

// The name shown for an estimating system's code: the known one-letter
// codes by name, any other code unchanged.
std::string vendorLabel(std::string_view code);

class State {
 public:
  // REQUIRES: clock outlives the State.
  State(std::string folder, std::string version, std::string uploadTo, base::Clock& clock);

  // A new folder forgets every view and the last scan.
  void SetDir(const std::string& folder, bool watching);
  void SetWatching(bool on);
  void SetNote(const std::string& note);
  void SetRedacted(bool on);

  // After every scan. With an error the views stay as they were.
  void Update(const std::vector<ems::Set>& sets, const std::optional<base::Error>& err);
  // After every successful read of a ready set; a stem without view, and
  // findings masked under a masking generation that has passed, are ignored.
  void SetRead(const ReadFindings& read);

  uint64_t RedactGeneration() const;
  // Keeps a conversion for its stem. Fails when the masking generation moved
  // on since the conversion began, or when the stem has no view any more.
  base::Outcome SetConverted(const std::string& stem, bms::Converted converted, uint64_t generation);
  // Forgets every conversion (and the findings shown with the views) and
  // moves the masking generation on, so conversions under way are not kept.
  void DropConverted();

  // Kind "xml" or "html" of a stem's conversion; none otherwise.
  std::optional<web::Download> Download(const std::string& stem, const std::string& kind) const;
  web::Snapshot Snapshot() const;

  std::string Dir() const;
  const std::string& Version() const { return version_; }
  const base::Time& StartedAt() const { return startedAt_; }

 private:
  base::Time now() const { return base::Now(clock_); }

  mutable std::shared_mutex mu_;
  const std::string version_;
  const base::Time startedAt_;
  std::string dir_;
  bool watching_ = false;
  std::string note_;
  base::Time lastScan_;
  std::string scanErr_;
  std::map<std::string, TxnView> txns_;
  const std::string uploadTo_;
  bool redacted_ = false;
  uint64_t redactGen_ = 0;
  base::Clock& clock_;
};

std::unique_ptr<State> NewState(std::string folder, std::string version, std::string uploadTo, base::Clock& clock);

}  // namespace web
