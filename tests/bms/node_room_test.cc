#include "bms/node_room.h"

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bms/node.h"

namespace bms {
namespace {

struct taken {
  unsigned char* p;
  size_t bytes;
};

// Every size from a byte to past the largest pooled one: each block holds
// all it was asked for, apart from every other block taken at the same time.
TEST(ListRoom, EveryBlockHoldsItsBytesApartFromTheOthers) {
  std::vector<taken> blocks;
  for (size_t bytes = 1; bytes <= 20000; bytes += bytes < 300 ? 1 : 97) {
    auto* p = static_cast<unsigned char*>(TakeListRoom(bytes));
    std::memset(p, static_cast<int>(blocks.size() % 251), bytes);
    blocks.push_back({p, bytes});
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const unsigned char want = static_cast<unsigned char>(i % 251);
    for (size_t k = 0; k < blocks[i].bytes; ++k)
      ASSERT_EQ(blocks[i].p[k], want) << "block " << i << " of " << blocks[i].bytes << " bytes, byte " << k;
  }
  for (const taken& b : blocks) GiveListRoom(b.p, b.bytes);
  EXPECT_EQ(ListRoomHeld(), 0u);
}

TEST(ListRoom, RoomGivenBackIsTakenAgainAndAllOfItGoesWithTheLastList) {
  void* keep = TakeListRoom(40);
  void* a = TakeListRoom(352);
  GiveListRoom(a, 352);
  EXPECT_EQ(TakeListRoom(340), a) << "a block of the same size class is reused";
  GiveListRoom(a, 340);
  EXPECT_GT(ListRoomHeld(), 0u);
  GiveListRoom(keep, 40);
  EXPECT_EQ(ListRoomHeld(), 0u);

  // A document's tree, grown and dropped, leaves nothing held.
  {
    Node root{"Root", "", {}};
    for (int i = 0; i < 2000; ++i) {
      Node& line = root.addChild("Line");
      for (int k = 0; k < 12; ++k) line.addChild("Value").Text = std::to_string(i * k);
    }
    EXPECT_GT(ListRoomHeld(), 0u);
  }
  EXPECT_EQ(ListRoomHeld(), 0u);
}

// After a renewal new lists take new room, and the room before it goes back
// to the heap piece by piece as its last lists go.
TEST(ListRoom, RoomBeforeARenewalGoesBackAsItsListsGo) {
  void* keep = TakeListRoom(64);
  void* a = TakeListRoom(64);
  GiveListRoom(a, 64);
  std::vector<void*> old;
  for (int i = 0; i < 40000; ++i) old.push_back(TakeListRoom(64));
  const size_t before = ListRoomHeld();
  RenewListRoom();
  void* fresh = TakeListRoom(64);
  EXPECT_NE(fresh, a) << "room given back before the renewal is not taken again";
  for (size_t i = 0; i < old.size() / 2; ++i) GiveListRoom(old[i], 64);
  EXPECT_LT(ListRoomHeld(), before) << "the pieces of the lists that went are given back";
  for (size_t i = old.size() / 2; i < old.size(); ++i) GiveListRoom(old[i], 64);
  GiveListRoom(keep, 64);
  EXPECT_GT(ListRoomHeld(), 0u);
  EXPECT_LT(ListRoomHeld(), before / 4);
  GiveListRoom(fresh, 64);
  EXPECT_EQ(ListRoomHeld(), 0u);
}

// Lists built on one thread and dropped on another, several at once.
TEST(ListRoom, ListsMoveBetweenThreads) {
  std::vector<std::thread> threads;
  std::vector<std::vector<Nodes>> made(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        Nodes list;
        for (int k = 0; k <= i % 40; ++k) list.push_back(Node{"N", std::to_string(k), {}});
        made[t].push_back(std::move(list));
      }
    });
  for (auto& th : threads) th.join();
  threads.clear();
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<Nodes> mine = std::move(made[(t + 1) % 4]);
      for (size_t i = 0; i < mine.size(); ++i)
        ASSERT_EQ(mine[i].back().Text, std::to_string(i % 40)) << "list " << i;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ListRoomHeld(), 0u);
}

}  // namespace
}  // namespace bms
