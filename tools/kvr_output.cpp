// tools/kvr_output.cpp: outputs written to a temporary file, then renamed over their name or
// copied into it.
#include "tools/kvr_output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace kvr::tool {
namespace {

std::string cannot_write(int error) {
  return error != 0 ? std::strerror(error) : "write failed";
}

std::string folder_of(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

}  // namespace

Output::~Output() {
  discard();
}

void Output::discard() {
  if (stream_ != nullptr) MemStreamDestroy(stream_);
  stream_ = nullptr;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (temp_) platform::temp_file_remove();
  temp_ = false;
}

std::string Output::check() {
  checked_ = true;
  if (!platform::path_facts(path_.c_str(), &facts_)) return cannot_write(errno);
  // A link that leads nowhere is written through, making its target, as before.
  if (facts_.exists && !platform::path_writable(path_.c_str()) &&
      (facts_.regular || errno != ENOENT))
    return cannot_write(errno);
  return "";
}

bool Output::folder_takes_files() const {
  return platform::path_writable(folder_of(path_).c_str());
}

// Renamed over where that keeps everything the name's users see; in place where a rename would
// split hard links, replace a symbolic link by a file or is refused by the folder; written
// through where the output is no file (a device, a pipe).
Output::Way Output::way() const {
  if (!facts_.exists) return Way::kBeside;
  if (facts_.regular)
    return facts_.links <= 1 && folder_takes_files() ? Way::kBeside : Way::kInPlace;
  if (facts_.link && facts_.leads_to_file) return Way::kInPlace;
  return Way::kThrough;
}

// A new file of a short name in folder (a long output name leaves no room for a suffix), made so
// that nothing planted there, a link to another file, is written through.
bool Output::open_temp(const std::string& folder, unsigned mode, std::string* reason) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".kvr-%08x", static_cast<unsigned>(random()));
    const std::string temp = (std::filesystem::path(folder) / name).string();
    file_ = platform::temp_file_create(temp.c_str(), mode);
    if (file_ != nullptr) {
      temp_ = true;
      return true;
    }
    if (errno != EEXIST) break;
  }
  *reason = cannot_write(errno);
  if (!staged_in_.empty()) *reason += " (in the temporary folder " + staged_in_ + ")";
  return false;
}

MemFile* Output::open(std::string* reason) {
  if (!checked_) {
    const std::string refused = check();
    if (!refused.empty()) {
      *reason = refused;
      return nullptr;
    }
  }
  errno = 0;
  way_ = way();
  bool opened = false;
  switch (way_) {
    case Way::kBeside:
      opened = open_temp(folder_of(path_), 0666, reason);
      if (opened && facts_.exists && !platform::file_take_mode(file_, facts_)) {
        *reason = cannot_write(errno);
        discard();
        opened = false;
      }
      break;
    case Way::kInPlace:
      // The result is private until it is copied into the output, which keeps its own mode.
      if (!folder_takes_files()) staged_in_ = platform::temp_folder();
      opened = open_temp(staged_in_.empty() ? folder_of(path_) : staged_in_, 0600, reason);
      break;
    case Way::kThrough:
      file_ = std::fopen(path_.c_str(), "wb");
      opened = file_ != nullptr;
      if (!opened) *reason = cannot_write(errno);
      break;
  }
  if (!opened) return nullptr;
  stream_ = MemStreamCreate(file_);
  if (stream_ == nullptr) {
    *reason = std::strerror(ENOMEM);
    discard();
  }
  return stream_;
}

// Copies the whole result into the output; a signal meanwhile waits until it is done, so the
// output holds either its old contents or the new ones.
bool Output::put_in_place(int* error) {
  const platform::SignalHold hold;
  if (platform::file_copy_into(file_, path_.c_str())) return true;
  *error = errno;
  return false;
}

bool Output::finish(bool written, std::string* reason) {
  int error = errno;
  if (stream_ != nullptr) {
    written = MemFileFlush(stream_) == 0 && MemFileError(stream_) == 0 && written;
    if (error == 0) error = errno;
    MemStreamDestroy(stream_);
    stream_ = nullptr;
  }
  bool staged = written;  // the temporary file holds the whole result
  if (file_ != nullptr && written && way_ == Way::kBeside && !platform::file_sync(file_)) {
    error = errno;
    written = staged = false;
  }
  if (file_ != nullptr && written && way_ == Way::kInPlace) written = put_in_place(&error);
  if (file_ != nullptr) {
    const bool closed = std::fclose(file_) == 0;
    if (!closed && error == 0) error = errno;
    written = closed && written;
    file_ = nullptr;
  }
  if (written && way_ == Way::kBeside) {
    if (platform::temp_file_put(path_.c_str())) {
      temp_ = false;
    } else {
      error = errno;
      written = false;
    }
  }
  if (!written) {
    *reason = cannot_write(error);
    if (!staged && !staged_in_.empty()) *reason += " (in the temporary folder " + staged_in_ + ")";
  }
  discard();  // the temporary file of an in-place output, or of a failure
  return written;
}

}  // namespace kvr::tool
