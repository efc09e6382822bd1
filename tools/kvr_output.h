// tools/kvr_output.h: an output file of the kvr tool, written whole or not at all: under a short
// temporary name, then renamed over it or, where it must be written in place, copied into it.
#pragma once

#include <cstdio>
#include <string>

#include "KavroCommon.h"
#include "platform/tool/tool.h"

namespace kvr::tool {

// One output file. A new or replaced regular file is written beside its name and renamed over it
// at the end, keeping the old file's permission bits and (where the process may) its owner and
// group. A file that must keep its inode (one of several hard links, since a rename would split
// them; a symbolic link's target; a file in a folder that takes no new file) is written in place,
// as cp does, but only once the whole result exists in a temporary file (beside it, or in the
// temporary folder) and the file has room for it, so a failure leaves its old contents. A device
// or pipe is written through. A signal that ends the tool removes the temporary file.
class Output {
 public:
  explicit Output(std::string path) : path_(std::move(path)) {}
  ~Output();  // an output not finished leaves nothing behind
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // "" when the output may be written, otherwise why not ("Permission denied" for an existing
  // file this process may not write, by the system's own test). Asked before any input is read.
  // Every reason here is the system's words, for the caller to prefix with "cannot write".
  std::string check();

  // The stream to write to; null with *reason.
  MemFile* open(std::string* reason);

  // Closes the stream (written: everything was written to it) and puts the file in its place.
  // False with *reason; a temporary file is then removed.
  bool finish(bool written, std::string* reason);

 private:
  enum class Way { kBeside, kInPlace, kThrough };

  Way way() const;
  bool open_temp(const std::string& folder, unsigned mode, std::string* reason);
  bool folder_takes_files() const;
  bool put_in_place(int* error);
  void discard();

  std::string path_;
  Way way_ = Way::kBeside;
  std::string staged_in_;  // the temporary folder that holds an in-place result, when not beside
  platform::PathFacts facts_;
  bool checked_ = false;
  std::FILE* file_ = nullptr;
  bool temp_ = false;  // file_ is the temporary file
  MemFile* stream_ = nullptr;
};

}  // namespace kvr::tool
