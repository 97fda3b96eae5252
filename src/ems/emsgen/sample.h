// The deterministic sample values of a generated set's records.
#pragma once

#include <string>
#include <vector>

#include "dbf/dbfgen/dbfgen.h"

namespace emsgen {

// What the values of one set depend on, after the defaults are applied.
struct sampleContext {
  std::string stem, type, vendor, supplement, repairOrder;
  int lines = 3;
  std::vector<std::string> kinds;  // the set's kinds, omitted ones included
};

// The value of field (named name) of record i of a table of kind, cut to
// the field's width.
std::string sample(const sampleContext& c, const std::string& kind, const std::string& name,
                   const dbfgen::Field& field, int i);

// 100 + 50 × i, the price of line i.
int64_t linePrice(int i);

}  // namespace emsgen
