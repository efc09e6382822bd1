// tools/kvr_devices.cpp: `kvr devices [--json]`: the output devices the system offers, through
// the library's device list, the default marked.
#include <cstdio>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "tools/kvr_command.h"
#include "tools/kvr_options.h"

namespace kvr::tool {
namespace {

// Fetches the library's list of output devices and prints it as tab-separated lines or as one JSON
// array. run_devices() parses the options, gets the whole list from list_devices() and then
// prints, so a bad argument is refused before the system is asked.
constexpr const char* kCommand = "devices";
constexpr int kJson = kLongOnly + 1;

void print_help(std::FILE* out) {
  std::fprintf(
      out,
      "usage: kvr devices [--json]\n\n"
      "Lists the audio output devices the system offers, one a line: a '*' before the one a\n"
      "playback reaches by default ($KAVRO_AUDIO_DEVICE when set, else the system's default),\n"
      "the name (what kvr play takes with its device option), a tab and the description. No\n"
      "device at all prints nothing.\n\n"
      "      --json   print one JSON array instead: one object a device, with name,\n"
      "               description and default (true or false)\n"
      "  -h, --help   show this text\n"
      "      --version  show the version\n\n"
      "exit status: 0 listed (also when empty), 2 bad usage\n");
}

// The whole list; asked again when it grew between the count and the copy.
std::vector<KvrAudioDevice> list_devices() {
  std::vector<KvrAudioDevice> devices;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The first call has room for 0 entries and so yields just the count. With 3 devices it
    // returns 3, the vector grows to 3, and the second call fills it.
    const int32_t count = KvrListAudioDevices(devices.data(), static_cast<int32_t>(devices.size()));
    // A negative count is treated as an empty list, so the command prints no devices and still
    // exits with 0.
    if (count < 0) return {};
    if (static_cast<std::size_t>(count) <= devices.size()) {
      // Shrinks the vector when a device went away between the two calls.
      devices.resize(static_cast<std::size_t>(count));
      return devices;
    }
    devices.resize(static_cast<std::size_t>(count));
  }
  return devices;
}

int run_devices(int argc, char** argv) {
  bool json = false;
  const CommandLine line{kCommand, "", {{"json", no_argument, nullptr, kJson}}, print_help};
  int first = 0;
  const int parsed = parse_command_line(
      line, argc, argv,
      [&json](int code, const char*) -> std::string {
        if (code == kJson) json = true;
        return "";
      },
      &first);
  if (parsed >= 0) return parsed;
  // The command takes no operands, so anything left over is bad usage.
  if (first < argc) return usage_error(kCommand, std::string("unexpected '") + argv[first] + "'");
  const std::vector<KvrAudioDevice> devices = list_devices();
  if (json) {
    std::string out = "[";
    for (const KvrAudioDevice& d : devices) {
      // A length above 1 means that an object already follows the opening bracket; this puts
      // commas between objects only.
      if (out.size() > 1) out += ", ";
      out += "{\"name\": " + json_string(d.name) +
             ", \"description\": " + json_string(d.description) +
             ", \"default\": " + (d.isDefault != 0 ? "true" : "false") + "}";
    }
    std::printf("%s]\n", out.c_str());
    return kExitOk;
  }
  for (const KvrAudioDevice& d : devices) {
    std::printf("%c %s\t%s\n", d.isDefault != 0 ? '*' : ' ', d.name, d.description);
  }
  return kExitOk;
}

const Registrar kRegistrar{Command{"devices", "list the audio output devices", run_devices}};

}  // namespace
}  // namespace kvr::tool
