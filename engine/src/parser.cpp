#include "parser.h"

#include "lexer.h"
#include "script_error.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace skalora::engine {

namespace {

std::string lowercase(std::string text) {
    // std::tolower is undefined for negative arguments other than EOF, so bytes above 0x7F must go
    // in as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Keywords of the full language that this engine does not run.
bool isUnsupportedKeyword(const std::string& name) {
    static const std::array<std::string_view, 10> kKeywords = {
        "function", "global", "if", "else", "while", "for", "try", "catch", "break", "continue"};
    // Keywords match in any letter case, so `While` is refused like `while`. "return" is not
    // listed because statement() handles it.
    const std::string lower = lowercase(name);
    return std::find(kKeywords.begin(), kKeywords.end(), lower) != kKeywords.end();
}

class Parser {
public:
    Parser(std::vector<Token> tokens, const std::string& scriptName)
        : tokens_(std::move(tokens)), scriptName_(scriptName) {}

    // Blank lines add no statement. After a statement only a line end may follow: `a = 1 b = 2`
    // fails at `b`.
    Script run() {
        Script script;
        for (;;) {
            while (peek().kind == TokenKind::Newline)
                ++pos_;
            if (peek().kind == TokenKind::End)
                break;
            script.statements.push_back(statement());
            const Token& next = peek();
            if (next.kind != TokenKind::Newline && next.kind != TokenKind::End)
                unexpected(next);
        }
        return script;
    }

private:
    // Looking past the end gives the last token again, so lookahead needs no bounds check. The
    // list must not be empty, or size() - 1 wraps around, and run() stops only when it meets an
    // End token.
    const Token& peek(std::size_t ahead = 0) const {
        return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
    }
    // Steps on even at the last token, so a later --pos_ undoes exactly one take(). The reference
    // stays valid because tokens_ is not changed during parsing.
    const Token& take() { return tokens_[std::min(pos_++, tokens_.size() - 1)]; }
    const Token& previous() const { return tokens_[pos_ == 0 ? 0 : pos_ - 1]; }

    bool isPunct(const Token& token, std::string_view text) const {
        return token.kind == TokenKind::Punct && token.text == text;
    }

    [[noreturn]] void fail(const std::string& message, const Token& at) {
        throwParseError(message, scriptName_, at.line, at.column);
    }

    // The cursor must still stand on `token` when that is a line end, because the error is then
    // placed at previous(): `a =` is reported just behind the `=`. Callers that have already taken
    // such a token step back first.
    [[noreturn]] void unexpected(const Token& token) {
        switch (token.kind) {
        case TokenKind::Punct:
            // An opening parenthesis arrives here only after a complete expression, as in f(1)(2);
            // atom() and expression() consume the others.
            if (token.text == "(")
                fail("Script error: calling the result of a call is not supported", token);
            if (token.text == "[" || token.text == "]" || token.text == "{" || token.text == "}")
                fail("Script error: \"" + token.text + "\" (arrays and blocks) is not supported",
                     token);
            fail("Script error: the operator \"" + token.text + "\" is not supported", token);
        case TokenKind::Newline:
        case TokenKind::End:
            fail("Parse error: unexpected end of line", previous());
        case TokenKind::String:
            fail("Parse error: unexpected string", token);
        case TokenKind::Identifier:
            fail("Parse error: unexpected name \"" + token.text +
                     "\" (only one statement per line)",
                 token);
        default:
            fail("Parse error: unexpected number", token);
        }
    }

    Statement statement() {
        Statement result;
        const Token& first = peek();
        // A keyword directly before "=" passes as a variable name, so `if = 1` is an assignment.
        if (first.kind == TokenKind::Identifier && isUnsupportedKeyword(first.text) &&
            !isPunct(peek(1), "="))
            fail("Script error: \"" + first.text + "\" is not supported by this script engine",
                 first);
        // Tested before the assignment form, so `return = 1` is read as a return whose value
        // starts with "=" and is refused. A bare `return` fails too, since expression() needs a
        // value.
        if (first.kind == TokenKind::Identifier && lowercase(first.text) == "return") {
            ++pos_;
            result.kind = Statement::Kind::Return;
            result.value = expression();
        } else if (first.kind == TokenKind::Identifier && isPunct(peek(1), "=")) {
            pos_ += 2;
            result.kind = Statement::Kind::Assignment;
            result.variable = first.text;
            result.value = expression();
        } else {
            result.value = expression();
        }
        // Must follow the parsing of the value: previous() is then the statement's last token,
        // which may stand on a later line than its first.
        result.endLine = previous().line;
        return result;
    }

    // A parse error ends the whole parse, so the count needs no unwinding on the way out.
    void enterLevel() {
        if (++depth_ > kDeepestExpression)
            fail("Script error: Ausdruck zu tief verschachtelt (mehr als " +
                     std::to_string(kDeepestExpression) +
                     " Ebenen aus Klammern, Aufrufen und Methodenaufrufen)",
                 peek());
    }

    ExpressionPtr expression() {
        enterLevel();
        const int depthOutside = depth_ - 1;
        ExpressionPtr value = atom();
        // Each call of a chain wraps the ones before it: one level more for the evaluation.
        while (isPunct(peek(), ".")) {
            enterLevel();
            ++pos_;
            const Token& name = take();
            if (name.kind != TokenKind::Identifier)
                fail("Parse error: a function name must follow \".\"", name);
            auto call = std::make_unique<Expression>();
            call->kind = Expression::Kind::Call;
            call->line = name.line;
            call->text = name.text;
            call->receiver = std::move(value);
            if (isPunct(peek(), "("))
                argumentList(*call);
            value = std::move(call);
        }
        depth_ = depthOutside;
        return value;
    }

    // Reads one literal, name, plain call, parenthesized expression or signed number. A name
    // without parentheses stays a Name here; whether it means a variable or a function is not
    // decided by the parser.
    ExpressionPtr atom() {
        const Token& token = take();
        auto node = std::make_unique<Expression>();
        node->line = token.line;
        switch (token.kind) {
        case TokenKind::Integer:
            node->kind = Expression::Kind::Integer;
            node->integer = token.integer;
            return node;
        case TokenKind::Float:
            node->kind = Expression::Kind::Float;
            node->real = token.real;
            return node;
        case TokenKind::String:
            node->kind = Expression::Kind::String;
            node->text = token.text;
            return node;
        case TokenKind::Identifier:
            // Catches keywords inside expressions and arguments, where statement() does not look.
            if (isUnsupportedKeyword(token.text))
                fail("Script error: \"" + token.text + "\" is not supported by this script engine",
                     token);
            node->kind = Expression::Kind::Name;
            node->text = token.text;
            if (isPunct(peek(), "(")) {
                node->kind = Expression::Kind::Call;
                argumentList(*node);
            }
            return node;
        case TokenKind::Punct:
            if (token.text == "(") {
                // Parentheses leave no node of their own; the inner expression is returned as it
                // is.
                ExpressionPtr inner = expression();
                if (!isPunct(peek(), ")"))
                    unexpected(peek());
                ++pos_;
                return inner;
            }
            // The minus belongs to the number, so -5.f() calls f on -5. Before a name or a
            // parenthesis it is refused as an operator.
            if (token.text == "-" &&
                (peek().kind == TokenKind::Integer || peek().kind == TokenKind::Float)) {
                const Token& number = take();
                node->kind = number.kind == TokenKind::Integer ? Expression::Kind::Integer
                                                               : Expression::Kind::Float;
                node->integer = -number.integer;
                node->real = -number.real;
                return node;
            }
            unexpected(token);
        default:
            // Undoes the take() above so that unexpected() finds the token before the line end.
            --pos_;
            unexpected(token);
        }
    }

    // Expects the cursor on "(" and leaves it behind the matching ")". After a comma another
    // argument must follow, so f(1,) is refused.
    void argumentList(Expression& call) {
        ++pos_; // "("
        if (isPunct(peek(), ")")) {
            ++pos_;
            return;
        }
        for (;;) {
            Argument argument;
            // Two tokens of lookahead tell the named form f(x=1) from an expression that merely
            // starts with a name.
            if (peek().kind == TokenKind::Identifier && isPunct(peek(1), "=")) {
                argument.name = peek().text;
                pos_ += 2;
            }
            argument.value = expression();
            call.arguments.push_back(std::move(argument));
            const Token& separator = take();
            if (isPunct(separator, ")"))
                return;
            if (!isPunct(separator, ",")) {
                --pos_;
                unexpected(separator);
            }
        }
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    // Held by reference: the caller's string must outlive the parser.
    const std::string& scriptName_;
};

int lineOfOffset(std::string_view text, std::size_t offset) {
    int line = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        ++line;
        // CR LF and LF CR end one line, as the tokenizer counts them.
        if (i + 1 < offset && (text[i + 1] == '\n' || text[i + 1] == '\r') &&
            text[i + 1] != text[i])
            ++i;
    }
    return line;
}

// Length of the UTF-8 sequence at `i`, or 0 when it is not valid UTF-8.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop, which would otherwise read beyond a sequence cut off by the end of
    // the text.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by sequence length, this refuses overlong forms: C0 80 decodes to 0, below the 0x80
    // that two bytes must reach. Surrogates and values above 0x10FFFF are refused as well.
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string_view scriptTextWithoutMark(std::string_view bytes, const std::string& scriptName) {
    // The result is a view into the caller's bytes, which must stay alive while it is used.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        throw ScriptError("Import: UTF-16 scripts are not supported; save the script as UTF-8\n(" +
                              scriptName + ")",
                          true);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes, i);
        if (length == 0)
            throw locatedError("Import: the script is not UTF-8 text", scriptName,
                               lineOfOffset(bytes, i));
        // NUL is valid one-byte UTF-8, so the check above lets it through.
        if (bytes[i] == '\0')
            throw locatedError("Import: the script contains a NUL byte", scriptName,
                               lineOfOffset(bytes, i));
        i += length;
    }
    return bytes;
}

Script parseScript(std::string_view source, const std::string& scriptName) {
    return Parser(tokenize(source, scriptName), scriptName).run();
}

} // namespace skalora::engine
