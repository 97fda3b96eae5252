/*
 * Recognises BMS documents an estimating system wrote itself and reads the fields that identify
 * them. Identify hashes the bytes, then streams them through an identifier handler. The handler
 * rejects a root outside the BMS namespace and collects the message name, document ID, version and
 * supplement as elements pass. finish runs last to fill a supplement given only by version code
 * and number. ScanInbound walks a folder listing and reads each .xml file whole with readCapped.
 * It passes what read cleanly to Identify and sorts the rest into skipped, changed and refused.
 */
#include "bms/native.h"

#include <charconv>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "base/text.h"
#include "bms/node.h"
#include "bms/xml_read.h"
#include "crypto/crypto.h"
#include "platform/filesystem.h"

namespace bms {

const base::Error ErrNotBMS = base::Error::Sentinel("not a BMS document");
const base::Error ErrIncomplete = base::Error::Sentinel("document is incomplete");

namespace {

// A decimal whole number with an optional sign, nothing else.
bool parseDecimal(std::string_view s, int64_t* out) {
  // Example: "+12" gives 12 and "-5" gives -5. "+" and "" fail, and "12x" fails because the parse
  // must reach the text's end.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

class identifier : public XMLHandler {
 public:
  identifier(std::string name, Inbound* in) : name_(std::move(name)), in_(in) {}

  base::Outcome StartElement(std::string_view uri, std::string_view local) override {
    // Only the first element is checked. Its failure carries ErrNotBMS with the name already in
    // it, so Identify passes it on unchanged.
    if (!rootSeen_) {
      rootSeen_ = true;
      if (uri != kNamespace)
        return base::Fail(base::WrapAs(ErrNotBMS, fmt::format("{}: root {} is in namespace {}, not {}: {}", name_,
                                                              base::Quote(local), base::Quote(uri), kNamespace,
                                                              ErrNotBMS.Message())));
      in_->Message = std::string(local);
    }
    current_ = std::string(local);
    return {};
  }

  void EndElement() override { current_.clear(); }

  // current_ is cleared at each end tag, so a parent's text after a child's end is ignored. Of
  // repeats, these are kept: the first version, the last DocumentID, the last parsable supplement,
  // the first nonzero DocumentVerNum and the first DocumentVerCode.
  void Text(std::string_view raw) override {
    if (current_.empty()) return;
    std::string_view text = base::TrimSpace(raw);
    int64_t n = 0;
    if (current_ == "BMSVer" || current_ == "BMSVersion") {
      if (in_->Version.empty()) in_->Version = std::string(text);
    } else if (current_ == "DocumentID") {
      in_->DocumentID = std::string(text);
    } else if (current_ == "SupplementNo" || current_ == "SupplementSeqNo" || current_ == "SupplementNumber") {
      if (parseDecimal(text, &n)) in_->Supplement = n;
    } else if (current_ == "DocumentVerNum") {
      if (parseDecimal(text, &n) && verNum_ == 0) verNum_ = n;
    } else if (current_ == "DocumentVerCode") {
      if (!haveVerCode_) {
        verCode_ = std::string(text);
        haveVerCode_ = true;
      }
    }
  }

  bool rootSeen() const { return rootSeen_; }

  // A supplement told only by the version code and number.
  void finish() {
    // Example: with no supplement element, DocumentVerCode "sv" and DocumentVerNum 3 give
    // Supplement 3. An explicit supplement number is never replaced.
    if (in_->Supplement == 0 && base::EqualFold(verCode_, "SV") && verNum_ > 0) in_->Supplement = verNum_;
  }

 private:
  std::string name_;
  Inbound* in_;
  bool rootSeen_ = false;
  std::string current_;
  int64_t verNum_ = 0;
  std::string verCode_;
  bool haveVerCode_ = false;
};

}  // namespace

base::Result<Inbound> Identify(std::string_view path, std::string bytes) {
  Inbound in;
  in.Path = std::string(path);
  in.Digest = base::HexEncode(crypto::Sha256Sum(bytes));
  in.Bytes = std::move(bytes);
  std::string name = base::filepath::Base(path);

  identifier id(name, &in);
  if (auto s = ReadXML(in.Bytes, id); !s) {
    const base::Error& err = s.error();
    if (err.Is(ErrNotBMS)) return base::Fail(err);
    // An input cut off inside an element becomes ErrIncomplete, which the scan treats as a file
    // still being written and skips silently.
    if (err.Is(ErrUnexpectedEOF)) return base::Fail(base::Wrap(ErrIncomplete, name));
    return base::Fail(base::Wrap(err, name));
  }
  // The reader can finish without error yet see no element; such input is not BMS either.
  if (!id.rootSeen()) return base::Fail(base::Wrap(base::Wrap(ErrNotBMS, "no root element"), name));
  id.finish();
  return in;
}

namespace {

enum class readOutcome { kRead, kSkipped, kChanged, kTooLarge };

// The whole of a regular file no larger than the cap, in one read. The
// file must be the same before and after it (size, modification and change
// time, identity) and still be the one at path: otherwise another program
// wrote it meanwhile and what was read may mix two writes (kChanged).
readOutcome readCapped(platform::FileSystem& files, const std::string& path, std::string& data,
                       platform::FileStat& st) {
  auto f = files.OpenRead(path);
  if (!f) return readOutcome::kSkipped;
  auto before = (*f)->Stat();
  if (!before || before->size < 0) return readOutcome::kSkipped;
  // st is filled before the cap test so the caller can report a refused file's size and time.
  st = *before;
  if (static_cast<uint64_t>(before->size) > kMaxInboundBytes) return readOutcome::kTooLarge;
  data.assign(static_cast<size_t>(before->size), '\0');
  auto n = (*f)->ReadAt(data.data(), data.size(), 0);
  if (!n) return readOutcome::kSkipped;
  auto after = (*f)->Stat();
  // Comparing the open handle's state before and after, and the path's state, catches both a write
  // into this file and another file replacing it at the path.
  auto there = files.Stat(path);
  (void)(*f)->Close();
  if (!after || !there) return readOutcome::kSkipped;
  if (*n != data.size() || !platform::SameFileState(*before, *after) || !platform::SameFileState(*before, *there))
    return readOutcome::kChanged;
  return readOutcome::kRead;
}

}  // namespace

base::Result<std::vector<Inbound>> ScanInbound(const std::string& folder, std::vector<std::string>* changed,
                                               std::vector<Refusal>* refused, platform::FileSystem& files) {
  auto entries = files.ListDir(folder);
  if (!entries) return base::Fail(entries.error());
  return ScanInbound(folder, *entries, changed, refused, files);
}

std::vector<Inbound> ScanInbound(const std::string& folder, const std::vector<platform::DirEntry>& entries,
                                 std::vector<std::string>* changed, std::vector<Refusal>* refused,
                                 platform::FileSystem& files) {
  std::vector<Inbound> found;
  for (const auto& e : entries) {
    if (e.stat.IsDir()) continue;
    size_t dot = e.name.rfind('.');
    if (dot == std::string::npos || !base::EqualFold(std::string_view(e.name).substr(dot), ".xml")) continue;
    std::string path = base::filepath::Join(folder, e.name);
    std::string bytes;
    platform::FileStat st;
    const readOutcome read = readCapped(files, path, bytes, st);
    if (read == readOutcome::kChanged && changed) changed->push_back(path);
    if (read == readOutcome::kTooLarge && refused) {
      // A file not read has no content digest, so its key comes from name, size and modification
      // time and stays the same while the file does. Sizes round up to whole MiB: 70,000,000 bytes
      // shows as 67 against a cap of 64.
      std::string key = fmt::format("unread|{}|{}|{}", e.name, st.size, st.modNanos);
      refused->push_back({path, base::HexEncode(crypto::Sha256Sum(key)),
                          fmt::format("is {} MiB, above the {} MiB this agent reads; it is not read or sent",
                                      (st.size + (1 << 20) - 1) >> 20, kMaxInboundBytes >> 20)});
    }
    if (read != readOutcome::kRead) continue;
    // Taken here because Identify consumes the bytes.
    std::string digest = base::HexEncode(crypto::Sha256Sum(bytes));
    auto in = Identify(path, std::move(bytes));
    if (in) {
      found.push_back(std::move(*in));
    } else if (refused && !in.error().Is(ErrNotBMS) && !in.error().Is(ErrIncomplete)) {
      // Not XML as it stands, or in an encoding the reader does not read:
      // it may be the estimating system's own document, so it is said.
      std::string why = in.error().Message(), name = e.name + ": ";
      // Refusal already holds the path, so the reader's "NAME: " prefix is dropped from the
      // reason.
      if (why.starts_with(name)) why.erase(0, name.size());
      refused->push_back({path, std::move(digest), std::move(why)});
    }
  }
  return found;
}

}  // namespace bms
