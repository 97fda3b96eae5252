// The integrity checks run over every transaction after it is read. They
// never fail and never change the data: what is odd becomes a finding.
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/text.h"
#include "ems/transaction.h"

namespace ems {
namespace {

// Reads a field as a whole number. An Int is used as is; a Real is used only when it is finite,
// integral and within about ±9.2e18, so the cast cannot overflow. For example, 12.0 gives 12,
// while 12.5 or text give nothing.
std::optional<int64_t> asInt(const std::optional<Value>& v) {
  if (!v) return std::nullopt;
  if (v->kind() == Value::Kind::Int) return v->AsInt();
  if (v->kind() == Value::Kind::Real) {
    double d = v->AsReal();
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// Both numeric kinds become a double; a missing field or any other kind gives nothing.
std::optional<double> asFloat(const std::optional<Value>& v) {
  if (!v) return std::nullopt;
  if (v->kind() == Value::Kind::Int) return static_cast<double>(v->AsInt());
  if (v->kind() == Value::Kind::Real) return v->AsReal();
  return std::nullopt;
}

std::optional<Value> field(const Record& r, const char* name) { return r.Values.get(name); }

// Only text values count, and they are trimmed and upper-cased, so comparisons ignore case and
// padding.
std::optional<std::string> upperText(const Record& r, const char* name) {
  std::optional<Value> v = field(r, name);
  if (!v || !v->IsText()) return std::nullopt;
  return base::ToUpper(base::TrimSpace(v->AsText()));
}

// The pass a line indicator names: E... is the original estimate (0),
// S followed by a number is that supplement.
std::optional<int64_t> parseLineIndicator(const std::string& ind) {
  // Any indicator beginning with E counts as the original pass, whatever follows it.
  if (ind.starts_with("E")) return 0;
  if (!ind.starts_with("S")) return std::nullopt;
  // After the S, spaces are trimmed, an optional sign is read, then leading digits; trailing
  // characters are ignored. For example, "S 02A" gives 2, while "S" or "SX" gives nothing. Digits
  // that would overflow int64 also give nothing.
  std::string rest(base::TrimSpace(std::string_view(ind).substr(1)));
  std::string_view v = rest;
  bool neg = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    neg = v.front() == '-';
    v.remove_prefix(1);
  }
  int64_t n = 0;
  size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') {
    if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, v[digits] - '0', &n)) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return neg ? -n : n;
}

void checkIdentity(Transaction& tx) {
  // With none of the three identifiers, only this error is raised and the warnings below are
  // skipped.
  if (tx.UniqueFileID.empty() && tx.EstimateFile.empty() && tx.RepairOrder.empty()) {
    tx.addIssue(kError, "ENV", "", "no UNQFILE_ID, ESTFILE_ID or RO_ID; the transaction cannot be identified");
    return;
  }
  if (tx.UniqueFileID.empty())
    tx.addIssue(kWarn, "ENV", "UNQFILE_ID", "absent; identity falls back to ESTFILE_ID and RO_ID");
  if (tx.Vendor.empty()) tx.addIssue(kWarn, "ENV", "EST_SYSTEM", "absent; per-vendor handling cannot be applied");
  // A negative Supplement alongside a non-empty SUPP_NO is reported as an unparsable envelope
  // value.
  if (tx.Supplement < 0 && !tx.Envelope.SupplementNo.empty())
    tx.addIssue(kWarn, "ENV", "SUPP_NO", "unparsable value " + base::Quote(tx.Envelope.SupplementNo));
}

void checkSupplementSequencing(Transaction& tx) {
  const auto& lines = tx.Records("LIN");
  std::vector<std::string> order;  // first appearance, so the listing is stable
  std::map<std::string, int> counts;
  int64_t highest = -1;
  bool found = false;
  for (const auto& r : lines) {
    auto ind = upperText(r, "LINE_IND");
    if (!ind || ind->empty()) continue;
    // The post-increment equals zero only on the first sighting, so order lists each indicator
    // once, in the order met.
    if (counts[*ind]++ == 0) order.push_back(*ind);
    // Indicators that do not parse still appear in the listing, but they leave highest unchanged.
    if (auto pass = parseLineIndicator(*ind)) {
      found = true;
      highest = std::max(highest, *pass);
    }
  }
  if (found) {
    // Compares the envelope's pass with the highest stamped pass. Below it is an error; above it,
    // and above 0, is a warning. With lines up to S3, envelope 2 gives the error and envelope 4
    // the warning. A negative Supplement skips both.
    if (tx.Supplement >= 0 && tx.Supplement < highest)
      tx.addIssue(kError, "LIN", "LINE_IND",
                  fmt::format("lines stamped up to supplement {} but the envelope says {}; the .LIN may belong to a "
                              "different transaction",
                              highest, tx.Supplement));
    else if (tx.Supplement > 0 && tx.Supplement > highest)
      tx.addIssue(kWarn, "LIN", "LINE_IND",
                  fmt::format("envelope says supplement {} but no line is stamped above {}; this pass may have "
                              "changed nothing",
                              tx.Supplement, highest));
    std::string listing;
    for (const auto& ind : order) {
      if (!listing.empty()) listing += ' ';
      listing += fmt::format("{}({})", ind, counts[ind]);
    }
    tx.addIssue(kInfo, "LIN", "LINE_IND", "line passes present: " + listing);
  } else if (tx.Type.Letter == "S") {
    tx.addIssue(kWarn, "LIN", "LINE_IND", "no line indicators on a supplement; cannot tell which lines this pass changed");
  }
}

void checkLineIntegrity(Transaction& tx) {
  const auto& lines = tx.Records("LIN");
  if (lines.empty()) return;
  // Counts how often each whole-number LINE_NO and UNQ_SEQ occurs; missing or non-integral values
  // are ignored.
  std::map<int64_t, int> lineNos, seqNos;
  for (const auto& r : lines) {
    if (auto n = asInt(field(r, "LINE_NO"))) ++lineNos[*n];
    if (auto n = asInt(field(r, "UNQ_SEQ"))) ++seqNos[*n];
  }
  for (const auto& [seq, n] : seqNos)
    if (n > 1)
      tx.addIssue(kWarn, "LIN", "UNQ_SEQ", fmt::format("sequence number {} appears on {} lines; it should be unique", seq, n));
  for (const auto& [no, n] : lineNos)
    if (n > 1) tx.addIssue(kWarn, "LIN", "LINE_NO", fmt::format("line number {} appears {} times", no, n));

  std::vector<std::string> items;
  for (const auto& r : lines) {
    auto ref = asInt(field(r, "LINE_REF"));
    // A LINE_REF of 0 is skipped, as is one that matches a LINE_NO present in this file.
    if (!ref || *ref == 0 || lineNos.contains(*ref)) continue;
    std::optional<Value> no = field(r, "LINE_NO");
    // A line with a missing or none-valued number prints as <nil>.
    std::string from = (!no || no->IsNone()) ? "<nil>" : no->String();
    items.push_back(fmt::format("{}->{}", from, *ref));
  }
  if (items.empty()) return;
  const size_t total = items.size();
  // At most eight examples are listed, followed by "...", while total keeps the full count. For
  // example, 11 items list 8 plus "..." and report 11.
  if (items.size() > 8) {
    items.resize(8);
    items.push_back("...");
  }
  std::string listing;
  for (const auto& i : items) {
    if (!listing.empty()) listing += ' ';
    listing += i;
  }
  // A Supplement of 1 or more turns these outside references into information. In the original
  // estimate, or when the pass is unknown, they are a warning.
  if (tx.Supplement < 1)
    tx.addIssue(kWarn, "LIN", "LINE_REF",
                fmt::format("{} line(s) reference a line number not in this file: {}", total, listing));
  else
    tx.addIssue(kInfo, "LIN", "LINE_REF",
                fmt::format("{} line(s) reference lines held in the original estimate rather than this supplement, "
                            "which is expected: {}",
                            total, listing));
}

void checkTotals(Transaction& tx) {
  const auto& lines = tx.Records("LIN");
  const auto& totals = tx.Records("TTL");
  if (lines.empty() || totals.empty()) return;
  // Only the first TTL record's gross total is used; without a numeric one, the check stops.
  auto gross = asFloat(field(totals[0], "G_TTL_AMT"));
  if (!gross) return;
  int priced = 0;
  double sum = 0;
  for (const auto& r : lines) {
    auto price = asFloat(field(r, "ACT_PRICE"));
    if (!price) continue;
    auto qty = asFloat(field(r, "PART_QTY"));
    // A missing or zero quantity counts as one. For example, price 40 with quantity 3 adds 120,
    // while price 40 with no PART_QTY adds 40.
    double q = (!qty || *qty == 0) ? 1 : *qty;
    sum += *price * q;
    ++priced;
  }
  // When no line has a numeric ACT_PRICE, neither the warning nor the summary is added.
  if (priced == 0) return;
  // Only a sum above gross by more than 0.05 is reported; a sum below gross raises nothing.
  if (sum > *gross + 0.05)
    tx.addIssue(kWarn, "TTL", "G_TTL_AMT",
                fmt::format("damage lines total {:.2f} but the gross total is {:.2f}; the .LIN and .TTL may not belong "
                            "to the same transaction",
                            sum, *gross));
  // The summary is added whenever at least one line is priced, whether or not the warning was
  // raised.
  tx.addIssue(kInfo, "TTL", "", fmt::format("gross total {:.2f}, {} priced lines summing {:.2f}", *gross, priced, sum));
}

void checkSupplierRefs(Transaction& tx) {
  const auto& lines = tx.Records("LIN");
  if (lines.empty()) return;
  std::set<std::string> known;
  // Any of the three VEN identifiers makes a supplier known; ids are compared trimmed and
  // upper-cased.
  for (const auto& r : tx.Records("VEN"))
    for (const char* f : {"VND_ID", "ALT_CO_ID", "VND_CO_ID"})
      if (auto id = upperText(r, f); id && !id->empty()) known.insert(*id);
  std::map<std::string, int> unknown;
  for (const auto& r : lines)
    if (auto id = upperText(r, "ALT_CO_ID"); id && !id->empty() && !known.contains(*id)) ++unknown[*id];
  for (const auto& [id, n] : unknown)
    tx.addIssue(known.empty() ? kInfo : kWarn, "LIN", "ALT_CO_ID",
                fmt::format("{} line(s) name supplier {}, which is not in the .VEN file", n, base::Quote(id)));
}

}  // namespace

// Runs the checks in this order. Each one only adds findings to the transaction and leaves its
// records unchanged.
void Transaction::check() {
  checkIdentity(*this);
  checkSupplementSequencing(*this);
  checkLineIntegrity(*this);
  checkTotals(*this);
  checkSupplierRefs(*this);
}

}  // namespace ems
