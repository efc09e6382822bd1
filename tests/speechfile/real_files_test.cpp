// tests/speechfile/real_files_test.cpp: files made at test time by sox, ffmpeg, espeak-ng and
// Python's wave module, read by the library and compared with sox's own decoding of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "KavroCommon.h"
#include "speechfile/speech_probe.h"
#include "speechfile/wav_bytes.h"

namespace {

// Makes test files with the wave module: plain ones, and ones rebuilt with a LIST chunk before
// "fmt " or with an 18-byte "fmt " chunk.
constexpr const char* kPythonWriter = R"(
import random, struct, sys, wave
out, kind, width, rate = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
random.seed(7)
if width == 2:
    frames = b''.join(struct.pack('<h', random.randint(-32768, 32767)) for _ in range(1001))
else:
    frames = bytes(random.randint(0, 255) for _ in range(1001))
w = wave.open(out, 'wb')
w.setnchannels(1); w.setsampwidth(width); w.setframerate(rate); w.writeframes(frames); w.close()
if kind != 'plain':
    raw = open(out, 'rb').read()
    fmt = raw[20:36]
    def chunk(cid, body):
        return cid + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
    info = chunk(b'LIST', b'INFOICMT' + struct.pack('<I', 5) + b'made\0')
    if kind == 'list_before_fmt':
        body = info + chunk(b'fmt ', fmt) + chunk(b'data', frames)
    else:
        body = chunk(b'fmt ', fmt + b'\0\0') + chunk(b'data', frames)
    open(out, 'wb').write(b'RIFF' + struct.pack('<I', 4 + len(body)) + b'WAVE' + body)
)";

// Reads a file written by the library back with the wave module: frames, rate, samples.
constexpr const char* kPythonReader = R"(
import sys, wave
w = wave.open(sys.argv[1], 'rb')
print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())
sys.stdout.flush()
open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))
)";

// Rests on the exit status of the shell's own lookup, so the tool is not started. A false answer
// makes the tests skip instead of fail.
bool have(const char* tool) {
#if defined(_WIN32)
  (void)tool;
  return false;  // the tools are the build machine's, run through a POSIX shell
#else
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

// The parentheses make the redirection cover the whole command. Without them, in a row ending in
// "| cat > {out}", the added >/dev/null would take over cat's output and leave the file empty. A
// pipeline's status is that of its last command, so arecord being stopped by head still counts as
// success.
bool run(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// Gives what the command printed, without trailing newlines and spaces, so that it can be compared
// with a plain literal. A shell that cannot be started gives an empty string, and the exit status
// is not looked at.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  // A line longer than this arrives in several pieces, which the loop joins, so the size sets no
  // limit on the output.
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Joins bytes in pairs, low byte first, and the halved size leaves out an odd last byte.
std::vector<int16_t> samples_of(const std::string& raw_path) {
  const wav::Bytes b = wav::ScratchDir::read(raw_path);
  std::vector<int16_t> out(b.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Each byte goes through uint8_t first, because a negative char would spread its sign over the
    // other half. The bytes 0x38 0xFF give 0xFF38, which is -200 as int16_t.
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) |
                                  static_cast<uint8_t>(b[2 * i + 1]) << 8);
  }
  return out;
}

// sox's view of a file: its sample count, rate and samples as signed 16-bit values.
struct SoxView {
  // The two numbers come from the header as sox reports it and the samples from a real decoding,
  // so they can disagree for a file written to a pipe.
  long count = -1;
  long rate = -1;
  std::vector<int16_t> samples;
};

// Runs sox three times: twice for header fields and once to decode. Output without a number turns
// into 0 through atol, and a failed decoding leaves samples empty, which the caller must check
// before it trusts the comparison.
SoxView sox_view(const wav::ScratchDir& dir, const std::string& path) {
  SoxView v;
  v.count = std::atol(output_of("sox --i -s '" + path + "'").c_str());
  v.rate = std::atol(output_of("sox --i -r '" + path + "'").c_str());
  // The name is fixed, so a second call with the same directory overwrites the first call's
  // output.
  const std::string raw = dir.file("sox.raw");
  if (run("sox '" + path + "' -t raw -e signed-integer -b 16 '" + raw + "'")) {
    v.samples = samples_of(raw);
  }
  return v;
}

// One file to make and what the library must do with it. The tool is named apart from the command
// so that its presence can be tested before anything is run.
struct Made {
  // Used for the test's suffix and for the file's name on disk, so it must suit both.
  const char* name;
  const char* tool;
  const char* command;  // {out} is the file to make, {py} the Python writer
  // False means that SpeechRead must give -1 and the probe a status other than kReadable.
  bool accepted;
  // Written to a pipe: the header's sizes are placeholders, which sox's count repeats (or gives
  // as 0); its decoding runs to the end of the file.
  bool streamed = false;
};

void PrintTo(const Made& c, std::ostream* os) {
  *os << c.name;
}

// Rows that leave out the last value take streamed = false from the member's initializer.
// Durations are short but still pass 100 ms in many rows, so the window test has samples to cut.
// The arecord row stops at 20045 bytes on purpose: after a 44-byte header, 20001 bytes remain,
// which is 10000 whole samples and one byte that must be dropped.
const Made kMade[] = {
    {"sox_s16_8000", "sox", "sox -n -r 8000 -b 16 -e signed-integer {out} synth 0.3 sine 440",
     true},
    {"sox_s16_11025", "sox", "sox -n -r 11025 -b 16 -e signed-integer {out} synth 0.3 sine 300",
     true},
    {"sox_s16_16000", "sox", "sox -n -r 16000 -b 16 -e signed-integer {out} synth 0.3 pinknoise",
     true},
    {"sox_s16_22050", "sox", "sox -n -r 22050 -b 16 -e signed-integer {out} synth 0.3 square 200",
     true},
    {"sox_s16_44100", "sox", "sox -n -r 44100 -b 16 -e signed-integer {out} synth 0.3 whitenoise",
     true},
    {"sox_s16_48000", "sox", "sox -n -r 48000 -b 16 -e signed-integer {out} synth 0.3 sine 1000",
     true},
    // 0.2 s at 11025 is 2205 bytes of data: an odd size, padded by sox.
    {"sox_u8_odd_size", "sox", "sox -n -r 11025 -b 8 -e unsigned-integer {out} synth 0.2 sine 440",
     true},
    {"sox_mulaw_fmt18_fact", "sox", "sox -n -r 8000 -b 8 -e mu-law {out} synth 0.3 sine 440", true},
    {"ffmpeg_s16_list_before_data", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.3 -c:a pcm_s16le "
     "{out}",
     true},
    {"ffmpeg_u8", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.3 -c:a pcm_u8 "
     "{out}",
     true},
    {"ffmpeg_mulaw", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.3 -c:a pcm_mulaw "
     "{out}",
     true},
    {"espeak_ng", "espeak-ng", "espeak-ng -w {out} 'reading speech files'", true},
    {"python_s16_plain", "python3", "python3 {py} {out} plain 2 12000", true},
    {"python_u8_odd_unpadded", "python3", "python3 {py} {out} plain 1 8000", true},
    {"python_list_before_fmt", "python3", "python3 {py} {out} list_before_fmt 2 16000", true},
    {"python_fmt_18_bytes", "python3", "python3 {py} {out} fmt18 2 22050", true},
    // Writers that cannot seek back leave placeholder sizes: ffmpeg 0xFFFFFFFF, sox 0x7FFFF000,
    // arecord 0x80000000 (capturing from ALSA's null plugin until head stops it).
    {"ffmpeg_pipe_s16", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.3 -c:a pcm_s16le "
     "-f wav - | cat > {out}",
     true, true},
    {"ffmpeg_pipe_mulaw", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.3 -c:a pcm_mulaw "
     "-f wav - | cat > {out}",
     true, true},
    {"sox_pipe_s16", "sox", "sox -n -r 11025 -b 16 -t wav - synth 0.3 sine 300 | cat > {out}", true,
     true},
    {"sox_pipe_u8_odd", "sox",
     "sox -n -r 11025 -b 8 -e unsigned-integer -t wav - synth 0.2 sine 440 | cat > {out}", true,
     true},
    {"sox_pipe_mulaw_fact", "sox",
     "sox -n -r 8000 -b 8 -e mu-law -t wav - synth 0.3 sine 440 | cat > {out}", true, true},
    {"arecord_pipe_s16", "arecord",
     "printf 'pcm.nullcap { type null }\\n' > {out}.conf && ALSA_CONFIG_PATH={out}.conf arecord -q "
     "-D nullcap -f S16_LE -r 8000 -c 1 -t wav - | head -c 20045 > {out}",
     true, true},
    // WAVE_FORMAT_EXTENSIBLE mono (ffmpeg writes it above 48 kHz) of PCM and mu-law.
    {"ffmpeg_extensible_s16", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.1 -c:a pcm_s16le "
     "{out}",
     true},
    {"ffmpeg_extensible_u8", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.1 -c:a pcm_u8 "
     "{out}",
     true},
    {"ffmpeg_extensible_mulaw", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.1 -c:a pcm_mulaw "
     "{out}",
     true},
    {"ffmpeg_extensible_pipe_s16", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.1 -c:a pcm_s16le "
     "-f wav - | cat > {out}",
     true, true},
    {"ffmpeg_extensible_alaw", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.1 -c:a pcm_alaw "
     "{out}",
     false},
    {"sox_alaw", "sox", "sox -n -r 8000 -b 8 -e a-law {out} synth 0.3 sine 440", false},
    {"sox_stereo", "sox", "sox -n -r 8000 -b 16 -c 2 {out} synth 0.3 sine 440", false},
    {"sox_s24_extensible", "sox", "sox -n -r 8000 -b 24 {out} synth 0.3 sine 440", false},
    {"sox_float", "sox", "sox -n -r 8000 -b 32 -e floating-point {out} synth 0.3 sine 440", false},
    {"ffmpeg_s24_extensible", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.3 -c:a pcm_s24le "
     "{out}",
     false},
    {"ffmpeg_stereo", "ffmpeg",
     "ffmpeg -nostdin -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.3 -ac 2 -c:a "
     "pcm_s16le "
     "{out}",
     false},
};

// Replaces each placeholder with its path in single quotes, so spaces in a path do not split the
// argument. The quotes also join with text that follows: {out}.conf becomes 'dir/a.wav'.conf,
// which the shell reads as one word. Other braces, such as those of the ALSA configuration, match
// neither key and stay.
std::string expand(std::string command, const std::string& out, const std::string& py) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{out}", "'" + out + "'"}, {"{py}", "'" + py + "'"}}) {
    // Searches from the start until the key is gone, as a command may name {out} several times;
    // the arecord row does so three times. This ends only if the path does not itself contain the
    // key.
    for (std::size_t at; (at = command.find(key)) != std::string::npos;) {
      command.replace(at, key.size(), value);
    }
  }
  return command;
}

class MadeByTools : public ::testing::TestWithParam<Made> {};

// The library is judged against sox and not against stored samples, since the tools' output can
// vary between machines. Refused files are compared by status alone.
TEST_P(MadeByTools, ReadsAsSoxDecodesOrIsRefused) {
  const Made& c = GetParam();
  // sox is required for every row, even those made by another tool, because it supplies the
  // reference decoding.
  if (!have(c.tool) || !have("sox")) GTEST_SKIP() << c.tool << " or sox is not installed";
  wav::ScratchDir dir;
  const std::string py = dir.write("writer.py", kPythonWriter);
  const std::string path = dir.file(std::string(c.name) + ".wav");
  // Stops here if the tool fails, since a missing or partial file would make the later checks
  // report the wrong cause.
  ASSERT_TRUE(run(expand(c.command, path, py))) << expand(c.command, path, py);

  int16_t* samples = nullptr;
  int32_t rate = 0;
  const int32_t n = SpeechRead(path.c_str(), 0, -1, &samples, &rate, nullptr);
  const kvr::speechfile::SpeechProbe probe = kvr::speechfile::probe_speech_file(path.c_str());
  // A refusal hands out no buffer, so this branch returns with nothing to free.
  if (!c.accepted) {
    EXPECT_EQ(n, -1);
    EXPECT_EQ(samples, nullptr);
    EXPECT_NE(probe.status, kvr::speechfile::ProbeStatus::kReadable);
    return;
  }
  EXPECT_EQ(probe.status, kvr::speechfile::ProbeStatus::kReadable);
  EXPECT_EQ(probe.samples, n);
  EXPECT_EQ(probe.streamed, c.streamed);
  const SoxView sox = sox_view(dir, path);
  // Guards against a sox decoding that failed: the comparisons below need real reference samples.
  ASSERT_FALSE(sox.samples.empty());
  // A streamed file's header count is a placeholder, so the decoded length is the one to match.
  // Otherwise the header count is used, which also checks the chunk's stated size.
  if (c.streamed) {
    EXPECT_EQ(n, static_cast<long>(sox.samples.size()));
  } else {
    EXPECT_EQ(n, sox.count);
  }
  EXPECT_EQ(rate, sox.rate);
  // Must be fatal: with n = -1 the range on the next line would end before it begins.
  ASSERT_GE(n, 0);
  EXPECT_EQ(std::vector<int16_t>(samples, samples + n), sox.samples);
  Deallocate(samples);

  // The same file served from memory reads the same, and a window cuts it as its times say.
  wav::RegisteredFile memory("made.wav", wav::ScratchDir::read(path));
  int16_t* cut = nullptr;
  const int32_t m = SpeechRead("made.wav", 100, 200, &cut, &rate, nullptr);
  // The start, 100 ms, is rate / 10 rounded down. At 11025 it is sample 1102.
  const long s = sox.rate / 10;
  // The end is rounded to the nearest sample by the added 500, then held to the file's length. At
  // 11025 it is 2205500 / 1000 = 2205, so a long enough file keeps 2205 - 1102 = 1103 samples.
  const long e = std::min<long>((sox.rate * 200 + 500) / 1000, n);
  // The max covers files shorter than the start: 1001 samples at 12000 give s = 1200 and e = 1001,
  // so 0 samples are expected. The check is fatal because m sets the length of both ranges below.
  ASSERT_EQ(m, std::max<long>(0, e - s));
  EXPECT_EQ(std::vector<int16_t>(cut, cut + m),
            std::vector<int16_t>(sox.samples.begin() + s, sox.samples.begin() + s + m));
  Deallocate(cut);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, MadeByTools, ::testing::ValuesIn(kMade),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the writer through two readers that share no code with the library, so an error made
// alike in SpeechWrite and SpeechRead would still show.
TEST(WrittenFile, ReadsInSoxAndPythonAsWritten) {
  if (!have("sox") || !have("python3")) GTEST_SKIP() << "sox or python3 is not installed";
  wav::ScratchDir dir;
  std::vector<int16_t> samples(3001);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The multiplier is odd, so the 3001 values are all different and spread over both signs: i =
    // 1 gives 40503, stored as -25033, and i = 2 gives 15470. A dropped, repeated or byte-swapped
    // sample therefore changes the result.
    samples[i] = static_cast<int16_t>((i * 40503u) & 0xFFFF);
  }
  const std::string path = dir.file("written.wav");
  ASSERT_EQ(SpeechWrite(path.c_str(), -1, -1, samples.data(), 3001, 16000, 3, 0, 0), 0);

  const SoxView sox = sox_view(dir, path);
  EXPECT_EQ(sox.count, 3001);
  EXPECT_EQ(sox.rate, 16000);
  EXPECT_EQ(sox.samples, samples);

  const std::string reader = dir.write("reader.py", kPythonReader);
  const std::string frames = dir.file("frames.raw");
  // The script prints channels, bytes per sample, rate and frame count. Running it also writes
  // frames.raw, so it must come before the comparison below.
  EXPECT_EQ(output_of("python3 '" + reader + "' '" + path + "' '" + frames + "'"),
            "1 2 16000 3001");
  EXPECT_EQ(samples_of(frames), samples);
}

}  // namespace
