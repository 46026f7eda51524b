#include "storage/cache_slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace stsketch {

namespace {

// Fills every slot through choose_slot, block i + 1 into the i-th slot chosen.
void fill_all(CacheSlots& slots, std::vector<int>& written_back) {
  for (int i = 0; i < slots.slot_count(); ++i) {
    const int slot = slots.choose_slot([&](int s) { written_back.push_back(s); });
    slots.fill(slot, i + 1, nullptr);
  }
}

TEST(CacheSlots, FreeSlotsAreTakenRoundRobin) {
  CacheSlots slots(3, 4);
  std::vector<int> written_back;
  const auto choose = [&] { return slots.choose_slot([&](int s) { written_back.push_back(s); }); };
  EXPECT_EQ(choose(), 0);
  slots.fill(0, 1, nullptr);
  EXPECT_EQ(slots.next_slot(), 1);
  EXPECT_EQ(choose(), 1);
  slots.fill(1, 2, nullptr);
  EXPECT_EQ(choose(), 2);
  slots.fill(2, 3, nullptr);
  EXPECT_EQ(slots.next_slot(), 0);

  // A free slot found past an occupied next_slot leaves next_slot in place.
  slots.empty(1);
  EXPECT_EQ(choose(), 1);
  EXPECT_EQ(slots.next_slot(), 0);
  EXPECT_TRUE(written_back.empty());
}

TEST(CacheSlots, EqualAgesEvictTheLowestSlot) {
  CacheSlots slots(3, 4);
  std::vector<int> written_back;
  fill_all(slots, written_back);  // three fills without a lookup: all ages 0
  slots.set_dirty(0, true);
  slots.set_state(0, CacheSlots::kPinned);
  EXPECT_EQ(slots.choose_slot([&](int s) { written_back.push_back(s); }), 0);
  EXPECT_EQ(written_back, std::vector<int>{0});
  EXPECT_EQ(slots.state(0), CacheSlots::kFree);
  EXPECT_FALSE(slots.dirty(0));
  EXPECT_EQ(slots.next_slot(), 1);
}

TEST(CacheSlots, LookupAgesAllButTheHit) {
  CacheSlots slots(3, 4);
  std::vector<int> written_back;
  fill_all(slots, written_back);
  EXPECT_EQ(slots.find_slot(2, nullptr), 1);   // ages 1, 0, 1
  EXPECT_EQ(slots.find_slot(9, nullptr), -1);  // ages 2, 1, 2
  EXPECT_EQ(slots.find_slot(1, nullptr), 0);   // ages 0, 2, 3
  int other_user = 0;
  EXPECT_EQ(slots.find_slot(1, reinterpret_cast<BlockCacheUser*>(&other_user)), -1);
  EXPECT_EQ(slots.choose_slot([&](int s) { written_back.push_back(s); }), 2);
  EXPECT_TRUE(written_back.empty());
  EXPECT_EQ(slots.next_slot(), 0);
}

}  // namespace

}  // namespace stsketch
