// The text of an element in 16 bytes: most are short (a code, an amount, a
// flag) and most elements hold none, so a text of up to 15 bytes lies in
// place and only a longer one takes a block of its own.
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace bms {

class ElementText {
 public:
  ElementText() noexcept { std::memset(b_, 0, sizeof b_); }
  ElementText(std::string_view text);  // NOLINT: a text reads as its characters
  ElementText(const char* text) : ElementText(std::string_view(text)) {}
  ElementText(const std::string& text) : ElementText(std::string_view(text)) {}
  ElementText(const ElementText& other) : ElementText(other.view()) {}
  ElementText(ElementText&& other) noexcept {
    std::memcpy(b_, other.b_, sizeof b_);
    std::memset(other.b_, 0, sizeof b_);
  }
  ElementText& operator=(const ElementText& other);
  ElementText& operator=(ElementText&& other) noexcept;
  ElementText& operator=(std::string_view text) { return *this = ElementText(text); }
  ElementText& operator=(const char* text) { return *this = ElementText(text); }
  ElementText& operator=(const std::string& text) { return *this = ElementText(text); }
  ~ElementText() { release(); }

  std::string_view view() const noexcept {
    if (!(b_[kTag] & kLong)) return {reinterpret_cast<const char*>(b_), b_[kTag]};
    const size_t* block = longBlock();
    return {reinterpret_cast<const char*>(block + 1), *block};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return b_[kTag] == 0; }
  size_t size() const noexcept { return view().size(); }
  void clear() noexcept { *this = ElementText(); }

  friend bool operator==(const ElementText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const ElementText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::string operator+(std::string a, const ElementText& b) { return a.append(b.view()); }
  friend std::string operator+(const ElementText& a, std::string_view b) { return a.str().append(b); }
  friend std::ostream& operator<<(std::ostream& out, const ElementText& t) { return out << t.view(); }

 private:
  // b_[kTag] is the length of a text in place, or kLong for one in a block:
  // then b_ begins with the block's address, and the block with its length.
  static constexpr size_t kTag = 15;
  static constexpr unsigned char kLong = 0x80;

  const size_t* longBlock() const noexcept {
    const size_t* block;
    std::memcpy(&block, b_, sizeof block);
    return block;
  }
  void release() noexcept;

  alignas(8) unsigned char b_[16];
};

}  // namespace bms

template <>
struct fmt::formatter<bms::ElementText> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const bms::ElementText& t, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.view(), ctx);
  }
};
