/*
 * Parses INI text a line at a time. Each line is cut in place into section, key and value, and
 * every key = value pair goes with the current section to the caller's on_value callback.
 * st_load_ini_file reads lines from a file with fgets; st_parse_ini_file copies them out of a
 * string into the context's line buffer. Both keep a section buffer that header lines overwrite,
 * and both stop at the first non-zero callback result. The remaining functions turn value texts
 * into numbers, flags, network-order ports and addresses, table indexes and list items, falling
 * back to a default.
 */
#include "qscrt/ini.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "qscrt/inet_addr.h"
#include "qscrt/str_util.h"

namespace {

// Longest address text ini_get_whole_net_addr takes before the ':' (plus NUL).
constexpr unsigned kAddressTextSize = 128;
constexpr unsigned kPortTextSize = 32;
// Scratch item of ini_get_int_from_list: items are cut at 63 characters.
constexpr unsigned kNumberItemSize = 64;

// The array position is the returned value, so the null entries leave 0 and 4 unmatched while the
// names keep their indexes.
constexpr const char *kCodecNames[] = {nullptr, "gsm0610", "711u", "711a", nullptr,
                                       "0610",  "729",     "723m", "723a"};
constexpr const char *kProtocolNames[] = {"isp", "sip", "h323"};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// A line buffer of one byte holds no character: the readers could never advance.
bool contextUsable(const ini_context *ctx)
{
    return ctx && ctx->line_buf && ctx->line_buf_size >= 2;
}

// Unsigned decimal the way "%u" reads it.
bool readUnsigned(const char *text, uint32_t *value)
{
    unsigned v = 0;
    // sscanf skips leading white space and stops at the first non-digit, so "12abc" reads as 12.
    if (!text || sscanf(text, "%u", &v) != 1)
        return false;
    *value = v;
    return true;
}

unsigned lookupName(const char *text, const char *const *names, unsigned count, unsigned def)
{
    if (!text)
        return def;
    for (unsigned i = 0; i < count; ++i)
        if (names[i] && st_stricmp(text, names[i]) == 0)
            return i;
    return def;
}

bool isListBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

extern "C" {

int st_parse_ini_string(char *section, int section_size, char *line, ini_context *ctx)
{
    if (!line || !ctx)
        return 0;
    // Before the '=', blanks end the key and a '[' may open a header. After the '=', blanks inside
    // the value are kept and only trailing white space is cut at the end.
    bool valuePhase = false;
    bool header = false;
    bool sawEquals = false;
    char *key = nullptr;
    char *value = nullptr;
    char *name = nullptr;

    for (char *p = line; *p; ++p) {
        const char c = *p;
        if (isBlank(c)) {
            // Blanks before the '=' become terminators, so "a b = c" leaves the key "a".
            if (!valuePhase && !header)
                *p = '\0';
        } else if (isLineEnd(c)) {
            *p = '\0';
            break;
        } else if (c == '=') {
            if (!valuePhase && !header) {
                *p = '\0';
                valuePhase = true;
                sawEquals = true;
            }
        } else if (c == '[') {
            // A '[' opens a header only before any key character, so "a[1]=x" keeps the brackets
            // in the key "a[1]".
            if (!valuePhase && !header && !key) {
                *p = '\0';
                header = true;
                name = p + 1;
            }
        } else if (c == ']') {
            if (header && !valuePhase) {
                *p = '\0';
                if (section && section_size > 0) {
                    // The name is cut to section_size - 1 characters, 255 with
                    // INI_SECTION_BUF_SIZE. Whatever follows the ']' on that line is ignored.
                    const size_t len = strnlen(name, size_t(section_size) - 1);
                    memcpy(section, name, len);
                    section[len] = '\0';
                }
                return 0;
            }
        } else if (!header) {
            if (!valuePhase && !key) {
                // The comment character starts a comment only as the first non-blank character;
                // later it stays part of the key or value.
                if (ctx->comment_char && c == ctx->comment_char) {
                    *p = '\0';
                    break;
                }
                key = p;
            } else if (valuePhase && !value) {
                value = p;
            }
        }
    }

    // Blank lines, headers without ']' and lines without a key or '=' produce no call.
    if (!sawEquals || !key || !ctx->on_value)
        return 0;
    if (value) {
        char *end = value + strlen(value);
        while (end > value && isspace(static_cast<unsigned char>(end[-1])))
            *--end = '\0';
    } else {
        // A key with no value gets the empty string at the key's own terminator, so "k =" passes
        // value "".
        value = key + strlen(key);  // the empty string
    }
    return ctx->on_value(ctx->user_value, section ? section : "", key, value);
}

int st_load_ini_file(const char *path, ini_context *ctx)
{
    if (!contextUsable(ctx))
        return -2;
    FILE *file = path ? fopen(path, "r") : nullptr;
    if (!file)
        return -1;
    char section[INI_SECTION_BUF_SIZE] = "";
    int result = 0;
    // fgets takes an int size, so a larger buffer is clamped.
    const int room = ctx->line_buf_size > unsigned(INT_MAX) ? INT_MAX : int(ctx->line_buf_size);
    // A line longer than the buffer comes back in pieces, and each piece is parsed as a line of
    // its own.
    while (result == 0 && fgets(ctx->line_buf, room, file))
        result = st_parse_ini_string(section, sizeof section, ctx->line_buf, ctx);
    fclose(file);
    return result;
}

int st_parse_ini_file(const char *text, ini_context *ctx)
{
    if (!text || !contextUsable(ctx))
        return -1;
    char section[INI_SECTION_BUF_SIZE] = "";
    // One byte of the buffer is kept for the terminator.
    const size_t room = ctx->line_buf_size - 1;
    while (*text) {
        size_t len = 0;
        while (len < room && text[len] && !isLineEnd(text[len]))
            ++len;
        memcpy(ctx->line_buf, text, len);
        ctx->line_buf[len] = '\0';
        text += len;
        // When the copy stopped on a full buffer, the next character starts the next piece. With
        // CR LF, the LF is left for the next pass, where it gives an empty line that is skipped.
        if (len < room && isLineEnd(*text))
            ++text;  // the one line end that stopped the copy
        if (len == 0)
            continue;
        const int result = st_parse_ini_string(section, sizeof section, ctx->line_buf, ctx);
        if (result != 0)
            return result;
    }
    return 0;
}

uint32_t ini_get_int_value(const char *text, uint32_t def)
{
    uint32_t value;
    return readUnsigned(text, &value) ? value : def;
}

int ini_get_bool_value(const char *text, int def)
{
    if (text) {
        for (const char *word : {"yes", "true", "on"})
            if (st_stricmp(text, word) == 0)
                return 1;
        for (const char *word : {"no", "false", "off"})
            if (st_stricmp(text, word) == 0)
                return 0;
    }
    // Anything else goes through the number reader: "2" gives 1, and "x" gives def reduced to 0 or
    // 1.
    return ini_get_int_value(text, uint32_t(def)) != 0 ? 1 : 0;
}

uint16_t ini_get_net_port(const char *text, uint16_t def_port)
{
    uint32_t value = 0;
    // Only the low 16 bits are kept, so 65537 becomes port 1.
    uint16_t port = readUnsigned(text, &value) ? uint16_t(value & 0xFFFF) : 0;
    if (port == 0)
        port = def_port;
    return htons(port);
}

uint32_t ini_get_net_addr(const char *text, const char *def_addr)
{
    // inetaddr gives 0 for empty text, and that 0 is what selects the default.
    const uint32_t addr = inetaddr(text ? text : "");
    if (addr == 0 && def_addr)
        return inetaddr(def_addr);
    return addr;
}

uint32_t ini_get_whole_net_addr(const char *text, const char *def_addr, uint16_t *port, uint16_t def_port)
{
    char addressText[kAddressTextSize];
    char portText[kPortTextSize];
    // The address is the text before the first ':', and the port is the item after it. A missing
    // or empty port leaves the default.
    const char *rest = ini_get_value_from_list(text, addressText, sizeof addressText, ":");
    uint16_t netPort = htons(def_port);
    if (rest && ini_get_value_from_list(rest, portText, sizeof portText, ":"))
        netPort = ini_get_net_port(portText, def_port);
    if (port)
        *port = netPort;
    return ini_get_net_addr(addressText, def_addr);
}

unsigned ini_get_codec_value(const char *text, unsigned def)
{
    return lookupName(text, kCodecNames, sizeof kCodecNames / sizeof *kCodecNames, def);
}

unsigned ini_get_protocol_value(const char *text, unsigned def)
{
    return lookupName(text, kProtocolNames, sizeof kProtocolNames / sizeof *kProtocolNames, def);
}

const char *ini_get_value_from_list(const char *list, char *dst, unsigned size, const char *delims)
{
    if (!list || !*list) {
        if (dst && size)
            dst[0] = '\0';
        return nullptr;
    }
    // strcspn counts up to the first delimiter or the end. The item is then trimmed of blanks and
    // line ends on both sides and cut to size - 1 characters.
    const size_t len = strcspn(list, delims ? delims : INI_LIST_DELIMITERS);
    if (dst && size) {
        const char *begin = list;
        const char *end = list + len;
        while (begin < end && isListBlank(*begin))
            ++begin;
        while (end > begin && isListBlank(end[-1]))
            --end;
        size_t copied = size_t(end - begin);
        if (copied > size - 1)
            copied = size - 1;
        memcpy(dst, begin, copied);
        dst[copied] = '\0';
    }
    // Only one delimiter is skipped, so "a,,b" gives "a", then an empty item, then "b". At the end
    // the empty rest is returned, and the call after that gives null.
    return list[len] ? list + len + 1 : list + len;
}

int ini_get_string_list(const char *list, char **dst, int count, unsigned size, const char *delims)
{
    if (!dst)
        return 0;
    int taken = 0;
    for (int i = 0; i < count; ++i) {
        if (dst[i] && size)
            dst[i][0] = '\0';
        if (!list)
            continue;
        // Once the list runs out, the remaining buffers are still emptied but not counted.
        list = ini_get_value_from_list(list, dst[i], size, delims);
        if (list)
            ++taken;
    }
    return taken;
}

const char *ini_get_int_from_list(const char *list, uint32_t *value, const char *delims)
{
    char item[kNumberItemSize];
    // Items that are not numbers are skipped. Only the first 63 characters of an item are read.
    while ((list = ini_get_value_from_list(list, item, sizeof item, delims))) {
        uint32_t number;
        if (readUnsigned(item, &number)) {
            if (value)
                *value = number;
            return list;
        }
    }
    return nullptr;
}

int ini_get_pairs(const char *text, ini_pair_callback on_pair, void *user_value)
{
    if (!text)
        return 0;
    int pairs = 0;
    // Every CR, LF and empty line is a plain separator: a pair never spans two lines.
    const char *line = text;
    while (*line) {
        const char *end = line;
        while (*end && !isLineEnd(*end))
            ++end;
        const char *key = line;
        // Leading blanks and '=' signs are skipped, so "==a=b" gives key "a" and value "b". The
        // key length runs up to the '=' and includes any blanks just before it.
        while (key < end && (isBlank(*key) || *key == '='))
            ++key;
        const char *equals =
            key < end ? static_cast<const char *>(memchr(key, '=', size_t(end - key))) : nullptr;
        if (equals) {
            const char *value = equals + 1;
            while (value < end && (isBlank(*value) || *value == '='))
                ++value;
            // A pair needs a non-blank character after the '=', so "a=" counts nothing. The value
            // length runs to the line end, trailing blanks included.
            if (value < end) {
                ++pairs;
                if (on_pair && on_pair(user_value, key, int(equals - key), value, int(end - value)) != 0)
                    return pairs;
            }
        }
        line = *end ? end + 1 : end;
    }
    return pairs;
}

}  // extern "C"
