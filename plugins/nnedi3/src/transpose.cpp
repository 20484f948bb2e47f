/*
 * Moves 8-bit and 16-bit samples between row and column layouts with SSE2, and interleaves or
 * copies them with a step. The two fast transposes cover the grid with square blocks, 16x16 bytes
 * or 8x8 words, and finish the leftover edges one sample at a time; the fast interleaves split
 * their work the same way. Loads and stores are the unaligned kind, so pointers need no special
 * alignment. Strides and steps count samples, not bytes, and nothing is kept between calls.
 */
#include "transpose.h"

#include <cstring>
#include <emmintrin.h>

namespace skalora::nnedi3 {

namespace {

// Sixteen bytes fill one SSE register, so a block is sixteen full registers.
constexpr int kBlock = 16;

// One 16x16 block. Pairing each row with the one eight below and interleaving their bytes
// rotates the eight bits of a sample's (row, column) index by one; four rounds swap the row and
// column halves, which is the transpose.
void transpose_block(const uint8_t* const* rows, int c, uint8_t* dst, ptrdiff_t dst_stride) {
    __m128i m[kBlock];
    for (int r = 0; r < kBlock; ++r) {
        m[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + c));
    }
    // The sample at row 3, column 5 has index 0x35. The rounds take it to 0x6A, 0xD4, 0xA9 and at
    // last 0x53, which is row 5, column 3.
    for (int round = 0; round < 4; ++round) {
        // A round can't work in place: its results 2i and 2i + 1 would overwrite registers that
        // later pairs still have to read.
        __m128i next[kBlock];
        for (int i = 0; i < kBlock / 2; ++i) {
            next[2 * i] = _mm_unpacklo_epi8(m[i], m[i + kBlock / 2]);
            next[2 * i + 1] = _mm_unpackhi_epi8(m[i], m[i + kBlock / 2]);
        }
        for (int i = 0; i < kBlock; ++i) {
            m[i] = next[i];
        }
    }
    // m[k] now holds column k of the sixteen source rows, which makes it row k of the destination
    // block.
    for (int k = 0; k < kBlock; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k * dst_stride), m[k]);
    }
}

// One 8x8 block of words, by the same rotation of the index bits in three rounds.
void transpose_word_block(const uint16_t* const* rows, int c, uint16_t* dst, ptrdiff_t dst_stride) {
    constexpr int kWords = 8;
    __m128i m[kWords];
    for (int r = 0; r < kWords; ++r) {
        m[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + c));
    }
    // Six index bits here, three for the row and three for the column: row 1, column 6 is 14, and
    // the rounds make it 28, 56 and 49, which is row 6, column 1.
    for (int round = 0; round < 3; ++round) {
        __m128i next[kWords];
        for (int i = 0; i < kWords / 2; ++i) {
            next[2 * i] = _mm_unpacklo_epi16(m[i], m[i + kWords / 2]);
            next[2 * i + 1] = _mm_unpackhi_epi16(m[i], m[i + kWords / 2]);
        }
        for (int i = 0; i < kWords; ++i) {
            m[i] = next[i];
        }
    }
    for (int k = 0; k < kWords; ++k) {
        // The stride is added before the cast, while dst is still a pointer to words, so it counts
        // words.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k * dst_stride), m[k]);
    }
}

} // namespace

void transpose_bytes_reference(const uint8_t* const* rows, int row_count, int column_count,
                               uint8_t* dst, ptrdiff_t dst_stride) {
    for (int r = 0; r < row_count; ++r) {
        for (int c = 0; c < column_count; ++c) {
            dst[c * dst_stride + r] = rows[r][c];
        }
    }
}

void transpose_bytes(const uint8_t* const* rows, int row_count, int column_count, uint8_t* dst,
                     ptrdiff_t dst_stride) {
    // Rounded down to whole blocks: 50 rows of 37 columns give 48 and 32, which leaves 5 columns
    // and 2 rows to the plain loops. With fewer than 16 rows the block loop doesn't run, and the
    // bottom loop does everything.
    const int full_rows = row_count / kBlock * kBlock;
    const int full_columns = column_count / kBlock * kBlock;
    for (int r = 0; r < full_rows; r += kBlock) {
        for (int c = 0; c < full_columns; c += kBlock) {
            // Source and destination offsets swap roles: r picks the row pointers and c the place
            // within them, while in dst c picks the row and r the place.
            transpose_block(rows + r, c, dst + c * dst_stride + r, dst_stride);
        }
        // The ragged right edge: the last few columns of these rows.
        for (int c = full_columns; c < column_count; ++c) {
            for (int i = 0; i < kBlock; ++i) {
                dst[c * dst_stride + r + i] = rows[r + i][c];
            }
        }
    }
    // The ragged bottom edge: the last few rows, all their columns.
    for (int r = full_rows; r < row_count; ++r) {
        for (int c = 0; c < column_count; ++c) {
            dst[c * dst_stride + r] = rows[r][c];
        }
    }
}

void interleave_bytes_reference(const uint8_t* even, const uint8_t* odd, int count, uint8_t* out) {
    for (int k = 0; k < count; ++k) {
        out[2 * k] = even[k];
        out[2 * k + 1] = odd[k];
    }
}

void interleave_bytes(const uint8_t* even, const uint8_t* odd, int count, uint8_t* out) {
    int k = 0;
    // Runs only while sixteen samples remain in both inputs, so no load reads past count. With 40
    // samples it runs twice and leaves 8 to the plain form.
    for (; k + 16 <= count; k += 16) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(even + k));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(odd + k));
        // The low halves of e and o make the first 16 output bytes and the high halves the next
        // 16, with the even sample first in each pair.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi8(e, o));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 16), _mm_unpackhi_epi8(e, o));
    }
    interleave_bytes_reference(even + k, odd + k, count - k, out + 2 * k);
}

void copy_samples(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int count) {
    // Steps of one mean both sides are contiguous. memcpy needs ranges that don't overlap, so
    // source and destination must be separate here.
    if (src_step == 1 && dst_step == 1) {
        std::memcpy(dst, src, static_cast<size_t>(count));
        return;
    }
    for (int k = 0; k < count; ++k) {
        // The index is widened before the multiplication, so a large k times the step isn't
        // limited to the range of int.
        dst[static_cast<ptrdiff_t>(k) * dst_step] = src[static_cast<ptrdiff_t>(k) * src_step];
    }
}

void transpose_words_reference(const uint16_t* const* rows, int row_count, int column_count,
                               uint16_t* dst, ptrdiff_t dst_stride) {
    for (int r = 0; r < row_count; ++r) {
        for (int c = 0; c < column_count; ++c) {
            dst[c * dst_stride + r] = rows[r][c];
        }
    }
}

void transpose_words(const uint16_t* const* rows, int row_count, int column_count, uint16_t* dst,
                     ptrdiff_t dst_stride) {
    constexpr int kWords = 8;
    const int full_rows = row_count / kWords * kWords;
    const int full_columns = column_count / kWords * kWords;
    for (int r = 0; r < full_rows; r += kWords) {
        for (int c = 0; c < full_columns; c += kWords) {
            transpose_word_block(rows + r, c, dst + c * dst_stride + r, dst_stride);
        }
        // The right edge, as in transpose_bytes: columns that don't fill a block of eight.
        for (int c = full_columns; c < column_count; ++c) {
            for (int i = 0; i < kWords; ++i) {
                dst[c * dst_stride + r + i] = rows[r + i][c];
            }
        }
    }
    // The bottom edge, fewer than eight rows, over all their columns.
    for (int r = full_rows; r < row_count; ++r) {
        for (int c = 0; c < column_count; ++c) {
            dst[c * dst_stride + r] = rows[r][c];
        }
    }
}

void interleave_words(const uint16_t* even, const uint16_t* odd, int count, uint16_t* out) {
    int k = 0;
    // Eight words fill a register, so each turn reads eight samples from each input and writes
    // sixteen.
    for (; k + 8 <= count; k += 8) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(even + k));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(odd + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi16(e, o));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 8), _mm_unpackhi_epi16(e, o));
    }
    for (; k < count; ++k) {
        out[2 * k] = even[k];
        out[2 * k + 1] = odd[k];
    }
}

void copy_samples(const uint16_t* src, int src_step, uint16_t* dst, int dst_step, int count) {
    if (src_step == 1 && dst_step == 1) {
        // memcpy counts bytes, hence the factor of two over the sample count.
        std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(uint16_t));
        return;
    }
    for (int k = 0; k < count; ++k) {
        dst[static_cast<ptrdiff_t>(k) * dst_step] = src[static_cast<ptrdiff_t>(k) * src_step];
    }
}

void copy_samples(const uint8_t* src, int src_step, uint16_t* dst, int dst_step, int count,
                  int shift) {
    for (int k = 0; k < count; ++k) {
        // The sample is promoted to int before the shift, so no bits are lost there; 200 with a
        // shift of 6 becomes 12800. The result fits 16 bits for shifts up to 8, where 255 gives
        // 65280.
        dst[static_cast<ptrdiff_t>(k) * dst_step] =
            static_cast<uint16_t>(src[static_cast<ptrdiff_t>(k) * src_step] << shift);
    }
}

} // namespace skalora::nnedi3
