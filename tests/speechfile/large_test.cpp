// tests/speechfile/large_test.cpp: a streamed file of more samples than a count holds, at its real
// size. The file is sparse, so it takes no disk, but the reader reads its 2 GiB of data and holds
// them before it can tell that one more sample follows: built only with -DKVR_LARGE_TESTS=ON.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "KavroCommon.h"
#include "speechfile/wav_bytes.h"

namespace {

TEST(SpeechReadLarge, RefusesAStreamedFileOfOneSampleMoreThanACountHolds) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "needs more than 2 GiB of address space";
  wav::ScratchDir dir;
  const wav::Bytes head = wav::riff(wav::chunk("fmt ", wav::fmt_body(1, 1, 8000, 8)) +
                                    wav::chunk_claiming("data", 0xFFFFFFFFu, ""));
  const std::string path = dir.write("past_count.wav", head);
  const std::uint64_t samples = std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::filesystem::resize_file(path, head.size() + samples);  // 8-bit: a byte a sample

  GetGlobalCommonPtr();
  uint32_t before = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &before);
  int16_t* out = nullptr;
  int32_t rate = 0;
  EXPECT_EQ(SpeechRead(path.c_str(), 0, -1, &out, &rate, nullptr), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(rate, 8000);
  uint32_t after = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &after);
  EXPECT_EQ(after, before);
}

}  // namespace
