/*
 * Checks that network weights either load unchanged or are refused with an Nnedi3Error that says
 * why. The container tests write two small records and read them back, intact or after one
 * deliberate change. The official-file tests fill a buffer of the full file size, so that a loaded
 * value tells where it was read from. The later tests cover what follows loading: picking weights
 * for a filter configuration, checking parameter ranges and preparing a raw predictor record.
 * Where wording is compared, a changed message needs a changed expectation here.
 */
#include "error.h"
#include "test_support.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace skalora::nnedi3 {
namespace {

using testing::random_store;

// The order of the two records matters: with_value() edits the predictor at index 0, and the
// "duplicate" case repeats the prescreener at index 1.
std::vector<WeightsRecord> two_records() {
    std::vector<float> predictor(record_float_count(WeightsKey::predictor(4, 0, 1, 1)));
    for (size_t i = 0; i < predictor.size(); ++i) {
        // Steps of 0.25 from -3.0 (index 0 gives -3.0, index 12 gives 0.0) are exact in float and
        // differ from each other, so a shifted or rounded value fails the exact comparison.
        predictor[i] = static_cast<float>(i) * 0.25f - 3.0f;
    }
    std::vector<float> prescreener(kNewPrescreenerFloats, 0.5f);
    return {{WeightsKey::predictor(4, 0, 1, 1), predictor},
            {WeightsKey::new_prescreener(2), prescreener}};
}

TEST(WeightsContainer, RoundTripKeepsEveryRecordBitForBit) {
    const auto records = two_records();
    const auto store = WeightsStore::from_container(write_container(records), "test");
    ASSERT_EQ(store.size(), 2u);
    for (const auto& record : records) {
        const auto* values = store.find(record.key);
        // Stops the test here when a key is missing, before the pointer is dereferenced.
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(*values, record.values);
    }
}

// Replaces value `index` of the first record.
std::function<void(std::vector<uint8_t>&)> with_value(size_t index, float value) {
    // The bytes passed in are replaced by a newly written container, so keys and lengths stay
    // right and only the value can be objected to. Both arguments are captured by value because
    // the function runs after with_value() has returned.
    return [index, value](std::vector<uint8_t>& bytes) {
        auto records = two_records();
        // The access is unchecked, so index must lie within the predictor record.
        records[0].values[index] = value;
        bytes = write_container(records);
    };
}

struct Damage {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    // Searched for within the message, so the rest of the wording may change freely.
    const char* message_part;
};

class DamagedContainer : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedContainer, IsRejectedWithAReason) {
    auto bytes = write_container(two_records());
    GetParam().apply(bytes);
    try {
        WeightsStore::from_container(bytes, "w.weights");
        // Without this, a reader that accepted the damaged bytes would let the test pass, since
        // nothing would reach the catch block.
        FAIL() << "accepted";
    } catch (const Nnedi3Error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos)
            << e.what();
        // The name handed to from_container() must reappear in the message, so that a user can
        // tell which file is at fault.
        EXPECT_NE(std::string(e.what()).find("w.weights"), std::string::npos);
    }
}

// The offsets follow the container's layout: signature from byte 0, version at 8, record count at
// 12, first record header at 16. Within that header the kind is at +0, nsize at +1, a reserved
// byte at +5 and the float count at +8. Setting byte 12 to 3 thus promises a third record that is
// not there, and cutting at byte 20 ends the data four bytes into the first record header. The
// "huge" value 3e38 is still a finite float, so it needs a limit of its own besides the finiteness
// check.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedContainer,
    ::testing::Values(
        Damage{"magic", [](auto& b) { b[0] = 'X'; }, "not a Skalora"},
        Damage{"version", [](auto& b) { b[8] = 2; }, "version 2"},
        Damage{"empty", [](auto& b) { b.clear(); }, "not a Skalora"},
        Damage{"cut", [](auto& b) { b.erase(b.end() - 4, b.end()); }, "cut short"},
        Damage{"cut_header", [](auto& b) { b.erase(b.begin() + 20, b.end()); }, "cut short"},
        Damage{"trailing", [](auto& b) { b.push_back(0); }, "after the last record"},
        Damage{"more_records", [](auto& b) { b[12] = 3; }, "cut short"},
        Damage{"float_count", [](auto& b) { b[16 + 8] ^= 1; }, "wrong size"},
        Damage{"unknown_kind", [](auto& b) { b[16] = 9; }, "unknown key"},
        Damage{"nsize_out_of_range", [](auto& b) { b[17] = 7; }, "unknown key"},
        Damage{"reserved", [](auto& b) { b[16 + 5] = 1; }, "unknown key"},
        Damage{"duplicate",
               [](auto& b) {
                   auto records = two_records();
                   // The copy has the same key and the same values; even such a harmless repeat is
                   // refused. Appending an element of the vector to itself is well defined, even
                   // if it reallocates.
                   records.push_back(records[1]);
                   b = write_container(records);
               },
               "appears twice"},
        // Values that would become NaN in the networks' sums or when quantised.
        Damage{"nan", with_value(7, std::numeric_limits<float>::quiet_NaN()),
               "value 7 is not a finite number"},
        Damage{"infinite", with_value(0, std::numeric_limits<float>::infinity()),
               "value 0 is not a finite number"},
        Damage{"minus_infinite", with_value(300, -std::numeric_limits<float>::infinity()),
               "value 300 is not a finite number"},
        Damage{"huge", with_value(5, 3e38f), "value 5 is beyond"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OfficialWeights, BlocksLandAtTheirDocumentedOffsets) {
    // Every float holds its own index, so each record's first value is its file offset.
    std::vector<float> floats(kOfficialFileBytes / 4);
    for (size_t i = 0; i < floats.size(); ++i) {
        // A float holds whole numbers exactly up to 2^24 = 16777216. The file's indices stay below
        // that (1092 + 2 * 1696320 = 3393732 floats), so the comparisons below can be exact.
        floats[i] = static_cast<float>(i);
    }
    std::vector<uint8_t> bytes(kOfficialFileBytes);
    std::memcpy(bytes.data(), floats.data(), bytes.size());
    const auto store = WeightsStore::from_official(bytes, "nnedi3_weights.bin");

    EXPECT_EQ(store.require(WeightsKey::old_prescreener())[0], 0.0f);
    EXPECT_EQ(store.require(WeightsKey::new_prescreener(0))[0], 252.0f);
    // The new prescreeners follow the 252 floats of the old one and take 280 floats each: number 2
    // starts at 252 + 2 * 280 = 812, and 279 is its last index.
    EXPECT_EQ(store.require(WeightsKey::new_prescreener(2))[279], 812.0f + 279.0f);
    // Predictors are ordered by etype, then nns, then nsize, with the two networks of a
    // configuration side by side. For nsize=0, nns=0 the pair takes 3136 floats, so nsize=1 starts
    // at 1092 + 3136 = 4228. The etype=1 half repeats the same order 1696320 floats later.
    const struct {
        int nsize, nns, etype, network;
        float offset;
    } spots[] = {
        {0, 0, 0, 0, 1092},
        {1, 0, 0, 0, 4228},
        {6, 0, 0, 0, 47556},
        {0, 1, 0, 0, 55812},
        {3, 3, 0, 0, 557700},
        {0, 4, 0, 0, 821892},
        {0, 4, 0, 1, 821892 + 25088},
        {6, 4, 0, 1, 1565316 + 66048},
        {0, 4, 1, 0, 821892 + 1696320},
        {4, 2, 1, 1, 326020 + 1696320 + 4224},
    };
    for (const auto& s : spots) {
        const auto values =
            store.require(WeightsKey::predictor(s.nsize, s.nns, s.etype, s.network));
        EXPECT_EQ(values[0], s.offset)
            << s.nsize << " " << s.nns << " " << s.etype << " " << s.network;
    }
    // The last network ends exactly at the end of the file.
    const auto last = store.require(WeightsKey::predictor(6, 4, 1, 1));
    EXPECT_EQ(last.back(), static_cast<float>(floats.size() - 1));
}

TEST(OfficialWeights, WrongSizeIsRejected) {
    // Four bytes short still leaves whole floats, all of them zero and finite, so only the check
    // of the total size can refuse it.
    std::vector<uint8_t> bytes(kOfficialFileBytes - 4);
    EXPECT_THROW(WeightsStore::from_official(bytes, "x"), Nnedi3Error);
}

TEST(OfficialWeights, AValueThatIsNotAFiniteNumberIsRejected) {
    std::vector<float> floats(kOfficialFileBytes / 4, 0.5f);
    // The message counts values from the start of the record, not of the file: 821892 is the
    // record's offset, which leaves value 3. It numbers networks from 1, while the keys number
    // them from 0.
    floats[821892 + 3] = std::numeric_limits<float>::quiet_NaN(); // nsize=0, nns=4, etype=0
    std::vector<uint8_t> bytes(kOfficialFileBytes);
    std::memcpy(bytes.data(), floats.data(), bytes.size());
    try {
        WeightsStore::from_official(bytes, "nnedi3_weights.bin");
        FAIL() << "accepted";
    } catch (const Nnedi3Error& e) {
        EXPECT_NE(std::string(e.what()).find("nsize=0, nns=4, etype=0, network 1: value 3 is not "
                                             "a finite number"),
                  std::string::npos)
            << e.what();
    }
}

TEST(WeightsFile, ReadsTheContainerFromDiskAndReportsAMissingFile) {
    const auto path = std::filesystem::temp_directory_path() / "skalora-nnedi3-test.weights";
    const auto bytes = write_container(two_records());
    // The stream is a temporary, destroyed at the end of this statement, so the data is flushed
    // and the file closed before from_file() opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(WeightsStore::from_file(path).size(), 2u);
    std::filesystem::remove(path);
    try {
        WeightsStore::from_file(path);
        FAIL();
    } catch (const Nnedi3Error& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
    }
}

TEST(FilterSetup, MissingWeightsNameTheConfiguration) {
    const auto store = random_store({{0, 4}});
    // The arguments are nsize, nns, qual and pscrn. The store was filled for nsize=0 only, so
    // nsize=1 finds no predictor.
    FilterParams p = testing::params(1, 4, 2, 0);
    try {
        make_filter_setup(store, p);
        FAIL();
    } catch (const Nnedi3Error& e) {
        EXPECT_STREQ(e.what(), "nnedi3: no weights for nsize=1, nns=4, etype=0, network 1");
    }
    WeightsStore only_predictor;
    // Copies just network 0 of the configuration; network 1 and the prescreeners stay absent for
    // the two checks below.
    only_predictor.add(
        {WeightsKey::predictor(0, 4, 0, 0), *store.find(WeightsKey::predictor(0, 4, 0, 0))});
    p = testing::params(0, 4, 1, 3);
    try {
        make_filter_setup(only_predictor, p);
        FAIL();
    } catch (const Nnedi3Error& e) {
        EXPECT_STREQ(e.what(), "nnedi3: no weights for prescreener pscrn=3");
    }
    // With pscrn=0 no prescreener is asked for, so the refusal now has to come from qual=2 needing
    // network 1 as well.
    p.qual = 2;
    p.pscrn = 0;
    EXPECT_THROW(make_filter_setup(only_predictor, p), Nnedi3Error);
}

struct OutOfRange {
    FilterParams params;
    const char* message;
};

class ParameterRange : public ::testing::TestWithParam<OutOfRange> {};

TEST_P(ParameterRange, IsAnErrorNamingTheParameter) {
    try {
        // The other parameters of each case are within range, so the message can only be about the
        // one being tested.
        check_filter_params(GetParam().params);
        FAIL();
    } catch (const Nnedi3Error& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterRange,
    ::testing::Values(
        OutOfRange{testing::params(7, 0, 1, 0), "nnedi3: nsize must be between 0 and 6 (got 7)"},
        OutOfRange{testing::params(-1, 0, 1, 0), "nnedi3: nsize must be between 0 and 6 (got -1)"},
        OutOfRange{testing::params(0, 5, 1, 0), "nnedi3: nns must be between 0 and 4 (got 5)"},
        OutOfRange{testing::params(0, 0, 3, 0), "nnedi3: qual must be between 1 and 2 (got 3)"},
        OutOfRange{testing::params(0, 0, 0, 0), "nnedi3: qual must be between 1 and 2 (got 0)"},
        OutOfRange{testing::params(0, 0, 1, 5), "nnedi3: pscrn must be between 0 and 4 (got 5)"},
        OutOfRange{testing::params(0, 0, 1, 0, 16),
                   "nnedi3: fapprox must be between 0 and 15 (got 16)"},
        OutOfRange{[] {
                       // The shared helper takes no etype, so it is set afterwards on otherwise
                       // valid parameters.
                       auto p = testing::params(0, 0, 1, 0);
                       p.etype = 2;
                       return p;
                   }(),
                   "nnedi3: etype must be between 0 and 1 (got 2)"}));

TEST(Preprocessing, RemovesNeuronMeansAndSoftmaxMeansAndQuantisesPerNeuron) {
    const auto store = random_store({{4, 0}});
    const auto raw = store.require(WeightsKey::predictor(4, 0, 0, 0));
    const auto net = prepare_predictor(4, 0, raw);
    const int n = net.inputs, p = net.half;
    // Each of the 2 * p neurons has a row of n weights; the first p rows are the softmax half.
    for (int j = 0; j < 2 * p; ++j) {
        double sum = 0.0, largest = 0.0;
        int largest_q = 0;
        for (int k = 0; k < n; ++k) {
            sum += net.weights[j * n + k];
            largest = std::max(largest, std::abs(static_cast<double>(net.weights[j * n + k])));
            largest_q = std::max(largest_q, std::abs(static_cast<int>(net.int_weights[j * n + k])));
        }
        EXPECT_NEAR(sum, 0.0, 1e-5);
        EXPECT_EQ(largest_q, 32767);
        // Quantising maps a neuron's largest magnitude to 32767, and the scale undoes it: a
        // largest weight of 0.5 gives 0.5 / 32767, about 1.526e-5. Both are measured on the
        // weights after mean removal.
        EXPECT_NEAR(net.scales[j], largest / 32767.0, 1e-9);
    }
    // Across the softmax rows each input's weights must sum to zero too. This does not upset the
    // row sums: the average of rows that each sum to zero sums to zero itself.
    for (int k = 0; k < n; ++k) {
        double column = 0.0;
        for (int j = 0; j < p; ++j) {
            column += net.weights[j * n + k];
        }
        EXPECT_NEAR(column, 0.0, 1e-5);
    }
    double softmax_biases = 0.0;
    for (int j = 0; j < p; ++j) {
        softmax_biases += net.biases[j];
    }
    EXPECT_NEAR(softmax_biases, 0.0, 1e-5);
    for (int j = p; j < 2 * p; ++j) {
        // The biases follow all 2 * p * n weights in the raw record. Those of the second half must
        // come through bit for bit, as only the softmax half is centred.
        EXPECT_EQ(net.biases[j], raw[2 * p * n + j]);
    }
    // Preprocessing twice changes nothing that matters.
    std::vector<float> again(net.weights);
    // Rebuilds the layout of a raw record, weights first and then biases, which
    // prepare_predictor() expects.
    again.insert(again.end(), net.biases.begin(), net.biases.end());
    const auto twice = prepare_predictor(4, 0, again);
    for (size_t i = 0; i < twice.weights.size(); ++i) {
        EXPECT_NEAR(twice.weights[i], net.weights[i], 1e-6);
    }
}

} // namespace
} // namespace skalora::nnedi3
