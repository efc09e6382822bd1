// tools/kvr_convert.cpp: "kvr convert [options] IN OUT" and "kvr convert [options] -o DIR IN...":
// reads speech files, cuts, resamples and changes their level, and writes each in the form its
// output name asks for (RIFF WAVE, headerless 16-bit PCM, mu-law or A-law) and the encoding asked.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "platform/tool/tool.h"       // terminals, binary standard output
#include "speechfile/speech_probe.h"  // apply_read_window: the reader's own window rule
#include "tools/kvr_command.h"
#include "tools/kvr_encode.h"
#include "tools/kvr_forms.h"
#include "tools/kvr_input.h"
#include "tools/kvr_options.h"
#include "tools/kvr_output.h"
#include "tools/kvr_progress.h"

namespace kvr::tool {
namespace {

namespace fs = std::filesystem;

// Turns the command line into a list of jobs and carries them out one after another. parse() fills
// Options and the operands, plan() settles every output's name, form and encoding before any input
// is read, and run_convert() hands each Job to convert(). There the samples sit in one heap buffer
// that is read, cut, resampled, changed in level and written, in that order, then freed. parse()
// and plan() return -1 to go on and an exit code otherwise. A job that fails is reported and the
// next one still runs; Run carries what the jobs share.
constexpr const char* kCommand = "convert";
constexpr std::int32_t kRiffWaveType = 3;  // the only file type SpeechWrite writes
// Options without a letter count up from kLongOnly. They share one switch with the letters in
// parse(), so each code must be distinct.
constexpr int kStart = kLongOnly + 1;
constexpr int kEnd = kLongOnly + 2;
constexpr int kMuLaw = kLongOnly + 3;
constexpr int kRawRate = kLongOnly + 4;
constexpr int kALaw = kLongOnly + 5;
constexpr int kChannel = kLongOnly + 6;

// Filled by parse() and read-only afterwards. The defaults describe a plain copy: same rate, same
// level, no window, form and encoding left to the output's name.
struct Options {
  std::int32_t rate = 0;  // 0: keep each file's rate
  // 50 leaves the samples as they are, and convert() then skips the gain step altogether.
  std::int32_t gain = 50;
  std::int32_t start_ms = 0;
  // -1 means that no --end was given. It cannot be typed, since the parser takes 0 and up, so
  // --end 0 stays a real, empty window.
  std::int32_t end_ms = -1;
  // Set by either --start or --end; without it convert() leaves the samples uncut.
  bool has_window = false;
  // Unset is not the same as 16-bit PCM: unset takes the form's own encoding, while PCM asked for
  // by name is refused for a .ul output.
  std::optional<Encoding> encoding;  // --mulaw, --alaw, -e
  std::optional<Form> type;          // -t
  // A borrowed pointer to the option's text; null means that no -o was given.
  const char* output = nullptr;      // -o
  bool quiet = false;
  bool force = false;  // -f: write binary samples to a terminal too
  InputOptions input;
};

// One conversion: an input and the output it goes to.
struct Job {
  std::string in;
  std::string out;
  // Form and encoding are checked against each other in plan(), so the writing code takes the pair
  // as it comes.
  Form form;
  Encoding encoding;
};

// The text repeats facts that the code holds elsewhere, such as the gain's range, the suffixes and
// the exit codes, so a change there needs one here. The 3 kHz of the aliasing example is 8000 -
// 5000.
void print_help(std::FILE* out) {
  std::fprintf(
      out,
      "usage: kvr convert [options] IN OUT\n"
      "       kvr convert [options] -o DIR IN...\n\n"
      "Reads each speech file IN (RIFF WAVE 8/16-bit PCM or mu-law; headerless 16-bit PCM for\n"
      "names ending in .raw or .pcm, headerless mu-law for .ul, .mulaw or .mu, headerless A-law\n"
      "for .al or .alaw, at --raw-rate; any other audio file that libsndfile reads: WAV of any\n"
      "width, float, A-law, several channels, RF64, W64, FLAC, Ogg, AIFF, AU, ...: its channels\n"
      "mixed to their mean, or --channel N, and rounded once to 16 bits), optionally cuts,\n"
      "resamples and changes its level, and writes it in the form that the output's name\n"
      "asks for:\n"
      "  .wav                RIFF WAVE, 16-bit mono PCM (8-bit mu-law or A-law with --mulaw,\n"
      "                      --alaw or -e)\n"
      "  .raw .pcm           headerless 16-bit little-endian PCM (no rate is kept)\n"
      "  .ul .mulaw .mu      headerless mu-law, one byte per sample\n"
      "  .al .alaw           headerless A-law, one byte per sample\n"
      "'-' as IN is standard input, as OUT standard output (RIFF WAVE unless -t, --mulaw or\n"
      "--alaw). With -o DIR every IN is written into the folder DIR under its own name (with\n"
      "the suffix of -t, --mulaw or --alaw when given); a progress line is shown on a terminal.\n\n"
      "  -r, --rate HZ       resample to HZ samples per second (see below)\n"
      "  -g, --gain LEVEL    level 0..100: 50 keeps the samples, 0 silences, 100 doubles\n"
      "      --start MS      keep the samples from MS milliseconds on\n"
      "      --end MS        keep the samples up to MS milliseconds\n"
      "      --mulaw         write mu-law: a mu-law WAV for .wav or -t wav, else headerless\n"
      "      --alaw          write A-law: an A-law WAV for .wav or -t wav, else headerless\n"
      "  -e, --encoding ENC  u-law (--mulaw), a-law (--alaw) or signed-integer (16-bit PCM)\n"
      "  -t, --type TYPE     write TYPE (wav, raw, ul or al) whatever the output's suffix\n"
      "      --channel N     keep channel N (1 is the first) of a file of several channels,\n"
      "                      instead of their mean\n"
      "  -o, --output PATH   the output file, or the folder for several inputs\n"
      "      --raw-rate HZ   the rate of headerless input (default 11025); standard input\n"
      "                      that does not begin with RIFF is then read as headerless PCM\n"
      "  -q, --quiet         no warnings and no progress line\n"
      "  -f, --force         write to standard output even when it is a terminal\n"
      "  -h, --help          show this text\n"
      "      --version       show the version\n\n"
      "Resampling is linear interpolation between neighbouring samples, as the library does\n"
      "it, with no low-pass filter. Going down in rate, sound above half the new rate folds\n"
      "back into the band (aliasing): a 5 kHz tone at 22050 Hz converted to 8000 Hz comes out\n"
      "as a 3 kHz tone only 1.5 dB down. Filter such input first where that matters.\n\n"
      "exit status: 0 every file written, 1 a file could not be read or written, 2 bad usage\n");
}

// -t goes through the same lookup as an output's suffix, so both accept the same words. An unknown
// word gives an empty optional, which parse() turns into a message.
std::optional<Form> parse_type(const char* text) {
  return text != nullptr ? form_of_suffix(text) : std::nullopt;
}

// Parses the command line into options and operands; -1 to go on, else the exit code.
int parse(int argc, char** argv, Options* o, std::vector<std::string>* operands) {
  // In the letter string a colon marks an option that takes a value, so q and f take none. A long
  // option with a letter as its code lands in the same case as that letter.
  const CommandLine line{kCommand,
                         "r:g:t:o:qfe:",
                         {{"rate", required_argument, nullptr, 'r'},
                          {"gain", required_argument, nullptr, 'g'},
                          {"start", required_argument, nullptr, kStart},
                          {"end", required_argument, nullptr, kEnd},
                          {"mulaw", no_argument, nullptr, kMuLaw},
                          {"alaw", no_argument, nullptr, kALaw},
                          {"encoding", required_argument, nullptr, 'e'},
                          {"channel", required_argument, nullptr, kChannel},
                          {"type", required_argument, nullptr, 't'},
                          {"output", required_argument, nullptr, 'o'},
                          {"raw-rate", required_argument, nullptr, kRawRate},
                          {"quiet", no_argument, nullptr, 'q'},
                          {"force", no_argument, nullptr, 'f'}},
                         print_help};
  int first = 0;
  std::string encodings_asked;  // the first encoding option, for a message about a second
  // Accepts the same encoding asked for twice, as in "--mulaw -e u-law", and refuses two that
  // differ: "--mulaw --alaw" gives a message naming both. The spelling seen last is kept for later
  // messages.
  const auto take_encoding = [o, &encodings_asked](Encoding e, const std::string& as) {
    if (o->encoding && *o->encoding != e)
      return encodings_asked + " and " + as + " ask for different encodings";
    o->encoding = e;
    encodings_asked = as;
    // Spelled out as a std::string because the return type is deduced: a bare "" would not match
    // the string returned above.
    return std::string();
  };
  // The callback answers each option with a message, or with an empty string when the option was
  // accepted.
  const int parsed = parse_command_line(
      line, argc, argv,
      [o, &take_encoding](int code, const char* value) -> std::string {
        switch (code) {
          case 'r':
            // The lower limit is 1 because 0 in Options::rate stands for "keep each file's rate".
            if (!parse_number(value, 1, kMaxRate, &o->rate))
              return number_error("--rate", 1, kMaxRate, value);
            break;
          case 'g':
            if (!parse_number(value, 0, 100, &o->gain))
              return number_error("--gain", 0, 100, value);
            break;
          case kStart:
            if (!parse_number(value, 0, INT32_MAX, &o->start_ms))
              return number_error("--start", 0, INT32_MAX, value);
            o->has_window = true;
            break;
          case kEnd:
            if (!parse_number(value, 0, INT32_MAX, &o->end_ms))
              return number_error("--end", 0, INT32_MAX, value);
            o->has_window = true;
            break;
          case kMuLaw:
            return take_encoding(Encoding::kMuLaw, "--mulaw");
          case kALaw:
            return take_encoding(Encoding::kALaw, "--alaw");
          case 'e': {
            const std::optional<Encoding> e = parse_encoding(value);
            if (!e)
              return std::string("-e takes u-law (or mu-law), a-law or signed-integer, not '") +
                     value + "'";
            return take_encoding(*e, std::string("-e ") + value);
          }
          case kChannel:
            return take_channel(value, &o->input);
          case 't':
            // Stored before it is tested, which is harmless: the empty value leads straight to the
            // error return.
            o->type = parse_type(value);
            if (!o->type)
              return std::string(
                         "-t takes wav, raw (or pcm), ul (or mulaw, mu) or al (or alaw), not '") +
                     value + "'";
            break;
          case 'o':
            o->output = value;
            break;
          case kRawRate:
            return take_raw_rate(value, &o->input);
          case 'q':
            o->quiet = true;
            break;
          case 'f':
            o->force = true;
            break;
        }
        return "";
      },
      &first);
  // Zero or more is an exit code to hand on, so the checks below run only when there is work to
  // do.
  if (parsed >= 0) return parsed;
  for (int i = first; i < argc; ++i) operands->push_back(argv[i]);
  // Checked after all options are in, so their order on the command line does not matter. Equal
  // values pass: --start 500 --end 500 is an empty window, which brings a warning when the file is
  // converted.
  if (o->end_ms >= 0 && o->end_ms < o->start_ms)
    return usage_error(kCommand, "--end lies before --start");
  // Covers -t against the encoding option alone, such as -t ul with --alaw. A clash with the
  // output's suffix needs the output's name and is found in form_for().
  if (o->encoding && o->type && !form_holds(*o->type, *o->encoding))
    return usage_error(kCommand, encodings_asked + " and -t " +
                                     std::string(canonical_suffix(*o->type)) +
                                     " ask for different forms");
  return -1;
}

// The error_code overload makes a missing or unreachable path count as "no folder" instead of
// throwing.
bool is_folder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The form for an output named by the user; a usage message when the name does not say.
std::optional<Form> container_for(const std::string& out, const Options& o, std::string* message) {
  // Standard output has no suffix to go by, so -t decides, then the encoding: --mulaw alone gives
  // headerless mu-law, while -e signed-integer or no option gives a WAV.
  if (out == "-") {
    // Standard output with --mulaw or --alaw stays headerless unless -t wav.
    const bool coded = o.encoding && *o.encoding != Encoding::kPcm16;
    return o.type.value_or(coded ? headerless_form(*o.encoding) : Form::kWav);
  }
  const std::string suffix = suffix_of(out);
  const std::optional<Form> named = form_of_suffix(suffix);
  // Forms are compared, not spellings, so x.mulaw with -t ul agrees. A suffix that names no form
  // cannot disagree: x.dat with -t wav passes here and is written as a WAV.
  if (o.type && named && *named != *o.type) {
    // The suffix and -t both name a container: they must agree.
    *message = shown_name(out) + ": a ." + suffix + " file is written as " + form_words(*named) +
               ", not as " + form_words(*o.type) + "; name the output ." +
               canonical_suffix(*o.type) + " (or write to '-')";
    return std::nullopt;
  }
  if (o.type) return o.type;
  // Someone who names a folder as the second operand is told about -o, which helps more than a
  // complaint about a missing suffix.
  if (!named && is_folder(out)) {
    *message = shown_name(out) + " is a folder: give it with -o (kvr convert -o " +
               shown_name(out) + " IN...)";
    return std::nullopt;
  }
  // Without -t and without a known suffix nothing tells the form, so the command stops rather than
  // pick one.
  if (!named) {
    *message = shown_name(out) + ": " +
               (suffix.empty() ? std::string("no suffix") : "unknown suffix '." + suffix + "'") +
               " to tell the output form: name it .wav (RIFF WAVE), .raw or .pcm (headerless "
               "16-bit PCM), .ul, .mulaw or .mu (headerless mu-law) or .al or .alaw (headerless "
               "A-law), or give -t";
    return std::nullopt;
  }
  return named;
}

// The container picks the form, the encoding option the encoding: a WAV holds any, a headerless
// form only its own.
std::optional<Form> form_for(const std::string& out, const Options& o, Encoding* encoding,
                             std::string* message) {
  // An empty result means that *message is filled; *encoding is meaningful only when a form comes
  // back.
  const std::optional<Form> form = container_for(out, o, message);
  if (!form) return std::nullopt;
  *encoding = o.encoding.value_or(own_encoding(*form));
  // Reached for a named file whose suffix and encoding clash, such as out.ul with --alaw, where
  // the message offers .al or .wav. "-" cannot get here with a clash: its form follows from the
  // encoding, or parse() has already compared it with -t.
  if (!form_holds(*form, *encoding)) {
    const Form asked = headerless_form(*encoding);
    *message = shown_name(out) + ": a ." + suffix_of(out) + " file is written as " +
               form_words(*form) + ", not as " + form_words(asked) + "; name the output ." +
               canonical_suffix(asked) + " (or .wav for a WAV file of " +
               encoding_words(*encoding) + ")";
    return std::nullopt;
  }
  return form;
}

// The output of one input in a folder: its own name, with the suffix of the form asked for;
// --mulaw or --alaw without -t gives the headerless form's suffix.
std::string name_in_folder(const std::string& folder, const std::string& in, const Options& o,
                           Form* form, Encoding* encoding) {
  // Only the last part of the path is kept, so a/hi.wav and b/hi.wav map to one output. plan()
  // catches that.
  fs::path name = fs::path(in).filename();
  // The input's own suffix is the fallback for the form: talk.ul stays headerless mu-law, while
  // talk.flac, which names no output form, becomes a WAV.
  const std::optional<Form> named = form_of_suffix(suffix_of(in));
  const bool coded = o.encoding && *o.encoding != Encoding::kPcm16;
  if (o.type) {
    *form = *o.type;
  } else if (coded) {
    *form = headerless_form(*o.encoding);
  } else if (o.encoding) {  // 16-bit PCM asked: a headerless input's own form holds no PCM
    *form = named && form_holds(*named, Encoding::kPcm16) ? *named : Form::kWav;
  } else {
    *form = named.value_or(Form::kWav);
  }
  *encoding = o.encoding.value_or(own_encoding(*form));
  // A name that already says the right form is left alone, so talk.pcm is not renamed to the
  // canonical suffix. Otherwise only the last extension is replaced: a.b.flac becomes a.b.wav.
  if (!named || *named != *form) name.replace_extension(canonical_suffix(*form));
  return (fs::path(folder) / name).string();
}

// Works out every job, or the exit code of a usage error or of a missing folder.
int plan(const Options& o, const std::vector<std::string>& operands, std::vector<Job>* jobs) {
  // A trailing slash says "folder" even when nothing exists there, so that the user hears of a
  // missing folder instead of an unknown suffix. The length is tested for 0 before the last
  // character is looked at, since index -1 would lie outside the string.
  const bool folder_given =
      o.output != nullptr && (is_folder(o.output) || std::strlen(o.output) == 0 ||
                              o.output[std::strlen(o.output) - 1] == '/');
  if (o.output == nullptr || !folder_given) {
    // Putting the -o path last gives "IN OUT" and "-o OUT IN" the same layout: files[0] is the
    // input and files[1] the output.
    std::vector<std::string> files = operands;
    if (o.output != nullptr) files.push_back(o.output);
    if (files.size() < 2) return usage_error(kCommand, "an input and an output are needed");
    std::error_code missing;
    // Several inputs with an -o path that does not exist are reported as a missing folder, not as
    // bad usage. symlink_status does not follow links, so a dangling link counts as existing and
    // gets the next message.
    if (files.size() > 2 && o.output != nullptr &&
        !fs::exists(fs::symlink_status(o.output, missing)))
      return file_error(kCommand, o.output,
                        "no such folder (several inputs are written into an existing folder)");
    if (files.size() > 2) {
      return usage_error(kCommand, o.output != nullptr
                                       ? shown_name(o.output) + " is not a folder, and " +
                                             "several inputs are written into a folder"
                                       : "one input and one output are taken (several inputs "
                                         "go into a folder: -o DIR); extra argument: " +
                                             shown_name(files[2]));
    }
    std::string message;
    Encoding encoding = Encoding::kPcm16;
    // Settled before any job exists, so a bad output name costs no reading.
    const std::optional<Form> form = form_for(files[1], o, &encoding, &message);
    if (!form) return usage_error(kCommand, message);
    // Samples are no text: as gzip does, they go to a terminal only when asked.
    if (files[1] == "-" && !o.force && platform::stream_is_terminal(stdout))
      return file_error(kCommand, "-",
                        "standard output is a terminal, and binary samples are not written to "
                        "one: redirect it to a file or a pipe, or give -f");
    jobs->push_back({files[0], files[1], *form, encoding});
    return -1;
  }
  if (operands.empty()) return usage_error(kCommand, "no input given");
  // All operands are looked through before the folder is tested and before any job is made.
  for (const std::string& in : operands)
    if (in == "-")
      return usage_error(kCommand,
                         "standard input has no name to write under in a folder; "
                         "give it an output: kvr convert - OUT");
  // Reached with false when -o ended in a slash but names no existing folder.
  if (!is_folder(o.output)) return file_error(kCommand, o.output, "no such folder");
  std::map<std::string, std::string> taken;  // output -> the input that writes it
  for (const std::string& in : operands) {
    Form form = Form::kWav;
    Encoding encoding = Encoding::kPcm16;
    const std::string out = name_in_folder(o.output, in, o, &form, &encoding);
    // emplace leaves an existing entry alone and returns it, so at->second is the earlier input
    // with the same output. hi.wav and hi.flac both give hi.wav, and the run stops before either
    // could overwrite the other.
    const auto [at, fresh] = taken.emplace(fs::path(out).lexically_normal().string(), in);
    if (!fresh)
      return usage_error(kCommand, shown_name(at->second) + " and " + shown_name(in) +
                                       " would both be written to " + shown_name(out));
    jobs->push_back({in, out, form, encoding});
  }
  return -1;
}

// Replaces *samples with a copy at the new rate.
bool resample(std::int16_t** samples, std::int32_t* count, std::int32_t from, std::int32_t to) {
  // On failure *samples and *count keep their old values, so the caller still owns one valid
  // buffer to free.
  void* out = nullptr;
  std::int32_t out_count = 0;
  if (LinearConvertSampleRate(*samples, static_cast<std::uint32_t>(*count), &out, &out_count, from,
                              to, 2) != 0)
    return false;
  // The old buffer is the source of the conversion, so it can go only once the new one is
  // complete.
  Deallocate(*samples);
  *samples = static_cast<std::int16_t*>(out);
  *count = out_count;
  return true;
}

// Changes the level in place through a wave record that only lends the samples.
bool apply_gain(std::int16_t* samples, std::int32_t count, std::int32_t rate, std::int32_t level) {
  // The record points at the caller's buffer, so the gain shows up in samples itself and nothing
  // is copied back.
  KvtWave* wave = KVTWaveAlloc(samples, count, rate);
  if (wave == nullptr) return false;
  const std::int32_t result = KVTGain(wave, level);
  // Takes the borrowed buffer out of the record before it is freed; convert() still writes these
  // samples and frees them itself.
  wave->samples = nullptr;
  KVTWaveFree(wave);
  return result == 0;
}

// Headerless 16-bit little-endian samples, in blocks.
bool write_raw(MemFile* out, const std::int16_t* samples, std::int32_t count) {
  // 8192 bytes hold 4096 samples, so 10000 samples go out as blocks of 4096, 4096 and 1808. A
  // count of 0 writes nothing and succeeds.
  unsigned char block[8192];
  for (std::int32_t at = 0; at < count;) {
    const std::int32_t n = std::min<std::int32_t>(count - at, sizeof block / 2);
    for (std::int32_t i = 0; i < n; ++i) {
      // Working on the unsigned value and splitting it by hand gives low byte first on any
      // machine: -2 is 0xFFFE and is written as FE FF.
      const auto v = static_cast<std::uint16_t>(samples[at + i]);
      block[2 * i] = static_cast<unsigned char>(v & 0xFF);
      block[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    // The call counts items of 2 bytes, not bytes, so a full write returns n; less than that is a
    // failure.
    if (MemFileWrite(block, 2, static_cast<std::uint32_t>(n), out) != static_cast<std::uint32_t>(n))
      return false;
    at += n;
  }
  return true;
}

// Returns true only when the samples, the flush and the stream's error state are all good.
bool write_form(MemFile* out, Form form, Encoding encoding, const std::int16_t* samples,
                std::int32_t count, std::int32_t rate) {
  bool written = false;
  switch (form) {
    case Form::kWav:
      // The library's writer serves 16-bit PCM only here; mu-law and A-law WAVs take a path of
      // their own.
      written = encoding == Encoding::kPcm16
                    ? SpeechWriteFP(out, -1, -1, samples, count, rate, kRiffWaveType, 0, 0) == 0
                    : write_coded_wav(out, encoding, samples, count, rate);
      break;
    case Form::kRaw:
      written = write_raw(out, samples, count);
      break;
    case Form::kMuLaw:
    case Form::kALaw:
      // The form alone fixes the encoding of a headerless file; plan() has made sure that the
      // encoding argument says the same.
      written = write_codes(out, own_encoding(form), samples, count);
      break;
  }
  // Buffered bytes may fail only when they are flushed, so a full disk can first show here. After
  // a failed write the flush is skipped.
  return written && MemFileFlush(out) == 0 && MemFileError(out) == 0;
}

// An error of 0 means that no call left a cause in errno, so a general text stands in for
// strerror's.
std::string write_failure(int error) {
  return std::string("cannot write: ") + (error != 0 ? std::strerror(error) : "write failed");
}

// Writes the samples to the output ("-": standard output), which Output puts in place whole or
// not at all.
bool write_output(Output& output, const std::string& path, Form form, Encoding encoding,
                  const std::int16_t* samples, std::int32_t count, std::int32_t rate,
                  std::string* reason) {
  // Cleared so that a value left by an earlier call is not reported as the reason for a failed
  // write.
  errno = 0;
  if (path == "-") {
    // In text mode some platforms expand a newline byte, and a sample may well contain that byte.
    platform::stream_set_binary(stdout);
    MemFile* out = MemStreamCreate(stdout);
    if (out == nullptr) {
      *reason = "out of memory";
      return false;
    }
    const bool written = write_form(out, form, encoding, samples, count, rate);
    // Saved at once, since closing the stream wrapper may change errno.
    const int error = errno;
    MemStreamDestroy(out);  // standard output stays open
    if (!written) {
      *reason = write_failure(error);
      stdout_failure_reported();
    }
    return written;
  }
  std::string why;
  MemFile* out = output.open(&why);
  // finish() is told how the writing went, so it runs after a failed write too; it is skipped only
  // when nothing was opened.
  if (out == nullptr ||
      !output.finish(write_form(out, form, encoding, samples, count, rate), &why)) {
    *reason = "cannot write: " + why;
    return false;
  }
  return true;
}

// Lives as long as the loop in run_convert() and only refers to that function's options and
// progress line, so it must not outlive them.
struct Run {
  const Options& options;
  ProgressLine& progress;  // "[3/120] name" on a terminal
  // Limits the aliasing warning to one per run, however many files are lowered in rate.
  bool warned_downsampling = false;
};

// The progress line is cleared first so that the warning does not run into it. --quiet stops
// warnings here, while fail() ignores it.
void warn_about(Run& run, const std::string& text) {
  if (run.options.quiet) return;
  run.progress.clear();
  warn(kCommand, text);
}

// Names the file and the reason; always false.
bool fail(Run& run, const std::string& path, const std::string& reason) {
  run.progress.clear();
  file_error(kCommand, path.c_str(), reason);
  // Lets callers write "return fail(...)" or "ok = fail(...)".
  return false;
}

// Takes the count from before the cut. The rate must not be 0, since the length in seconds is
// divided by it.
void warn_empty_window(Run& run, const Job& job, std::int32_t count, std::int32_t rate) {
  const Options& o = run.options;
  char middle[120];  // the names go round it whole, however long
  const double seconds = static_cast<double>(count) / rate;
  // Tells a start past the end from a window that is empty in itself. At 8000 Hz --start 5000 is
  // sample 40000, past a file of 24000 samples (3 s). The product is made in 64 bits because
  // milliseconds times rate can pass the 32-bit range.
  if (static_cast<std::int64_t>(o.start_ms) * rate / 1000 >= count) {
    std::snprintf(middle, sizeof middle,
                  ": --start %" PRId32 " ms lies past the end (%.3f s): ", o.start_ms, seconds);
    warn_about(run, shown_name(job.in) + middle + shown_name(job.out) + " holds no samples");
  } else {
    // Reached only when --end was given: without it a cut leaves nothing only if the start lies
    // past the end, so the -1 default is not printed.
    std::snprintf(middle, sizeof middle,
                  ": the window --start %" PRId32 " --end %" PRId32 " ms holds no samples: ",
                  o.start_ms, o.end_ms);
    warn_about(run, shown_name(job.in) + middle + shown_name(job.out) + " holds none");
  }
}

// Cuts the samples to the window. Without --end the window runs to the end at every rate: the
// reader's rule rounds an end of -1 ms to sample 0 below 1500 Hz, so then only the start is cut,
// by the reader's own rule for it (whole samples before the start are dropped).
std::int32_t cut_window(std::int16_t* samples, std::int32_t count, std::int32_t rate,
                        const Options& o) {
  if (o.end_ms >= 0)
    return kvr::speechfile::apply_read_window(samples, count, rate, o.start_ms, o.end_ms);
  // The division rounds down: at 11025 Hz --start 100 gives 1102, not 1102.5.
  const std::int64_t start = static_cast<std::int64_t>(rate) * o.start_ms / 1000;
  // Must come before the move, as count - start would be negative for a start past the end.
  if (start >= count) return 0;
  // memmove, not memcpy, because the kept part usually overlaps the place it moves to.
  std::memmove(samples, samples + start, static_cast<std::size_t>(count - start) * sizeof *samples);
  return static_cast<std::int32_t>(count - start);
}

// Converts one file; false after its message.
bool convert(Run& run, const Job& job) {
  const Options& o = run.options;
  Input input(job.in, o.input);
  std::int16_t* samples = nullptr;
  std::int32_t count = 0;
  std::int32_t rate = 0;
  std::string reason;
  Output output(job.out);
  if (job.out != "-") {
    // An output that may not be written is refused before its input is read.
    const std::string refused = output.check();
    if (!refused.empty()) return fail(run, job.out, "cannot write: " + refused);
  }
  if (!input.read(&samples, &count, &rate, &reason)) return fail(run, job.in, reason);
  if (o.has_window) {
    const std::int32_t whole = count;
    // A shorter count is all that marks the cut; the buffer keeps its size.
    count = cut_window(samples, count, rate, o);
    // An input that was empty from the start is not blamed on the window, and the rate test keeps
    // the division in the warning valid.
    if (count == 0 && whole > 0 && rate > 0) warn_empty_window(run, job, whole, rate);
  }
  // From here on a failure clears ok instead of returning, so every path reaches the Deallocate at
  // the end.
  bool ok = true;
  if (o.rate != 0 && o.rate != rate) {
    // Only going down in rate folds sound back. With --rate 8000 the text names 4000 Hz, half the
    // new rate.
    if (o.rate < rate && !run.warned_downsampling) {
      run.warned_downsampling = true;
      warn_about(run, "--rate " + std::to_string(o.rate) +
                          " lowers the rate by linear interpolation, without a low-pass filter: "
                          "sound above " +
                          std::to_string(o.rate / 2) + " Hz folds back into the band (aliasing)");
    }
    if (count == 0) {
      rate = o.rate;  // nothing to interpolate: only the header changes
    } else if (!resample(&samples, &count, rate, o.rate)) {
      ok = fail(run, job.in,
                "cannot resample: the result would pass 2147483647 samples, or "
                "memory ran out");
    } else {
      rate = o.rate;
    }
  }
  // Runs after the resampling, so count and rate describe the new buffer.
  if (ok && o.gain != 50 && !apply_gain(samples, count, rate, o.gain))
    ok = fail(run, job.in, "the gain could not be applied (out of memory)");
  if (ok && !write_output(output, job.out, job.form, job.encoding, samples, count, rate, &reason))
    ok = fail(run, job.out, reason);
  // Headerless input is read at kDefaultRawRate unless told otherwise, so only another rate is
  // worth a warning: 8000 Hz samples need --raw-rate 8000 to be read back at the right speed.
  if (ok && job.form != Form::kWav && rate != kDefaultRawRate && job.out != "-")
    warn_about(run, shown_name(job.out) +
                        " is headerless and keeps no rate: read it back with --raw-rate " +
                        std::to_string(rate));
  Deallocate(samples);
  return ok;
}

int run_convert(int argc, char** argv) {
  Options options;
  std::vector<std::string> operands;
  if (const int code = parse(argc, argv, &options, &operands); code >= 0) return code;
  std::vector<Job> jobs;
  if (const int code = plan(options, operands, &jobs); code >= 0) return code;
  // The line is drawn only for several jobs, without --quiet, and when standard error is a
  // terminal, so logs stay free of it.
  ProgressLine progress(jobs.size() > 1 && !options.quiet &&
                        kvr::platform::stream_is_terminal(stderr));
  Run run{options, progress};
  bool all = true;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    progress.show("[" + std::to_string(i + 1) + "/" + std::to_string(jobs.size()) + "] " +
                      shown_name(jobs[i].in),
                  i + 1 == jobs.size());
    // convert() stands on the left of && on purpose: the other way round, the first failure would
    // skip all later files.
    all = convert(run, jobs[i]) && all;
  }
  progress.clear();
  return all ? kExitOk : kExitFailure;
}

// Its constructor registers the subcommand during static initialization, before main; nothing else
// here refers to run_convert.
const Registrar kConvert({"convert", "resample, change the level of, cut or re-encode speech files",
                          run_convert});

}  // namespace
}  // namespace kvr::tool
