// --name patterns: what each gives for a picture, and that none reaches outside the folder.
#include "cli/ResultName.h"

#include "cli/OutputFile.h"

#include <gtest/gtest.h>

namespace skalora::cli {
namespace {

// The pattern has no say in the format: ".png" is added after it, even when the pattern itself
// ends in something like "jpg_x2".
struct PatternCase {
    const char* pattern;
    const char* source;   // the picture's path
    const char* expected; // the result's name in the folder; nullptr: no name for this picture
};

TEST(ResultName, PatternsGiveTheseNames) {
    // {name} is everything before the last dot and {ext} what follows it: "photo.tar.gz" gives
    // "photo.tar", and "..jpg" gives ".", which is refused as a base. "..x" is an ordinary name
    // and allowed.
    const PatternCase cases[] = {
        {"{name}_{w}x{h}", "/in/photo.jpg", "photo_200x100.png"},
        {"{name}.{ext}_x2", "/in/photo.jpg", "photo.jpg_x2.png"},
        {"{name}.{ext}_x2", "/in/photo.png", "photo.png_x2.png"},
        {"{name}@{scale}x", "/in/photo.tar.gz", "photo.tar@2x.png"},
        {"{ext}", "/in/noextension", nullptr},
        {"fixed", "/in/a.jpg", "fixed.png"},
        // "." and ".." are never a base, though the extension would follow.
        {"{name}", "/in/..jpg", nullptr},
        // A field is filled in once; braces in a file name are not fields again.
        {"{name}-{name}", "/in/{w}.jpg", "{w}-{w}.png"},
        {"{name}", "/in/...jpg", nullptr},
        {"..{name}", "/in/x.jpg", "..x.png"},
    };
    OutputPlan plan;
    plan.kind = OutputPlan::Kind::Folder;
    plan.target = QStringLiteral("/out");
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Every pattern here is valid in itself. Whether it gives a name can still depend on the
        // picture, as with {ext} for a file without extension.
        ASSERT_FALSE(namePatternProblem(QString::fromUtf8(c.pattern)));
        plan.namePattern = QString::fromUtf8(c.pattern);
        // The result is 200 x 100. scaleField(200, 100) gives "2", which is what {scale} becomes.
        const auto path =
            outputPathFor(plan, {QString::fromUtf8(c.source), {}}, 200, 100, scaleField(200, 100));
        // Leaves the row here, since there is no path to compare and an empty optional must not be
        // dereferenced below.
        if (c.expected == nullptr) {
            EXPECT_FALSE(path.has_value()) << path->toStdString();
            continue;
        }
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, QStringLiteral("/out/") + QString::fromUtf8(c.expected));
    }
}

TEST(ResultName, PatternsThatCannotNameAFileAreRefused) {
    // Patterns refused before any picture is known: an empty one, any with a slash, unknown or
    // empty fields, and braces without a partner. Field names are case-sensitive, so {Name} is
    // unknown.
    const char* refused[] = {"",           "../{name}", "{name}/x", "/abs/{name}",
                             "sub/{name}", "{bogus}",   "{name",    "name}",
                             "{}",         "{Name}",    "{name}/.."};
    for (const char* pattern : refused)
        EXPECT_TRUE(namePatternProblem(QString::fromUtf8(pattern)).has_value()) << pattern;
}

TEST(ResultName, ScaleHasNoTrailingZeros) {
    // The arguments are the new and the old length. 100 / 300 is cut to three decimals, 1.5 has no
    // zeros added, and 16000 must not turn into an exponent form.
    EXPECT_EQ(scaleField(200, 100), "2");
    EXPECT_EQ(scaleField(150, 100), "1.5");
    EXPECT_EQ(scaleField(100, 300), "0.333");
    EXPECT_EQ(scaleField(1600000, 100), "16000");
}

TEST(ResultName, FormatsFollowTheOutputFilesExtension) {
    using imageio::SaveFormat;
    // chosen is the format asked for explicitly, empty if none was; expected is empty where the
    // two cannot go together.
    struct FormatCase {
        const char* target;
        std::optional<SaveFormat> chosen;
        std::optional<SaveFormat> expected; // nothing: refused
    };
    // Without an extension the chosen format counts, or PNG if there is none. An extension that is
    // unknown, or that contradicts the choice as .jpg does with PNG, is refused. For .webp the
    // choice decides between lossy and lossless.
    const FormatCase cases[] = {
        {"/o/r.png", {}, SaveFormat::Png},
        {"/o/r.JPG", {}, SaveFormat::Jpeg},
        {"/o/r.jpeg", SaveFormat::Jpeg, SaveFormat::Jpeg},
        {"/o/r.webp", {}, SaveFormat::WebpLossy},
        {"/o/r.webp", SaveFormat::WebpLossless, SaveFormat::WebpLossless},
        {"/o/r.tiff", {}, SaveFormat::Tiff},
        {"/o/r", {}, SaveFormat::Png},
        {"/o/r", SaveFormat::Tiff, SaveFormat::Tiff},
        {"/o/r.gif", {}, std::nullopt},
        {"/o/r.whatever", {}, std::nullopt},
        {"/o/r.", {}, std::nullopt},
        {"/o/r.jpg", SaveFormat::Png, std::nullopt},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.target);
        OutputPlan plan = OutputPlan::fromOption(nullptr, true);
        plan.kind = OutputPlan::Kind::File;
        plan.target = QString::fromUtf8(c.target);
        // Holds either the format or the text of a refusal. std::get throws if it is the other
        // one, which GoogleTest reports as a failure.
        const auto format = outputFormatFor(plan, c.chosen);
        if (c.expected)
            EXPECT_EQ(std::get<SaveFormat>(format), *c.expected);
        else
            EXPECT_TRUE(std::holds_alternative<QString>(format));
    }
    // Default names get the chosen format's extension.
    OutputPlan folder = OutputPlan::fromOption(nullptr, false);
    EXPECT_EQ(std::get<SaveFormat>(outputFormatFor(folder, SaveFormat::Tiff)), SaveFormat::Tiff);
    // The extension now comes from the plan: "/in/a.png" at 4 x 2 becomes "a_4x2.jpg" beside its
    // source, with the short "jpg".
    folder.save.format = SaveFormat::Jpeg;
    EXPECT_EQ(outputPathFor(folder, {"/in/a.png", {}}, 4, 2), "/in/a_4x2.jpg");
}

} // namespace
} // namespace skalora::cli
