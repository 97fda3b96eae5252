/*
 * Builds, copies, moves and frees the 16-byte text: a short text lies in place with its length in
 * the tag byte, and a longer one in a heap block that starts with its length and whose address the
 * buffer carries.
 */
#include "bms/element_text.h"

#include <new>

namespace bms {

ElementText::ElementText(std::string_view text) {
  std::memset(b_, 0, sizeof b_);
  // kTag + 1 is 16, so up to 15 bytes fit in place; "LAU" leaves 3 in b_[15], and an empty text
  // leaves 0.
  if (text.size() < kTag + 1) {
    std::memcpy(b_, text.data(), text.size());
    b_[kTag] = static_cast<unsigned char>(text.size());
    return;
  }
  auto* block = static_cast<size_t*>(::operator new(sizeof(size_t) + text.size()));
  *block = text.size();
  std::memcpy(block + 1, text.data(), text.size());
  std::memcpy(b_, &block, sizeof block);
  b_[kTag] = kLong;
}

ElementText& ElementText::operator=(const ElementText& other) {
  if (this != &other) *this = ElementText(other.view());
  return *this;
}

ElementText& ElementText::operator=(ElementText&& other) noexcept {
  if (this != &other) {
    release();
    std::memcpy(b_, other.b_, sizeof b_);
    // The zeroed source reads as an empty in-place text, so its destructor frees nothing.
    std::memset(other.b_, 0, sizeof b_);
  }
  return *this;
}

void ElementText::release() noexcept {
  if (b_[kTag] & kLong) ::operator delete(const_cast<size_t*>(longBlock()));
  std::memset(b_, 0, sizeof b_);
}

}  // namespace bms
