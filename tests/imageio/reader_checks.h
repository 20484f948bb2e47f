// Checks shared by the reader tests.
#pragma once

#include "fixtures.h"
#include "skalora/imageio.h"

#include <functional>
#include <gtest/gtest.h>

namespace skalora::imageio::test {

// Pixels are four bytes each, row after row, so (1, 1) in a picture 3 wide starts at byte 16.
// Nothing checks bounds: x and y must lie inside the picture.
inline Rgba pixelAt(const Picture& picture, int x, int y) {
    const std::uint8_t* p =
        picture.rgba.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

inline void expectSample(const Picture& picture, bool withAlpha) {
    ASSERT_EQ(picture.width, 3);
    ASSERT_EQ(picture.height, 2);
    // A fatal check, because the loop below reads through unchecked pointers; it ends only this
    // function, not the calling test.
    ASSERT_EQ(picture.rgba.size(), 3u * 2 * 4);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            Rgba expected = kSample[y][x];
            if (!withAlpha) {
                expected.a = 255;
            }
            EXPECT_EQ(pixelAt(picture, x, y), expected) << "at " << x << "," << y;
        }
    }
}

// Values are kept, not scaled: 255 stays 255 rather than becoming 65535.
inline std::vector<std::uint16_t> widen(const ByteVector& bytes) {
    return {bytes.begin(), bytes.end()};
}

inline ByteVector sampleRgb() {
    ByteVector rgb;
    const ByteVector rgba = sampleRgba();
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    }
    return rgb;
}

struct DamagedCase {
    const char* name;
    // A function, so the bytes are built when called, not when the case is listed.
    std::function<ByteVector()> bytes;
    std::string message;
};

// Named rather than dumped byte by byte: the function inside holds unset padding.
inline void PrintTo(const DamagedCase& damaged, std::ostream* out) {
    *out << damaged.name;
}

class DamagedFile : public testing::TestWithParam<DamagedCase> {};

// The same bytes on every run, beginning 11, 48, 85 and wrapping at 256.
inline ByteVector garbage() {
    ByteVector bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    return bytes;
}

// Big enough that cutting it in half lands in the middle of the picture data.
inline ByteVector noisyRgba(int width, int height) {
    ByteVector rgba(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = 12345;
    for (auto& v : rgba) {
        // Unsigned overflow wraps by design. The top byte is taken because the low bits of such a
        // generator repeat after short periods.
        state = state * 1664525 + 1013904223;
        v = static_cast<std::uint8_t>(state >> 24);
    }
    return rgba;
}

inline ByteVector halfOf(const ByteVector& bytes) {
    return truncated(bytes, bytes.size() / 2);
}

// GoogleTest allows only letters, digits and underscores here: "split-field.bmp" becomes
// "split_field_bmp". Names differing only in punctuation would collide.
inline std::string caseName(const char* fileName) {
    std::string name = fileName;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

} // namespace skalora::imageio::test
