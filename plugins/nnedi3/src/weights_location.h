// Where the plug-in finds its weights, and the process-wide cache of loaded files.
#pragma once

#include "weights_store.h"

#include <filesystem>
#include <memory>

namespace skalora::nnedi3 {

inline constexpr const char* kSkaloraWeightsName = "skalora-nnedi3.weights";
inline constexpr const char* kOfficialWeightsName = "nnedi3_weights.bin";
// Overrides the file beside the plug-in (tests, users with their own networks).
inline constexpr const char* kWeightsEnvironmentVariable = "SKALORA_NNEDI3_WEIGHTS";

// The weights file to use from `folder`: an official nnedi3_weights.bin of the right size wins
// over Skalora's own file. Throws Nnedi3Error when neither is there.
std::filesystem::path choose_weights_file(const std::filesystem::path& folder);

// The folder of the shared object (or executable) this code was linked into.
std::filesystem::path own_folder();

// Loads each file once per process; later calls share the loaded store.
std::shared_ptr<const WeightsStore> load_weights_cached(const std::filesystem::path& path);

// The environment override if set, else choose_weights_file(own_folder()), loaded.
std::shared_ptr<const WeightsStore> default_weights();

} // namespace skalora::nnedi3
