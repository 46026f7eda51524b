#include "storage/cache_slots.h"

#include <gtest/gtest.h>

#include <random>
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

// The replacement rule spelt out: every lookup scans all slots and ages each
// occupied one it does not hit; the victim is found by a scan for the largest
// age, the lowest slot winning ties.
class ScanningSlots {
 public:
  explicit ScanningSlots(int slot_count)
      : key(slot_count, 0),
        user(slot_count, nullptr),
        state(slot_count, CacheSlots::kFree),
        age(slot_count, 0),
        dirty(slot_count, false) {}

  int find_slot(int k, const BlockCacheUser* u) {
    int hit = -1;
    for (std::size_t s = 0; s < key.size(); ++s) {
      if (state[s] == CacheSlots::kFree) continue;
      if (key[s] == k && user[s] == u) {
        age[s] = 0;
        hit = static_cast<int>(s);
      } else {
        ++age[s];
      }
    }
    return hit;
  }
  bool holds(int k, const BlockCacheUser* u) const {
    for (std::size_t s = 0; s < key.size(); ++s) {
      if (state[s] != CacheSlots::kFree && key[s] == k && user[s] == u) return true;
    }
    return false;
  }
  int choose_slot(std::vector<int>* written_back) {
    const int n = static_cast<int>(key.size());
    if (n == 0) return -1;
    for (int i = 0; i < n; ++i) {
      const int s = (next_slot + i) % n;
      if (state[s] != CacheSlots::kFree) continue;
      if (i == 0) next_slot = (next_slot + 1) % n;
      return s;
    }
    int victim = 0;
    for (int s = 1; s < n; ++s) {
      if (age[s] > age[victim]) victim = s;
    }
    if (dirty[victim]) written_back->push_back(victim);
    empty(victim);
    next_slot = (victim + 1) % n;
    return victim;
  }
  void fill(int s, int k, const BlockCacheUser* u) {
    key[s] = k;
    user[s] = u;
    state[s] = CacheSlots::kOccupied;
    age[s] = 0;
  }
  void empty(int s) {
    state[s] = CacheSlots::kFree;
    dirty[s] = false;
  }

  std::vector<int> key;
  std::vector<const BlockCacheUser*> user;
  std::vector<CacheSlots::State> state;
  std::vector<int> age;
  std::vector<bool> dirty;
  int next_slot = 0;
};

// Seeded random lookups, fills (now and then two after one lookup), pins,
// dirty marks and frees, by two users
// over a few more blocks than slots: every lookup hits the same slot as the
// scanning rule's, every victim and write-back is the same, and so are the
// slots' contents after every step.
TEST(CacheSlots, ChoicesEqualTheScanningRule) {
  int users[2];
  const BlockCacheUser* const user_of[] = {reinterpret_cast<BlockCacheUser*>(&users[0]),
                                           reinterpret_cast<BlockCacheUser*>(&users[1])};
  for (int slot_count : {0, 1, 2, 5, 64}) {
    CacheSlots slots(slot_count, 4);
    ScanningSlots model(slot_count);
    std::mt19937 random(static_cast<unsigned>(slot_count) + 1);
    const int keys = slot_count + slot_count / 2 + 2;
    for (int step = 0; step < 20000; ++step) {
      const int k = 1 + static_cast<int>(random() % static_cast<unsigned>(keys));
      BlockCacheUser* const u = const_cast<BlockCacheUser*>(user_of[random() % 2]);
      const int hit = slots.find_slot(k, u);
      ASSERT_EQ(hit, model.find_slot(k, u)) << slot_count << " slots, step " << step;
      const unsigned action = random() % 8;
      if (hit < 0 && action < 6) {  // a load or store of an uncached block
        // Now and then a second block without a lookup between: two slots
        // of the same age.
        const int second = 1 + static_cast<int>(random() % static_cast<unsigned>(keys));
        for (int fills = 0; fills < 2; ++fills) {
          const int fill_key = fills == 0 ? k : second;
          if (fills == 1 && (action != 0 || second == k || model.holds(second, u))) break;
          std::vector<int> written_back;
          std::vector<int> expected_back;
          const int slot = slots.choose_slot([&](int s) { written_back.push_back(s); });
          ASSERT_EQ(slot, model.choose_slot(&expected_back))
              << slot_count << " slots, step " << step;
          ASSERT_EQ(written_back, expected_back);
          if (slot < 0) break;
          slots.fill(slot, fill_key, u);
          model.fill(slot, fill_key, u);
          const bool dirty = random() % 2 == 0;
          slots.set_dirty(slot, dirty);
          model.dirty[static_cast<std::size_t>(slot)] = dirty;
        }
      } else if (hit >= 0 && action == 6) {
        const CacheSlots::State state =
            slots.state(hit) == CacheSlots::kPinned ? CacheSlots::kOccupied : CacheSlots::kPinned;
        slots.set_state(hit, state);
        model.state[static_cast<std::size_t>(hit)] = state;
      } else if (hit >= 0 && action == 7) {
        slots.empty(hit);
        model.empty(hit);
      }
      ASSERT_EQ(slots.next_slot(), model.next_slot);
      for (int s = 0; s < slot_count; ++s) {
        const auto at = static_cast<std::size_t>(s);
        ASSERT_EQ(slots.state(s), model.state[at]) << "slot " << s << ", step " << step;
        if (model.state[at] == CacheSlots::kFree) continue;
        ASSERT_EQ(slots.key(s), model.key[at]);
        ASSERT_EQ(slots.user(s), model.user[at]);
        ASSERT_EQ(slots.dirty(s), model.dirty[at]);
      }
    }
  }
}

}  // namespace

}  // namespace stsketch
