// Synthetic EMS sets for trials: one set for a stem and a transaction type,
// built from the field dictionary so that every declared field is present
// with its declared type and width. Values are deterministic, so two runs
// with the same options write the same bytes. The envelope always carries
// its INCL_* flags, so a set with kinds left out reads as incomplete.
//
//   auto dict = emsgen::LoadDictionary("");
//   emsgen::Output out = emsgen::Generate(*dict, {.Directory = "/tmp/x"});
//   // out.Paths: the tables written; out.Status: the first failure, if any
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "emsdict/dictionary.h"

namespace emsgen {

// What Generate writes. Empty texts and zero numbers take the defaults.
struct Options {
  std::string Directory;        // created with its parents when missing
  std::string Stem;             // at most 7 characters; "TST0001"
  std::string TransactionType;  // the envelope's type letter; "E"
  std::string Vendor;           // EST_SYSTEM; "C"
  std::string Supplement;       // "0" is the first estimate; "0"
  std::string RepairOrder;      // "RO" + the stem
  int Lines = 0;                // LIN records; 3 for 0 or less
  std::vector<std::string> Omit;  // kinds left out although the envelope vouches for them
  bool NoMemo = false;          // write the tables, then remove their memo files
  int MemoLayout = 0;           // 1 dBase III, 2 dBase IV; 2 for any other value
  // Values by field name, written in every record in place of the
  // generated ones (cut to the field's width).
  std::map<std::string, std::string> Values;
};

struct Output {
  std::vector<std::string> Paths;  // table files written, in kind order; memo files are not listed
  base::Outcome Status;             // the failure that ended the run, if any
};

// Writes the set. A stem longer than 7 bytes, or holding anything but
// letters, digits, "_" and "-", fails before anything is written. Any other
// failure (folder, dictionary section, write) ends the run; the tables
// written before it stay on disk and are listed in Paths.
Output Generate(const emsdict::Dictionary& dict, const Options& options);

// The embedded dictionary for an empty path, else the file at path.
base::Result<emsdict::Dictionary> LoadDictionary(const std::string& path);

// The kinds a transaction type calls for (the ones the INCL_* flags vouch
// for), in canonical order.
std::vector<std::string> intendedKinds(const std::string& type);

// The file name of a kind's table: the stem, the owner letter of AD1 (A),
// AD2 (B) or VEH (V), a dot and the kind.
std::string fileName(const std::string& stem, const std::string& kind);

}  // namespace emsgen
