#pragma once

// INI text read line by line: every key = value line goes to the caller's callback
// together with its section name. No tree, no lookup: the caller stores what it needs.
// The getters turn value texts into numbers, flags, addresses and table indexes; they
// never fail and fall back to the caller's default.

#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parse context: filled by the caller, read by the parser. Layout shared with callers.
typedef struct ini_context {
    char *line_buf;          // caller's line buffer, cut up in place
    uint32_t line_buf_size;  // a line holds at most line_buf_size - 1 characters
    void *user_value;        // first argument of on_value
    char comment_char;       // first non-blank character of a comment line; 0: none
    // section, key and value are valid during the call only; non-zero stops parsing
    // and becomes the parser's result. May be null.
    int (*on_value)(void *user_value, const char *section, const char *key, const char *value);
} ini_context;

// Size of the section-name buffer that the parsers keep (name at most 255 characters).
enum { INI_SECTION_BUF_SIZE = 256 };

// 0 after the whole file; -2 bad context; -1 file cannot be opened; else the first
// non-zero callback result. Lines longer than the buffer are parsed in pieces.
QSCRT_API int st_load_ini_file(const char *path, ini_context *ctx);
// Same for a NUL-terminated text in memory (not modified). 0; -1 bad argument;
// else the first non-zero callback result.
QSCRT_API int st_parse_ini_file(const char *text, ini_context *ctx);
// One line, cut up in place; section holds the current section name and is
// updated by a header line. 0 or the callback's result.
QSCRT_API int st_parse_ini_string(char *section, int section_size, char *line, ini_context *ctx);

// Unsigned decimal as "%u" reads it, else def.
QSCRT_API uint32_t ini_get_int_value(const char *text, uint32_t def);
// yes/true/on -> 1, no/false/off -> 0 (any case), a number -> non-zero, else def != 0.
QSCRT_API int ini_get_bool_value(const char *text, int def);
// Port in network order; def_port (host order) when unreadable or 0.
QSCRT_API uint16_t ini_get_net_port(const char *text, uint16_t def_port);
// Address in network order by inetaddr(); def_addr (may be null) when that gives 0.
// Malformed text gives 0xFFFFFFFF, not the default.
QSCRT_API uint32_t ini_get_net_addr(const char *text, const char *def_addr);
// "host[:port]": address as ini_get_net_addr; port (network order, may be null) as
// ini_get_net_port, def_port when absent.
QSCRT_API uint32_t ini_get_whole_net_addr(const char *text, const char *def_addr, uint16_t *port,
                                          uint16_t def_port);
// Index into the codec table (1 "gsm0610", 2 "711u", 3 "711a", 5 "0610", 6 "729",
// 7 "723m", 8 "723a"), any case, else def.
QSCRT_API unsigned ini_get_codec_value(const char *text, unsigned def);
// Index into the protocol table (0 "isp", 1 "sip", 2 "h323"), any case, else def.
QSCRT_API unsigned ini_get_protocol_value(const char *text, unsigned def);

// Default list delimiters.
#define INI_LIST_DELIMITERS ",;\t \n\r"

// Copies the next item (trimmed, at most size - 1 characters) into dst (may be null)
// and returns the rest of the list after its delimiter; null on a null or empty list.
QSCRT_API const char *ini_get_value_from_list(const char *list, char *dst, unsigned size, const char *delims);
// Fills up to count buffers of size bytes each with the items; returns how many were taken.
QSCRT_API int ini_get_string_list(const char *list, char **dst, int count, unsigned size, const char *delims);
// Stores the first numeric item in *value (may be null) and returns the rest after it;
// null (value untouched) when no item is numeric.
QSCRT_API const char *ini_get_int_from_list(const char *list, uint32_t *value, const char *delims);

// Key and value point into the caller's text and are not NUL-terminated; non-zero stops.
typedef int (*ini_pair_callback)(void *user_value, const char *key, int key_len, const char *value,
                                 int value_len);
// Scans key=value lines separated by line feeds; returns the number of pairs found.
QSCRT_API int ini_get_pairs(const char *text, ini_pair_callback on_pair, void *user_value);

#ifdef __cplusplus
}
#endif
