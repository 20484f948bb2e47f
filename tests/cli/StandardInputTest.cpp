// Standard input as a picture: the format from the first bytes, the copy bounded, nothing left
// when it is refused.
#include "cli/StandardInput.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace skalora::cli {
namespace {

// Checks how a picture arriving on standard input is recognised and stored. One test gives
// pictureExtensionFromContent the leading bytes alone; the other two send whole inputs through a
// pipe into copyStandardInput and look at the folder afterwards. An accepted input must come back
// byte for byte under the extension its content calls for, and a refused one must throw and leave
// the folder empty.
TEST(StandardInput, FormatFollowsTheFirstBytes) {
    // Entries with zero bytes inside pass their length, since a QByteArray built from a bare
    // literal ends at the first zero. A nullptr extension means no format may be found.
    const std::pair<QByteArray, const char*> cases[] = {
        {QByteArray("\x89PNG\r\n\x1a\n....", 12), "png"},
        {QByteArray("\xff\xd8\xff\xe0", 4), "jpg"},
        {QByteArray("GIF89a"), "gif"},
        {QByteArray("BM......"), "bmp"},
        {QByteArray("II*\0", 4), "tif"},
        {QByteArray("MM\0*", 4), "tif"},
        {QByteArray("RIFF\x10\0\0\0WEBPVP8L", 16), "webp"},
        {QByteArray("\0\0\1\0\1\0", 6), "ico"},
        {QByteArray("\xd7\xcd\xc6\x9a", 4), "wmf"},
        {QByteArray(40, '\0') + " EMF", "emf"},
        {QByteArray("RIFF\x10\0\0\0WAVE", 12), nullptr},
        {QByteArray("\x89PN"), nullptr},
        {QByteArray("hello"), nullptr},
        {QByteArray(), nullptr},
    };
    for (const auto& [head, extension] : cases) {
        SCOPED_TRACE(head.toHex().toStdString());
        const auto found = pictureExtensionFromContent(head);
        if (extension == nullptr)
            EXPECT_FALSE(found.has_value());
        else
            EXPECT_EQ(found.value_or(QString()), QString::fromLatin1(extension));
    }
}

// Feeds `bytes` through a pipe, as a shell does.
std::filesystem::path copyThroughPipe(const QByteArray& bytes, const std::filesystem::path& into,
                                      std::uint64_t limit) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    // Small inputs only: the pipe holds them whole, so no writer thread is needed.
    EXPECT_LT(bytes.size(), 60000);
    EXPECT_EQ(::write(ends[1], bytes.constData(), std::size_t(bytes.size())), bytes.size());
    ::close(ends[1]);
    // Closes the read end on return and also when copyStandardInput throws, as the refusal cases
    // make it do.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{ends[0]};
    return copyStandardInput(ends[0], into, limit);
}

TEST(StandardInput, CopiesUnderTheRightExtensionWithinTheLimit) {
    QTemporaryDir folder;
    // 4 + 5000 bytes is exactly the limit of 5004 passed below, so an input as long as the limit
    // is still accepted.
    const QByteArray jpeg = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(5000, 'x');
    const auto copy = copyThroughPipe(jpeg, folder.path().toStdString(), 5004);
    EXPECT_EQ(copy.filename(), "stdin.jpg");
    QFile file(QString::fromStdString(copy.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), jpeg);
}

TEST(StandardInput, RefusalsLeaveNothing) {
    QTemporaryDir folder;
    // 8 + 3000 = 3008 bytes, over the limit of 2000 used below.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3000, 'p');
    const std::pair<QByteArray, const char*> cases[] = {
        {png, "länger als"},
        {QByteArray("just some text"), "kein Bild"},
        {QByteArray(), "leer"},
    };
    for (const auto& [bytes, message] : cases) {
        try {
            copyThroughPipe(bytes, folder.path().toStdString(), 2000);
            ADD_FAILURE() << "not refused: " << message;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
        // The cases share one folder, so it must be empty again after each.
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
}

} // namespace
} // namespace skalora::cli
