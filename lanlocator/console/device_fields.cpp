/*
 * Checks the FIELD=VALUE pairs of the device commands and writes them into a DeviceConfiguration,
 * and reads a device key and a hexadecimal device identifier from text. applyDeviceFields works on
 * a copy of the configuration, so a refused value leaves the caller's block untouched. Each field
 * goes through a small parser: decimal for numbers, dottedAddress and isUnicast for addresses,
 * modelOf for models, nameFits for names. The reason for a refusal is built from resource strings.
 * The key is applied after all fields, and the copy is normalised before it replaces the caller's
 * configuration.
 */
#include "lanlocator/console/device_fields.h"

#include "lanlocator/devices/model_table.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "qscrt/str_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ids = resources::ids;

namespace {

constexpr uint32_t kMaxTimeoutSeconds = 86400;  // the most the device layer polls with
constexpr unsigned long kMaxPort = 65535;
constexpr int kIpv4Parts = 4;
constexpr size_t kMaxOctetDigits = 3;
constexpr unsigned kMaxOctet = 255;
constexpr size_t kIdentifierDigits = 8;

std::string text(uint32_t id)
{
    return resources::loadString(id).value_or(std::string());
}

// A decimal number without sign or blanks, at most `max`.
std::optional<unsigned long> decimal(const std::string &value, unsigned long max)
{
    // The digit check runs first so that strtoul never accepts a sign, blanks or a "0x" prefix.
    // errno catches values beyond unsigned long, and max catches the rest: "300" with max 255
    // gives nullopt.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
    if (errno || n > max)
        return std::nullopt;
    return n;
}

bool hasControlCharacter(const std::string &s)
{
    // Bytes below 0x20 and DEL count as control characters; bytes of 0x80 and above pass, because
    // c is unsigned.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// What the file can hold and read back as it was.
bool nameFits(const std::string &name)
{
    // The length bound is the configuration's name limit. Neither end may be a blank, and no byte
    // may be a control character.
    return !name.empty() && name.size() <= DeviceConfiguration::kMaxNameLength &&
           !hasControlCharacter(name) && !isBlank(name.front()) && !isBlank(name.back());
}

// A model by its list text, one of the models that text names, or its display name.
const DeviceModel *modelOf(const std::string &value)
{
    for (const DeviceModel &m : deviceModels()) {
        if (st_stricmp(m.listText, value.c_str()) == 0 ||
            st_stricmp(text(m.nameId).c_str(), value.c_str()) == 0)
            return &m;
        const std::string list = m.listText;
        // Splits listText at each '/'. With "A/B" (size 3), from is 0 and the part is "A", then
        // from is 2 and the part is "B", then from is 4 and the loop ends. An empty list still
        // tries one empty part.
        for (size_t from = 0; from <= list.size();) {
            const size_t slash = std::min(list.find('/', from), list.size());
            if (st_stricmp(list.substr(from, slash - from).c_str(), value.c_str()) == 0)
                return &m;
            from = slash + 1;
        }
    }
    return nullptr;
}

std::string modelsOffered()
{
    std::string list;
    // Every model's list text, joined with ", ", for the message that refuses an unknown model.
    for (const DeviceModel &m : deviceModels())
        list += (list.empty() ? "" : ", ") + std::string(m.listText);
    return list;
}

// Four numbers of 0..255 as the dialog's address field takes them; nullopt otherwise.
std::optional<uint32_t> dottedAddress(const std::string &value)
{
    uint32_t host = 0;
    int parts = 0;
    for (size_t from = 0; from <= value.size(); ++parts) {
        const size_t dot = std::min(value.find('.', from), value.size());
        const std::string part = value.substr(from, dot - from);
        const std::optional<unsigned long> octet = decimal(part, kMaxOctet);
        if (!octet || part.size() > kMaxOctetDigits || parts == kIpv4Parts)
            return std::nullopt;
        host = host << 8 | uint32_t(*octet);
        from = dot + 1;
    }
    if (parts != kIpv4Parts)
        return std::nullopt;
    return htonl(host);
}

// A device answers on its own address: not the "this network" block, a multicast or reserved
// address, nor the limited broadcast.
bool isUnicast(uint32_t networkOrder)
{
    const uint32_t first = ntohl(networkOrder) >> 24;
    return first != 0 && first < 224;
}

// Stores the reason and yields false, so each refusal in applyDeviceFields is a single return.
bool refuse(std::string &reason, std::string text)
{
    reason = std::move(text);
    return false;
}

}  // namespace

std::optional<std::string> deviceKeyOf(std::string text)
{
    // Takes off one "\n" and then one "\r", so a piped "\r\n" line end goes as well.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.empty() || text.size() > DeviceConfiguration::kMaxKeyLength || hasControlCharacter(text))
        return std::nullopt;
    return text;
}

std::optional<uint32_t> deviceIdentifierOf(const std::string &text)
{
    std::string digits = text;
    // The prefix is stripped only when digits follow it, so "0x" on its own fails the length test.
    // Exactly eight hex digits always fit 32 bits: "0xE3140065" gives 0xE3140065.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.size() != kIdentifierDigits ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
}

bool applyDeviceFields(const DeviceFieldList &fields, const std::optional<std::string> &key,
                       DeviceConfiguration &config, std::string &reason)
{
    // All changes go to c, and config is assigned only after every field and the key have passed.
    DeviceConfiguration c = config;
    for (const auto &[field, value] : fields) {
        // A field name not matched below is passed over, so "key" among the fields changes nothing
        // here.
        if (field == "name") {
            if (!nameFits(value))
                return refuse(reason, text(ids::kDeviceNameRefused));
            // The whole name field is zeroed first so a shorter name leaves no tail of the old
            // one; nameFits has already bounded the size.
            std::memset(c.name, 0, sizeof c.name);
            std::memcpy(c.name, value.data(), value.size());
        } else if (field == "model") {
            const DeviceModel *model = modelOf(value);
            if (!model)
                return refuse(reason, resources::formatString(ids::kModelRefused, value, modelsOffered()));
            c.modelCode = model->code;
        } else if (field == "factory") {
            const std::optional<unsigned long> n = decimal(value, UINT32_MAX);
            if (!n || *n == 0)
                return refuse(reason, resources::formatString(ids::kFactoryNumberRefused, value));
            c.factoryNumber = uint32_t(*n);
        } else if (field == "address") {
            // An empty value clears the address to 0 and skips the unicast check. Any other value
            // must be a dotted address and unicast.
            const std::optional<uint32_t> address = value.empty() ? 0 : dottedAddress(value);
            if (!address)
                return refuse(reason, text(ids::kAddressHint));
            if (!value.empty() && !isUnicast(*address))
                return refuse(reason, resources::formatString(ids::kAddressNotUnicast, value));
            c.address = *address;
        } else if (field == "port") {
            const std::optional<unsigned long> port = decimal(value, kMaxPort);
            if (!port || *port == 0)
                return refuse(reason, resources::formatString(ids::kPortRefused, value));
            // The file keeps no port, so another one would be lost at the next start.
            if (*port != DeviceConfiguration::kDefaultPort)
                return refuse(reason,
                              resources::formatString(ids::kPortNotKept, DeviceConfiguration::kDefaultPort,
                                                      DeviceConfiguration::kDefaultPort));
            // Only the default port gets this far; it is stored in network order, as the listing
            // reads it back with ntohs.
            c.port = htons(uint16_t(*port));
        } else if (field == "timeout") {
            const std::optional<unsigned long> seconds = decimal(value, kMaxTimeoutSeconds);
            if (!seconds || *seconds == 0)
                return refuse(reason,
                              resources::formatString(ids::kTimeoutRefused, kMaxTimeoutSeconds, value));
            c.timeout = uint32_t(*seconds);
        } else if (field == "enabled") {
            if (value != "0" && value != "1")
                return refuse(reason, resources::formatString(ids::kEnabledRefused, value));
            // Only the exact texts "0" and "1" are accepted.
            c.enabled = value == "1" ? 1 : 0;
        }
    }
    if (key) {
        // The key is checked again here, so a caller passing a raw key still has its line end
        // taken off and an unfit key refused.
        const std::optional<std::string> checked = deviceKeyOf(*key);
        if (!checked)
            return refuse(
                reason, resources::formatString(ids::kDeviceKeyRefused, DeviceConfiguration::kMaxKeyLength));
        std::memset(c.key, 0, sizeof c.key);
        std::memcpy(c.key, checked->data(), checked->size());
    }
    c.normalise();
    config = c;
    return true;
}
