#include "bms/element_name.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

namespace bms {
namespace {

using text = ElementName::text;

// The kept names: an open table that only ever grows, to at most half its
// slots, so that a search always ends at an empty slot. Readers take no
// lock; a slot once filled never changes.
constexpr size_t kSlots = 2048;
constexpr size_t kMostKept = kSlots / 2;

std::atomic<const text*> slots[kSlots];
std::mutex keeping;
size_t keptCount = 0;  // under keeping

constexpr text kEmpty{0};

text* copyOf(std::string_view name) {
  void* p = ::operator new(sizeof(text) + name.size());
  text* t = new (p) text{name.size()};
  std::memcpy(reinterpret_cast<char*>(t + 1), name.data(), name.size());
  return t;
}

size_t slotOf(std::string_view name) { return std::hash<std::string_view>{}(name) & (kSlots - 1); }

// The kept text of name, or null; when free is given, also the empty slot
// where the search ended.
const text* findKept(std::string_view name, size_t* free = nullptr) {
  for (size_t i = slotOf(name);; i = (i + 1) & (kSlots - 1)) {
    const text* t = slots[i].load(std::memory_order_acquire);
    if (!t) {
      if (free) *free = i;
      return nullptr;
    }
    if (std::string_view(t->data(), t->size) == name) return t;
  }
}

}  // namespace

uintptr_t ElementName::emptyBits() noexcept { return reinterpret_cast<uintptr_t>(&kEmpty); }

ElementName::ElementName() noexcept : bits_(emptyBits()) {}

ElementName::ElementName(std::string_view name) {
  if (name.empty()) {
    bits_ = emptyBits();
  } else if (const text* t = findKept(name)) {
    bits_ = reinterpret_cast<uintptr_t>(t);
  } else {
    bits_ = reinterpret_cast<uintptr_t>(copyOf(name)) | kOwned;
  }
}

ElementName::ElementName(const ElementName& other) : bits_(other.bits_) {
  if (bits_ & kOwned) bits_ = reinterpret_cast<uintptr_t>(copyOf(other.view())) | kOwned;
}

ElementName& ElementName::operator=(const ElementName& other) {
  if (this != &other) *this = ElementName(other);
  return *this;
}

ElementName& ElementName::operator=(ElementName&& other) noexcept {
  if (this != &other) {
    release();
    bits_ = other.bits_;
    other.bits_ = emptyBits();
  }
  return *this;
}

void ElementName::release() noexcept {
  if (bits_ & kOwned) ::operator delete(const_cast<text*>(textOf()));
  bits_ = emptyBits();
}

void KeepElementName(std::string_view name) {
  if (name.empty() || findKept(name)) return;
  std::lock_guard<std::mutex> hold(keeping);
  size_t free = 0;
  if (findKept(name, &free) || keptCount == kMostKept) return;
  slots[free].store(copyOf(name), std::memory_order_release);
  ++keptCount;
}

size_t KeptElementNames() {
  std::lock_guard<std::mutex> hold(keeping);
  return keptCount;
}

}  // namespace bms
