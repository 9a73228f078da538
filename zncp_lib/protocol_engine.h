#pragma once
// The ZNCP session engine: 256 stop-and-wait sessions with one packet in flight and one
// queued, retransmission, keep-alive, and unicast only to addresses the ARP table confirms.
// The host supplies send, timers and callbacks; all calls come from one thread.
#include <array>
#include <cstdint>

#include "zncp_lib/device_mac.h"
#include "zncp_lib/tag_list_pool.h"
#include "zncp_lib/zncp.h"

namespace zncp {

// Services of the system, replaceable so the engine runs under a fake host.
struct SystemServices {
    // 0 when the ARP table maps the address (network-order word) to this MAC.
    int (*checkArp)(uint32_t ipv4, const MacAddress &mac);
    // 100-ns intervals since 1601.
    uint64_t (*systemTime)();
};

SystemServices defaultSystemServices();

class ProtocolEngine {
public:
    static constexpr unsigned kSessionCount = ZNCP_SESSION_COUNT;
    static constexpr unsigned kRetransmitIntervalMs = 150;
    static constexpr unsigned kKeepAliveIntervalMs = 1000;
    static constexpr unsigned kMaxRetransmissions = 6;
    static constexpr uint32_t kFallbackSessionStamp = 0x89789237u;
    static constexpr uint16_t kNoTimer = 0xFFFF;
    static constexpr int kReasonFailure = 1;
    static constexpr int kReasonFinished = 0;

    explicit ProtocolEngine(SystemServices services = defaultSystemServices());
    ~ProtocolEngine();
    ProtocolEngine(const ProtocolEngine &) = delete;
    ProtocolEngine &operator=(const ProtocolEngine &) = delete;

    int initialize(void *context, const ZncpHostConfig *config, const ZncpCallbacks *callbacks);
    int openTagList(int longTrailer);
    int addTagToList(unsigned list, int type, unsigned length, const void *value);
    int sendInitializingMessage(const unsigned char address[4], uint32_t deviceId, int list);
    int sendPacket(int session, int list, int final);
    int handleReceivedPacket(const void *datagram, unsigned length, const unsigned char source[4]);
    int closeSession(int session);
    const unsigned char *responseAddress(int session) const;

    void onRetransmitTimer(uint32_t slot);
    void onKeepAliveTimer(uint32_t slot);

private:
    struct Session {
        uint32_t busy = 0;
        uint32_t deviceId = 0;
        uint32_t sessionStamp = 0;  // 0: free
        uint16_t timer = kNoTimer;
        std::array<uint8_t, 4> address{};
        bool announced = false;
        uint16_t expectedSeq = 1;
        uint16_t nextSeq = 1;
        int current = -1;
        int queued = -1;
        // Tells this opening of the slot from a later one that a callback may have made.
        uint32_t opening = 0;
    };

    bool inUse(long session) const;
    bool stillOpen(unsigned slot, uint32_t opening) const;
    uint32_t drawSessionStamp() const;
    int submit(unsigned slot, int list, bool final);
    int buildHeader(unsigned slot, int list, bool final);
    int transmit(unsigned slot, int list);
    bool addressConfirmed(uint32_t ipv4, uint32_t deviceId) const;
    void endSession(unsigned slot, int reason);
    void startTimer(unsigned slot, unsigned milliseconds, ZncpTimerProc callback);
    void cancelTimer(unsigned slot);
    void deliverTags(unsigned slot, const uint8_t *area, unsigned length, uint8_t kind);

    SystemServices services_;
    bool initialized_ = false;
    void *context_ = nullptr;
    ZncpHostConfig host_{};
    ZncpCallbacks callbacks_{};
    TagListPool lists_;
    std::array<Session, kSessionCount> sessions_{};
    uint32_t openings_ = 0;
};

}  // namespace zncp
