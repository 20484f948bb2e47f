/*
 * Turns the raw bytes of a weights file into a map from record key to float vector, and writes
 * such records back out as a container. Loading starts in from_file, which picks one of two
 * parsers by file size; both parsers size their records with record_float_count, refuse values the
 * networks cannot use and then hand the vector to add. A record's shape is thus derived from its
 * key alone, and a size stored in a file is just checked against it. Lookups go through find,
 * which returns null for a missing record, or require, which throws.
 */
#include "weights_store.h"

#include "error.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

namespace skalora::nnedi3 {

namespace {

constexpr char kMagic[8] = {'S', 'K', 'N', 'N', 'E', 'D', 'I', '3'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 16;
// Five key bytes (kind, nsize, nns, etype, index), three zero bytes, then the float count as 32
// bits.
constexpr size_t kRecordHeaderBytes = 12;

// These three count floats, not bytes: 252 for the old prescreener, then 3 * 280 for the new ones,
// put the first predictor at 1092.
constexpr size_t kOfficialPredictorStart = 1092;
// Both networks of all 35 nsize/nns pairs: 2 * 992 * 855, where 992 sums 2 * neurons_per_half over
// nns and 855 sums inputs + 1 over nsize. With it, (1092 + 2 * 1696320) * 4 gives
// kOfficialFileBytes.
constexpr size_t kOfficialPerEtype = 1696320;
constexpr size_t kOfficialNewPrescreenerStart = 252;

// Integers and floats are copied between file and memory byte for byte, with no swapping.
static_assert(std::endian::native == std::endian::little, "weights files are little-endian");

// Copied rather than cast, since p may have any alignment. The caller has checked that four bytes
// are there.
uint32_t read_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// `data` must not point into `out`, because the resize may move its buffer.
void append_bytes(std::vector<uint8_t>& out, const void* data, size_t count) {
    const size_t at = out.size();
    out.resize(at + count);
    std::memcpy(out.data() + at, data, count);
}

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    append_bytes(out, &v, 4);
}

std::vector<float> read_floats(const uint8_t* p, size_t count) {
    std::vector<float> values(count);
    std::memcpy(values.data(), p, count * sizeof(float));
    return values;
}

bool valid_key(const WeightsKey& key) {
    return record_float_count(key) != 0;
}

// Far beyond any trained network (Skalora's stay below 60), and small enough that the sums the
// networks form (a few hundred inputs of 15 bits, scaled by at most 2^12) stay finite in float
// arithmetic: an infinite sum turns a prediction into NaN. A value that is not a finite number
// does that at once, or where the weights are quantised to 16 bits.
constexpr float kLargestWeight = 1e9f;

// Why the values cannot be used, or nothing.
std::optional<std::string> unusable_value(const std::vector<float>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        // Has to be tested by itself: a NaN compares false with everything, so the magnitude test
        // below would let it through.
        if (!std::isfinite(values[i])) {
            return "value " + std::to_string(i) + " is not a finite number";
        }
        if (std::fabs(values[i]) > kLargestWeight) {
            return "value " + std::to_string(i) + " is beyond +-1e9";
        }
    }
    return std::nullopt;
}

} // namespace

// The casts keep the low 8 bits, so the arguments must already be in range: -1 becomes 255, which
// record_float_count rejects, but 256 would become a valid 0.
WeightsKey WeightsKey::predictor(int nsize, int nns, int etype, int network) {
    return {RecordKind::Predictor, static_cast<uint8_t>(nsize), static_cast<uint8_t>(nns),
            static_cast<uint8_t>(etype), static_cast<uint8_t>(network)};
}

WeightsKey WeightsKey::old_prescreener() {
    return {RecordKind::OldPrescreener, 0, 0, 0, 0};
}

WeightsKey WeightsKey::new_prescreener(int level) {
    return {RecordKind::NewPrescreener, 0, 0, 0, static_cast<uint8_t>(level)};
}

std::string describe(const WeightsKey& key) {
    switch (key.kind) {
    case RecordKind::Predictor:
        return "nsize=" + std::to_string(key.nsize) + ", nns=" + std::to_string(key.nns) +
               ", etype=" + std::to_string(key.etype) + ", network " +
               std::to_string(key.index + 1);
    // Names the setting as users count it: level 0 is pscrn=2, level 2 is pscrn=4.
    case RecordKind::OldPrescreener:
        return "prescreener pscrn=1";
    case RecordKind::NewPrescreener:
        return "prescreener pscrn=" + std::to_string(key.index + 2);
    }
    return "unknown record";
}

// Indexes without a check; nsize must be 0 .. 6, which record_float_count tests before it calls
// this.
int window_width(int nsize) {
    static constexpr int widths[] = {8, 16, 32, 48, 8, 16, 32};
    return widths[nsize];
}

int window_height(int nsize) {
    return nsize < 4 ? 6 : 4;
}

int neurons_per_half(int nns) {
    return 16 << nns;
}

// The two halves of a predictor each hold neurons_per_half rows of one weight per input plus one
// more float. For nsize=0, nns=0 that is 2 * 16 * (8 * 6 + 1) = 1568.
size_t record_float_count(const WeightsKey& key) {
    switch (key.kind) {
    case RecordKind::Predictor: {
        if (key.nsize > 6 || key.nns > 4 || key.etype > 1 || key.index > 1) {
            return 0;
        }
        const size_t inputs = static_cast<size_t>(window_width(key.nsize)) *
                              static_cast<size_t>(window_height(key.nsize));
        return 2 * static_cast<size_t>(neurons_per_half(key.nns)) * (inputs + 1);
    }
    case RecordKind::OldPrescreener:
        return key.nsize == 0 && key.nns == 0 && key.etype == 0 && key.index == 0
                   ? kOldPrescreenerFloats
                   : 0;
    case RecordKind::NewPrescreener:
        return key.nsize == 0 && key.nns == 0 && key.etype == 0 && key.index <= 2
                   ? kNewPrescreenerFloats
                   : 0;
    }
    // Reached for a kind byte outside the enumeration, which a cast from file data can produce.
    return 0;
}

WeightsStore WeightsStore::from_container(std::span<const uint8_t> bytes,
                                          const std::string& origin) {
    auto damaged = [&](const std::string& why) {
        return Nnedi3Error("nnedi3: weights file " + origin + " is damaged (" + why + ")");
    };
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        throw damaged("not a Skalora nnedi3 weights container");
    }
    const uint32_t version = read_u32(bytes.data() + 8);
    if (version != kVersion) {
        throw Nnedi3Error("nnedi3: weights file " + origin + " has format version " +
                          std::to_string(version) + ", this plug-in reads version " +
                          std::to_string(kVersion));
    }
    const uint32_t count = read_u32(bytes.data() + 12);
    WeightsStore store;
    store.origin_ = origin;
    size_t pos = kHeaderBytes;
    // pos never passes bytes.size(), as each advance follows a check of what is left; the unsigned
    // subtractions below therefore cannot wrap. A count of 0 gives an empty store.
    for (uint32_t r = 0; r < count; ++r) {
        if (bytes.size() - pos < kRecordHeaderBytes) {
            throw damaged("record " + std::to_string(r) + " is cut short");
        }
        const uint8_t* head = bytes.data() + pos;
        WeightsKey key{static_cast<RecordKind>(head[0]), head[1], head[2], head[3], head[4]};
        // The reserved bytes must be zero, which is how write_container leaves them.
        if (head[0] < 1 || head[0] > 3 || !valid_key(key) || head[5] || head[6] || head[7]) {
            throw damaged("record " + std::to_string(r) + " has an unknown key");
        }
        const uint32_t floats = read_u32(head + 8);
        if (floats != record_float_count(key)) {
            throw damaged("record " + std::to_string(r) + " (" + describe(key) +
                          ") has the wrong size");
        }
        pos += kRecordHeaderBytes;
        // Dividing the remainder avoids multiplying a count taken from the file.
        if ((bytes.size() - pos) / 4 < floats) {
            throw damaged("record " + std::to_string(r) + " is cut short");
        }
        // Checked here because add would silently replace the earlier record.
        if (store.find(key)) {
            throw damaged(describe(key) + " appears twice");
        }
        std::vector<float> values = read_floats(bytes.data() + pos, floats);
        if (const auto why = unusable_value(values)) {
            throw damaged("record " + std::to_string(r) + " (" + describe(key) + "): " + *why);
        }
        store.add({key, std::move(values)});
        pos += static_cast<size_t>(floats) * 4;
    }
    if (pos != bytes.size()) {
        throw damaged("data after the last record");
    }
    return store;
}

WeightsStore WeightsStore::from_official(std::span<const uint8_t> bytes,
                                         const std::string& origin) {
    // The layout has no header or record sizes, so this exact length is what keeps the fixed
    // offsets below inside the data.
    if (bytes.size() != kOfficialFileBytes) {
        throw Nnedi3Error("nnedi3: " + origin + " has " + std::to_string(bytes.size()) +
                          " bytes, an nnedi3_weights.bin has " +
                          std::to_string(kOfficialFileBytes));
    }
    WeightsStore store;
    store.origin_ = origin;
    auto take = [&](const WeightsKey& key, size_t float_offset) {
        std::vector<float> values =
            read_floats(bytes.data() + float_offset * 4, record_float_count(key));
        if (const auto why = unusable_value(values)) {
            throw Nnedi3Error("nnedi3: weights file " + origin + " is damaged (" + describe(key) +
                              ": " + *why + ")");
        }
        store.add({key, std::move(values)});
    };
    take(WeightsKey::old_prescreener(), 0);
    for (int level = 0; level < 3; ++level) {
        take(WeightsKey::new_prescreener(level),
             kOfficialNewPrescreenerStart + static_cast<size_t>(level) * kNewPrescreenerFloats);
    }
    // The nesting order is the file's layout: network varies fastest, then nsize, then nns. For
    // etype 0 the first record starts at float 1092 and its second network at 1092 + 1568 = 2660.
    for (int etype = 0; etype < 2; ++etype) {
        size_t offset = kOfficialPredictorStart + static_cast<size_t>(etype) * kOfficialPerEtype;
        for (int nns = 0; nns < 5; ++nns) {
            for (int nsize = 0; nsize < 7; ++nsize) {
                for (int network = 0; network < 2; ++network) {
                    const auto key = WeightsKey::predictor(nsize, nns, etype, network);
                    take(key, offset);
                    offset += record_float_count(key);
                }
            }
        }
    }
    return store;
}

WeightsStore WeightsStore::from_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Nnedi3Error("nnedi3: cannot open the weights file " + path.string());
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // Size alone decides, before the magic is looked at; a file of any other length must be a
    // container.
    if (bytes.size() == kOfficialFileBytes) {
        return from_official(bytes, path.string());
    }
    return from_container(bytes, path.string());
}

// Replaces a record with the same key and does not check the number of values.
void WeightsStore::add(WeightsRecord record) {
    records_[record.key] = std::move(record.values);
}

// The pointer refers into the map: adding other keys leaves it valid, but it must not outlive the
// store.
const std::vector<float>* WeightsStore::find(const WeightsKey& key) const {
    const auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second;
}

std::span<const float> WeightsStore::require(const WeightsKey& key) const {
    const auto* values = find(key);
    if (!values) {
        throw Nnedi3Error("nnedi3: no weights for " + describe(key) +
                          (origin_.empty() ? std::string() : " in " + origin_));
    }
    return *values;
}

std::vector<uint8_t> write_container(std::span<const WeightsRecord> records) {
    std::vector<uint8_t> out;
    append_bytes(out, kMagic, sizeof kMagic);
    append_u32(out, kVersion);
    append_u32(out, static_cast<uint32_t>(records.size()));
    for (const auto& record : records) {
        const auto& k = record.key;
        // The three bytes without an initialiser are zero, as from_container demands.
        const uint8_t head[8] = {static_cast<uint8_t>(k.kind), k.nsize, k.nns, k.etype, k.index};
        append_bytes(out, head, sizeof head);
        append_u32(out, static_cast<uint32_t>(record.values.size()));
        append_bytes(out, record.values.data(), record.values.size() * sizeof(float));
    }
    return out;
}

} // namespace skalora::nnedi3
