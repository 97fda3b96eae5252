/*
 * Builds the printable HTML page of a converted document and the masking used on it. WriteHTML
 * writes the styled head, a heading, the transaction table, the conversion counters, every note
 * and the element tree, and escapes each text through htmlEscape as it goes. A mask, when given,
 * rewrites values before escaping: MaskingFunction wraps a redactor so that "KIND.FIELD" names go
 * to its Column check and any other name is first turned into an EMS field by maskingField.
 * MaskNote applies the same mask to the quoted values inside note messages. Without a mask, every
 * value is shown unchanged.
 */
#include "bms/render.h"

#include <map>
#include <vector>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/text.h"
#include "bms/format.h"
#include "bms/mapping.h"
#include "ems/classify.h"

namespace bms {

std::string htmlEscape(std::string_view raw) {
  // The page shows each text as the XML carries it.
  std::string text = cleanText(raw);
  std::string out;
  out.reserve(text.size());
  // Each character is mapped exactly once, so an "&" that an earlier replacement produced is never
  // escaped again; for example, a<b&c becomes a&lt;b&amp;c.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string vendorName(std::string_view code) {
  std::string c = base::ToUpper(base::TrimSpace(code));
  if (c.empty()) return "";
  // "O" is handled before the lookup, so EstimatingSystemName is never asked about it.
  if (c == "O") return "Other (O)";
  if (std::string name = EstimatingSystemName(c); !name.empty()) return name + " (" + c + ")";
  // An unknown code comes back exactly as passed, untrimmed and in its original case, not as the
  // upper-cased c.
  return std::string(code);
}

std::string maskingField(std::string_view element) {
  // Every leaf name the mapping fills from an EMS field the masker judges
  // personal, with the first such field in the mapping's order. A leaf name
  // fed by several fields (IDNum, CommPhone, OtherRefNum) is masked
  // wherever it appears, since a rule may have moved or copied its value.
  static const auto* personal = [] {
    // The map is built once, on the first call, and kept for the program's life. Its std::less<>
    // comparator lets find take the string_view at the lookup below without building a string.
    auto* m = new std::map<std::string, std::string, std::less<>>();
    auto mapping = EstimateMapping();
    if (!mapping) return m;  // the embedded mapping always decodes
    for (const Rule& r : mapping->Rules) {
      std::vector<std::string> path = r.Segments();
      // A leaf that already has an entry is skipped, so when several rules fill the same leaf, the
      // first rule in mapping order that names a masked field decides the field.
      if (!r.HasSource || r.EMSField.empty() || path.empty() || m->count(path.back())) continue;
      // Only fields whose mask mode is not kNone are recorded; any other leaf falls through to its
      // own name at the lookup below.
      if (ems::Classify(r.EMSField).Mode != ems::MaskMode::kNone) m->emplace(path.back(), r.EMSField);
    }
    return m;
  }();
  auto it = personal->find(element);
  return it == personal->end() ? std::string(element) : it->second;
}

namespace {

// Lower-case letters are rejected, so "ad1.payee" is not taken as a column name.
bool isFieldChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The FIELD of a "KIND.FIELD" name, or "" when text is no such name.
std::string_view emsField(std::string_view text) {
  size_t dot = text.find('.');
  // The dot must have text on both sides. The loop then rejects a second dot along with any other
  // non-field character. For example, "AD1.PAY_AMT" gives "PAY_AMT", while "A.B.C" and ".X" give
  // "".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return {};
  for (size_t i = 0; i < text.size(); ++i)
    if (i != dot && !isFieldChar(text[i])) return {};
  return text.substr(dot + 1);
}

// text when it is a "KIND.FIELD" name, else "".
std::string_view columnName(std::string_view text) { return emsField(text).empty() ? std::string_view() : text; }

// The "KIND.FIELD" a note names beside the quoted text at [open, close]:
// `"text" (AD1.PAYEE_NMS)` or `LIN.TAX_PART holds "text"`.
std::string_view quotedField(std::string_view msg, size_t open, size_t close) {
  // close is the index of the closing quote, so after starts right behind it. With `"Bob"
  // (AD1.PAYEE_NMS)`, the text between " (" and ")" is "AD1.PAYEE_NMS".
  std::string_view after = msg.substr(close + 1);
  if (after.starts_with(" (")) {
    size_t end = after.find(')');
    if (end != std::string_view::npos) return columnName(after.substr(2, end - 2));
  }
  std::string_view before = msg.substr(0, open);
  constexpr std::string_view kHolds = " holds ";
  if (before.ends_with(kHolds)) {
    before.remove_suffix(kHolds.size());
    // The name is the last word before " holds ", cut after the last blank or "(". With `Tax:
    // LIN.TAX_PART holds "x"`, this gives "LIN.TAX_PART"; a word that is not a "KIND.FIELD" name
    // gives "".
    size_t start = before.find_last_of(" (");
    return columnName(before.substr(start == std::string_view::npos ? 0 : start + 1));
  }
  return {};
}

}  // namespace

MaskFunc MaskingFunction(std::shared_ptr<const ems::Redactor> redactor) {
  // A null function makes every caller show values unmasked.
  if (!redactor) return nullptr;
  // The lambda holds its own shared_ptr copy, so the redactor stays alive as long as the function
  // does.
  return [redactor](std::string_view field, std::string_view value) {
    // A value a note quotes, read from a table's column.
    if (std::string_view column = emsField(field); !column.empty()) return redactor->Column(column, value);
    return redactor->String(maskingField(field), value);
  };
}

std::string MaskNote(const MaskFunc& mask, std::string_view msg) {
  if (!mask) return std::string(msg);
  return base::ReplaceQuoted(msg, [&](const base::QuotedText& q) -> std::optional<std::string> {
    std::string_view field = quotedField(msg, q.open, q.close);
    // Returning nullopt leaves that quoted text untouched. A masked value is quoted again, so the
    // note keeps its shape.
    if (field.empty()) return std::nullopt;
    return base::Quote(mask(field, q.text));
  });
}

namespace {

std::string masked(const MaskFunc& mask, std::string_view field, std::string_view value) {
  return mask ? mask(field, value) : std::string(value);
}


// This is a fmt format string: the CSS braces are doubled so that fmt prints them literally. The
// two {} fill the title with the escaped message and stem.
constexpr char kHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{} &mdash; {}</title>
<style>
:root {{ --ink: #1d232a; --muted: #66707a; --rule: #d8dde2; --warn-ink: #7a4b00; --warn-bg: #fff8dc;
  --error-ink: #8b1a1a; --error-bg: #fdecec; --code-bg: #f4f5f6; }}
body {{ font: 14px system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; color: var(--ink);
  margin: 24px auto; padding: 0 24px; max-width: 1000px; }}
h1 {{ font-size: 20px; margin: 0 0 4px; }}
h2 {{ font-size: 15px; margin: 24px 0 8px; padding-bottom: 4px; border-bottom: 2px solid var(--rule); }}
table {{ width: 100%; border-collapse: collapse; }}
td {{ padding: 3px 8px 3px 0; vertical-align: top; border-bottom: 1px solid var(--rule); }}
.sub {{ color: var(--muted); }}
.k {{ color: var(--muted); width: 200px; white-space: nowrap; }}
.num {{ text-align: right; font-variant-numeric: tabular-nums; }}
.tree {{ font: 12px ui-monospace, Consolas, "Liberation Mono", monospace; background: var(--code-bg);
  padding: 12px; white-space: pre; overflow-x: auto; }}
.note {{ margin: 6px 0; padding: 6px 10px; border-left: 3px solid var(--rule); }}
.note.warn {{ border-left-color: var(--warn-ink); background: var(--warn-bg); }}
.note.error {{ border-left-color: var(--error-ink); background: var(--error-bg); }}
.note .x {{ display: block; font: 11px ui-monospace, Consolas, monospace; color: var(--muted); }}
.pill {{ display: inline-block; margin: 0 6px 6px 0; padding: 2px 8px; border-radius: 10px;
  background: var(--code-bg); border: 1px solid var(--rule); font-size: 12px; }}
footer {{ margin-top: 32px; padding-top: 8px; border-top: 1px solid var(--rule); font-size: 12px; color: var(--muted); }}
@media print {{
  body {{ margin: 0; padding: 0; max-width: none; font-size: 11px; }}
  h2 {{ page-break-after: avoid; }}
  .note, tr {{ page-break-inside: avoid; }}
}}
</style>
</head>
<body>
)";

void row(std::ostream& out, std::string_view key, std::string_view value) {
  // A blank or all-space value drops the whole row, so a field the export lacks simply does not
  // appear.
  if (base::TrimSpace(value).empty()) return;
  out << "<tr><td class=\"k\">" << htmlEscape(key) << "</td><td>" << htmlEscape(value) << "</td></tr>\n";
}

void transactionTable(std::ostream& out, const ems::Transaction* tx, const MaskFunc& mask) {
  out << "<h2>Transaction</h2>\n<table>\n";
  if (tx) {
    const ems::TransactionType& type = tx->Type;
    row(out, "Type", fmt::format("{} ({})", type.Name(), type.Letter));
    row(out, "Estimating platform", vendorName(tx->Vendor));
    row(out, "EMS version", tx->Envelope.EMSVersion);
    // As the document's version code says it.
    std::string supplement = envelopeSupplement(*tx);
    // An empty supplement is read from the transaction type letter. "0" counts as the original
    // estimate, and any other code is shown as its number, for example "2" gives "supplement 2".
    row(out, "Pass", supplement.empty() ? (type.Letter == "S" ? "supplement (its number is not given)" : "original estimate")
                     : supplement == "0" ? "original estimate"
                                         : "supplement " + supplement);
    // These values are masked under their EMS field names, the kind of name the masker judges
    // directly.
    row(out, "Repair order", masked(mask, "RO_ID", tx->RepairOrder));
    row(out, "Estimate file", masked(mask, "ESTFILE_ID", tx->EstimateFile));
    row(out, "Unique file ID", masked(mask, "UNQFILE_ID", tx->UniqueFileID));
    if (!tx->Envelope.Created.IsZero()) row(out, "Created", tx->Envelope.Created.Format("2006-01-02 15:04:05"));
    row(out, "Damage lines", std::to_string(tx->Records("LIN").size()));
    row(out, "Content hash", tx->ContentHash);
  } else {
    // With no source transaction, only the pass and a zero line count are shown.
    row(out, "Pass", "original estimate");
    row(out, "Damage lines", "0");
  }
  out << "</table>\n";
}

}  // namespace

void writeTreeHTML(std::ostream& out, const Node& n, int depth, const MaskFunc& mask) {
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  // A node with children prints only its bolded name, and any text it holds is not shown. A leaf
  // with empty text prints nothing.
  if (!n.Children.empty()) {
    out << indent << "<b>" << htmlEscape(n.Name) << "</b>\n";
    for (const Node& c : n.Children) writeTreeHTML(out, c, depth + 1, mask);
    return;
  }
  if (n.Text.empty()) return;
  // Leaves are masked by element name, which MaskingFunction maps to an EMS field through
  // maskingField.
  out << indent << htmlEscape(n.Name) << ": " << htmlEscape(masked(mask, n.Name, n.Text)) << "\n";
}

void WriteHTML(const Document& doc, std::ostream& out, const MaskFunc& mask) {
  const ems::Transaction* tx = doc.Source;
  std::string stem = tx ? tx->Stem : "";
  // The message is escaped once and reused in the title, the heading and the footer.
  std::string message = htmlEscape(doc.Message);
  out << fmt::format(kHead, message, htmlEscape(stem));
  out << "<h1>" << message << "</h1>\n";
  out << "<div class=\"sub\">" << htmlEscape(tx ? tx->Type.Name() : "") << " &middot; " << htmlEscape(stem)
      << " &middot; generated " << htmlEscape(doc.Written.Local().Format("2006-01-02 15:04")) << "</div>\n";
  transactionTable(out, tx, mask);

  out << "<h2>Conversion</h2>\n";
  out << fmt::format(
      "<p><span class=\"pill\">{} fields from EMS</span><span class=\"pill\">{} constants</span>"
      "<span class=\"pill\">{} generated</span><span class=\"pill\">{} rules with no value</span>"
      "<span class=\"pill\">{} elements</span></p>\n",
      doc.Mapped, doc.Constant, doc.Generated, doc.Skipped, doc.Root.Count());
  // "No warnings." appears only when no note is a warn or an error. Notes of other severities are
  // still listed below it.
  bool troubled = false;
  for (const Note& n : doc.Notes) troubled = troubled || n.Severity == "warn" || n.Severity == "error";
  if (!troubled) out << "<p>No warnings.</p>\n";
  for (const Note& n : doc.Notes) {
    const char* cls = n.Severity == "warn" ? " warn" : n.Severity == "error" ? " error" : "";
    // The mask runs before escaping, so MaskNote sees the note's raw quotation marks rather than
    // their "&#34;" references.
    out << "<div class=\"note" << cls << "\">" << htmlEscape(MaskNote(mask, n.Message)) << "<span class=\"x\">"
        << htmlEscape(n.XPath.str()) << "</span></div>\n";
  }

  out << "<h2>BMS document</h2><div class=\"tree\">";
  writeTreeHTML(out, doc.Root, 0, mask);
  out << "</div>\n";
  // What the program embeds is its own: the mapping and the schema order
  // were authored from the EMS table layouts of real exports and the
  // element order of real BMS estimates, not taken from CIECA.
  out << "<footer>\nProduced by ostrel from a CIECA EMS export, using ostrel's own\nEMS&rarr;BMS mapping ("
      << message
      << "), authored from the EMS table layouts of real exports and the element order of real BMS estimates."
         "<br>\nThis has not been validated against the BMS message schemas &mdash; they are\n"
         "not published in the material we hold, so element order and cardinality are\n"
         "taken from ostrel's own schema order rather than verified.\n</footer>\n</body></html>\n";
}

}  // namespace bms
