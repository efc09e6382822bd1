// tests/memfile/large_file_test.cpp: a disk file past 2 GiB (sparse, so it takes no room) on a
// 32-bit build as on a 64-bit one: it opens, reads, is found by the disk search as a file, and
// reports no 32-bit length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "memfile_fixtures.h"

namespace {

using kvr::memfile_test::TempDir;

constexpr std::int64_t kPastTwoGiB = (std::int64_t{1} << 31) + 4096;

// The test's own 64-bit calls make the file whatever the build's file offsets.
bool make_sparse(const std::string& path, const std::string& head, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                  ::ftruncate64(fd, size) == 0;
  return ::close(fd) == 0 && ok;
}

TEST(LargeDiskFile, PastTwoGiBOpensReadsAndIsFoundAsAFile) {
  TempDir dir;
  const std::string path = dir.file("big.bin");
  if (!make_sparse(path, "RIFF", kPastTwoGiB)) {
    GTEST_SKIP() << "no sparse file of " << kPastTwoGiB << " bytes can be made in " << path;
  }

  MemFileFindData rec;
  const std::string pattern = (dir.path() / "*.bin").string();
  if (MemFileFindFirst(pattern.c_str(), &rec) != -1) {
    EXPECT_STREQ(rec.name, "big.bin");
    EXPECT_EQ(rec.attrib, 0x20u) << "an ordinary file (its status read with 64-bit sizes)";
    EXPECT_EQ(MemFileFindClose(&rec), 0);
  } else {
    ADD_FAILURE() << "the disk search found nothing";
  }

  MemFile* f = MemFileOpen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << "a file past 2 GiB opens (EOVERFLOW without 64-bit offsets)";
  char head[5] = {};
  EXPECT_EQ(MemFileRead(head, 1, 4, f), 4u);
  EXPECT_STREQ(head, "RIFF");
  EXPECT_EQ(MemFileGetFileLength(f), -1) << "a length past 2147483647 bytes is not reported";
  EXPECT_EQ(MemFileClose(f), 0);
}

}  // namespace
