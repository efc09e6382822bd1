// tools/kvr_embed.cpp: "kvr embed -o OUT.c [--map NAME] [-C DIR] FILE...": writes C source that
// compiles the files into an application as a file map.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "memfile/generator.h"
#include "platform/tool/tool.h"  // stream_is_terminal: the progress bar only on a terminal
#include "tools/kvr_command.h"
#include "tools/kvr_options.h"
#include "tools/kvr_output.h"
#include "tools/kvr_progress.h"

namespace kvr::tool {
namespace {

namespace fs = std::filesystem;
using kvr::memfile::GenLanguage;
using kvr::memfile::kGenBlockSize;
using kvr::memfile::kGenMaxFiles;
using kvr::memfile::kGenTextLimit;

// Checks a list of files and has the memfile generator write them out as C source. run() parses
// the options, lets check_inputs() refuse bad names and files before the output is opened, and
// hands the generator plain arrays of names and paths. write_output() puts the result in place.
// While the generator reads, it calls on_block(), which finds its Progress through the integer
// caller_value and redraws the bar.
constexpr const char* kDefaultMap = "KVR_MEMFILE_MAP";
// 4 << 20 is 4194304 bytes, 4 MiB, compared with the sum over all inputs.
constexpr std::int64_t kProgressThreshold = 4 << 20;  // smaller runs finish before a bar helps
constexpr int kBarWidth = 40;

void print_usage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: kvr embed -o OUT.c [--map NAME] [-C DIR] [--name NAME=FILE] [--no-includes] FILE...\n"
      "\n"
      "Writes C source that declares each FILE as a const byte array and, after them, a\n"
      "file map (KvrMemFileMapping NAME[KVR_MF_MAXFILES]) listing every file by name. It\n"
      "begins with #include <stddef.h> and #include \"KavroCommon.h\" and compiles as it is\n"
      "(with the library's include folder on the compiler's path); register the map with\n"
      "KvrMemFileRegister(NAME), and MemFileOpen serves the names from memory.\n"
      "\n"
      "options:\n"
      "  -o, --output OUT     the source file to write (written whole or not at all)\n"
      "  -m, --map NAME       the map's identifier (default %s)\n"
      "  -C, --directory DIR  read the FILEs after this option from DIR; each FILE keeps\n"
      "                       its name as given, which becomes its name in the map\n"
      "  -n, --name NAME=FILE embed FILE (from the folder of the last -C) under the name\n"
      "                       NAME, for a file whose own name cannot be used\n"
      "      --lang c|c++     the language the output is compiled as (default c); c++\n"
      "                       refuses names that are C++ keywords too\n"
      "      --no-includes    leave out the two #include lines: the generator's text alone,\n"
      "                       for a file that is compiled inside another\n"
      "  -h, --help           show this text\n"
      "      --version        show the version\n"
      "\n"
      "Each FILE name (or NAME), with '.', ':', '^', ' ' and '\\' turned into '_', names\n"
      "its array, so it must then be a C identifier (no '/' or '-', no leading digit) that\n"
      "no keyword, header or compiler uses; names must differ in more than letter case;\n"
      "at most %d files, and names and paths below %d characters. FILEs must be ordinary\n"
      "files, and the output none of them.\n"
      "\n"
      "exit status: 0 written, 1 an input was refused or unreadable or the output could\n"
      "not be written, 2 bad usage\n",
      kDefaultMap, static_cast<int>(kGenMaxFiles), static_cast<int>(kGenTextLimit));
}

struct Input {
  std::string name;       // the name in the map
  std::string directory;  // empty: no folder
  std::string file;       // the file as given with --name; empty: the name itself
  std::string path;       // where it is read from
  // Filled by check_inputs(); on_block() later matches the generator's reports against it.
  std::string identifier;
  // Looked up only when standard error is a terminal, and used for the bar alone. 0 also stands
  // for a size that is unknown or above INT32_MAX.
  std::int32_t size = 0;
};

struct Options {
  std::string output;
  std::string map_name = kDefaultMap;
  GenLanguage language = GenLanguage::kC;
  bool includes = true;  // the two #include lines first
  std::vector<Input> inputs;
};

// Returns the exit code so that callers can return the call itself; the checks that answer with a
// bool ignore it.
int failure(const std::string& message) {
  std::fprintf(stderr, "kvr embed: %s\n", message.c_str());
  return kExitFailure;
}

// An empty result means that the joined path does not fit the generator's limit; check_inputs()
// reports it as too long.
std::string joined(const std::string& directory, const std::string& file) {
  char path[kGenTextLimit];
  if (!kvr::memfile::gen_join_path(directory.c_str(), file.c_str(), path)) return {};
  return path;
}

// Does no checking of its own. After "-C snd" the file a.wav is read from the folder snd but keeps
// a.wav as its name in the map.
Input make_input(std::string name, const std::string& directory, std::string file = {}) {
  Input in;
  in.name = std::move(name);
  in.directory = directory;
  in.file = std::move(file);
  in.path = joined(directory, in.file.empty() ? in.name : in.file);
  return in;
}

constexpr int kLang = kLongOnly + 1;
constexpr int kNoIncludes = kLongOnly + 2;

// 0 when parsed, else the exit code to return (-1: done, after --help or --version). Options
// and files are taken in order ("-" first in the letters), since -C applies to the files after it.
int parse(int argc, char** argv, Options& options) {
  // The folder of the latest -C. "-C a x -C b y" reads x from a and y from b, as each input is
  // built with the value current at its turn.
  std::string directory;
  const CommandLine line{"embed",
                         "-o:m:C:n:",
                         {{"output", required_argument, nullptr, 'o'},
                          {"map", required_argument, nullptr, 'm'},
                          {"directory", required_argument, nullptr, 'C'},
                          {"name", required_argument, nullptr, 'n'},
                          {"lang", required_argument, nullptr, kLang},
                          {"no-includes", no_argument, nullptr, kNoIncludes}},
                         print_usage};
  const auto take = [&](int code, const char* value) -> std::string {
    switch (code) {
      // With "-" first in the letters getopt reports each plain argument as an option with code 1,
      // in its place on the command line.
      case 1:
        options.inputs.push_back(make_input(value, directory));
        return {};
      case 'o':
        options.output = value;
        return {};
      case 'm':
        options.map_name = value;
        return {};
      case 'C':
        directory = value;
        return {};
      case 'n': {
        const char* equals = std::strchr(value, '=');
        // Refuses a value without '=', one with no name before it and one with no file after it.
        // The first '=' splits, so a=b=c embeds the file b=c under the name a.
        if (equals == nullptr || equals == value || equals[1] == '\0') {
          return "--name takes NAME=FILE, not " + quoted_name(value);
        }
        const std::string name(value, static_cast<std::size_t>(equals - value));
        options.inputs.push_back(make_input(name, directory, equals + 1));
        return {};
      }
      case kLang:
        if (std::strcmp(value, "c") == 0) {
          options.language = GenLanguage::kC;
        } else if (std::strcmp(value, "c++") == 0) {
          options.language = GenLanguage::kCxx;
        } else {
          return "--lang takes c or c++, not '" + std::string(value) + "'";
        }
        return {};
      case kNoIncludes:
        options.includes = false;
        return {};
      default:
        return "unexpected option";
    }
  };
  int first_operand = argc;
  const int parsed = parse_command_line(line, argc, argv, take, &first_operand);
  // 0 means "go on" here, so a finished --help or --version is turned into -1, which run() maps
  // back to success.
  if (parsed >= 0) return parsed == kExitOk ? -1 : parsed;
  // Arguments after "--" do not pass through the callback; they are picked up here with the last
  // folder given.
  for (int i = first_operand; i < argc; ++i)
    options.inputs.push_back(make_input(argv[i], directory));
  if (options.output.empty()) return usage_error("embed", "no output given (-o OUT.c)");
  if (options.inputs.empty()) return usage_error("embed", "no input files given");
  return 0;
}

// Serves only to word messages: a name that passes here and is still refused by the generator must
// be reserved. Plain character ranges keep the test independent of the locale.
bool plain_identifier(const std::string& text) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (text.empty() || !alpha(text[0])) return false;
  for (char c : text) {
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A name close to the file's own that the generator accepts, or "" when none comes to mind.
std::string suggested_name(const std::string& file, GenLanguage language) {
  // Without a '/' find_last_of gives npos, and npos + 1 wraps round to 0, so the whole name is
  // kept.
  std::string name = file.substr(file.find_last_of('/') + 1);
  for (char& c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.';
    // Dots stay because the generator turns them into '_' for the array name anyway, and the
    // suggestion keeps its suffix.
    if (!kept) c = '_';
  }
  // The prefix helps names that start with a digit or are a keyword: 1up.wav is refused,
  // file_1up.wav can pass. The generator has the last word on both.
  for (const std::string& candidate : {name, "file_" + name}) {
    char identifier[kGenTextLimit];
    if (!candidate.empty() && kvr::memfile::gen_identifier(candidate.c_str(), identifier, language))
      return candidate;
  }
  return {};
}

// Why the name cannot name an array, with the option that would embed the file all the same.
void report_bad_name(const Input& in, const char* identifier, GenLanguage language) {
  // The identifier is the converted array name, not the name as typed, so the test tells a wrong
  // character from a reserved word.
  const std::string why = plain_identifier(identifier)
                              ? "is reserved (a keyword, or a name the compiler or the headers use)"
                              : "is not a C identifier";
  std::fprintf(stderr, "kvr embed: %s: its array name %s %s\n", quoted_name(in.name).c_str(),
               quoted_name(identifier).c_str(), why.c_str());
  const std::string file = in.file.empty() ? in.name : in.file;
  const std::string name = suggested_name(file, language);
  // A '/' has a remedy of its own. For sounds/a-b.wav both are shown: -C for the folder, or --name
  // a_b.wav=sounds/a-b.wav.
  if (in.name.find('/') != std::string::npos) {
    std::fprintf(stderr, "  give its folder with -C so that the name has no '/'%s\n",
                 name.empty() ? "" : ", or");
  }
  if (!name.empty()) {
    std::fprintf(stderr, "  embed it under another name: --name %s=%s\n", name.c_str(),
                 shown_name(file).c_str());
  } else {
    std::fprintf(stderr, "  embed it under another name: --name NAME=%s\n",
                 shown_name(file).c_str());
  }
}

// The input as a file: an ordinary file that exists and is not the output. Nothing is opened,
// so a FIFO without a writer cannot stall the run.
bool check_file(const Input& in, const std::string& output) {
  std::error_code ec;
  const fs::file_status status = fs::status(in.path, ec);
  if (ec || !fs::exists(status)) {
    failure("cannot read " + quoted_name(in.path) + ": " + (ec ? ec.message() : "no such file"));
    return false;
  }
  if (!fs::is_regular_file(status)) {
    failure("cannot read " + quoted_name(in.path) +
            ": not an ordinary file (a folder, FIFO or device)");
    return false;
  }
  // Compares the files themselves, not the spelling of their paths, so ./x and x or a link are
  // found to be one file. An output that does not exist yet gives no match.
  if (fs::equivalent(in.path, output, ec) && !ec) {
    failure("the output " + quoted_name(output) + " is the input " + quoted_name(in.path) +
            ": it would be overwritten before it is read");
    return false;
  }
  return true;
}

// Reports the first input that the generator would refuse, with the reason.
bool check_inputs(Options& options) {
  // Checks run from cheap to costly: the count, the map's name, each input's name, and the files
  // on disk last.
  if (options.inputs.size() > static_cast<std::size_t>(kGenMaxFiles)) {
    failure("too many files (" + std::to_string(options.inputs.size()) +
            "); one map holds at most " + std::to_string(kGenMaxFiles));
    return false;
  }
  // The default name is taken as it is; only one given by the user goes through the generator's
  // test.
  if (options.map_name != kDefaultMap &&
      !kvr::memfile::gen_is_identifier(options.map_name.c_str(), options.language)) {
    failure("map name " + quoted_name(options.map_name) + " " +
            (plain_identifier(options.map_name) ? "is reserved" : "is not a C identifier"));
    return false;
  }
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    Input& in = options.inputs[i];
    const char* name = in.name.c_str();
    char text[kGenTextLimit];
    // Only the success of gen_quote_name matters here; its text is overwritten by the array name
    // below.
    if (in.path.empty() || !kvr::memfile::gen_quote_name(name, text)) {
      failure(quoted_name(in.name) + ": name or path too long (" +
              std::to_string(kGenTextLimit - 1) + " characters at most)");
      return false;
    }
    if (!kvr::memfile::gen_identifier(name, text, options.language)) {
      // A copy, because ConvertName changes the text in place and the message still needs the name
      // as given.
      std::string shown = in.name;
      ConvertName(shown.data());
      report_bad_name(in, shown.c_str(), options.language);
      return false;
    }
    in.identifier = text;
    if (in.identifier == options.map_name) {
      failure(quoted_name(in.name) + ": its array name is the map's name");
      return false;
    }
    // Compares with every earlier input, and the file limit checked above bounds the work. a.b and
    // a_b clash because both give the array a_b.
    for (std::size_t j = 0; j < i; ++j) {
      const Input& earlier = options.inputs[j];
      if (earlier.identifier == in.identifier) {
        failure(quoted_name(earlier.name) + " and " + quoted_name(in.name) +
                " both give the array name '" + in.identifier + "'");
        return false;
      }
      // Hello.wav and hello.wav give different arrays, so the test above lets them through; the
      // map would still see one name.
      if (kvr::memfile::gen_same_name(earlier.name.c_str(), name)) {
        failure(quoted_name(earlier.name) + " and " + quoted_name(in.name) +
                " are one name to the library (letter case is ignored): only the first could "
                "ever be opened");
        return false;
      }
    }
  }
  for (const Input& in : options.inputs) {
    if (!check_file(in, options.output)) return false;
  }
  return true;
}

// After a failed run: names the first input that the library cannot read whole, if any.
bool report_unreadable(const Options& options) {
  for (const Input& in : options.inputs) {
    errno = 0;
    MemFile* f = MemFileOpen(in.path.c_str(), "rb");
    bool ok = f != nullptr;
    if (ok) {
      char block[kGenBlockSize];
      // A block that comes back short ends the loop, at the end of the file or on an error;
      // MemFileError then tells which it was.
      while (MemFileRead(block, 1, sizeof block, f) == sizeof block) {
      }
      ok = MemFileError(f) == 0;
    }
    // Saved before the close, which may change errno.
    const int error = errno;
    MemFileClose(f);
    if (!ok) {
      failure("cannot read " + quoted_name(in.path) +
              (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
      return true;
    }
  }
  return false;
}

// The bar's state between two calls of on_block(). Its options pointer is borrowed from run(),
// which keeps both alive until the generator is done.
struct Progress {
  const Options* options = nullptr;
  std::int64_t total = 0;
  std::int64_t before = 0;  // bytes of the files before the current one
  std::size_t file = 0;
  std::int64_t blocks = 0;  // blocks of the current file already read
  // -1 matches no real value, so the first call draws.
  int shown = -1;           // per mille on the bar
  bool started = false;
  ProgressLine line{false};
};

// "[#####...] 12% identifier".
void draw(Progress& p, std::int64_t done, const char* identifier, bool last) {
  // An empty total counts as finished, which also avoids dividing by 0. With 2000000 of 8000000
  // bytes done this gives 250: 10 of the 40 marks and 25%.
  const int permille = p.total > 0 ? static_cast<int>(done * 1000 / p.total) : 1000;
  // A redraw for each block would flood the terminal, so nothing happens until the per mille
  // changes. The last call draws regardless.
  if (permille == p.shown && !last) return;
  p.shown = permille;
  const int filled = permille * kBarWidth / 1000;
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  // The longest text is 78 characters: 42 for the bar and its brackets, 6 for the percentage and
  // its spaces, 30 for the name.
  char text[kBarWidth + 48];
  std::snprintf(text, sizeof text, "[%s] %3d%% %.30s", bar, permille / 10, identifier);
  p.line.show(text, last);
}

std::int32_t on_block(intptr_t value, const char* identifier) {
  auto& p = *reinterpret_cast<Progress*>(value);
  const auto& inputs = p.options->inputs;
  // Compares the text, since the std::string is on the left. A different identifier means that the
  // generator has moved on to another file.
  if (!p.started || inputs[p.file].identifier != identifier) {
    // Empty files are never read and so never reported: skip to the file being read.
    std::size_t next = p.started ? p.file + 1 : 0;
    while (next + 1 < inputs.size() && inputs[next].identifier != identifier) ++next;
    // Adds the finished file and the skipped ones, so before again holds all bytes ahead of the
    // current file.
    for (std::size_t k = p.started ? p.file : 0; k < next; ++k) p.before += inputs[k].size;
    p.file = next;
    p.blocks = 0;
    p.started = true;
  }
  std::int64_t in_file = p.blocks * kGenBlockSize;
  // The last block is usually a partial one, so whole blocks could count past the size; the cap
  // keeps the bar within 100%.
  if (in_file > inputs[p.file].size) in_file = inputs[p.file].size;
  draw(p, p.before + in_file, identifier, false);
  ++p.blocks;
  return 0;
}

// The two lines the generated source needs before it compiles, unless --no-includes asks for the
// generator's text alone (kavro_embed_files, whose wrapper has them already).
constexpr const char kIncludes[] = "#include <stddef.h>\n#include \"KavroCommon.h\"\n\n";

// Writes the source to the output, whole or not at all, so that a failed run never leaves a
// half-written source that a build would take as up to date.
int write_output(const Options& options, kvr::memfile::GenRun& run) {
  Output output(options.output);
  std::string reason;
  // Cleared so that an error reported below comes from this run and not from an earlier call.
  errno = 0;
  MemFile* out = output.open(&reason);
  if (out == nullptr) return failure("cannot write " + quoted_name(options.output) + ": " + reason);
  std::int32_t result = 0;
  // sizeof counts the terminating zero of the literal, which must not end up in the source file.
  if (options.includes &&
      MemFileWrite(kIncludes, 1, sizeof kIncludes - 1, out) != sizeof kIncludes - 1)
    result = -1;
  if (result == 0) result = kvr::memfile::gen_write_source(out, run);
  // Taken before the bar is drawn, since terminal output may change errno.
  const int error = errno;
  auto* progress = reinterpret_cast<Progress*>(run.caller_value);
  if (result == 0) draw(*progress, progress->total, "done", true);
  progress->line.keep();
  if (result != 0) {
    // Tells Output that the source is incomplete. Its own reason is not used, as the cause is
    // worked out next.
    output.finish(false, &reason);
    // The generator's result does not say whether reading or writing failed, so the inputs are
    // read again; the output is blamed only when all of them read through.
    if (report_unreadable(options)) return kExitFailure;
    return failure("cannot write " + quoted_name(options.output) +
                   (error != 0 ? std::string(": ") + std::strerror(error)
                               : std::string(" (an input changed while it was read)")));
  }
  if (!output.finish(true, &reason))
    return failure("cannot write " + quoted_name(options.output) + ": " + reason);
  return kExitOk;
}

// Owns the options, the copied names and the progress state; the generator gets bare pointers to
// them, so they must stay in place until write_output() returns.
int run(int argc, char** argv) {
  Options options;
  const int parsed = parse(argc, argv, options);
  if (parsed != 0) return parsed < 0 ? kExitOk : parsed;
  if (!check_inputs(options)) return kExitFailure;

  // The generator writes names back as identifiers, so it gets copies.
  std::vector<std::string> names;
  std::vector<std::string> paths;
  for (const Input& in : options.inputs) {
    names.push_back(in.name);
    paths.push_back(in.path);
  }
  // The pointers are taken in a second loop, once the string vectors have stopped growing. A
  // push_back may move the strings, and a short string keeps its text inside itself, so earlier
  // pointers would dangle.
  std::vector<char*> name_ptrs, path_ptrs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    name_ptrs.push_back(names[i].data());
    path_ptrs.push_back(paths[i].data());
  }

  Progress progress;
  progress.options = &options;
  bool show = false;
  if (kvr::platform::stream_is_terminal(stderr)) {
    for (Input& in : options.inputs) {
      std::error_code ec;
      const auto size = fs::file_size(in.path, ec);
      // An unknown or oversized file counts as 0 bytes: it adds nothing to the bar but is still
      // passed to the generator.
      in.size = ec || size > INT32_MAX ? 0 : static_cast<std::int32_t>(size);
      progress.total += in.size;
    }
    show = progress.total >= kProgressThreshold;
  }
  progress.line = ProgressLine(show);

  kvr::memfile::GenRun run;
  run.count = static_cast<std::int32_t>(name_ptrs.size());
  run.names = name_ptrs.data();
  run.paths = path_ptrs.data();
  // Without a bar the generator gets no callback, but caller_value is set all the same because
  // write_output() uses it to finish the line.
  run.callback = show ? on_block : nullptr;
  run.caller_value = reinterpret_cast<intptr_t>(&progress);
  run.map_name = options.map_name.c_str();
  run.language = options.language;
  return write_output(options, run);
}

// Registers the subcommand when the program starts, through the Registrar's constructor.
const Registrar kRegistrar{
    Command{"embed", "write C source that compiles files into a program as a file map", run}};

}  // namespace
}  // namespace kvr::tool
