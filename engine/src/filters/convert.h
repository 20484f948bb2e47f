// Row kernels of the colour conversions (Rec.601, limited-range YUV, full-range RGB), exposed
// for tests and benchmarks. `channels` is 3 for RGB24 rows and 4 for RGB32 rows (B, G, R[, A]).
#pragma once

#include "resample.h"

#include <cstdint>

namespace skalora::engine {

// RGB to YUY2 with 1-2-1 filtered chroma per pixel pair; width even.
void rgbToYuy2Row(const std::uint8_t* rgb, int channels, int width, std::uint8_t* yuy2);
void rgbToYuy2RowReference(const std::uint8_t* rgb, int channels, int width, std::uint8_t* yuy2);
// RGB to planar 4:4:4 YUV.
void rgbToYv24Row(const std::uint8_t* rgb, int channels, int width, std::uint8_t* y,
                  std::uint8_t* u, std::uint8_t* v);
// Planar 4:4:4 YUV to RGB; A = 255 when channels is 4. The SIMD kernel of this processor, and
// its plain reference.
void yv24ToRgbRow(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width,
                  std::uint8_t* rgb, int channels);
void yv24ToRgbRowReference(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                           int width, std::uint8_t* rgb, int channels);
// RGB24 to RGB32 with A = 255: the SIMD kernel and its plain reference.
void rgb24ToRgb32Row(const std::uint8_t* rgb24, int width, std::uint8_t* rgb32);
void rgb24ToRgb32RowReference(const std::uint8_t* rgb24, int width, std::uint8_t* rgb32);
// YUY2 to RGB, the odd pixel of a pair taking the mean chroma of its pair and the next.
void yuy2ToRgbRow(const std::uint8_t* yuy2, int width, std::uint8_t* rgb, int channels);

// The 4:2:2 to 4:4:4 chroma program for a row of `width` luma pixels (bicubic, +0.25 shift).
ResamplingProgram chromaUpsamplingProgram(int width);
// YUY2 to planar 4:4:4 YUV with chroma from `program`; `scratch` holds width samples.
void yuy2ToYv24Row(const std::uint8_t* yuy2, int width, const ResamplingProgram& program,
                   std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, std::uint8_t* scratch);

} // namespace skalora::engine
