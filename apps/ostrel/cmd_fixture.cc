// fixture: a synthetic EMS set written into a folder, so the scanner, the
// reader and the conversion can be tried without an estimating system.
#include <ostream>

#include <fmt/format.h>

#include "base/flag.h"
#include "base/gofmt.h"
#include "base/text.h"
#include "commands.h"
#include "ems/emsgen/emsgen.h"
#include "emsdict/default_path.h"

namespace ostrel {
namespace {

// The comma-separated parts of s, trimmed and upper-cased, empty ones
// dropped.
std::vector<std::string> kindList(const std::string& s) {
  // For example, " lin, stl ,," becomes {"LIN", "STL"}.
  std::vector<std::string> out = base::SplitTrimmed(s, ',');
  for (auto& part : out) part = base::ToUpper(part);
  return out;
}

}  // namespace

// The flags are turned into emsgen options and the dictionary is loaded. Generate then writes the
// set into the one output directory, and each path it reports is printed.
base::Outcome cmdFixture(const std::vector<std::string>& args, Env& env) {
  base::FlagSet fs("fixture");
  std::string dict, stem, type, vendor, supp, omit;
  int lines = 0;
  bool noMemo = false, memo3 = false;
  fs.String("dict", &dict, "",
            "path to ems26_dictionary.json; defaults to the on-disk copy if found, else the embedded one");
  fs.String("stem", &stem, "TST0001", "transaction stem, 1-7 characters");
  fs.String("type", &type, "E", "transaction type: A E S P F C Z U");
  fs.String("vendor", &vendor, "C", "estimating platform: A=Audatex C=CCC M=Mitchell");
  fs.String("supp", &supp, "0", "supplement number; 0 is the original estimate");
  fs.Int("lines", &lines, 3, "damage lines to write into .LIN");
  fs.String("omit", &omit, "", "comma-separated kinds to leave out, e.g. LIN,STL (simulates a partial export)");
  fs.Bool("no-memo", &noMemo, false, "write the .DBF files but not their .DBT companions");
  fs.Bool("memo3", &memo3, false, "use the dBase III memo layout instead of dBase IV");
  if (auto st = fs.Parse(args, env.err); !st) return st;
  if (fs.Args().size() != 1) return base::Fail("need exactly one output directory");
  const std::string& dir = fs.Args()[0];

  // An empty -dict takes the default path. The flag's help says the embedded copy is used when no
  // file is found there.
  if (dict.empty()) dict = emsdict::DefaultDictPath();
  auto d = emsgen::LoadDictionary(dict);
  if (!d) return base::Fail(d.error());

  emsgen::Options o;
  o.Directory = dir;
  // Stem, type and vendor are upper-cased, so -type e and -type E ask for the same set.
  o.Stem = base::ToUpper(stem);
  o.TransactionType = base::ToUpper(type);
  o.Vendor = base::ToUpper(vendor);
  o.Supplement = supp;
  o.Lines = lines;
  o.Omit = kindList(omit);
  o.NoMemo = noMemo;
  // The value is 1 for the dBase III memo layout and 2 for dBase IV, which is the default.
  o.MemoLayout = memo3 ? 1 : 2;
  emsgen::Output written = emsgen::Generate(*d, o);
  // Paths are printed before the status is checked, so files that were written before a failure
  // are still listed.
  for (const auto& p : written.Paths) env.out << p << "\n";
  if (!written.Status) return written.Status;

  env.out << fmt::format("\n{} file(s) written to {}\n", written.Paths.size(), dir);
  // Omitted kinds are upper-cased by kindList, so -omit lin is reported as LIN.
  if (!o.Omit.empty())
    env.out << fmt::format("omitted {}; the envelope still vouches for them, so the set reads as incomplete.\n",
                           base::FormatList(o.Omit));
  return {};
}

}  // namespace ostrel
