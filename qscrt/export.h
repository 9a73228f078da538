#pragma once

// Marks what libqscrt.so exports; everything else stays hidden.
#if defined(QSCRT_BUILDING)
#define QSCRT_API __attribute__((visibility("default")))
#else
#define QSCRT_API
#endif
