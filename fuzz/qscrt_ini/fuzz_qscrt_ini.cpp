// INI text from outside: the parser and every getter must stay in bounds and keep
// their promises (keys without blanks, values without trailing white space).

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "qscrt/qscrt.h"

namespace {

// Five bytes leave room for four characters and the terminator, so most list items and parsed
// lines get cut short and the truncation paths run.
constexpr size_t kSmallBuffer = 5;  // cuts items and lines at odd places

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Runs every getter on one text and ignores their results; only the require checks and the
// sanitizers judge them.
void exerciseGetters(const char *text)
{
    ini_get_int_value(text, 1);
    ini_get_bool_value(text, 1);
    ini_get_net_port(text, 80);
    ini_get_net_addr(text, "10.0.0.1");
    uint16_t port = 0;
    ini_get_whole_net_addr(text, "10.0.0.1", &port, 80);
    ini_get_codec_value(text, 0);
    ini_get_protocol_value(text, 0);

    char item[kSmallBuffer];
    // Walks the list until the getter returns null, feeding each remainder back in; every item
    // must end inside the five-byte buffer.
    for (const char *rest = text; (rest = ini_get_value_from_list(rest, item, sizeof item, nullptr));)
        require(strlen(item) < sizeof item);
    char a[kSmallBuffer], b[kSmallBuffer];
    // The null middle slot exercises a list whose target buffers are not all present; the count
    // returned must not exceed the three slots.
    char *items[] = {a, nullptr, b};
    require(ini_get_string_list(text, items, 3, sizeof a, ",") <= 3);
    uint32_t number = 0;
    for (const char *rest = text; (rest = ini_get_int_from_list(rest, &number, nullptr));) {
    }

    param_validator::ini_get_udword32(text, 1, 100, 0, 0);
    param_validator::ini_get_sdword32(text, 1, 100, -100);
    param_validator::ini_get_string(text, "", "d");
    param_validator::parce_index(text, "line");
    const char *names[] = {"low", "high"};
    param_validator::ini_get_option(text, names, 2, -1);

    char out[IPADDR_STR_SIZE];
    // The port is whatever the whole-address getter stored above, so the string must fit
    // IPADDR_STR_SIZE for any parsed address.
    ipaddr_to_str(inetaddr(text), port, out);
    require(strlen(out) < sizeof out);
}

// Called by the parser for each value: the section must fit its buffer, the key must be non-empty
// with no blank, '=' or line break, and the value must not end in white space.
int onValue(void *, const char *section, const char *key, const char *value)
{
    require(strlen(section) < INI_SECTION_BUF_SIZE);
    require(*key != '\0');
    for (const char *p = key; *p; ++p)
        require(*p != ' ' && *p != '\t' && *p != '=' && *p != '\r' && *p != '\n');
    const size_t length = strlen(value);
    require(length == 0 || !isspace(static_cast<unsigned char>(value[length - 1])));
    exerciseGetters(value);
    int matched = 0;
    numberCmp(key, value, &matched);
    st_compare_with_wildcards(key, value);
    st_stricmpn(key, value, length);
    return 0;
}

int onPair(void *, const char *key, int key_len, const char *value, int value_len)
{
    // For each pair from ini_get_pairs, both lengths must be positive and the pair must not start
    // with '=' or end with a newline.
    require(key_len > 0 && value_len > 0);
    require(key[0] != '=' && value[value_len - 1] != '\n');
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // With no bytes there is no options byte to read.
    if (size == 0)
        return 0;
    // First byte: comment character and line buffer size.
    const uint8_t options = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    // The low six bits give a line buffer of 2 to 65 bytes: options 0x45 gives 7 bytes and '#'
    // comments.
    std::vector<char> line(2 + (options & 0x3F));
    ini_context ctx{};
    ctx.line_buf = line.data();
    ctx.line_buf_size = uint32_t(line.size());
    ctx.comment_char = (options & 0x40) ? '#' : ';';
    ctx.on_value = onValue;
    // Parsing must succeed for any text, however the line buffer cuts it.
    require(st_parse_ini_file(text.c_str(), &ctx) == 0);

    ini_get_pairs(text.c_str(), onPair, nullptr);
    exerciseGetters(text.c_str());
    return 0;
}
