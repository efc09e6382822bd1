/* testing/alsa/fault_pcm.c: a fault-injecting ALSA PCM plugin for the tests (never
 * part of the library). Every n-th write fails with an underrun (-EPIPE), the others take their
 * frames at once and append them to a capture file; at close it writes how many writes it saw.
 *
 *   pcm_type.kvrfault { lib "/path/to/libasound_module_pcm_kvrfault.so" }
 *   pcm.!default { type kvrfault  fail_every 1  capture "/tmp/x.raw"  count "/tmp/x.count" }
 *
 * fail_every 1 fails every write, 0 none. It lives under platform/ because only platform/ may
 * include ALSA's headers. */
#define PIC /* a loadable module: ALSA's headers then name the entry point as dlsym finds it */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  long fail_every;
  long writes;
  FILE* capture;
  char* count_path;
  int wake[2]; /* a pipe whose write end is always ready: the PCM never makes a writer wait */
} FaultPcm;

static int fault_start(snd_pcm_ioplug_t* io) {
  (void)io;
  return 0;
}

static int fault_stop(snd_pcm_ioplug_t* io) {
  (void)io;
  return 0;
}

/* Every frame written has been played: the hardware pointer is the application's. */
static snd_pcm_sframes_t fault_pointer(snd_pcm_ioplug_t* io) {
  return (snd_pcm_sframes_t)io->appl_ptr;
}

static snd_pcm_sframes_t fault_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  FaultPcm* f = io->private_data;
  f->writes++;
  if (f->fail_every > 0 && f->writes % f->fail_every == 0) return -EPIPE;
  if (f->capture != NULL) {
    const size_t frame_bytes = areas[0].step / 8;
    const char* from = (const char*)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
    fwrite(from, frame_bytes, size, f->capture);
    fflush(f->capture);
  }
  return (snd_pcm_sframes_t)size;
}

static int fault_close(snd_pcm_ioplug_t* io) {
  FaultPcm* f = io->private_data;
  if (f->count_path != NULL) {
    FILE* out = fopen(f->count_path, "w");
    if (out != NULL) {
      fprintf(out, "%ld\n", f->writes);
      fclose(out);
    }
  }
  if (f->capture != NULL) fclose(f->capture);
  close(f->wake[0]);
  close(f->wake[1]);
  free(f->count_path);
  free(f);
  return 0;
}

static const snd_pcm_ioplug_callback_t kFaultCallbacks = {
    .start = fault_start,
    .stop = fault_stop,
    .pointer = fault_pointer,
    .transfer = fault_transfer,
    .close = fault_close,
};

static int fault_constraints(snd_pcm_ioplug_t* io) {
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16,
                                         SND_PCM_FORMAT_MU_LAW, SND_PCM_FORMAT_A_LAW};
  int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  if (err >= 0) err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 4, formats);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
  if (err >= 0) {
    err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 65536);
  }
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  if (err >= 0) {
    err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 1048576);
  }
  return err;
}

SND_PCM_PLUGIN_DEFINE_FUNC(kvrfault) {
  long fail_every = 1;
  const char* capture = NULL;
  const char* count = NULL;
  snd_config_iterator_t i, next;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) {
      continue;
    }
    if (strcmp(id, "fail_every") == 0 && snd_config_get_integer(n, &fail_every) >= 0) continue;
    if (strcmp(id, "capture") == 0 && snd_config_get_string(n, &capture) >= 0) continue;
    if (strcmp(id, "count") == 0 && snd_config_get_string(n, &count) >= 0) continue;
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;

  FaultPcm* f = calloc(1, sizeof *f);
  if (f == NULL) return -ENOMEM;
  if (pipe(f->wake) != 0) {
    free(f);
    return -errno;
  }
  f->fail_every = fail_every;
  f->capture = capture != NULL ? fopen(capture, "wb") : NULL;
  f->count_path = count != NULL ? strdup(count) : NULL;
  f->io.version = SND_PCM_IOPLUG_VERSION;
  f->io.name = "fault-injecting PCM";
  f->io.callback = &kFaultCallbacks;
  f->io.private_data = f;
  f->io.poll_fd = f->wake[1];
  f->io.poll_events = POLLOUT;
  f->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  int err = snd_pcm_ioplug_create(&f->io, name, stream, mode);
  if (err < 0) {
    fault_close(&f->io);
    return err;
  }
  err = fault_constraints(&f->io);
  if (err < 0) {
    snd_pcm_ioplug_delete(&f->io); /* calls fault_close */
    return err;
  }
  *pcmp = f->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(kvrfault);
