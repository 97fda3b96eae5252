// dump: one dBase file as it is, header, descriptors and records, for
// looking at what an estimating system wrote. Reads only.
#include <fmt/format.h>

#include <charconv>
#include <ostream>
#include <string_view>
#include <vector>

#include "base/flag.h"
#include "base/gofmt.h"
#include "base/text.h"
#include "base/utf8.h"
#include "commands.h"
#include "dbf/table.h"
#include "dump.h"
#include "inspect.h"

namespace ostrel {
namespace {

// The listing is gathered in one large buffer and handed to the stream a
// megabyte at a time: a table of 200,000 records makes nearly 200 MB of text,
// and the stream's own per-call cost and small writes would dominate.
class Listing {
 public:
  explicit Listing(std::ostream& out) : out_(out) { buf_.reserve(kFlushAt + kFlushAt / 8); }
  ~Listing() { Flush(); }

  Listing& operator<<(std::string_view s) {
    buf_ += s;
    return *this;
  }
  Listing& operator<<(char c) {
    buf_ += c;
    return *this;
  }
  Listing& operator<<(int64_t v) {
    char b[24];
    buf_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
    return *this;
  }
  void Value(const dbf::TypedValue& v);
  // Called after each record, so the buffer never holds much more than
  // kFlushAt.
  void MaybeFlush() {
    if (buf_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  void text(std::string_view s);

  std::ostream& out_;
  std::string buf_;
};

// A value in its ordinary text form, numbers written straight into the
// buffer.
void Listing::Value(const dbf::TypedValue& v) {
  switch (v.kind()) {
    case dbf::TypedValue::Kind::Text:
    case dbf::TypedValue::Kind::Memo: text(v.AsText()); return;
    case dbf::TypedValue::Kind::Int: *this << v.AsInt(); return;
    case dbf::TypedValue::Kind::Real:
      // The decimal the field holds, as the document carries it; a double
      // would print 20 nines as 1e+20.
      if (!v.AsDecimal().empty())
        buf_ += v.AsDecimal();
      else
        base::AppendReal(buf_, v.AsReal());
      return;
    case dbf::TypedValue::Kind::Bool: buf_ += v.AsBool() ? "true" : "false"; return;
    default: text(v.String()); return;
  }
}

// Over 70 bytes a value keeps its first 67 (never cutting a character in
// two) and "...", and carriage returns show as \r so a memo's line ends
// stay visible; other control bytes show escaped, so that a value cannot
// move the terminal's cursor or hide text.
void Listing::text(std::string_view s) {
  std::string_view shown = s;
  if (s.size() > 70) {
    size_t at = 0;
    while (at < s.size()) {
      size_t w = base::DecodeRune(s.substr(at)).second;
      if (at + w > 67) break;
      at += w;
    }
    shown = s.substr(0, at);
  }
  base::AppendShowingControls(buf_, shown);
  if (s.size() > 70) buf_ += "...";
}

}  // namespace

base::Outcome DumpTable(const std::string& path, const DumpOptions& opts, const dbf::FileSource& files,
                       std::ostream& out) {
  auto opened = dbf::OpenWith(path, files);
  if (!opened) return base::Fail(opened.error());
  const dbf::Table& t = **opened;

  Listing l(out);
  l << path << '\n';
  l << fmt::format("  dBase version 0x{:02X}   records {}   fields {}   last update {}\n", t.Version,
                   t.RecordCount(), t.Fields.size(), t.LastUpdate.DateString());
  for (const dbf::Flaw& flaw : t.Flaws) l << "  ! " << flaw.Message << '\n';
  if (t.HasMemo()) {
    if (auto why = t.MemoErr())
      l << "  memo: UNAVAILABLE (" << why->Message() << ")\n";
    else
      l << "  memo: present\n";
  }
  l << "\n  field        type  len  dec\n";
  for (const dbf::Field& f : t.Fields)
    l << fmt::format("  {}  {}   {:4d} {:4d}\n", base::PadRight(f.Name, 12), static_cast<char>(f.Type), f.Length,
                     f.Decimal);
  if (opts.schema) return {};

  l << '\n';
  // "    NAME         " for each field, padded once rather than per value.
  std::vector<std::string> names;
  for (const dbf::Field& f : t.Fields) names.push_back("    " + base::PadRight(f.Name, 12) + " ");
  int64_t printed = 0;
  // Every record is read, printed or not, so a damaged one further on is
  // still reported.
  return t.Each([&](int64_t i, const dbf::Record& r) -> base::Outcome {
    if (opts.n >= 0 && printed >= opts.n) return {};
    ++printed;
    l << "  --- record " << i << " ---\n";
    for (size_t k = 0; k < t.Fields.size(); ++k) {
      dbf::TypedValue v = r.Interface(t.Fields[k]);
      if (v.IsNone() && t.Fields[k].Type == 'M') {
        // A memo that cannot be read is shown as such, never as an empty
        // field; the header already said why a whole memo file is missing.
        if (auto m = r.Memo(t.Fields[k].Name); !m) {
          const base::Error* cause = m.error().Cause();
          if (t.MemoErr())
            l << names[k] << "(memo text unavailable)\n";
          else
            l << names[k] << "(memo text unreadable: " << (cause ? *cause : m.error()).Message() << ")\n";
          continue;
        }
      }
      if (v.IsNone()) {
        if (!opts.nonEmpty) l << names[k] << "-\n";
        continue;
      }
      l << names[k];
      l.Value(v);
      l << '\n';
    }
    l.MaybeFlush();
    return {};
  });
}

base::Outcome cmdDump(const std::vector<std::string>& args, Env& env) {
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
