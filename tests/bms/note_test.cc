#include "bms/note.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace bms {
namespace {

// Severity words read back as themselves; an unknown one ranks and prints
// as an error.
TEST(Note, SeverityWords) {
  struct Case {
    const char* word;
    const char* printed;
    int rank;
  } cases[] = {{"error", "error", 0}, {"warn", "warn", 1}, {"info", "info", 2}, {"fatal", "error", 0}, {"", "error", 0}};
  for (const Case& c : cases) {
    Severity s(c.word);
    EXPECT_EQ(fmt::format("{:<6}|", s), fmt::format("{:<6}|", c.printed)) << c.word;
    EXPECT_EQ(s.Rank(), c.rank) << c.word;
  }
  EXPECT_TRUE(Severity("warn") == "warn");
  EXPECT_TRUE(Severity("warn") != "info");
}

// Equal paths are one copy however they were spelled; the handle prints
// and compares as its text.
TEST(Note, PathsAreSharedCopies) {
  std::string built = std::string("/DamageLineInfo/") + "PartInfo";
  NotePath a(built), b("/DamageLineInfo/PartInfo"), other("/DamageLineInfo");
  EXPECT_EQ(&a.str(), &b.str());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_EQ(fmt::format("({})", a), "(/DamageLineInfo/PartInfo)");
  EXPECT_EQ(NotePath().str(), "");
}

// Over many blocks the list keeps its order, and sorting keeps each
// severity's notes in the order they came.
TEST(Note, ListSortsStablyAcrossBlocks) {
  const char* words[] = {"info", "warn", "error"};
  const size_t count = 3 * NoteList::kBlock + 7;
  NoteList notes;
  for (size_t i = 0; i < count; i++) notes.push_back({words[i % 3], "/X", std::to_string(i)});
  ASSERT_EQ(notes.size(), count);
  EXPECT_EQ(notes[NoteList::kBlock].Message, std::to_string(NoteList::kBlock));

  sortNotes(notes);
  ASSERT_EQ(notes.size(), count);
  size_t at = 0;
  for (int rank = 0; rank < 3; rank++) {
    size_t first = (2 - rank);  // where the word of this rank first appears
    for (size_t i = first; i < count; i += 3, at++) {
      ASSERT_EQ(notes[at].Severity.Rank(), rank) << at;
      ASSERT_EQ(notes[at].Message, std::to_string(i)) << at;
    }
  }
  size_t seen = 0;
  for (const Note& n : notes) seen += !n.Message.empty();
  EXPECT_EQ(seen, count);
}

}  // namespace
}  // namespace bms
