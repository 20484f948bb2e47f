// The generic resampler behind every resizer and the 4:2:2 to 4:4:4 chroma step: passes that
// apply a per-axis program (resampling_program.h).
#pragma once

#include "resampling_program.h"
#include "skalora/plugin_api.h"

#include <cstdint>
#include <vector>

namespace skalora::engine {

// Applies a horizontal program to rows [rowBegin, rowEnd) of a plane with `channels`
// interleaved samples per pixel (1 to 4), with the SIMD kernel of this processor.
void resampleRowsHorizontal(const std::uint8_t* source, std::ptrdiff_t sourceStride,
                            std::uint8_t* target, std::ptrdiff_t targetStride, int channels,
                            const ResamplingProgram& program, int rowBegin, int rowEnd);

// Plain reference for the horizontal pass (tests compare against it).
void resampleRowsHorizontalReference(const std::uint8_t* source, std::ptrdiff_t sourceStride,
                                     std::uint8_t* target, std::ptrdiff_t targetStride,
                                     int channels, const ResamplingProgram& program, int rowBegin,
                                     int rowEnd);

// Applies a vertical program to output rows [rowBegin, rowEnd); `rowBytes` bytes per row.
void resampleRowsVertical(const std::uint8_t* source, std::ptrdiff_t sourceStride,
                          std::uint8_t* target, std::ptrdiff_t targetStride, int rowBytes,
                          const ResamplingProgram& program, int rowBegin, int rowEnd);

// Plain reference for the vertical pass, one sample at a time (tests compare against it).
void resampleRowsVerticalReference(const std::uint8_t* source, std::ptrdiff_t sourceStride,
                                   std::uint8_t* target, std::ptrdiff_t targetStride, int rowBytes,
                                   const ResamplingProgram& program, int rowBegin, int rowEnd);

} // namespace skalora::engine
