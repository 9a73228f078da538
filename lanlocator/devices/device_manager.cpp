// Construction, settings and start; the completion thread's hooks and the socket.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/async_udp_socket.h"
#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/devices/device_manager_internal.h"
#include "lanlocator/devices/zncp_api.h"
#include "platform/last_error.h"
#include "platform/tick_count.h"

#include <arpa/inet.h>
#include <new>

using namespace device_manager_detail;

CDeviceManager::CDeviceManager()
    : m_libraryName(ZNCP_API::kLibraryName), m_broadcastAddress(INADDR_BROADCAST), m_slots(kCapacity, nullptr)
{
}

CDeviceManager::~CDeviceManager()
{
    stopAndWrite();
    destroyAllRecords();
}

bool CDeviceManager::stopAndWrite()
{
    stop();
    if (!m_started)
        return true;
    m_started = false;  // a file that was never read is never written
    return writeConfiguration();
}

void CDeviceManager::setFileListener(FileListener listener)
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    m_fileListener = std::move(listener);
}

void CDeviceManager::setWorkDirectory(const std::string &directory)
{
    m_workDirectory = directory;
}

std::string CDeviceManager::configurationPath() const
{
    return m_workDirectory.empty() ? std::string(kConfigFileName) : m_workDirectory + "/" + kConfigFileName;
}

void CDeviceManager::setBroadcastTarget(uint32_t address, uint16_t port)
{
    m_broadcastAddress = address;
    m_broadcastPort = port;
}

bool CDeviceManager::start()
{
    if (m_started) {
        platform::setLastError(kErrorAlreadyStarted);
        return false;
    }
    if (!readConfiguration())
        return false;
    writeConfiguration();  // the list as understood, at once
    if (!completion_thread::start()) {
        const uint32_t error = platform::lastError();
        destroyAllRecords();
        platform::setLastError(error);
        return false;
    }
    m_started = true;
    return true;
}

bool CDeviceManager::readConfiguration()
{
    if (count() != 0) {
        platform::setLastError(kErrorAlreadyStarted);
        return false;
    }
    try {
        m_records.reserve(kCapacity);
    } catch (const std::bad_alloc &) {
        platform::setLastError(kErrorNoMemory);
        return false;
    }
    int error = 0;
    const std::optional<std::string> text = CConfigurationFile::load(configurationPath(), error);
    m_readError = text ? 0 : error;
    if (!text) {
        platform::setLastError(platform::errorFromErrno(error));
        return false;
    }
    if (CConfigurationFile::parse(*this, *text)) {
        std::lock_guard<std::mutex> guard(m_fileLock);
        m_unsavedText = *text;
    }
    return true;
}

// ---- the completion thread ----

bool CDeviceManager::initialise()
{
    if (!completion_thread::initialise())
        return false;
    if (!startTimerWheel())
        return false;
    m_socket = std::make_unique<sockets::async_udp_socket>(port(), kSocketKey, this);
    if (!m_socket->open(0))
        return false;  // exit() releases what was made; start() reports the error
    m_localPort = m_socket->localPort();
    auto api = std::make_unique<ZNCP_API>(this);
    if (api->load(m_libraryName.c_str(), eventCallback)) {
        m_api = std::move(api);
        m_apiLoaded = true;
        registerAll();
    }
    m_lastStep = platform::tickCount();
    return true;
}

int CDeviceManager::exit(int runResult)
{
    m_api.reset();
    m_apiLoaded = false;
    m_socket.reset();
    m_localPort = 0;
    stopTimerWheel();
    m_threadEnded = true;
    return runResult;
}

bool CDeviceManager::onPacket(uint32_t bytes, uintptr_t key, platform::Overlapped *overlapped)
{
    if (key == kSocketKey) {
        sockets::owned_overlapped::ownerOf(overlapped)->onPacket(bytes, overlapped);
    } else if (key == kRequestKey) {
        serveRequest(overlapped);
    }
    stepTimers();
    return true;
}

void CDeviceManager::onIdle()
{
    stepTimers();
}

int CDeviceManager::send(const void *datagram, unsigned length, uint32_t address, uint16_t port)
{
    if (!m_socket)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = address;
    if (address == 0) {
        to.sin_addr.s_addr = m_broadcastAddress;
        if (m_broadcastPort)
            to.sin_port = m_broadcastPort;
    }
    if (m_socket->sendTo(datagram, length, to) >= 0)
        return 0;
    const uint32_t error = platform::lastError();
    return error == platform::kErrorInProgress || error == platform::kErrorIoPending ? 0 : -1;
}

void CDeviceManager::datagramReceived(uint32_t address, uint16_t port, const uint8_t *data, unsigned length)
{
    if (m_api)
        m_api->ZNCPH_UDP_HandleReceivedPacket(data, length, address, port, 0);
}

bool CDeviceManager::writeConfiguration()
{
    return writeFile(credentials::credentialStore(), true);
}

bool CDeviceManager::writeConfiguration(const credentials::CCredentialStore &store)
{
    return writeFile(store, false);
}

bool CDeviceManager::writeFile(const credentials::CCredentialStore &store, bool told)
{
    std::vector<FileEvent> events;
    FileListener listener;
    bool written = false;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        if (m_writesHeld)
            return true;
        listener = m_fileListener;
        const std::string path = configurationPath();
        int error = 0;
        if (m_unsavedText) {
            // What the list lacks survives in the backup, or the file is not replaced.
            if (std::optional<std::string> backup =
                    CConfigurationFile::keepBackup(path, *m_unsavedText, error)) {
                m_unsavedText.reset();
                events.push_back({FileEvent::kBackupKept, *backup});
            }
        }
        written = !m_unsavedText && CConfigurationFile::write(*this, store, error);
        if (!written)
            m_lastWriteError = error;
        if (told && written) {
            m_writeFailing = false;
        } else if (told) {
            m_anyWriteFailed = true;
            if (!m_writeFailing)
                events.push_back({FileEvent::kWriteFailed, path, error});
            m_writeFailing = true;
        }
    }
    if (listener)
        for (const FileEvent &event : events)
            listener(event);
    return written;
}

void CDeviceManager::tellFileEvent(const FileEvent &event)
{
    FileListener listener;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        listener = m_fileListener;
    }
    if (listener)
        listener(event);
}

int CDeviceManager::lastWriteError() const
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    return m_lastWriteError;
}

bool CDeviceManager::anyWriteFailed() const
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    return m_anyWriteFailed;
}
