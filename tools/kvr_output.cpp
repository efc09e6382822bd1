// tools/kvr_output.cpp: outputs written beside their name and renamed over it.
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

}  // namespace

Output::~Output() {
  discard();
}

void Output::discard() {
  if (stream_ != nullptr) MemStreamDestroy(stream_);
  stream_ = nullptr;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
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
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  return platform::path_writable(folder.empty() ? "." : folder.string().c_str());
}

// A new file of a short name in the output's folder (a long output name leaves no room for a
// suffix), made so that nothing planted there, a link to another file, is written through.
bool Output::open_beside(std::string* reason) {
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".kvr-%08x", static_cast<unsigned>(random()));
    const std::string temp = (folder / name).string();
    file_ = platform::create_new_file(temp.c_str());
    if (file_ != nullptr) {
      temp_ = temp;
      break;
    }
    if (errno != EEXIST) break;
  }
  if (file_ == nullptr) {
    *reason = cannot_write(errno);
    return false;
  }
  if (facts_.exists && !platform::file_take_mode(file_, facts_)) {
    *reason = cannot_write(errno);
    discard();
    return false;
  }
  return true;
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
  // Written in place, as cp does, where renaming over it would split its links or where its
  // folder takes no new file but the file itself may be written.
  const bool beside =
      !facts_.exists || (facts_.regular && facts_.links <= 1 && folder_takes_files());
  if (beside) {
    if (!open_beside(reason)) return nullptr;
  } else {
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
      *reason = cannot_write(errno);
      return nullptr;
    }
  }
  stream_ = MemStreamCreate(file_);
  if (stream_ == nullptr) {
    *reason = std::strerror(ENOMEM);
    discard();
  }
  return stream_;
}

bool Output::finish(bool written, std::string* reason) {
  int error = errno;
  if (stream_ != nullptr) {
    written = MemFileFlush(stream_) == 0 && MemFileError(stream_) == 0 && written;
    if (error == 0) error = errno;
    MemStreamDestroy(stream_);
    stream_ = nullptr;
  }
  if (file_ != nullptr) {
    const bool closed = std::fclose(file_) == 0;
    if (!closed && error == 0) error = errno;
    written = closed && written;
    file_ = nullptr;
  }
  if (written && !temp_.empty()) {
    if (platform::file_rename_over(temp_.c_str(), path_.c_str())) {
      temp_.clear();
    } else {
      error = errno;
      written = false;
    }
  }
  if (!written) {
    *reason = cannot_write(error);
    discard();
  }
  return written;
}

}  // namespace kvr::tool
