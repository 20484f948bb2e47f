// The seven-line processing script that the pipe tool runs: enlarge the colour and the alpha
// of the source picture separately, optionally soften and sharpen both, recombine, write PNG.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace skalora::job {

// A path that no script string can hold, or a source picture without a size.
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScriptInputs {
    std::string programDir;
    std::string sourcePath;
    std::string widthText;  // as it stands in the width field
    std::string heightText; // as it stands in the height field
    int noiseLevel = 0;     // 0 = off, 1 to 9
    int sharpenLevel = 0;   // 0 = off, 1 to 9
    int sourceWidth = 0;
    int sourceHeight = 0;
};

// The pre-enlargement factor handed to nnedi3_rpow2: the smallest of 2, 4, 8, 16 whose
// 1.2-fold exceeds the larger of the two quotients target / source, else 32.
int scaleFactor(long double widthQuotient, long double heightQuotient);

// A string literal of the script language holding `text` exactly: the plain "…" form, or the
// """…""" form when the text holds a double quote. Throws ScriptError for text that neither
// form can hold (a line break, or three double quotes in a row).
std::string scriptStringLiteral(std::string_view text);

// The seven script lines, in order. Throws ScriptError.
std::vector<std::string> BuildProcessingScript(const ScriptInputs& inputs);

// Writes the lines as UTF-8 with a byte-order mark, each ended by CR LF, replacing any earlier
// file. Throws std::runtime_error naming the file and the system's reason.
void SaveProcessingScript(const std::vector<std::string>& lines, const std::filesystem::path& file);

} // namespace skalora::job
