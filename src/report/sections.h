// The sections of the inspection report, each writing its part of it.
#pragma once

#include <ostream>
#include <set>
#include <string>

#include "report/report.h"

namespace report {

// Section 1's census of the folder and its sets.
void writeCensus(std::ostream& out, const Options& o, const std::string& absDir);
// Section 2 for one set: every table compared with the dictionary.
void reportSchema(std::ostream& out, const ems::Set& set, const emsdict::Dictionary& dict);
// Section 3's findings and samples of one read set.
// Quoted field content in a finding is masked under r (none: masking off).
void reportIssues(std::ostream& out, const ems::Transaction& tx, const ems::Redactor* r);
// Names of shown fields whose text masking left as written without knowing
// what it is (columns the dictionary does not declare, whose names say
// nothing and whose values do not look like personal data) go to unjudged.
void reportSamples(std::ostream& out, const ems::Transaction& tx, const ems::Redactor* r, int samples,
                   std::set<std::string>* unjudged = nullptr);

// The local time of a scan time, in the given Go layout.
std::string localTime(ems::Time t, std::string_view layout);

}  // namespace report
