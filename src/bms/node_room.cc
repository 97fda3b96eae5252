#include "bms/node_room.h"

#include <bit>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace bms {
namespace {

// Sizes up to 128 bytes in steps of 16, then four sizes to each doubling up
// to kLargest: a list never holds more than a quarter again of its room.
constexpr size_t kLargest = 16384;
constexpr size_t kClasses = 8 + 7 * 4;
// Room is taken from the heap in pieces of kPiece bytes, each at a multiple
// of kPiece, so that a block's piece is found from its address.
constexpr size_t kPiece = 256 * 1024;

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

// The start of every piece; its blocks follow.
struct alignas(16) pieceHead {
  size_t live = 0;      // blocks taken and not given back
  bool renewed = false;  // room from before the last RenewListRoom
};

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
      ++headOf(b)->live;
      return b;
    }
    if (!last_ || used_ + c.bytes > kPiece) {
      last_ = static_cast<char*>(::operator new(kPiece, std::align_val_t{kPiece}));
      new (last_) pieceHead;
      pieces_.push_back(last_);
      held_ += kPiece;
      used_ = sizeof(pieceHead);
    }
    void* p = last_ + used_;
    used_ += c.bytes;
    ++headOf(p)->live;
    return p;
  }

  void give(void* p, size_t bytes) noexcept {
    const sizeClass c = classOf(bytes);
    std::lock_guard<std::mutex> hold(mu_);
    pieceHead* head = headOf(p);
    --head->live;
    if (head->renewed) {
      if (head->live == 0) drop(head);
      return;
    }
    auto* b = static_cast<freeBlock*>(p);
    b->next = free_[c.index];
    free_[c.index] = b;
    if (--live_ == 0) releaseAll();
  }

  void renew() noexcept {
    std::lock_guard<std::mutex> hold(mu_);
    for (char* piece : pieces_) {
      auto* head = reinterpret_cast<pieceHead*>(piece);
      head->renewed = true;
      if (head->live == 0) drop(head);
    }
    forget();
  }

  size_t held() {
    std::lock_guard<std::mutex> hold(mu_);
    return held_;
  }

 private:
  static pieceHead* headOf(void* p) {
    return reinterpret_cast<pieceHead*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kPiece} - 1));
  }

  void drop(pieceHead* head) noexcept {
    ::operator delete(static_cast<void*>(head), std::align_val_t{kPiece});
    held_ -= kPiece;
  }

  void releaseAll() noexcept {
    for (char* piece : pieces_) drop(reinterpret_cast<pieceHead*>(piece));
    forget();
  }

  // The room since the last renewal no longer taken from.
  void forget() noexcept {
    pieces_.clear();
    last_ = nullptr;
    used_ = 0;
    live_ = 0;
    for (freeBlock*& f : free_) f = nullptr;
  }

  std::mutex mu_;
  std::vector<char*> pieces_;  // since the last renewal, last_ the last
  char* last_ = nullptr;
  size_t used_ = 0;  // bytes handed out of last_, its head included
  size_t live_ = 0;  // blocks taken from pieces_ and not given back
  size_t held_ = 0;  // bytes of every piece not yet given back to the heap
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

void RenewListRoom() { theRoom().renew(); }

}  // namespace bms
