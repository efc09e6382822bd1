// platform/posix/text_path.cpp: a Java string's text as a path on POSIX systems, which name files
// in bytes: its standard UTF-8 form (not Java's modified UTF-8).
#include "platform/text.h"

namespace kvr::platform {

PathToOpen path_from_java_text(const std::uint16_t* text, std::size_t length) noexcept {
  return PathToOpen{utf8_from_utf16(text, length), nullptr};
}

}  // namespace kvr::platform
