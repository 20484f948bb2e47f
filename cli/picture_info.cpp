// data/picture-info: prints a picture's width and height ("640 480"), read by the same code the
// window and the script engine read pictures with. skalora-cli asks it, so that the command
// line itself needs no graphics library and runs where there is no display.
// On failure it prints the reader's German message on standard error and ends with 1.
// "--hex DIGITS" names the file by the hexadecimal digits of its bytes, for callers that can
// hand on only UTF-8 and have a name that is not.
#include "job/IntegerText.h"
#include "skalora/imageio.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<std::string> fromHex(std::string_view digits) {
    using skalora::job::hexDigitValue;
    if (digits.empty() || digits.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigitValue(digits[i]);
        const int low = hexDigitValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> file;
    if (argc == 2)
        file = argv[1];
    else if (argc == 3 && std::string_view(argv[1]) == "--hex")
        file = fromHex(argv[2]);
    if (!file) {
        std::fputs("Aufruf: picture-info BILDDATEI\n", stderr);
        return 2;
    }
    try {
        const auto size = skalora::imageio::readPictureSize(*file);
        std::printf("%d %d\n", size.width, size.height);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::bad_alloc&) {
        std::fputs("Zu wenig Arbeitsspeicher\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}
