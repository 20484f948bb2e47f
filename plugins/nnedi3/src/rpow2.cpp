#include "rpow2.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace skalora::nnedi3 {

namespace {

bool starts_with_nocase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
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
    return rfactor >= 2 && rfactor <= 1024 && (rfactor & (rfactor - 1)) == 0;
}

int doubling_steps(int rfactor) {
    int steps = 0;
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
        landing += (1 - fields[i]) * std::ldexp(1.0, steps - 1 - i);
    }
    const double rfactor = std::ldexp(1.0, steps);
    return landing - (rfactor - 1.0) / 2.0;
}

void enlarge_plane(ConstPlaneView src, PlaneView dst, int rfactor, const FilterSetup& setup,
                   PassOrder order, const Parallelism& parallelism, PassCounters* counters) {
    // A constant plane (an opaque picture's alpha) stays constant: every window is flat, so the
    // networks return its value, and so does cubic, except at 255 with the clamp to 254.
    if (const auto c = src.width > 0 && src.height > 0 ? constant_value(src) : std::nullopt;
        c && !(setup.params.cubic_clamp_254 && *c == 255)) {
        for (int y = 0; y < dst.height; ++y) {
            for (int x = 0; x < dst.width; ++x) {
                dst.at(x, y) = *c;
            }
        }
        if (counters) {
            counters->new_pixels +=
                static_cast<int64_t>(dst.width) * dst.height - int64_t{src.width} * src.height;
        }
        return;
    }
    const int steps = doubling_steps(rfactor);
    // The passes write every sample of the planes between steps, so they are left unfilled
    // (new[] without a value-initialiser); zeroing them would be one more pass over memory.
    std::unique_ptr<uint8_t[]> previous;
    ConstPlaneView current = src;
    for (int step = 0; step < steps; ++step) {
        const int field = step_field(step);
        const bool last = step == steps - 1;
        std::unique_ptr<uint8_t[]> next;
        PlaneView out = dst;
        if (!last) {
            next.reset(new uint8_t[static_cast<size_t>(2 * current.width) * 2 * current.height]);
            out =
                PlaneView{next.get(), 2 * current.width, 1, 2 * current.width, 2 * current.height};
        }
        if (order == PassOrder::HorizontalFirst) {
            double_step(current, out, field, setup, parallelism, counters, step);
        } else {
            const std::unique_ptr<uint8_t[]> tall(
                new uint8_t[static_cast<size_t>(current.width) * 2 * current.height]);
            const PlaneView mid{tall.get(), current.width, 1, current.width, 2 * current.height};
            double_plane(current, mid, Direction::Vertical, field, setup, parallelism, counters,
                         step);
            double_plane(mid, out, Direction::Horizontal, field, setup, parallelism, counters,
                         step);
        }
        if (!last) {
            previous = std::move(next);
            current = ConstPlaneView{previous.get(), out.stride, 1, out.width, out.height};
        }
    }
}

std::vector<NamedArg> resizer_extra_args(const std::string& cshift, std::optional<double> ep0,
                                         std::optional<double> ep1) {
    std::vector<NamedArg> args;
    if (starts_with_nocase(cshift, "lanczosresize") ||
        starts_with_nocase(cshift, "blackmanresize") || starts_with_nocase(cshift, "sincresize") ||
        starts_with_nocase(cshift, "sinclin2resize")) {
        if (ep0) {
            args.push_back(int_arg("taps", static_cast<long long>(std::trunc(*ep0 + 0.5))));
        }
    } else if (starts_with_nocase(cshift, "gaussresize")) {
        if (ep0) {
            args.push_back(real_arg("p", *ep0));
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
