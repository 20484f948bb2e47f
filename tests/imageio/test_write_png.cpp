// Writing PNG: the file's layout, both channel orders, strides, and failures that leave
// nothing behind.
#include "fixtures.h"
#include "skalora/imageio.h"
#include "skalora/png_rows.h"

#include <QImage>
#include <QString>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace skalora::imageio::test {
namespace {

// Rows of the sample in the given channel order, each followed by `padding` junk bytes.
ByteVector paddedRows(ChannelOrder order, std::size_t padding) {
    // The sample is 3 x 2 pixels, so a packed row is 12 bytes. Each row, the last included, ends
    // in the padding, so the stride a caller must pass is 12 + padding.
    ByteVector rows;
    for (const auto& row : kSample) {
        for (const Rgba& p : row) {
            if (order == ChannelOrder::Rgba) {
                rows.insert(rows.end(), {p.r, p.g, p.b, p.a});
            } else {
                rows.insert(rows.end(), {p.b, p.g, p.r, p.a});
            }
        }
        // Junk that is neither zero nor opaque white: a writer that took rows as packed would put
        // 0xee bytes into the second row's pixels and fail the comparison.
        rows.resize(rows.size() + padding, 0xee);
    }
    return rows;
}

struct WriteCase {
    const char* name;
    ChannelOrder order;
    std::size_t padding;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class PngRoundTrip : public testing::TestWithParam<WriteCase> {};

// readPicture returns RGBA whatever order went in, so all cases compare with the same
// sampleRgba(). A forgotten red-blue swap shows up in the Bgra cases, a wrong stride in the padded
// ones.
TEST_P(PngRoundTrip, ReadsBackTheSamePixels) {
    ScratchFolder folder;
    const ByteVector rows = paddedRows(GetParam().order, GetParam().padding);
    const auto file = folder.path() / "ergebnis.png";
    writePng(file, 3, 2, rows.data(), static_cast<std::ptrdiff_t>(3 * 4 + GetParam().padding),
             GetParam().order);
    const Picture picture = readPicture(file);
    EXPECT_EQ(picture.rgba, sampleRgba());
    // The finished file must be the sole entry, so a temporary file left beside it fails the test
    // too.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ergebnis.png"});
}

INSTANTIATE_TEST_SUITE_P(Orders, PngRoundTrip,
                         testing::Values(WriteCase{"RgbaPacked", ChannelOrder::Rgba, 0},
                                         WriteCase{"RgbaPadded", ChannelOrder::Rgba, 20},
                                         WriteCase{"BgraPacked", ChannelOrder::Bgra, 0},
                                         WriteCase{"BgraPadded", ChannelOrder::Bgra, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pointer passed is that of the top row, not the start of the buffer. Here memory holds row 1
// at bytes 0 to 11 and row 0 at 12 to 23; starting at 12 with stride -12 visits row 0, then row 1.
TEST(WritePng, NegativeStrideWritesBottomUpMemoryUpright) {
    ScratchFolder folder;
    const ByteVector rows = paddedRows(ChannelOrder::Rgba, 0);
    ByteVector flipped(rows.begin() + 12, rows.end());
    flipped.insert(flipped.end(), rows.begin(), rows.begin() + 12);
    const auto file = folder.path() / "umgedreht.png";
    writePng(file, 3, 2, flipped.data() + 12, -12);
    EXPECT_EQ(readPicture(file).rgba, sampleRgba());
}

TEST(WritePng, FileIsEightBitRgbaNotInterlaced) {
    ScratchFolder folder;
    const ByteVector rows = paddedRows(ChannelOrder::Rgba, 0);
    const auto file = folder.path() / "kopf.png";
    writePng(file, 3, 2, rows.data(), 12);
    const ByteVector bytes = readBytes(file);
    // A PNG opens with 8 signature bytes, then IHDR: length at 8, type at 12, width at 16, height
    // at 20, bit depth at 24, colour type at 25, interlace at 28, checksum up to 33. The size is
    // asserted first so that the indexing below stays within the file.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    EXPECT_EQ(bytes[24], 8) << "bit depth";
    EXPECT_EQ(bytes[25], 6) << "colour type";
    EXPECT_EQ(bytes[28], 0) << "interlace";
}

// A result whose every pixel is opaque loses nothing as RGB; one transparent pixel anywhere,
// even in the last row of a picture spread over several stripes and threads, keeps the alpha.
struct OpaqueCase {
    const char* name;
    int width, height;
    ChannelOrder order;
    // The row that gets a single pixel of alpha 254, in its middle column.
    int transparentRow; // -1: every pixel opaque
    bool bottomUp;
    // The PNG colour type: 2 is RGB, 6 is RGB with alpha.
    int expectedColourType;
};

void PrintTo(const OpaqueCase& c, std::ostream* out) {
    *out << c.name;
}

class OpaqueAlphaDrop : public testing::TestWithParam<OpaqueCase> {};

TEST_P(OpaqueAlphaDrop, OpaquePicturesAreWrittenAsRgbWithTheSamePixels) {
    const OpaqueCase& c = GetParam();
    ByteVector rgba(std::size_t(c.width) * c.height * 4);
    // Colours stay within 0 to 252, so alpha is the sole channel that is 255 throughout. A check
    // for opaqueness that looked at the wrong byte would find the picture transparent and keep the
    // alpha.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = i % 4 == 3 ? 255 : std::uint8_t(i * 7 % 253);
    // 254 is the smallest step away from opaque, so a check with any tolerance would wrongly drop
    // it. For width 5 and row 1 the byte is (5 + 2) * 4 + 3 = 31.
    if (c.transparentRow >= 0)
        rgba[(std::size_t(c.transparentRow) * c.width + c.width / 2) * 4 + 3] = 254;
    const std::ptrdiff_t rowBytes = std::ptrdiff_t(c.width) * 4;
    // Serves for now to fix the offset of the top row: 0, or for a 5 x 4 picture kept bottom-up 20
    // * 3 = 60. The pointer is moved into the final buffer once that is complete.
    const std::uint8_t* top = c.bottomUp ? rgba.data() + rowBytes * (c.height - 1) : rgba.data();
    ByteVector stored = rgba;
    if (c.bottomUp) // the same picture kept bottom-up in memory
        for (int y = 0; y < c.height; ++y)
            std::copy_n(rgba.begin() + rowBytes * y, rowBytes,
                        stored.begin() + rowBytes * (c.height - 1 - y));
    // Red and blue change places while alpha stays the fourth byte, so this works equally on
    // flipped and unflipped rows.
    if (c.order == ChannelOrder::Bgra)
        for (std::size_t i = 0; i < stored.size(); i += 4)
            std::swap(stored[i], stored[i + 2]);
    // Same offset, but in the buffer that writePng gets; rgba itself stays upright and in RGBA
    // order as the expected result.
    top = stored.data() + (top - rgba.data());

    ScratchFolder folder;
    const auto file = folder.path() / "ergebnis.png";
    writePng(file, c.width, c.height, top, c.bottomUp ? -rowBytes : rowBytes, c.order, 4,
             OpaqueAlpha::Drop);
    const ByteVector bytes = readBytes(file);
    EXPECT_EQ(bytes[25], c.expectedColourType) << "colour type";
    // Also holds for files written as RGB, since reading them fills alpha with 255, the value that
    // was dropped.
    EXPECT_EQ(readPicture(file).rgba, rgba);

    // The window's tile reader takes either kind.
    auto opened = std::make_shared<const PositionedFile>(file);
    auto reader = PngRowReader::open(opened);
    ASSERT_TRUE(reader.has_value());
    ByteVector row(std::size_t(c.width) * 4);
    // The reader hands out rows one after the other from the top, as four-byte RGBA, so the loop
    // must run in order and without gaps.
    for (int y = 0; y < c.height; ++y) {
        reader->readRow(row.data());
        ASSERT_TRUE(std::equal(row.begin(), row.end(), rgba.begin() + rowBytes * y)) << y;
    }
}

// In the last case the transparent pixel lies in the final row, 2999, so a thread that saw just
// opaque rows must not decide for the whole picture.
INSTANTIATE_TEST_SUITE_P(
    Pictures, OpaqueAlphaDrop,
    testing::Values(OpaqueCase{"OpaqueRgba", 3, 2, ChannelOrder::Rgba, -1, false, 2},
                    OpaqueCase{"OpaqueBgraBottomUp", 5, 4, ChannelOrder::Bgra, -1, true, 2},
                    OpaqueCase{"OneTransparentPixel", 5, 4, ChannelOrder::Bgra, 1, false, 6},
                    // 3000 rows of 700 pixels: several stripes, each thread a quarter.
                    OpaqueCase{"ManyStripesOpaque", 700, 3000, ChannelOrder::Bgra, -1, false, 2},
                    OpaqueCase{"ManyStripesLastRowTransparent", 700, 3000, ChannelOrder::Rgba, 2999,
                               false, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// Dropping alpha has to be requested: with the argument left out, even a fully opaque picture
// keeps colour type 6.
TEST(WritePng, OpaquePicturesKeepTheirAlphaUnlessAsked) {
    ScratchFolder folder;
    const ByteVector opaque(3 * 2 * 4, 255);
    const auto file = folder.path() / "rgba.png";
    writePng(file, 3, 2, opaque.data(), 12);
    EXPECT_EQ(readBytes(file)[25], 6);
}

// The old content is no picture, so reading the sample back shows that it was replaced.
TEST(WritePng, ReplacesAnExistingFile) {
    ScratchFolder folder;
    const auto file = folder.write("alt.png", ByteVector(5000, 1));
    const ByteVector rows = paddedRows(ChannelOrder::Rgba, 0);
    writePng(file, 3, 2, rows.data(), 12);
    EXPECT_EQ(readPicture(file).rgba, sampleRgba());
    EXPECT_EQ(folder.names(), std::vector<std::string>{"alt.png"});
}

// Expects that `file` does not exist beforehand, since its absence is checked at the end. The
// message must hold both the full path and the reason. FAIL() returns from this helper alone, not
// from the test that calls it.
void expectWriteFailure(const std::filesystem::path& file, const std::string& reason) {
    const ByteVector rows = paddedRows(ChannelOrder::Rgba, 0);
    try {
        writePng(file, 3, 2, rows.data(), 12);
        FAIL() << "no error";
    } catch (const PictureError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(file.string()), std::string::npos) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(WritePng, MissingFolderThrowsAndLeavesNothing) {
    ScratchFolder folder;
    expectWriteFailure(folder.path() / "fehlt" / "ergebnis.png", "nicht gefunden");
    EXPECT_TRUE(folder.names().empty());
}

TEST(WritePng, FolderThatIsAFileThrows) {
    ScratchFolder folder;
    folder.write("datei", {1});
    expectWriteFailure(folder.path() / "datei" / "ergebnis.png", "Ist kein Verzeichnis");
}

TEST(WritePng, UnwritableFolderThrowsAndLeavesNothing) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the superuser may write into any folder";
    }
    ScratchFolder folder;
    const auto locked = folder.path() / "gesperrt";
    std::filesystem::create_directory(locked);
    // Write permission is missing, so no file can be created, but search permission stays: without
    // it exists() in the helper could not look up the name and would throw.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
    expectWriteFailure(locked / "ergebnis.png", "Keine Berechtigung");
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST(WritePng, TargetThatIsAFolderThrowsAndLeavesNoTemporaryFile) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder.path() / "ordner.png");
    const ByteVector rows = paddedRows(ChannelOrder::Rgba, 0);
    EXPECT_THROW(writePng(folder.path() / "ordner.png", 3, 2, rows.data(), 12), PictureError);
    // The folder must survive under its name, with nothing beside it.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ordner.png"});
}

// A file size limit makes the write fail half-way, as a full disk would, even for the
// superuser.
class FileSizeLimit {
public:
    // The limit counts for the whole process while the object lives, so its scope should hold
    // little besides the write under test. Only the soft limit is lowered; the hard one stays,
    // which lets the destructor raise it again without privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
        // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that
        // writePng can report.
        savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        // The limit goes first, so that the signal's old action is not back in force while files
        // are still limited.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedSignal_);
    }

private:
    rlimit saved_{};
    void (*savedSignal_)(int) = nullptr;
};

TEST(WritePng, FailureHalfWayKeepsTheOldFileAndLeavesNoTemporaryFile) {
    ScratchFolder folder;
    const ByteVector old(100, 7);
    const auto file = folder.write("ergebnis.png", old);
    // 65536 bytes of noise hardly compress, so the file is sure to pass the 4096 bytes allowed. A
    // plain picture could deflate to less and be written without an error.
    ByteVector noise(128 * 128 * 4);
    std::uint32_t state = 99;
    for (auto& v : noise) {
        state = state * 1664525 + 1013904223;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods, which deflate could exploit. The fixed seed gives the same noise on each run.
        v = static_cast<std::uint8_t>(state >> 24);
    }
    try {
        // Declared inside the try block, so it is undone before the handler runs and the checks
        // below work without a limit.
        const FileSizeLimit limit(4096);
        writePng(file, 128, 128, noise.data(), 128 * 4);
        FAIL() << "no error";
    } catch (const PictureError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(file.string()), std::string::npos) << message;
        EXPECT_NE(message.find("Datei zu groß"), std::string::npos) << message;
    }
    EXPECT_EQ(readBytes(file), old);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ergebnis.png"});
}

// Pictures of several stripes of picture data, deflated on one to three threads (rounds of
// stripes, a stripe of a single row when rows are long), in both channel orders and stored
// bottom-up: libpng, Qt and the row reader all read back the same pixels.
struct StripeCase {
    int width;
    int height;
    int threads;
    ChannelOrder order;
    bool bottomUp;
};

// Mixes what compresses well with what does not: flat 64-pixel blocks, as at x = 130, y = 70 where
// 2 + 1 is divisible by 3, and elsewhere a gradient with four bits of noise, taken from different
// bits for each channel. Every seventh column gets varying alpha, so the alpha channel matters in
// the comparison.
ByteVector photoLikeRgba(int width, int height) {
    ByteVector rgba(std::size_t(width) * height * 4);
    std::uint32_t state = 7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525 + 1013904223;
            std::uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
            const bool flat = (x / 64 + y / 64) % 3 == 0;
            for (int c = 0; c < 3; ++c) {
                p[c] = flat ? std::uint8_t(40 * c)
                            : std::uint8_t((x + 2 * y + 50 * c) / 3 + (state >> (28 - 4 * c)) % 16);
            }
            p[3] = std::uint8_t(x % 7 == 0 ? state >> 24 : 255);
        }
    }
    return rgba;
}

TEST(WritePng, StripesDeflatedOnSeveralThreadsReadBackEverywhere) {
    // The first three differ in threads and layout at 4124 bytes a row, about 6 MB in all. The
    // last has rows of 2400004 bytes, the case of one row to a stripe.
    const StripeCase cases[] = {{1031, 1500, 1, ChannelOrder::Rgba, false},
                                {1031, 1500, 2, ChannelOrder::Bgra, true},
                                {1031, 1500, 3, ChannelOrder::Rgba, true},
                                {600001, 3, 2, ChannelOrder::Bgra, false}};
    for (const StripeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                     std::to_string(c.threads) + " threads");
        ScratchFolder folder;
        const ByteVector rgba = photoLikeRgba(c.width, c.height);
        ByteVector memory = rgba;
        const std::size_t rowBytes = std::size_t(c.width) * 4;
        if (c.order == ChannelOrder::Bgra) {
            for (std::size_t i = 0; i < memory.size(); i += 4) {
                std::swap(memory[i], memory[i + 2]);
            }
        }
        const std::uint8_t* top = memory.data();
        auto stride = static_cast<std::ptrdiff_t>(rowBytes);
        if (c.bottomUp) {
            ByteVector flipped(memory.size());
            for (int y = 0; y < c.height; ++y) {
                std::memcpy(flipped.data() + (c.height - 1 - y) * rowBytes,
                            memory.data() + y * rowBytes, rowBytes);
            }
            memory = std::move(flipped);
            // Set anew after the move, since the earlier pointer belongs to the buffer that was
            // replaced. The top row now stands last and the stride turns negative to walk back
            // from it.
            top = memory.data() + (c.height - 1) * rowBytes;
            stride = -stride;
        }
        const auto file = folder.path() / "streifen.png";
        writePng(file, c.width, c.height, top, stride, c.order, c.threads);

        EXPECT_EQ(readPicture(file).rgba, rgba) << "libpng";

        // Converted to plain RGBA bytes so that memcmp can compare directly. A file that Qt cannot
        // load gives a null image of width 0, which the assertions catch before any scan line is
        // touched.
        const QImage qt =
            QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(qt.width(), c.width);
        ASSERT_EQ(qt.height(), c.height);
        bool sameInQt = true;
        // Compared line by line, since QImage may pad its lines, and stopped at the first
        // difference, which gives one failure instead of one per row.
        for (int y = 0; y < c.height && sameInQt; ++y) {
            sameInQt = std::memcmp(qt.constScanLine(y), rgba.data() + y * rowBytes, rowBytes) == 0;
        }
        EXPECT_TRUE(sameInQt) << "Qt";

        auto reader = PngRowReader::open(std::make_shared<const PositionedFile>(file));
        ASSERT_TRUE(reader.has_value());
        ByteVector row(rowBytes);
        bool sameInRows = true;
        for (int y = 0; y < c.height && sameInRows; ++y) {
            reader->readRow(row.data());
            sameInRows = std::memcmp(row.data(), rgba.data() + y * rowBytes, rowBytes) == 0;
        }
        EXPECT_TRUE(sameInRows) << "row reader";
    }
}

// The threads of a count left to writePng follow the CPUs this process may use (its affinity
// mask, as taskset or a Slurm task sets it), not the machine's: under a mask of one CPU the
// picture is checked and compressed without a helper thread.
TEST(WritePng, ThreadsLeftToItFollowTheAffinityMask) {
    // Linux lists one entry per thread of the process in this folder, so the count includes the
    // main thread and the watcher.
    const auto threadCount = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator{});
    };
    std::atomic<bool> done{false};
    std::atomic<long> most{0};
    // Started before the mask is narrowed, so it keeps watching on every CPU.
    std::thread watcher([&] {
        while (!done) {
            const long now = long(threadCount());
            if (now > most)
                most = now;
        }
    });
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    // The first CPU allowed need not be 0: under a mask of CPUs 4 to 7 it is 4, and asking for one
    // outside the allowed set could fail.
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Changes the calling thread alone; threads it starts afterwards inherit the mask.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Taken with the watcher already running, so it is the baseline that the watcher's highest
    // count must equal.
    const long alone = long(threadCount());

    ScratchFolder folder;
    const ByteVector rgba = photoLikeRgba(2048, 2048);
    // A thread count of 0 leaves the choice to writePng, and Drop adds the check for opaqueness to
    // the work observed. The 16 MiB of pixels give the watcher time to take its samples.
    writePng(folder.path() / "eine-cpu.png", 2048, 2048, rgba.data(), 2048 * 4, ChannelOrder::Rgba,
             0, OpaqueAlpha::Drop);

    done = true;
    // Joined before `most` is read, so the value is final. The mask is then put back, since later
    // tests run in the same process.
    watcher.join();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(most, alone);
    EXPECT_EQ(readPicture(folder.path() / "eine-cpu.png").rgba, rgba);
}

TEST(WritePng, NonsenseArgumentsThrow) {
    ScratchFolder folder;
    const ByteVector rows = paddedRows(ChannelOrder::Rgba, 0);
    const auto file = folder.path() / "x.png";
    EXPECT_THROW(writePng(file, 0, 2, rows.data(), 12), PictureError);
    EXPECT_THROW(writePng(file, 3, -1, rows.data(), 12), PictureError);
    EXPECT_THROW(writePng(file, 3, 2, nullptr, 12), PictureError);
    // A row of 3 pixels needs 12 bytes, so with a stride of 11 the rows would overlap.
    EXPECT_THROW(writePng(file, 3, 2, rows.data(), 11), PictureError);
    // Refused arguments must not leave even an empty or temporary file.
    EXPECT_TRUE(folder.names().empty());
}

} // namespace
} // namespace skalora::imageio::test
