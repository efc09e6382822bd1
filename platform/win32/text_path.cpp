// platform/win32/text_path.cpp: a Java string's text as a path on Windows. The library's char*
// paths there are ANSI code page paths, as C callers pass them; a name the code page cannot spell
// is opened through the wide-path functions instead.
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace kvr::platform {
namespace {

// The ANSI form of the text, or null when some character has none. Best-fit mapping is off: it
// would turn a character into a look-alike and open another file.
char* ansi_of(const wchar_t* text, int length) {
  BOOL defaulted = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, length, nullptr, 0,
                                       nullptr, &defaulted);
  if (size <= 0 || defaulted) return nullptr;
  auto* out = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
  if (out == nullptr) return nullptr;
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, length, out, size, nullptr,
                          &defaulted) != size ||
      defaulted) {
    std::free(out);
    return nullptr;
  }
  out[size] = '\0';
  return out;
}

}  // namespace

PathToOpen path_from_java_text(const std::uint16_t* text, std::size_t length) noexcept {
  // The refusals first, the same as on POSIX: the UTF-8 encoder applies them.
  char* checked = utf8_from_utf16(text, length);
  if (checked == nullptr || length > INT_MAX - 1) {
    std::free(checked);
    return PathToOpen{nullptr, nullptr};
  }
  if (length == 0 || GetACP() == CP_UTF8) return PathToOpen{checked, nullptr};
  std::free(checked);
  auto* wide = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (wide == nullptr) return PathToOpen{nullptr, nullptr};
  std::memcpy(wide, text, length * sizeof(wchar_t));
  wide[length] = L'\0';
  char* ansi = ansi_of(wide, static_cast<int>(length));
  if (ansi == nullptr) return PathToOpen{nullptr, wide};
  std::free(wide);
  return PathToOpen{ansi, nullptr};
}

}  // namespace kvr::platform
