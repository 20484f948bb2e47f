/*
 * Checks that file names given as raw bytes survive the trip into a QString and back, even where
 * they are not valid UTF-8. One parameterized test takes each case through both directions and the
 * form for display; a second test covers names made absolute.
 */
#include "job/NativeNames.h"

#include <gtest/gtest.h>

namespace {

using namespace skalora::job;

struct NameCase {
    const char* name;
    QByteArray bytes;
    // Picks the branch of the test: true expects what Qt's own decoding gives, false expects a
    // name that reports foreign bytes.
    bool utf8;
};

class NativeNames : public testing::TestWithParam<NameCase> {};

// Every name comes back to exactly its bytes; valid UTF-8 reads as Qt reads it, anything else
// is shown with U+FFFD in its place.
TEST_P(NativeNames, RoundTripsEveryByte) {
    const QByteArray& bytes = GetParam().bytes;
    const QString name = nameFromNative(bytes);
    EXPECT_EQ(nativeName(name), bytes);
    EXPECT_EQ(nativePath(name).native(), bytes.toStdString());
    EXPECT_EQ(hasNonUtf8Bytes(name), !GetParam().utf8);
    if (GetParam().utf8) {
        EXPECT_EQ(name, QString::fromUtf8(bytes));
        EXPECT_EQ(shownName(name), name);
    } else {
        EXPECT_TRUE(shownName(name).contains(QChar::ReplacementCharacter));
        // The shown form carries no escaped bytes any more, so the original name cannot be had
        // back from it.
        EXPECT_FALSE(hasNonUtf8Bytes(shownName(name)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NativeNames,
    testing::Values(NameCase{"Ascii", "/tmp/bild.png", true},
                    NameCase{"Umlauts", "/tmp/K\xc3\xa4tzchen.png", true},
                    // U+10080: its UTF-16 pair ends in DC80, the first escape's value.
                    NameCase{"PairEndingInTheEscapesRange", "a\xf0\x90\x82\x80.png", true},
                    NameCase{"Latin1Byte", "/tmp/K\xe4tzchen.png", false},
                    NameCase{"ByteFF", "\xff-bild.png", false},
                    NameCase{"LoneContinuation", "a\x80z", false},
                    NameCase{"Overlong", "a\xc0\xafz", false},
                    NameCase{"EncodedSurrogate", "a\xed\xa0\x80z", false},
                    NameCase{"CutShort", "a\xe4\xb8", false},
                    NameCase{"PastU10FFFF", "a\xf4\x90\x80\x80", false}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(NativeNames, AbsoluteNamesKeepTheirBytes) {
    // The ".." cancels "ordner-\xfe", so that byte goes with its folder, while the \xff in the
    // last part has to stay.
    const QString name = nameFromNative(QByteArray("/tmp/./ordner-\xfe/../x-\xff.png"));
    EXPECT_EQ(nativeName(absoluteName(name)), QByteArray("/tmp/x-\xff.png"));
    EXPECT_TRUE(absoluteName(nameFromNative(QByteArray("x-\xff.png"))).startsWith(u'/'));
}

} // namespace
