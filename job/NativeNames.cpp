/*
 * Converts file names between the system's bytes and QString by carrying each byte that is not
 * part of valid UTF-8 as one lone low surrogate. Reading tests the bytes sequence by sequence, and
 * writing cuts the name at the escapes and encodes the runs between them. Both directions, and the
 * functions that show or test a name, must agree on what isEscapeAt takes for an escape.
 */
#include "job/NativeNames.h"

#include <QDir>

namespace skalora::job {
namespace {

constexpr char16_t firstEscape = 0xDC80;
constexpr char16_t lastEscape = 0xDCFF;

// A lone low surrogate in the escapes' range; the second half of a pair is a character's.
bool isEscapeAt(const QString& name, qsizetype i) {
    const char16_t c = name[i].unicode();
    return c >= firstEscape && c <= lastEscape && (i == 0 || !name[i - 1].isHighSurrogate());
}

// The length of the valid UTF-8 sequence at `at`, or 0 when none starts there. Overlong forms,
// surrogates and code points past U+10FFFF are not valid, so each name has one reading.
int validSequenceAt(const QByteArray& bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80)
        return 1;
    int length = 0;
    // Only the second byte's range depends on the first: after E0 it starts at A0 (less would be
    // overlong), after ED it ends at 9F (more would be a surrogate), and F0 and F4 are narrowed
    // likewise. Later bytes take 80 to BF.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0;
        if (first == 0xED)
            high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        if (first == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned c = byte(at + i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

} // namespace

QString nameFromNative(const QByteArray& bytes) {
    QString name;
    name.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        const int length = validSequenceAt(bytes, at);
        if (length == 0) {
            // Bytes below 0x80 count as valid, so the escape falls in U+DC80..U+DCFF. One byte is
            // taken at a time: a cut-off E2 82 becomes U+DCE2 U+DC82.
            name += QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[at])));
            ++at;
            continue;
        }
        name += QString::fromUtf8(bytes.constData() + at, length);
        at += length;
    }
    return name;
}

QString nameFromNative(const std::filesystem::path& path) {
    return nameFromNative(QByteArray::fromStdString(path.native()));
}

QByteArray nativeName(const QString& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    // The extra round at i == size writes the last run. For "a", U+DCE9, "b" the rounds add 61,
    // then E9, then 62.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isEscapeAt(name, i))
            continue;
        bytes += QStringView(name).mid(runStart, i - runStart).toUtf8();
        if (i < name.size())
            bytes += char(name[i].unicode() - 0xDC00);
        runStart = i + 1;
    }
    return bytes;
}

std::filesystem::path nativePath(const QString& name) {
    return nativeName(name).toStdString();
}

QString absoluteName(const QString& name) {
    if (name.startsWith(u'/'))
        return QDir::cleanPath(name);
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return QDir::cleanPath(nameFromNative(current) + u'/' + name);
}

QString shownName(const QString& name) {
    QString shown = name;
    // One character replaces one, so positions in the shown text match those in the name.
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isEscapeAt(name, i))
            shown[i] = QChar::ReplacementCharacter;
    return shown;
}

bool hasNonUtf8Bytes(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isEscapeAt(name, i))
            return true;
    return false;
}

} // namespace skalora::job
