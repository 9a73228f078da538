#pragma once

// Public interface of the runtime library: one header per family.
// Plain functions have C linkage; classes are exported C++ classes.

#include "qscrt/export.h"

#include "qscrt/ini.h"
#include "qscrt/param_validator.h"
#include "qscrt/timers.h"
#include "qscrt/inetaddr.h"
#include "qscrt/strutil.h"
#include "qscrt/bytes.h"
#include "qscrt/crc32.h"
#include "qscrt/log.h"
#include "qscrt/systime.h"

// Families of qscrt-rest follow.
#include "qscrt/lst.h"
#include "qscrt/critsect.h"
#include "qscrt/cblkpool.h"
#include "qscrt/basiobuf.h"
#include "qscrt/map.h"
#include "qscrt/indextab.h"
#include "qscrt/xthread.h"
#include "qscrt/xepoll.h"
#include "qscrt/eventreg.h"
#include "qscrt/templatedigits.h"
#include "qscrt/parsenumber.h"
#include "qscrt/variant.h"
#include "qscrt/file.h"
#include "qscrt/fsutil.h"
#include "qscrt/vcodec.h"
#include "qscrt/wavfile.h"
#include "qscrt/gsm0610.h"
#include "qscrt/a9tools.h"
#include "qscrt/twav.h"
