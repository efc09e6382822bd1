// tools/kvr_output.h: an output file of the kvr tool, written whole or not at all: under a short
// temporary name beside it, then renamed over it.
#pragma once

#include <cstdio>
#include <string>

#include "KavroCommon.h"
#include "platform/tool/tool.h"

namespace kvr::tool {

// One output file. A new or replaced regular file is written beside its name and renamed over it
// at the end, keeping the old file's permission bits and (where the process may) its owner and
// group; a file with several hard links is written in place, as cp does, since a rename would
// split the links; a link, device or pipe is written through.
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
  bool open_beside(std::string* reason);
  bool folder_takes_files() const;
  void discard();

  std::string path_;
  std::string temp_;  // the file written beside path_; empty when written in place
  platform::PathFacts facts_;
  bool checked_ = false;
  std::FILE* file_ = nullptr;
  MemFile* stream_ = nullptr;
};

}  // namespace kvr::tool
