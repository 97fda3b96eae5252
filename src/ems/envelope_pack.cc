/*
 * Serialises an envelope field by field in one fixed order: twelve texts, three flags, two times,
 * the Includes entries and the warnings. UnpackEnvelope reads them back in the same order, so a
 * new field must be added at the same position in both. packer appends to a private string.
 * unpacker walks a view with a cursor, and once the input runs out it yields zero, empty text and
 * false instead of failing.
 */
#include "ems/envelope_pack.h"

#include <cstdint>
#include <cstring>

namespace ems {
namespace {

// Lengths and counts as little-endian base-128 numbers; times as seconds
// and nanoseconds, all in UTC as the envelope reader gives them.
class packer {
 public:
  void number(uint64_t v) {
    // Seven bits per byte, low bits first, with the high bit marking that more bytes follow: 300
    // becomes 0xAC 0x02.
    while (v >= 0x80) {
      out_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void text(std::string_view s) {
    number(s.size());
    out_.append(s);
  }
  void flag(bool b) { out_.push_back(b ? 1 : 0); }
  void time(const Time& t) {
    number(static_cast<uint64_t>(t.Unix()));
    number(static_cast<uint64_t>(t.Nanosecond()));
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class unpacker {
 public:
  explicit unpacker(std::string_view in) : in_(in) {}
  uint64_t number() {
    uint64_t v = 0;
    // Stops at a byte without the high bit, at the end of the input, or after ten bytes (shift
    // reaching 64).
    for (int shift = 0; pos_ < in_.size() && shift < 64; shift += 7) {
      auto b = static_cast<uint8_t>(in_[pos_++]);
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  }
  std::string text() {
    size_t n = static_cast<size_t>(number());
    // A length larger than what remains is cut to the remainder, so a short input yields a shorter
    // text rather than reading past the end.
    n = std::min(n, in_.size() - pos_);
    std::string s(in_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  bool flag() { return pos_ < in_.size() && in_[pos_++] != 0; }
  Time time() {
    auto sec = static_cast<int64_t>(number());
    auto nsec = static_cast<int64_t>(number());
    // Times are rebuilt in UTC, the zone ReadEnvelope gives them.
    return Time::FromUnix(sec, nsec).UTC();
  }

 private:
  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

std::string PackEnvelope(const Envelope& e) {
  packer p;
  for (const std::string* s : {&e.TransactionType.Letter, &e.EMSVersion, &e.EstimateSystem, &e.SoftwareVersion,
                               &e.UniqueFileID, &e.RepairOrder, &e.EstimateFile, &e.SupplementNo, &e.CountryCode,
                               &e.HostTransID, &e.HostCtrlNo, &e.PartnerField})
    p.text(*s);
  p.flag(e.Committed);
  p.flag(e.HasStatus);
  p.flag(e.HasIncludes);
  p.time(e.Created);
  p.time(e.Transmitted);
  // Each repeated part is preceded by its count, so the unpacker knows how many entries to read.
  p.number(e.Includes.size());
  for (const auto& [kind, included] : e.Includes) {
    p.text(kind);
    p.flag(included);
  }
  p.number(e.Warnings.size());
  for (const std::string& w : e.Warnings) p.text(w);
  return p.take();
}

Envelope UnpackEnvelope(std::string_view packed) {
  unpacker u(packed);
  Envelope e;
  for (std::string* s : {&e.TransactionType.Letter, &e.EMSVersion, &e.EstimateSystem, &e.SoftwareVersion,
                         &e.UniqueFileID, &e.RepairOrder, &e.EstimateFile, &e.SupplementNo, &e.CountryCode,
                         &e.HostTransID, &e.HostCtrlNo, &e.PartnerField})
    *s = u.text();
  e.Committed = u.flag();
  e.HasStatus = u.flag();
  e.HasIncludes = u.flag();
  e.Created = u.time();
  e.Transmitted = u.time();
  // A kind repeated in the input overwrites its earlier entry.
  for (uint64_t n = u.number(); n > 0; --n) {
    std::string kind = u.text();
    e.Includes[kind] = u.flag();
  }
  for (uint64_t n = u.number(); n > 0; --n) e.Warnings.push_back(u.text());
  return e;
}

}  // namespace ems
