// Feeds arbitrary bytes to the script reader and parser. Every outcome must be a syntax tree or
// a ScriptError; evaluation is left out because it would open files and load libraries.
#include "parser.h"
#include "script_error.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const std::string_view text = skalora::engine::scriptTextWithoutMark(bytes, "fuzz.avs");
        skalora::engine::parseScript(text, "fuzz.avs");
    } catch (const skalora::engine::ScriptError&) {
    }
    return 0;
}
