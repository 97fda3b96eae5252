/*
 * FieldValues keeps a record's named values as one packed byte string beside a shared name list
 * that lookups expect sorted; the i-th packed value belongs to the i-th name. packAll writes a
 * header of four-byte offsets, one for each value at index 8, 16 and so on, and then the values.
 * find binary-searches the name, jumps to the nearest recorded offset, skips at most seven values,
 * and unpack decodes the value it lands on. Set and Mapped rebuild the whole string. Set copies
 * the name list only when it adds a name, so instances built from the same names keep sharing
 * them.
 */
#include "ems/field_values.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace ems {
namespace {

using Kind = dbf::TypedValue::Kind;

// A value packed: its kind in one byte, then by kind
//   Text, Memo  the length (a varint) and the bytes
//   Int         the number, zigzagged, as a varint
//   Real        the double's 8 bytes, the decimal's length and characters
//   Bool        one byte
//   Time        the date's bytes
// None is the kind byte alone. Before the values stands where every
// kEvery-th value starts (the 8th, the 16th, ...), four bytes each, so that
// finding a value reads past at most kEvery - 1 others.
constexpr size_t kEvery = 8;

// Gives (values-1)/kEvery marks: 8 values need none, 9 need one (for value 8), and 17 need two
// (for values 8 and 16).
size_t marks(size_t values) { return values ? (values - 1) / kEvery : 0; }

// The same base-128 layout as the envelope packing: 300 becomes 0xAC 0x02.
void putVarint(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

// Reads bytes until one is below 0x80, adding seven bits from each, lowest bits first.
uint64_t getVarint(const std::string& in, size_t& at) {
  uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(in[at++]);
    n |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return n;
  }
}

// putBytes and getBytes copy T's raw in-memory bytes, so packed reals and dates carry the
// machine's byte order and layout.
template <typename T>
void putBytes(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <typename T>
T getBytes(const std::string& in, size_t& at) {
  T v;
  std::memcpy(&v, in.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

void pack(std::string& out, const dbf::TypedValue& v) {
  out += static_cast<char>(v.kind());
  switch (v.kind()) {
    case Kind::None: return;
    case Kind::Text:
    case Kind::Memo: {
      std::string_view s = v.AsText();
      putVarint(out, s.size());
      out += s;
      return;
    }
    case Kind::Int: {
      const auto u = static_cast<uint64_t>(v.AsInt());
      // Zigzag encoding: 0 gives 0, -1 gives 1, 1 gives 2 and -2 gives 3, so small negative
      // numbers stay short as varints.
      putVarint(out, (u << 1) ^ (v.AsInt() < 0 ? ~uint64_t{0} : 0));
      return;
    }
    case Kind::Real: {
      // A real keeps both its double and its decimal text, so unpacking returns the value together
      // with the text it was written as.
      putBytes(out, v.AsReal());
      std::string d = v.AsDecimal();
      putVarint(out, d.size());
      out += d;
      return;
    }
    case Kind::Bool: out += static_cast<char>(v.AsBool()); return;
    case Kind::Time: putBytes(out, v.AsTime()); return;
  }
}

dbf::TypedValue unpack(const std::string& in, size_t& at) {
  using V = dbf::TypedValue;
  const auto kind = static_cast<Kind>(in[at++]);
  switch (kind) {
    case Kind::None: return V();
    case Kind::Text:
    case Kind::Memo: {
      const size_t n = getVarint(in, at);
      std::string_view s(in.data() + at, n);
      at += n;
      return kind == Kind::Text ? V::OfText(s) : V::OfMemo(s);
    }
    case Kind::Int: {
      const uint64_t z = getVarint(in, at);
      // Undoes the zigzag: ~(z&1)+1 is all ones for an odd z and zero for an even one, so 3 gives
      // 1 ^ ~0 = -2.
      return V::OfInt(static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1)));
    }
    case Kind::Real: {
      const auto x = getBytes<double>(in, at);
      const size_t n = getVarint(in, at);
      std::string_view d(in.data() + at, n);
      at += n;
      return V::OfReal(x, d);
    }
    case Kind::Bool: return V::OfBool(in[at++] != 0);
    case Kind::Time: return V::OfTime(getBytes<dbf::Date>(in, at));
  }
  return V();
}

// Where the value after the one at `at` starts.
size_t skip(const std::string& in, size_t at) {
  // Mirrors unpack's reading without building a value; each case must stay in step with pack, or
  // find lands inside another value.
  const auto kind = static_cast<Kind>(in[at++]);
  switch (kind) {
    case Kind::None: return at;
    case Kind::Text:
    case Kind::Memo: {
      const size_t n = getVarint(in, at);
      return at + n;
    }
    case Kind::Int: getVarint(in, at); return at;
    case Kind::Real: {
      at += sizeof(double);
      const size_t n = getVarint(in, at);
      return at + n;
    }
    case Kind::Bool: return at + 1;
    case Kind::Time: return at + sizeof(dbf::Date);
  }
  return at;
}

// The thread-local scratch is reused across calls to avoid regrowing it. The header is zeroed
// first and patched as each marked value is reached.
std::string packAll(const std::vector<dbf::TypedValue>& values) {
  thread_local std::string scratch;
  const size_t head = marks(values.size()) * sizeof(uint32_t);
  scratch.assign(head, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    // The offset stored is scratch.size() before packing, counted from the start including the
    // header: at i = 8 it goes to slot 0, at i = 16 to slot 1.
    if (i && i % kEvery == 0) {
      const auto at = static_cast<uint32_t>(scratch.size());
      std::memcpy(scratch.data() + (i / kEvery - 1) * sizeof at, &at, sizeof at);
    }
    pack(scratch, values[i]);
  }
  std::string out(scratch);  // a block of its exact size
  if (scratch.capacity() > 4096) scratch = std::string();  // a long memo's room is not kept by the thread
  return out;
}

// Returns the position of the first name not below name, or n.size() when every name is smaller;
// callers compare the name there to tell a hit from an insertion point.
size_t indexOf(const FieldValues::Names& n, std::string_view name) {
  return static_cast<size_t>(
      std::lower_bound(n.begin(), n.end(), name, [](const std::string& a, std::string_view b) { return a < b; }) -
      n.begin());
}

}  // namespace

const FieldValues::Names FieldValues::kNoNames;

// Values begin right after the offset header.
size_t FieldValues::firstAt() const { return marks(size()) * sizeof(uint32_t); }

// Decodes from a copy of the offset, so dereferencing does not move the iterator.
FieldValues::Entry FieldValues::const_iterator::operator*() const {
  size_t at = at_;
  return {v_->names()[i_], unpack(v_->bytes_, at)};
}

FieldValues::const_iterator& FieldValues::const_iterator::operator++() {
  at_ = skip(v_->bytes_, at_);
  ++i_;
  return *this;
}

FieldValues::FieldValues(std::shared_ptr<const Names> names, const std::vector<Value>& values)
    : names_(std::move(names)), bytes_(packAll(values)) {}

// std::map iterates in key order, so the names come out sorted, as indexOf requires.
FieldValues::FieldValues(const std::map<std::string, Value>& values) {
  auto names = std::make_shared<Names>();
  std::vector<Value> in;
  for (const auto& [name, v] : values) {
    names->push_back(name);
    in.push_back(v);
  }
  names_ = std::move(names);
  bytes_ = packAll(in);
}

FieldValues::FieldValues(std::initializer_list<std::pair<const std::string, Value>> values)
    : FieldValues(std::map<std::string, Value>(values)) {}

FieldValues::const_iterator FieldValues::find(std::string_view name) const {
  const Names& n = names();
  const size_t k = indexOf(n, name);
  // A name that is absent returns end() before any byte is read.
  if (k == n.size() || n[k] != name) return end();
  size_t at = firstAt();
  // For k = 19: slot 19/8-1 = 1 gives value 16's offset, and the loop then skips values 16, 17 and
  // 18. For k below 8, the walk starts at firstAt and skips k values.
  if (k >= kEvery) {
    uint32_t mark;
    std::memcpy(&mark, bytes_.data() + (k / kEvery - 1) * sizeof mark, sizeof mark);
    at = mark;
  }
  for (size_t i = k - k % kEvery; i < k; ++i) at = skip(bytes_, at);
  return {this, k, at};
}

FieldValues::Value FieldValues::at(std::string_view name) const {
  auto it = find(name);
  // Unlike get, an absent name throws std::out_of_range.
  if (it == end()) throw std::out_of_range("FieldValues::at: no field " + std::string(name));
  return std::move((*it).second);
}

std::optional<FieldValues::Value> FieldValues::get(std::string_view name) const {
  auto it = find(name);
  if (it == end()) return std::nullopt;
  return std::move((*it).second);
}

std::vector<FieldValues::Value> FieldValues::values() const {
  std::vector<Value> out;
  out.reserve(size());
  // Decodes in order from the end of the header to the end of the bytes; the offsets themselves
  // are never read here.
  for (size_t at = firstAt(); at < bytes_.size();) out.push_back(unpack(bytes_, at));
  return out;
}

void FieldValues::Set(std::string_view name, const Value& v) {
  const Names& n = names();
  const size_t k = indexOf(n, name);
  // Every value is decoded and repacked, so each Set costs the whole record.
  std::vector<Value> all = values();
  // Replacing an existing name's value leaves the shared name list untouched.
  if (k < n.size() && n[k] == name) {
    all[k] = v;
  } else {
    // The names are copied before the insert, so other FieldValues sharing the old list keep it
    // unchanged.
    auto widened = std::make_shared<Names>(n);
    widened->insert(widened->begin() + static_cast<std::ptrdiff_t>(k), std::string(name));
    names_ = std::move(widened);
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(k), v);
  }
  bytes_ = packAll(all);
}

FieldValues FieldValues::Mapped(const std::function<Value(const std::string&, const Value&)>& fn) const {
  std::vector<Value> out;
  out.reserve(size());
  for (const auto& [name, v] : *this) out.push_back(fn(name, v));
  // The result reuses this instance's names pointer, so the two share one list.
  return FieldValues(names_, out);
}

bool operator==(const FieldValues& a, const FieldValues& b) {
  // Shared name lists count as equal without being walked; otherwise the names must match. In both
  // cases the decoded values must match in order.
  return (a.names_ == b.names_ || a.names() == b.names()) && a.values() == b.values();
}

}  // namespace ems
