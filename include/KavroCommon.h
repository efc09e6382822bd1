/* KavroCommon.h: the public interface of KavroCommon40, the common runtime library of the Kavro
 * speech family (memory, per-thread state, memory files, audio samples, speech files, playback).
 * Valid C99 and C++. Everything a function hands out comes from the library's memory manager and
 * goes back through Deallocate or the family's own release function, never through free(). */
#ifndef KAVRO_COMMON_H
#define KAVRO_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#if defined(KVR_BUILDING_LIBRARY)
#define KVR_API __attribute__((visibility("default")))
#else
#define KVR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==== memory: allocation, statistics, row-indexed arrays ==== */
/* ==== end memory ==== */

/* ==== context: thread slots, common record, error list, text helpers ==== */
/* ==== end context ==== */

/* ==== memfile: file maps, streams, file search ==== */
/* ==== end memfile ==== */

/* ==== records: network-byte-order record I/O ==== */
/* ==== end records ==== */

/* ==== generator: file-map source generator ==== */
/* ==== end generator ==== */

/* ==== audio: wave record, sample codecs, gain, sample-rate conversion ==== */
/* ==== end audio ==== */

/* ==== speechfile: speech file reading and writing ==== */
/* ==== end speechfile ==== */

/* ==== audioout: wave-out player, audio-out object and drivers ==== */
/* ==== end audioout ==== */

/* ==== entry: fixed entry points ==== */
/* ==== end entry ==== */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KAVRO_COMMON_H */
