// Files that are no pictures whatever their names say: devices, FIFOs, sockets and folders
// are neither read (a FIFO would block, a device never end) nor replaced by a written picture.
#include "fixtures.h"
#include "skalora/imageio.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace skalora::imageio::test {
namespace {

namespace fs = std::filesystem;

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

// A listening-less UNIX socket bound to `path`; the name stays after the descriptor closes.
bool makeSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (fd < 0 || name.size() >= sizeof address.sun_path)
        return false;
    name.copy(address.sun_path, name.size());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

enum class Kind { Fifo, Socket, Device, LinkToFifo, LinkToZero, Folder };

struct SpecialCase {
    const char* name;
    Kind kind;
    const char* said; // what the message calls it
};

// Makes the special file `name` in `folder`; false when this machine or user cannot.
bool makeSpecial(const fs::path& file, Kind kind) {
    switch (kind) {
    case Kind::Fifo:
        return ::mkfifo(file.c_str(), 0600) == 0;
    case Kind::Socket:
        return makeSocket(file);
    case Kind::Device:
        // A private /dev/zero: only root may make devices.
        return ::geteuid() == 0 && ::mknod(file.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;
    case Kind::LinkToFifo: {
        const fs::path fifo = file.parent_path() / "echte-pipe";
        return ::mkfifo(fifo.c_str(), 0600) == 0 && ::symlink(fifo.c_str(), file.c_str()) == 0;
    }
    case Kind::LinkToZero:
        return ::symlink("/dev/zero", file.c_str()) == 0;
    case Kind::Folder:
        return ::mkdir(file.c_str(), 0700) == 0;
    }
    return false;
}

class SpecialFile : public testing::TestWithParam<SpecialCase> {
protected:
    void SetUp() override {
        file = folder.path() / GetParam().name;
        if (!makeSpecial(file, GetParam().kind))
            GTEST_SKIP() << "cannot make " << GetParam().name << " here";
    }
    ScratchFolder folder;
    fs::path file;
};

TEST_P(SpecialFile, IsRefusedAsInputWithoutBeingOpened) {
    const std::string message = messageOf([&] { readPicture(file); });
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().said), std::string::npos) << message;
    EXPECT_EQ(messageOf([&] { readPictureSize(file); }), message);
    EXPECT_EQ(inputFileRefusal(file), message);
}

// Links to such files are not among them: a link is replaced itself (see below).
class SpecialOutput : public SpecialFile {};

TEST_P(SpecialOutput, IsNeverReplacedByAWrittenPicture) {
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    const ByteVector rgba = sampleRgba();
    const std::string message =
        messageOf([&] { writePng(file, 3, 2, rgba.data(), 3 * 4, ChannelOrder::Rgba, 1); });
    EXPECT_NE(message.find("ersetzt werden nur gewöhnliche Dateien"), std::string::npos) << message;
    EXPECT_EQ(outputFileRefusal(file), message);
    const fs::path source = folder.write("quelle.png", ByteVector(16, 1));
    EXPECT_EQ(messageOf([&] { copyFile(source, file); }), message);
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Nothing half-written stays beside it.
    for (const std::string& name : folder.names())
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

std::string caseName(const testing::TestParamInfo<SpecialCase>& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name;
}

const SpecialCase fifo{"pipe.png", Kind::Fifo, "benannte Pipe"};
const SpecialCase socket{"socket.png", Kind::Socket, "Socket"};
const SpecialCase device{"null.png", Kind::Device, "Gerät"};
const SpecialCase folderCase{"folder.png", Kind::Folder, "Verzeichnis"};

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialFile,
    testing::Values(fifo, socket, device,
                    SpecialCase{"link-to-pipe.jpg", Kind::LinkToFifo, "benannte Pipe"},
                    SpecialCase{"zero.png", Kind::LinkToZero, "Gerät"}, folderCase),
    caseName);
INSTANTIATE_TEST_SUITE_P(Kinds, SpecialOutput, testing::Values(fifo, socket, device, folderCase),
                         caseName);

TEST(SpecialFile, RegularFilesAndLinksToThemMayBeReadAndReplaced) {
    ScratchFolder folder;
    const fs::path file = folder.write("bild.png", ByteVector(8, 0));
    const fs::path link = folder.path() / "verweis.png";
    fs::create_symlink(file, link);
    EXPECT_EQ(inputFileRefusal(file), "");
    EXPECT_EQ(inputFileRefusal(link), "");
    EXPECT_EQ(outputFileRefusal(file), "");
    EXPECT_EQ(outputFileRefusal(link), "");
    EXPECT_EQ(outputFileRefusal(folder.path() / "neu.png"), "");
}

// The link is replaced by the picture, as a rename does it; what it pointed to stays.
TEST(SpecialFile, ALinkNamedAsOutputIsReplacedItselfNotItsTarget) {
    ScratchFolder folder;
    const fs::path target = folder.write("ziel.png", ByteVector(8, 7));
    const fs::path link = folder.path() / "verweis.png";
    fs::create_symlink(target, link);
    const ByteVector rgba = sampleRgba();
    writePng(link, 3, 2, rgba.data(), 3 * 4, ChannelOrder::Rgba, 1);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readPicture(link).width, 3);
    EXPECT_EQ(fs::file_size(target), 8u);
}

// A file that calls itself empty cannot be mapped and is read the ordinary way; that read
// stops at the picture limit instead of going on as far as the file goes.
TEST(SpecialFile, FilesReadWithoutMappingStopAtThePictureLimit) {
    ScratchFolder folder;
    const fs::path link = folder.path() / "status.png";
    fs::create_symlink("/proc/self/status", link);
    setPictureByteLimit(64);
    const std::string message = messageOf([&] { readPicture(link); });
    setPictureByteLimit(0);
    EXPECT_NE(message.find("ist länger als die erlaubten"), std::string::npos) << message;
    // Within the limit it is read and goes to the reader, which finds no PNG in it.
    EXPECT_EQ(messageOf([&] { readPicture(link); }), "PNG-Bild ist ungültig oder beschädigt");
}

} // namespace
} // namespace skalora::imageio::test
