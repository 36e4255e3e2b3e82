// Catalogue records made one after another lie side by side, and a destroyed record's
// place goes to the next one made.
#include "reader/scene_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

template <class Record>
void ExpectSideBySideAndReused()
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "built with AddressSanitizer, records come from the system allocator one by one";
#endif
    std::vector<std::unique_ptr<Record>> records;
    for (int i = 0; i < 600; ++i) records.push_back(std::make_unique<Record>());
    const std::uintptr_t stride = (sizeof(Record) + __STDCPP_DEFAULT_NEW_ALIGNMENT__ - 1) /
                                  __STDCPP_DEFAULT_NEW_ALIGNMENT__ * __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    int adjacent = 0;
    for (std::size_t i = 1; i < records.size(); ++i)
        adjacent += reinterpret_cast<std::uintptr_t>(records[i].get()) -
                        reinterpret_cast<std::uintptr_t>(records[i - 1].get()) ==
                    stride;
    // Only the steps from one slab of 256 to the next may break the row.
    EXPECT_GE(adjacent, 590) << "of " << records.size() - 1 << " steps";

    Record* destroyed = records[300].get();
    records[300].reset();
    records[300] = std::make_unique<Record>();
    EXPECT_EQ(records[300].get(), destroyed);
}

TEST(RecordPool, SegmentRecordsLieSideBySideAndADestroyedOnesPlaceIsReused)
{
    ExpectSideBySideAndReused<SegmentInfo>();
}

TEST(RecordPool, MarkerRecordsLieSideBySideAndADestroyedOnesPlaceIsReused) { ExpectSideBySideAndReused<MarkerInfo>(); }

}  // namespace
