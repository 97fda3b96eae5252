// The integrity checks over transactions built in memory.
#include <gtest/gtest.h>

#include "ems/transaction.h"

namespace ems {
namespace {

using V = Value;

// Wraps a field map as a record so cases can list values inline.
Record rec(std::map<std::string, Value> values) {
  Record r;
  r.Values = std::move(values);
  return r;
}

// An identified original estimate from vendor C; tests change what they
// look at.
Transaction base() {
  Transaction tx;
  tx.Stem = "1";
  tx.UniqueFileID = "U";
  tx.Vendor = "C";
  tx.Type.Letter = "E";
  tx.Supplement = 0;
  tx.Envelope.SupplementNo = "0";
  return tx;
}

// Replaces the whole LIN table of the transaction with these records.
void lines(Transaction& tx, std::vector<Record> recs) { tx.Files["LIN"].Records = std::move(recs); }

// Takes the transaction by value, so check() fills the Issues of a copy and the caller's builder
// stays reusable; each issue renders as "[severity] FILE.FIELD: message".
std::vector<std::string> findings(Transaction tx) {
  tx.check();
  std::vector<std::string> out;
  for (const auto& i : tx.Issues) out.push_back(i.String());
  return out;
}

using Lines = std::vector<std::string>;

TEST(Checks, Identity) {
  Transaction none = base();
  none.UniqueFileID = "";
  none.Vendor = "";
  // With no identifier at all, only the identity error is reported; the vendor and SUPP_NO
  // warnings below appear once RO_ID is set.
  none.Envelope.SupplementNo = "AB";
  none.Supplement = -1;
  EXPECT_EQ(findings(none),
            Lines{"[error] ENV: no UNQFILE_ID, ESTFILE_ID or RO_ID; the transaction cannot be identified"});

  Transaction roOnly = none;
  roOnly.RepairOrder = "RO";
  EXPECT_EQ(findings(roOnly), (Lines{"[warn] ENV.UNQFILE_ID: absent; identity falls back to ESTFILE_ID and RO_ID",
                                     "[warn] ENV.EST_SYSTEM: absent; per-vendor handling cannot be applied",
                                     "[warn] ENV.SUPP_NO: unparsable value \"AB\""}));
  // A blank SUPP_NO, unlike "AB", draws no warning.
  Transaction blankSupp = base();
  blankSupp.Envelope.SupplementNo = "";
  blankSupp.Supplement = -1;
  EXPECT_TRUE(findings(blankSupp).empty());
}

TEST(Checks, SupplementSequencing) {
  // LINE_IND is trimmed and compared case-blind, so " s02 " and "S02" both count as pass 2. The
  // empty text and the integer are ignored, leaving a highest stamp of 2.
  auto stamped = [](int64_t supp) {
    Transaction tx = base();
    tx.Supplement = supp;
    tx.Envelope.SupplementNo = supp < 0 ? "" : std::to_string(supp);
    lines(tx, {rec({{"LINE_IND", V::OfText("E01")}}), rec({{"LINE_IND", V::OfText(" s02 ")}}),
               rec({{"LINE_IND", V::OfText("S02")}}), rec({{"LINE_IND", V::OfText("")}}),
               rec({{"LINE_IND", V::OfInt(5)}})});
    return tx;
  };
  // Envelope 1 below the highest stamp 2 is an error. The info line lists each pass with its
  // count, e.g. E01(1) and S02(2).
  auto one = findings(stamped(1));
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0],
            "[error] LIN.LINE_IND: lines stamped up to supplement 2 but the envelope says 1; the .LIN may belong to a "
            "different transaction");
  EXPECT_TRUE(one[1].starts_with("[info] LIN.LINE_IND: line passes present: "));
  EXPECT_NE(one[1].find("E01(1)"), std::string::npos);
  EXPECT_NE(one[1].find("S02(2)"), std::string::npos);

  // Envelope 3 above the highest stamp 2 is only a warning.
  auto three = findings(stamped(3));
  EXPECT_EQ(three[0],
            "[warn] LIN.LINE_IND: envelope says supplement 3 but no line is stamped above 2; this pass may have "
            "changed nothing");
  EXPECT_EQ(findings(stamped(2)).size(), 1u);   // only the listing
  EXPECT_EQ(findings(stamped(-1)).size(), 1u);  // unknown pass: no judgement

  // On a type-S supplement, an unrecognised indicator like "X" counts as none.
  Transaction supp = base();
  supp.Type.Letter = "S";
  lines(supp, {rec({{"LINE_IND", V::OfText("X")}})});
  EXPECT_EQ(findings(supp),
            Lines{"[warn] LIN.LINE_IND: no line indicators on a supplement; cannot tell which lines this pass changed"});
  Transaction est = base();
  lines(est, {rec({})});
  EXPECT_TRUE(findings(est).empty());
}

TEST(Checks, LineIntegrity) {
  // Matching is by value kind: the real 2.0 and integer 2 count as the same line number, but text
  // "7" is not the integer 7 in UNQ_SEQ, and 3.5 differs from 3.
  Transaction dup = base();
  lines(dup, {rec({{"LINE_NO", V::OfInt(1)}, {"UNQ_SEQ", V::OfInt(7)}}),
              rec({{"LINE_NO", V::OfReal(2.0)}, {"UNQ_SEQ", V::OfInt(7)}}),
              rec({{"LINE_NO", V::OfInt(2)}, {"UNQ_SEQ", V::OfText("7")}}),
              rec({{"LINE_NO", V::OfInt(3)}, {"LINE_REF", V::OfInt(2)}}),
              rec({{"LINE_NO", V::OfReal(3.5)}})});
  EXPECT_EQ(findings(dup), (Lines{"[warn] LIN.UNQ_SEQ: sequence number 7 appears on 2 lines; it should be unique",
                                  "[warn] LIN.LINE_NO: line number 2 appears 2 times"}));

  Transaction dangling = base();
  std::vector<Record> recs;
  // Twelve references miss: eleven numbered lines plus the record with none. A LINE_REF of 0 is
  // not counted. The message lists only the first eight, then "...".
  for (int i = 1; i <= 11; ++i) recs.push_back(rec({{"LINE_NO", V::OfInt(i)}, {"LINE_REF", V::OfInt(100 + i)}}));
  recs.push_back(rec({{"LINE_REF", V::OfInt(200)}}));  // no line number of its own
  recs.push_back(rec({{"LINE_NO", V::OfInt(50)}, {"LINE_REF", V::OfInt(0)}}));
  lines(dangling, recs);
  EXPECT_EQ(findings(dangling),
            Lines{"[warn] LIN.LINE_REF: 12 line(s) reference a line number not in this file: 1->101 2->102 3->103 "
                  "4->104 5->105 6->106 7->107 8->108 ..."});

  // On a supplement the same miss is only info, and a record without LINE_NO shows as <nil>.
  Transaction supplement = base();
  supplement.Supplement = 1;
  lines(supplement, {rec({{"LINE_REF", V::OfInt(4)}})});
  EXPECT_EQ(findings(supplement),
            Lines{"[info] LIN.LINE_REF: 1 line(s) reference lines held in the original estimate rather than this "
                  "supplement, which is expected: <nil>->4"});
}

TEST(Checks, Totals) {
  // Each priced line adds ACT_PRICE times PART_QTY, a zero or null quantity counting as one. Text
  // prices are skipped, so 10 + 45.02×2 = 100.04 passes, while 10 + 45.03×2 = 100.06 warns against
  // 100.00.
  auto priced = [](double second, Value qty) {
    Transaction tx = base();
    lines(tx, {rec({{"ACT_PRICE", V::OfReal(10.0)}, {"PART_QTY", V::OfInt(0)}}),
               rec({{"ACT_PRICE", V::OfReal(second)}, {"PART_QTY", qty}}),
               rec({{"ACT_PRICE", V::OfText("12.00")}})});
    tx.Files["TTL"].Records = {rec({{"G_TTL_AMT", V::OfReal(100.0)}})};
    return tx;
  };
  EXPECT_EQ(findings(priced(45.02, V::OfInt(2))), Lines{"[info] TTL: gross total 100.00, 2 priced lines summing 100.04"});
  EXPECT_EQ(findings(priced(45.03, V::OfInt(2))),
            (Lines{"[warn] TTL.G_TTL_AMT: damage lines total 100.06 but the gross total is 100.00; the .LIN and .TTL "
                   "may not belong to the same transaction",
                   "[info] TTL: gross total 100.00, 2 priced lines summing 100.06"}));
  // 10 + 20 = 30.00 against 100.00 gives only the info line, no mismatch warning.
  EXPECT_EQ(findings(priced(20, V())), Lines{"[info] TTL: gross total 100.00, 2 priced lines summing 30.00"});

  Transaction noGross = priced(1, V());
  // A gross total that is not a number silences the totals findings entirely.
  noGross.Files["TTL"].Records = {rec({{"G_TTL_AMT", V::OfText("n/a")}})};
  EXPECT_TRUE(findings(noGross).empty());
}

TEST(Checks, SupplierReferences) {
  Transaction tx = base();
  // Supplier ids are trimmed and case-folded, so "S100" and " s100 " count as two lines; the
  // integer id is ignored. With no VEN file these are only info.
  lines(tx, {rec({{"ALT_CO_ID", V::OfText("S100")}}), rec({{"ALT_CO_ID", V::OfText(" s100 ")}}),
             rec({{"ALT_CO_ID", V::OfText("V9")}}), rec({{"ALT_CO_ID", V::OfInt(3)}})});
  EXPECT_EQ(findings(tx), (Lines{"[info] LIN.ALT_CO_ID: 2 line(s) name supplier \"S100\", which is not in the .VEN file",
                                 "[info] LIN.ALT_CO_ID: 1 line(s) name supplier \"V9\", which is not in the .VEN file"}));
  // Once a VEN file exists, unmatched suppliers become warnings; VND_ID "v9" matches "V9"
  // case-blind.
  tx.Files["VEN"].Records = {rec({{"VND_ID", V::OfText("v9")}, {"ALT_CO_ID", V::OfText(" ")}})};
  EXPECT_EQ(findings(tx),
            Lines{"[warn] LIN.ALT_CO_ID: 2 line(s) name supplier \"S100\", which is not in the .VEN file"});
}

}  // namespace
}  // namespace ems
