// Highway compiles this file once per instruction set (foreach_target.h includes it again);
// HWY_DYNAMIC_DISPATCH picks the best set the processor has.
#include <algorithm>
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "weigh_rows.cpp"
#include "weigh_rows.h"

#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef SKALORA_NNEDI3_WEIGH_ROWS_ONCE
#define SKALORA_NNEDI3_WEIGH_ROWS_ONCE
namespace skalora::nnedi3 {
namespace {

void weigh_samples(const WeighRowsJob& job, int begin) {
    const int32_t half = int32_t{1} << (job.shift - 1);
    for (int x = begin; x < job.count; ++x) {
        int32_t sum = 0;
        for (int k = 0; k < job.taps; ++k) {
            sum += job.weights[k] * job.rows[k][x];
        }
        job.out[x] = static_cast<uint16_t>(std::clamp((sum + half) >> job.shift, 0, job.top));
    }
}

} // namespace

void weigh_rows_plain(const WeighRowsJob& job) {
    weigh_samples(job, 0);
}

} // namespace skalora::nnedi3
#endif

HWY_BEFORE_NAMESPACE();
namespace skalora::nnedi3 {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Whole vectors of 32-bit sums, the samples widened as they are loaded; the last part of a
// vector goes the plain way.
void WeighRows(const WeighRowsJob& job) {
    const hn::ScalableTag<int32_t> d32;
    const hn::Rebind<uint16_t, decltype(d32)> d16;
    const int lanes = static_cast<int>(hn::Lanes(d32));
    const int vector_end = job.count - job.count % lanes;
    const auto half = hn::Set(d32, int32_t{1} << (job.shift - 1));
    const auto top = hn::Set(d32, job.top);
    const auto zero = hn::Zero(d32);
    for (int x = 0; x < vector_end; x += lanes) {
        auto sum = half;
        for (int k = 0; k < job.taps; ++k) {
            const auto samples = hn::PromoteTo(d32, hn::LoadU(d16, job.rows[k] + x));
            sum = hn::Add(sum, hn::Mul(samples, hn::Set(d32, job.weights[k])));
        }
        const auto rounded = hn::Min(hn::Max(hn::ShiftRightSame(sum, job.shift), zero), top);
        hn::StoreU(hn::DemoteTo(d16, rounded), d16, job.out + x);
    }
    weigh_samples(job, vector_end);
}

} // namespace HWY_NAMESPACE
} // namespace skalora::nnedi3
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace skalora::nnedi3 {

HWY_EXPORT(WeighRows);

void weigh_rows(const WeighRowsJob& job) {
    HWY_DYNAMIC_DISPATCH(WeighRows)(job);
}

std::vector<WeighRowsTarget> weigh_rows_targets() {
    std::vector<WeighRowsTarget> targets;
    for (const int64_t id : hwy::SupportedAndGeneratedTargets()) {
        targets.push_back({id, hwy::TargetName(id)});
    }
    return targets;
}

void force_weigh_rows_target(int64_t id) {
    hwy::SetSupportedTargetsForTest(id);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

} // namespace skalora::nnedi3
#endif
