/*
 * Gives each thread its own XThreadState. It is created once, under a lock, in a process-wide map,
 * and later calls find it through a thread-local pointer without locking.
 */
#include "lanlocator/framework/x_thread_state.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

XThreadState &XThreadState::current_thread()
{
    static std::mutex lock;
    static std::map<std::thread::id, std::unique_ptr<XThreadState>> states;
    thread_local XThreadState *mine = nullptr;
    if (!mine) {
        std::lock_guard<std::mutex> guard(lock);
        auto &slot = states[std::this_thread::get_id()];
        if (!slot)
            slot = std::make_unique<XThreadState>();
        mine = slot.get();
    }
    return *mine;
}
