// Construction, settings and start; the completion thread's hooks and the socket.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/async_udp_socket.h"
#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/devices/device_manager_internal.h"
#include "lanlocator/devices/zncp_api.h"
#include "platform/last_error.h"
#include "platform/tick_count.h"

#include <arpa/inet.h>
#include <new>

using namespace device_manager_detail;

// The request queue is handed a callable, so each request another thread queues reaches execute()
// on the completion thread with its type and two arguments.
CDeviceManager::CDeviceManager()
    : libraryName_(ZNCP_API::kLibraryName), broadcastAddress_(INADDR_BROADCAST), list_(kCapacity),
      writer_(*this), requests_(*this, kRequestKey, [this](int type, uintptr_t first, uintptr_t second) {
          return execute(type, first, second);
      })
{
}

CDeviceManager::~CDeviceManager()
{
    // The thread is stopped and the file written before the records are destroyed, so no callback
    // or final write still reads a destroyed record.
    stopAndWrite();
    list_.destroyAll();
}

bool CDeviceManager::stopAndWrite()
{
    // stop() runs even when start() never succeeded. In that case nothing is written and the
    // result is true.
    stop();
    if (!started_)
        return true;
    started_ = false;  // a file that was never read is never written
    return writeConfiguration();
}

void CDeviceManager::setFileListener(FileListener listener)
{
    writer_.setListener(std::move(listener));
}

void CDeviceManager::setWorkDirectory(const std::string &directory)
{
    workDirectory_ = directory;
}

std::string CDeviceManager::configurationPath() const
{
    // With no working directory the bare file name is used. Otherwise a slash is always inserted:
    // "/srv" gives "/srv/lanlocator.conf" and "/srv/" gives "/srv//lanlocator.conf".
    return workDirectory_.empty() ? std::string(kConfigFileName) : workDirectory_ + "/" + kConfigFileName;
}

void CDeviceManager::setBroadcastTarget(uint32_t address, uint16_t port)
{
    broadcastAddress_ = address;
    broadcastPort_ = port;
}

bool CDeviceManager::start()
{
    if (started_) {
        platform::setLastError(kErrorAlreadyStarted);
        return false;
    }
    // readConfiguration() also fails with the already-started error when the list is not empty, so
    // a second start() after a failed thread start needs the list emptied first.
    if (!readConfiguration())
        return false;
    // The result of this write is not checked: a failed write does not stop the start.
    writeConfiguration();  // the list as understood, at once
    if (!completion_thread::start()) {
        // The thread's error is saved around destroyAll() and set again, so the caller sees why
        // the thread failed. Emptying the list lets a later start() pass the count check.
        const uint32_t error = platform::lastError();
        list_.destroyAll();
        platform::setLastError(error);
        return false;
    }
    started_ = true;
    return true;
}

bool CDeviceManager::readConfiguration()
{
    if (count() != 0) {
        platform::setLastError(kErrorAlreadyStarted);
        return false;
    }
    // Space for the list is reserved before the file is loaded, so a lack of memory fails before
    // any reading.
    if (!list_.reserve()) {
        platform::setLastError(kErrorNoMemory);
        return false;
    }
    int error = 0;
    const std::optional<std::string> text = CConfigurationFile::load(configurationPath(), error);
    // The errno of a failed load is kept for configurationReadError(), and a successful load
    // resets it to 0, whatever parse() then does.
    readError_ = text ? 0 : error;
    if (!text) {
        platform::setLastError(platform::errorFromErrno(error));
        return false;
    }
    // The text goes to keepUnsaved() only when parse() returns true. In every successful read it
    // becomes the writer's known text.
    if (CConfigurationFile::parse(*this, *text))
        writer_.keepUnsaved(*text);
    writer_.setKnown(*text);
    return true;
}

// ---- the completion thread ----

bool CDeviceManager::initialise()
{
    if (!completion_thread::initialise())
        return false;
    // Steps run in order: base thread setup, the timer wheel, the request queue, then the socket.
    // A failure at any step returns false and leaves the cleanup to exit().
    if (!startTimerWheel())
        return false;
    requests_.threadStarted();
    // The socket's completions carry kSocketKey, which onPacket() uses to route them back to it.
    socket_ = std::make_unique<sockets::async_udp_socket>(port(), kSocketKey, this);
    if (!socket_->open(0))
        return false;  // exit() releases what was made; start() reports the error
    localPort_ = socket_->localPort();
    auto api = std::make_unique<ZNCP_API>(this);
    // A library that fails to load does not fail initialise(). The thread runs with apiLoaded_
    // false and no device registered.
    if (api->load(libraryName_.c_str(), eventCallback)) {
        api_ = std::move(api);
        apiLoaded_ = true;
        registerAll();
    }
    // Stamped here so the first stepTimers() measures elapsed ticks from the moment the thread is
    // ready.
    lastStep_ = platform::tickCount();
    return true;
}

int CDeviceManager::exit(int runResult)
{
    // Releases happen in the reverse order of initialise(), each safe when that step was never
    // reached: the library first, then the socket, the timer wheel and the request queue.
    api_.reset();
    apiLoaded_ = false;
    socket_.reset();
    localPort_ = 0;
    stopTimerWheel();
    requests_.threadEnded();
    return runResult;
}

bool CDeviceManager::onPacket(uint32_t bytes, uintptr_t key, platform::Overlapped *overlapped)
{
    // Completions are routed by key. Any other key is ignored, but the timers are still stepped.
    if (key == kSocketKey) {
        sockets::owned_overlapped::ownerOf(overlapped)->onPacket(bytes, overlapped);
    } else if (key == kRequestKey) {
        requests_.serve(overlapped);
    }
    // Stepping after every completion as well as on idle keeps timers moving while packets arrive
    // steadily.
    stepTimers();
    return true;
}

void CDeviceManager::onIdle()
{
    stepTimers();
}

int CDeviceManager::send(const void *datagram, unsigned length, uint32_t address, uint16_t port)
{
    if (!socket_)
        return -1;
    // The address and port go into sockaddr_in unconverted, so the caller passes both in network
    // order.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = address;
    // Address 0 marks a device whose address is unconfirmed. It is sent to the broadcast target,
    // and the port is replaced only when a broadcast port was set.
    if (address == 0) {
        to.sin_addr.s_addr = broadcastAddress_;
        if (broadcastPort_)
            to.sin_port = broadcastPort_;
    }
    if (socket_->sendTo(datagram, length, to) >= 0)
        return 0;
    const uint32_t error = platform::lastError();
    // A send that is in progress or pending counts as sent. Every other error returns -1.
    return error == platform::kErrorInProgress || error == platform::kErrorIoPending ? 0 : -1;
}

void CDeviceManager::datagramReceived(uint32_t address, uint16_t port, const uint8_t *data, unsigned length)
{
    // Datagrams arriving while no library is loaded are dropped.
    if (api_)
        api_->ZNCPH_UDP_HandleReceivedPacket(data, length, address, port, 0);
}

bool CDeviceManager::writeConfiguration()
{
    return writer_.write();
}

bool CDeviceManager::writeConfiguration(const credentials::CCredentialStore &store)
{
    return writer_.writeSealedUnder(store);
}

int CDeviceManager::lastWriteError() const
{
    return writer_.lastError();
}

bool CDeviceManager::anyWriteFailed() const
{
    return writer_.anyFailed();
}
