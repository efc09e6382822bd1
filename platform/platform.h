// platform/platform.h: everything the library asks of the operating system, one header per area.
// Nothing outside platform/ includes <pthread.h>, <dirent.h>, <sys/mman.h> or ALSA headers.
#pragma once

#include "platform/thread.h"      // thread slots, thread id, re-entrant lock, sleep, exit hook
#include "platform/named_lock.h"  // the pool's process-shared lock
#include "platform/dir.h"         // directory search by pattern
#include "platform/device.h"      // the audio device (wave-out operations and flags)
