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
        offset += size;
    }
    return false;
}

} // namespace skalora::imageio::detail
