// The raw network weights, as Skalora's container or an official nnedi3_weights.bin holds them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace skalora::nnedi3 {

enum class RecordKind : uint8_t { Predictor = 1, OldPrescreener = 2, NewPrescreener = 3 };

struct WeightsKey {
    RecordKind kind = RecordKind::Predictor;
    uint8_t nsize = 0;
    uint8_t nns = 0;
    uint8_t etype = 0;
    uint8_t index = 0; // predictor network 0/1, or new prescreener level 0..2

    auto operator<=>(const WeightsKey&) const = default;

    static WeightsKey predictor(int nsize, int nns, int etype, int network);
    static WeightsKey old_prescreener();
    static WeightsKey new_prescreener(int level);
};

// "nsize=1, nns=4, etype=0, network 2": how error messages name a record.
std::string describe(const WeightsKey& key);

constexpr int kOldPrescreenerFloats = 252;
constexpr int kNewPrescreenerFloats = 280;
constexpr size_t kOfficialFileBytes = 13574928;

int window_width(int nsize);
int window_height(int nsize);
int neurons_per_half(int nns);
// Floats a record of this key holds; 0 for a key no record may have.
size_t record_float_count(const WeightsKey& key);

struct WeightsRecord {
    WeightsKey key;
    std::vector<float> values;
};

class WeightsStore {
public:
    // Both throw Nnedi3Error naming `origin` when the data is damaged.
    static WeightsStore from_container(std::span<const uint8_t> bytes, const std::string& origin);
    static WeightsStore from_official(std::span<const uint8_t> bytes, const std::string& origin);
    // Reads a file of either kind: the official layout is recognised by its exact size.
    static WeightsStore from_file(const std::filesystem::path& path);

    void add(WeightsRecord record);
    const std::vector<float>* find(const WeightsKey& key) const;
    // The record, or Nnedi3Error "nnedi3: no weights for …" naming the configuration.
    std::span<const float> require(const WeightsKey& key) const;
    const std::string& origin() const { return origin_; }
    size_t size() const { return records_.size(); }

private:
    std::map<WeightsKey, std::vector<float>> records_;
    std::string origin_;
};

// Skalora's container: magic, version, records (docs/nnedi3-weights-format.md).
std::vector<uint8_t> write_container(std::span<const WeightsRecord> records);

} // namespace skalora::nnedi3
