// The i-PI client: its framing and state machine against a fake server on
// the other end of a socket pair, the evaluation of a bead in atomic units,
// the connection and reconnection over a UNIX socket, the command line, and
// so2w-driver run as a process against a fake server.

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "batch.hpp"
#include "bead_evaluation.hpp"
#include "cluster_derivatives.hpp"
#include "connection.hpp"
#include "driver_command_line.hpp"
#include "driver_errors.hpp"
#include "force_driver.hpp"
#include "socket_channel.hpp"
#include "term_sums.hpp"
#include "threads.hpp"
#include "test_support.hpp"
#include "xyz_file.hpp"

// The operator new of this program counts the allocations of each thread.
// Neither it nor delete is inlined, so that the compiler pairs neither with
// malloc or free of its own accord.
thread_local std::size_t allocations_on_this_thread = 0;

__attribute__((noinline)) void* operator new(std::size_t size)
{
    ++allocations_on_this_thread;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* memory) noexcept { std::free(memory); }
__attribute__((noinline)) void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace so2w {
namespace {

using namespace std::chrono_literals;

// Atomic units as the protocol states them (CODATA 2018), written out here
// so that the library's constants are checked against them.
constexpr double bohr_angstrom = 0.529177210903;
constexpr double hartree_ev = 27.211386245988;

// Networks' units unlike atomic units and unlike each other, so that a factor
// applied to the wrong quantity shows.
constexpr NetworkUnits test_units{0.6, 0.05, 0.2};

// How long a test waits for the other end before it gives up (only so that
// a fault cannot hang the suite).
constexpr auto patience = 60s;

// A message as the server sends it: headers and native values appended.
struct Bytes {
    std::string data;
    Bytes& header(std::string_view name)
    {
        std::string padded(name);
        padded.resize(header_size, ' ');
        data += padded;
        return *this;
    }
    template <class T>
    Bytes& value(const T& v)
    {
        data.append(reinterpret_cast<const char*>(&v), sizeof v);
        return *this;
    }
    Bytes& doubles(std::span<const double> values)
    {
        for (const double v : values) value(v);
        return *this;
    }
};

// POSDATA up to the atom count, with a cell and its inverse of some numbers
// (the client ignores them).
Bytes posdata_count(std::int32_t atoms)
{
    Bytes bytes;
    bytes.header("POSDATA");
    for (int i = 0; i < 18; ++i) bytes.value(static_cast<double>(i % 4 == 0 ? 20.0 : 0.0));
    bytes.value(atoms);
    return bytes;
}

// POSDATA of a geometry in bohr.
Bytes posdata(std::span<const double, 27> positions) { return posdata_count(9).doubles(positions); }

// The server's end of a connection, blocking, with send and receive
// timeouts so that a client that stops answering fails the test.
class Peer {
public:
    explicit Peer(int descriptor) : descriptor_(descriptor)
    {
        const timeval limit{static_cast<time_t>(patience.count()), 0};
        ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    ~Peer() { close(); }
    Peer(Peer&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Peer& operator=(Peer&&) = delete;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    void close()
    {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
    }
    void send(const Bytes& bytes) const { send(bytes.data); }
    void send(const std::string& data) const
    {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(descriptor_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("fake server: send failed");
            done += static_cast<std::size_t>(n);
        }
    }
    // One byte per write, with a pause between them, so that the client's
    // reads see the message in pieces.
    void send_byte_by_byte(const std::string& data) const
    {
        for (const char c : data) {
            send(std::string(1, c));
            std::this_thread::sleep_for(100us);
        }
    }
    std::string receive(std::size_t size) const
    {
        std::string data(size, '\0');
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::recv(descriptor_, data.data() + done, size - done, 0);
            if (n <= 0) throw std::runtime_error("fake server: the client sent " + std::to_string(done) + " of " +
                                                 std::to_string(size) + " bytes");
            done += static_cast<std::size_t>(n);
        }
        return data;
    }
    std::string receive_header() const
    {
        std::string header = receive(header_size);
        header.erase(header.find_last_not_of(' ') + 1);
        return header;
    }
    template <class T>
    T receive_value() const
    {
        T value;
        const std::string data = receive(sizeof value);
        std::memcpy(&value, data.data(), sizeof value);
        return value;
    }
    std::string status() const
    {
        send(Bytes().header("STATUS"));
        return receive_header();
    }
    // Whether the client has closed its end (a read sees the end at once).
    bool closed_by_client() const
    {
        pollfd fd{descriptor_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) <= 0) return false;
        char byte;
        return ::recv(descriptor_, &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    int descriptor_;
};

struct ForceReply {
    double energy = 0.0;
    std::int32_t atoms = 0;
    std::array<double, 27> forces{};
    std::array<double, 9> virial{};  // as the server holds it: the nine values read and transposed
    std::string extras;
};

ForceReply get_forces(const Peer& peer)
{
    peer.send(Bytes().header("GETFORCE"));
    ForceReply reply;
    EXPECT_EQ(peer.receive_header(), "FORCEREADY");
    reply.energy = peer.receive_value<double>();
    reply.atoms = peer.receive_value<std::int32_t>();
    EXPECT_EQ(reply.atoms, 9);
    for (double& f : reply.forces) f = peer.receive_value<double>();
    std::array<double, 9> wire{};
    for (double& w : wire) w = peer.receive_value<double>();
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) reply.virial[3 * a + b] = wire[3 * b + a];
    const auto length = peer.receive_value<std::int32_t>();
    EXPECT_GE(length, 1);
    EXPECT_LE(length, static_cast<std::int32_t>(extras_capacity));
    if (length > 0) reply.extras = peer.receive(static_cast<std::size_t>(length));
    return reply;
}

// A connected pair: the client's channel (non-blocking, as the driver's) and
// the fake server's end.
struct SocketPair {
    SocketChannel client;
    Peer server;
};

SocketPair socket_pair(const ChannelOptions& options = {})
{
    int descriptors[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors) != 0) throw std::runtime_error("socketpair");
    return {SocketChannel(descriptors[0], options), Peer(descriptors[1])};
}

// A geometry in bohr in the cluster order.
std::array<double, 27> bohr_geometry(unsigned seed)
{
    const std::vector<double> angstrom = testing::sample_cluster(seed);
    std::array<double, 27> bohr{};
    for (std::size_t j = 0; j < 27; ++j) bohr[j] = angstrom[j] / bohr_angstrom;
    return bohr;
}

// The cluster-order geometry given in the molecule order, or as it is.
std::array<double, 27> in_order(std::span<const double, 27> cluster, AtomOrder order)
{
    std::array<double, 27> placed{};
    for (std::size_t k = 0; k < 9; ++k)
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t to = order == AtomOrder::molecule ? static_cast<std::size_t>(molecule_atom_of_cluster_atom[k]) : k;
            placed[3 * to + c] = cluster[3 * k + c];
        }
    return placed;
}

// The library's energy (hartree) and forces (hartree/bohr, cluster order) of
// a cluster-order geometry in bohr, converted here by the stated constants.
struct Expected {
    double energy;
    std::array<double, 27> forces;
};

Expected library_energy_forces(std::span<const double, 27> bohr)
{
    std::array<double, 27> cluster{};
    for (std::size_t j = 0; j < 27; ++j) cluster[j] = bohr[j] * bohr_angstrom / test_units.length;
    std::array<double, 27> forces{};
    const double energy = cluster_energy_forces(cluster, forces);
    Expected expected{energy * test_units.energy / hartree_ev, {}};
    for (std::size_t j = 0; j < 27; ++j)
        expected.forces[j] = forces[j] * (test_units.energy / hartree_ev) / (test_units.length / bohr_angstrom);
    return expected;
}

// The message of the exception of type E that the client's run ended with,
// or a note of what happened instead.
template <class E>
std::string failure_of(std::future<std::size_t>& client)
{
    if (client.wait_for(patience) != std::future_status::ready) return "(the client did not end)";
    try {
        client.get();
        return "(the client ended without an error)";
    } catch (const E& error) {
        return error.what();
    } catch (const std::exception& other) {
        return std::string("(another error: ") + other.what() + ")";
    }
}

class Driver : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testing::use_small_networks();
        load_network_sets();
    }
};

// The whole exchange in both atom orders: the states the client reports,
// the energy and forces equal to the library's converted ones, the blank
// extra byte, the virial as the servers read it, and EXIT.
TEST_F(Driver, AnswersAFullExchangeWithTheLibrarysEnergyAndForces)
{
    for (const AtomOrder order : {AtomOrder::cluster, AtomOrder::molecule}) {
        SCOPED_TRACE(order == AtomOrder::cluster ? "cluster order" : "molecule order");
        BeadEvaluator evaluator(test_units, order, false, 1);
        DriverSession session(evaluator);
        SocketPair pair = socket_pair();
        auto client = std::async(std::launch::async, [&] { return session.serve(pair.client); });

        EXPECT_EQ(pair.server.status(), "NEEDINIT");
        pair.server.send(Bytes().header("INIT").value(std::int32_t{3}).value(std::int32_t{5}).data + "beads");
        EXPECT_EQ(pair.server.status(), "READY");
        for (const unsigned seed : {1u, 2u}) {
            const std::array<double, 27> cluster = bohr_geometry(seed);
            const std::array<double, 27> sent = in_order(cluster, order);
            pair.server.send(posdata(sent));
            EXPECT_EQ(pair.server.status(), "HAVEDATA");
            const ForceReply reply = get_forces(pair.server);
            EXPECT_EQ(pair.server.status(), "READY");

            const Expected expected = library_energy_forces(cluster);
            const std::array<double, 27> expected_forces = in_order(expected.forces, order);
            EXPECT_TRUE(testing::near(reply.energy, expected.energy, 1e-12));
            double largest = 0.0;
            for (const double f : expected_forces) largest = std::max(largest, std::abs(f));
            for (std::size_t j = 0; j < 27; ++j)
                EXPECT_TRUE(testing::near(reply.forces[j], expected_forces[j], 1e-12, 1e-12 * largest)) << "value " << j;
            EXPECT_EQ(reply.extras, " ");
            // W = sum_i r_i (x) F_i of what was sent and received.
            for (std::size_t a = 0; a < 3; ++a)
                for (std::size_t b = 0; b < 3; ++b) {
                    double w = 0.0;
                    for (std::size_t i = 0; i < 9; ++i) w += sent[3 * i + a] * reply.forces[3 * i + b];
                    EXPECT_TRUE(testing::near(reply.virial[3 * a + b], w, 1e-12, 1e-14 * largest * 10.0));
                }
        }
        pair.server.send(Bytes().header("EXIT"));
        ASSERT_EQ(client.wait_for(patience), std::future_status::ready);
        EXPECT_EQ(client.get(), 2u);
        EXPECT_EQ(session.bead_index(), 3);
    }
}

// The library's constants are the stated CODATA 2018 values (the hartree
// in eV as the quotient of the two in joules and coulombs, within a few
// units of the last place).
TEST_F(Driver, ConvertsWithCodata2018AtomicUnits)
{
    EXPECT_TRUE(testing::near(bohr_in_angstrom(), bohr_angstrom, 1e-15));
    EXPECT_TRUE(testing::near(hartree_in_electronvolt(), hartree_ev, 1e-14));
}

// W_ab = -dE/de_ab for the strain x_a -> x_a + e x_b (to the differences'
// error, for W is symmetric), by central differences of the sent energy; and
// unchanged when the cluster is moved, as its forces add up to zero.
TEST_F(Driver, VirialIsMinusTheStrainDerivativeOfTheEnergy)
{
    BeadEvaluator evaluator(test_units, AtomOrder::cluster, false, 1);
    const std::array<double, 27> geometry = bohr_geometry(3);
    BeadResult result;
    evaluator.evaluate(geometry, result);
    double largest = 0.0;
    for (const double w : result.virial) largest = std::max(largest, std::abs(w));
    ASSERT_GT(largest, 0.0);
    constexpr double h = 1e-5;
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) {
            double energies[2];
            for (int side = 0; side < 2; ++side) {
                std::array<double, 27> strained = geometry;
                const double e = side == 0 ? h : -h;
                for (std::size_t i = 0; i < 9; ++i) strained[3 * i + a] += e * geometry[3 * i + b];
                BeadResult at;
                evaluator.evaluate(strained, at);
                energies[side] = at.energy;
            }
            const double derivative = (energies[0] - energies[1]) / (2.0 * h);
            EXPECT_TRUE(testing::near(result.virial[3 * a + b], -derivative, 1e-5, 1e-6 * largest))
                << "W_" << a << b;
        }

    std::array<double, 27> moved = geometry;
    for (std::size_t j = 0; j < 27; ++j) moved[j] += 7.0 * static_cast<double>(j % 3 + 1);
    BeadResult at;
    evaluator.evaluate(moved, at);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_TRUE(testing::near(at.virial[k], result.virial[k], 1e-8, 1e-9 * largest));
}

// The JSON text with each number replaced by N, and the numbers read back.
struct JsonNumbers {
    std::string skeleton;
    std::vector<double> numbers;
};

JsonNumbers json_numbers(const std::string& text)
{
    JsonNumbers result;
    const auto in_number = [](char c) { return std::strchr("0123456789.eE+-", c) != nullptr && c != '\0'; };
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '-' && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            result.skeleton += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && in_number(text[end])) ++end;
        double value = 0.0;
        const auto [last, error] = std::from_chars(text.data() + i, text.data() + end, value);
        EXPECT_TRUE(error == std::errc() && last == text.data() + end) << text.substr(i, end - i);
        result.numbers.push_back(value);
        result.skeleton += 'N';
        i = end;
    }
    return result;
}

// With extras, the one-line JSON holds the total dipole and the terms'
// energies and dipoles of the library's record, in hartree and e·bohr,
// each number reading back to the converted value exactly; the energies
// add up to the energy sent. Both thread counts give the same reply.
TEST_F(Driver, SendsTheTermsAsJsonWithExtras)
{
    const std::array<double, 27> geometry = bohr_geometry(4);
    std::string first_reply;
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        BeadEvaluator evaluator(test_units, AtomOrder::cluster, true, threads);
        DriverSession session(evaluator);
        SocketPair pair = socket_pair();
        auto client = std::async(std::launch::async, [&] { return session.serve(pair.client); });
        pair.server.send(posdata(geometry));
        const ForceReply reply = get_forces(pair.server);
        pair.server.send(Bytes().header("EXIT"));
        ASSERT_EQ(client.wait_for(patience), std::future_status::ready);
        client.get();

        const std::string& json = reply.extras;
        const JsonNumbers parsed = json_numbers(json);
        EXPECT_EQ(parsed.skeleton,
                  R"({"dipole":[N,N,N],"energies":{"one_body":N,"two_body":N,"three_body":N},)"
                  R"("dipoles":{"one_body":[N,N,N],"two_body":[N,N,N],"three_body":[N,N,N]}})");
        const std::vector<double>& numbers = parsed.numbers;
        ASSERT_EQ(numbers.size(), 15u);

        std::array<double, 27> cluster{};
        for (std::size_t j = 0; j < 27; ++j) cluster[j] = geometry[j] * bohr_angstrom / test_units.length;
        const ResultsRecord record = evaluate_configuration(cluster);
        const double to_hartree = test_units.energy / hartree_ev;
        const double to_e_bohr = test_units.dipole / bohr_angstrom;
        for (std::size_t t = 0; t < 3; ++t) {
            EXPECT_TRUE(testing::near(numbers[3 + t], record[t] * to_hartree, 1e-14)) << "energy " << t;
            for (std::size_t a = 0; a < 3; ++a)
                EXPECT_TRUE(testing::near(numbers[6 + 3 * t + a], record[3 + 3 * t + a] * to_e_bohr, 1e-14))
                    << "dipole " << t << " " << a;
        }
        const std::array<double, 3> total = record_total_dipole(record);
        for (std::size_t a = 0; a < 3; ++a) EXPECT_TRUE(testing::near(numbers[a], total[a] * to_e_bohr, 1e-14));
        EXPECT_TRUE(testing::near(numbers[3] + numbers[4] + numbers[5], reply.energy, 1e-12, 1e-15));
        if (first_reply.empty())
            first_reply = json;
        else
            EXPECT_EQ(json, first_reply);
    }
}

// A session that takes messages and answers beads, extras and all,
// allocates nothing on its thread.
TEST_F(Driver, AllocatesNothingWhileItServes)
{
    BeadEvaluator evaluator(test_units, AtomOrder::molecule, true, 1);
    DriverSession session(evaluator);
    SocketPair pair = socket_pair();
    auto client = std::async(std::launch::async, [&] {
        const std::size_t before = allocations_on_this_thread;
        session.serve(pair.client);
        return allocations_on_this_thread - before;
    });
    EXPECT_EQ(pair.server.status(), "NEEDINIT");
    pair.server.send(Bytes().header("INIT").value(std::int32_t{1}).value(std::int32_t{3}).data + "abc");
    for (const unsigned seed : {10u, 11u, 12u}) {
        EXPECT_EQ(pair.server.status(), "READY");
        pair.server.send(posdata(bohr_geometry(seed)));
        EXPECT_EQ(pair.server.status(), "HAVEDATA");
        EXPECT_EQ(get_forces(pair.server).extras.front(), '{');
    }
    pair.server.send(Bytes().header("EXIT"));
    ASSERT_EQ(client.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(client.get(), 0u);
}

// A client that reads the geometry one byte at a time, with the other
// messages around it, gives the reply of the geometry sent whole.
TEST_F(Driver, ReadsAMessageArrivingOneByteAtATime)
{
    BeadEvaluator evaluator(test_units, AtomOrder::cluster, false, 1);
    DriverSession session(evaluator);
    SocketPair pair = socket_pair();
    auto client = std::async(std::launch::async, [&] { return session.serve(pair.client); });
    const std::array<double, 27> geometry = bohr_geometry(5);
    pair.server.send_byte_by_byte(Bytes().header("INIT").value(std::int32_t{0}).value(std::int32_t{1}).data + "x");
    pair.server.send_byte_by_byte(posdata(geometry).data);
    pair.server.send_byte_by_byte(Bytes().header("STATUS").data);
    EXPECT_EQ(pair.server.receive_header(), "HAVEDATA");
    const ForceReply reply = get_forces(pair.server);
    pair.server.send_byte_by_byte(Bytes().header("EXIT").data);
    ASSERT_EQ(client.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(client.get(), 1u);

    BeadResult whole;
    evaluator.evaluate(geometry, whole);
    EXPECT_EQ(reply.energy, whole.energy);
    EXPECT_EQ(reply.forces, whole.forces);
}

// What the server sends, and how the client's session ends.
struct Refusal {
    const char* name;
    std::string bytes;
    bool server_closes;     // the server closes its end after sending
    bool lost;              // ConnectionLost rather than ProtocolError
    const char* message;    // a part of the message
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

std::string with_positions(double value)
{
    std::array<double, 27> geometry = bohr_geometry(6);
    geometry[13] = value;
    return posdata(geometry).data;
}

const Refusal refusals[] = {
    {"UnknownHeader", Bytes().header("HELLO\x01\x7f").data, false, false, "unknown message \"HELLO\\x01\\x7f\""},
    {"LowerCaseHeader", Bytes().header("status").data, false, false, "unknown message \"status\""},
    {"TenAtoms", posdata_count(10).data, false, false, "POSDATA: 10 atoms"},
    {"LargestCount", posdata_count(std::numeric_limits<std::int32_t>::max()).data, false, false, "POSDATA: 2147483647 atoms"},
    {"NegativeCount", posdata_count(-9).data, false, false, "POSDATA: -9 atoms"},
    {"HugeInitLength",
     Bytes().header("INIT").value(std::int32_t{0}).value(std::numeric_limits<std::int32_t>::max()).data, false, false,
     "INIT: an initialisation string of 2147483647 bytes"},
    {"InitJustTooLong", Bytes().header("INIT").value(std::int32_t{0}).value(max_init_length + 1).data, false, false,
     "string of 1048577 bytes"},
    {"NegativeInitLength", Bytes().header("INIT").value(std::int32_t{0}).value(std::int32_t{-1}).data, false, false,
     "string of -1 bytes"},
    {"NotANumberPosition", with_positions(std::numeric_limits<double>::quiet_NaN()), false, false,
     "coordinate 2 of atom 5 is not finite"},
    {"InfinitePosition", with_positions(-std::numeric_limits<double>::infinity()), false, false,
     "coordinate 2 of atom 5 is not finite"},
    {"ForcesBeforePositions", Bytes().header("GETFORCE").data, false, false, "GETFORCE before any positions"},
    {"ClosedBetweenMessages", "", true, true, "the server closed the connection"},
    {"ClosedInAHeader", "POSDA", true, true, "in the middle of a message (5 of 12 bytes)"},
    {"ClosedInTheCell", Bytes().header("POSDATA").value(1.0).value(2.0).data, true, true,
     "in the middle of POSDATA (16 of 144 bytes)"},
    {"ClosedInThePositions", posdata(bohr_geometry(6)).data.substr(0, 12 + 144 + 4 + 100), true, true,
     "in the middle of POSDATA (100 of 216 bytes)"},
    {"ClosedInTheInitString", Bytes().header("INIT").value(std::int32_t{0}).value(std::int32_t{10}).data + "abc", true,
     true, "in the middle of INIT (3 of 10 bytes)"},
};

class DriverRefusal : public Driver, public ::testing::WithParamInterface<Refusal> {};

// Each refusal ends the session with one line of the right kind, at once:
// the client reads nothing after a count it refuses (the server still holds
// the connection open) and then closes its end.
TEST_P(DriverRefusal, EndsTheSessionWithOneLine)
{
    const Refusal& refusal = GetParam();
    BeadEvaluator evaluator(test_units, AtomOrder::cluster, false, 1);
    DriverSession session(evaluator);
    SocketPair pair = socket_pair();
    auto client = std::async(std::launch::async, [&] {
        const std::size_t beads = session.serve(pair.client);
        pair.client.close();
        return beads;
    });
    pair.server.send(refusal.bytes);
    if (refusal.server_closes) pair.server.close();
    const std::string message = refusal.lost ? failure_of<ConnectionLost>(client) : failure_of<ProtocolError>(client);
    EXPECT_NE(message.find(refusal.message), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
    pair.client.close();
    if (!refusal.server_closes) {
        EXPECT_TRUE(pair.server.closed_by_client());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// An INIT string of the largest length taken is read to its end.
TEST_F(Driver, TakesTheLongestInitString)
{
    BeadEvaluator evaluator(test_units, AtomOrder::cluster, false, 1);
    DriverSession session(evaluator);
    SocketPair pair = socket_pair();
    auto client = std::async(std::launch::async, [&] { return session.serve(pair.client); });
    pair.server.send(Bytes().header("INIT").value(std::int32_t{7}).value(max_init_length).data +
                     std::string(static_cast<std::size_t>(max_init_length), 'i'));
    EXPECT_EQ(pair.server.status(), "READY");
    pair.server.send(Bytes().header("EXIT"));
    ASSERT_EQ(client.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(client.get(), 0u);
    EXPECT_EQ(session.bead_index(), 7);
}

// The channel's waits: a silent server past the idle timeout, a stop asked
// for through the stop descriptor, and a write to a closed peer (a
// ConnectionLost, where a SIGPIPE would end this test process).
TEST(DriverChannel, EndsWaitsOnTimeoutStopAndClosedPeer)
{
    {
        SocketPair pair = socket_pair({.idle_timeout = 200ms});
        EXPECT_THROW(pair.client.read_header(), IdleTimeout);
    }
    {
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        SocketPair pair = socket_pair({.stop_descriptor = stop[0]});
        std::thread stopper([&] {
            std::this_thread::sleep_for(50ms);
            ASSERT_EQ(::write(stop[1], "x", 1), 1);
        });
        EXPECT_THROW(pair.client.read_header(), StopRequested);
        stopper.join();
        ::close(stop[0]);
        ::close(stop[1]);
    }
    {
        SocketPair pair = socket_pair();
        pair.server.close();
        const std::string block(1 << 16, 'x');
        EXPECT_THROW(
            for (int i = 0; i < 64; ++i) pair.client.write_all(std::as_bytes(std::span(block.data(), block.size()))),
            ConnectionLost);
    }
}

// Header text shows printable characters only; a header is its name
// padded with blanks and nothing else.
TEST(DriverChannel, ReadsHeadersByTheirPaddedNames)
{
    Header header;
    header.fill(' ');
    std::memcpy(header.data(), "A\0\n\\\xff Z", 7);
    EXPECT_EQ(header_text(header), "A\\x00\\x0a\\x5c\\xff Z");
    const auto make = [](std::string_view text) {
        Header h;
        h.fill(' ');
        std::copy(text.begin(), text.end(), h.begin());
        return h;
    };
    EXPECT_TRUE(header_is(make("EXIT"), "EXIT"));
    EXPECT_FALSE(header_is(make("EXITX"), "EXIT"));
    EXPECT_FALSE(header_is(make(" EXIT"), "EXIT"));
    EXPECT_FALSE(header_is(make(std::string_view("EXIT\0", 5)), "EXIT"));
    EXPECT_TRUE(header_is(make("FORCEREADY"), "FORCEREADY"));
}

// A listening UNIX socket /tmp/ipi_NAME of a name of this process's own,
// removed with the object.
class UnixServer {
public:
    UnixServer() : UnixServer("so2w-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++)) {}
    explicit UnixServer(std::string name) : name_(std::move(name))
    {
        descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = unix_socket_path(name_);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ::unlink(path.c_str());
        if (descriptor_ < 0 || ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(descriptor_, 4) != 0)
            throw std::runtime_error("cannot listen on " + path);
    }
    ~UnixServer() { stop(); }
    UnixServer(const UnixServer&) = delete;
    UnixServer& operator=(const UnixServer&) = delete;

    const std::string& name() const { return name_; }
    ServerAddress address() const { return {ServerAddress::Kind::unix_socket, name_, "", ""}; }
    // The next client, waiting as long as `alive` says it may come.
    Peer accept(const std::function<bool()>& alive = [] { return true; }) const
    {
        const auto end = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < end && alive()) {
            pollfd fd{descriptor_, POLLIN, 0};
            if (::poll(&fd, 1, 50) == 1) return Peer(::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC));
        }
        throw std::runtime_error("fake server: no client came");
    }
    // Stops listening: the socket file is gone.
    void stop()
    {
        if (descriptor_ < 0) return;
        ::close(descriptor_);
        descriptor_ = -1;
        ::unlink(unix_socket_path(name_).c_str());
    }

private:
    static inline std::atomic<int> counter_{0};
    std::string name_;
    int descriptor_ = -1;
};

// The run over a UNIX socket: a session per connection, so that a server
// that comes back after going away is answered from NEEDINIT again.
TEST_F(Driver, ConnectsAgainToAServerThatWentAway)
{
    UnixServer server;
    BeadEvaluator evaluator(test_units, AtomOrder::cluster, false, 1);
    const DriverOptions options{server.address(), {}, 10s, 30s};
    auto client = std::async(std::launch::async, [&] { return run_force_driver(options, evaluator); });
    {
        const Peer first = server.accept();
        EXPECT_EQ(first.status(), "NEEDINIT");
        first.send(Bytes().header("INIT").value(std::int32_t{0}).value(std::int32_t{1}).data + "0");
        first.send(posdata(bohr_geometry(7)));
        EXPECT_EQ(first.status(), "HAVEDATA");
        get_forces(first);
    }
    const Peer second = server.accept();
    EXPECT_EQ(second.status(), "NEEDINIT");
    second.send(Bytes().header("EXIT"));
    ASSERT_EQ(client.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(client.get(), 1u);
}

// Over TCP, by host name and port, to a server on the loopback interface.
TEST_F(Driver, ConnectsOverTcp)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    BeadEvaluator evaluator(test_units, AtomOrder::cluster, false, 1);
    const DriverOptions options{{ServerAddress::Kind::tcp, "", "localhost", port}, {}, 10s, 0ms};
    auto client = std::async(std::launch::async, [&] { return run_force_driver(options, evaluator); });
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(patience).count())), 1);
    const Peer peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ::close(listener);
    EXPECT_EQ(peer.status(), "NEEDINIT");
    const std::array<double, 27> geometry = bohr_geometry(9);
    peer.send(posdata(geometry));
    const ForceReply reply = get_forces(peer);
    EXPECT_TRUE(testing::near(reply.energy, library_energy_forces(geometry).energy, 1e-12));
    peer.send(Bytes().header("EXIT"));
    ASSERT_EQ(client.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(client.get(), 1u);
}

// Without a server: the first connection is tried again until it comes,
// or fails naming the socket once its time has passed; a lost server that
// does not come back within --reconnect ends the run saying both.
TEST_F(Driver, GivesUpConnectingAfterItsTime)
{
    BeadEvaluator evaluator(test_units, AtomOrder::cluster, false, 1);
    {
        const ServerAddress nowhere{ServerAddress::Kind::unix_socket, "so2w-test-none-" + std::to_string(::getpid()), "", ""};
        try {
            connect_to_server(nowhere, 200ms, {});
            ADD_FAILURE() << "connected to no server";
        } catch (const ConnectFailed& failed) {
            EXPECT_EQ(std::string(failed.what()), "cannot connect to the server at " + unix_socket_path(nowhere.name) +
                                                      ": No such file or directory");
        }
    }
    {
        const std::string name = "so2w-test-late-" + std::to_string(::getpid());
        std::optional<UnixServer> late;
        std::thread starter([&] {
            std::this_thread::sleep_for(300ms);
            late.emplace(name);
        });
        SocketChannel channel = connect_to_server({ServerAddress::Kind::unix_socket, name, "", ""}, 30s, {});
        starter.join();
        EXPECT_TRUE(channel.is_open());
    }
    {
        UnixServer server;
        const DriverOptions options{server.address(), {}, 10s, 300ms};
        auto client = std::async(std::launch::async, [&] { return run_force_driver(options, evaluator); });
        {
            const Peer peer = server.accept();
            EXPECT_EQ(peer.status(), "NEEDINIT");
            server.stop();
        }
        const std::string message = failure_of<ConnectionLost>(client);
        EXPECT_NE(message.find("the server closed the connection; no server again within 0.3 s (cannot connect"),
                  std::string::npos)
            << message;
    }
}

DriverCommandLine parsed(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "so2w-driver");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return parse_driver_command_line(static_cast<int>(argv.size()), argv.data());
}

const std::vector<std::string> unit_arguments = {"--length-unit", "0.6", "--energy-unit", "0.05", "--dipole-unit",
                                                 "0.2", "--order", "molecule"};

std::vector<std::string> with_units(std::vector<std::string> arguments)
{
    arguments.insert(arguments.end(), unit_arguments.begin(), unit_arguments.end());
    return arguments;
}

TEST(DriverCommandLine, TakesTheServerTheUnitsAndTheTimeouts)
{
    const DriverCommandLine unix_socket =
        parsed(with_units({"--unix", "md", "-w", "nets", "-j", "0", "--extras", "--reconnect", "2.5",
                           "--idle-timeout", "0.0001", "--connect-timeout", "0"}));
    ASSERT_EQ(unix_socket.action, DriverCommandLine::Action::run) << unix_socket.text;
    EXPECT_EQ(unix_socket.address.kind, ServerAddress::Kind::unix_socket);
    EXPECT_EQ(unix_socket.address.name, "md");
    EXPECT_EQ(unix_socket.parameter_root, "nets");
    EXPECT_EQ(unix_socket.threads, available_cpus()) << "-j 0 is every CPU";
    EXPECT_EQ(unix_socket.units.length, 0.6);
    EXPECT_EQ(unix_socket.units.energy, 0.05);
    EXPECT_EQ(unix_socket.units.dipole, 0.2);
    EXPECT_EQ(unix_socket.order, AtomOrder::molecule);
    EXPECT_TRUE(unix_socket.extras);
    EXPECT_EQ(unix_socket.reconnect, 2500ms);
    EXPECT_EQ(unix_socket.idle_timeout, 1ms) << "a positive time stays positive";
    EXPECT_EQ(unix_socket.connect_timeout, 0ms);

    const DriverCommandLine tcp = parsed({"--host", "::1", "--port", "31415", "--length-unit", "1", "--energy-unit",
                                          "1", "--dipole-unit", "1", "--order", "cluster"});
    ASSERT_EQ(tcp.action, DriverCommandLine::Action::run) << tcp.text;
    EXPECT_EQ(tcp.address.kind, ServerAddress::Kind::tcp);
    EXPECT_EQ(address_text(tcp.address), "[::1]:31415");
    EXPECT_EQ(tcp.order, AtomOrder::cluster);
    EXPECT_FALSE(tcp.extras);
    EXPECT_FALSE(tcp.threads);
    EXPECT_FALSE(tcp.parameter_root);
    EXPECT_EQ(tcp.reconnect, 0ms);
    EXPECT_EQ(tcp.idle_timeout, 0ms);
    EXPECT_EQ(tcp.connect_timeout, 10000ms);

    const DriverCommandLine help = parsed({"--help"});
    EXPECT_EQ(help.action, DriverCommandLine::Action::help);
    std::size_t start = 0;
    for (std::size_t end; (end = help.text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = help.text.substr(start, end - start);
        // Characters, not bytes: Å and · are two bytes each.
        const auto width = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xc0) != 0x80; });
        EXPECT_LE(width, 80) << line;
    }
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

void PrintTo(const UsageCase& usage, std::ostream* out) { *out << usage.name; }

const UsageCase usage_cases[] = {
    {"NoServer", with_units({}), "the server is needed: --unix NAME or --host HOST --port PORT"},
    {"BothForms", with_units({"--unix", "a", "--host", "h", "--port", "1"}), "name the server two ways"},
    {"UnixWithPort", with_units({"--unix", "a", "--port", "1"}), "name the server two ways"},
    {"HostAlone", with_units({"--host", "h"}), "--host needs --port"},
    {"PortAlone", with_units({"--port", "31415"}), "--port needs --host"},
    {"PortZero", with_units({"--host", "h", "--port", "0"}), "--port: '0' is not a port number"},
    {"PortTooLarge", with_units({"--host", "h", "--port", "65536"}), "--port: '65536' is not a port number"},
    {"PortByName", with_units({"--host", "h", "--port", "http"}), "--port: 'http' is not a port number"},
    {"NameWithSlash", with_units({"--unix", "a/b"}), "--unix: 'a/b': the name holds a '/'"},
    {"EmptyName", with_units({"--unix", ""}), "--unix: '': the name is empty"},
    {"NameTooLong", with_units({"--unix", std::string(100, 'n')}), "longer than a socket path may be"},
    {"NoUnits", {"--unix", "a", "--order", "cluster"},
     "the networks' units are needed (in Å, eV and e·Å): --length-unit, --energy-unit, --dipole-unit"},
    {"ZeroUnit", {"--unix", "a", "--length-unit", "0", "--energy-unit", "1", "--dipole-unit", "1", "--order", "cluster"},
     "--length-unit: '0' is not a positive finite number"},
    {"NoOrder", {"--unix", "a", "--length-unit", "1", "--energy-unit", "1", "--dipole-unit", "1"}, "--order is needed"},
    {"OtherOrder", {"--unix", "a", "--length-unit", "1", "--energy-unit", "1", "--dipole-unit", "1", "--order", "xyz"},
     "--order: 'xyz' is neither cluster nor molecule"},
    {"NegativeSeconds", with_units({"--unix", "a", "--reconnect", "-1"}), "--reconnect: '-1' is not a number of seconds"},
    {"SecondsNotANumber", with_units({"--unix", "a", "--idle-timeout", "nan"}), "--idle-timeout: 'nan' is not"},
    {"TooManySeconds", with_units({"--unix", "a", "--connect-timeout", "1e7"}), "--connect-timeout: '1e7' is not"},
    {"Threads", with_units({"--unix", "a", "-j", "x"}), "-j: 'x' is not a thread count"},
    {"UnknownOption", with_units({"--unix", "a", "--forces"}), "--forces"},
};

class DriverUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(DriverUsage, IsOneLineWithTheUsage)
{
    const DriverCommandLine command = parsed(GetParam().arguments);
    ASSERT_EQ(command.action, DriverCommandLine::Action::usage_error);
    EXPECT_NE(command.text.find(GetParam().message), std::string::npos) << command.text;
    EXPECT_NE(command.text.find("; usage: so2w-driver (--unix NAME | --host HOST --port PORT)"), std::string::npos);
    EXPECT_EQ(command.text.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverUsage, ::testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// so2w-driver as a process against a fake server on a UNIX socket.
class DriverProgram : public Driver {
protected:
    testing::ChildResult run(const UnixServer& server, const std::vector<std::string>& extra,
                             const std::function<void(const Peer&, pid_t)>& serve)
    {
        std::vector<std::string> arguments = {"--unix", server.name(), "-w", testing::use_small_networks().string(),
                                              "--length-unit", "0.6", "--energy-unit", "0.05", "--dipole-unit",
                                              "0.2", "--order", "cluster"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return testing::run_program_limited(SO2W_DRIVER_EXECUTABLE, arguments, directory_.path(),
                                            testing::ChildLimits{.watchdog_seconds = 120}, [&](pid_t child) {
                                                const Peer peer =
                                                    server.accept([child] { return testing::child_running(child); });
                                                serve(peer, child);
                                            });
    }
    testing::TemporaryDirectory directory_;
};

// EXIT ends the run with status 0 and nothing said; the energy and forces
// are those of the library, as the session's are.
TEST_F(DriverProgram, EndsWithStatusZeroOnExit)
{
    const UnixServer server;
    const std::array<double, 27> geometry = bohr_geometry(8);
    ForceReply reply;
    const testing::ChildResult result = run(server, {"--extras"}, [&](const Peer& peer, pid_t) {
        EXPECT_EQ(peer.status(), "NEEDINIT");
        peer.send(Bytes().header("INIT").value(std::int32_t{0}).value(std::int32_t{1}).data + "0");
        EXPECT_EQ(peer.status(), "READY");
        peer.send(posdata(geometry));
        EXPECT_EQ(peer.status(), "HAVEDATA");
        reply = get_forces(peer);
        peer.send(Bytes().header("EXIT"));
        EXPECT_TRUE(peer.closed_by_client());
    });
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    const Expected expected = library_energy_forces(geometry);
    EXPECT_TRUE(testing::near(reply.energy, expected.energy, 1e-12));
    EXPECT_EQ(reply.extras.front(), '{');
    // The program writes no file.
    EXPECT_TRUE(std::filesystem::is_empty(directory_.path()));
}

// A server that closes, a count refused, a silent server and a stop signal
// each end the run with one line (and the socket closed); the signal ends it
// as the signal does.
TEST_F(DriverProgram, EndsWithOneLineWhenTheRunCannotGoOn)
{
    {
        const UnixServer server;
        const testing::ChildResult result = run(server, {}, [](const Peer& peer, pid_t) {
            EXPECT_EQ(peer.status(), "NEEDINIT");
        });
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.standard_error, "so2w-driver: the server closed the connection\n");
    }
    {
        const UnixServer server;
        const testing::ChildResult result = run(server, {}, [](const Peer& peer, pid_t) {
            peer.send(posdata_count(10));
            EXPECT_TRUE(peer.closed_by_client());
        });
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.standard_error,
                  "so2w-driver: POSDATA: 10 atoms; the surface is of the 9 atoms of SO2.(H2O)2\n");
    }
    {
        const UnixServer server;
        const testing::ChildResult result = run(server, {"--idle-timeout", "0.2"}, [](const Peer& peer, pid_t) {
            EXPECT_TRUE(peer.closed_by_client());
        });
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.standard_error,
                  "so2w-driver: the server was silent for 0.2 s (--idle-timeout) waiting for a message\n");
    }
    for (const auto& [signal_number, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
        const UnixServer server;
        const testing::ChildResult result = run(server, {}, [signal = signal_number](const Peer& peer, pid_t child) {
            EXPECT_EQ(peer.status(), "NEEDINIT");  // connected and waiting
            ::kill(child, signal);
            EXPECT_TRUE(peer.closed_by_client());
        });
        EXPECT_EQ(result.signal, signal_number);
        EXPECT_EQ(result.standard_error, std::string("so2w-driver: stopped by ") + name + "\n");
    }
    {
        // Networks that are not there: said before any connection is tried.
        const UnixServer server;
        const testing::ProgramResult result = testing::run_program(
            SO2W_DRIVER_EXECUTABLE,
            {"--unix", server.name(), "-w", (directory_ / "none").string(), "--length-unit", "1", "--energy-unit", "1",
             "--dipole-unit", "1", "--order", "cluster"},
            directory_.path());
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.standard_error.rfind("so2w-driver: ", 0), 0u) << result.standard_error;
        EXPECT_EQ(std::count(result.standard_error.begin(), result.standard_error.end(), '\n'), 1);
        EXPECT_NE(result.standard_error.find("none"), std::string::npos) << result.standard_error;
    }
    {
        const testing::ProgramResult result =
            testing::run_program(SO2W_DRIVER_EXECUTABLE, {"--unix", "x", "--order", "cluster"}, directory_.path());
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.standard_error.rfind("so2w-driver: the networks' units are needed", 0), 0u);
        EXPECT_EQ(std::count(result.standard_error.begin(), result.standard_error.end(), '\n'), 1);
    }
}

}  // namespace
}  // namespace so2w
