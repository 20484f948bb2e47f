/*
 * Builds the script text for one enlargement and writes it to disk. BuildProcessingScript settles
 * the width, derives the factor from the target and source sizes, joins the optional clauses into
 * one filter chain and quotes the paths. Its lines are the only thing passed on to
 * SaveProcessingScript, so building itself writes no file. Unusable input ends in ScriptError, a
 * failed write in a plain runtime_error.
 */
#include "job/ProcessingScript.h"

#include "job/IntegerText.h"
#include "job/Toolchain.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace skalora::job {
namespace {

std::string noiseClause(int level) {
    if (level <= 0)
        return {};
    const std::string n = std::to_string(level);
    return ".ConvertToYUY2().SpatialSoften(16," + n + "," + n + ")";
}

std::string sharpenClause(int level) {
    if (level <= 0)
        return {};
    // The depth is twice the level, so level 5 gives depth=10.
    return ".ConvertToYV24().aWarpSharp2(thresh=128, blur=2, type=0, depth=" +
           std::to_string(2 * level) + ", chroma=4)";
}

std::string upscaleClause(int factor, const std::string& width, const std::string& height) {
    return "nnedi3_rpow2(rfactor=" + std::to_string(factor) +
           ",nsize=0,nns=4,qual=2,etype=0,pscrn=2,cshift=\"LanczosResize\",fwidth=" + width +
           ",fheight=" + height + ",ep0=5)";
}

// SpatialSoften works on YUY2, whose width must be even, so the width is rounded down to even
// (towards zero) whenever noise reduction is on.
std::string effectiveWidthText(const ScriptInputs& inputs) {
    if (inputs.noiseLevel <= 0)
        return inputs.widthText;
    const std::int32_t width = integerOrZero(inputs.widthText);
    // Integer division drops the odd pixel: "801" becomes "800" and "-3" becomes "-2". A text that
    // is not a number becomes "0".
    return std::to_string(static_cast<long long>(width / 2) * 2);
}

std::string enclosed(std::string_view before, std::string_view text, std::string_view after) {
    std::string result;
    result.reserve(before.size() + text.size() + after.size());
    result.append(before).append(text).append(after);
    return result;
}

} // namespace

int scaleFactor(long double widthQuotient, long double heightQuotient) {
    // The thresholds are 1.2 times 2, 4, 8 and 16, compared in extended precision; a quotient
    // equal to a threshold reaches it.
    static constexpr std::array<std::pair<long double, int>, 4> steps{{
        {2.4L, 4},
        {4.8L, 8},
        {9.6L, 16},
        {19.2L, 32},
    }};
    int factor = 2;
    for (const auto& [threshold, stepFactor] : steps) {
        // The steps ascend and the loop never stops early, so the last threshold reached wins. One
        // axis is enough: quotients 5.0 and 1.0 pass 2.4 and 4.8 and give 8.
        if (widthQuotient >= threshold || heightQuotient >= threshold)
            factor = stepFactor;
    }
    return factor;
}

std::string scriptStringLiteral(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos)
        throw ScriptError(enclosed("Der Pfad \"", text,
                                   "\" enthält einen Zeilenumbruch und kann nicht verarbeitet "
                                   "werden."));
    // The plain form is used unless the text holds a double quote, which would end the literal
    // early.
    if (text.find('"') == std::string_view::npos)
        return enclosed("\"", text, "\"");
    if (text.find("\"\"\"") != std::string_view::npos)
        throw ScriptError(enclosed("Der Pfad \"", text,
                                   "\" enthält drei Anführungszeichen in Folge und kann nicht "
                                   "verarbeitet werden."));
    return enclosed("\"\"\"", text, "\"\"\"");
}

std::vector<std::string> BuildProcessingScript(const ScriptInputs& inputs) {
    // Both sizes are divisors below, so zero must be refused before the quotients are formed.
    if (inputs.sourceWidth <= 0 || inputs.sourceHeight <= 0)
        throw ScriptError("Das Quellbild hat keine gültige Größe (" +
                          std::to_string(inputs.sourceWidth) + "x" +
                          std::to_string(inputs.sourceHeight) + ").");

    // The same adjusted width feeds the quotient and the script, so the factor matches the size
    // really asked for.
    const std::string width = effectiveWidthText(inputs);
    const long double widthQuotient =
        static_cast<long double>(integerOrZero(width)) / inputs.sourceWidth;
    const long double heightQuotient =
        static_cast<long double>(integerOrZero(inputs.heightText)) / inputs.sourceHeight;
    // A 1000x800 source with target 2500x1600 gives 2.5 and 2.0, hence factor 4.
    const int factor = scaleFactor(widthQuotient, heightQuotient);

    // Noise reduction comes before sharpening. Both clauses start with a dot and are empty when
    // off, so they can be appended without further checks. Colour and alpha both run through this
    // one chain and so keep the same size for the mask.
    const std::string chain = upscaleClause(factor, width, inputs.heightText) +
                              noiseClause(inputs.noiseLevel) + sharpenClause(inputs.sharpenLevel);
    const std::string upscaler =
        scriptStringLiteral(toolchainPath(inputs.programDir, ToolchainRole::UpscalerPlugin));
    const std::string sharpener =
        scriptStringLiteral(toolchainPath(inputs.programDir, ToolchainRole::SharpenerPlugin));
    const std::string source = scriptStringLiteral(inputs.sourcePath);

    return {
        "LoadPlugin(" + upscaler + ")",
        "LoadPlugin(" + sharpener + ")",
        "bild=ImageSource(" + source + ", 0, 0, 1, true, false, \"RGB32\")",
        "rgb=bild.ResetMask().ConvertToRGB24()." + chain + ".ConvertToRGB32",
        "alpha=bild.ShowAlpha().ConvertToRGB24()." + chain + ".ConvertToRGB32",
        "rgb.mask(alpha)",
        "ImageWriter(\"temp_\", 0, 1, \"png\")",
    };
}

void SaveProcessingScript(const std::vector<std::string>& lines,
                          const std::filesystem::path& file) {
    const auto fail = [&file](int error) {
        throw std::runtime_error("Datei \"" + file.string() + "\" kann nicht erstellt werden. " +
                                 std::strerror(error));
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"),
                                                        &std::fclose);
    if (!out)
        fail(errno);
    std::string content = "\xEF\xBB\xBF";
    for (const std::string& line : lines)
        content += line + "\r\n";
    // Flushing here brings out errors of buffered data while the stream is still open.
    if (std::fwrite(content.data(), 1, content.size(), out.get()) != content.size() ||
        std::fflush(out.get()) != 0) {
        // errno is saved first because closing and removing may overwrite it. The incomplete file
        // is then removed.
        const int error = errno;
        out.reset();
        std::filesystem::remove(file);
        fail(error);
    }
    // Closing can still report a write error. release() gives up ownership first, so the deleter
    // does not close the stream a second time.
    if (std::fclose(out.release()) != 0) {
        const int error = errno;
        std::filesystem::remove(file);
        fail(error);
    }
}

} // namespace skalora::job
