#pragma once

// CRC-32 of the IEEE 802.3 / zlib kind (reflected 0xEDB88320, init and final all ones).

#include <stddef.h>
#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus
extern "C" {
#endif

QSCRT_API uint32_t qcrt_get_crc32(const void *data, size_t len);

#ifdef __cplusplus
}
#endif
