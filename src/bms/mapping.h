// The estimate mapping: one row per BMS element saying where its value comes
// from (an EMS file and field, a constant, or nothing), read from the embedded
// mapping document. Rows that name the same element one after the other form
// a Group, the unit in which the document writer resolves one value.
//
// Nothing here fails at conversion time: values that do not fit give 0, an
// empty text or the unchanged input. Only reading the document can fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bms {

// One row of the mapping. Fields the conversion does not read are kept as
// the row's documentation.
struct Rule {
  std::string Num;  // element number, the grouping key with XPath
  std::string Field;
  bool Required = false;
  std::string Aggregate;
  std::string XPath;  // "/"-separated from the root, leading "/"
  std::string Qualifier;
  std::string CodeList;  // name of the code translation table
  std::string Enum;
  std::string CodeValue;
  std::string EMSItem;
  std::string EMSDesc;
  std::string EMSFile;   // EMS kind: AD1, LIN, ...
  std::string EMSField;  // EMS field name
  std::string EMSType;
  std::string EMSFormat;  // "YYYYMMDD", "CCYYMMDD", "HHMM", "HHMMSS" or empty
  std::string EMSCodeList;
  std::string Notes;
  bool HasSource = false;
  std::string Constant;  // fixed value, in double quotes inside the text
  bool Unresolved = false;
  std::vector<std::string> Anomalies;

  // The constant between its first and last double quote; the trimmed text
  // when it holds no such pair; empty for none or "see code list".
  std::string ConstantValue() const;
  // The quoted value of notes of the form `use "X" ...`; empty otherwise.
  std::string DescriptionHint() const;
  // The path's element names; an empty step stays an empty name.
  std::vector<std::string> Segments() const;
  // The element number as a number; 0 when it does not parse.
  double SortKey() const;
};

struct Mapping {
  std::string Message;
  std::string Description;
  std::string Workbook;
  std::vector<Rule> Rules;
};

enum class Combination {
  Single = 0,    // one row
  DateTime = 1,  // a date row and a time row make one date-time
  Phone = 2,     // a number row and an extension row make one phone number
  Alternatives = 3,  // the first row that yields a value wins
};

struct Group {
  std::string Num;
  std::string XPath;
  std::vector<Rule> Rules;

  Combination Kind() const;
  bool Required() const;
  // The one EMS kind its sourced rows read; empty when none or several.
  std::string EMSFile() const;
  std::vector<std::string> Segments() const;

  // The rows of a combined value; null when there is none.
  const Rule* dateRule() const;
  const Rule* timeRule() const;
  // Both rows of a phone pair, or false.
  bool phoneRules(const Rule** number, const Rule** extension) const;
};

// Parses the embedded mapping document. Fails with "embedded mapping: ..."
// for a damaged document and "embedded mapping has no usable rows".
base::Result<Mapping> EstimateMapping();
// The same for any mapping document text.
base::Result<Mapping> ParseMapping(std::string_view text);

// Consecutive rows with equal Num and XPath form one group.
std::vector<Group> GroupRules(const std::vector<Rule>& rules);

// A field name that holds a phone or fax number or its extension.
bool isPhoneField(std::string_view upper_field);

}  // namespace bms
