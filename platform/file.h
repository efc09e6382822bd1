// platform/file.h: creating a file that must be new, for outputs written beside their target.
#pragma once

#include <cstdio>

namespace kvr::platform {

// Creates path for writing ("wb") only if nothing of that name exists, a link included (it is
// never followed), with the usual permissions (0666 less the umask). Null when it cannot; errno
// then tells why (EEXIST when the name is taken).
std::FILE* create_new_file(const char* path) noexcept;

}  // namespace kvr::platform
