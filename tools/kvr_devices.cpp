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

// Bytes of a well-formed UTF-8 character at text[i], 0 when none starts there.
std::size_t utf8_length(const std::string& text, std::size_t i) {
  const auto at = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  const unsigned char c = at(0);
  const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
  if (length == 0) return 0;
  const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((at(k) & 0xC0) != 0x80) return 0;
  return length;
}

// A JSON string: quotes, backslashes and control characters escaped, a byte that starts no
// well-formed UTF-8 character as U+FFFD, so the line stays JSON whatever the system said.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const std::size_t length = utf8_length(text, i); length > 0) {
      out.append(text, i, length);
      i += length - 1;
    } else {
      out += "\\ufffd";
    }
  }
  return out + "\"";
}

// The whole list; asked again when it grew between the count and the copy.
std::vector<KvrAudioDevice> list_devices() {
  std::vector<KvrAudioDevice> devices;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int32_t count = KvrListAudioDevices(devices.data(), static_cast<int32_t>(devices.size()));
    if (count < 0) return {};
    if (static_cast<std::size_t>(count) <= devices.size()) {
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
  if (first < argc) return usage_error(kCommand, std::string("unexpected '") + argv[first] + "'");
  const std::vector<KvrAudioDevice> devices = list_devices();
  if (json) {
    std::string out = "[";
    for (const KvrAudioDevice& d : devices) {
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
