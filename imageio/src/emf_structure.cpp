#include "emf_structure.h"

#include "codecs.h"

namespace skalora::imageio::detail {
namespace {

// True when [offset, offset + length) lies within [start, end).
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t start, std::uint64_t end) {
    return offset >= start && offset <= end && length <= end - offset;
}

// The header's description: its count of characters at offset 60, where it starts at 64.
// libemf2svg takes files without one (offset 0, whatever the count) and otherwise wants it
// inside the header record. It reads the count of characters from the offset, the first
// string up to its terminating zero, and the count again behind that zero, all of which
// must stay inside the file.
bool descriptionReadable(Bytes bytes, std::uint64_t headerSize) {
    const std::uint64_t characters = little32(bytes, 60);
    const std::uint64_t offset = little32(bytes, 64);
    if (offset == 0) {
        return true;
    }
    if (!within(offset, characters * 2, 88, headerSize)) {
        return false;
    }
    std::uint64_t end = offset;
    while (end + 2 <= bytes.size() && little16(bytes, end) != 0) {
        end += 2;
    }
    return end + 2 <= bytes.size() && within(end + 2, characters * 2, 0, bytes.size());
}

// The records that carry bitmaps: the size of their fixed fields, and where their pairs of
// offset and size of a bitmap's header and of its bits stand. libemf2svg reads the fixed
// fields whatever the record's size and copies what the pairs say.
struct BitmapRecord {
    std::uint32_t type;
    std::uint32_t fixedSize;
    std::uint32_t pairs[4][2]; // {offset field, size field}; {0, 0} where there is none
};

constexpr BitmapRecord kBitmapRecords[] = {
    {76, 100, {{84, 88}, {92, 96}}},                            // BITBLT
    {77, 108, {{84, 88}, {92, 96}}},                            // STRETCHBLT
    {78, 128, {{84, 88}, {92, 96}, {112, 116}, {120, 124}}},    // MASKBLT
    {79, 140, {{96, 100}, {104, 108}, {124, 128}, {132, 136}}}, // PLGBLT
    {80, 76, {{48, 52}, {56, 60}}},                             // SETDIBITSTODEVICE
    {81, 80, {{48, 52}, {56, 60}}},                             // STRETCHDIBITS
    {93, 32, {{16, 20}, {24, 28}}},                             // CREATEMONOBRUSH
    {94, 32, {{16, 20}, {24, 28}}},                             // CREATEDIBPATTERNBRUSHPT
    {114, 108, {{84, 88}, {92, 96}}},                           // ALPHABLEND
    {116, 108, {{84, 88}, {92, 96}}},                           // TRANSPARENTBLT
};

// The size of the fixed fields of the other records libemf2svg draws from, which it reads
// whatever the record's size: a POLYBEZIERTO of 8 bytes made it read a point count from the
// next record and walk off its buffer.
struct FixedRecord {
    std::uint32_t type;
    std::uint32_t fixedSize;
};

constexpr FixedRecord kFixedRecords[] = {
    {2, 28},  {3, 28},  {4, 28},  {5, 28},  {6, 28},  {7, 32},  {8, 32},  {9, 16},  {10, 16},
    {11, 16}, {12, 16}, {13, 16}, {17, 12}, {18, 12}, {19, 12}, {20, 12}, {21, 12}, {22, 12},
    {24, 12}, {25, 12}, {27, 16}, {29, 24}, {30, 24}, {31, 24}, {32, 24}, {34, 12}, {35, 32},
    {36, 36}, {37, 12}, {38, 28}, {39, 24}, {40, 12}, {42, 24}, {43, 24}, {44, 32}, {45, 40},
    {46, 40}, {47, 40}, {54, 16}, {55, 40}, {62, 24}, {63, 24}, {64, 24}, {67, 12}, {83, 76},
    {84, 76}, {85, 28}, {86, 28}, {87, 28}, {88, 28}, {89, 28}, {90, 32}, {91, 32},
};

// The points of the poly records: 32-bit points from 28 bytes on, 16-bit ones for the "16"
// forms; the poly-poly records first count their polygons at 24 and their points at 28 and
// list each polygon's count from 32 on.
bool pointsInside(Bytes bytes, std::uint64_t offset, std::uint32_t type, std::uint64_t size) {
    const bool polyPoly = type == 7 || type == 8 || type == 90 || type == 91;
    const bool single = (type >= 2 && type <= 6) || (type >= 85 && type <= 89);
    if (!polyPoly && !single) {
        return true;
    }
    const std::uint64_t pointBytes = type >= 85 ? 4 : 8;
    if (single) {
        return little32(bytes, offset + 24) <= (size - 28) / pointBytes;
    }
    const std::uint64_t polygons = little32(bytes, offset + 24);
    const std::uint64_t points = little32(bytes, offset + 28);
    return polygons <= (size - 32) / 4 && points <= (size - 32 - polygons * 4) / pointBytes;
}

bool fixedFieldsInside(Bytes bytes, std::uint64_t offset, std::uint32_t type, std::uint64_t size) {
    for (const FixedRecord& record : kFixedRecords) {
        if (record.type == type) {
            return size >= record.fixedSize && pointsInside(bytes, offset, type, size);
        }
    }
    return true;
}

// False for a bitmap record too short for its fixed fields, or whose bitmap lies outside it.
bool bitmapRecordSound(Bytes bytes, std::uint64_t offset, std::uint32_t type, std::uint64_t size) {
    for (const BitmapRecord& record : kBitmapRecords) {
        if (record.type != type) {
            continue;
        }
        if (size < record.fixedSize) {
            return false;
        }
        for (const auto& [offsetField, sizeField] : record.pairs) {
            if (sizeField == 0) {
                continue;
            }
            const std::uint64_t length = little32(bytes, offset + sizeField);
            if (length != 0 && !within(little32(bytes, offset + offsetField), length, 8, size)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// libemf2svg trusts the counts and offsets inside the header and the records' sizes, and
// reads past its buffer when they lie; the file's structure is therefore checked first.
// A file whose records run past its end, or that ends before its end record, has lost data.
bool emfStructureSound(Bytes bytes) {
    constexpr std::size_t kHeaderSize = 88;
    constexpr std::size_t kHeaderWithPixelFormatSize = 100;
    constexpr std::uint32_t kSignature = 0x464D4520; // " EMF"
    constexpr std::uint32_t kHeaderRecord = 1;
    constexpr std::uint32_t kEndRecord = 14;
    const auto field = [&](std::size_t at) { return little32(bytes, at); };
    if (bytes.size() < kHeaderSize || field(0) != kHeaderRecord || field(40) != kSignature) {
        return false;
    }
    const std::uint64_t headerSize = field(4);
    if (headerSize < kHeaderSize || headerSize > bytes.size() || field(48) > bytes.size() ||
        !descriptionReadable(bytes, headerSize)) {
        return false;
    }
    // The pixel format fields follow the 88 bytes only where the description does not start
    // there instead: many writers put the description right after the 88 bytes and count it
    // in the header's size, and libemf2svg reads the fields by the same rule.
    const std::uint32_t descriptionOffset = field(64);
    const bool pixelFormatFields =
        headerSize >= kHeaderWithPixelFormatSize &&
        (descriptionOffset == 0 || descriptionOffset >= kHeaderWithPixelFormatSize);
    if (pixelFormatFields && field(88) != 0 &&
        !within(field(92), field(88), kHeaderWithPixelFormatSize, headerSize)) {
        return false;
    }
    for (std::uint64_t offset = 0; offset + 8 <= bytes.size();) {
        const std::uint32_t type = field(offset);
        const std::uint64_t size = field(offset + 4);
        if (size < 8 || size % 4 != 0 || size > bytes.size() - offset) {
            return false;
        }
        if (type == kEndRecord) {
            return true;
        }
        if (!bitmapRecordSound(bytes, offset, type, size) ||
            !fixedFieldsInside(bytes, offset, type, size)) {
            return false;
        }
        offset += size;
    }
    return false;
}

} // namespace skalora::imageio::detail
