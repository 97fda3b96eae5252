// The list of an element's children, one pointer wide: its length and room
// lie at the start of its block, which comes from bms/node_room.h. Most
// elements of a document are leaves and hold no list at all, so the three
// words of a std::vector were a third of every element. It offers the part
// of std::vector's interface the tree uses, with the same meaning;
// iterators are pointers and, as with a vector, any growth moves them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <utility>

#include "bms/node_room.h"

namespace bms {

template <class T>
class NodeList {
 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<T*>;
  using const_reverse_iterator = std::reverse_iterator<const T*>;

  NodeList() noexcept = default;
  NodeList(std::initializer_list<T> items) { append(items.begin(), items.end()); }
  NodeList(const NodeList& other) { append(other.begin(), other.end()); }
  NodeList(NodeList&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
  // Each takes other's items before it lets go of its own, so other may be
  // a list below this one.
  NodeList& operator=(const NodeList& other) {
    if (this != &other) NodeList(other).swap(*this);
    return *this;
  }
  NodeList& operator=(NodeList&& other) noexcept {
    if (this != &other) NodeList(std::move(other)).swap(*this);
    return *this;
  }
  NodeList& operator=(std::initializer_list<T> items) {
    NodeList(items).swap(*this);
    return *this;
  }
  ~NodeList() {
    clear();
    let(nullptr);
  }

  T* begin() noexcept { return head_ ? items() : nullptr; }
  T* end() noexcept { return begin() + size(); }
  const T* begin() const noexcept { return head_ ? items() : nullptr; }
  const T* end() const noexcept { return begin() + size(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  size_t size() const noexcept { return head_ ? head_->size : 0; }
  size_t capacity() const noexcept { return head_ ? head_->room : 0; }
  bool empty() const noexcept { return size() == 0; }
  T& operator[](size_t i) noexcept { return begin()[i]; }
  const T& operator[](size_t i) const noexcept { return begin()[i]; }
  T& front() noexcept { return *begin(); }
  const T& front() const noexcept { return *begin(); }
  T& back() noexcept { return end()[-1]; }
  const T& back() const noexcept { return end()[-1]; }

  // Room for exactly n, when it has less.
  void reserve(size_t n) {
    static_assert(alignof(T) <= sizeof(head));
    if (n <= capacity()) return;
    head* fresh = static_cast<head*>(TakeListRoom(bytesFor(n)));
    fresh->size = static_cast<uint32_t>(size());
    fresh->room = static_cast<uint32_t>(n);
    T* to = reinterpret_cast<T*>(fresh + 1);
    for (T& item : *this) {
      ::new (to++) T(std::move(item));
      item.~T();
    }
    if (head_) head_->size = 0;
    let(fresh);
  }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size() == capacity()) {
      // Made before the room moves: args may name an item of this list.
      T made(std::forward<Args>(args)...);
      reserve(std::max<size_t>(1, 2 * size()));
      ::new (end()) T(std::move(made));
    } else {
      ::new (end()) T(std::forward<Args>(args)...);
    }
    ++head_->size;
    return back();
  }
  void pop_back() noexcept {
    back().~T();
    --head_->size;
  }

  T* insert(const T* at, T item) {
    const size_t i = static_cast<size_t>(at - begin());
    push_back(std::move(item));
    std::rotate(begin() + i, end() - 1, end());
    return begin() + i;
  }
  T* erase(const T* at) { return erase(at, at + 1); }
  T* erase(const T* first, const T* last) {
    T* from = begin() + (first - begin());
    const size_t gone = static_cast<size_t>(last - first);
    if (gone == 0) return from;
    T* tail = std::move(from + gone, end(), from);
    for (T* p = tail; p != end(); ++p) p->~T();
    head_->size -= static_cast<uint32_t>(gone);
    return from;
  }
  // Keeps the room.
  void clear() noexcept {
    for (T& item : *this) item.~T();
    if (head_) head_->size = 0;
  }
  void swap(NodeList& other) noexcept { std::swap(head_, other.head_); }

 private:
  struct head {
    uint32_t size;
    uint32_t room;
  };

  static size_t bytesFor(size_t n) { return sizeof(head) + n * sizeof(T); }
  T* items() const noexcept { return reinterpret_cast<T*>(head_ + 1); }
  template <class It>
  void append(It first, It last) {
    reserve(static_cast<size_t>(std::distance(first, last)));
    for (; first != last; ++first) push_back(*first);
  }
  // Gives back the room of the list (it must hold no items) and takes on
  // next.
  void let(head* next) noexcept {
    if (head_) GiveListRoom(head_, bytesFor(head_->room));
    head_ = next;
  }

  head* head_ = nullptr;
};

// Removes every item for which pred holds, keeping the others' order.
template <class T, class Pred>
size_t erase_if(NodeList<T>& list, Pred pred) {
  T* kept = std::remove_if(list.begin(), list.end(), pred);
  const size_t gone = static_cast<size_t>(list.end() - kept);
  list.erase(kept, list.end());
  return gone;
}

}  // namespace bms
