// platform/tool/tool.h: what the kvr tool asks of the operating system beyond the library:
// terminals, binary standard streams, outputs written beside their target and renamed over it or
// copied into it, and temporary files removed when a signal ends the tool. Only the tool (and its
// tests) links this part.
#pragma once

#include <cstdio>

namespace kvr::platform {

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
  bool regular = false;        // a regular file: not a link, folder, device or pipe
  bool link = false;           // a symbolic link
  bool leads_to_file = false;  // a link whose target is a regular file or does not exist yet
  unsigned links = 0;          // hard links to it
  unsigned mode = 0;           // its permission bits (read, write and run; no set-id bits)
  long long owner = -1;        // user and group ids (-1 where the system has none)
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

// Whether file names are UTF-8 text (POSIX systems), rather than the bytes of a code page in which
// every byte above 0x7F is a letter (Windows' ANSI names).
bool names_are_utf8() noexcept;

// The folder for temporary files: $TMPDIR, else the system's own (/tmp; Windows' GetTempPath).
const char* temp_folder() noexcept;

// Flushes a stream and has the system write its file to the disk, so that a crash after the file
// is renamed into place never leaves it empty. False with errno.
bool file_sync(std::FILE* stream) noexcept;

// Writes the whole file behind from (read from its start) into the file that path names, following
// a link and creating a missing target, keeping the target's own inode, links and mode. A regular
// target is first made to hold the whole result (its blocks reserved before a byte of it changes),
// so a disk too small leaves its old contents as they were; it is then cut to the new length and
// written to the disk. False with errno.
bool file_copy_into(std::FILE* from, const char* path) noexcept;

// The temporary file of an output. The tool writes one at a time; until it is put in place or
// removed, SIGINT, SIGTERM, SIGHUP and SIGPIPE (on Windows Ctrl-C, Ctrl-Break and the console's
// closing) remove it before they end the tool as they would have done, so the exit status still
// names the signal. A signal that was ignored when the tool started stays ignored.

// Creates path for reading and writing ("w+b") as create_new_file does, with the permission bits
// mode (less the umask), and registers it for removal. Null with errno.
std::FILE* temp_file_create(const char* path, unsigned mode) noexcept;

// Renames the registered file over to (as file_rename_over does; the stream must be closed) and
// forgets it. False with errno; the file is then still registered.
bool temp_file_put(const char* to) noexcept;

// Removes the registered file, if any, and forgets it.
void temp_file_remove() noexcept;

// Holds those signals off while it lives: one that comes meanwhile takes effect when it ends, so an
// output being copied into place is never left half-written.
class SignalHold {
 public:
  SignalHold() noexcept;
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

}  // namespace kvr::platform
