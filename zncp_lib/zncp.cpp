// The library's exported functions: thin entries into the one process-wide engine.
#include "zncp_lib/zncp.h"

#include "zncp_lib/protocol_engine.h"

namespace {

// Every exported entry reaches the same engine through this accessor. The function-local static is
// built on the first call, whichever entry makes it, and lives until the process exits.
zncp::ProtocolEngine &engine()
{
    static zncp::ProtocolEngine instance;
    return instance;
}

}  // namespace

extern "C" {

// The second parameter is unnamed and not forwarded, so any value has the same effect.
int ZNCP_Initialize(void *context, int, const ZncpHostConfig *config, const ZncpCallbacks *callbacks)
{
    return engine().initialize(context, config, callbacks);
}

int ZNCP_OpenTagList(int longTrailer)
{
    return engine().openTagList(longTrailer);
}

int ZNCP_AddTagToList(unsigned list, int type, unsigned length, const void *value)
{
    return engine().addTagToList(list, type, length, value);
}

// The parameter is unnamed, so the handle is not even checked before the fixed -1.
int ZNCP_CloseTagList(int)
{
    return -1;
}

int ZNCP_SendInitializingMessage(const unsigned char address[4], uint32_t deviceId, int list)
{
    return engine().sendInitializingMessage(address, deviceId, list);
}

int ZNCP_SendPacket_Host(int session, int list, int final)
{
    return engine().sendPacket(session, list, final);
}

int ZNCP_HandleReceivedPacket(const void *datagram, unsigned length, const unsigned char source[4])
{
    return engine().handleReceivedPacket(datagram, length, source);
}

int ZNCP_CloseSession(int session)
{
    return engine().closeSession(session);
}

const unsigned char *ZNCP_GetResponseIP(int session)
{
    return engine().responseAddress(session);
}

}  // extern "C"
