// Splits script text into tokens: the lexical rules of the script language, including its
// three comment forms, line continuation and the quoting rules of file names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skalora::engine {

enum class TokenKind { Identifier, Integer, Float, String, Punct, Newline, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text; // identifier, string value or punctuation
    std::int64_t integer = 0;
    double real = 0.0;
    int line = 1;   // 1-based line where the token starts
    int column = 0; // character offset just after the token within its last line
};

// Tokenizes `source` (already stripped of a byte-order mark). Consecutive line ends give one
// Newline token; continuation lines are joined. Throws ScriptError naming line and column.
std::vector<Token> tokenize(std::string_view source, const std::string& scriptName);

// "<message>\n(<script>, line L, column C)".
[[noreturn]] void throwParseError(const std::string& message, const std::string& scriptName,
                                  int line, int column);

} // namespace skalora::engine
