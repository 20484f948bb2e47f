// The blocked transpose and the interleave against their plain forms, on sizes around the
// 16-sample block (ragged edges on either side) and with rows given in a scattered order.
#include "transpose.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <vector>

namespace skalora::nnedi3 {
namespace {

std::vector<uint8_t> random_bytes(size_t count, std::mt19937& rng) {
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<uint8_t> v(count);
    for (auto& b : v) {
        b = static_cast<uint8_t>(dist(rng));
    }
    return v;
}

TEST(TransposeBytes, EqualsReferenceForBlockedAndRaggedSizes) {
    std::mt19937 rng(11);
    const int sizes[] = {1, 2, 15, 16, 17, 31, 32, 33, 48, 63, 96, 100};
    for (const int rows : sizes) {
        for (const int columns : sizes) {
            // Rows live in one buffer with a wider stride, taken in a shuffled order, as the
            // rotated pass takes folded and reversed rows.
            const int stride = columns + 7;
            const auto samples = random_bytes(static_cast<size_t>(rows) * stride, rng);
            std::vector<int> order(rows);
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), rng);
            std::vector<const uint8_t*> pointers;
            for (const int r : order) {
                pointers.push_back(&samples[static_cast<size_t>(r) * stride]);
            }
            // A destination stride beyond the row count, whose gaps must stay untouched.
            const int dst_stride = rows + 5;
            std::vector<uint8_t> fast(static_cast<size_t>(columns) * dst_stride, 0xA5);
            std::vector<uint8_t> plain = fast;
            transpose_bytes(pointers.data(), rows, columns, fast.data(), dst_stride);
            transpose_bytes_reference(pointers.data(), rows, columns, plain.data(), dst_stride);
            ASSERT_EQ(fast, plain) << rows << " rows, " << columns << " columns";
        }
    }
}

TEST(TransposeBytes, ReferencePutsRowsIntoColumns) {
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {4, 5, 6};
    const uint8_t* rows[] = {a, b};
    uint8_t out[6] = {};
    transpose_bytes_reference(rows, 2, 3, out, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 4, 2, 5, 3, 6}));
}

TEST(InterleaveBytes, EqualsReferenceForManyLengths) {
    std::mt19937 rng(12);
    for (const int count : {0, 1, 15, 16, 17, 32, 47, 100, 1024, 1031}) {
        const auto even = random_bytes(count, rng);
        const auto odd = random_bytes(count, rng);
        std::vector<uint8_t> fast(2 * static_cast<size_t>(count) + 3, 0x5A);
        std::vector<uint8_t> plain = fast;
        interleave_bytes(even.data(), odd.data(), count, fast.data());
        interleave_bytes_reference(even.data(), odd.data(), count, plain.data());
        ASSERT_EQ(fast, plain) << count;
        if (count > 0) {
            EXPECT_EQ(plain[0], even[0]);
            EXPECT_EQ(plain[1], odd[0]);
        }
    }
}

TEST(CopySamples, WalksPackedAndPlainSteps) {
    const uint8_t packed[] = {1, 9, 9, 2, 9, 9, 3, 9, 9};
    uint8_t plain[3] = {};
    copy_samples(packed, 3, plain, 1, 3);
    EXPECT_EQ(std::vector<uint8_t>(plain, plain + 3), (std::vector<uint8_t>{1, 2, 3}));
    uint8_t spread[8] = {};
    copy_samples(plain, 1, spread, 4, 2);
    EXPECT_EQ(spread[0], 1);
    EXPECT_EQ(spread[4], 2);
    EXPECT_EQ(spread[1], 0);
    uint8_t same[3] = {};
    copy_samples(plain, 1, same, 1, 3);
    EXPECT_EQ(std::vector<uint8_t>(same, same + 3), (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace
} // namespace skalora::nnedi3
