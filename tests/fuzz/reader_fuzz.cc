// Mutation fuzzing of the readers of outside text: the XML reader that
// identifies native documents, and the JSON readers of the configuration,
// the journal, the update notices and key list, the update record, the
// panel's request bodies and the heartbeat. Each round takes a seed of one
// format (round robin), mutates it with a fixed pseudo-random sequence and
// reads it the way the product does. Where a reader also writes its format,
// whatever it accepted must come back unchanged after writing and reading
// again. A crash, a sanitizer report, a broken round trip or a round that
// takes too long fails the run; the input at fault is written to the crash
// folder (crash-FORMAT) so it can be replayed.
//
//   reader_fuzz [--seconds S] [--rounds N] [--seed K] [--crash-dir DIR] [--replay FORMAT FILE]
#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "testing/fake_clock.h"
#include "base/encoding.h"
#include "base/gotime.h"
#include "bms/native.h"
#include "config/config.h"
#include "crypto/crypto.h"
#include "fuzz/mutate.h"
#include "queue/queue.h"
#include "status/status.h"
#include "update/notice.h"
#include "update/state.h"
#include "web/body.h"

namespace {

namespace fs = std::filesystem;

// The namespace the XML seeds declare and the XML tokens offer, so a mutation can move it into a
// document that had another namespace or none.
const char kBMS[] = "http://www.cieca.com/BMS";

// Shared by every JSON format in formats(). The tokens sit at and past the edges of numbers,
// escapes, durations and timestamps, with deep nesting and a byte order mark, so the readers'
// conversions are reached and not only the parser. head stays at the default 160.
const fuzz::Dictionary kJsonTokens{
    .bytes = {'"', '\\', '{', '}', '[', ']', ':', ',', '-', '+', '.', 'e', 'E', '0', '9', ' ', '\n', 0x00, 0x7F,
              0x80, 0xC3, 0xE2, 0xF0, 0xFF},
    .tokens = {"null", "true", "false", "0", "-0", "1e400", "-9223372036854775809", "9223372036854775807",
               "18446744073709551616", "0.5", "1E-7", "\"\"", "\"\\u0000\"", "\"\\ud800\"", "\"\\udc00\\ud800\"",
               "\\u00e9", "\\\"", "{}", "[]", "[[[[[[[[", "]]]]]]]]", "{\"a\":", "\"30m\"", "\"-1h\"", "\"1.5s\"",
               "\"9999999999h\"", "\"0\"", "\"1µs\"", "\"2026-12-16T09:00:00Z\"", "\"2026-12-16T09:00:00.123+05:30\"",
               "\"0000-01-01T00:00:00Z\"", "\"9999-12-31T23:59:60Z\"", "\"2026-02-30T25:61:00Z\"",
               "\"10000-01-01T00:00:00Z\"", "\"2026-12-16T09:00:00-23:59\"", "\"INTERVAL\"", "\"Interval\"",
               "\"ſhopId\"", "\"K\"", "\xEF\xBB\xBF"},
};

// head = 400 means half of the mutation positions fall within the first 400 bytes, where the seeds
// keep the elements the reader looks for, rather than within the default 160.
const fuzz::Dictionary kXmlTokens{
    .bytes = {'<', '>', '/', '?', '!', '&', ';', '"', '\'', '=', ':', ' ', '\n', 0x00, 0x80, 0xC3, 0xFF},
    .tokens = {"<", "</", "/>", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
               "<!DOCTYPE a [<!ENTITY e \"x\">]>", "<!DOCTYPE a SYSTEM \"file:///etc/passwd\">", "&e;", "&amp;",
               "&lt;", "&#0;", "&#x10FFFF;", "&#xD800;", "<![CDATA[", "]]>", "<!--", "-->", "xmlns=\"", kBMS,
               "xmlns:b=\"http://www.cieca.com/BMS\"", "b:", "<DocumentID>", "</DocumentID>", "<SupplementNum>",
               "</SupplementNum>", "-1", "99999999999999999999", "<BMSVer>", "</BMSVer>", "<DocumentInfo>",
               "</DocumentInfo>", "\xEF\xBB\xBF", "\xFE\xFF"},
    .head = 400,
};

// A scratch folder for the readers that take a directory.
fs::path gScratch;

// A missing or unreadable file gives an empty string rather than an error.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates, so a shorter input never keeps the tail of a longer one from an earlier round.
void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A reader that wrote something it then could not read back, or read it
// back differently.
[[noreturn]] void roundTripBroken(const char* format, const std::string& written);

// ---- the formats ---------------------------------------------------------

std::vector<std::string> xmlSeeds() {
  std::string ns = kBMS;
  // Four shapes: a default namespace with CDATA and entities, a prefixed namespace beside a second
  // one with its own DocumentID, a namespace other than kBMS, and a self-closing root with a
  // single-quoted xmlns.
  return {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VehicleDamageEstimateAddRq xmlns=\"" + ns +
          "\">\n  <DocumentInfo>\n    <BMSVer>6.0</BMSVer>\n    <DocumentID>EST-1</DocumentID>\n  "
          "</DocumentInfo>\n  <SupplementNum>2</SupplementNum>\n  <Memo><![CDATA[a < b & c]]>&amp;&#233;</Memo>\n"
          "</VehicleDamageEstimateAddRq>\n",
      "<b:Rq xmlns:b=\"" + ns +
          "\" xmlns:o=\"urn:other\"><!-- note --><?pi x?><b:DocumentID> 77 </b:DocumentID><o:DocumentID>x</o:DocumentID>"
          "<b:BMSVersion>5.2</b:BMSVersion><b:SupplementNum>0003</b:SupplementNum></b:Rq>",
      "<Rq xmlns=\"urn:elsewhere\"><DocumentID>1</DocumentID></Rq>",
      "<?xml version=\"1.0\"?><Rq xmlns='" + ns + "' a='1' b=\"&quot;\"/>",
  };
}

// Only an accepted document is checked. It must hold the input bytes exactly and a 64-character
// digest.
void exerciseXml(const std::string& in) {
  auto doc = bms::Identify("F.xml", in);
  if (!doc) return;
  if (doc->Bytes != in || doc->Digest.size() != 64) roundTripBroken("xml", in);
}

// Defaults, a config with every field set (quotes, backslashes, non-ASCII text, a timestamp with a
// fractional second and an offset), and hand-written JSON with other keys and a negative duration
// string.
std::vector<std::string> configSeeds() {
  config::Config full = config::Defaults();
  full.ShopID = "S-77";
  full.ShopName = "Main St \"Collision\" é";
  full.WatchDir = "C:\\CCC\\EMS";
  full.OutDir = "/srv/out";
  full.BackendURL = "https://b.example/";
  full.DiagnosticsEvery = config::Duration::Of(std::chrono::minutes(15));
  full.ProbeEvery = config::Duration{1500000000};
  full.SpoolMaxMB = 512;
  full.UpdateChannel = "beta";
  full.UpdateWindow = "01:00-05:00";
  full.NoAutoUpdate = true;
  full.EnrolledAt = base::ParseRFC3339("2026-03-01T14:05:00.5+01:00").value();
  full.AgentID = full.AgentToken = "agt_1";
  full.CredentialExpires = base::ParseRFC3339("2026-06-01T00:00:00Z").value();
  return {config::Defaults().Encode(), full.Encode(), "{\"interval\": 5000000000, \"keep\": \"-1h\"}"};
}

void exerciseConfig(const std::string& in) {
  writeAll(gScratch / "config.json", in);
  config::Loaded first = config::Load(gScratch.string());
  (void)first.config.Validate();
  // Nothing loaded means nothing to round trip. Otherwise the encoded config must load back equal.
  if (!first.status) return;
  const std::string written = first.config.Encode();
  writeAll(gScratch / "config.json", written);
  config::Loaded again = config::Load(gScratch.string());
  if (!again.status || !(again.config == first.config)) roundTripBroken("config", written);
}

// Builds a real journal through the queue with a fixed clock: one shipped entry, one failed,
// identified and described, one deferred. The earlier file is removed so Open starts empty.
std::vector<std::string> journalSeeds() {
  base::FakeClock clock(1797000000123456789);
  fs::path path = gScratch / "journal.json";
  fs::remove(path);
  auto opened = queue::Open(path.string(), clock);
  queue::Queue& q = *opened.queue;
  q.Note("a1", "12345", "CCC", 2, "2026.12.1");
  q.Advance("a1", queue::kShipped);
  q.Note("b2", "777", "native", 0, "2026.12.1");
  q.Fail("b2", base::Error("backend said \"no\""), false);
  q.Identify("b2", "EST-9");
  q.Describe("b2", "2019 Ford F-150");
  q.Note("c3", "spooled-c3", "spool", 0, "");
  q.Defer("c3", std::chrono::minutes(90));
  (void)q.Save();
  return {readAll(path), "{\"version\":1,\"entries\":null}"};
}

void exerciseJournal(const std::string& in) {
  auto decoded = queue::Decode(in);
  fs::path path = gScratch / "journal.json";
  // Removes every file whose name starts with journal.json, so that whatever an earlier round's
  // Open or Save left beside the journal cannot feed this round.
  for (const auto& e : fs::directory_iterator(gScratch))
    if (e.path().filename().string().starts_with("journal.json")) fs::remove(e.path());
  writeAll(path, in);
  base::FakeClock clock(1797000000000000000);
  auto opened = queue::Open(path.string(), clock);
  if (!opened.queue) return;
  // The service's reader and the panel's must agree on every file: on the
  // entries both keep (the service names those it drops), and on a file
  // that neither can read.
  if (!decoded) {
    if (opened.status.has_value()) roundTripBroken("journal", in);
    return;
  }
  if (opened.queue->Entries() != *decoded) roundTripBroken("journal", in);
  // Force a save of the same entries and read it back.
  opened.queue->Note("fuzz-extra", "X", "CCC", 0, "");
  opened.queue->Forget("fuzz-extra");
  if (!opened.queue->Save()) return;
  std::string written = readAll(path);
  auto again = queue::Decode(written);
  // The saved file is compared with what the panel's decoder read from the input, not with the
  // queue's own view.
  if (!again || *again != *decoded) roundTripBroken("journal", written);
}

struct Signers {
  crypto::Ed25519KeyPair root, signer;
};
const Signers& signers() {
  // Generated once per process, so every round signs with the same keys. root signs key lists and
  // signer signs releases.
  static const Signers s{crypto::Ed25519Generate().value(), crypto::Ed25519Generate().value()};
  return s;
}

// The signed message is the context bytes followed by the body; the signature is returned as
// Base64.
std::string signedBy(const crypto::Ed25519KeyPair& key, std::string_view context, std::string_view body) {
  std::string message(context);
  message += body;
  return base::Base64Encode(crypto::Ed25519Sign(key.seed, message).value());
}

// A fixed time, so the seeds' published and expiry dates are judged the same way on every run.
const base::Time kNow = base::ParseRFC3339("2026-12-16T09:00:00Z").value();

// A release notice, and a key list holding the real signer key, a filler key and text after the
// JSON.
std::vector<std::string> noticeSeeds() {
  return {
      "{\"product\":\"halvern-torvik-connect\",\"channel\":\"stable\",\"version\":\"2026.12.1\",\"platform\":"
      "\"linux/amd64\",\"msi\":{\"url\":\"msi/a.msi\",\"sha256\":\"" +
          std::string(64, 'a') +
          "\",\"size\":1048576},\"published\":\"2026-12-01T00:00:00Z\",\"expires\":\"2027-01-01T00:00:00Z\","
          "\"urgent\":true}\n",
      "{\"keys\":[\"" + base::Base64Encode(signers().signer.publicKey) +
          "\",\"" + base::Base64Encode(std::string(32, 'k')) + "\"],\"expires\":\"2027-06-01T00:00:00Z\"} trailing",
  };
}

// Both signed documents: the mutated text is signed first, so the reading
// past the signature check is what gets exercised.
void exerciseNotice(const std::string& in) {
  // Each call gets a signature made with the very key it is told to trust, so only the reading
  // after the check can reject. Both results are dropped; a crash or sanitizer report is the
  // fault.
  const Signers& s = signers();
  (void)update::VerifyKeys(in, signedBy(s.root, update::kKeyListContext, in), {s.root.publicKey}, kNow);
  (void)update::verifyRelease(in, signedBy(s.signer, update::kReleaseContext, in), {s.signer.publicKey}, "stable",
                              "linux/amd64", kNow);
}

// Saves a filled-in state to scratch and uses the file it wrote, so the seed is in the writer's
// own layout.
std::vector<std::string> updateStateSeeds() {
  update::State st;
  st.Version = "2026.12.1";
  st.Attempts = 2;
  st.Result = "failed";
  st.ExitCode = 1603;
  st.Started = kNow;
  st.Finished = base::ParseRFC3339("2026-12-16T09:01:02.25-05:00").value();
  st.Log = "C:\\ProgramData\\ostrel\\updates\\install.log";
  st.Detail = "installer said \"no\"";
  st.InstallerPid = 4242;
  (void)st.Save(gScratch.string());
  return {readAll(update::StateFile(gScratch.string()))};
}

void exerciseUpdateState(const std::string& in) {
  writeAll(update::StateFile(gScratch.string()), in);
  // LoadState gives a State for any input, so every round that can save goes on to the round trip.
  update::State first = update::LoadState(gScratch.string());
  if (!first.Save(gScratch.string())) return;
  std::string written = readAll(update::StateFile(gScratch.string()));
  if (!(update::LoadState(gScratch.string()) == first)) roundTripBroken("state", written);
}

// Field names in different case and a null value, alongside the two real request shapes.
std::vector<std::string> panelSeeds() {
  return {"{\"everyMinutes\":30,\"redact\":true,\"autoUpdate\":false}",
          "{\"email\":\"ann@shop.example\",\"password\":\"p\\u00e9\",\"backend\":\"https://b.example\"}",
          "{\"EVERYMINUTES\":null}"};
}

// Every input goes to both body readers, whichever seed it came from.
void exercisePanel(const std::string& in) {
  web::Request req;
  req.method = "POST";
  req.body = in;
  (void)web::settingsBody(req);
  (void)web::signInBody(req);
}

// One heartbeat with every field set, including quotes, backslashes and a resend record.
std::vector<std::string> heartbeatSeeds() {
  status::Status s;
  s.At = kNow;
  s.State = "running";
  s.Dir = "C:\\CCC\\EMS";
  s.ScanError = "access \"denied\"";
  s.Version = "2026.12.1";
  s.Interval = std::chrono::minutes(30);
  s.PID = 99;
  s.Arriving = 2;
  s.Resends["12345"] = {"sent", kNow, {"EST-1", "EST-2"}};
  s.SignIn = "needed";
  s.SignInToken = "tok";
  s.Waiting = 3;
  return {s.Encode()};
}

// The heartbeat goes through the status file as it does in the product; an unreadable or
// unwritable input ends the round.
void exerciseHeartbeat(const std::string& in) {
  writeAll(gScratch / "status.json", in);
  auto first = status::Read(gScratch.string());
  if (!first) return;
  if (!status::Write(gScratch.string(), *first)) return;
  std::string written = readAll(gScratch / "status.json");
  auto again = status::Read(gScratch.string());
  if (!again || !(*again == *first)) roundTripBroken("heartbeat", written);
}

// pool is filled once in main from seeds and is also the donor list for splices; rounds counts
// rounds finished without fault, for the summary.
struct Format {
  const char* name;
  std::function<std::vector<std::string>()> seeds;
  void (*exercise)(const std::string&);
  const fuzz::Dictionary* dict;
  std::vector<std::string> pool;
  uint64_t rounds = 0;
};

// The order here is the round robin: round n exercises entry n % 7.
std::vector<Format> formats() {
  return {
      {"xml", xmlSeeds, exerciseXml, &kXmlTokens},
      {"config", configSeeds, exerciseConfig, &kJsonTokens},
      {"journal", journalSeeds, exerciseJournal, &kJsonTokens},
      {"notice", noticeSeeds, exerciseNotice, &kJsonTokens},
      {"state", updateStateSeeds, exerciseUpdateState, &kJsonTokens},
      {"panel", panelSeeds, exercisePanel, &kJsonTokens},
      {"heartbeat", heartbeatSeeds, exerciseHeartbeat, &kJsonTokens},
  };
}

// Set just before a round runs and cleared after it, so a death outside a round saves nothing. In
// replay it stays set.
const std::string* gCurrent = nullptr;
const char* gFormat = "";
std::string gCrashDir = ".";

// Overwrites any earlier crash file of the same format. Reached from the sanitizer's death
// callback, from a broken round trip and from a round that takes too long.
void saveInput() {
  if (!gCurrent) return;
  std::string path = gCrashDir + "/crash-" + gFormat;
  writeAll(path, *gCurrent);
  std::fprintf(stderr, "reader_fuzz: input written to %s\n", path.c_str());
}

// Prints the text that failed to read back, but saveInput writes the round's input, so replaying
// that file repeats the whole round.
void roundTripBroken(const char* format, const std::string& written) {
  std::fprintf(stderr, "reader_fuzz: %s: read back differently after writing:\n%s\n", format, written.c_str());
  saveInput();
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const fuzz::Options opts = fuzz::ParseOptions(argc, argv);
  const double seconds = opts.seconds;
  const uint64_t rounds = opts.rounds, seed = opts.seed;
  gCrashDir = opts.crashDir;
  // Replay needs exactly a format and a file; any other count leaves both empty and the program
  // fuzzes instead.
  const std::string replayFormat = opts.replay.size() == 2 ? opts.replay[0] : "";
  const std::string replayFile = opts.replay.size() == 2 ? opts.replay[1] : "";
  // A memory file system where there is one: the readers that save flush to disk.
  const fs::path scratchRoot = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  // The process id keeps concurrent runs from sharing files.
  gScratch = scratchRoot / ("reader_fuzz-" + std::to_string(::getpid()));
  fs::create_directories(gScratch);
  std::vector<Format> all = formats();
  // Seeds are built only now because the journal and update state seeds write into gScratch.
  for (Format& f : all) f.pool = f.seeds();

  if (!replayFormat.empty()) {
    for (Format& f : all)
      if (replayFormat == f.name) {
        std::string in = readAll(replayFile);
        gFormat = f.name;
        gCurrent = &in;
        f.exercise(in);
        std::printf("replayed without fault\n");
        fs::remove_all(gScratch);
        return 0;
      }
    std::fprintf(stderr, "reader_fuzz: no format %s\n", replayFormat.c_str());
    // An unknown format name exits with 2, apart from the 1 of a failing round.
    return 2;
  }
  // Set only for fuzzing rounds, not for a replay.
  __sanitizer_set_death_callback(saveInput);

  fuzz::Rng rng{seed};
  auto start = std::chrono::steady_clock::now();
  uint64_t n = 0;
  for (; n < rounds; ++n) {
    // The clock is read every 64 rounds: rounds 0, 64, 128 and so on.
    if ((n & 63) == 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
      break;
    Format& f = all[n % all.size()];
    // The seed is copied so the pool stays unmutated, and the pool also gives the donors.
    std::string in = f.pool[rng.Below(f.pool.size())];
    fuzz::Mutate(in, rng, f.pool, *f.dict);
    gFormat = f.name;
    gCurrent = &in;
    auto t0 = std::chrono::steady_clock::now();
    f.exercise(in);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (took > 10.0) {  // a hang, not a busy machine
      std::fprintf(stderr, "reader_fuzz: %s round %llu took %.1fs\n", f.name, static_cast<unsigned long long>(n),
                   took);
      saveInput();
      return 1;
    }
    gCurrent = nullptr;
    ++f.rounds;
  }
  fs::remove_all(gScratch);
  // Prints the total and each format's count, for example "xml 143, config 143, ...".
  std::printf("reader_fuzz: %llu rounds (", static_cast<unsigned long long>(n));
  for (size_t i = 0; i < all.size(); i++)
    std::printf("%s%s %llu", i ? ", " : "", all[i].name, static_cast<unsigned long long>(all[i].rounds));
  std::printf("), no fault\n");
  return 0;
}
