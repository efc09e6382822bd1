// platform/tool/device_text.cpp: the audio device's result codes in words, and terminal checks.
#include <unistd.h>

#include "platform/device.h"
#include "platform/tool/tool.h"

namespace kvr::platform {

// Each return is a string literal, so the caller may keep the pointer for the life of the process
// and must not free or modify it.
const char* device_error_text(int code) noexcept {
  switch (code) {
    case kDeviceOk:
      return "no error";
    case kDeviceBadDevice:
      return "no sound card or sound server answered";
    case kDeviceInvalidHandle:
      return "invalid device or buffer";
    case kDeviceNoDriver:
      return "no audio system is available (libasound.so.2 not found)";
    case kDeviceNoMemory:
      return "out of memory";
    case kDeviceBadFormat:
      return "the audio device cannot play this sample format or rate";
    case kDeviceStillPlaying:
      return "the buffer is still playing";
    case kDeviceUnprepared:
      return "the buffer was not prepared";
    // Catches a code with no case above, so the result is never null.
    default:
      return "the audio device failed";
  }
}

// The null test must come first, as fileno needs a real stream. One without a descriptor gives -1,
// for which isatty returns 0, so the answer is false.
bool stream_is_terminal(std::FILE* stream) noexcept {
  return stream != nullptr && isatty(fileno(stream)) == 1;
}

}  // namespace kvr::platform
