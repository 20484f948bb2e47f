// The processing script through the real toolchain: data/avs2pipemod, data/avisynth.so and
// data/nnedi3.so, with small networks written by the test.
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <skalora/imageio.h>
#include <sstream>
#include <unistd.h>

namespace skalora::nnedi3 {
namespace {

namespace fs = std::filesystem;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const char* data = std::getenv("SKALORA_DATA_DIR");
        ASSERT_NE(data, nullptr);
        data_ = data;
        if (!fs::exists(data_ / "avs2pipemod") || !fs::exists(data_ / "avisynth.so")) {
            GTEST_SKIP() << "the script engine is not built";
        }
        // A parameterised test is named "Name/0": the slash must not make a folder of its own
        // that removing ours would leave behind in the temporary folder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        folder_ = fs::temp_directory_path() /
                  ("skalora-nnedi3-e2e-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        if (!folder_.empty()) {
            fs::remove_all(folder_);
            // Nothing of this test stays in the temporary folder, not even an empty parent.
            const fs::path madeThere =
                fs::temp_directory_path() /
                folder_.lexically_relative(fs::temp_directory_path()).begin()->string();
            EXPECT_FALSE(fs::exists(madeThere)) << madeThere;
        }
        unsetenv("SKALORA_NNEDI3_WEIGHTS");
    }

    void use_weights(const std::vector<WeightsRecord>& records) {
        const auto path = folder_ / "test.weights";
        const auto bytes = write_container(records);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        setenv("SKALORA_NNEDI3_WEIGHTS", path.c_str(), 1);
    }

    void use_random_weights() {
        const auto store = testing::random_store({{0, 4}});
        std::vector<WeightsRecord> records;
        for (int n = 0; n < 2; ++n) {
            const auto key = WeightsKey::predictor(0, 4, 0, n);
            records.push_back({key, *store.find(key)});
        }
        records.push_back(
            {WeightsKey::new_prescreener(0), *store.find(WeightsKey::new_prescreener(0))});
        use_weights(records);
    }

    // The seven-line script with noise reduction and sharpening off (without the aWarpSharp
    // line while that plug-in is not built).
    std::string script(int rfactor, int fwidth, int fheight) const {
        std::ostringstream call;
        call << "nnedi3_rpow2(rfactor=" << rfactor
             << ",nsize=0,nns=4,qual=2,etype=0,pscrn=2,cshift=\"LanczosResize\",fwidth=" << fwidth
             << ",fheight=" << fheight << ",ep0=5)";
        return script_with(call.str());
    }

    // The same script with another enlargement chain.
    std::string script_with(const std::string& chain) const {
        std::ostringstream s;
        s << "\xEF\xBB\xBF";
        s << "LoadPlugin(\"" << (data_ / "nnedi3.so").string() << "\")\r\n";
        if (fs::exists(data_ / "aWarpSharp.so")) {
            s << "LoadPlugin(\"" << (data_ / "aWarpSharp.so").string() << "\")\r\n";
        }
        s << "bild=ImageSource(\"" << (folder_ / "in.png").string()
          << "\", 0, 0, 1, true, false, \"RGB32\")\r\n";
        s << "rgb=bild.ResetMask().ConvertToRGB24()." << chain << ".ConvertToRGB32\r\n";
        s << "alpha=bild.ShowAlpha().ConvertToRGB24()." << chain << ".ConvertToRGB32\r\n";
        s << "rgb.mask(alpha)\r\n";
        s << "ImageWriter(\"temp_\", 0, 1, \"png\")\r\n";
        return s.str();
    }

    // Runs the pipe tool on the script; returns its exit code and fills `output` with stderr.
    int run(const std::string& text, std::string& output) {
        const auto avs = folder_ / "temp.avs";
        std::ofstream(avs, std::ios::binary) << text;
        const auto log = folder_ / "log.txt";
        const std::string command = "\"" + (data_ / "avs2pipemod").string() + "\" \"" +
                                    avs.string() + "\" -dll=\"" + (data_ / "avisynth.so").string() +
                                    "\" -benchmark >\"" + log.string() + "\" 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void write_input(int w, int h, const std::vector<uint8_t>& rgba) {
        imageio::writePng(folder_ / "in.png", w, h, rgba.data(), static_cast<ptrdiff_t>(w) * 4);
    }

    imageio::Picture result() const { return imageio::readPicture(folder_ / "temp_000000.png"); }

    fs::path data_;
    fs::path folder_;
};

std::vector<uint8_t> photo_rgba(int w, int h) {
    const auto r = testing::photo_like_plane(w, h, 1);
    const auto g = testing::photo_like_plane(w, h, 2);
    const auto b = testing::photo_like_plane(w, h, 3);
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            px.insert(px.end(), {r.at(x, y), g.at(x, y), b.at(x, y),
                                 static_cast<uint8_t>(x < w / 2 ? 255 : 0)});
        }
    }
    return px;
}

class EndToEndFactor : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(EndToEndFactor, ResultHasExactlyTheAskedSize) {
    const int rf = GetParam();
    const int w = 21, h = 17;
    use_random_weights();
    write_input(w, h, photo_rgba(w, h));
    // An odd target a little below the enlarged size, as the window asks for.
    const int fwidth = rf * w - rf / 2 - 1, fheight = rf * h - 3;
    std::string output;
    ASSERT_EQ(run(script(rf, fwidth, fheight), output), 0) << output;
    const auto picture = result();
    EXPECT_EQ(picture.width, fwidth);
    EXPECT_EQ(picture.height, fheight);
    // Opaque and transparent halves survive the alpha run.
    EXPECT_EQ(picture.rgba[3], 255);
    EXPECT_EQ(picture.rgba[(fwidth - 1) * 4 + 3], 0);
}

INSTANTIATE_TEST_SUITE_P(Factors, EndToEndFactor, ::testing::Values(2, 4, 8, 16, 32),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

// With networks that send every pixel to the cubic interpolation, the enlargement is symmetric
// about an edge, so the edge must land exactly where a centred enlargement puts it: this checks
// the shift the resizer receives.
TEST_F(EndToEnd, EdgeStaysCentredAfterTheShiftCorrection) {
    std::vector<float> prescreener(kNewPrescreenerFloats, 0.0f);
    for (int i = 0; i < 4; ++i) {
        prescreener[276 + i] = 1.0f; // o_i = 1 > 0: cubic everywhere
    }
    std::vector<float> predictor(record_float_count(WeightsKey::predictor(0, 4, 0, 0)), 0.0f);
    use_weights({{WeightsKey::predictor(0, 4, 0, 0), predictor},
                 {WeightsKey::predictor(0, 4, 0, 1), predictor},
                 {WeightsKey::new_prescreener(0), prescreener}});
    const int w = 40, h = 36, edge_x = 17, edge_y = 22; // dark left of x=17 and above y=22
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t v = (x < edge_x || y < edge_y) ? 40 : 200;
            px.insert(px.end(), {v, v, v, 255});
        }
    }
    write_input(w, h, px);
    for (const int rf : {2, 4, 8}) {
        const int fw = w * rf, fh = h * rf;
        std::string output;
        ASSERT_EQ(run(script(rf, fw, fh), output), 0) << output;
        const auto picture = result();
        ASSERT_EQ(picture.width, fw);
        auto at = [&](int x, int y) { return picture.rgba[(static_cast<size_t>(y) * fw + x) * 4]; };
        // Where the profile crosses 120, in output pixel edges (pixel i spans i .. i+1).
        auto crossing = [&](auto sample, int n) {
            for (int i = 0; i + 1 < n; ++i) {
                const double a = sample(i), b = sample(i + 1);
                if (a < 120.0 && b >= 120.0) {
                    return i + 0.5 + (120.0 - a) / (b - a);
                }
            }
            return -1.0;
        };
        const double x_edge = crossing([&](int x) { return at(x, fh - 5); }, fw);
        const double y_edge = crossing([&](int y) { return at(fw - 5, y); }, fh);
        EXPECT_NEAR(x_edge, edge_x * rf, 0.15) << "rfactor " << rf;
        EXPECT_NEAR(y_edge, edge_y * rf, 0.15) << "rfactor " << rf;
    }
}

// The centring resize inside the plug-in against the engine's LanczosResize on the rounded
// enlargement: the same kernel, taps, shift and order leave only the rounding that the wide
// planes remove, a level at most (two where both roundings add up), rarely.
TEST_F(EndToEnd, ResizeInsideThePluginIsTheEnginesUpToTheRoundingItRemoves) {
    use_random_weights();
    const int w = 33, h = 27, rf = 4, fw = rf * w - 5, fh = rf * h - 2;
    write_input(w, h, photo_rgba(w, h));
    std::string output;
    ASSERT_EQ(run(script(rf, fw, fh), output), 0) << output;
    const auto inside = result();
    std::ostringstream engine_chain;
    engine_chain << "nnedi3_rpow2(rfactor=" << rf
                 << ",nsize=0,nns=4,qual=2,etype=0,pscrn=2).LanczosResize(" << fw << "," << fh
                 << ",src_left=-0.5,src_top=-0.5,src_width=" << rf * w << ",src_height=" << rf * h
                 << ",taps=5)";
    ASSERT_EQ(run(script_with(engine_chain.str()), output), 0) << output;
    const auto engine = result();
    ASSERT_EQ(inside.width, engine.width);
    ASSERT_EQ(inside.height, engine.height);
    int largest = 0;
    size_t differ = 0;
    for (size_t i = 0; i < inside.rgba.size(); ++i) {
        const int d = std::abs(inside.rgba[i] - engine.rgba[i]);
        largest = std::max(largest, d);
        differ += d != 0;
    }
    EXPECT_LE(largest, 2);
    EXPECT_LT(differ, inside.rgba.size() / 3);
}

TEST_F(EndToEnd, ShippedWeightsAreFoundBesideThePlugin) {
    if (!fs::exists(data_ / "skalora-nnedi3.weights")) {
        GTEST_SKIP() << "no trained weights in " << data_;
    }
    write_input(30, 20, photo_rgba(30, 20));
    std::string output;
    ASSERT_EQ(run(script(4, 117, 83), output), 0) << output;
    EXPECT_EQ(result().width, 117);
    EXPECT_EQ(result().height, 83);
}

TEST_F(EndToEnd, MissingWeightsStopTheRunWithAClearMessage) {
    use_weights({});
    write_input(8, 8, std::vector<uint8_t>(8 * 8 * 4, 255));
    std::string output;
    EXPECT_NE(run(script(2, 16, 16), output), 0);
    EXPECT_NE(output.find("nnedi3: no weights for nsize=0, nns=4, etype=0, network 1"),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(folder_ / "temp_000000.png"));
}

} // namespace
} // namespace skalora::nnedi3
