// How much of an estimate reaches its document: every data-bearing value of
// every EMS record (not blank, not zero, not false: what a receiver
// assumes for an absent element) either stands in the document, in one of
// the forms the conversion gives it, or is named in a note. A value that
// does neither is lost without a word.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"
#include "bms/conform.h"
#include "bms/field_text.h"
#include "bms/format.h"
#include "bms/rules.h"
#include "bms/writer.h"
#include "ems/transaction.h"

namespace convtest {

struct Reach {
  int values = 0;                   // data-bearing EMS values
  int reached = 0;                  // of those, in the document or a note
  std::vector<std::string> silent;  // "KIND.FIELD = value" of the others

  double share() const { return values == 0 ? 1.0 : double(reached) / values; }
};

inline void textsOf(const bms::Node& e, std::vector<std::string>& out) {
  if (!e.Text.empty()) out.push_back(e.Text.str());
  for (const bms::Node& c : e.Children) textsOf(c, out);
}

// The forms in which an EMS text may stand in the document: as it is, as a
// BMS indicator or code, the digits of a phone number, the day of a date,
// the clock reading of a time field merged into its date, each item of a
// list, a line marker as its supplement number, a subtotal's kind as the
// first letters of its total type.
inline bool inDocument(const std::vector<std::string>& all, const std::string& v) {
  std::vector<std::string> forms = {v, bms::FormatIndicator(v), bms::TranslateCode("Country Code", v).Code,
                                    bms::TranslateCode("State Province", v).Code, bms::fourDigitYear(v, 2026)};
  for (const std::string& t : all) {
    for (const std::string& f : forms)
      if (t == f) return true;
    if (v.size() >= 7 && bms::keepDigits(v) == v && bms::keepDigits(t).find(v) != std::string::npos) return true;
    if (v.size() > 10 && v[4] == '-' && t.starts_with(v.substr(0, 10))) return true;
    if ((v.size() == 4 || v.size() == 6) && bms::keepDigits(v) == v &&
        t.find(v.substr(0, 2) + ":" + v.substr(2, 2)) != std::string::npos)
      return true;
  }
  if (v.find(',') != std::string::npos) {
    for (const std::string& item : base::SplitTrimmed(v, ','))
      if (!item.empty() && !inDocument(all, item)) return false;
    return true;
  }
  return false;
}

// The values of tx against a document as a receiver reads it (root) and
// the notes of its conversion.
inline Reach reach(const ems::Transaction& tx, const bms::Node& root, const bms::NoteList& said) {
  std::vector<std::string> all;
  textsOf(root, all);
  std::string notes;
  for (const bms::Note& n : said) notes += n.Message + "\n";
  Reach r;
  for (const auto& [kind, file] : tx.Files) {
    for (const ems::Record& rec : file.Records) {
      for (const dbf::Field& f : file.Fields) {
        std::string v = bms::fieldText(tx, kind, rec, f.Name);
        auto raw = rec.Values.find(f.Name);
        // An unreadable value has no text form; its note names it.
        if (v.empty() && raw != rec.Values.end() && raw->second.kind() == dbf::TypedValue::Kind::Text)
          v = std::string(base::TrimSpace(raw->second.AsText()));
        if (v.empty() || bms::allZero({v}) || v == "false") continue;
        r.values++;
        bool found = inDocument(all, v) || notes.find(kind + "." + f.Name) != std::string::npos ||
                     notes.find(f.Name + " ") != std::string::npos;
        // A phone's extension follows its number after a "+".
        if (!found && f.Name.ends_with("X") && (f.Name.find("_PH") != std::string::npos || f.Name.ends_with("_FAXX")))
          for (const std::string& t : all) found = found || t.ends_with("+" + v);
        if (!found && f.Name == "TTL_TYPECD") found = inDocument(all, bms::recodeTotalType(base::ToUpper(v)));
        if (!found && f.Name == "LINE_IND") {
          std::string d = bms::digits(v);
          size_t first = d.find_first_not_of('0');
          found = inDocument(all, first == std::string::npos ? "0" : d.substr(first));
        }
        if (!found && f.Name == "TTL_TYPE")
          for (const std::string& t : all) found = found || (t.size() > v.size() && t.starts_with(base::ToUpper(v)));
        if (found) {
          r.reached++;
        } else {
          r.silent.push_back(kind + "." + f.Name + " = " + v);
        }
      }
    }
  }
  return r;
}

inline Reach reach(const ems::Transaction& tx, const bms::Document& doc) { return reach(tx, doc.Root, doc.Notes); }

}  // namespace convtest
