#pragma once
#include <unordered_map>

#include "lanlocator/framework/x_message.h"

class XWnd;

// What the framework keeps per UI thread: the windows it knows, the object being created
// and the message being processed.
struct XThreadState {
    std::unordered_map<const QWidget *, XWnd *> windows;
    XWnd *creating = nullptr;
    XMessage current;
    int dispatchDepth = 0;  // > 0 while an event of a known window is being handled

    // The state of the calling thread (created on first use).
    static XThreadState &current_thread();
};
