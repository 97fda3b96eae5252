// The envelope (.ENV) of an EMS set: its first record tells what the
// transaction is and which other tables it includes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "dbf/table.h"
#include "ems/kind.h"
#include "ems/time.h"
#include "platform/filesystem.h"

namespace ems {

struct Envelope {
  ems::TransactionType TransactionType;  // TRANS_TYPE, upper-cased
  std::string EMSVersion;
  std::string EstimateSystem;  // EST_SYSTEM, upper-cased
  std::string SoftwareVersion;
  std::string UniqueFileID;
  std::string RepairOrder;
  std::string EstimateFile;
  std::string SupplementNo;  // as written
  bool Committed = false;    // STATUS read as a logical
  bool HasStatus = false;    // STATUS reads as a logical
  Time Created;      // UTC; the zero time when CREATE_DT does not read as a date
  Time Transmitted;  // the same for TRANSMT_DT
  std::string CountryCode;
  std::string HostTransID;
  std::string HostCtrlNo;
  std::string PartnerField;  // TOP_SECRET
  std::map<Kind, bool> Includes;  // the INCL_* flags spread over their kinds
  bool HasIncludes = false;        // some INCL_* flag reads as a logical
  std::vector<std::string> Warnings;

  // The kinds the envelope vouches for, ENV first: from the INCL_* flags
  // when it has any, else from the transaction/file matrix of its type.
  std::vector<Kind> ExpectedKinds() const;

  bool operator==(const Envelope&) const = default;
};

// Reads the first record of the ENV table at path from files. Fails only
// when the table does not open ("envelope PATH: CAUSE"), holds no record
// ("envelope PATH: no records") or its first record cannot be read. A
// failure that the system gave (the file held by another program, a read
// refused) carries its base::SysError; one that the file's content decided
// carries none.
base::Result<Envelope> ReadEnvelope(const std::string& path,
                                    platform::FileSystem& files = platform::RealFileSystem());
// The same through a table reader's source (a read's snapshot).
base::Result<Envelope> ReadEnvelope(const std::string& path, const dbf::FileSource& files);

}  // namespace ems
