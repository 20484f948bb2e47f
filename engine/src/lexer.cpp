/*
 * Splits a script into tokens in a single pass from left to right. Lexer::run looks at the next
 * characters and calls the reader or skipper for them, which moves the shared position forward;
 * readers append tokens, while comments leave none. Line ends become Newline tokens unless they
 * are blank, inside a comment or string, or joined by a backslash. The list closes with an End
 * token, and errors are thrown as ScriptError with script name, line and column. Code that passes
 * a line end must use consumeLineEnd, or later positions would be wrong.
 */
#include "lexer.h"

#include "script_error.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace skalora::engine {

void throwParseError(const std::string& message, const std::string& scriptName, int line,
                     int column) {
    throw ScriptError(message + "\n(" + scriptName + ", line " + std::to_string(line) +
                          ", column " + std::to_string(column) + ")",
                      true);
}

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}
bool isIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Unequal lengths are rejected first, so the loop can index both texts with one counter.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

class Lexer {
public:
    Lexer(std::string_view source, const std::string& scriptName)
        : src_(source), scriptName_(scriptName) {}

    std::vector<Token> run() {
        while (pos_ < src_.size()) {
            const char c = src_[pos_];
            if (isBlank(c)) {
                ++pos_;
            } else if (isLineEnd(c)) {
                consumeLineEnd();
                emitNewline();
            } else if (c == '#') {
                // Stops before the line end, so that the next turn of the loop still emits the
                // Newline token for it.
                skipToLineEnd();
            } else if (startsWith("/*")) {
                skipBlockComment();
            } else if (startsWith("[*")) {
                skipNestedComment();
            } else if (startsWith("*/") || startsWith("*]")) {
                error("Parse error: unexpected \"" + std::string(src_.substr(pos_, 2)) +
                      "\" outside a comment");
            } else if (c == '\\') {
                continuation();
            } else if (c == '"') {
                readString();
            } else if (isDigit(c) ||
                       (c == '.' && pos_ + 1 < src_.size() && isDigit(src_[pos_ + 1]))) {
                readNumber();
            } else if (c == '$') {
                readHex();
            } else if (isIdentifierStart(c)) {
                if (!readIdentifier())
                    break;
            } else {
                readPunct();
            }
        }
        Token end;
        end.kind = TokenKind::End;
        end.line = line_;
        end.column = column();
        tokens_.push_back(end);
        return std::move(tokens_);
    }

private:
    // Near the end of the source substr returns a shorter piece, which then compares unequal, so
    // callers need no length test.
    bool startsWith(std::string_view text) const { return src_.substr(pos_, text.size()) == text; }
    // Counts the characters of the line already passed. Readers call it after their token, which
    // gives the 1-based column of the token's last character: "abc" at the start of a line gets 3.
    int column() const { return static_cast<int>(pos_ - lineStart_); }

    [[noreturn]] void error(const std::string& message) {
        // The column is moved on by one to point at the character at pos_, which has not been
        // consumed yet.
        throwParseError(message, scriptName_, line_, column() + 1);
    }

    // Consumes one line end (CR LF and LF CR count as one) and starts a new line.
    void consumeLineEnd() {
        // Expects pos_ to be at a line end. A second line-end character is taken along only if it
        // differs from the first, so "\r\n" is one line but "\n\n" is two.
        const char first = src_[pos_++];
        if (pos_ < src_.size() && isLineEnd(src_[pos_]) && src_[pos_] != first)
            ++pos_;
        ++line_;
        lineStart_ = pos_;
    }

    void emitNewline() {
        // Blank lines at the start or in a row add nothing, so there are never two Newline tokens
        // side by side. continuation relies on this when it removes just one.
        if (!tokens_.empty() && tokens_.back().kind != TokenKind::Newline) {
            Token token;
            token.kind = TokenKind::Newline;
            // consumeLineEnd has already counted up, so the line that ended is the previous one.
            token.line = line_ - 1;
            tokens_.push_back(token);
        }
    }

    void skipToLineEnd() {
        while (pos_ < src_.size() && !isLineEnd(src_[pos_]))
            ++pos_;
    }

    void skipBlockComment() {
        // The start is noted now because line_ and lineStart_ move on inside the comment, and the
        // error should point at its opening.
        const int startLine = line_;
        const int startColumn = column() + 1;
        pos_ += 2;
        while (pos_ < src_.size()) {
            if (startsWith("*/")) {
                pos_ += 2;
                return;
            }
            // The line is counted but no Newline token is emitted, so code before and after a
            // comment of several lines stays in one statement line.
            if (isLineEnd(src_[pos_]))
                consumeLineEnd();
            else
                ++pos_;
        }
        throwParseError("Parse error: block comment missing closing */", scriptName_, startLine,
                        startColumn);
    }

    void skipNestedComment() {
        const int startLine = line_;
        const int startColumn = column() + 1;
        // The loop meets the opening mark itself first, which raises the depth to 1. For "[* a [*
        // b *] c *]" it runs 1, 2, 1, 0, and the comment ends at 0.
        int depth = 0;
        while (pos_ < src_.size()) {
            if (startsWith("[*")) {
                ++depth;
                pos_ += 2;
            } else if (startsWith("*]")) {
                pos_ += 2;
                if (--depth == 0)
                    return;
            } else if (isLineEnd(src_[pos_])) {
                consumeLineEnd();
            } else {
                ++pos_;
            }
        }
        throwParseError("Parse error: block comment missing closing *]", scriptName_, startLine,
                        startColumn);
    }

    // A backslash joins lines: at the end of a line it continues onto the next, as the first
    // thing on a line it continues the previous one. Anywhere else it is an error.
    void continuation() {
        bool onlyBlanksBefore = true;
        for (std::size_t i = lineStart_; i < pos_; ++i)
            if (!isBlank(src_[i]))
                onlyBlanksBefore = false;
        // The line end before this backslash has already produced a token; taking it back joins
        // the two lines. With no tokens yet there is nothing to undo.
        if (onlyBlanksBefore) {
            ++pos_;
            if (!tokens_.empty() && tokens_.back().kind == TokenKind::Newline)
                tokens_.pop_back();
            return;
        }
        // Blanks may follow a backslash at the end of a line, but nothing else, not even a
        // comment.
        std::size_t after = pos_ + 1;
        while (after < src_.size() && isBlank(src_[after]))
            ++after;
        if (after < src_.size() && !isLineEnd(src_[after]))
            error("Script error: \\ can only appear at the beginning or end of a line");
        pos_ = after;
        // Passing the line end here without emitNewline is what joins the next line to this one.
        // At the end of the source there is none to pass.
        if (pos_ < src_.size())
            consumeLineEnd();
    }

    // There are no escape sequences: a string runs to the next closing mark. One opened by three
    // quotes can therefore hold single quotes in its text.
    void readString() {
        Token token;
        token.kind = TokenKind::String;
        token.line = line_;
        const bool triple = startsWith("\"\"\"");
        const std::size_t open = triple ? 3 : 1;
        const std::string_view close = triple ? "\"\"\"" : "\"";
        const std::size_t end = src_.find(close, pos_ + open);
        if (end == std::string_view::npos)
            error("Parse error: string missing closing quotation mark");
        std::size_t contentEnd = end;
        // In a longer run of quotes the last three close the string and the others belong to it:
        // """a"""" has the value a".
        if (triple)
            while (contentEnd + 3 < src_.size() && src_[contentEnd + 3] == '"')
                ++contentEnd;
        token.text = std::string(src_.substr(pos_ + open, contentEnd - pos_ - open));
        // Line ends inside the string are part of its value but still count as lines.
        pos_ += open;
        while (pos_ < contentEnd) {
            if (isLineEnd(src_[pos_]))
                consumeLineEnd();
            else
                ++pos_;
        }
        pos_ = contentEnd + close.size();
        token.column = column();
        tokens_.push_back(std::move(token));
    }

    void readNumber() {
        Token token;
        token.line = line_;
        const std::size_t start = pos_;
        while (pos_ < src_.size() && isDigit(src_[pos_]))
            ++pos_;
        bool isFloat = false;
        // "5." is a float, but "5.f" is a method call on 5.
        if (pos_ < src_.size() && src_[pos_] == '.' &&
            !(pos_ + 1 < src_.size() && isIdentifierStart(src_[pos_ + 1]))) {
            // Also takes a dot with no digits after it, and a leading one as in ".5", where the
            // integer part is empty.
            isFloat = true;
            ++pos_;
            while (pos_ < src_.size() && isDigit(src_[pos_]))
                ++pos_;
        }
        const std::string text(src_.substr(start, pos_ - start));
        token.column = column();
        if (isFloat) {
            token.kind = TokenKind::Float;
            token.real = std::strtod(text.c_str(), nullptr);
        } else {
            token.kind = TokenKind::Integer;
            // Leading zeros are dropped so that the length test measures the value: 0000000000007
            // becomes 7 and passes.
            const std::size_t firstNonZero = text.find_first_not_of('0');
            const std::string significant =
                firstNonZero == std::string::npos ? "0" : text.substr(firstNonZero);
            // More than 10 digits cannot fit. Testing the length first also keeps std::stoll from
            // throwing, since 10 digits always fit a long long. A minus sign is a token of its
            // own, so 2147483648 is refused even after one.
            if (significant.size() > 10 || std::stoll(significant) > 2147483647LL)
                throwParseError("Parse error: the number " + text + " is too large for an int",
                                scriptName_, line_, token.column);
            token.integer = std::stoll(significant);
        }
        tokens_.push_back(std::move(token));
    }

    void readHex() {
        Token token;
        token.kind = TokenKind::Integer;
        token.line = line_;
        const std::size_t start = ++pos_;
        while (pos_ < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[pos_])))
            ++pos_;
        const std::string digits(src_.substr(start, pos_ - start));
        token.column = column();
        if (digits.empty())
            error("Parse error: $ must be followed by hexadecimal digits");
        // Here leading zeros count as digits, unlike in decimal numbers. Eight digits are 32 bits,
        // so std::stoul cannot overflow.
        if (digits.size() > 8)
            throwParseError("Parse error: the number $" + digits + " is too large for an int",
                            scriptName_, line_, token.column);
        // The digits give the bit pattern of a signed 32-bit int: $7FFFFFFF is 2147483647, but
        // $FFFFFFFF is -1.
        token.integer = static_cast<std::int32_t>(std::stoul(digits, nullptr, 16));
        tokens_.push_back(std::move(token));
    }

    // Returns false at __END__, which ends the script.
    bool readIdentifier() {
        Token token;
        token.kind = TokenKind::Identifier;
        token.line = line_;
        const std::size_t start = pos_;
        while (pos_ < src_.size() && isIdentifierChar(src_[pos_]))
            ++pos_;
        token.text = std::string(src_.substr(start, pos_ - start));
        token.column = column();
        // Matches in any case, but just as a whole identifier: __END__x is an ordinary name. No
        // token is added; run leaves its loop and appends End.
        if (equalsIgnoringCase(token.text, "__END__"))
            return false;
        tokens_.push_back(std::move(token));
        return true;
    }

    void readPunct() {
        static const char* const kTwoCharacter[] = {
            "==", "!=", "<>", "<=", ">=", "&&", "||", "++", ":="};
        static const std::string_view kOneCharacter = "(),.=+-*/%<>!?:[]{}";
        Token token;
        token.kind = TokenKind::Punct;
        token.line = line_;
        std::size_t length = 1;
        // Pairs are tried before single characters, so "<=" does not become "<" and "=". "&&" and
        // "||" exist only as pairs, so a lone "&" ends in the error below.
        for (const char* pair : kTwoCharacter)
            if (startsWith(pair))
                length = 2;
        if (length == 2) {
            token.text = std::string(src_.substr(pos_, 2));
            pos_ += 2;
            token.column = column();
            tokens_.push_back(std::move(token));
            return;
        }
        const char c = src_[pos_];
        if (kOneCharacter.find(c) == std::string_view::npos) {
            // Show the whole UTF-8 character, not one of its bytes.
            while (pos_ + length < src_.size() &&
                   (static_cast<unsigned char>(src_[pos_ + length]) & 0xC0) == 0x80)
                ++length;
            error("Parse error: unexpected character \"" + std::string(src_.substr(pos_, length)) +
                  "\"");
        }
        token.text = std::string(1, c);
        ++pos_;
        token.column = column();
        tokens_.push_back(std::move(token));
    }

    // The source and the script name are referred to, not copied, so both must outlive the Lexer.
    // Token texts are copies made from the source.
    std::string_view src_;
    const std::string& scriptName_;
    std::size_t pos_ = 0;
    // Index of the current line's first character. column and continuation measure from it, so it
    // has to change together with line_.
    std::size_t lineStart_ = 0;
    int line_ = 1;
    std::vector<Token> tokens_;
};

} // namespace

// The Lexer lives only for this call, which suits run's single use and its references to the
// arguments.
std::vector<Token> tokenize(std::string_view source, const std::string& scriptName) {
    return Lexer(source, scriptName).run();
}

} // namespace skalora::engine
