// Datagrams per second through CUdpSocket::Send on loopback, a 132-byte ADPCM block each.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "CUdpSocket.h"
#include "DebugLog.h"
#include "Packet.h"

// Type bytes as the session uses them; the transport passes any type through.
constexpr int PKT_VOICE_ADPCM = 240;

namespace {

void BM_UdpSend(benchmark::State& state) {
    SetDebugLogToSyslog(false);
    // A sink that nobody reads: the kernel drops what overflows its buffer, as a slow peer would.
    int fdSink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sink{};
    sink.sin_family = AF_INET;
    sink.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fdSink, reinterpret_cast<sockaddr*>(&sink), sizeof sink);
    socklen_t nLen = sizeof sink;
    getsockname(fdSink, reinterpret_cast<sockaddr*>(&sink), &nLen);

    CUdpSocket sock;
    sock.Start(0);
    sock.WaitUntilBound();
    std::vector<uint8_t> block(132, 0x11);
    const int nPayload = static_cast<int>(state.range(0));
    block.resize(static_cast<size_t>(nPayload));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sock.Send(PKT_VOICE_ADPCM, block.data(), nPayload, &sink));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["datagrams/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    sock.Stop();
    close(fdSink);
}
BENCHMARK(BM_UdpSend)->Arg(132)->Arg(1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
