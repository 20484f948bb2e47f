// The blocked transposes and the interleaves against their plain forms, on sizes around the
// blocks (ragged edges on either side) and with rows given in a scattered order.
#include "transpose.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <vector>

namespace skalora::nnedi3 {
namespace {

// The upper bound is the largest value of T, 255 or 65535. The shift is done in int, so T has to
// be narrower than int.
template <class T> std::vector<T> random_samples(size_t count, std::mt19937& rng) {
    std::uniform_int_distribution<int> dist(0, (1 << (8 * sizeof(T))) - 1);
    std::vector<T> v(count);
    for (auto& b : v) {
        b = static_cast<T>(dist(rng));
    }
    return v;
}

std::vector<uint8_t> random_bytes(size_t count, std::mt19937& rng) {
    return random_samples<uint8_t>(count, rng);
}

// Takes the row pointers, the row and column counts, the destination and its stride. The stride
// counts samples, not bytes.
template <class T> using TransposeFn = void (*)(const T* const*, int, int, T*, ptrdiff_t);

// The sizes straddle both block sizes, 16 bytes and 8 words.
template <class T> void check_transpose(TransposeFn<T> fast_fn, TransposeFn<T> plain_fn) {
    // A fixed seed makes a failing size repeatable.
    std::mt19937 rng(11);
    const int sizes[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 48, 63, 96, 100};
    for (const int rows : sizes) {
        for (const int columns : sizes) {
            // Rows live in one buffer with a wider stride, taken in a shuffled order, as the
            // rotated pass takes folded and reversed rows.
            const int stride = columns + 7;
            const auto samples = random_samples<T>(static_cast<size_t>(rows) * stride, rng);
            // A random permutation of the row numbers; the pointers built from it jump around the
            // buffer, so a transpose that assumes evenly spaced rows fails.
            std::vector<int> order(rows);
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), rng);
            std::vector<const T*> pointers;
            for (const int r : order) {
                pointers.push_back(&samples[static_cast<size_t>(r) * stride]);
            }
            // A destination stride beyond the row count, whose gaps must stay untouched.
            const int dst_stride = rows + 5;
            // The destination has one line per source column, each with room for 5 samples more
            // than there are rows. Both buffers start with the same fill, so comparing them whole
            // also catches a stray write into the gaps by one of the two functions.
            std::vector<T> fast(static_cast<size_t>(columns) * dst_stride, 0xA5);
            std::vector<T> plain = fast;
            fast_fn(pointers.data(), rows, columns, fast.data(), dst_stride);
            plain_fn(pointers.data(), rows, columns, plain.data(), dst_stride);
            ASSERT_EQ(fast, plain) << rows << " rows, " << columns << " columns";
        }
    }
}

TEST(TransposeBytes, EqualsReferenceForBlockedAndRaggedSizes) {
    check_transpose<uint8_t>(&transpose_bytes, &transpose_bytes_reference);
}

TEST(TransposeWords, EqualsReferenceForBlockedAndRaggedSizes) {
    check_transpose<uint16_t>(&transpose_words, &transpose_words_reference);
}

// Anchors the reference itself to a result worked out by hand, since the comparisons above prove
// just that two functions agree. Two rows of three become three lines of two: 1 4, 2 5, 3 6.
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
    // The lengths include none at all, one below and one above a block of 16, and long runs with a
    // remainder, such as 1031 = 64 * 16 + 7.
    for (const int count : {0, 1, 15, 16, 17, 32, 47, 100, 1024, 1031}) {
        const auto even = random_bytes(count, rng);
        const auto odd = random_bytes(count, rng);
        // Three spare bytes beyond the pairs expose a write past the end, because the whole
        // buffers are compared.
        std::vector<uint8_t> fast(2 * static_cast<size_t>(count) + 3, 0x5A);
        std::vector<uint8_t> plain = fast;
        interleave_bytes(even.data(), odd.data(), count, fast.data());
        interleave_bytes_reference(even.data(), odd.data(), count, plain.data());
        ASSERT_EQ(fast, plain) << count;
        // With a count of 0 the inputs are empty and there is no first sample to look at.
        if (count > 0) {
            EXPECT_EQ(plain[0], even[0]);
            EXPECT_EQ(plain[1], odd[0]);
        }
    }
}

TEST(InterleaveWords, PairsEvenAndOddForManyLengths) {
    std::mt19937 rng(13);
    for (const int count : {0, 1, 7, 8, 9, 100, 1031}) {
        const auto even = random_samples<uint16_t>(count, rng);
        const auto odd = random_samples<uint16_t>(count, rng);
        std::vector<uint16_t> out(2 * static_cast<size_t>(count) + 3, 0x5A5A);
        interleave_words(even.data(), odd.data(), count, out.data());
        // Checks each pair directly against the definition, so no second implementation is needed
        // here.
        for (int k = 0; k < count; ++k) {
            ASSERT_EQ(out[2 * k], even[k]) << count << " " << k;
            ASSERT_EQ(out[2 * k + 1], odd[k]) << count << " " << k;
        }
        // The first word after the last pair must keep its fill; for a count of 0 this is the very
        // first word.
        EXPECT_EQ(out[2 * static_cast<size_t>(count)], 0x5A5A);
    }
}

TEST(CopySamples, WalksPackedAndPlainSteps) {
    // Three-byte pixels whose first channel is 1, 2, 3; a 9 in the result would mean that the
    // source step was not applied.
    const uint8_t packed[] = {1, 9, 9, 2, 9, 9, 3, 9, 9};
    uint8_t plain[3] = {};
    copy_samples(packed, 3, plain, 1, 3);
    EXPECT_EQ(std::vector<uint8_t>(plain, plain + 3), (std::vector<uint8_t>{1, 2, 3}));
    uint8_t spread[8] = {};
    // The count is in samples, not in destination elements: two samples with a step of 4 land at 0
    // and 4, and the places between stay 0.
    copy_samples(plain, 1, spread, 4, 2);
    EXPECT_EQ(spread[0], 1);
    EXPECT_EQ(spread[4], 2);
    EXPECT_EQ(spread[1], 0);
    // Both steps are 1 here, the plain contiguous case.
    uint8_t same[3] = {};
    copy_samples(plain, 1, same, 1, 3);
    EXPECT_EQ(std::vector<uint8_t>(same, same + 3), (std::vector<uint8_t>{1, 2, 3}));
    // Bytes into wide samples gain the fraction bits.
    uint16_t wide[3] = {};
    // The final argument is the number of fraction bits, so each byte is shifted left by 2: 1, 2,
    // 3 become 4, 8, 12.
    copy_samples(packed, 3, wide, 1, 3, 2);
    EXPECT_EQ(std::vector<uint16_t>(wide, wide + 3), (std::vector<uint16_t>{4, 8, 12}));
}

} // namespace
} // namespace skalora::nnedi3
