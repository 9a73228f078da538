#pragma once
#include "lanlocator/devices/x_thread.h"
#include "platform/completion_port.h"

#include <memory>

namespace threads {

// A worker thread that waits on its own completion port and hands every packet
// to onPacket; when nothing arrives within waitTime() it calls onIdle.
class completion_thread : public XThread {
public:
    // Key of the stop packet; the stop marker with any other key is ignored.
    static constexpr uintptr_t kStopKey = 0xFFFF0001u;

    ~completion_thread() override;

    // Creates the port and starts the thread; false (last error set) when either
    // fails or the thread's initialise refuses.
    bool start();
    // Posts the stop marker, waits for the thread and closes the port.
    void stop();

    platform::CompletionPort *port() const { return port_.get(); }
    bool post(uint32_t bytes, uintptr_t key, platform::Overlapped *overlapped);

protected:
    int run() override;
    bool initialise() override;
    // False ends the loop with result 0.
    virtual bool onPacket(uint32_t bytes, uintptr_t key, platform::Overlapped *overlapped);
    virtual void onIdle() {}
    // Milliseconds to wait for a packet; -1 waits for ever.
    virtual int waitTime() { return -1; }

    platform::Overlapped *stopMarker() { return &stopMarker_; }

private:
    std::unique_ptr<platform::CompletionPort> port_;
    platform::Overlapped stopMarker_;
};

}  // namespace threads
