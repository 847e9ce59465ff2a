// A SOCKS5 UDP association of a local client asks the kernel which socket sent each datagram (one
// exact sock_diag lookup), so a port another user takes over at once is judged as theirs. What
// that costs at a high datagram rate: one sender keeps a window of datagrams in flight through the
// association to a UDP echo; the figures are datagrams echoed a second and the core's CPU per
// datagram. Compare builds with PALVEX_BENCH_CORE.
#include "CoreUnderBench.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <unistd.h>

using namespace benchcore;
using udp = asio::ip::udp;

namespace {

constexpr int kDatagrams = 200000;
constexpr int kWindow = 32;
constexpr std::size_t kPayload = 64;

// Answers every datagram with the same bytes, on a thread of its own.
class UdpEcho {
public:
    UdpEcho() : m_socket(m_io, udp::endpoint(kLoopback, 0))
    {
        m_thread = std::thread([this] {
            std::array<char, 2048> buffer;
            udp::endpoint from;
            boost::system::error_code ec;
            for (;;) {
                const auto n = m_socket.receive_from(asio::buffer(buffer), from, 0, ec);
                if (ec || m_stop)
                    return;
                m_socket.send_to(asio::buffer(buffer.data(), n), from, 0, ec);
            }
        });
    }
    ~UdpEcho()
    {
        m_stop = true;
        boost::system::error_code ec;
        udp::socket poke(m_io, udp::v4());
        poke.send_to(asio::buffer("x", 1), m_socket.local_endpoint(), 0, ec);
        m_thread.join();
    }
    std::uint16_t port() const { return m_socket.local_endpoint().port(); }

private:
    asio::io_context m_io;
    udp::socket m_socket;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
};

void BM_AssociationDatagramRate(benchmark::State &state)
{
    UdpEcho echo;
    Core core;
    asio::io_context io;
    tcp::socket control(io);
    control.connect(tcp::endpoint(kLoopback, core.socksPort));
    const unsigned char hello[3] = {5, 1, 0};
    asio::write(control, asio::buffer(hello));
    unsigned char choice[2];
    asio::read(control, asio::buffer(choice));
    const unsigned char associate[10] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
    asio::write(control, asio::buffer(associate));
    unsigned char reply[10];
    asio::read(control, asio::buffer(reply));
    if (reply[1] != 0 || reply[3] != 1)
        std::abort();
    const udp::endpoint relay(kLoopback, std::uint16_t(reply[8] << 8 | reply[9]));

    udp::socket sender(io, udp::endpoint(kLoopback, 0));
    const timeval wait {1, 0};
    ::setsockopt(sender.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string datagram {char(0), char(0), char(0), char(1), char(127), char(0), char(0), char(1), char(echo.port() >> 8),
                          char(echo.port() & 0xFF)};
    datagram.append(kPayload, 'd');
    std::array<char, 2048> buffer;
    int echoed = 0, lost = 0;
    long ticks = 0;
    double seconds = 0;
    for (auto _ : state) {
        const long before = core.cpuTicks();
        const auto start = Clock::now();
        int inFlight = 0;
        for (int sent = 0; sent < kDatagrams || inFlight > 0;) {
            while (sent < kDatagrams && inFlight < kWindow) {
                sender.send_to(asio::buffer(datagram), relay);
                ++sent;
                ++inFlight;
            }
            boost::system::error_code ec;
            udp::endpoint from;
            sender.receive_from(asio::buffer(buffer), from, 0, ec);
            --inFlight;
            if (ec) { // a datagram lost on the way: the window goes on without it
                ++lost;
                continue;
            }
            ++echoed;
        }
        seconds = secondsSince(start);
        ticks = core.cpuTicks() - before;
    }
    state.counters["datagrams"] = kDatagrams;
    state.counters["lost"] = lost;
    state.counters["echoed_per_s"] = echoed / seconds;
    state.counters["core_cpu_us_per_datagram"] = double(ticks) / double(::sysconf(_SC_CLK_TCK)) * 1e6 / kDatagrams;
}
BENCHMARK(BM_AssociationDatagramRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
