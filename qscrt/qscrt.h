#pragma once

// Public interface of the runtime library: one header per family.
// Plain functions have C linkage; classes are exported C++ classes.

#include "qscrt/export.h"

#include "qscrt/bytes.h"
#include "qscrt/crc32.h"
#include "qscrt/inet_addr.h"
#include "qscrt/ini.h"
#include "qscrt/log.h"
#include "qscrt/param_validator.h"
#include "qscrt/str_util.h"
#include "qscrt/sys_time.h"
#include "qscrt/timers.h"

// Families of qscrt-rest follow.
#include "qscrt/a9_tools.h"
#include "qscrt/base_io_buffer.h"
#include "qscrt/cblkpool.h"
#include "qscrt/critical_section.h"
#include "qscrt/event_registry.h"
#include "qscrt/file.h"
#include "qscrt/fs_util.h"
#include "qscrt/gsm0610.h"
#include "qscrt/index_table.h"
#include "qscrt/lst.h"
#include "qscrt/map.h"
#include "qscrt/parse_number.h"
#include "qscrt/template_digits.h"
#include "qscrt/twav.h"
#include "qscrt/variant.h"
#include "qscrt/voice_codec.h"
#include "qscrt/wav_file.h"
#include "qscrt/x_epoll.h"
#include "qscrt/x_thread.h"
