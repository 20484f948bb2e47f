/*
 * Settles which weights file to use and hands out its loaded store, shared by path for the life of
 * the process. default_weights() prefers the environment override and otherwise searches
 * own_folder(); either way the path goes through load_weights_cached().
 */
#include "weights_location.h"

#include "error.h"

#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>

namespace skalora::nnedi3 {

std::filesystem::path choose_weights_file(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto official = folder / kOfficialWeightsName;
    // For a missing file file_size sets ec and returns the largest value, so a missing or wrongly
    // sized file is passed over without an exception.
    if (std::filesystem::file_size(official, ec) == kOfficialFileBytes && !ec) {
        return official;
    }
    const auto own = folder / kSkaloraWeightsName;
    if (std::filesystem::exists(own, ec)) {
        return own;
    }
    throw Nnedi3Error("nnedi3: no weights found: neither " + std::string(kSkaloraWeightsName) +
                      " nor a " + std::to_string(kOfficialFileBytes) + "-byte " +
                      kOfficialWeightsName + " lies in " + folder.string());
}

std::filesystem::path own_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || !info.dli_fname) {
        return std::filesystem::current_path();
    }
    return std::filesystem::absolute(info.dli_fname).parent_path();
}

std::shared_ptr<const WeightsStore> load_weights_cached(const std::filesystem::path& path) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::shared_ptr<const WeightsStore>> cache;
    const std::lock_guard lock(mutex);
    // The lock is held while loading, so simultaneous callers can't load a path twice. If loading
    // throws, the slot stays empty and the next call tries again.
    auto& slot = cache[path];
    if (!slot) {
        slot = std::make_shared<const WeightsStore>(WeightsStore::from_file(path));
    }
    return slot;
}

std::shared_ptr<const WeightsStore> default_weights() {
    const char* override_path = std::getenv(kWeightsEnvironmentVariable);
    // A variable set to nothing counts as unset.
    if (override_path && *override_path) {
        return load_weights_cached(override_path);
    }
    return load_weights_cached(choose_weights_file(own_folder()));
}

} // namespace skalora::nnedi3
