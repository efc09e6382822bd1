// platform/tool/tool.h: what the kvr tool asks of the operating system beyond the library:
// terminals, binary standard streams, outputs written beside their target and renamed over it,
// and words for the audio device's result codes. Only the tool (and its tests) links this part.
#pragma once

#include <cstdio>

namespace kvr::platform {

// A short text for an audio device result code ("no sound card or sound server answered", ...).
const char* device_error_text(int code) noexcept;

// Whether a stream is a terminal, for the tool's progress lines.
bool stream_is_terminal(std::FILE* stream) noexcept;

// Makes an open stream pass bytes as they are (the Windows runtime opens standard input and
// output in text mode, which turns "\n" into "\r\n" and ends input at a 0x1A byte); POSIX
// streams always do. False when the mode cannot be changed.
bool stream_set_binary(std::FILE* stream) noexcept;

// Creates path for writing ("wb") only if nothing of that name exists, a link included (it is
// never followed), with the usual permissions (0666 less the umask). Null when it cannot; errno
// then tells why (EEXIST when the name is taken).
std::FILE* create_new_file(const char* path) noexcept;

// Renames from to to, replacing a file that to names (as POSIX rename does; the Windows runtime's
// rename refuses an existing target). False with errno set when it fails.
bool file_rename_over(const char* from, const char* to) noexcept;

// What a path names, without following a link.
struct PathFacts {
  bool exists = false;
  bool regular = false;  // a regular file: not a link, folder, device or pipe
  unsigned links = 0;    // hard links to it
  unsigned mode = 0;     // its permission bits (read, write and run; no set-id bits)
  long long owner = -1;  // user and group ids (-1 where the system has none)
  long long group = -1;
};

// The facts of path; false with errno when it cannot be looked at (ENOENT is not an error:
// facts->exists is then false).
bool path_facts(const char* path, PathFacts* facts) noexcept;

// Whether this process may write the file that path names, by the test the system applies when
// it is opened (the effective user and group, ACLs included); false with errno when not.
bool path_writable(const char* path) noexcept;

// Gives an open file the permission bits and, where the process may, the owner and group that
// facts describe (a replaced file keeps them). False with errno when the bits cannot be set.
bool file_take_mode(std::FILE* stream, const PathFacts& facts) noexcept;

}  // namespace kvr::platform
