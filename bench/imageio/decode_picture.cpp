// Reads one picture the way the program does and writes it as an RGBA PNG, so that other
// readers' output can be compared with it (compare_readers.py) and a single damaged file can
// be timed on its own (/usr/bin/time). Prints the size, or the reader's message and exits 1.
#include "skalora/imageio.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s PICTURE [OUTPUT.png]\n", argv[0]);
        return 2;
    }
    try {
        const skalora::imageio::Picture picture = skalora::imageio::readPicture(argv[1]);
        if (argc == 3) {
            skalora::imageio::writePng(argv[2], picture.width, picture.height, picture.rgba.data(),
                                       std::ptrdiff_t{picture.width} * 4);
        }
        std::printf("%dx%d\n", picture.width, picture.height);
        return 0;
    } catch (const skalora::imageio::PictureError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
