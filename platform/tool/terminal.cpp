// platform/tool/terminal.cpp: whether a stream is a terminal, for the tool's progress lines.
#include <unistd.h>

#include "platform/tool/tool.h"

namespace kvr::platform {

bool stream_is_terminal(std::FILE* stream) noexcept {
  return stream != nullptr && isatty(fileno(stream)) == 1;
}

}  // namespace kvr::platform
