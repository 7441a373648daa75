// The network engine: parameter files, limits, refusals and evaluation.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error.hpp"
#include "free_format.hpp"
#include "network_files.hpp"
#include "network_sets.hpp"
#include "test_support.hpp"

namespace so2w {
namespace {

// The one-input, one-hidden-node network whose output for x = 1.5 is 17.5.
const std::string worked_example =
    "1\n1\n1\n4\n0 2\n10 20\n1 0 1 0\n3 0 3 0\n1.5\n0.0\n1.0\n-0.1\n";

// A fully connected network file with the given layer sizes (the output's 1
// not included) and weights 0.01 * index; every input scaled from [0, 1].
std::string fully_connected(const std::vector<int>& sizes)
{
    std::vector<int> all = sizes;
    all.push_back(1);
    NetworkFile file{sizes, fully_connected_weights(all), std::vector<std::array<std::string, 2>>(sizes[0], {"0", "1"}),
                     fully_connected_nodes(all), {}};
    file.scaling.push_back({"-1", "1"});
    for (int i = 1; i <= file.weight_count; ++i) file.weights.push_back(std::to_string(0.01 * i));
    return network_file_text(file);
}

NetworkSet loaded(const NetworkLimits& limits, const std::string& text)
{
    NetworkSet set(limits);
    set.networks[0] = parse_network(limits, text, "test");
    set.init_flag = 1;
    return set;
}

TEST(NetworkLoader, WorkedExample)
{
    const Network net = parse_network(net1_limits, worked_example, "test");
    EXPECT_EQ(net.nhid, 1);
    EXPECT_EQ(net.nl[0], 1);
    EXPECT_EQ(net.nl[1], 1);
    EXPECT_EQ(net.nl[2], 1);
    EXPECT_EQ(net.ny, 5);
    EXPECT_EQ(net.nw, 4);
    EXPECT_EQ(net.first_value(3), 1);
    EXPECT_EQ(net.first_weight(5), 3);
    for (const int p : {1, 2, 4, 6}) EXPECT_EQ(net.first_value(p), 0) << p;
}

TEST(NetworkEvaluation, WorkedExampleFillsEveryPosition)
{
    const NetworkSet set = loaded(net1_limits, worked_example);
    std::array<double, 500> y;
    y.fill(99.0);
    const double x = 1.5;
    forward_network(set, 1, &x, y.data());
    EXPECT_EQ(y[0], 0.5);
    EXPECT_EQ(y[1], 1.0);
    EXPECT_EQ(y[2], 0.6);
    EXPECT_EQ(y[3], 1.0);
    EXPECT_EQ(y[4], 17.5);
    EXPECT_EQ(y[5], 99.0) << "nothing beyond ny is written";
}

TEST(NetworkEvaluation, NoHiddenLayerAndScalingEnds)
{
    // nhid = 0: the output is the raw sum of the scaled inputs and the bias
    // slot, mapped onto the output pair [10, 20].
    const std::string text = "0\n2\n3\n0 2\n-1 1\n10 20\n1 0 1 0\n0.25\n0.5\n-0.5\n";
    const NetworkSet set = loaded(net1_limits, text);
    EXPECT_EQ(set.ny(1), 4);
    std::array<double, 500> y{};
    const std::array<double, 2> at_min = {0.0, -1.0};  // scaled to -1, -1: sum -1.25
    forward_network(set, 1, at_min.data(), y.data());
    EXPECT_EQ(y[0], -1.0);
    EXPECT_EQ(y[1], -1.0);
    EXPECT_EQ(y[3], ((1.0 + -1.25) * 0.5) * 10.0 + 10.0);
    const std::array<double, 2> at_max = {2.0, 1.0};  // scaled to 1, 1: sum 0.25
    forward_network(set, 1, at_max.data(), y.data());
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(y[1], 1.0);
    EXPECT_EQ(y[3], 16.25);
}

TEST(NetworkEvaluation, ResultDoesNotDependOnEarlierCalls)
{
    const NetworkSet set = loaded(net2_limits, fully_connected({5, 4, 3}));
    const std::array<double, 5> x = {0.1, 0.9, 0.4, -0.3, 2.0};
    std::array<double, 500> first{};
    std::array<double, 500> second;
    second.fill(-7.0);
    forward_network(set, 1, x.data(), first.data());
    forward_network(set, 1, x.data(), second.data());
    EXPECT_EQ(first[set.ny(1) - 1], second[set.ny(1) - 1]);
    // Every hidden value lies strictly inside (-1, 1).
    for (int p = 7; p <= 10; ++p) EXPECT_LT(std::fabs(first[p - 1]), 1.0);
}

struct LimitCase {
    const char* name;
    const NetworkLimits* limits;
    std::string text;
    const char* message;  // the limit's line; nullptr: loads
};

// A file whose first groups are given and whose node records and weights
// are those of a fully connected network of sizes {inputs, hidden}.
std::string with_weight_count(int inputs, int weights)
{
    std::string text = "0\n" + std::to_string(inputs) + "\n" + std::to_string(weights) + "\n";
    for (int m = 0; m <= inputs; ++m) text += "0 1\n";
    text += "1 0 1 0\n";
    for (int i = 0; i < weights; ++i) text += "0.5\n";
    return text;
}

TEST(NetworkLoader, LimitsOfEachSet)
{
    const std::vector<LimitCase> cases = {
        {"nhid 2 loads", &net2_limits, fully_connected({3, 2, 2}), nullptr},
        {"nhid 3 stops", &net2_limits, "3\n", "max_nhid..."},
        {"net1 inputs at the limit", &net1_limits, "0\n59\n", "max_ndim..."},  // 59 > 3 provided: refused below
        {"net1 inputs over the limit", &net1_limits, "1\n60\n1\n", "max_ndim..."},
        {"net3 inputs over the limit", &net3_limits, "0\n1201\n", "max_ndim..."},
        {"net_dms1 inputs over the limit", &net_dms1_limits, "0\n36\n", "max_ndim..."},
        {"net_dms3 inputs over the limit", &net_dms3_limits, "0\n101\n", "max_ndim..."},
        {"net1 weights at the limit", &net1_limits, with_weight_count(3, 7911), nullptr},
        {"net1 weights over the limit", &net1_limits, with_weight_count(3, 7912), "max_nw..."},
        {"net2 weights at the limit", &net2_limits, with_weight_count(3, 40000), nullptr},
        {"net3 weights over the limit", &net3_limits, with_weight_count(3, 40001), "max_nw..."},
        {"net_dms2 weights over the limit", &net_dms2_limits, with_weight_count(3, 5001), "max_nw..."},
        {"net_dms3 weights at the limit", &net_dms3_limits, with_weight_count(3, 8000), nullptr},
        {"net_dms3 weights over the limit", &net_dms3_limits, with_weight_count(3, 8001), "max_nw..."},
    };
    for (const LimitCase& c : cases) {
        if (c.message == nullptr) {
            EXPECT_NO_THROW(parse_network(*c.limits, c.text, "test")) << c.name;
            continue;
        }
        try {
            parse_network(*c.limits, c.text, "test");
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const LimitStop& stop) {
            // The line, unchanged, then the file and the network.
            EXPECT_EQ(std::string(stop.what()), std::string(c.message) + " (test: network 1 of " + c.limits->name + ")")
                << c.name;
        } catch (const Error& error) {
            if (std::string(c.name) == "net1 inputs at the limit")
                EXPECT_NE(std::string(error.what()).find("59 inputs declared; the term provides 3"), std::string::npos);
            else
                ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

// A network in which every node of a layer reads the whole previous layer
// with the same weights 1..n, so that wide layers need few weights. With
// node_records_only, the file ends after the node records.
std::string shared_weights(const std::vector<int>& sizes, bool node_records_only = false)
{
    std::vector<int> all = sizes;
    all.push_back(1);
    int fan_in = 0;
    for (std::size_t l = 0; l + 1 < all.size(); ++l) fan_in = std::max(fan_in, all[l] + 1);
    NetworkFile file{sizes, fan_in, std::vector<std::array<std::string, 2>>(sizes[0] + 1, {"0", "1"}), {}, {}};
    int start = 1;
    for (std::size_t l = 1; l < all.size(); ++l) {
        for (int node = 0; node < all[l]; ++node) file.nodes.push_back({start, 1});
        start += all[l - 1] + 1;
    }
    if (!node_records_only) file.weights.assign(fan_in, "0.01");
    return network_file_text(file);
}

TEST(NetworkLoader, NodePositionLimit)
{
    // Output at the last position loads; one further stops before the node
    // records are read, so a file that ends before the output's record still
    // stops with the limit, not an end of file.
    EXPECT_EQ(parse_network(net_dms3_limits, shared_weights({43, 227, 226}), "t").ny, 500);
    EXPECT_EQ(parse_network(net3_limits, shared_weights({727, 636, 633}), "t").ny, 2000);
    for (const auto& [limits, sizes] : {std::pair{&net_dms3_limits, std::vector<int>{43, 227, 227}},
                                        std::pair{&net3_limits, std::vector<int>{727, 636, 634}}}) {
        std::string text = shared_weights(sizes, true);
        text.erase(text.rfind("\n", text.size() - 2) + 1);  // drop the output's node record
        try {
            parse_network(*limits, text, "t");
            ADD_FAILURE() << limits->name << ": loaded";
        } catch (const LimitStop& stop) {
            EXPECT_EQ(std::string(stop.what()), "max_ny... (t: network 1 of " + std::string(limits->name) + ")");
        }
    }
}

// A huge layer size stops with the node-position limit, whether the file
// holds records up to the limit or far fewer (its weights then follow where
// later node records would be read).
TEST(NetworkLoader, HugeLayerSizeReachesTheNodePositionLimit)
{
    for (const int records : {496, 20}) {
        std::string text = "1\n3\n2147483647\n10\n";
        for (int m = 0; m <= 3; ++m) text += "0 1\n";
        for (int p = 0; p < records; ++p) text += "1 0 1 0\n";
        for (int i = 0; i < 10; ++i) text += "0.38\n";
        try {
            parse_network(net2_limits, text, "t");
            ADD_FAILURE() << records << " records: loaded";
        } catch (const LimitStop& stop) {
            EXPECT_EQ(std::string(stop.what()), "max_ny... (t: network 1 of net2)") << records << " records";
        } catch (const Error& error) {
            ADD_FAILURE() << records << " records: " << error.what();
        }
    }
}

TEST(NetworkLoader, RefusesFilesThatCannotBeEvaluatedSoundly)
{
    struct Case {
        const char* name;
        std::string text;
        std::string cause;
    };
    const std::string good = worked_example;
    auto replace_line = [&good](int line, const std::string& content) {
        std::string text = good;
        std::size_t start = 0;
        for (int i = 1; i < line; ++i) start = text.find('\n', start) + 1;
        text.replace(start, text.find('\n', start) - start, content);
        return text;
    };
    const std::vector<Case> cases = {
        {"negative hidden layer count", "-1\n", "test:1: network 1 of net1: hidden layer count -1 is negative (unit 120)"},
        {"empty layer", replace_line(3, "0"), "test:3: network 1 of net1: layer 1 has size 0 (unit 120)"},
        // Each size is named on its own line, not on that of the last size.
        {"empty first hidden layer of two", "2\n1\n0\n4\n",
         "test:3: network 1 of net1: layer 1 has size 0 (unit 120)"},
        {"more inputs than the term provides, two hidden layers", "2\n\n4\n2\n2\n",
         "test:3: network 1 of net1: 4 inputs declared; the term provides 3 (unit 120)"},
        {"a value longer than the limit", "1\n1\n1\n" + std::string(max_value_length + 1, '4') + "\n",
         "test:4: value '" + std::string(40, '4') + "...' is longer than the limit of 65536 characters (unit 120)"},
        {"negative weight count", replace_line(4, "-4"), "test:4: network 1 of net1: weight count -4 is negative (unit 120)"},
        {"empty input range", replace_line(5, "2 2"),
         "test:5: network 1 of net1: the scaling pair of input 1 has minimum equal to maximum (unit 120)"},
        {"node reads itself", replace_line(7, "3 0 1 0"),
         "test:7: network 1 of net1: node 3 reads 2 values from position 3, outside the positions 1 to 2 below it (unit 120)"},
        {"node reads before position 1", replace_line(8, "0 0 3 0"),
         "test:8: network 1 of net1: node 5 reads 2 values from position 0, outside the positions 1 to 4 below it (unit 120)"},
        {"weights beyond nw", replace_line(8, "3 0 4 0"),
         "test:8: network 1 of net1: node 5 reads 2 weights from index 4, outside the weights 1 to 4 (unit 120)"},
        {"non-finite weight", replace_line(10, "Infinity"), "test:10: cannot read 'Infinity' as a finite real (unit 120)"},
        {"text for a weight", replace_line(10, "zero"), "test:10: cannot read 'zero' as a real (unit 120)"},
        {"early end of file", good.substr(0, good.rfind("1.0")), "test:10: end of file during a read (unit 120)"},
    };
    for (const Case& c : cases) {
        try {
            parse_network(net1_limits, c.text, "test");
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const LimitStop& stop) {
            ADD_FAILURE() << c.name << ": " << stop.what();
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), c.cause) << c.name;
        }
    }
}

TEST(NetworkLoader, ReadsGroupsSpreadOverLinesAndIgnoresTrailingText)
{
    // The node records split over two lines each, trailing text after values,
    // and anything after the last weight.
    const std::string text =
        "1 hidden layer\n1\n1 nodes\n4\n0, 2\n10 20 output\n1 0\n1 0\n3 0\n3 0 extra\n1.5D0\n0.0\n1.0\n-0.1E0\nleft over\n";
    const NetworkSet set = loaded(net1_limits, text);
    std::array<double, 500> y{};
    const double x = 1.5;
    forward_network(set, 1, &x, y.data());
    EXPECT_EQ(y[4], 17.5);
}

TEST(NetworkLoader, LoadsEveryNetworkOfASetFromItsFiles)
{
    testing::TemporaryDirectory directory;
    const std::string root = (directory / "weights/").string();
    EXPECT_EQ(parameter_file_name(net_dms1_limits, 2, root), root + "dmsSO2/SO2dms.2");
    EXPECT_EQ(parameter_file_name(net1_limits, 1), "../weights/pesSO2/SO2net.1");

    NetworkSet set(net_dms1_limits);
    testing::write_file(parameter_file_name(net_dms1_limits, 1, root), fully_connected({5, 3}));
    try {
        load_network_set(set, root);
        FAIL() << "the second file is missing";
    } catch (const InputOutputError& error) {
        EXPECT_EQ(std::string(error.what()), root + "dmsSO2/SO2dms.2: file not found (unit 120)");
    }
    EXPECT_EQ(set.init_flag, 0) << "a failed load leaves the set unloaded";

    // A limit in the second file names that file and network 2.
    testing::write_file(parameter_file_name(net_dms1_limits, 2, root), "0\n36\n");
    try {
        load_network_set(set, root);
        FAIL() << "the second file exceeds the inputs of the set";
    } catch (const LimitStop& stop) {
        EXPECT_EQ(std::string(stop.what()), "max_ndim... (" + root + "dmsSO2/SO2dms.2: network 2 of net_dms1)");
    }
    EXPECT_EQ(set.init_flag, 0);

    testing::write_file(parameter_file_name(net_dms1_limits, 2, root), fully_connected({4, 2, 2}));
    load_network_set(set, root);
    EXPECT_EQ(set.init_flag, 1);
    EXPECT_EQ(set.ny(1), 6 + 4 + 1);
    EXPECT_EQ(set.ny(2), 5 + 3 + 3 + 1);
}

}  // namespace
}  // namespace so2w
