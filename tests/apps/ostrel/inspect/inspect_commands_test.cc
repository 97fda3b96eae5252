// The inspection commands end to end: exactly the lines they print and
// their exit status, over sets written with dbfgen.
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "apps/ostrel/run_command.h"

#include "base/encoding.h"
#include "base/path.h"
#include "cli.h"
#include "crypto/crypto.h"
#include "ems/ems_sets.h"
#include "inspect.h"
#include "testing/fake_clock.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using base::filepath::Join;
using emstest::freshDir;

using clitest::Outcome;
using clitest::run;

// The warning reported for an envelope that sets no INCL_* flags. Several tests expect it word for
// word.
const char kMatrix[] = "no INCL_* flags set; falling back to the EMS 2.6 Fig. 3 transaction/file matrix";

TEST(Scan, EmptyFolderAndArgumentErrors) {
  std::string dir = freshDir("cmd_empty");
  Outcome r = run({"scan", dir});
  EXPECT_EQ(r.code, 0);
  // An empty folder is not an error: the command exits 0 with this single line.
  EXPECT_EQ(r.out, "no EMS transaction sets found.\n");

  // scan, watch and read each need exactly one directory. The error names the command from args[0]
  // and exits with status 1.
  for (auto args : std::vector<std::vector<std::string>>{{"scan"}, {"scan", dir, dir}, {"watch"}, {"read", "a", "b"}}) {
    Outcome bad = run(args);
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err, "ostrel " + args[0] + ": need exactly one directory\n");
  }
  Outcome missing = run({"scan", Join(dir, "nope")});
  EXPECT_EQ(missing.code, 1);
  // A folder that is not found also gets a hint to run discover.
  EXPECT_EQ(missing.err, "ostrel scan: directory not found: " + Join(dir, "nope") +
                             "\n  run 'ostrel discover' to find the export directory on this machine\n");
  // "Q:exports" is rewritten as Q:\exports. A note is printed before the error, and the same
  // rewrite is repeated as a hint line under it.
  Outcome repaired = run({"read", "Q:exports"});
#ifdef _WIN32
  // There the drive letter is one the program does not have.
  EXPECT_EQ(repaired.err,
            "note: read Q:exports as Q:\\exports (a shell probably removed the backslash)\n"
            "ostrel read: drive Q: is not there for this program, so Q:\\exports cannot be read: a drive mapped in a "
            "user's session is not seen by the background service; choose the folder by its network path "
            "(\\\\server\\share\\...) in Halvern Torvik Connect\n"
            "  read Q:exports as Q:\\exports (a shell probably removed the backslash)\n");
#else
  // Off Windows the rewritten path is simply a folder that does not exist, so the usual not-found
  // error and the discover hint follow.
  EXPECT_EQ(repaired.err,
            "note: read Q:exports as Q:\\exports (a shell probably removed the backslash)\n"
            "ostrel read: directory not found: Q:\\exports\n"
            "  read Q:exports as Q:\\exports (a shell probably removed the backslash)\n"
            "  run 'ostrel discover' to find the export directory on this machine\n");
#endif
  // A zero or negative -interval is rejected before any scan, so nothing reaches stdout.
  for (std::string interval : {"0s", "-5s"}) {
    Outcome busy = run({"watch", "-interval", interval, dir});
    EXPECT_EQ(busy.code, 1);
    EXPECT_EQ(busy.err, "ostrel watch: -interval must be longer than zero, not " + interval + "\n");
    EXPECT_EQ(busy.out, "");
  }
  // A negative quiet period would make a half-written set ready at once.
  for (std::string cmd : {"scan", "watch", "read", "report", "convert"}) {
    Outcome negative = run({cmd, "-quiet", "-1s", dir});
    EXPECT_EQ(negative.code, 1) << cmd;
    EXPECT_EQ(negative.err, "ostrel " + cmd + ": -quiet must be zero or longer, not -1s\n");
    EXPECT_EQ(negative.out, "") << cmd;
  }
  // An unknown flag exits with status 2; -h exits with status 0.
  EXPECT_EQ(run({"scan", "-bogus", dir}).code, 2);
  EXPECT_EQ(run({"scan", "-h"}).code, 0);
}

TEST(Scan, OnceSettledAndVerbose) {
  std::string dir = freshDir("cmd_scan");
  // Set 12345 gains a VEH table and a DBT stub. Set 22 is left without its TTL file, as the
  // expected "missing TTL" line shows.
  emstest::writeEstimate(dir, "12345", {"VEH"});
  emstest::writeStub(dir + "/12345V.VEH");
  emstest::writeStub(dir + "/12345V.DBT");
  emstest::writeEstimate(dir, "22", {"TTL"});

  // On a single scan every set is seen only once, so 12345 is reported unstable rather than ready
  // and a note suggests -settle.
  Outcome once = run({"scan", dir});
  EXPECT_EQ(once.code, 0);
  EXPECT_EQ(once.out, std::string("12345      unstable     Estimate                   vendor=C  supp=0   ro=RO-1\n"
                                  "    - files changed since the previous scan\n"
                                  "    ! ") + kMatrix + "\n" +
                          "22         incomplete   Estimate                   vendor=C  supp=0   ro=RO-1\n"
                          "    - missing TTL\n"
                          "    ! " + kMatrix + "\n"
                          "\n2 set(s), 0 ready\n"
                          "\nnote: readiness needs two observations; re-run, or pass -settle.\n");

  // -settle with -quiet 0s lets 12345 become ready within this one run. Set 22 stays incomplete,
  // which gives "1 ready".
  Outcome settled = run({"scan", "-settle", "-quiet", "0s", "-v", dir});
  EXPECT_EQ(settled.code, 0);
  std::istringstream lines(settled.out);
  std::string first, reason, file;
  // With -v, the set line is followed by its reason line and then one line per file.
  std::getline(lines, first);
  std::getline(lines, reason);
  std::getline(lines, file);
  EXPECT_EQ(first, "12345      ready        Estimate                   vendor=C  supp=0   ro=RO-1");
  EXPECT_EQ(reason, std::string("    ! ") + kMatrix);
  // kind padded to 10, size right-aligned in 8, then the local time of day.
  EXPECT_TRUE(file.starts_with("      AD1             ")) << file;
  EXPECT_NE(settled.out.find("      DBT(VEH)   "), std::string::npos);
  EXPECT_TRUE(settled.out.ends_with("\n2 set(s), 1 ready\n")) << settled.out;
  // With -settle the two-observations note is not printed.
  EXPECT_EQ(settled.out.find("note:"), std::string::npos);
}

// Recomputes the set's hash outside the code under test. Files are sorted by extension, each
// contributes its kind, a NUL, its decimal size, a NUL and its bytes, and the hex SHA-256 of the
// whole feed is returned.
std::string independentHash(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> kp;
  for (const auto& e : fs::directory_iterator(dir)) {
    // substr(1) drops the leading dot of the extension.
    std::string ext = e.path().extension().string().substr(1);
    kp.emplace_back(ext, e.path().string());
  }
  // Sorting by kind first fixes the feed order. The command must use the same order for the two
  // hashes to match.
  std::sort(kp.begin(), kp.end());
  std::string feed;
  for (const auto& [kind, path] : kp) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    feed += kind + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
  }
  return base::HexEncode(crypto::Sha256Sum(feed));
}

TEST(Read, PrintsTransactionsAndCounts) {
  std::string dir = freshDir("cmd_read");
  auto env = emstest::estimateEnvelope();
  env["UNQFILE_ID"] = "";
  env["ESTFILE_ID"] = "E-9";
  emstest::writeEstimate(dir, "12345", {"AD1", "LIN", "TTL"}, env);
  emstest::writeTable(dir + "/12345A.AD1", {"INSD_LN", "INS_MEMO"}, {{"Smith", "call"}});
  // Without the memo file the set is still read; AD1 only gets a warning.
  fs::remove(dir + "/12345A.DBT");  // memos unavailable
  // Both lines carry number 1, which produces the duplicate-line warning. Their prices, 10.5 + 2 =
  // 12.5, match the TTL gross total of 12.5 written below.
  emstest::writeTable(dir + "/12345.LIN", {"LINE_NO", "ACT_PRICE"}, {{"1", "10.5"}, {"1", "2"}},
                      {{"LINE_NO", 'N', 3, 0}, {"ACT_PRICE", 'N', 9, 2}});
  emstest::writeTable(dir + "/12345.TTL", {"G_TTL_AMT"}, {{"12.5"}}, {{"G_TTL_AMT", 'N', 9, 2}});
  // The hash is taken after every file is written, so it covers exactly the files the command will
  // read.
  const std::string hash = independentHash(dir);

  Outcome r = run({"read", "-quiet", "0s", dir});
  EXPECT_EQ(r.code, 0);
  // The set line shows only the first 12 hex digits of the hash; the hash line shows all of them.
  EXPECT_EQ(r.out, "\n12345      Estimate             orig   vendor=C  lines=2   files=13  " + hash.substr(0, 12) +
                       "\n"
                       "    id: unq= est=E-9 ro=RO-1\n"
                       "    hash: " + hash + "\n" +
                       "     warn                   " + kMatrix + "\n" +
                       "     warn  AD1              memo text unavailable: memo file for 12345A.AD1: open " + Join(dir, "12345A.DBT") +
                       ": no such file or directory\n"
                       "     warn  ENV.UNQFILE_ID   absent; identity falls back to ESTFILE_ID and RO_ID\n"
                       "     warn  LIN.LINE_NO      line number 1 appears 2 times\n"
                       "\n1 read, 0 failed, 0 skipped\n");

  // -v adds per-file record and field counts, and -info adds findings at info level, such as the
  // total cross-check.
  Outcome verbose = run({"read", "-quiet", "0s", "-v", "-info", dir});
  EXPECT_NE(verbose.out.find("      ENV    1 record(s)    7 field(s)\n      AD1    1 record(s)    2 field(s)  [memos "
                             "unavailable]\n      AD2    1 record(s)    1 field(s)\n"),
            std::string::npos)
      << verbose.out;
  EXPECT_NE(verbose.out.find("     info  TTL              gross total 12.50, 2 priced lines summing 12.50\n"),
            std::string::npos);
}

TEST(Read, SkippedForcedFailedAndErrors) {
  std::string dir = freshDir("cmd_read_skip");
  auto env = emstest::estimateEnvelope();
  // With UNQFILE_ID and RO_ID empty, only ESTFILE_ID could identify the set. The set is also
  // written without TTL, so it is skipped as incomplete.
  env["UNQFILE_ID"] = env["RO_ID"] = "";
  emstest::writeEstimate(dir, "1", {"TTL"}, env);
  Outcome skipped = run({"read", "-quiet", "0s", dir});
  EXPECT_EQ(skipped.out, "1          skipped (incomplete)\n\n0 read, 0 failed, 1 skipped\n");

  // -force reads the incomplete set anyway. The identity error is reported, but the set still
  // counts as read.
  Outcome forced = run({"read", "-quiet", "0s", "-force", dir});
  EXPECT_NE(forced.out.find("    hash: "), std::string::npos);
  EXPECT_EQ(forced.out.find("    id: "), std::string::npos);  // no unique or estimate file id
  EXPECT_NE(forced.out.find("    ERROR  ENV              no UNQFILE_ID, ESTFILE_ID or RO_ID; the transaction cannot "
                            "be identified\n"),
            std::string::npos);
  EXPECT_TRUE(forced.out.ends_with("        -> has errors; the service converts and sends it all the same\n\n1 read, 0 failed, 0 skipped\n"))
      << forced.out;

  // A one-byte LIN cannot hold a table header, so reading the set fails.
  std::ofstream(dir + "/1.LIN", std::ios::trunc) << "x";
  Outcome failed = run({"read", "-quiet", "0s", "-force", dir});
  EXPECT_TRUE(failed.out.starts_with("1          FAILED: transaction 1: dbf " + Join(dir, "1.LIN") + ": read header")) << failed.out;
  EXPECT_TRUE(failed.out.ends_with("\n0 read, 1 failed, 0 skipped\n"));
  // A failed set is counted in the summary but does not change the exit status.
  EXPECT_EQ(failed.code, 0);

  std::string quiet = freshDir("cmd_read_info");
  // This envelope has no INCL_* flags, so the matrix warning appears even though nothing else is
  // wrong.
  emstest::writeEnvelope(quiet + "/5.ENV", {{"TRANS_TYPE", "C"}, {"UNQFILE_ID", "U"}, {"EST_SYSTEM", "M"}});
  Outcome none = run({"read", "-quiet", "0s", quiet});
  EXPECT_NE(none.out.find("    hash: "), std::string::npos);
  EXPECT_NE(none.out.find("\n     warn                   " + std::string(kMatrix)), std::string::npos);
}

TEST(Watch, PrintsChangesAndGone) {
  std::string dir = freshDir("cmd_watch");
  emstest::writeEstimate(dir, "1");
  ems::Scanner scanner = ems::NewScanner(dir);
  // With a quiet period of zero, the second observation is enough to make the set ready.
  scanner.Quiet = std::chrono::seconds(0);
  std::istringstream in;
  std::ostringstream out, err;
  Env env{in, out, err};
  int turn = 0;
  // The callback runs after each scan. Scan 1 sees the set unstable and scan 2 sees it ready,
  // after which the folder is removed. Scan 3 fails on the missing folder and reports on err. The
  // folder then returns empty, and scan 4 reports the set gone. Returning true at turn 4 ends the
  // loop.
  watchLoop(scanner, env, false, [&] {
    ++turn;
    if (turn == 2) fs::remove_all(dir);        // after the second scan
    if (turn == 3) fs::create_directory(dir);  // a scan error, then back
    return turn == 4;
  });
  std::string o = out.str();
  // Each line starts with the local time of day (hh:mm:ss) and two blanks.
  std::vector<std::string> lines;
  std::istringstream ls(o);
  for (std::string l; std::getline(ls, l);)
    if (l.size() > 10 && l[2] == ':' && l[5] == ':') lines.push_back(l.substr(10));
  ASSERT_EQ(lines.size(), 3u) << o;
  EXPECT_TRUE(lines[0].starts_with("1          unstable     Estimate"));
  EXPECT_TRUE(lines[1].starts_with("1          ready        Estimate"));
  EXPECT_EQ(lines[2], "1          gone");
  EXPECT_TRUE(err.str().starts_with("scan: scan " + dir + ": open ")) << err.str();
}

// How long one wait of the watch between scans lasts on clock, which moves
// a second at a time while the wait is pending (at most an hour); stopped
// tells what the wait returned.
base::Duration waited(base::FakeClock& clock, const std::function<bool()>& waitNext, bool& stopped) {
  // The wait runs on its own thread while this thread polls every millisecond. The result is fake
  // clock time, never real time.
  const base::Duration start = clock.Monotonic();
  auto wait = std::async(std::launch::async, waitNext);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (wait.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    // The fake-hour and 20-real-second limits stop a wait that would never end from hanging the
    // test. The 24-hour advance releases its thread so get() can return.
    if (clock.Monotonic() - start >= std::chrono::hours(1) || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the wait did not end";
      clock.Advance(std::chrono::hours(24));  // lets it go
      break;
    }
    // The clock moves only while a timer is pending. The time measured is therefore exactly how
    // far ahead the wait's timer lay, and a wait that returns without setting a timer measures 0.
    if (clock.PendingTimers() > 0) clock.Advance(std::chrono::seconds(1));
  }
  stopped = wait.get();
  return clock.Monotonic() - start;
}

// The watch scans on a grid of its interval. A tick that falls due while a
// scan runs starts the next scan at once, and the ticks a long scan missed
// collapse into that one.
TEST(Watch, ALateTickStartsTheNextScanAtOnce) {
  using namespace std::chrono_literals;
  base::FakeClock clock;
  // Cancelling stop must end a pending or later wait, which the last check confirms.
  auto [stop, cancel] = base::WithCancel(base::Context::Background());
  auto waitNext = watchTicks(clock, 10s, stop);  // ticks at 10s, 20s, 30s, ...
  bool stopped = true;
  EXPECT_EQ(waited(clock, waitNext, stopped), 10s) << "the first tick";
  EXPECT_FALSE(stopped);
  clock.Advance(15s);  // a scan until 25s: the tick at 20s fell due during it
  EXPECT_EQ(waited(clock, waitNext, stopped), 0s) << "the tick that fell due";
  EXPECT_EQ(waited(clock, waitNext, stopped), 5s) << "then the grid's next, at 30s";
  // The clock was at 30s, so the scan runs until 62s.
  clock.Advance(32s);  // until 62s: 40s, 50s and 60s missed
  EXPECT_EQ(waited(clock, waitNext, stopped), 0s) << "one tick for the three missed";
  EXPECT_EQ(waited(clock, waitNext, stopped), 8s) << "then 70s";
  cancel();
  EXPECT_EQ(waited(clock, waitNext, stopped), 0s);
  EXPECT_TRUE(stopped) << "a stop ends the wait";
}

TEST(DumpEnv, Manifest) {
  std::string dir = freshDir("cmd_dumpenv");
  // TRANS_TYPE P with no INCL_* flags yields a manifest from the matrix: ENV and LIN.
  emstest::writeEnvelope(dir + "/P.ENV", {{"TRANS_TYPE", "P"}, {"EST_SYSTEM", "m"}, {"SUPP_NO", "2"},
                                          {"STATUS", "F"}, {"CREATE_DT", "20250301"}, {"CREATE_TM", "093015"}});
  Outcome p = run({"dump", "-env", Join(dir, "P.ENV")});
  EXPECT_EQ(p.code, 0);
  // The expected lines show the vendor upper-cased, the status code given in words, and CREATE_DT
  // and CREATE_TM joined into one timestamp. Envelope fields that were never written print empty.
  EXPECT_EQ(p.out, Join(dir, "P.ENV") + "\n\n"
                   "  transaction   Parts Price Change (P)\n"
                   "  vendor        M\n"
                   "  EMS version   \n"
                   "  unique file   \n"
                   "  estimate file \n"
                   "  repair order  \n"
                   "  supplement    2\n"
                   "  status        in progress\n"
                   "  created       2025-03-01 09:30:15\n"
                   "\n  manifest (from the EMS 2.6 Fig. 3 matrix; this envelope has no flags)\n"
                   "    ENV\n    LIN\n"
                   "  ! " + std::string(kMatrix) + "\n");

  // An unknown transaction type still gets a manifest when INCL_* flags are set: INCL_ADMIN adds
  // AD1 and AD2, and INCL_VENDR adds VEN.
  emstest::writeEnvelope(dir + "/F.ENV", {{"TRANS_TYPE", "Q"}, {"INCL_VENDR", "T"}, {"INCL_ADMIN", "T"}});
  Outcome f = run({"dump", "-env", Join(dir, "F.ENV")});
  EXPECT_NE(f.out.find("  transaction   Unknown (Q) (Q)\n"), std::string::npos);
  EXPECT_TRUE(f.out.ends_with("\n  manifest (from the envelope's INCL_* flags)\n    ENV\n    AD1\n    AD2\n    VEN\n"
                              "  ! unrecognised transaction type \"Q\"\n"))
      << f.out;
}

TEST(Discover, ListsAdviseAndHints) {
  std::string root = freshDir("cmd_discover");
  // Only root/CCC/EMS holds an envelope; root/inbound holds a lone LIN.
  emstest::writeEstimate(root + "/CCC/EMS", "1");
  fs::create_directories(root + "/inbound");
  emstest::writeStub(root + "/inbound/1.LIN");

  // The -roots value has surrounding blanks and a trailing comma. The search line shows just root,
  // so entries are trimmed and empty ones dropped.
  Outcome likely = run({"discover", "-roots", " " + root + " , ", "-depth", "0", "-timeout", "30s"});
  EXPECT_EQ(likely.code, 0);
  std::string head = "searching " + root + " (depth 0, giving up after 30s)\n\nFound 1 likely export directory:\n\n  " +
                     Join(root, "CCC", "EMS") + "\n     1 envelope(s), 13 EMS file(s): AD1 AD2 ENV LIN PFH PFL PFM PFO PFP PFT "
                     "STL TTL VEH\n     most recent file 0s ago (";
  EXPECT_TRUE(likely.out.starts_with(head)) << likely.out;
  EXPECT_TRUE(likely.out.ends_with(")\n\nTo install against the most likely one:\n\n  .\\Install-Ostrel.ps1 -EmsPath '" +
                                   Join(root, "CCC", "EMS") + "'\n\nOr open the panel and pick it there:\n\n  ostrel ui\n\n"
                                   "Confirm it in CCC ONE: Configure > Machine Settings > File Export.\n"))
      << likely.out;

  // The folder pastes as one PowerShell argument, whatever quotes its name
  // holds: PowerShell takes the typographic single quotes for quotes too.
  // (The test's file writers take names in the Windows code page, so the
  // typographic ones are left to Linux.)
#ifdef _WIN32
  const std::string open = "'", close = "'";
#else
  // Opening and closing typographic quotes are put in reversed order in the name.
  const std::string open = "\u2019", close = "\u2018";
#endif
  std::string quoted = freshDir("cmd_discover_quote");
  // The folder name holds quotes around text that would run as a command if the quoting broke.
  emstest::writeEstimate(Join(quoted, "O'Brien Collision", "x" + open + "; Remove-Item -Recurse ~; " + close), "1");
  Outcome q = run({"discover", "-roots", quoted});
  // Inside the single-quoted argument, each quote character is doubled: ' becomes '', and each
  // typographic quote is likewise written twice.
  EXPECT_NE(q.out.find("\n  .\\Install-Ostrel.ps1 -EmsPath '" +
                       Join(quoted, "O''Brien Collision", "x" + open + open + "; Remove-Item -Recurse ~; " + close + close) +
                       "'\n\n"),
            std::string::npos)
      << q.out;

  // -all also lists the envelope-less inbound folder, with a note that it may be an inbound
  // directory.
  Outcome all = run({"discover", "-all", "-roots", root});
  EXPECT_NE(all.out.find("Found 2 directories holding EMS files, 1 of them likely export directories:"),
            std::string::npos)
      << all.out;
  EXPECT_NE(all.out.find("     0 envelope(s), 1 EMS file(s): LIN\n"), std::string::npos);
  EXPECT_NE(all.out.find("     no .ENV present, so this may be an inbound directory\n\n"), std::string::npos);

  Outcome none = run({"discover", "-roots", Join(root, "inbound")});
  EXPECT_EQ(none.code, 0);
  // With no flags given, the search defaults to depth 6 and a two-minute limit.
  EXPECT_EQ(none.out, "searching " + Join(root, "inbound") + " (depth 6, giving up after 2m0s)\n\n"
                      "No EMS export directory found.\n\nThat usually means one of:\n"
                      "  - the directory is a UNC path this machine has not mapped;\n"
                      "    pass it directly, e.g. -roots '\\\\fileserver\\CCC'\n"
                      "  - CCC ONE has never written an extract. Check\n"
                      "    Configure > Machine Settings > EMS Extract Preferences;\n"
                      "  - the path is outside the roots searched. The exact value is in\n"
                      "    Configure > Machine Settings > File Export.\n");
}

// What a search cut short by its time limit, or one that found files
// dated ahead of this PC's clock, really says.
TEST(Discover, SaysWhatTheSearchReallyFound) {
  // A fixed instant keeps the output independent of the real clock. A Newest two hours after it
  // must print as "dated 2h0m0s ahead".
  const ems::Time now = ems::Time::FromUnixNano(1'790'000'000'000'000'000);
  discover::Candidate likely{.Dir = "/x/EMS", .Envelopes = 1, .Files = 2, .Kinds = {"ENV", "LIN"},
                             .Newest = now.Add(std::chrono::hours(2))};
  discover::Candidate inbound{.Dir = "/x/in", .Envelopes = 0, .Files = 1, .Kinds = {"LIN"}};
  const std::string further =
      "The search stopped at its time limit of 1ms before it had looked everywhere.\n"
      "Search further with a longer limit (-timeout 10m), or name the folders to search with -roots.\n\n";
  // Each text in says must appear in the output, and each text in never must not.
  struct Case {
    const char* what;
    searchShown shown;
    std::vector<std::string> says, never;
  } cases[] = {
      {"cut short, something found",
       {.found = {likely}, .cutShort = true, .limit = std::chrono::milliseconds(1), .now = now},
       {"Found 1 likely export directory:", further + "To install against the first of the folders found so far:\n",
        "     most recent file dated 2h0m0s ahead of this PC's clock ("},
       {"most likely", " ago ("}},
      {"cut short, nothing found",
       {.cutShort = true, .limit = std::chrono::milliseconds(1), .now = now},
       {"No EMS export directory found in the part searched.\n\n" + further +
        "If a whole search finds nothing, that usually means one of:\n"},
       {"Install-Ostrel"}},
      {"whole, only folders without an envelope",
       {.found = {inbound}, .all = true, .limit = std::chrono::minutes(2), .now = now},
       {"Found 1 directory holding EMS files, 0 of them likely export directories:",
        "None holds an envelope (.ENV). To install against the first one anyway:\n"},
       {"most likely", "stopped"}},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    // printSearch is given the search result directly, so no folders are searched.
    printSearch(c.shown, out);
    for (const std::string& said : c.says) EXPECT_NE(out.str().find(said), std::string::npos) << c.what << ":\n" << out.str();
    for (const std::string& not_ : c.never) EXPECT_EQ(out.str().find(not_), std::string::npos) << c.what << ":\n" << out.str();
  }
}

}  // namespace
}  // namespace ostrel
