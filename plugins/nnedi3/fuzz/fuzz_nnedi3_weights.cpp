// Weights files come from users' folders: the container reader must reject anything damaged
// with an error, never crash or read out of bounds.
#include "error.h"
#include "networks.h"
#include "weights_store.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace skalora::nnedi3;
    try {
        const auto store = WeightsStore::from_container(std::span(data, size), "fuzz");
        FilterParams params;
        params.nsize = 4;
        params.nns = 0;
        for (int pscrn = 0; pscrn <= 4; ++pscrn) {
            params.pscrn = pscrn;
            try {
                make_filter_setup(store, params);
            } catch (const Nnedi3Error&) {
            }
        }
    } catch (const Nnedi3Error&) {
    }
    return 0;
}
