/*
 * Builds and normalises device configurations and implements the record's locked accessors and
 * change callback. The accessors copy fields under the record lock and normalise the copy, so
 * callers get a consistent deviceId while the stored block is left untouched.
 */
#include "lanlocator/devices/device_record.h"

#include "lanlocator/devices/model_table.h"
#include "zncp_lib/device_identity.h"
#include "zncp_lib/device_mac.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

DeviceConfiguration DeviceConfiguration::defaults()
{
    DeviceConfiguration c;
    // The whole block, padding included, is zeroed because operator== compares the bytes with
    // memcmp.
    std::memset(&c, 0, sizeof c);
    const std::string key = defaultDeviceKey();
    std::memcpy(c.key, key.data(), std::min(key.size(), kMaxKeyLength));
    c.enabled = 1;
    c.timeout = kDefaultTimeout;
    c.port = htons(kDefaultPort);
    c.modelCode = defaultDeviceModel().code;
    c.factoryNumber = kDefaultFactoryNumber;
    c.normalise();
    return c;
}

void DeviceConfiguration::normalise()
{
    if (timeout == 0)
        timeout = kDefaultTimeout;
    if (factoryNumber == 0)
        factoryNumber = kDefaultFactoryNumber;
    // Forcing the last bytes to zero keeps name and key terminated even when they are full.
    name[kMaxNameLength] = 0;
    key[kMaxKeyLength] = 0;
    // deviceId is recomputed here from the model code and factory number, so it follows any change
    // to them.
    deviceId = zncp::deviceIdentifier(modelCode, factoryNumber);
}

bool DeviceConfiguration::isDemo() const
{
    return factoryNumber == zncp::kDemoFactoryNumber;
}

bool DeviceConfiguration::operator==(const DeviceConfiguration &other) const
{
    return std::memcmp(this, &other, sizeof other) == 0;
}

CDeviceRecord::CDeviceRecord(CDeviceManager *owner)
    : manager(owner), eventLog(&logLock), parameterList(&logLock), config(DeviceConfiguration::defaults())
{
    timers.fill(kNoTimer);
    stateHistory.add(DeviceStatistics::unixTimeMs(), state);
}

void CDeviceRecord::setChangeCallback(ChangeCallback callback, uintptr_t data)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    changeCallback_ = callback;
    changeData_ = data;
}

void CDeviceRecord::notifyChanged()
{
    // The callback and its data are copied under the lock and called after the lock is released,
    // so the callback does not run while this lock is held.
    ChangeCallback callback;
    uintptr_t data;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        callback = changeCallback_;
        data = changeData_;
    }
    if (callback)
        callback(this, data);
}

DeviceConfiguration CDeviceRecord::configuration() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    DeviceConfiguration copy = config;
    copy.normalise();
    return copy;
}

int CDeviceRecord::currentState() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return state;
}

DeviceParameters CDeviceRecord::parameters() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    DeviceParameters p{config, state, lastAddress, reported};
    p.config.normalise();
    return p;
}

std::string deviceMacText(uint32_t deviceId)
{
    const zncp::MacAddress mac = zncp::deviceMac(deviceId);
    // Six two-digit hex bytes and five colons take 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}
