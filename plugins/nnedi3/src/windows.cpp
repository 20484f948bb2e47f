#include "windows.h"

#include <emmintrin.h>

namespace skalora::nnedi3 {

namespace {

int first_window_line(const PredictorNetwork& net) {
    return net.window_height == 6 ? 0 : 1;
}

int window_left(const PredictorNetwork& net) {
    return net.window_width / 2 - 1;
}

// Eight samples of a line from `at`, as 16-bit lanes.
__m128i load_eight(const uint8_t* at) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                             _mm_setzero_si128());
}

__m128i load_eight(const uint16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Sums and sums of squares of `count` columns from `first` down the window's lines; eight
// columns at a time where they are readable, since a column sum of six samples up to 4095 fits
// 16 bits, and each square is put together from its low and high 16 bits.
template <typename Sample>
void column_sums(const Sample* const lines[], int height, int first, int count, int32_t* sums,
                 int32_t* squares) {
    const __m128i zero = _mm_setzero_si128();
    int c = 0;
    for (; c + 8 <= count; c += 8) {
        __m128i sum = zero;
        __m128i square_low = zero;
        __m128i square_high = zero;
        for (int r = 0; r < height; ++r) {
            const __m128i words = load_eight(lines[r] + first + c);
            sum = _mm_add_epi16(sum, words);
            const __m128i low = _mm_mullo_epi16(words, words);
            const __m128i high = _mm_mulhi_epu16(words, words);
            square_low = _mm_add_epi32(square_low, _mm_unpacklo_epi16(low, high));
            square_high = _mm_add_epi32(square_high, _mm_unpackhi_epi16(low, high));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + c), _mm_unpacklo_epi16(sum, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + c + 4), _mm_unpackhi_epi16(sum, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(squares + c), square_low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(squares + c + 4), square_high);
    }
    // The columns the vectors leave, one at a time.
    for (; c < count; ++c) {
        int32_t sum = 0;
        int32_t square = 0;
        for (int r = 0; r < height; ++r) {
            const int v = lines[r][first + c];
            sum += v;
            square += v * v;
        }
        sums[c] = sum;
        squares[c] = square;
    }
}

} // namespace

void LineStats::compute(const PredictorNetwork& net, const uint8_t* const lines6[6], int count) {
    compute_from(net, lines6, count);
}

void LineStats::compute(const PredictorNetwork& net, const uint16_t* const lines6[6], int count) {
    compute_from(net, lines6, count);
}

template <class Sample>
void LineStats::compute_from(const PredictorNetwork& net, const Sample* const lines6[6],
                             int count) {
    const int width = net.window_width;
    const int columns = count + width - 1;
    // Four windows at a time below: the running sums reach past the last window, repeated.
    const int padded = (count + 3) / 4 * 4;
    const size_t running = static_cast<size_t>(padded) + width + 1;
    sums_.resize(running);
    squares_.resize(running);
    mean_.resize(padded);
    sigma_.resize(padded);
    inv_sigma_.resize(padded);
    // Column sums go in from index 1, then become running sums in place: window x covers the
    // columns x .. x + width - 1 of the line from its leftmost column.
    column_sums(lines6 + first_window_line(net), net.window_height, -window_left(net), columns,
                sums_.data() + 1, squares_.data() + 1);
    sums_[0] = 0;
    squares_[0] = 0;
    // On long lines the running sums of squares of wide samples pass 2^31. They are added
    // modulo 2^32, where that is defined: a window's total, the difference of two of them, is
    // exact all the same, since it fits 31 bits.
    auto wrapping_add = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    };
    for (int i = 1; i <= columns; ++i) {
        sums_[i] = wrapping_add(sums_[i], sums_[i - 1]);
        squares_[i] = wrapping_add(squares_[i], squares_[i - 1]);
    }
    for (size_t i = columns + 1; i < running; ++i) {
        sums_[i] = sums_[columns];
        squares_[i] = squares_[columns];
    }
    // The binary32 recipe of window_stats_from_sums, four windows at a time; SSE's square root
    // and division round exactly as the scalar ones.
    const __m128 scale = _mm_set1_ps(1.0f / static_cast<float>(net.inputs));
    const __m128 flat = _mm_set1_ps(1.1920928955078125e-7f); // 2^-23
    const __m128 one = _mm_set1_ps(1.0f);
    for (int x = 0; x < padded; x += 4) {
        auto window_total = [&](const std::vector<int32_t>& running_sums) {
            const __m128i end =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&running_sums[x + width]));
            const __m128i begin =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&running_sums[x]));
            return _mm_cvtepi32_ps(_mm_sub_epi32(end, begin));
        };
        const __m128 mean = _mm_mul_ps(window_total(sums_), scale);
        const __m128 variance =
            _mm_sub_ps(_mm_mul_ps(window_total(squares_), scale), _mm_mul_ps(mean, mean));
        const __m128 spread = _mm_cmpgt_ps(variance, flat);
        const __m128 sigma = _mm_sqrt_ps(variance);
        _mm_storeu_ps(&mean_[x], mean);
        _mm_storeu_ps(&sigma_[x], _mm_and_ps(spread, sigma));
        _mm_storeu_ps(&inv_sigma_[x], _mm_and_ps(spread, _mm_div_ps(one, sigma)));
    }
}

void copy_window(const PredictorNetwork& net, const uint8_t* const lines6[6], int x,
                 int16_t* window) {
    const int first_line = first_window_line(net);
    const int left = window_left(net);
    const __m128i zero = _mm_setzero_si128();
    // Window widths are multiples of 8, so whole 8-sample pieces move at once.
    for (int r = 0; r < net.window_height; ++r) {
        const uint8_t* src = lines6[first_line + r] + x - left;
        for (int c = 0; c < net.window_width; c += 8) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + c));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(window), _mm_unpacklo_epi8(bytes, zero));
            window += 8;
        }
    }
}

void copy_window(const PredictorNetwork& net, const uint16_t* const lines6[6], int x,
                 int16_t* window) {
    const int first_line = first_window_line(net);
    const int left = window_left(net);
    // Whole 8-sample pieces as above: a library copy per row costs more than the row.
    for (int r = 0; r < net.window_height; ++r) {
        const uint16_t* src = lines6[first_line + r] + x - left;
        for (int c = 0; c < net.window_width; c += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(window),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c)));
            window += 8;
        }
    }
}

} // namespace skalora::nnedi3
