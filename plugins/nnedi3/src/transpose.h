// Moving samples between the rotated pass's lines and the picture's rows: the rotated pass reads
// picture columns as lines, and writing them column by column touches one cache line per sample.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skalora::nnedi3 {

// dst[c * dst_stride + r] = rows[r][c] for every r < row_count and c < column_count. The rows
// are given one pointer each, so that folded and reversed row orders cost nothing extra.
void transpose_bytes(const uint8_t* const* rows, int row_count, int column_count, uint8_t* dst,
                     ptrdiff_t dst_stride);
// The plain form of the same, the yardstick for the blocked one.
void transpose_bytes_reference(const uint8_t* const* rows, int row_count, int column_count,
                               uint8_t* dst, ptrdiff_t dst_stride);

// out[2k] = even[k] and out[2k + 1] = odd[k] for k < count: a doubled row from its new and old
// samples.
void interleave_bytes(const uint8_t* even, const uint8_t* odd, int count, uint8_t* out);
void interleave_bytes_reference(const uint8_t* even, const uint8_t* odd, int count, uint8_t* out);

// dst[k * dst_step] = src[k * src_step] for k < count; a plain copy where both steps are one.
void copy_samples(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int count);

// The same three for the wide samples between the passes of an enlargement.
void transpose_words(const uint16_t* const* rows, int row_count, int column_count, uint16_t* dst,
                     ptrdiff_t dst_stride);
void transpose_words_reference(const uint16_t* const* rows, int row_count, int column_count,
                               uint16_t* dst, ptrdiff_t dst_stride);
void interleave_words(const uint16_t* even, const uint16_t* odd, int count, uint16_t* out);
void copy_samples(const uint16_t* src, int src_step, uint16_t* dst, int dst_step, int count);
// 8-bit samples into wide ones with `shift` fraction bits.
void copy_samples(const uint8_t* src, int src_step, uint16_t* dst, int dst_step, int count,
                  int shift);

inline void transpose_samples(const uint8_t* const* rows, int row_count, int column_count,
                              uint8_t* dst, ptrdiff_t dst_stride) {
    transpose_bytes(rows, row_count, column_count, dst, dst_stride);
}
inline void transpose_samples(const uint16_t* const* rows, int row_count, int column_count,
                              uint16_t* dst, ptrdiff_t dst_stride) {
    transpose_words(rows, row_count, column_count, dst, dst_stride);
}
inline void interleave_samples(const uint8_t* even, const uint8_t* odd, int count, uint8_t* out) {
    interleave_bytes(even, odd, count, out);
}
inline void interleave_samples(const uint16_t* even, const uint16_t* odd, int count,
                               uint16_t* out) {
    interleave_words(even, odd, count, out);
}

} // namespace skalora::nnedi3
