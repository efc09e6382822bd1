// tests/speechfile/speechfile_thread_test.cpp: speech files read and written on several threads at
// once, each through the memory files that it registered itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "KavroCommon.h"
#include "speechfile/wav_bytes.h"

namespace {

// One thread's work: its own registered mu-law file read back, and a file written and reread.
bool work(int id) {
  // In mu-law 0xFF decodes to 0, 0x80 to 32124 and 0x00 to -32124. The id in the middle makes each
  // thread's samples differ, as its rate does, so data from another thread's file would show.
  const wav::Bytes codes = {static_cast<char>(0xFF), static_cast<char>(0x80), static_cast<char>(id),
                            0x00, 0x02};
  const wav::Bytes file =
      wav::riff(wav::chunk("fmt ", wav::fmt_body(7, 1, 8000 + id, 8)) + wav::chunk("data", codes));
  wav::RegisteredFile registered("thread.wav", file);
  bool ok = true;
  for (int round = 0; round < 50 && ok; ++round) {
    int16_t* samples = nullptr;
    int32_t rate = 0;
    // The name is asked for in another case than it was registered in. Five bytes of codes give
    // five samples; the pad byte after the odd-sized chunk must not count.
    const int32_t n = SpeechRead("THREAD.WAV", 0, -1, &samples, &rate, nullptr);
    ok = n == 5 && rate == 8000 + id && samples[0] == 0 && samples[1] == 32124 &&
         samples[2] == ulawTolinear(id) && samples[3] == -32124;
    Deallocate(samples);
  }
  // The entry without a name ends the list. The write fills the first entry's data, which is freed
  // below.
  KvrMemFileMapping map[2] = {{0, 0, "out.wav", nullptr}, {0, 0, nullptr, nullptr}};
  std::vector<int16_t> written(1000, static_cast<int16_t>(id * 100));
  MemFile* out = MemFileOpenPrivate(map, "out.wav", "wb");
  ok = ok && SpeechWriteFP(out, -1, -1, written.data(), 1000, 16000, 3, 0, 0) == 0;
  MemFileClose(out);
  MemFile* in = MemFileOpenPrivate(map, "out.wav", "rb");
  int16_t* back = nullptr;
  ok = ok && SpeechReadFP(in, 0, -1, &back, nullptr, nullptr) == 1000 && back[999] == id * 100;
  Deallocate(back);
  Deallocate(map[0].data);
  return ok;
}

TEST(SpeechFileThreads, ReadAndWriteOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 6;
  // Not vector<bool>: its packed bits would make threads that write neighbouring results race.
  std::vector<char> results(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&results, i] { results[i] = work(i + 1) ? 1 : 0; });
  }
  // Joining first makes the results visible here.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], 1) << "thread " << i;
}

}  // namespace
