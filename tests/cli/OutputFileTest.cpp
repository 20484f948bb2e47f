/*
 * Checks where results are stored and under which name, how a finished file is put in its place,
 * and which pictures a list of files and folders yields. Names and plans are compared as strings,
 * while publishing and listing work on real files in a QTemporaryDir, which is deleted with its
 * contents at the end of the test. After publishing, the target folder is listed with its hidden
 * entries, so a temporary file left behind would show up.
 */
#include "cli/OutputFile.h"

#include "cli/PictureList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace skalora::cli {
namespace {

// Creates missing parent folders first, so tests can name nested paths directly. A failed ASSERT
// leaves only this helper and not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that is missing or cannot be opened reads as empty, so comparing with non-empty bytes
// also proves that the file exists.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry of the folder, hidden ones included.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

TEST(OutputFile, DefaultNamesAreTheWindowsSaveSuggestion) {
    EXPECT_EQ(defaultOutputName("/p/photo.jpg", 1280, 960), "photo_1280x960.png");
    // Only the last extension is cut off, and the result is a png whatever the input was.
    EXPECT_EQ(defaultOutputName("/p/photo.final.JPG", 10, 20), "photo.final_10x20.png");
    EXPECT_EQ(defaultOutputName("/p/noextension", 3, 4), "noextension_3x4.png");
}

TEST(OutputFile, PlansPlaceOutputsBesideInAFileOrUnderAFolder) {
    // The second field is the folder below the listed input; it is empty for a picture that lies
    // directly in it.
    const PictureEntry top{"/in/a.jpg", ""};
    const PictureEntry nested{"/in/sub/deeper/b.png", "sub/deeper"};
    // A null pointer stands for a missing -o; the flag says whether there is just one input.
    const OutputPlan beside = OutputPlan::fromOption(nullptr, true);
    // The picture's own folder is used as it is; adding the subfolder again would give
    // /in/sub/deeper/sub/deeper.
    EXPECT_EQ(outputPathFor(beside, nested, 20, 10), "/in/sub/deeper/b_20x10.png");

    const QString file = QStringLiteral("/out/result.png");
    const OutputPlan single = OutputPlan::fromOption(&file, true);
    EXPECT_EQ(single.kind, OutputPlan::Kind::File);
    // A file named by the user is taken literally, without the size in its name.
    EXPECT_EQ(outputPathFor(single, top, 20, 10), "/out/result.png");

    // Several inputs, or a name ending in "/", make a folder.
    const OutputPlan many = OutputPlan::fromOption(&file, false);
    EXPECT_EQ(many.kind, OutputPlan::Kind::Folder);
    EXPECT_EQ(outputPathFor(many, top, 20, 10), "/out/result.png/a_20x10.png");
    // The subfolder is rebuilt below the output folder, which keeps pictures of the same name from
    // different subfolders apart.
    EXPECT_EQ(outputPathFor(many, nested, 20, 10), "/out/result.png/sub/deeper/b_20x10.png");
    const QString slashed = QStringLiteral("/out/");
    EXPECT_EQ(OutputPlan::fromOption(&slashed, true).kind, OutputPlan::Kind::Folder);

    // An existing folder is a folder even for one picture.
    QTemporaryDir folder;
    const QString existing = folder.path();
    EXPECT_EQ(OutputPlan::fromOption(&existing, true).kind, OutputPlan::Kind::Folder);
}

TEST(OutputFile, PublishingPutsTheWholeFileInPlaceAndLeavesNothingElse) {
    QTemporaryDir folder;
    const QString result = folder.filePath("scratch/temp_000000.png");
    writeFile(result, QByteArray(3 << 20, 'p')); // larger than one copy buffer
    const QString target = folder.filePath("made/on/demand/out.png");
    // None of the folders made/on/demand exists yet; publishing has to create them.
    publishResult(result, target, false);
    EXPECT_EQ(readFile(target), QByteArray(3 << 20, 'p'));
    EXPECT_EQ(entries(folder.filePath("made/on/demand")), QStringList{"out.png"});
    // New pictures get the usual permissions, not the private ones of a temporary file.
    EXPECT_TRUE(QFileInfo(target).permissions() & QFileDevice::ReadOther);
}

TEST(OutputFile, AnExistingFileIsKeptUnlessReplacingIsAllowed) {
    QTemporaryDir folder;
    const QString result = folder.filePath("result.png");
    writeFile(result, "new");
    const QString target = folder.filePath("out/x.png");
    writeFile(target, "old");
    // The refusal must leave the result file in place as well, since the call with replacing
    // allowed publishes the same file further down.
    EXPECT_THROW(publishResult(result, target, false), OutputExists);
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(entries(folder.filePath("out")), QStringList{"x.png"});

    publishResult(result, target, true);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(entries(folder.filePath("out")), QStringList{"x.png"});
}

TEST(OutputFile, AFailedCopyLeavesNeitherTheFinalNameNorAHalfFile) {
    QTemporaryDir folder;
    // A folder opens but cannot be read: the copy fails after the temporary file was made.
    const QString unreadable = folder.filePath("a-folder");
    QDir().mkpath(unreadable);
    const QString target = folder.filePath("out/x.png");
    // FAIL records the failure and returns without throwing, so the handlers see only what
    // publishResult raises.
    try {
        publishResult(unreadable, target, true);
        FAIL() << "a folder was copied";
    } catch (const OutputExists&) {
        FAIL() << "reported as existing";
    } catch (const std::runtime_error& error) {
        // Only the beginning of the message is fixed, up to the target's name; the reason that
        // follows is left open.
        EXPECT_TRUE(
            QString::fromUtf8(error.what())
                .startsWith(
                    QStringLiteral("Datei \"%1\" kann nicht erstellt werden. ").arg(target)))
            << error.what();
    }
    // A folder that does not exist lists as empty too, so this holds whether or not "out" was
    // created.
    EXPECT_TRUE(entries(folder.filePath("out")).isEmpty());

    EXPECT_THROW(publishResult(folder.filePath("missing.png"), target, false), std::runtime_error);
    EXPECT_TRUE(entries(folder.filePath("out")).isEmpty());
}

TEST(PictureList, FoldersGiveTheirPicturesInOrderAndFilesAreTakenAsNamed) {
    QTemporaryDir root;
    for (const char* name : {"b.png", "a.JPG", "c.webp", "notes.txt", ".hidden.png", "sub/d.tiff",
                             "sub/deeper/e.gif", "sub/skip.doc"})
        writeFile(root.filePath(name), "x");
    // The folder scan passes over this .txt file, so it can get into the recursive list only by
    // being named as an input.
    writeFile(root.filePath("elsewhere/named.txt"), "x");

    // Without recursion the files below sub stay out. notes.txt and the hidden picture are left
    // out as well, while a.JPG shows that the case of the extension does not matter.
    const PictureList flat = listPictures({root.path()}, false);
    ASSERT_TRUE(flat.errors.isEmpty());
    QStringList paths;
    for (const PictureEntry& entry : flat.pictures)
        paths << QDir(root.path()).relativeFilePath(entry.path);
    EXPECT_EQ(paths, (QStringList{"a.JPG", "b.png", "c.webp"}));

    const PictureList deep =
        listPictures({root.path(), root.filePath("elsewhere/named.txt")}, true);
    paths.clear();
    QStringList subfolders;
    for (const PictureEntry& entry : deep.pictures) {
        paths << QDir(root.path()).relativeFilePath(entry.path);
        subfolders << entry.subfolder;
    }
    // A folder's own pictures come before those of its subfolders, and the inputs keep the order
    // in which they were given.
    EXPECT_EQ(paths, (QStringList{"a.JPG", "b.png", "c.webp", "sub/d.tiff", "sub/deeper/e.gif",
                                  "elsewhere/named.txt"}));
    // A file named directly has no subfolder, even though it lies in "elsewhere" below the same
    // root.
    EXPECT_EQ(subfolders, (QStringList{"", "", "", "sub", "sub/deeper", ""}));
}

TEST(PictureList, MissingInputsAreNamed) {
    // A missing input does not throw; it is reported in errors and adds no picture.
    const PictureList list = listPictures({"/no/such/picture.png"}, false);
    EXPECT_TRUE(list.pictures.empty());
    // Has to be an ASSERT, because constFirst must not be called on an empty list.
    ASSERT_EQ(list.errors.size(), 1);
    EXPECT_EQ(list.errors.constFirst(), QStringLiteral("„/no/such/picture.png“ gibt es nicht."));
}

} // namespace
} // namespace skalora::cli
