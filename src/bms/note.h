// A remark on a converted document: severity "error", "warn" or "info", the
// element path in mapping form ("/DocumentInfo/BMSVer") and a message.
//
// A long estimate's document carries notes by the hundred thousand, so a
// note is kept small: its severity is one byte, its path a pointer to the
// one copy of that path the process holds (the paths come from the mapping
// and the schema: a few hundred of them, repeated line after line), and
// only its message is its own.
#pragma once

#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace bms {

// One of the words "error", "warn" and "info". Built from its word, so a
// note reads {"warn", path, message}; any other word counts as "error".
class Severity {
 public:
  constexpr Severity() = default;  // "error"
  constexpr Severity(std::string_view word)
      : level_(word == "warn" ? kWarn : word == "info" ? kInfo : kError) {}
  constexpr Severity(const char* word) : Severity(std::string_view(word)) {}

  constexpr std::string_view Word() const { return level_ == kWarn ? "warn" : level_ == kInfo ? "info" : "error"; }
  // 0 for "error", 1 for "warn", 2 for "info": the order notes are listed in.
  constexpr int Rank() const { return level_; }

  friend constexpr bool operator==(Severity, Severity) = default;
  friend std::ostream& operator<<(std::ostream& out, Severity s) { return out << s.Word(); }

 private:
  enum Level : uint8_t { kError, kWarn, kInfo };
  Level level_ = kError;
};

// An element path, held once for the whole process and shared by every
// note that names it. Copies are a pointer; equal paths are the same copy.
// Paths are never released, which is what makes the handle cheap: only
// pass paths of a bounded set (the mapping's and the schema's).
class NotePath {
 public:
  NotePath() : NotePath(std::string_view()) {}
  // Implicit, so that a note is written {"warn", path, message}.
  NotePath(std::string_view path);
  NotePath(const std::string& path) : NotePath(std::string_view(path)) {}
  NotePath(const char* path) : NotePath(std::string_view(path)) {}

  const std::string& str() const { return *text_; }
  operator const std::string&() const { return *text_; }

  friend bool operator==(const NotePath& a, const NotePath& b) { return a.text_ == b.text_; }
  friend std::ostream& operator<<(std::ostream& out, const NotePath& p) { return out << *p.text_; }

 private:
  const std::string* text_;
};

struct Note {
  bms::Severity Severity;
  NotePath XPath;
  std::string Message;

  bool operator==(const Note&) const = default;
};

// A document's notes, kept in blocks of a fixed count: the list grows a
// block at a time, never copying what it holds nor leaving more than one
// block's room unused, however many notes a long estimate gives. A block
// is large (48 KiB), as a heap that searches its free blocks first fit
// (Windows' under Wine) slows with every mid-sized block it hands out.
class NoteList {
  template <class List, class Value>
  class iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Note;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    iter() = default;
    iter(List* list, size_t at) : list_(list), at_(at) {}
    Value& operator*() const { return (*list_)[at_]; }
    Value* operator->() const { return &(*list_)[at_]; }
    iter& operator++() {
      ++at_;
      return *this;
    }
    iter operator++(int) {
      iter was = *this;
      ++at_;
      return was;
    }
    bool operator==(const iter& o) const { return at_ == o.at_; }

   private:
    List* list_ = nullptr;
    size_t at_ = 0;
  };

 public:
  static constexpr size_t kBlock = 1024;
  using value_type = Note;
  using iterator = iter<NoteList, Note>;
  using const_iterator = iter<const NoteList, const Note>;

  NoteList() = default;
  NoteList(std::initializer_list<Note> notes) {
    for (const Note& n : notes) push_back(n);
  }

  void push_back(Note n);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Note& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const Note& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  bool operator==(const NoteList& o) const = default;

 private:
  friend void sortNotes(NoteList& notes);

  // Hands each note to take in order, giving back each block once it is
  // done with; the list is left empty.
  template <class Take>
  void drain(Take take) {
    for (std::vector<Note>& block : blocks_) {
      for (Note& n : block) take(std::move(n));
      std::vector<Note>().swap(block);
    }
    *this = NoteList();
  }

  std::vector<std::vector<Note>> blocks_;  // each but the last holds kBlock notes
  size_t size_ = 0;
};

// Stable: every "error" (and any unknown severity), then "warn", then
// "info". Needs no room beyond a block or two of the list's.
void sortNotes(NoteList& notes);

}  // namespace bms

template <>
struct fmt::formatter<bms::Severity> : fmt::formatter<std::string_view> {
  auto format(bms::Severity s, format_context& ctx) const { return formatter<std::string_view>::format(s.Word(), ctx); }
};

template <>
struct fmt::formatter<bms::NotePath> : fmt::formatter<std::string_view> {
  auto format(const bms::NotePath& p, format_context& ctx) const {
    return formatter<std::string_view>::format(p.str(), ctx);
  }
};
