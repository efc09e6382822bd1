// platform/platform.h: everything the library asks of the operating system, one header per area.
// Nothing outside platform/ includes <pthread.h>, <dirent.h>, <sys/mman.h> or ALSA headers.
#pragma once

#include "platform/thread.h"      // thread slots, thread id, re-entrant lock, sleep, exit hook
#include "platform/pool_lock.h"   // the pool's process-local lock and the fork hooks
#include "platform/named_lock.h"  // the pool's lock shared by name (KVR_SHARED_POOL_LOCK builds)
#include "platform/pages.h"       // whole pages for the pool's largest chunks
#include "platform/dir.h"         // directory search by pattern
#include "platform/device.h"      // the audio device (wave-out operations and flags)
