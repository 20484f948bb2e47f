// The predictor's input for the new pixels of one gap: the statistics of every window of the
// line at once, and each window copied out as 16-bit samples.
#pragma once

#include "networks.h"
#include "predictor.h"

#include <cstdint>
#include <vector>

namespace skalora::nnedi3 {

// The window statistics of a line of new pixels, built from sums over whole columns of the
// window's lines, which neighbouring windows share.
class LineStats {
public:
    // `lines6` are L(g-3) .. L(g+2), readable 32 samples beyond [0, count). Equals
    // window_stats of each window exactly.
    void compute(const PredictorNetwork& net, const uint8_t* const lines6[6], int count);
    // The same on wide samples (at most 4095, so that a column of six fits 16 bits).
    void compute(const PredictorNetwork& net, const uint16_t* const lines6[6], int count);
    WindowStats at(int x) const { return {mean_[x], sigma_[x], inv_sigma_[x]}; }

private:
    template <class Sample>
    void compute_from(const PredictorNetwork& net, const Sample* const lines6[6], int count);

    std::vector<int32_t> sums_;    // running sums of the column sums
    std::vector<int32_t> squares_; // and of the column sums of squares
    std::vector<float> mean_;
    std::vector<float> sigma_;
    std::vector<float> inv_sigma_;
};

// Copies the window of the new pixel at x into `window`, in window order.
void copy_window(const PredictorNetwork& net, const uint8_t* const lines6[6], int x,
                 int16_t* window);
void copy_window(const PredictorNetwork& net, const uint16_t* const lines6[6], int x,
                 int16_t* window);

} // namespace skalora::nnedi3
