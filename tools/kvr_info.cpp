// tools/kvr_info.cpp: "kvr info [-r|-s|-D|-e|-c|-b|--json] FILE...": what the library's reader
// (or libsndfile, for a file the reader refuses for its form) makes of each speech file, from its
// headers alone, or why it refuses the file.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/kvr_command.h"
#include "tools/kvr_input.h"
#include "tools/kvr_options.h"

namespace kvr::tool {
namespace {

// Implements the info command: run_info parses the options, settles on one way of showing, and
// then handles the files one by one. Each name becomes an Input, whose facts report prints as a
// line, as chosen fields or as a JSON object. Results go to standard output through the print
// functions, and refusals go to file_error. One refused file does not stop the rest; it only
// changes the exit status.
constexpr const char* kCommand = "info";
// The codes of options without a letter count up from kLongOnly; they must differ from each other
// and from the letters, since one switch in run_info tells them all apart.
constexpr int kJson = kLongOnly + 1;
constexpr int kRawRate = kLongOnly + 2;
constexpr int kChannel = kLongOnly + 3;

// What is shown of a file: the line, the fields asked for (one a line, as soxi shows each), or
// one JSON object.
enum class Show { kLine, kFields, kJson };
// One value for each field option; run_info collects them in a vector, so order and repeats are
// kept, and "-r -r" prints the rate twice.
enum class Field { kRate, kSamples, kDuration, kEncoding, kChannels, kBits };

void print_help(std::FILE* out) {
  std::fprintf(
      out,
      "usage: kvr info [-r] [-s] [-D] [-e] [-c] [-b] [--json] [--raw-rate HZ] FILE...\n\n"
      "For each speech file, prints what the library reads from it, from its headers alone:\n"
      "the form (RIFF WAVE 8-bit or 16-bit PCM or 8-bit mu-law; headerless 16-bit PCM for\n"
      "names ending in .raw or .pcm, headerless mu-law for .ul, .mulaw or .mu, headerless\n"
      "A-law for .al or .alaw), the sample rate, the sample count and the duration. A file the\n"
      "library refuses for its form (several channels, other widths, float, A-law, FLAC, Ogg,\n"
      "AIFF, AU, ...) is shown as libsndfile reads it, with its channels and width, and with\n"
      "what convert does to it (\"2 channels: mixed to mono on convert\"). A WAV file written\n"
      "to a pipe carries no sizes; its data is counted to the end of the file, and the line\n"
      "says so. For a file that cannot be read, says why on standard error. FILE '-' is\n"
      "standard input. -r, -s, -D, -e, -c and -b print only the fields asked, each on its own\n"
      "line, in the order given.\n\n"
      "  -r, --rate        print the sample rate\n"
      "  -s, --samples     print the sample count\n"
      "  -D, --duration    print the duration in seconds\n"
      "  -e, --encoding    print the encoding in soxi's words (Signed Integer PCM,\n"
      "                    Unsigned Integer PCM, u-law, A-law, Floating Point PCM, FLAC, ...)\n"
      "  -c, --channels    print the number of channels\n"
      "  -b, --bits        print the bits per sample (0 for a compressed encoding)\n"
      "      --json        print one JSON object per file and line: file, type, encoding,\n"
      "                    channels, bits, rate, samples, duration, streamed, conversion;\n"
      "                    or file and error\n"
      "      --raw-rate HZ the rate of headerless input (default 11025); standard input that\n"
      "                    does not begin with RIFF is then read as headerless 16-bit PCM\n"
      "      --channel N   taken as convert and play take it, and ignored\n"
      "  -h, --help        show this text\n"
      "      --version     show the version\n\n"
      "exit status: 0 every file was read, 1 a file was refused, 2 bad usage\n");
}

void put_json_string(const std::string& text) {
  std::fputs(json_string(text).c_str(), stdout);
}

// A negative sample count stands for an unknown length; that, or a rate that is not positive,
// gives 0.0 instead of a meaningless quotient. The callers test the count themselves to show an
// unknown length as such. 22050 samples at 11025 Hz give 2.0.
double seconds_of(const InputFacts& f) {
  return f.rate > 0 && f.samples >= 0 ? static_cast<double>(f.samples) / f.rate : 0.0;
}

// Writes one object on one line, so output for several files can be read line by line. A refused
// file gets only its name and the reason, since the other facts are printed just for readable
// files. Strings go through json_string, which also has to supply the quotes, as none are written
// here.
void print_json(const Input& input, const InputFacts& f) {
  std::fputs("{\"file\": ", stdout);
  put_json_string(input.path());
  if (!f.readable) {
    std::fputs(", \"error\": ", stdout);
    put_json_string(f.reason);
  } else {
    std::fputs(", \"type\": ", stdout);
    put_json_string(f.type);
    std::fputs(", \"encoding\": ", stdout);
    put_json_string(f.encoding);
    std::fprintf(stdout, ", \"channels\": %d, \"bits\": %d", f.channels, f.bits);
    std::fprintf(stdout, ", \"rate\": %" PRId32, f.rate);
    if (f.samples >= 0) {
      std::fprintf(stdout, ", \"samples\": %" PRId64 ", \"duration\": %.6f", f.samples,
                   seconds_of(f));
    } else {
      // An unknown length is null, keeping both keys present so that a reader of the JSON finds
      // the same keys for every readable file.
      std::fputs(", \"samples\": null, \"duration\": null", stdout);
    }
    std::fprintf(stdout, ", \"streamed\": %s", f.streamed ? "true" : "false");
    std::fputs(", \"conversion\": ", stdout);
    put_json_string(f.conversion);
  }
  std::fputs("}\n", stdout);
}

void print_line(const Input& input, const InputFacts& f) {
  std::printf("%s: %s %s, ", shown_name(input.path()).c_str(), f.type.c_str(), f.encoding.c_str());
  // Mono is the plain case and goes unmentioned; any other channel count is shown.
  if (f.channels != 1) std::printf("%d channels, ", f.channels);
  std::printf("%" PRId32 " Hz, ", f.rate);
  if (f.samples >= 0) {
    std::printf("%" PRId64 " samples, %.3f s", f.samples, seconds_of(f));
  } else {
    std::printf("length unknown");
  }
  if (f.streamed) std::printf(" (streamed: no size in the header, counted to the end)");
  if (!f.conversion.empty()) std::printf(" (%s)", f.conversion.c_str());
  std::printf("\n");
}

// Prints the bare value with no label, so a script can take it as it is. An unknown length still
// yields a line, "unknown", which keeps the lines in step with the options given.
void print_field(const InputFacts& f, Field field) {
  switch (field) {
    case Field::kRate:
      std::printf("%" PRId32 "\n", f.rate);
      break;
    case Field::kSamples:
      if (f.samples >= 0) {
        std::printf("%" PRId64 "\n", f.samples);
      } else {
        std::printf("unknown\n");
      }
      break;
    case Field::kDuration:
      if (f.samples >= 0) {
        std::printf("%.6f\n", seconds_of(f));
      } else {
        std::printf("unknown\n");
      }
      break;
    case Field::kEncoding:
      // This is the separate soxi wording, not the encoding text that the line and the JSON show.
      std::printf("%s\n", f.soxi_encoding.c_str());
      break;
    case Field::kChannels:
      std::printf("%d\n", f.channels);
      break;
    case Field::kBits:
      std::printf("%d\n", f.bits);
      break;
  }
}

// Shows one file: the line, one JSON object, or each asked field in the order given; false
// when the library refuses it.
bool report(Input& input, Show show, const std::vector<Field>& fields) {
  const InputFacts& f = input.facts();
  // JSON comes before the readable test, so a refused file has its object on standard output as
  // well as the message from file_error.
  if (show == Show::kJson) print_json(input, f);
  if (!f.readable) {
    file_error(kCommand, input.path().c_str(), f.reason);
    return false;
  }
  if (show == Show::kLine) print_line(input, f);
  // The list is empty unless fields were asked for, and run_info refuses it together with JSON, so
  // this loop adds nothing to the other two ways of showing.
  for (const Field field : fields) print_field(f, field);
  return true;
}

// Returns the exit status. All usage checks come before the first file is opened, so a bad command
// line prints no partial results.
int run_info(int argc, char** argv) {
  Show show = Show::kLine;
  std::vector<Field> fields;  // -r, -s, -D, -e, -c and -b, in the order given
  // Kept apart from show until parsing ends, so that a clash with the field options is found
  // whichever came first.
  bool json = false;
  InputOptions input_options;
  const CommandLine line{kCommand,
                         "rsDecb",
                         {{"rate", no_argument, nullptr, 'r'},
                          {"samples", no_argument, nullptr, 's'},
                          {"duration", no_argument, nullptr, 'D'},
                          {"encoding", no_argument, nullptr, 'e'},
                          {"channels", no_argument, nullptr, 'c'},
                          {"bits", no_argument, nullptr, 'b'},
                          {"json", no_argument, nullptr, kJson},
                          {"raw-rate", required_argument, nullptr, kRawRate},
                          {"channel", required_argument, nullptr, kChannel}},
                         print_help};
  int first = 0;
  const int parsed = parse_command_line(
      line, argc, argv,
      [&](int code, const char* value) -> std::string {
        switch (code) {
          case 'r':
            fields.push_back(Field::kRate);
            break;
          case 's':
            fields.push_back(Field::kSamples);
            break;
          case 'D':
            fields.push_back(Field::kDuration);
            break;
          case 'e':
            fields.push_back(Field::kEncoding);
            break;
          case 'c':
            fields.push_back(Field::kChannels);
            break;
          case 'b':
            fields.push_back(Field::kBits);
            break;
          case kJson:
            json = true;
            break;
          case kRawRate:
            // The helper's string is handed back as the callback's own result, in the place where
            // options that cannot fail return an empty one.
            return take_raw_rate(value, &input_options);
          case kChannel:  // convert's and play's option, taken and ignored: info shows them all
            return take_channel(value, &input_options);
        }
        return "";
      },
      &first);
  // A result of zero or more is already the exit status, and the command ends with it; a negative
  // one means carry on, with first as the index of the first file name.
  if (parsed >= 0) return parsed;
  if (json && !fields.empty())
    return usage_error(kCommand,
                       "--json shows every field; -r, -s, -D, -e, -c and -b show the ones asked");
  if (json) show = Show::kJson;
  if (!fields.empty()) show = Show::kFields;
  if (first >= argc) return usage_error(kCommand, "no file given");
  int stdin_uses = 0;
  // Each comparison adds 1 for an argument that is exactly "-". Standard input is used up by
  // reading it, so a second use would have nothing left to show.
  for (int i = first; i < argc; ++i) stdin_uses += std::strcmp(argv[i], "-") == 0;
  if (stdin_uses > 1) return usage_error(kCommand, "standard input ('-') can be read only once");

  bool all_read = true;
  for (int i = first; i < argc; ++i) {
    // Each file gets its own Input, gone before the next is made, while the options are shared:
    // one --raw-rate applies to all the files.
    Input input(argv[i], input_options);
    // report stands on the left of && so that it runs for every file; the other way round, the
    // first refusal would skip all later files.
    all_read = report(input, show, fields) && all_read;
  }
  return all_read ? kExitOk : kExitFailure;
}

// Constructed during static initialization, this object passes on the command's name, its summary
// and run_info; nothing else in this file refers to run_info.
const Registrar kInfo({"info", "show the format, rate and length of speech files", run_info});

}  // namespace
}  // namespace kvr::tool
