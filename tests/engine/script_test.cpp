// The script language: tokens, statements, calls and argument binding, the script's value,
// error places and relative paths.
#include "engine_test_support.h"
#include "lexer.h"
#include "parser.h"
#include "script_error.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string_view>
#include <unistd.h>

namespace skalora::engine {
namespace {

using testing::FixedClip;
using testing::InMemoryPictures;
using testing::packedFrame;
using testing::rgbaPicture;

// A piece of script with its quotation marks, and the text the token must hold without them.
struct StringCase {
    const char* source;
    const char* value;
};

class StringTokens : public ::testing::TestWithParam<StringCase> {};

// Removing the delimiters is the only change: a backslash is an ordinary character, so Windows
// paths need no doubling.
TEST_P(StringTokens, KeepTheirTextAsWritten) {
    const auto tokens = tokenize(GetParam().source, "t.avs");
    ASSERT_EQ(tokens[0].kind, TokenKind::String);
    EXPECT_EQ(tokens[0].text, GetParam().value);
}

// Single quotation marks inside triple ones belong to the text. Where four stand at the end, the
// last three close the string and the first is kept, so the text can end in a quotation mark. Line
// breaks and a # inside a string are plain text too.
INSTANTIATE_TEST_SUITE_P(Strings, StringTokens,
                         ::testing::Values(StringCase{R"("C:\a\b.png")", R"(C:\a\b.png)"},
                                           StringCase{R"("""say "hi" """)", R"(say "hi" )"},
                                           StringCase{"\"two\nlines\"", "two\nlines"},
                                           StringCase{R"("""ends in a quote"""")",
                                                      R"(ends in a quote")"},
                                           StringCase{R"("# not a comment")", "# not a comment"},
                                           StringCase{R"("")", ""}));

TEST(Tokens, NumbersOfEveryForm) {
    const auto tokens = tokenize("1 1. .5 $FF $ffffffff 0640 2147483647", "t.avs");
    // Seven numbers and one closing token. The check is fatal because the lines below index the
    // list directly.
    ASSERT_EQ(tokens.size(), 8u);
    EXPECT_EQ(tokens[0].kind, TokenKind::Integer);
    EXPECT_EQ(tokens[0].integer, 1);
    EXPECT_EQ(tokens[1].kind, TokenKind::Float);
    EXPECT_DOUBLE_EQ(tokens[1].real, 1.0);
    EXPECT_EQ(tokens[2].kind, TokenKind::Float);
    EXPECT_DOUBLE_EQ(tokens[2].real, 0.5);
    EXPECT_EQ(tokens[3].integer, 255);
    // Hexadecimal digits fill the 32 bits as a pattern, so eight f's give -1 rather than an error
    // for being too large.
    EXPECT_EQ(tokens[4].integer, -1);
    // A leading zero does not mean octal, which would have given 416.
    EXPECT_EQ(tokens[5].integer, 640);
    EXPECT_EQ(tokens[6].integer, 2147483647);
}

// Identifiers are joined and each newline token becomes a bar. The line break inside the block
// comment adds none, and the nested [* *] comment swallows x, y and z. The continuation mark
// before g reaches back over an empty line to f. After __end__ nothing is read any more; the open
// quotation mark there would otherwise be an error.
TEST(Tokens, CommentsContinuationAndEndMarkerVanish) {
    const char* source = "a /* block\n comment */ b [* x [* y *] z *] c # tail \\\n"
                         "d \\\n"
                         "  e\n"
                         "f\n"
                         "\n"
                         "  \\ g\n"
                         "__end__ h ( \"";
    std::string names;
    for (const auto& token : tokenize(source, "t.avs")) {
        if (token.kind == TokenKind::Identifier)
            names += token.text;
        else if (token.kind == TokenKind::Newline)
            names += '|';
    }
    // The comment hides the trailing backslash of line 2; "\" at a line's start joins "g" to f.
    EXPECT_EQ(names, "abc|de|fg|");
}

TEST(Tokens, LineEndsOfEveryKindCount) {
    const auto tokens = tokenize("a\r\nb\rc\nd\n\re", "t.avs");
    std::vector<int> lines;
    for (const auto& token : tokens)
        if (token.kind == TokenKind::Identifier)
            lines.push_back(token.line);
    EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 4, 5}));
}

// A faulty script with the text and the place its error must contain.
struct ErrorCase {
    const char* source;
    const char* message; // part of the message
    const char* place;   // "line L, column C" or "line L"
};

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, NameTheirPlace) {
    try {
        // Both steps stay inside the try block, so an error from preparing the text and one from
        // parsing are checked in the same way.
        parseScript(scriptTextWithoutMark(GetParam().source, "s.avs"), "s.avs");
        FAIL() << "no error for " << GetParam().source;
    } catch (const ScriptError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("(s.avs, ") + GetParam().place + ")"), std::string::npos)
            << text;
    }
}

// Columns count from 1. Unclosed strings and comments are reported where they open, and for nested
// comments it is the outer one. Words, numbers and ":=" are reported at their last character: in
// "x = 2147483648" the digits take columns 5 to 14, so the place is column 14. A line that ends
// too early is reported at its last token, the comma in column 4 of "f(1,".
INSTANTIATE_TEST_SUITE_P(
    Errors, ParseErrors,
    ::testing::Values(ErrorCase{"x = 1\ny = @", "unexpected character \"@\"", "line 2, column 5"},
                      ErrorCase{"x = 1\n\ny = \"open", "string missing closing quotation mark",
                                "line 3, column 5"},
                      ErrorCase{"a /* never closed", "missing closing */", "line 1, column 3"},
                      ErrorCase{"a\nb */", "unexpected \"*/\"", "line 2, column 3"},
                      ErrorCase{"[* [* *]", "missing closing *]", "line 1, column 1"},
                      ErrorCase{"a *]", "unexpected \"*]\"", "line 1, column 3"},
                      ErrorCase{"f(1 \\ 2)", "can only appear at the beginning or end of a line",
                                "line 1, column 5"},
                      ErrorCase{"x = 1 + 2", "operator \"+\" is not supported", "line 1, column 7"},
                      ErrorCase{"x = a ? b : c", "operator \"?\"", "line 1, column 7"},
                      ErrorCase{"x := 1", "operator \":=\"", "line 1, column 4"},
                      ErrorCase{"x = [1, 2]", "arrays and blocks", "line 1, column 5"},
                      ErrorCase{"\nif (a) {", "\"if\" is not supported", "line 2, column 2"},
                      ErrorCase{"function f(x) { x }", "\"function\" is not supported",
                                "line 1, column 8"},
                      ErrorCase{"f(x)(y)", "calling the result of a call", "line 1, column 5"},
                      ErrorCase{"a b", "only one statement per line", "line 1, column 3"},
                      ErrorCase{"x = 2147483648", "too large", "line 1, column 14"},
                      ErrorCase{"x = $123456789", "too large", "line 1, column 14"},
                      ErrorCase{"f(1,", "unexpected end of line", "line 1, column 4"},
                      ErrorCase{"ok\n\xff", "not UTF-8", "line 2"}));

TEST(ScriptText, ByteOrderMarkIsSkippedAndUtf16Refused) {
    EXPECT_EQ(scriptTextWithoutMark("\xEF\xBB\xBFx", "s.avs"), "x");
    EXPECT_THROW(scriptTextWithoutMark("\xFF\xFEx\0", "s.avs"), ScriptError);
}

// An environment with a few functions that make the binding rules visible.
class Calls : public ::testing::Test {
protected:
    // The functions return text or numbers that show which arguments arrived, so a test can read
    // the binding from the script's value.
    Calls() {
        auto& table = env.functions();
        // Returns a new function for each suffix. The suffix is captured by copy because the
        // parameter is gone by the time a script calls the function.
        const auto append = [](const std::string& suffix) {
            return [suffix](const BoundArguments& args, Environment&) {
                std::string text = args[0].text + suffix;
                // The count is tested first because f and g take a single argument, so args[1] may
                // be read for h alone.
                if (args.values.size() > 1 && args[1].given())
                    text += std::to_string(args[1].integer);
                return Value::ofString(text);
            };
        };
        table.add("f", "s", append("f"));
        table.add("g", "s", append("g"));
        table.add("h", "si", append("h"));
        table.add("Half", "f", [](const BoundArguments& args, Environment&) {
            return Value::ofFloat(args[0].real / 2);
        });
        // The letters give the types in order: text, integer, float. A name in brackets lets a
        // script pass the parameter by name or leave it out; -1 then marks it as omitted in the
        // result.
        table.add("Named", "s[first]i[second]f", [](const BoundArguments& args, Environment&) {
            return Value::ofString(args[0].text + ":" + std::to_string(args[1].asInt(-1)) + ":" +
                                   std::to_string(args[2].asFloat(-1)));
        });
        table.add("Blank", "", [](const BoundArguments&, Environment&) {
            const FramePtr frame = packedFrame(2, 1, SKL_PIXEL_RGB32, {1, 2, 3, 4, 5, 6, 7, 8});
            return Value::ofClip(makeClip<FixedClip>(*frame));
        });
        // Needs a clip but returns only the text, so a successful call proves that a clip was
        // found for the first parameter.
        table.add("Label", "cs", [](const BoundArguments& args, Environment&) {
            return Value::ofString("label:" + args[1].text);
        });
        // Its clip is optional, so a call without one binds as written. The "+clip" in the result
        // would reveal a clip that was added without being asked for.
        table.add("Which", "[first]s[second]c", [](const BoundArguments& args, Environment&) {
            return Value::ofString(args[0].text + (args[1].given() ? "+clip" : ""));
        });
        // Reads the clip's description and requests no frame.
        table.add("Width", "c", [](const BoundArguments& args, Environment&) {
            return Value::ofInt(args[0].clip->info().width);
        });
    }

    Value run(const std::string& text) { return env.evaluateText(text, "s.avs", "/tmp"); }

    // Evaluating is enough here: the mistakes these tests look for are found while calls are
    // bound, before a frame is needed.
    std::string errorOf(const std::string& text) {
        try {
            run(text);
        } catch (const ScriptError& error) {
            return error.what();
        }
        return "no error";
    }

    Environment env;
};

// The value before the dot becomes the first argument, with or without parentheses after the name:
// "a" turns into "af", then "afg", then "afgh1". Function names match in either letter case.
TEST_F(Calls, MethodFormsChainLeftToRight) {
    EXPECT_EQ(run("\"a\".f").text, "af");
    EXPECT_EQ(run("\"a\".f().g.h(1)").text, "afgh1");
    EXPECT_EQ(run("x = \"a\"\nx.F.G").text, "afg");
}

TEST_F(Calls, ArgumentsBindByPositionAndName) {
    EXPECT_EQ(run("Named(\"n\", 1, second=2)").text, "n:1:2.000000");
    // Parameter names ignore case as well. The integer that was skipped shows up as -1.
    EXPECT_EQ(run("Named(\"n\", SECOND=0.5)").text, "n:-1:0.500000");
    // An integer is accepted where a float is expected. The division then runs on the float, so 3
    // gives 1.5 and not 1.
    EXPECT_DOUBLE_EQ(run("Half(3)").real, 1.5);
    EXPECT_DOUBLE_EQ(run("half(-1.)").real, -0.5);
    EXPECT_EQ(run("NAMED(\"n\", 1)").text, "n:1:-1.000000");
}

TEST_F(Calls, BindingMistakesAreReportedWithTheirRule) {
    // The conversion does not work the other way: a float is refused for an integer parameter,
    // even when passed by name.
    EXPECT_NE(errorOf("Named(\"n\", first=1.5)").find("Invalid arguments to function 'Named'"),
              std::string::npos);
    // The 1 has already filled "first" by position, so naming it again is a duplicate.
    EXPECT_NE(errorOf("Named(\"n\", 1, first=2)").find("\"first\" was passed more than once"),
              std::string::npos);
    EXPECT_NE(errorOf("Named(\"n\", third=2)").find("does not have a named argument \"third\""),
              std::string::npos);
    // A boolean does not count as an integer either.
    EXPECT_NE(errorOf("h(\"a\", true)").find("Invalid arguments to function 'h'"),
              std::string::npos);
    EXPECT_NE(errorOf("x = 1\nNope(1)").find("There is no function named 'Nope'.\n(s.avs, line 2)"),
              std::string::npos);
    EXPECT_NE(errorOf("zz").find("I don't know what 'zz' means."), std::string::npos);
}

TEST_F(Calls, ImplicitLastOnlyOnTheSecondAttemptAndNeverForMethods) {
    // Without a clip statement before it, `last` is undefined.
    EXPECT_NE(errorOf("c = Blank()\nLabel(\"x\")").find("Invalid arguments"), std::string::npos);
    // The call as written does not fit, since the text stands where the clip belongs. The second
    // attempt puts `last` in front and binds.
    EXPECT_EQ(run("Blank()\nLabel(\"x\")").text, "label:x");
    // This call fits at the first attempt, so `last` is not tried and the result is "x", not
    // "x+clip".
    EXPECT_EQ(run("Blank()\nWhich(\"x\")").text, "x");
    // In the method form the text before the dot is already the first argument, so `last` is not
    // put in front of it although it is set.
    EXPECT_NE(errorOf("Blank()\n\"x\".Label").find("Invalid arguments to function 'Label'"),
              std::string::npos);
}

TEST_F(Calls, BareNamesResolveVariableThenFunctionThenLast) {
    EXPECT_EQ(run("size = 7\nsize").integer, 7);
    // Neither name has parentheses or a variable behind it. Blank is called and its clip becomes
    // `last`, which Width then receives; the clip is 2 pixels wide.
    EXPECT_EQ(run("Blank\nWidth").integer, 2);
    EXPECT_TRUE(run("yes").boolean);
    EXPECT_FALSE(run("False").boolean);
}

TEST_F(Calls, AssigningLastSetsTheImplicitClip) {
    // Counts just like a bare clip statement, in contrast to an assignment to another name.
    EXPECT_EQ(run("last = Blank()\nWidth").integer, 2);
}

TEST_F(Calls, TheScriptValueIsTheLastStatementOrReturn) {
    // The return ends the script, so the statement after it does not replace the value.
    EXPECT_EQ(run("a = \"1\"\nreturn a.f\n\"ignored\"").text, "1f");
    // A script ending in an assignment has no value, even if a clip was assigned.
    EXPECT_FALSE(run("a = Blank()").given());
    // Combines a byte order mark, Windows line ends, a continuation line and an end marker in
    // capitals. What is left is "a".f, which gives "af".
    EXPECT_EQ(run("\xEF\xBB\xBF\"a\"\r\n  \\ .f\r\n__END__\r\nanything").text, "af");
    EXPECT_EQ(run("x = -3\nx").integer, -3);
}

// The processing script of the window, without the two plug-ins.
class ProcessingScript : public ::testing::Test {
protected:
    // The picture is stored under its full path while the scripts say just "bild.png", so it is
    // found only if names are resolved against the script's folder. Its pixels have the alpha
    // values 255, 128, 0 and 255, so that lost or changed transparency shows.
    ProcessingScript() {
        folder = std::filesystem::temp_directory_path() /
                 ("skalora-script-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        pictures.pictures[(folder / "bild.png").string()] =
            rgbaPicture(2, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 255});
    }
    ~ProcessingScript() override { std::filesystem::remove_all(folder); }

    // Binary mode keeps the line ends exactly as the test wrote them. The stream closes with the
    // statement, so the file is complete before its path is returned.
    std::string write(const std::string& text) {
        const auto path = folder / "temp.avs";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Each call uses a fresh environment. The frame request is needed because ImageWriter writes,
    // and can fail, only when a frame is made.
    std::string errorOf(const std::string& text) {
        try {
            Environment env;
            const ClipRef clip = env.importClip(write(text));
            clip->frame(0);
        } catch (const ScriptError& error) {
            return error.what();
        }
        return "no error";
    }

    std::filesystem::path folder;
    InMemoryPictures pictures;
};

// The position in this list is the line number the tests expect in messages, and the two comment
// lines count too. Colours and alpha are separated and joined again by mask. That call is a bare
// statement, so its result becomes the clip ImageWriter works on.
const char* const kScriptLines[] = {
    "# nnedi3.so would be loaded here",
    "# aWarpSharp.so would be loaded here",
    "bild=ImageSource(\"bild.png\", 0, 0, 1, true, false, \"RGB32\")",
    "rgb=bild.ResetMask().ConvertToRGB24().ConvertToRGB32",
    "alpha=bild.ShowAlpha().ConvertToRGB24().ConvertToRGB32",
    "rgb.mask(alpha)",
    "ImageWriter(\"temp_\", 0, 1, \"png\")"};

// Counts lines from 1, so 0 leaves nothing out. A skipped line stays as an empty one, which keeps
// the numbers of the lines after it.
std::string scriptWithout(int skippedLine) {
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < 7; ++i)
        if (i + 1 != skippedLine)
            text += std::string(kScriptLines[i]) + "\r\n";
        else
            text += "\r\n";
    return text;
}

TEST_F(ProcessingScript, WritesTheResultBesideTheScript) {
    Environment env;
    const ClipRef clip = env.importClip(write(scriptWithout(0)));
    EXPECT_EQ(clip->info().frame_count, 1);
    EXPECT_TRUE(pictures.written.empty()) << "nothing is written before a frame is requested";
    clip->frame(0);
    // The frame number is appended with six digits, and the relative prefix leads to the script's
    // folder rather than the current directory.
    const auto it = pictures.written.find((folder / "temp_000000.png").string());
    ASSERT_NE(it, pictures.written.end());
    // Compares all four channels, so the way through RGB24 and back must lose nothing, not even
    // the colour of the fully transparent pixel.
    EXPECT_EQ(it->second.rgba, pictures.pictures.begin()->second.rgba);
}

TEST_F(ProcessingScript, APercentSignInTheFolderIsNoFrameNumberPattern) {
    const auto odd = folder / "Programme 100%d";
    std::filesystem::create_directories(odd);
    // The right side is evaluated before the new key is inserted, so begin() still refers to the
    // fixture's picture.
    pictures.pictures[(odd / "bild.png").string()] = pictures.pictures.begin()->second;
    const auto script = odd / "temp.avs";
    std::ofstream(script, std::ios::binary) << scriptWithout(0);
    Environment env;
    env.importClip(script.string())->frame(0);
    EXPECT_EQ(pictures.written.count((odd / "temp_000000.png").string()), 1u);
}

TEST_F(ProcessingScript, AMissingLineSixFailsOnLineSeven) {
    EXPECT_NE(errorOf(scriptWithout(6)).find("Invalid arguments to function 'ImageWriter'."),
              std::string::npos);
    EXPECT_NE(errorOf(scriptWithout(6)).find("temp.avs, line 7)"), std::string::npos);
}

TEST_F(ProcessingScript, AScriptEndingInAnAssignmentHasNoClip) {
    EXPECT_NE(errorOf("x = 1\ny = 2").find("return value was not a video clip"), std::string::npos);
}

TEST_F(ProcessingScript, MissingPictureAndFailedWriteAreErrorsNamingTheLine) {
    std::string text = scriptWithout(0);
    text.replace(text.find("bild.png"), 8, "fehlt.png");
    const std::string missing = errorOf(text);
    EXPECT_NE(missing.find("ImageSource: cannot read"), std::string::npos) << missing;
    EXPECT_NE(missing.find("line 3)"), std::string::npos) << missing;

    pictures.failWrites = true;
    const std::string failed = errorOf(scriptWithout(0));
    EXPECT_NE(failed.find("ImageWriter: cannot write"), std::string::npos) << failed;
    EXPECT_NE(failed.find("line 7)"), std::string::npos) << failed;
}

TEST_F(ProcessingScript, FileNamesWithPercentAreReadLiterallyWhenTheyExist) {
    const auto literal = folder / "50%.png";
    // This name gets a real file on disk besides its entry in pictures; f03.png and f04.png have
    // just the entry.
    std::ofstream(literal) << "x";
    pictures.pictures[literal.string()] = rgbaPicture(1, 1, {1, 2, 3, 4});
    pictures.pictures[(folder / "f03.png").string()] = rgbaPicture(1, 1, {5, 6, 7, 8});
    pictures.pictures[(folder / "f04.png").string()] = rgbaPicture(1, 1, {9, 10, 11, 12});
    Environment env;
    const Value exact =
        env.evaluateText("ImageSource(\"50%.png\", pixel_type=\"RGB32\")", "s.avs", folder);
    // Frames store blue first: the red, green, blue, alpha values 1, 2, 3, 4 become 3, 2, 1, 4.
    EXPECT_EQ(testing::planeBytes(*exact.clip->frame(0)), (std::vector<std::uint8_t>{3, 2, 1, 4}));
    const Value numbered =
        env.evaluateText("ImageSource(\"f%02d.png\", 3, 4, pixel_type=\"rgb32\")", "s.avs", folder);
    // The numbers 3 and 4 are the first and last picture, both included, which makes two frames.
    // Frame 1 is therefore f04.png. The pixel type is accepted in small letters too.
    EXPECT_EQ(numbered.clip->info().frame_count, 2);
    EXPECT_EQ(testing::planeBytes(*numbered.clip->frame(1)),
              (std::vector<std::uint8_t>{11, 10, 9, 12}));
}

TEST_F(ProcessingScript, RgbSourcesAreUprightAndRgb24DropsAlpha) {
    Environment env;
    const Value clip = env.evaluateText("ImageSource(\"bild.png\")", "s.avs", folder);
    // Without a pixel type the result is RGB24, although the picture has alpha.
    ASSERT_EQ(clip.clip->info().pixel_type, SKL_PIXEL_RGB24);
    const FramePtr frame = clip.clip->frame(0);
    // Bytes are in the order blue, green, red, so red is at index 2 and blue at index 0. The
    // bottom-left pixel has alpha 0 and still keeps its full blue.
    EXPECT_EQ(row(*frame, 0, 0)[2], 255); // the top-left pixel is red and stays top-left
    EXPECT_EQ(row(*frame, 0, 1)[0], 255); // bottom-left is blue
}

// Reserves the full length at once, as some cases repeat their text 100000 times.
std::string repeated(std::string_view text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The picture on line 1; the case's script from line 2 on.
const std::string kSourceLine = "bild=ImageSource(\"bild.png\", 0, 0, 1, true, false, \"RGB32\")\n";

// The line is used only together with a refusal; cases that must run leave it at 0.
struct DeepCase {
    const char* name;
    std::string script;  // after kSourceLine
    const char* refusal; // part of the error, or nullptr: the script runs and its frame comes
    int line;            // the line the refusal names
};

// Scripts nested or chained up to the engine's limits, and beyond: within them the frame is
// made (also in the sanitizer build, whose stack frames are several times larger); beyond them
// the script is refused while it is read or evaluated, naming the line, and nothing crashes.
class DeepScripts : public ProcessingScript, public ::testing::WithParamInterface<DeepCase> {};

TEST_P(DeepScripts, RunWithinTheLimitsAndAreRefusedBeyond) {
    const DeepCase& c = GetParam();
    std::string outcome = "no error";
    // Evaluation and the frame request share the try block, so a case counts as accepted only if
    // its frame can be computed as well.
    try {
        Environment env;
        const Value value = env.evaluateText(kSourceLine + c.script, "deep.avs", folder);
        ASSERT_EQ(value.type, ValueType::Clip);
        EXPECT_EQ(value.clip->frame(0)->width, 2);
    } catch (const ScriptError& error) {
        outcome = error.what();
    }
    if (c.refusal == nullptr) {
        EXPECT_EQ(outcome, "no error");
        return;
    }
    EXPECT_NE(outcome.find(c.refusal), std::string::npos) << outcome;
    // The search stops after the line number, so it matches whether or not a column follows.
    EXPECT_NE(outcome.find("(deep.avs, line " + std::to_string(c.line)), std::string::npos)
        << outcome;
}

// Taken from the engine's own constants, so the cases built from them move along when a limit
// changes.
constexpr int kDepth = kDeepestExpression;
constexpr int kChain = kLongestFilterChain;
const char* const kTooDeep = "Ausdruck zu tief verschachtelt";
const char* const kTooLong = "Filterkette zu tief verschachtelt";

INSTANTIATE_TEST_SUITE_P(
    Limits, DeepScripts,
    ::testing::Values(
        // The statement's expression is the first level; each parenthesis or call adds one.
        DeepCase{"ParenthesesAtTheLimit",
                 repeated("(", kDepth - 1) + "bild" + repeated(")", kDepth - 1), nullptr, 0},
        DeepCase{"ParenthesesBeyond", repeated("(", kDepth) + "bild" + repeated(")", kDepth),
                 kTooDeep, 2},
        DeepCase{"NestedCallsAtTheLimit",
                 repeated("ResetMask(", kDepth - 1) + "bild" + repeated(")", kDepth - 1), nullptr,
                 0},
        DeepCase{"NestedCallsBeyond",
                 "\n" + repeated("ResetMask(", kDepth) + "bild" + repeated(")", kDepth), kTooDeep,
                 3},
        DeepCase{"MethodChainAtTheLimit", "bild" + repeated(".ResetMask()", kDepth - 1), nullptr,
                 0},
        DeepCase{"MethodChainBeyond", "bild" + repeated(".ResetMask()", kDepth), kTooDeep, 2},
        // ImageSource is the first filter of the chain.
        DeepCase{"FilterChainAtTheLimit",
                 "a=bild\n" + repeated("a=a.ResetMask()\n", kChain - 1) + "a\n", nullptr, 0},
        DeepCase{"FilterChainBeyond", "a=bild\n" + repeated("a=a.ResetMask()\n", kChain) + "a\n",
                 kTooLong, kChain + 2},
        // Each line doubles the filter frames one request computes: 2^12 - 1 = 4095 on line 13.
        DeepCase{"ReusedClipsDoublingTheWork", "a=bild\n" + repeated("a=Mask(a, a)\n", 20) + "a\n",
                 "Filterschritte", 13},
        // The sizes that overflowed the stack before.
        DeepCase{"FiftyThousandParentheses", repeated("(", 50000) + "bild" + repeated(")", 50000),
                 kTooDeep, 2},
        DeepCase{"FiftyThousandNestedCalls", repeated("Abs(", 50000) + "1" + repeated(")", 50000),
                 kTooDeep, 2},
        DeepCase{"HundredThousandMethodCalls", "bild" + repeated(".ResetMask()", 100000), kTooDeep,
                 2},
        DeepCase{"HundredThousandFilterLines",
                 "a=bild\n" + repeated("a=a.ResetMask()\n", 100000) + "a\n", kTooLong, kChain + 2}),
    [](const ::testing::TestParamInfo<DeepCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace skalora::engine
