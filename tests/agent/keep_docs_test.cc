/*
 * Checks where the runner keeps a converted document it cannot yet deliver. retain and release
 * hold documents in memory up to kMaxUnspooled bytes. spoolPut writes to the spool and falls back
 * to memory when the spool is missing, full or refuses the key. holdForSignIn parks an entry when
 * delivery is expected but no client exists yet.
 */
#include <gtest/gtest.h>

#include "agent/runner_fixture.h"
#include "spool/spool.h"

namespace agent {
namespace {

const std::string kKey = std::string(64, 'a');
const std::string kOther = std::string(64, 'b');

// Starting 10 bytes below the cap, a 10-byte document lands exactly on it and is accepted. A
// 1-byte document after that is refused. The message reports 268435456 bytes held, which is the
// cap here.
TEST(Retain, HoldsUpToTheCapExactlyAndKeepsTheFirstCopy) {
  runnertest::Fixture f;
  f.r.unspooledBytes = kMaxUnspooled - 10;
  f.r.retain(kKey, "E1", "0123456789");  // exactly at the cap
  EXPECT_EQ(f.r.unspooledBytes, kMaxUnspooled);
  // A key already held keeps its first bytes and its byte count.
  f.r.retain(kKey, "E1", "other bytes");  // same key: nothing changes
  EXPECT_EQ(f.r.unspooled[kKey], "0123456789");
  EXPECT_EQ(f.r.unspooledBytes, kMaxUnspooled);
  EXPECT_EQ(f.err.str(), "");

  f.r.retain(kOther, "E2", "x");  // one byte past the cap
  EXPECT_FALSE(f.r.unspooled.contains(kOther));
  EXPECT_NE(f.err.str().find("E2: cannot keep in memory either (268435456 bytes already held)"), std::string::npos);

  // A second release of the same key subtracts nothing more, so only the 10 bytes come off.
  f.r.release(kKey);
  f.r.release(kKey);
  EXPECT_EQ(f.r.unspooledBytes, kMaxUnspooled - 10);
  EXPECT_TRUE(f.r.unspooled.empty());
}

TEST(SpoolPut, FallsBackToMemoryWhenTheSpoolIsFullOrMissing) {
  runnertest::Fixture f;
  f.r.spoolPut(kKey, "E1", "<doc/>");  // no spool at all
  EXPECT_EQ(f.r.unspooled.count(kKey), 1u);
  EXPECT_EQ(f.err.str(), "");

  // A spool opened with 8 takes "<a/>" (4 bytes) but not the 9-byte "<longer/>", which goes to
  // memory with a warning.
  auto sp = spool::Open(f.tmp / "spool", 8);
  ASSERT_TRUE(sp.has_value());
  f.r.spool.emplace(*sp);
  f.r.spoolPut(kOther, "E2", "<a/>");
  EXPECT_TRUE(f.r.spool->Has(kOther));
  EXPECT_FALSE(f.r.unspooled.contains(kOther));

  const std::string third = std::string(64, 'c');
  f.r.spoolPut(third, "E3", "<longer/>");
  EXPECT_FALSE(f.r.spool->Has(third));
  EXPECT_TRUE(f.r.unspooled.contains(third));
  EXPECT_NE(f.err.str().find("E3: spool is full (1 documents, 4 bytes); keeping this document in memory"),
            std::string::npos);

  // A key that is not a 64-character digest makes spooling fail, and the document is kept in
  // memory anyway.
  f.r.spoolPut("not-a-digest", "E4", "<b/>");
  EXPECT_TRUE(f.r.unspooled.contains("not-a-digest"));
  EXPECT_NE(f.err.str().find("E4: could not spool: "), std::string::npos);
}

TEST(HoldForSignIn, OnlyWhenABackendIsExpectedButNoClientExists) {
  runnertest::Fixture f;
  f.r.q->Note(kKey, "E1", "C", 0, "v");
  // Without expectDelivery nothing is held. With it, the entry stays kConverted and a timestamped
  // line goes to out.
  EXPECT_FALSE(f.r.holdForSignIn(kKey, "E1"));  // no backend expected
  f.r.expectDelivery = true;
  EXPECT_TRUE(f.r.holdForSignIn(kKey, "E1"));
  EXPECT_EQ(f.r.q->Lookup(kKey)->State, queue::kConverted);
  EXPECT_EQ(f.out.str(), "10:00:00  E1  converted and held; waiting for sign-in\n");
}

}  // namespace
}  // namespace agent
