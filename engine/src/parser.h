// The script's syntax tree and the parser of the accepted language subset. Everything outside
// the subset is refused here, before anything is evaluated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace skalora::engine {

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

struct Argument {
    std::string name; // empty for a positional argument
    ExpressionPtr value;
};

struct Expression {
    enum class Kind { Integer, Float, String, Name, Call };
    Kind kind = Kind::Integer;
    int line = 0;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string text; // string value, or the name of a variable or function
    // Calls: `receiver` is set for the method form x.f(...), which never receives `last`
    // implicitly.
    ExpressionPtr receiver;
    std::vector<Argument> arguments;
};

struct Statement {
    enum class Kind { Assignment, Expression, Return };
    Kind kind = Kind::Expression;
    std::string variable; // assignments only
    ExpressionPtr value;
    int endLine = 0; // evaluation errors name this line
};

struct Script {
    std::vector<Statement> statements;
};

// How deeply one expression may nest: parentheses, calls within arguments and the calls of a
// method chain each add a level. Evaluating an expression recurses once per level on the
// machine stack, which the sanitizer build fills about ten times as fast as the release build;
// the processing script nests five levels deep, hand-written scripts a few dozen.
constexpr int kDeepestExpression = 256;

// Parses the script text (UTF-8 without byte-order mark). Throws ScriptError with line and
// column; an expression nested deeper than kDeepestExpression is such an error too.
Script parseScript(std::string_view source, const std::string& scriptName);

// Strips a UTF-8 byte-order mark and checks that the text is UTF-8, as the script file must be.
// Throws ScriptError naming the line of the first bad byte.
std::string_view scriptTextWithoutMark(std::string_view bytes, const std::string& scriptName);

} // namespace skalora::engine
