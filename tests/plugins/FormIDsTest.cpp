// The form-ID set that bulk work and the registry's test ask: regular and
// light files' IDs, IDs it was not made for, room made ahead, and more IDs than
// a table's first size.

#include "Util/FormLists.h"

#include <gtest/gtest.h>

namespace {

TEST(FormIDs, HoldsWhatItWasMadeFromAcrossRegularAndLightFiles) {
    const std::vector<RE::FormID> ids = {0x00000014, 0x0003F000, 0x02000800, 0xFE000800,
                                         0xFE001FFF, 0xFEFFF000, 0x02000800};
    const Trovehold::FormIDs set(ids);
    for (auto id : ids)
        EXPECT_TRUE(set.Contains(id)) << std::hex << id;
    for (RE::FormID id : {0x00000015u, 0x0003F001u, 0x02000801u, 0x03000800u, 0xFE000801u, 0xFE002800u,
                          0xFEFFE000u, 0xFF000800u, 0x0103F000u})
        EXPECT_FALSE(set.Contains(id)) << std::hex << id;
    EXPECT_FALSE(Trovehold::FormIDs().Contains(0x14)) << "an empty set holds nothing";
}

TEST(FormIDs, ManyIDsThatShareTheirLowBits) {
    std::vector<RE::FormID> ids;
    for (RE::FormID file = 0; file < 200; ++file)
        for (RE::FormID local = 0; local < 50; ++local)
            ids.push_back(file << 24 | ((local + 1) << 12));
    const Trovehold::FormIDs set(ids);
    for (auto id : ids) {
        ASSERT_TRUE(set.Contains(id)) << std::hex << id;
        ASSERT_FALSE(set.Contains(id + 1)) << std::hex << id + 1;
    }
}

TEST(FormIDs, RoomMadeAheadTakesEachIDOnce) {
    const std::vector<RE::FormID> ids = {0x01000900, 0xFE002005, 0x01000800};
    auto set = Trovehold::FormIDs::RoomFor(ids);
    EXPECT_FALSE(set.Contains(0x01000900));
    EXPECT_TRUE(set.Insert(0x01000900));
    EXPECT_FALSE(set.Insert(0x01000900)) << "there already";
    EXPECT_TRUE(set.Insert(0xFE002005));
    EXPECT_TRUE(set.Contains(0xFE002005));
    EXPECT_FALSE(set.Contains(0x01000800));
    EXPECT_FALSE(set.Contains(0x05000800));
    EXPECT_FALSE(set.Insert(0)) << "0 names no form";
}

} // namespace
