// The simulated game's table of form IDs: IDs that share every byte but one
// must not meet, and an ID nothing was given reads as none.

#include "game/IDTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(IDTable, IDsThatDifferInAnyOneByteAreApart) {
    sim::IDTable<int> table;
    const std::vector<std::uint32_t> ids = {0x00000000, 0x00000001, 0x00000100, 0x00010000,
                                            0x01000000, 0xFE000FFF, 0xFF000800, 0xFFFFFFFF};
    for (std::size_t i = 0; i < ids.size(); ++i)
        table.Slot(ids[i]) = static_cast<int>(i) + 1;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_NE(table.Find(ids[i]), nullptr) << std::hex << ids[i];
        EXPECT_EQ(*table.Find(ids[i]), static_cast<int>(i) + 1) << std::hex << ids[i];
    }
}

TEST(IDTable, AnIDNeverGivenAValueHasNone) {
    sim::IDTable<int> table;
    table.Slot(0x02000800) = 7;
    // No page near it at all, and a neighbour on the same page.
    EXPECT_EQ(table.Find(0x03000800), nullptr);
    ASSERT_NE(table.Find(0x02000801), nullptr);
    EXPECT_EQ(*table.Find(0x02000801), 0);
}

} // namespace
