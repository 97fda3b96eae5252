#include "dbf/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "dbf/extent.h"
#include "platform/filesystem.h"

namespace dbf {
namespace {

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool isSep(char c) { return c == '/' || c == '\\'; }

bool isASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char upperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperASCII(a[i]) != upperASCII(b[i])) return false;
  return true;
}

// Go's io.ReadFull wording for a short read.
base::Error shortRead(size_t got) { return base::Error(got == 0 ? "EOF" : "unexpected EOF"); }

Date headerDate(const unsigned char* h) {
  int yy = h[1], month = h[2], day = h[3];
  if (month < 1 || month > 12 || day < 1 || day > 31) return Date();
  return Date::Normalized(yy < 70 ? 2000 + yy : 1900 + yy, month, day);
}

// The memo file for the table at path: path without its extension plus
// ".DBT", then ".dbt", then any spelling of that name in the folder, since
// Windows names ignore case and the export may have come from there.
std::unique_ptr<Memo> openMemo(const std::string& path, uint8_t version, const FileSource& files) {
  size_t sep = path.size();
  while (sep > 0 && !isSep(path[sep - 1])) --sep;
  std::string base = path.substr(sep);
  size_t dot = base.rfind('.');
  std::string stem = dot == std::string::npos ? path : path.substr(0, sep + dot);
  std::string dir = path.substr(0, sep);

  // When no spelling opens, the reason names the companion as the table
  // names it (".DBT"), unless another spelling is there but would not open.
  std::optional<base::Error> why;
  for (const char* ext : {".DBT", ".dbt"}) {
    auto f = files.open(stem + ext);
    if (f) return std::make_unique<Memo>(std::move(*f), version);
    if (!why || !base::IsNotExist(f.error())) why = f.error();
  }
  if (files.list) {
    std::string want = stem.substr(sep) + ".DBT";
    if (auto names = files.list(dir.empty() ? "." : dir)) {
      std::sort(names->begin(), names->end());
      for (const std::string& name : *names) {
        if (!base::EqualFold(name, want) || name == want || name == stem.substr(sep) + ".dbt") continue;
        auto f = files.open(dir + name);
        if (f) return std::make_unique<Memo>(std::move(*f), version);
        why = f.error();
      }
    }
  }
  return std::make_unique<Memo>(base::Wrap(*why, "memo file for " + base));
}

}  // namespace

FileSource FilesOf(platform::FileSystem& fs) {
  return FileSource{
      [&fs](const std::string& p) { return fs.OpenRead(p); },
      [&fs](const std::string& d) -> base::Result<std::vector<std::string>> {
        auto entries = fs.ListDir(d);
        if (!entries) return base::Fail(entries.error());
        std::vector<std::string> names;
        for (const auto& e : *entries) names.push_back(e.name);
        return names;
      },
  };
}

FileSource OSFiles() { return FilesOf(platform::RealFileSystem()); }

base::Result<std::unique_ptr<Table>> Open(const std::string& path) { return OpenWith(path, OSFiles()); }

base::Result<std::unique_ptr<Table>> OpenWith(const std::string& path, const FileSource& files) {
  auto f = files.open(path);
  if (!f) return base::Fail(f.error());
  std::unique_ptr<Table> t(new Table());
  t->path_ = path;
  t->r_ = std::move(*f);
  if (auto st = t->parse(files); !st) {
    (void)t->Close();
    return base::Fail(st.error());
  }
  return t;
}

base::Outcome Table::parse(const FileSource& files) {
  auto fail = [&](const std::string& what) { return base::Fail("dbf " + path_ + ": " + what); };
  auto wrap = [&](const base::Error& e, const std::string& what) {
    return base::Fail(base::Wrap(e, "dbf " + path_ + ": " + what));
  };

  unsigned char h[32];
  auto got = r_->ReadAt(h, sizeof h, 0);
  if (!got) return wrap(got.error(), "read header");
  if (*got < sizeof h) return wrap(shortRead(*got), "read header");

  Version = h[0];
  uint32_t count = le32(h + 4);
  int headerSize = le16(h + 8);
  recLen_ = le16(h + 10);
  LastUpdate = headerDate(h);

  if (recLen_ < 1 || headerSize < 64)
    return fail(fmt::format("implausible header (record length {}, header size {})", recLen_, headerSize));
  int n = (headerSize - 33) / 32;
  if (n < 1 || n > 4096) return fail(fmt::format("implausible field count {}", n));

  std::string desc(static_cast<size_t>(n) * 32, '\0');
  got = r_->ReadAt(desc.data(), desc.size(), 32);
  if (!got) return wrap(got.error(), "read field descriptors");
  parseFields(desc, *got);
  if (Fields.empty()) return fail("no field descriptors");
  const int end = Fields.back().Offset() + Fields.back().Length;
  if (end > recLen_) return fail(fmt::format("fields total {} bytes, record length is {}", end, recLen_));
  if (end < recLen_)
    Flaws.push_back({false, "",
                     fmt::format("its fields fill {} of the {} bytes of a record; the other {} are not read", end,
                                 recLen_, recLen_ - end)});

  dataStart_ = headerSize;
  recCount_ = count;
  if (auto size = r_->Size()) fitRecords(count, static_cast<int64_t>(*size));

  // dBase IV marks a table whose transaction was not finished, and one it
  // encrypted, whose values no reader without the key can take.
  if (h[14] != 0)
    Flaws.push_back({false, "", "its header says a transaction was under way when it was written (byte 14)"});
  if (h[15] != 0) Flaws.push_back({true, "", "its header says it is encrypted (byte 15); its values cannot be read"});
  LanguageDriver = h[29];
  const Driver driver = DriverOf(LanguageDriver);
  Decode = DecodeCP1252;
  if (driver.Table) {
    Decode = [page = driver.Table](std::string_view raw) { return DecodeWith(*page, raw); };
  } else if (driver.Known && driver.CodePage != 1252) {
    Flaws.push_back({false, "",
                     fmt::format("its header names code page {} (language driver 0x{:02X}), which this program "
                                 "cannot decode; its text is read as Windows-1252",
                                 driver.CodePage, LanguageDriver)});
  } else if (!driver.Known && LanguageDriver != 0) {
    Flaws.push_back({false, "",
                     fmt::format("its header's language driver 0x{:02X} names no code page this program knows; its "
                                 "text is read as Windows-1252",
                                 LanguageDriver)});
  }
  if (HasMemo()) memo_ = openMemo(path_, Version, files);
  return {};
}

// The descriptors the header size leaves room for, up to the 0x0D that
// ends the list. Only descriptors read whole count; a file cut inside one,
// or a slot of zero bytes, ends the list too. A descriptor whose name is
// blank still takes its bytes in every record, so it is kept under the
// placeholder "#N" (N its place in the list) rather than ending the list
// and shifting or losing the fields after it.
void Table::parseFields(const std::string& desc, size_t got) {
  int offset = 1;
  int slot = 0;
  for (size_t at = 0; at + 32 <= got; at += 32) {
    ++slot;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(desc.data() + at);
    if (d[0] == 0x0D) break;
    // A name ends at its first zero byte; writers leave whatever was in
    // their buffer after it, so the bytes beyond are not part of the name.
    std::string_view name(reinterpret_cast<const char*>(d), 11);
    name = name.substr(0, name.find('\0'));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    dbf::Field fd;
    fd.Type = d[11];
    fd.Length = d[16];
    fd.Decimal = d[17];
    if (fd.Type == 'C' && d[17] != 0) {
      fd.Length = d[17] * 256 + d[16];
      fd.Decimal = 0;
    }
    if (name.empty()) {
      // Without a type or a length it is no field, and a field past the
      // record length is what lies beyond a list that lacks its 0x0D.
      if (fd.Type == 0 || fd.Length == 0 || offset + fd.Length > recLen_) break;
      fd.Name = "#" + std::to_string(slot);
      Flaws.push_back({false, fd.Name,
                       fmt::format("descriptor {} has a blank name; its field ({}, {} bytes) is read as {}", slot,
                                   static_cast<char>(fd.Type), fd.Length, fd.Name)});
    } else {
      fd.Name = std::string(name);
    }
    fd.offset_ = offset;
    offset += fd.Length;
    Fields.push_back(std::move(fd));
  }
  // Every lookup takes the first field of a name, letter case aside; a
  // second one is said, never silently left out.
  for (size_t i = 0; i < Fields.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (!base::EqualFold(Fields[j].Name, Fields[i].Name)) continue;
      Flaws.push_back({false, Fields[j].Name,
                       fmt::format("field {} is described twice (descriptors {} and {}); the first is read, the "
                                   "second is not",
                                   Fields[j].Name, j + 1, i + 1)});
      break;
    }
  }
}

// The flag byte of record i, or -1 when it cannot be read.
int Table::flagAt(int64_t i) const {
  unsigned char b;
  auto got = r_->ReadAt(&b, 1, static_cast<uint64_t>(dataStart_ + i * recLen_));
  return got && *got == 1 ? b : -1;
}

// How many records from first on, up to whole, are records: a flag of " "
// (live) or "*" (deleted). The end marker 0x1A, padding or anything else
// ends them.
int64_t Table::recordsFrom(int64_t first, int64_t whole) const {
  constexpr int64_t kRun = 64 * 1024;
  const int64_t perRun = std::max<int64_t>(1, kRun / recLen_);
  std::string buf;
  for (int64_t i = first; i < whole;) {
    const int64_t n = std::min(perRun, whole - i);
    buf.resize(static_cast<size_t>(n * recLen_));
    auto got = r_->ReadAt(buf.data(), buf.size(), static_cast<uint64_t>(dataStart_ + i * recLen_));
    if (!got) return i - first;
    for (int64_t k = 0; k < n; ++k, ++i) {
      const size_t at = static_cast<size_t>(k * recLen_);
      if (at >= *got || (buf[at] != ' ' && buf[at] != '*')) return i - first;
    }
  }
  return whole - first;
}

// The header's count against the file's size. A file that holds fewer
// whole records than counted is read as far as it goes and says so; one
// whose records go on past the count is read to their end, as other dBase
// readers read it, and says so too.
void Table::fitRecords(uint32_t counted, int64_t fileSize) {
  const Extent e = ExtentOf(counted, dataStart_, recLen_, fileSize);
  // A part of a record after the whole ones, unless it is just the end
  // marker or padding.
  auto cut = [&](int64_t at) {
    if (e.Tail == 0 || at != e.Whole) return std::string();
    const int flag = flagAt(at);
    if (flag != ' ' && flag != '*') return std::string();
    return fmt::format("; the file ends inside record {}, {} of whose {} bytes are there", at, e.Tail, recLen_);
  };
  if (e.Short()) {
    recCount_ = e.Whole;
    Flaws.push_back({true, "", e.ShortMessage() + cut(e.Whole)});
    return;
  }
  if (e.Whole == e.Counted) {
    if (std::string c = cut(e.Whole); !c.empty())
      Flaws.push_back({true, "", fmt::format("the header counts {} records{}", e.Counted, c)});
    return;
  }
  const int64_t more = recordsFrom(e.Counted, e.Whole);
  if (more == 0) return;
  recCount_ = e.Counted + more;
  Flaws.push_back({false, "",
                   fmt::format("the header counts {} records, but {} stand in the file before its end; all {} are read",
                               e.Counted, recCount_, recCount_)});
  if (recCount_ == e.Whole)
    if (std::string c = cut(e.Whole); !c.empty())
      Flaws.push_back({true, "", fmt::format("its records run past the header's count{}", c)});
}

Table::~Table() { (void)Close(); }

base::Outcome Table::Close() {
  base::Outcome memoSt, fileSt;
  if (memo_) memoSt = memo_->Close();
  if (r_) fileSt = r_->Close();
  if (!memoSt) return memoSt;
  return fileSt;
}

base::Outcome Table::ReadInto(int64_t i, Record& rec) const {
  if (i < 0 || i >= recCount_)
    return base::Fail(fmt::format("dbf {}: record {} out of range (have {})", path_, i, recCount_));
  rec.t_ = this;
  rec.raw_.resize(static_cast<size_t>(recLen_));
  auto got = r_->ReadAt(rec.raw_.data(), rec.raw_.size(), static_cast<uint64_t>(dataStart_ + i * recLen_));
  if (!got) return base::Fail(base::Wrap(got.error(), fmt::format("dbf {}: record {}", path_, i)));
  if (*got < rec.raw_.size()) std::memset(rec.raw_.data() + *got, 0, rec.raw_.size() - *got);
  rec.Deleted = rec.raw_[0] == '*';
  return {};
}

base::Result<Record> Table::ReadRecord(int64_t i) const {
  Record rec;
  if (auto st = ReadInto(i, rec); !st) return base::Fail(st.error());
  return rec;
}

base::Outcome Table::Each(const std::function<base::Outcome(int64_t, const Record&)>& fn) const {
  // Records are read a run at a time (never the whole file), which saves a
  // system call per record; a run that fails is read again record by record
  // so the error names the record as ReadRecord would.
  constexpr size_t kRun = 64 * 1024;
  const size_t perRun = std::max<size_t>(1, kRun / static_cast<size_t>(recLen_));
  std::string buf;
  Record rec;
  rec.t_ = this;
  for (int64_t first = 0; first < recCount_;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(perRun), recCount_ - first));
    buf.resize(n * static_cast<size_t>(recLen_));
    auto got = r_->ReadAt(buf.data(), buf.size(), static_cast<uint64_t>(dataStart_ + first * recLen_));
    if (got && *got < buf.size()) std::memset(buf.data() + *got, 0, buf.size() - *got);
    for (size_t k = 0; k < n; ++k) {
      int64_t i = first + static_cast<int64_t>(k);
      if (got) {
        rec.raw_.assign(buf, k * static_cast<size_t>(recLen_), static_cast<size_t>(recLen_));
        rec.Deleted = rec.raw_[0] == '*';
      } else if (auto st = ReadInto(i, rec); !st) {
        return st;
      }
      if (rec.Deleted) continue;
      if (auto st = fn(i, rec); !st) return st;
    }
    first += static_cast<int64_t>(n);
  }
  return {};
}

const dbf::Field* Table::Field(std::string_view name) const {
  // Field names are nearly always ASCII; two ASCII names compare byte by
  // byte, anything else through Unicode case folding.
  bool ascii = isASCII(name);
  for (const dbf::Field& f : Fields) {
    if (ascii && isASCII(f.Name) ? equalFoldASCII(f.Name, name) : base::EqualFold(f.Name, name)) return &f;
  }
  return nullptr;
}

std::optional<base::Error> Table::MemoErr() const {
  if (HasMemo()) return memo_ ? memo_->Err() : std::nullopt;
  for (const dbf::Field& f : Fields)
    if (f.Type == 'M') return base::Error("field " + f.Name + " is a memo but the header declares no memo file");
  return std::nullopt;
}

}  // namespace dbf
