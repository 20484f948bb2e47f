// data/picture-info: prints a picture's width and height ("640 480"), read by the same code the
// window and the script engine read pictures with. skalora-cli asks it, so that the command
// line itself needs no graphics library and runs where there is no display.
// On failure it prints the reader's German message on standard error and ends with 1.
#include "skalora/imageio.h"

#include <cstdio>
#include <exception>
#include <new>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Aufruf: picture-info BILDDATEI\n", stderr);
        return 2;
    }
    try {
        const auto size = skalora::imageio::readPictureSize(argv[1]);
        std::printf("%d %d\n", size.width, size.height);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::bad_alloc&) {
        std::fputs("Zu wenig Arbeitsspeicher\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}
