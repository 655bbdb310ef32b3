// The registry's index: dense files as bits, sparse and light files in a table,
// each artifact one ordinal of its own, and no ordinal for any other ID.

#include "Trovehold/ArtifactIndex.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_map>
#include <vector>

namespace {

using Trovehold::ArtifactIndex;

// The index is built from artifacts and must refuse each of others. The text in what also becomes
// the test's name, so it may hold only letters and digits.
struct Case {
    const char* what;
    std::vector<RE::FormID> artifacts;
    std::vector<RE::FormID> others;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.what;
}

class ArtifactIndexCases : public ::testing::TestWithParam<Case> {};

TEST_P(ArtifactIndexCases, NumbersEachArtifactOnceAndNothingElse) {
    const auto& c = GetParam();
    std::unordered_map<RE::FormID, RE::TESForm*> map;
    // The forms are null because the test is about IDs; Assign must get by with the keys.
    for (auto id : c.artifacts)
        map.emplace(id, nullptr);
    ArtifactIndex index;
    index.Assign(map);

    std::set<std::size_t> ordinals;
    for (auto id : c.artifacts) {
        auto ordinal = index.OrdinalOf(id);
        ASSERT_NE(ordinal, ArtifactIndex::kNone) << std::hex << id;
        // The bound is Ordinals(), not the number of artifacts, so the index may leave ordinals
        // unused as long as none is shared.
        EXPECT_LT(ordinal, index.Ordinals()) << std::hex << id;
        ordinals.insert(ordinal);
    }
    EXPECT_EQ(ordinals.size(), map.size()) << "two artifacts share an ordinal";
    for (auto id : c.others)
        EXPECT_EQ(index.OrdinalOf(id), ArtifactIndex::kNone) << std::hex << id;

    ASSERT_EQ(index.Entries().size(), map.size());
    for (const auto& entry : index.Entries())
        EXPECT_EQ(entry.ordinal, index.OrdinalOf(entry.id)) << std::hex << entry.id;
}

// Puts the file in the top byte and the local ID below it, so from + i * step must stay under
// 0x01000000. DenseFile(0x01, 0x800, 300, 3) runs from 0x01000800 to 0x01000B81, and 0x01000800 +
// 300 * 3 is the first step beyond.
std::vector<RE::FormID> DenseFile(RE::FormID file, RE::FormID from, RE::FormID count, RE::FormID step) {
    std::vector<RE::FormID> ids;
    for (RE::FormID i = 0; i < count; ++i)
        ids.push_back(file << 24 | (from + i * step));
    return ids;
}

std::vector<RE::FormID> Join(std::vector<RE::FormID> a, const std::vector<RE::FormID>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Light files share the top byte 0xFE and have their own number in the next twelve bits:
// 0xFE000800 and 0xFE001800 are the same local ID in two files. The last case puts two artifacts
// at the far ends of one file's 24-bit range.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ArtifactIndexCases,
    ::testing::Values(
        Case{"NoArtifacts", {}, {0x00000014, 0x01000800, 0xFE000800, 0}},
        Case{"DenseFiles",
             Join(DenseFile(0x01, 0x800, 300, 3), DenseFile(0x02, 0x900, 64, 1)),
             // Inside a file's range, at both of its ends, beyond them, and in files without artifacts.
             {0x01000801, 0x010007FF, 0x01000800 + 300 * 3, 0x02000000, 0x020008FF, 0x02000940, 0x03000900,
              0x00000900, 0xFF000800}},
        Case{"ASparseFileBesideADenseOne",
             Join(DenseFile(0x05, 0x800, 100, 2), {0x00000D64, 0x00069CE3, 0x000CDD86, 0x00FFFFFF}),
             {0x00000D65, 0x000CDD85, 0x00000000, 0x05000801, 0x04000D64}},
        Case{"LightFiles",
             {0xFE000800, 0xFE000801, 0xFE001800, 0xFEFFF7FF, 0x01000800},
             {0xFE000802, 0xFE002800, 0xFEFFF800, 0x01000801, 0xFD000800}},
        Case{"TheWholeLocalRange", {0x07000000, 0x07FFFFFF}, {0x07000001, 0x07FFFFFE, 0x08000000}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ArtifactBits, SetsEachOrdinalOnce) {
    std::unordered_map<RE::FormID, RE::TESForm*> map{{0x01000800, nullptr}, {0x01000900, nullptr}};
    ArtifactIndex index;
    index.Assign(map);
    // The bits are made from the index, so Assign has to come first.
    Trovehold::ArtifactBits bits(index);
    auto a = index.OrdinalOf(0x01000800), b = index.OrdinalOf(0x01000900);
    EXPECT_FALSE(bits.Test(a));
    // Set returns true only when the bit was clear, so the second call on the same ordinal reports
    // false.
    EXPECT_TRUE(bits.Set(a));
    EXPECT_FALSE(bits.Set(a)) << "set already";
    EXPECT_TRUE(bits.Test(a));
    EXPECT_FALSE(bits.Test(b));
}

} // namespace
