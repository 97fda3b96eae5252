#include "bms/node_room.h"

#include <bit>
#include <mutex>
#include <new>
#include <vector>

namespace bms {
namespace {

// Sizes up to 128 bytes in steps of 16, then four sizes to each doubling up
// to kLargest: a list never holds more than a quarter again of its room.
constexpr size_t kLargest = 16384;
constexpr size_t kClasses = 8 + 7 * 4;
constexpr size_t kChunk = 256 * 1024;

struct sizeClass {
  size_t index;
  size_t bytes;
};

sizeClass classOf(size_t bytes) {
  if (bytes <= 128) {
    size_t i = bytes == 0 ? 0 : (bytes + 15) / 16 - 1;
    return {i, (i + 1) * 16};
  }
  const size_t k = std::bit_width(bytes - 1) - 1;  // 2^k < bytes <= 2^(k+1)
  const size_t step = size_t{1} << (k - 2);
  const size_t n = (bytes - (size_t{1} << k) + step - 1) / step;  // 1..4
  return {8 + (k - 7) * 4 + (n - 1), (size_t{1} << k) + n * step};
}

struct freeBlock {
  freeBlock* next;
};

class room {
 public:
  void* take(size_t bytes) {
    const sizeClass c = classOf(bytes);
    std::lock_guard<std::mutex> hold(mu_);
    ++live_;
    if (freeBlock* b = free_[c.index]) {
      free_[c.index] = b->next;
      return b;
    }
    if (chunks_.empty() || used_ + c.bytes > kChunk) {
      chunks_.push_back(static_cast<char*>(::operator new(kChunk)));
      used_ = 0;
    }
    void* p = chunks_.back() + used_;
    used_ += c.bytes;
    return p;
  }

  void give(void* p, size_t bytes) noexcept {
    const sizeClass c = classOf(bytes);
    std::lock_guard<std::mutex> hold(mu_);
    auto* b = static_cast<freeBlock*>(p);
    b->next = free_[c.index];
    free_[c.index] = b;
    if (--live_ == 0) releaseAll();
  }

  size_t held() {
    std::lock_guard<std::mutex> hold(mu_);
    return chunks_.size() * kChunk;
  }

 private:
  void releaseAll() noexcept {
    for (char* chunk : chunks_) ::operator delete(chunk);
    chunks_.clear();
    used_ = 0;
    for (freeBlock*& f : free_) f = nullptr;
  }

  std::mutex mu_;
  std::vector<char*> chunks_;
  size_t used_ = 0;  // bytes handed out of the last chunk
  size_t live_ = 0;  // blocks taken and not given back
  freeBlock* free_[kClasses] = {};
};

// Never destroyed: lists of static documents may go after it would.
room& theRoom() {
  static room* r = new room;
  return *r;
}

}  // namespace

void* TakeListRoom(size_t bytes) {
  if (bytes > kLargest) return ::operator new(bytes);
  return theRoom().take(bytes);
}

void GiveListRoom(void* p, size_t bytes) noexcept {
  if (bytes > kLargest) {
    ::operator delete(p);
    return;
  }
  theRoom().give(p, bytes);
}

size_t ListRoomHeld() { return theRoom().held(); }

}  // namespace bms
