// tools/kvr_embed.cpp: "kvr embed -o OUT.c [--map NAME] [-C DIR] FILE...": writes C source that
// compiles the files into an application as a file map.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "include/KavroCommon.h"
#include "memfile/generator_internal.h"
#include "platform/device.h"   // stream_is_terminal: the progress bar is drawn only on a terminal
#include "platform/runtime.h"  // file_rename_over: the finished output replaces the old one
#include "platform/thread.h"   // current_thread_id: this one-thread process's id, for a unique name
#include "tools/kvr_command.h"

namespace kvr::tool {
namespace {

using kvr::memfile::kGenBlockSize;
using kvr::memfile::kGenMaxFiles;
using kvr::memfile::kGenTextLimit;

constexpr std::int64_t kProgressThreshold = 4 << 20;  // smaller runs finish before a bar helps
constexpr int kBarWidth = 40;

void print_usage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: kvr embed -o OUT.c [--map NAME] [-C DIR] FILE...\n"
      "\n"
      "Writes C source that declares each FILE as a const byte array and, after them, a\n"
      "file map (KvrMemFileMapping NAME[KVR_MF_MAXFILES]) listing every file by name.\n"
      "Compile it after #include <stddef.h> and #include \"KavroCommon.h\", register the\n"
      "map with KvrMemFileRegister(NAME), and MemFileOpen serves the names from memory.\n"
      "\n"
      "options:\n"
      "  -o, --output OUT   the source file to write (written whole or not at all)\n"
      "  --map NAME         the map's identifier (default KVR_MEMFILE_MAP)\n"
      "  -C, --directory DIR\n"
      "                     read the FILEs after this option from DIR; each FILE keeps\n"
      "                     its name as given, which becomes its name in the map\n"
      "  -h, --help         show this text\n"
      "\n"
      "Each FILE name, with '.', ':', '^', ' ' and '\\' turned into '_', names its array,\n"
      "so it must then be a C identifier (no '/' or '-', no leading digit); at most %d\n"
      "files, and names and paths below %d characters.\n",
      static_cast<int>(kGenMaxFiles), static_cast<int>(kGenTextLimit));
}

struct Input {
  std::string name;
  std::string directory;  // empty: the name alone is the path
  std::string identifier;
  std::int32_t size = 0;
};

struct Options {
  std::string output;
  std::string map_name = "KVR_MEMFILE_MAP";
  std::vector<Input> inputs;
};

int usage_error(const char* message, const char* detail = "") {
  std::fprintf(stderr, "kvr embed: %s%s\nusage: kvr embed -o OUT.c [--map NAME] [-C DIR] FILE...\n",
               message, detail);
  return kExitUsage;
}

// Takes an option's value from "--opt=VALUE", "-oVALUE" or the next argument.
bool option_value(int argc, char** argv, int& i, const char* arg, std::size_t prefix,
                  std::string& value) {
  if (arg[prefix] == '=') {
    value = arg + prefix + 1;
    return true;
  }
  if (arg[prefix] != '\0') {
    value = arg + prefix;
    return true;
  }
  if (i + 1 >= argc) return false;
  value = argv[++i];
  return true;
}

// 0 when parsed, else the exit code to return (kExitOk after --help).
int parse(int argc, char** argv, Options& options) {
  std::string directory;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (only_files || arg[0] != '-' || arg[1] == '\0') {
      options.inputs.push_back(Input{arg, directory, {}, 0});
      continue;
    }
    std::string value;
    if (std::strcmp(arg, "--") == 0) {
      only_files = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      print_usage(stdout);
      return -1;
    } else if (std::strncmp(arg, "--output", 8) == 0 && (arg[8] == '\0' || arg[8] == '=')) {
      if (!option_value(argc, argv, i, arg, 8, options.output))
        return usage_error("-o needs a path");
    } else if (std::strncmp(arg, "-o", 2) == 0) {
      if (!option_value(argc, argv, i, arg, 2, options.output))
        return usage_error("-o needs a path");
    } else if (std::strncmp(arg, "--map", 5) == 0 && (arg[5] == '\0' || arg[5] == '=')) {
      if (!option_value(argc, argv, i, arg, 5, options.map_name)) {
        return usage_error("--map needs a name");
      }
    } else if (std::strncmp(arg, "--directory", 11) == 0 && (arg[11] == '\0' || arg[11] == '=')) {
      if (!option_value(argc, argv, i, arg, 11, directory)) return usage_error("-C needs a folder");
    } else if (std::strncmp(arg, "-C", 2) == 0) {
      if (!option_value(argc, argv, i, arg, 2, directory)) return usage_error("-C needs a folder");
    } else {
      return usage_error("unknown option ", arg);
    }
  }
  if (options.output.empty()) return usage_error("no output given (-o OUT.c)");
  if (options.inputs.empty()) return usage_error("no input files given");
  return 0;
}

// Reports the first input that the generator would refuse, with the reason.
bool check_inputs(Options& options) {
  if (options.inputs.size() > static_cast<std::size_t>(kGenMaxFiles)) {
    std::fprintf(stderr, "kvr embed: too many files (%zu); one map holds at most %d\n",
                 options.inputs.size(), static_cast<int>(kGenMaxFiles));
    return false;
  }
  if (!kvr::memfile::gen_is_identifier(options.map_name.c_str())) {
    std::fprintf(stderr, "kvr embed: map name '%s' is not a C identifier\n",
                 options.map_name.c_str());
    return false;
  }
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    Input& in = options.inputs[i];
    const char* name = in.name.c_str();
    char text[kGenTextLimit];
    if (!kvr::memfile::gen_join_path(in.directory.c_str(), name, text) ||
        !kvr::memfile::gen_quote_name(name, text)) {
      std::fprintf(stderr, "kvr embed: '%s': name or path too long (%d characters at most)\n", name,
                   static_cast<int>(kGenTextLimit) - 1);
      return false;
    }
    if (!kvr::memfile::gen_identifier(name, text)) {
      std::fprintf(stderr, "kvr embed: '%s': its array name '%s' is not a C identifier%s\n", name,
                   in.name.size() < kGenTextLimit ? text : "",
                   std::strchr(name, '/') != nullptr
                       ? " (give the folder with -C so that the name has no '/')"
                       : "");
      return false;
    }
    in.identifier = text;
    if (in.identifier == options.map_name) {
      std::fprintf(stderr, "kvr embed: '%s': its array name is the map's name\n", name);
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (options.inputs[j].identifier == in.identifier) {
        std::fprintf(stderr, "kvr embed: '%s' and '%s' both give the array name '%s'\n",
                     options.inputs[j].name.c_str(), name, text);
        return false;
      }
    }
  }
  return true;
}

std::string input_path(const Input& in) {
  char path[kGenTextLimit];
  kvr::memfile::gen_join_path(in.directory.c_str(), in.name.c_str(), path);
  return path;
}

// After a failed run: names the first input that the library cannot read whole, if any.
bool report_unreadable(const Options& options) {
  for (const Input& in : options.inputs) {
    errno = 0;
    std::int32_t size = 0;
    const char* directory = in.directory.empty() ? nullptr : in.directory.c_str();
    if (OutputFile(nullptr, directory, in.name.c_str(), &size, "rb", 0, nullptr, 0) != 0) {
      int error = errno;
      std::fprintf(stderr, "kvr embed: cannot read '%s'%s%s\n", input_path(in).c_str(),
                   error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
      return true;
    }
  }
  return false;
}

struct Progress {
  const Options* options = nullptr;
  std::int64_t total = 0;
  std::int64_t before = 0;  // bytes of the files before the current one
  std::size_t file = 0;
  std::int64_t blocks = 0;  // blocks of the current file already read
  int shown = -1;           // per mille on the bar
  bool started = false;
};

void draw(Progress& p, std::int64_t done, const char* identifier) {
  int permille = p.total > 0 ? static_cast<int>(done * 1000 / p.total) : 1000;
  if (permille == p.shown) return;
  p.shown = permille;
  int filled = permille * kBarWidth / 1000;
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %3d%% %-30.30s", bar, permille / 10, identifier);
  std::fflush(stderr);
}

std::int32_t on_block(intptr_t value, const char* identifier) {
  auto& p = *reinterpret_cast<Progress*>(value);
  const auto& inputs = p.options->inputs;
  if (!p.started || inputs[p.file].identifier != identifier) {
    // Empty files are never read and so never reported: skip to the file being read.
    std::size_t next = p.started ? p.file + 1 : 0;
    while (next + 1 < inputs.size() && inputs[next].identifier != identifier) ++next;
    for (std::size_t k = p.started ? p.file : 0; k < next; ++k) p.before += inputs[k].size;
    p.file = next;
    p.blocks = 0;
    p.started = true;
  }
  std::int64_t in_file = p.blocks * kGenBlockSize;
  if (in_file > inputs[p.file].size) in_file = inputs[p.file].size;
  draw(p, p.before + in_file, identifier);
  ++p.blocks;
  return 0;
}

int run(int argc, char** argv) {
  Options options;
  int parsed = parse(argc, argv, options);
  if (parsed != 0) return parsed < 0 ? kExitOk : parsed;
  if (!check_inputs(options)) return kExitFailure;

  // The generator writes names back as identifiers, so it gets copies.
  std::vector<std::string> names, directories;
  for (const Input& in : options.inputs) {
    names.push_back(in.name);
    directories.push_back(in.directory);
  }
  std::vector<char*> name_ptrs, directory_ptrs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    name_ptrs.push_back(names[i].data());
    directory_ptrs.push_back(directories[i].empty() ? nullptr : directories[i].data());
  }

  Progress progress;
  progress.options = &options;
  bool show = false;
  if (kvr::platform::stream_is_terminal(stderr)) {
    for (Input& in : options.inputs) {
      std::error_code ec;
      auto size = std::filesystem::file_size(input_path(in), ec);
      in.size = ec || size > INT32_MAX ? 0 : static_cast<std::int32_t>(size);
      progress.total += in.size;
    }
    show = progress.total >= kProgressThreshold;
  }

  // A regular (or new) output is written beside itself and renamed over at the end, so that a
  // failed run never leaves a half-written source that a build would take as up to date. A
  // device, pipe or link given as the output is written in place.
  std::error_code ec;
  auto status = std::filesystem::symlink_status(options.output, ec);
  bool replace = !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
  std::string target =
      replace ? options.output + ".partial." + std::to_string(kvr::platform::current_thread_id())
              : options.output;
  errno = 0;
  std::int32_t result =
      WriteArbitraryMemFileEx(target.c_str(), static_cast<std::int32_t>(name_ptrs.size()),
                              name_ptrs.data(), directory_ptrs.data(), show ? on_block : nullptr,
                              reinterpret_cast<intptr_t>(&progress), options.map_name.c_str());
  int error = errno;
  if (show) {
    if (result == 0) draw(progress, progress.total, "done");
    std::fputc('\n', stderr);
  }
  if (result != 0) {
    if (replace) std::remove(target.c_str());
    if (!report_unreadable(options)) {
      std::fprintf(stderr, "kvr embed: cannot write '%s'%s%s\n", options.output.c_str(),
                   error != 0 ? ": " : " (an input changed while it was read)",
                   error != 0 ? std::strerror(error) : "");
    }
    return kExitFailure;
  }
  if (replace && !kvr::platform::file_rename_over(target.c_str(), options.output.c_str())) {
    std::fprintf(stderr, "kvr embed: cannot write '%s': %s\n", options.output.c_str(),
                 std::strerror(errno));
    std::remove(target.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

const Registrar kRegistrar{
    Command{"embed", "write C source that compiles files into a program as a file map", run}};

}  // namespace
}  // namespace kvr::tool
