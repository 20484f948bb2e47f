// Runs a processing script through data/avs2pipemod the way the program does: the script as
// UTF-8 with a byte-order mark and CR LF line ends, the engine named by -dll=, -benchmark.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace skalora::awarp::testing {

inline std::filesystem::path DataDir() {
    const char* dir = std::getenv("SKALORA_DATA_DIR");
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::current_path();
}

// A fresh folder for one test, removed again by the destructor.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("skalora-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `lines` to folder/temp.avs, removes an old result, runs the pipe tool; returns its
// exit status and its error output in `errors`.
inline int RunPipeTool(const std::filesystem::path& folder, const std::vector<std::string>& lines,
                       std::string* errors) {
    {
        std::ofstream script(folder / "temp.avs", std::ios::binary | std::ios::trunc);
        script << "\xEF\xBB\xBF";
        for (const std::string& line : lines) {
            script << line << "\r\n";
        }
    }
    std::filesystem::remove(folder / "temp_000000.png");
    const std::string command = "\"" + (DataDir() / "avs2pipemod").string() + "\" \"" +
                                (folder / "temp.avs").string() + "\" -dll=\"" +
                                (DataDir() / "avisynth.so").string() + "\" -benchmark 2>\"" +
                                (folder / "errors.txt").string() + "\"";
    const int status = std::system(command.c_str());
    std::ifstream in(folder / "errors.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    *errors = text.str();
    return status;
}

} // namespace skalora::awarp::testing
