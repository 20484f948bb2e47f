#include "png_stripes.h"

#include "engine/src/available_cpus.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>
#include <zlib.h>

namespace skalora::imageio::detail {
namespace {

// Raw bytes per stripe: enough that starting threads and flushing costs nothing measurable,
// few enough that the stripes deflated at once stay a small share of the picture in memory.
constexpr std::size_t kStripeBytes = std::size_t{2} << 20;

enum Filter : std::uint8_t { kNone = 0, kUp = 2 };

// Turns B, G, R, A into R, G, B, A in place, four bytes at a time.
void swapRedAndBlue(std::uint8_t* pixels, int count) {
    for (int x = 0; x < count; ++x) {
        std::uint32_t p;
        std::memcpy(&p, pixels + 4 * std::size_t(x), 4);
        p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        std::memcpy(pixels + 4 * std::size_t(x), &p, 4);
    }
}

// Leaves out every fourth byte (the alpha), in place: B, G, R or R, G, B stay in their order.
void dropAlpha(std::uint8_t* pixels, int count) {
    for (int x = 0; x < count; ++x) {
        pixels[3 * std::size_t(x)] = pixels[4 * std::size_t(x)];
        pixels[3 * std::size_t(x) + 1] = pixels[4 * std::size_t(x) + 1];
        pixels[3 * std::size_t(x) + 2] = pixels[4 * std::size_t(x) + 2];
    }
}

// Turns B, G, R into R, G, B in place.
void swapRedAndBlue3(std::uint8_t* pixels, int count) {
    for (int x = 0; x < count; ++x)
        std::swap(pixels[3 * std::size_t(x)], pixels[3 * std::size_t(x) + 2]);
}

std::size_t filteredRowBytes(const PngRows& rows) {
    return 1 + std::size_t(rows.width) * (rows.withoutAlpha ? 3 : 4);
}

// The filter byte and the filtered bytes of row y. The "up" difference of two rows in B, G, R,
// A order is that of the rows in R, G, B, A order with the same bytes swapped, and with the
// alpha left out it is the difference of the colour bytes alone; so the four-byte difference
// is taken first and the bytes are arranged after. `out` holds four bytes per pixel.
void filterRow(const PngRows& rows, int y, std::uint8_t* out) {
    const std::size_t rowBytes = std::size_t(rows.width) * 4;
    const std::uint8_t* row = rows.top + rows.stride * y;
    if (y == 0) {
        out[0] = kNone;
        std::memcpy(out + 1, row, rowBytes);
    } else {
        out[0] = kUp;
        const std::uint8_t* above = row - rows.stride;
        for (std::size_t i = 0; i < rowBytes; ++i)
            out[1 + i] = std::uint8_t(row[i] - above[i]);
    }
    if (rows.withoutAlpha) {
        dropAlpha(out + 1, rows.width);
        if (rows.bgra)
            swapRedAndBlue3(out + 1, rows.width);
    } else if (rows.bgra) {
        swapRedAndBlue(out + 1, rows.width);
    }
}

bool rowsOpaque(const PngRows& rows, int firstRow, int endRow, const std::atomic<bool>& seen) {
    for (int y = firstRow; y < endRow && !seen.load(std::memory_order_relaxed); ++y) {
        const std::uint8_t* row = rows.top + rows.stride * y;
        std::uint8_t all = 0xff;
        for (int x = 0; x < rows.width; ++x)
            all &= row[4 * std::size_t(x) + 3];
        if (all != 0xff)
            return false;
    }
    return true;
}

struct Stripe {
    int firstRow = 0;
    int endRow = 0;
    std::vector<std::uint8_t> bytes; // deflate blocks (and the stream's head and tail)
    uLong adler = 1;                 // Adler-32 of the filtered bytes
    std::size_t rawSize = 0;
    bool failed = false;
};

class RawDeflater {
public:
    RawDeflater() {
        // Raw deflate: the stream's two-byte head and checksum are written around the stripes.
        if (deflateInit2(&stream_, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK)
            throw std::bad_alloc();
    }
    ~RawDeflater() { deflateEnd(&stream_); }
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    // Deflates the stripe's rows after any bytes it holds; the last stripe ends the stream.
    void deflateStripe(const PngRows& rows, Stripe& stripe, bool last) {
        const std::size_t filteredBytes = filteredRowBytes(rows);
        std::vector<std::uint8_t> filtered(1 + std::size_t(rows.width) * 4);
        stripe.rawSize = filteredBytes * std::size_t(stripe.endRow - stripe.firstRow);
        std::size_t used = stripe.bytes.size();
        stripe.bytes.resize(used + deflateBound(&stream_, uLong(stripe.rawSize)) + 64);
        for (int y = stripe.firstRow; y < stripe.endRow; ++y) {
            filterRow(rows, y, filtered.data());
            stripe.adler = adler32(stripe.adler, filtered.data(), uInt(filteredBytes));
            const bool lastRow = y + 1 == stripe.endRow;
            const int flush = !lastRow ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
            stream_.next_in = filtered.data();
            stream_.avail_in = uInt(filteredBytes);
            for (;;) {
                if (stripe.bytes.size() - used < 64)
                    stripe.bytes.resize(stripe.bytes.size() * 2);
                stream_.next_out = stripe.bytes.data() + used;
                stream_.avail_out =
                    uInt(std::min<std::size_t>(stripe.bytes.size() - used, 1u << 30));
                const int result = deflate(&stream_, flush);
                used = std::size_t(stream_.next_out - stripe.bytes.data());
                if (result == Z_STREAM_END)
                    break;
                // Done with this row once zlib took all of it and had output room to spare.
                if (stream_.avail_in == 0 && stream_.avail_out != 0)
                    break;
            }
        }
        stripe.bytes.resize(used);
    }

private:
    z_stream stream_{};
};

void deflateStripe(const PngRows& rows, Stripe& stripe, bool last) noexcept {
    try {
        RawDeflater deflater;
        deflater.deflateStripe(rows, stripe, last);
    } catch (const std::bad_alloc&) {
        stripe.failed = true;
    }
}

void appendBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(std::uint8_t(value >> shift));
}

} // namespace

void deflatePngRows(const PngRows& rows, int threads,
                    const std::function<bool(const std::uint8_t*, std::size_t)>& emit) {
    if (threads <= 0)
        threads = engine::availableCpus();
    const std::size_t rowBytes = filteredRowBytes(rows);
    const int stripeRows = int(std::clamp<std::size_t>(kStripeBytes / rowBytes, 1, 1u << 20));
    uLong adler = 1;
    bool first = true;
    // Rounds of one stripe per thread; the calling thread deflates one of them itself and
    // then hands the round on in order.
    for (int roundStart = 0; roundStart < rows.height;) {
        std::vector<Stripe> round;
        for (int t = 0; t < threads && roundStart < rows.height; ++t) {
            Stripe& stripe = round.emplace_back();
            stripe.firstRow = roundStart;
            stripe.endRow = std::min(rows.height, roundStart + stripeRows);
            roundStart = stripe.endRow;
        }
        const bool lastRound = roundStart == rows.height;
        if (first) // the zlib head: deflate with a 32 KiB window, fastest level
            round.front().bytes = {0x78, 0x01};
        std::vector<std::thread> helpers;
        for (std::size_t i = 1; i < round.size(); ++i) {
            const bool last = lastRound && i + 1 == round.size();
            try {
                helpers.emplace_back(
                    [&rows, &stripe = round[i], last] { deflateStripe(rows, stripe, last); });
            } catch (const std::system_error&) {
                // No thread to be had: this one deflates the stripe itself.
                deflateStripe(rows, round[i], last);
            }
        }
        deflateStripe(rows, round.front(), lastRound && round.size() == 1);
        for (std::thread& helper : helpers)
            helper.join();
        for (std::size_t i = 0; i < round.size(); ++i) {
            Stripe& stripe = round[i];
            if (stripe.failed)
                throw std::bad_alloc();
            adler = first ? stripe.adler
                          : adler32_combine(adler, stripe.adler, z_off_t(stripe.rawSize));
            first = false;
            if (lastRound && i + 1 == round.size())
                appendBigEndian32(stripe.bytes, std::uint32_t(adler));
            if (!emit(stripe.bytes.data(), stripe.bytes.size()))
                return;
        }
    }
}

bool everyPixelOpaque(const PngRows& rows, int threads) {
    if (threads <= 0)
        threads = engine::availableCpus();
    threads = std::clamp(threads, 1, std::max(1, rows.height));
    std::atomic<bool> transparentSeen{false};
    const auto look = [&](int part) {
        const int first = int(std::int64_t(rows.height) * part / threads);
        const int end = int(std::int64_t(rows.height) * (part + 1) / threads);
        if (!rowsOpaque(rows, first, end, transparentSeen))
            transparentSeen = true;
    };
    std::vector<std::thread> helpers;
    for (int part = 1; part < threads; ++part) {
        try {
            helpers.emplace_back(look, part);
        } catch (const std::system_error&) {
            look(part);
        }
    }
    look(0);
    for (std::thread& helper : helpers)
        helper.join();
    return !transparentSeen;
}

} // namespace skalora::imageio::detail
