// libzncp_lib.so leaves the process with its last user. A host that loads the switch library
// again then gets a fresh protocol library; one that stayed behind would still be initialised
// and refuse the new host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "zncp_lib/zncp.h"

namespace {

// Looks for the library in the directory named by QV_BIN_DIR, or in the current directory when
// that variable is unset.
std::string libraryPath()
{
    const char *bin = std::getenv("QV_BIN_DIR");
    return std::string(bin ? bin : ".") + "/libzncp_lib.so";
}

// Host send hook: counts each packet through the int that Initialize received as its context (here
// &sends) and reports success with 0.
int countSends(void *context, const void *, unsigned, uint32_t, uint16_t, int)
{
    ++*static_cast<int *>(context);
    return 0;
}
// Timer and look-up stubs: no timer ever fires, handles pass straight through, and the key look-up
// always answers -1.
uint16_t timerStart(void *, unsigned, ZncpTimerProc, uint32_t)
{
    return 1;
}
uint16_t timerRestart(void *, uint16_t handle, unsigned)
{
    return handle;
}
uint16_t timerCancel(void *, uint16_t handle)
{
    return handle;
}
int keyLookup(unsigned char *, uint32_t)
{
    return -1;
}
int onTag(int, int, unsigned, const unsigned char *, uint32_t)
{
    return 0;
}
int onSession(int)
{
    return 0;
}
int onBegin(int, int)
{
    return 0;
}

// Resolves a symbol and casts it to the exported function's own type; a missing name gives a null
// pointer, which the ASSERT_TRUE in the worker catches.
template <typename Function>
Function entry(void *library, const char *name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

TEST(LibraryUnload, NothingKeepsTheLibraryLoadedAfterASendToAKnownAddressOnAThreadOfItsOwn)
{
    const std::string path = libraryPath();
    // RTLD_NOLOAD only reports an existing mapping, so a non-null result here would mean something
    // else already holds the library and the final check could prove nothing.
    ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "not loaded yet";
    int sends = 0;
    // Loading, sending, closing and unloading all happen on a separate thread, which has ended
    // before the library is checked.
    std::thread worker([&] {
        void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto initialize = entry<decltype(&ZNCP_Initialize)>(library, "ZNCP_Initialize");
        auto open = entry<decltype(&ZNCP_SendInitializingMessage)>(library, "ZNCP_SendInitializingMessage");
        auto close = entry<decltype(&ZNCP_CloseSession)>(library, "ZNCP_CloseSession");
        ASSERT_TRUE(initialize && open && close);
        ZncpHostConfig config{sizeof config, countSends, timerStart, timerRestart,
                              timerCancel,   nullptr,    nullptr,    keyLookup};
        ZncpCallbacks callbacks{sizeof callbacks, nullptr, nullptr, onTag, onBegin, onSession};
        ASSERT_EQ(initialize(&sends, 0, &config, &callbacks), 0);
        // A non-zero address: the send asks the neighbour table on this thread.
        const unsigned char loopback[4] = {127, 0, 0, 1};
        // List -1 opens session 0 with an empty packet; 0 means the send succeeded.
        ASSERT_EQ(open(loopback, 0xE3140065, -1), 0);
        close(0);
        dlclose(library);
    });
    worker.join();
    // Exactly one packet went through the host's send hook, so the send really ran before the
    // unload.
    EXPECT_EQ(sends, 1);
    void *left = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(left, nullptr) << "still loaded after its last dlclose";
    // The NOLOAD check itself took a reference; dropping it keeps this test from holding the
    // library.
    if (left)
        dlclose(left);
}

}  // namespace
