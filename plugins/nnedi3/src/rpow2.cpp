/*
 * Enlarges a plane by a power of two through repeated doubling, and works out the shift and extra
 * arguments for a resizer call. enlarge_plane_wide first looks for a constant source, which it
 * simply fills; otherwise each step doubles both directions, reading the wide plane of the step
 * before and writing the next one, with the last step writing straight into the destination.
 * enlarge_plane wraps this with a temporary wide plane that round_wide_plane reduces to 8 bits.
 */
#include "rpow2.h"

#include "transpose.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace skalora::nnedi3 {

namespace {

bool starts_with_nocase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        // Only the text is lowered, so the prefix must be given in lower case. Text shorter than
        // the prefix does not match.
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    static_cast<unsigned char>(prefix[i])) {
            return false;
        }
    }
    return true;
}

NamedArg int_arg(const char* name, long long v) {
    return {name, true, v, 0.0};
}
NamedArg real_arg(const char* name, double v) {
    return {name, false, 0, v};
}

// The value of a plane whose samples are all the same, or nothing.
std::optional<uint8_t> constant_value(ConstPlaneView p) {
    // Reads a sample before any loop check, so the plane must not be empty; constant_enlargement
    // tests that first.
    const uint8_t first = p.at(0, 0);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (p.at(x, y) != first) {
                return std::nullopt;
            }
        }
    }
    return first;
}

} // namespace

bool valid_rfactor(int rfactor) {
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4 and is
    // rejected.
    return rfactor >= 2 && rfactor <= 1024 && (rfactor & (rfactor - 1)) == 0;
}

int doubling_steps(int rfactor) {
    int steps = 0;
    // Rounds up for other values (5 gives 3 steps), so callers should have passed valid_rfactor
    // first.
    while ((1 << steps) < rfactor) {
        ++steps;
    }
    return steps;
}

int step_field(int step) {
    return step == 0 ? 1 : 0;
}

double centre_shift(const std::vector<int>& fields) {
    const int steps = static_cast<int>(fields.size());
    double landing = 0.0;
    for (int i = 0; i < steps; ++i) {
        // Field 0 moves the kept sample one position on, and each later step doubles that offset.
        // For fields {1, 0}, landing is 0 * 2 + 1 * 1 = 1 and the result is 1 - 1.5 = -0.5. The
        // sequence from step_field gives -0.5 for any number of steps.
        landing += (1 - fields[i]) * std::ldexp(1.0, steps - 1 - i);
    }
    const double rfactor = std::ldexp(1.0, steps);
    return landing - (rfactor - 1.0) / 2.0;
}

std::optional<uint8_t> constant_enlargement(ConstPlaneView src, const FilterSetup& setup) {
    const auto c = src.width > 0 && src.height > 0 ? constant_value(src) : std::nullopt;
    // With the clamp, cubic pixels would be 254 beside kept samples of 255, so the result is not
    // constant and the passes have to run.
    if (c && setup.params.cubic_clamp_254 && *c == 255) {
        return std::nullopt;
    }
    return c;
}

void enlarge_plane_wide(ConstPlaneView src, WidePlaneView dst, int rfactor,
                        const FilterSetup& setup, PassOrder order, const Parallelism& parallelism,
                        PassCounters* counters) {
    const int bits = setup.wide_bits;
    if (const auto c = constant_enlargement(src, setup)) {
        // For example, 200 with 4 fraction bits is stored as 3200. The result must fit 16 bits,
        // which allows at most 8 fraction bits.
        const auto value = static_cast<uint16_t>(*c << bits);
        for (int y = 0; y < dst.height; ++y) {
            for (int x = 0; x < dst.width; ++x) {
                dst.at(x, y) = value;
            }
        }
        if (counters) {
            // Counts the pixels that were added, as no pass runs here to do so: 10x10 enlarged to
            // 20x20 adds 300.
            counters->new_pixels +=
                static_cast<int64_t>(dst.width) * dst.height - int64_t{src.width} * src.height;
        }
        return;
    }
    const int steps = doubling_steps(rfactor);
    // One channel of a packed picture is gathered into a plain plane first: the rotated pass
    // turns plain rows with whole-vector transposes, and the copy is only a quarter the size of
    // the first step's output.
    std::unique_ptr<uint8_t[]> gathered;
    ConstPlaneView source = src;
    if (src.step != 1) {
        gathered.reset(new uint8_t[static_cast<size_t>(src.width) * src.height]);
        for (int y = 0; y < src.height; ++y) {
            copy_samples(src.data + y * src.stride, src.step,
                         gathered.get() + static_cast<size_t>(y) * src.width, 1, src.width);
        }
        source = ConstPlaneView{gathered.get(), src.width, 1, src.width, src.height};
    }
    // The first step reads the 8-bit source, every later one the wide result of the step
    // before; the passes write every sample of the planes between steps, so they are left
    // unfilled (new[] without a value-initialiser).
    std::unique_ptr<uint16_t[]> previous;
    // Stays unset during step 0, which reads source instead; it is first assigned at the end of
    // that step.
    WideConstPlaneView current;
    int width = source.width;
    int height = source.height;
    for (int step = 0; step < steps; ++step) {
        const int field = step_field(step);
        const bool last = step == steps - 1;
        std::unique_ptr<uint16_t[]> next;
        // The last step writes to dst directly, so dst must measure exactly rfactor times the
        // source in both directions.
        WidePlaneView out = dst;
        if (!last) {
            next.reset(new uint16_t[static_cast<size_t>(2 * width) * 2 * height]);
            out = WidePlaneView{next.get(), 2 * width, 1, 2 * width, 2 * height};
        }
        if (order == PassOrder::HorizontalFirst) {
            if (step == 0) {
                double_step(source, out, field, setup, parallelism, counters, step);
            } else {
                double_step(current, out, field, setup, parallelism, counters, step);
            }
        } else {
            // Holds the plane between the two passes, already double in height but still at the
            // old width. It is allocated per step and freed when the step ends.
            const std::unique_ptr<uint16_t[]> tall(
                new uint16_t[static_cast<size_t>(width) * 2 * height]);
            const WidePlaneView mid{tall.get(), width, 1, width, 2 * height};
            if (step == 0) {
                double_plane(source, mid, Direction::Vertical, field, setup, parallelism, counters,
                             step);
            } else {
                double_plane(current, mid, Direction::Vertical, field, setup, parallelism, counters,
                             step);
            }
            double_plane(mid, out, Direction::Horizontal, field, setup, parallelism, counters,
                         step);
        }
        if (!last) {
            // The source's copy is no longer read once the first step is done.
            gathered.reset();
            // This frees the plane that current was pointing at, so it must come after both passes
            // and current must be set again below. The view in out stays valid, because moving the
            // pointer does not move the samples.
            previous = std::move(next);
            width *= 2;
            height *= 2;
            current = WideConstPlaneView{previous.get(), out.stride, 1, out.width, out.height};
        }
    }
}

void round_wide_plane(WideConstPlaneView src, PlaneView dst, int bits) {
    // The test avoids a negative shift when there are no fraction bits.
    const int half = bits > 0 ? 1 << (bits - 1) : 0;
    for (int y = 0; y < dst.height; ++y) {
        const uint16_t* from = src.data + y * src.stride;
        for (int x = 0; x < dst.width; ++x) {
            dst.at(x, y) =
                static_cast<uint8_t>((from[static_cast<ptrdiff_t>(x) * src.step] + half) >> bits);
        }
    }
}

void enlarge_plane(ConstPlaneView src, PlaneView dst, int rfactor, const FilterSetup& setup,
                   PassOrder order, const Parallelism& parallelism, PassCounters* counters) {
    std::vector<uint16_t> wide(static_cast<size_t>(dst.width) * dst.height);
    const WidePlaneView plane{wide.data(), dst.width, 1, dst.width, dst.height};
    enlarge_plane_wide(src, plane, rfactor, setup, order, parallelism, counters);
    round_wide_plane(plane, dst, setup.wide_bits);
}

std::vector<NamedArg> resizer_extra_args(const std::string& cshift, std::optional<double> ep0,
                                         std::optional<double> ep1) {
    std::vector<NamedArg> args;
    // Matching by prefix also accepts names with a suffix after these words. A name that matches
    // no branch gets no extra arguments.
    if (starts_with_nocase(cshift, "lanczosresize") ||
        starts_with_nocase(cshift, "blackmanresize") || starts_with_nocase(cshift, "sincresize") ||
        starts_with_nocase(cshift, "sinclin2resize")) {
        if (ep0) {
            // Rounds to the nearest whole number of taps, with positive halves going up: 3.5
            // becomes 4.
            args.push_back(int_arg("taps", static_cast<long long>(std::trunc(*ep0 + 0.5))));
        }
    } else if (starts_with_nocase(cshift, "gaussresize")) {
        if (ep0) {
            args.push_back(real_arg("p", *ep0));
            // b is passed only together with p, so ep1 alone has no effect here, unlike in the
            // bicubic branch, where b and c are independent.
            if (ep1) {
                args.push_back(real_arg("b", *ep1));
            }
        }
    } else if (starts_with_nocase(cshift, "sinpowresize")) {
        if (ep0) {
            args.push_back(real_arg("p", *ep0));
        }
    } else if (starts_with_nocase(cshift, "bicubicresize") ||
               starts_with_nocase(cshift, "userdefined2resize")) {
        if (ep0) {
            args.push_back(real_arg("b", *ep0));
        }
        if (ep1) {
            args.push_back(real_arg("c", *ep1));
        }
    }
    return args;
}

} // namespace skalora::nnedi3
