// The name of an element: one word, for a long estimate holds a million
// elements and only a few hundred names. A name the process keeps (those of
// the embedded schema order and estimate mapping) is shared by every
// element of that name; any other, such as a name only a native document
// read from an export folder carries, is a copy of the element's own, so
// no document, however many names it makes up, grows what the process
// keeps.
//
// Thread-safe: names may be kept while other threads make elements.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace bms {

class ElementName {
 public:
  ElementName() noexcept;
  ElementName(std::string_view name);  // NOLINT: a name reads as its text
  ElementName(const char* name) : ElementName(std::string_view(name)) {}
  ElementName(const std::string& name) : ElementName(std::string_view(name)) {}
  ElementName(const ElementName& other);
  ElementName(ElementName&& other) noexcept : bits_(other.bits_) { other.bits_ = emptyBits(); }
  ElementName& operator=(const ElementName& other);
  ElementName& operator=(ElementName&& other) noexcept;
  ElementName& operator=(std::string_view name) { return *this = ElementName(name); }
  ElementName& operator=(const char* name) { return *this = ElementName(name); }
  ElementName& operator=(const std::string& name) { return *this = ElementName(name); }
  ~ElementName() { release(); }

  std::string_view view() const noexcept {
    const text* t = textOf();
    return {t->data(), t->size};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return textOf()->size == 0; }
  size_t size() const noexcept { return textOf()->size; }

  friend bool operator==(const ElementName& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const ElementName& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::string operator+(std::string a, const ElementName& b) { return a.append(b.view()); }
  friend std::string operator+(const ElementName& a, std::string_view b) { return a.str().append(b); }
  friend std::ostream& operator<<(std::ostream& out, const ElementName& n) { return out << n.view(); }

  // A text of its size, then its characters.
  struct text {
    size_t size;
    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  };

 private:
  static constexpr uintptr_t kOwned = 1;  // set when the text is this name's own copy
  static uintptr_t emptyBits() noexcept;
  const text* textOf() const noexcept { return reinterpret_cast<const text*>(bits_ & ~kOwned); }
  void release() noexcept;

  uintptr_t bits_;
};

// Keeps name for the life of the process, so that every element of that
// name shares one copy. For the names of our own documents only: a name
// from outside is never kept. Once the table is full (it holds several
// times the names of both documents) further names are not kept, and their
// elements still work as before, each with its own copy.
void KeepElementName(std::string_view name);
// How many names are kept.
size_t KeptElementNames();

}  // namespace bms

template <>
struct fmt::formatter<bms::ElementName> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const bms::ElementName& n, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(n.view(), ctx);
  }
};
