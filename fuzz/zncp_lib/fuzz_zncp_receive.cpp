// Received datagrams against live sessions: some waiting for their first reply, one waiting
// for a later one, one idle. Each input is delivered twice (the second copy is a late
// duplicate) and then the timers run, so acceptance, queueing and retransmission all follow
// from fuzzed replies. libFuzzer's exact-size copy of the input lets ASan see any over-read.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tests/zncp_lib/fake_host.h"

namespace {

constexpr uint32_t kFirstDevice = 0xE3000000;
constexpr unsigned kSessions = 4;
constexpr uint64_t kTimersMs = 2000;
const std::array<uint8_t, 4> kSource = {198, 18, 0, 7};
const uint8_t kAddress[4] = {198, 18, 0, 2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zncp_test::FakeHost host;
    auto engine = std::make_unique<zncp::ProtocolEngine>(host.services());
    host.engine = engine.get();
    const ZncpHostConfig config = host.config();
    const ZncpCallbacks callbacks = host.callbacks();
    engine->initialize(&host, &config, &callbacks);
    for (unsigned i = 0; i < kSessions; ++i) {
        const int list = engine->openTagList(1);
        for (int type = 1; type <= 7; ++type)
            engine->addTagToList(unsigned(list), type, 0, nullptr);
        engine->sendInitializingMessage(kAddress, kFirstDevice + i, list);
    }
    // Session 1 has its first reply and a request with sequence 2 in flight, one queued.
    host.receive(*engine, zncp_test::replyTo(host.sent[1]));
    engine->sendPacket(1, -1, 0);
    engine->sendPacket(1, -1, 1);

    const std::vector<uint8_t> datagram(data, data + size);
    engine->handleReceivedPacket(datagram.data(), unsigned(size), kSource.data());
    engine->handleReceivedPacket(datagram.data(), unsigned(size), kSource.data());
    host.advance(kTimersMs);
    return 0;
}
