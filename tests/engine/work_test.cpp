// Progress: the work clips declare and report, summed per script run over the whole filter graph,
// and plug-ins reporting through the interface (also from the pool's threads).
#include "engine_test_support.h"
#include "plugin_host.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace skalora::engine {
namespace {

using testing::FixedClip;
using testing::noise;
using testing::packedFrame;

// A source whose frame turns out to need only a quarter of the declared work.
class ShrinkingClip final : public SklClip {
public:
    explicit ShrinkingClip(const SklFrame& frame)
        : SklClip(videoInfo(frame.width, frame.height, frame.pixel_type)),
          frame_(FixedClip::copy(frame)) {
        declareWork(4000);
    }

protected:
    FramePtr produce(int) override {
        declareWork(1000);
        reportWork(5000); // more than declared: counts for the declared 1000 only
        return FixedClip::copy(*frame_);
    }

private:
    FramePtr frame_;
};

// Passes its input on and notes the run's work done at that moment.
class ProbeClip final : public SklClip {
public:
    ProbeClip(ClipRef input, const WorkLedger& ledger, std::uint64_t& seen)
        : SklClip(input->info()), input_(std::move(input)), ledger_(ledger), seen_(seen) {}

protected:
    FramePtr produce(int n) override {
        FramePtr frame = input_->frame(n);
        seen_ = ledger_.done();
        return frame;
    }

private:
    ClipRef input_;
    const WorkLedger& ledger_;
    std::uint64_t& seen_;
};

class Work : public ::testing::Test {
protected:
    Work() : source(packedFrame(24, 16, SKL_PIXEL_RGB32, noise(24 * 16 * 4, 3))) {
        env.functions().add("Source", "", [this](const BoundArguments&, Environment&) {
            return Value::ofClip(makeClip<FixedClip>(*source));
        });
        env.functions().add("Shrinking", "", [this](const BoundArguments&, Environment&) {
            return Value::ofClip(makeClip<ShrinkingClip>(*source));
        });
        env.functions().add("Probe", "c", [this](const BoundArguments& args, Environment& e) {
            return Value::ofClip(makeClip<ProbeClip>(args[0].clip, *e.workLedger(), probed));
        });
    }

    // The script's clip, with everything else it made let go, as the pipe tool runs it.
    ClipRef import(const std::string& text) {
        ClipRef clip = env.evaluateText(text, "w.avs", "/tmp").clip;
        env.releaseScriptClips();
        return clip;
    }
    std::uint64_t total() const { return env.workLedger()->total(); }
    std::uint64_t done() const { return env.workLedger()->done(); }

    FramePtr source;
    Environment env;
    std::uint64_t probed = 0;
};

const std::string kLoad = std::string("LoadPlugin(\"") + TEST_PLUGIN_PATH + "\")\n";
// The shape of the processing script: one source, a colour and an alpha chain, one mask.
const std::string kChain = ".ConvertToRGB24().LanczosResize(96, 64).ConvertToYUY2()"
                           ".SpatialSoften(2, 4, 4).ConvertToRGB32()";
const std::string kTwoChains = "bild = Source()\nrgb = bild.ResetMask()" + kChain +
                               "\nalpha = bild.ShowAlpha()" + kChain + "\nrgb.Mask(alpha)\n";

TEST_F(Work, TheTotalSumsBothChainsAndOnlyWhatTheClipNeeds) {
    const ClipRef both = import(kTwoChains);
    const std::uint64_t bothTotal = total();
    ASSERT_GT(bothTotal, 0u);

    // Each chain alone, in its own run; the mask's own work is one pass over its pixels.
    auto totalOf = [this](const std::string& text) {
        Environment alone;
        alone.functions().add("Source", "", [this](const BoundArguments&, Environment&) {
            return Value::ofClip(makeClip<FixedClip>(*source));
        });
        const ClipRef clip = alone.evaluateText(text, "a.avs", "/tmp").clip;
        alone.releaseScriptClips();
        return alone.workLedger()->total();
    };
    const std::uint64_t rgb = totalOf("Source().ResetMask()" + kChain);
    const std::uint64_t alpha = totalOf("Source().ShowAlpha()" + kChain);
    const std::uint64_t shared = totalOf("Source()");
    const std::uint64_t mask = 96 * 64 * work_cost::kDefaultPerPixel;
    EXPECT_EQ(bothTotal, rgb + alpha - shared + mask); // the source is shared

    // Clips the script made but its value does not use leave the total with the variables.
    Environment withUnused;
    withUnused.functions().add("Source", "", [this](const BoundArguments&, Environment&) {
        return Value::ofClip(makeClip<FixedClip>(*source));
    });
    const ClipRef clip =
        withUnused
            .evaluateText("unused = Source().LanczosResize(960, 640)\n" + kTwoChains, "u.avs",
                          "/tmp")
            .clip;
    EXPECT_GT(withUnused.workLedger()->total(), bothTotal);
    withUnused.releaseScriptClips();
    EXPECT_EQ(withUnused.workLedger()->total(), bothTotal);
}

TEST_F(Work, DoneOnlyGrowsAndReachesTheTotalOnceAllIsDone) {
    const ClipRef clip = import(kLoad +
                                "Source().LanczosResize(480, 320).TestInvert().Probe()"
                                ".ConvertToYUY2().SpatialSoften(3, 4, 4)" +
                                "\nMask(last.ConvertToRGB32(), Source().LanczosResize(480, 320))");
    const std::uint64_t declared = total();
    EXPECT_EQ(done(), 0u);

    std::atomic<bool> finished{false};
    std::vector<std::uint64_t> seen;
    std::thread watcher([&] {
        do {
            seen.push_back(done());
            std::this_thread::yield();
        } while (!finished.load());
    });
    clip->frame(0);
    finished = true;
    watcher.join();

    EXPECT_EQ(total(), declared);
    EXPECT_EQ(done(), declared);
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i)
        ASSERT_LE(seen[i - 1], seen[i]) << "at sample " << i;
    // Half way through the graph, the work upstream is done and the rest is not.
    EXPECT_GT(probed, 0u);
    EXPECT_LT(probed, declared);

    // A frame made again adds nothing beyond the declared work.
    clip->frame(0);
    EXPECT_EQ(done(), declared);
}

TEST_F(Work, AFrameThatNeedsLessShrinksTheTotal) {
    const ClipRef clip = import("Shrinking().ConvertToRGB24()");
    const std::uint64_t conversion = 24 * 16 * work_cost::kDefaultPerPixel;
    EXPECT_EQ(total(), 4000 + conversion);
    clip->frame(0);
    EXPECT_EQ(total(), 1000 + conversion);
    EXPECT_EQ(done(), total());
}

// SpatialSoften leaves rows whose whole window has one colour as they are; their window sums
// leave the total instead of counting as done at once, while noisy rows keep theirs.
TEST_F(Work, RowsOfOneColourLeaveTheTotal) {
    const FramePtr flat = packedFrame(24, 16, SKL_PIXEL_RGB32,
                                      std::vector<std::uint8_t>(std::size_t(24) * 16 * 4, 200));
    const std::uint64_t windowWork = 24 * 16 * (7 * 7 * work_cost::kSoftenPerWindowPixel64 / 64);
    ASSERT_GT(windowWork, 0u);
    for (const bool oneColour : {true, false}) {
        Environment run;
        run.functions().add("Source", "", [&](const BoundArguments&, Environment&) {
            return Value::ofClip(makeClip<FixedClip>(oneColour ? *flat : *source));
        });
        const ClipRef clip =
            run.evaluateText("Source().ConvertToYUY2().SpatialSoften(3, 4, 4)", "f.avs", "/tmp")
                .clip;
        run.releaseScriptClips();
        const std::uint64_t declared = run.workLedger()->total();
        clip->frame(0);
        EXPECT_EQ(run.workLedger()->total(), oneColour ? declared - windowWork : declared)
            << oneColour;
        EXPECT_EQ(run.workLedger()->done(), run.workLedger()->total()) << oneColour;
    }
}

TEST_F(Work, PluginsReportThroughTheInterface) {
    const ClipRef clip = import(kLoad + "Source().TestInvert()");
    // TestInvert declares 1000 units a row and reports them row by row from the pool's threads.
    const std::uint64_t source = 24 * 16 * work_cost::kDefaultPerPixel;
    EXPECT_EQ(total(), source + 16 * 1000);
    clip->frame(0);
    EXPECT_EQ(done(), total());
    EXPECT_EQ(env.evaluateText(kLoad + "TestVersion()", "v.avs", "/tmp").integer,
              SKALORA_PLUGIN_API_VERSION);
}

TEST_F(Work, AVersionOnePluginStillLoadsAndWorks) {
    const std::string load = std::string("LoadPlugin(\"") + TEST_PLUGIN_V1_PATH + "\")\n";
    EXPECT_EQ(env.evaluateText(load + "TestVersion()", "v.avs", "/tmp").integer, 1);
    // It reports nothing; the engine counts its frame as one pass over the pixels once made.
    const ClipRef clip = import(load + "Source().TestInvert()");
    const std::uint64_t pass = 24 * 16 * work_cost::kDefaultPerPixel;
    EXPECT_EQ(total(), 2 * pass);
    const FramePtr frame = clip->frame(0);
    EXPECT_EQ(row(*frame, 0, 0)[0], static_cast<std::uint8_t>(255 - row(*source, 0, 0)[0]));
    EXPECT_EQ(done(), total());
}

} // namespace
} // namespace skalora::engine
