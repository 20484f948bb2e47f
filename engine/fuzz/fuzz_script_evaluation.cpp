// Runs arbitrary scripts through the whole interpreter and the built-in filters, with pictures
// served from memory, plug-in loading switched off and frames kept small. Every outcome must
// be a clip, a value or a ScriptError.
#include "environment.h"
#include "frame.h"
#include "picture_io.h"
#include "script_error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace skalora::engine;

skalora::imageio::Picture smallPicture(int width, int height) {
    skalora::imageio::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < picture.rgba.size(); ++i)
        picture.rgba[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
    return picture;
}

void setUpOnce() {
    // About 64x64 RGB32: big enough for every filter, small enough for any radius or tap count.
    setFrameMemoryLimit(std::uint64_t{1} << 14);
    PictureIO io;
    io.read = [](const std::filesystem::path& file) {
        const std::string name = file.filename().string();
        if (name.find("missing") != std::string::npos)
            throw skalora::imageio::PictureError("Could not open file");
        return smallPicture(8 + static_cast<int>(name.size() % 9),
                            6 + static_cast<int>(name.size() % 5));
    };
    io.writeBgraPng = [](const std::filesystem::path&, int, int, const std::uint8_t*,
                         std::ptrdiff_t) {};
    setPictureIO(std::move(io));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (setUpOnce(), true);
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        Environment env;
        env.functions().add("LoadPlugin", "s+", [](const BoundArguments&, Environment&) -> Value {
            throw ScriptError("LoadPlugin: switched off while fuzzing");
        });
        const Value value = env.evaluateText(text, "fuzz.avs", "/nonexistent-fuzz-folder");
        if (value.type == ValueType::Clip) {
            value.clip->frame(0);
            value.clip->frame(value.clip->info().frame_count - 1);
        }
    } catch (const ScriptError&) {
    }
    return 0;
}
