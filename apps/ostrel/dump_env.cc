// dump -env: an envelope and the kinds it vouches for.
#include <ostream>

#include "ems/envelope.h"
#include "inspect.h"

namespace ostrel {

// The envelope is read first, so an unreadable one returns the reader's error with nothing
// printed; after that each field gets one aligned line.
base::Outcome dumpEnvelope(const std::string& path, std::ostream& out) {
  auto e = ems::ReadEnvelope(path);
  if (!e) return base::Fail(e.error());
  out << path << "\n\n";
  out << "  transaction   " << e->TransactionType.Name() << " (" << e->TransactionType.Letter << ")\n";
  out << "  vendor        " << e->EstimateSystem << "\n";
  out << "  EMS version   " << e->EMSVersion << "\n";
  out << "  unique file   " << e->UniqueFileID << "\n";
  out << "  estimate file " << e->EstimateFile << "\n";
  out << "  repair order  " << e->RepairOrder << "\n";
  out << "  supplement    " << e->SupplementNo << "\n";
  // The status line appears only when the envelope carries one.
  if (e->HasStatus) out << "  status        " << (e->Committed ? "committed" : "in progress") << "\n";
  // The envelope's times carry UTC, and are shown in it.
  if (!e->Created.IsZero()) out << "  created       " << e->Created.Format("2006-01-02 15:04:05") << "\n";
  // A zero time means the envelope gave none, so its line is left out.
  if (!e->Transmitted.IsZero()) out << "  transmitted   " << e->Transmitted.Format("2006-01-02 15:04:05") << "\n";
  // The heading says where the manifest came from: the envelope's own include flags, or the
  // standard matrix when it has none.
  out << "\n  manifest ("
      << (e->HasIncludes ? "from the envelope's INCL_* flags" : "from the EMS 2.6 Fig. 3 matrix; this envelope has no flags")
      << ")\n";
  for (const auto& k : e->ExpectedKinds()) out << "    " << k << "\n";
  for (const auto& w : e->Warnings) out << "  ! " << w << "\n";
  return {};
}

}  // namespace ostrel
