// The binding's flat tables: AddressMap's filing rules, and FlatProbeTable's promise that
// entries of one hash are met in filing order, also after the table grew.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/address_map.h"
#include "device/flat_probe_table.h"

namespace {

struct NumberedSlot {
    std::uint64_t hash = 0;
    int id = -1;  // -1 where the slot is empty

    bool Empty() const { return id < 0; }
    std::uint64_t Hash() const { return hash; }
};

constexpr auto kNoMatch = [](const NumberedSlot&) { return false; };

// A hash whose home is the last slot at every table size (the table's Fibonacci product is
// all ones), so that its probe run wraps to the start of the block.
constexpr std::uint64_t HashHomedInTheLastSlot()
{
    constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
    std::uint64_t inverse = golden;  // Newton's iteration for the inverse modulo 2^64
    for (int i = 0; i < 6; ++i) inverse *= 2 - golden * inverse;
    return ~std::uint64_t{0} * inverse;
}
constexpr std::uint64_t kWrapping = HashHomedInTheLastSlot();
static_assert(kWrapping * 0x9E3779B97F4A7C15ull == ~std::uint64_t{0});

// The ids of the entries filed under hash, in the order a look-up meets them.
std::vector<int> IdsMetFor(FlatProbeTable<NumberedSlot>& table, std::uint64_t hash)
{
    std::vector<int> ids;
    table.Find(hash, [&](const NumberedSlot& slot) {
        if (slot.hash == hash) ids.push_back(slot.id);
        return false;
    });
    return ids;
}

}  // namespace

TEST(FlatProbeTable, EntriesOfOneHashAreMetInFilingOrderAcrossGrowth)
{
    FlatProbeTable<NumberedSlot> table;
    std::vector<int> sharedIds;
    int id = 0;
    // Five entries under one hash whose run wraps past the end of the block, spread among
    // thousands of others: the table grows several times between them.
    for (int round = 0; round < 5; ++round) {
        sharedIds.push_back(id);
        table.File({kWrapping, id++}, kNoMatch);
        for (int other = 0; other < 1000; ++other, ++id) table.File({std::uint64_t(id) * 7919 + 1, id}, kNoMatch);
    }
    EXPECT_EQ(IdsMetFor(table, kWrapping), sharedIds);
    const NumberedSlot* first = table.Find(kWrapping, [](const NumberedSlot& slot) { return slot.hash == kWrapping; });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, sharedIds.front());
    for (int probe : {1, 2500, 4999}) {
        const std::uint64_t hash = std::uint64_t(probe) * 7919 + 1;
        EXPECT_EQ(IdsMetFor(table, hash), std::vector<int>{probe}) << probe;
    }
}

TEST(FlatProbeTable, FileReturnsTheMatchingEntryInsteadOfFilingAgain)
{
    FlatProbeTable<NumberedSlot> table;
    const auto sameHash = [](const NumberedSlot& slot) { return slot.hash == 5; };
    const auto [filed, isNew] = table.File({5, 1}, sameHash);
    ASSERT_TRUE(isNew);
    const auto [again, againNew] = table.File({5, 2}, sameHash);
    EXPECT_FALSE(againNew);
    EXPECT_EQ(again, filed);
    EXPECT_EQ(again->id, 1) << "the filed entry is kept";
    EXPECT_EQ(IdsMetFor(table, 5), std::vector<int>{1});
}

TEST(AddressMap, FilesEachAddressOnceAndFindsEveryOneAfterGrowth)
{
    std::vector<int> objects(20000);
    AddressMap<int> map(16);
    for (std::size_t i = 0; i < objects.size(); ++i) ASSERT_TRUE(map.Emplace(&objects[i], int(i)));

    EXPECT_FALSE(map.Emplace(&objects[7], -1)) << "an address is filed once";
    EXPECT_FALSE(map.Emplace(nullptr, 1));
    EXPECT_EQ(map.Find(nullptr), nullptr);
    map.Set(&objects[9], 900);
    int unfiled = 0;
    EXPECT_EQ(map.Find(&unfiled), nullptr);
    map.Set(&unfiled, 3);

    const AddressMap<int>& readOnly = map;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const int* value = readOnly.Find(&objects[i]);
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, i == 9 ? 900 : int(i)) << i;
    }
    ASSERT_NE(map.Find(&unfiled), nullptr);
    EXPECT_EQ(*map.Find(&unfiled), 3);
}
