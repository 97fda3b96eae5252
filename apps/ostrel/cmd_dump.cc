// dump: one dBase file as it is, header, descriptors and records, for
// looking at what an estimating system wrote. Reads only.
#include <fmt/format.h>

#include <ostream>

#include "base/flag.h"
#include "base/gofmt.h"
#include "base/utf8.h"
#include "commands.h"
#include "dbf/table.h"
#include "dump.h"
#include "inspect.h"

namespace ostrel {
namespace {

// A value for one line of the listing: over 70 bytes it keeps its first 67
// (never cutting a character in two) and "...", and carriage returns show
// as \r so a memo's line ends stay visible.
std::string shownValue(const std::string& s) {
  std::string out;
  if (s.size() > 70) {
    size_t at = 0;
    while (at < s.size()) {
      size_t w = base::DecodeRune(std::string_view(s).substr(at)).second;
      if (at + w > 67) break;
      at += w;
    }
    out = s.substr(0, at) + "...";
  } else {
    out = s;
  }
  std::string shown;
  shown.reserve(out.size());
  for (char c : out) {
    if (c == '\r')
      shown += "\\r";
    else
      shown += c;
  }
  return shown;
}

}  // namespace

base::Status DumpTable(const std::string& path, const DumpOptions& opts, const dbf::FileSource& files,
                       std::ostream& out) {
  auto opened = dbf::OpenWith(path, files);
  if (!opened) return base::Fail(opened.error());
  const dbf::Table& t = **opened;

  out << path << "\n";
  out << fmt::format("  dBase version 0x{:02X}   records {}   fields {}   last update {}\n", t.Version,
                     t.RecordCount(), t.Fields.size(), t.LastUpdate.DateString());
  if (t.HasMemo()) {
    if (auto why = t.MemoErr())
      out << "  memo: UNAVAILABLE (" << why->Message() << ")\n";
    else
      out << "  memo: present\n";
  }
  out << "\n  field        type  len  dec\n";
  for (const dbf::Field& f : t.Fields)
    out << fmt::format("  {}  {}   {:4d} {:4d}\n", base::PadRight(f.Name, 12), static_cast<char>(f.Type), f.Length,
                       f.Decimal);
  if (opts.schema) return {};

  out << "\n";
  int64_t printed = 0;
  // Every record is read, printed or not, so a damaged one further on is
  // still reported.
  return t.Each([&](int64_t i, const dbf::Record& r) -> base::Status {
    if (opts.n >= 0 && printed >= opts.n) return {};
    ++printed;
    out << "  --- record " << i << " ---\n";
    for (const dbf::Field& f : t.Fields) {
      dbf::TypedValue v = r.Interface(f);
      if (v.IsNone()) {
        if (!opts.nonEmpty) out << "    " << base::PadRight(f.Name, 12) << " -\n";
        continue;
      }
      out << "    " << base::PadRight(f.Name, 12) << " " << shownValue(v.String()) << "\n";
    }
    return {};
  });
}

base::Status cmdDump(const std::vector<std::string>& args, Env& env) {
  base::FlagSet fs("dump");
  DumpOptions opts;
  bool envelope = false;
  fs.Int("n", &opts.n, 5, "records to print; -1 for all");
  fs.Bool("schema", &opts.schema, false, "print the field descriptors and stop");
  fs.Bool("non-empty", &opts.nonEmpty, false, "print only fields that have a value");
  fs.Bool("env", &envelope, false, "interpret the file as an .ENV and show the manifest");
  if (auto st = fs.Parse(args, env.err); !st) return st;
  if (fs.Args().size() != 1) return base::Fail("need exactly one file");
  if (envelope) return dumpEnvelope(fs.Args()[0], env.out);
  return DumpTable(fs.Args()[0], opts, dbf::OSFiles(), env.out);
}

}  // namespace ostrel
