// tools/kvr_options.cpp: the command-line parsing and messages shared by the kvr subcommands.
#include "tools/kvr_options.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tool/tool.h"  // names_are_utf8
#include "tools/kvr_command.h"
#include "tools/kvr_sndfile.h"

#ifndef KVR_VERSION
#define KVR_VERSION "unknown"
#endif

namespace kvr::tool {
namespace {

constexpr int kHelp = 'h';
constexpr int kVersion = kLongOnly;

// The option as the user typed it, without any "=VALUE".
std::string as_typed(const char* arg) {
  const char* equals = std::strchr(arg, '=');
  return equals != nullptr && arg[1] == '-' ? std::string(arg, equals) : std::string(arg);
}

// The name of the option behind a getopt error: the short letter when there is one, otherwise
// the argument that held it.
std::string offending(int code, const char* arg) {
  if (code > 0 && code < kLongOnly && (arg == nullptr || std::strncmp(arg, "--", 2) != 0))
    return std::string("-") + static_cast<char>(code);
  return arg != nullptr ? as_typed(arg) : std::string("?");
}

// Why getopt refused an option: unknown, ambiguous (a prefix of several), or given a value
// that it does not take.
std::string unknown_option(const std::vector<option>& options, int code, const char* arg) {
  const std::string name = offending(code, arg);
  if (name.compare(0, 2, "--") != 0) return "unknown option '" + name + "'";
  const std::string typed = name.substr(2);
  int prefix_of = 0;
  for (const option& o : options) {
    if (o.name == nullptr) continue;
    if (typed == o.name && arg != nullptr && std::strchr(arg, '=') != nullptr)
      return "option '" + name + "' takes no value";
    if (std::strncmp(o.name, typed.c_str(), typed.size()) == 0) ++prefix_of;
  }
  return (prefix_of > 1 ? "ambiguous option '" : "unknown option '") + name + "'";
}

// The length of the character that begins at name[i] when a terminal shows it as it is; 0 for a
// control character, and for a byte that begins no well-formed UTF-8 character where names are
// UTF-8 (the C1 controls, U+0080 to U+009F, count as control characters).
std::size_t printable_at(const std::string& name, std::size_t i, bool utf8) {
  const auto c = static_cast<unsigned char>(name[i]);
  if (c < 0x20 || c == 0x7F) return 0;
  if (c < 0x80 || !utf8) return 1;
  const std::size_t length = utf8_length(name, i);
  const bool c1_control =
      c == 0xC2 && length == 2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
  return c1_control ? 0 : length;
}

// One byte inside $'...': the shell's letter escapes where it has one, else three octal digits.
void append_escaped(std::string* out, unsigned char c) {
  static constexpr char kLetters[] = "abtnvfr";  // for 0x07 to 0x0D
  *out += '\\';
  if (c >= 0x07 && c <= 0x0D) {
    *out += kLetters[c - 0x07];
    return;
  }
  *out += static_cast<char>('0' + (c >> 6));
  *out += static_cast<char>('0' + ((c >> 3) & 7));
  *out += static_cast<char>('0' + (c & 7));
}

// Runs of showable characters in '...' (a quote in them as '\''), runs of others in $'...'.
std::string shell_quoted(const std::string& name, bool utf8) {
  enum class In { kNothing, kQuotes, kEscapes } in = In::kNothing;
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = printable_at(name, i, utf8);
    const In wanted = length == 0 ? In::kEscapes : In::kQuotes;
    if (in != wanted) {
      if (in != In::kNothing) out += '\'';
      out += wanted == In::kEscapes ? "$'" : "'";
      in = wanted;
    }
    if (length == 0) {
      append_escaped(&out, static_cast<unsigned char>(name[i++]));
    } else if (name[i] == '\'') {
      out += "'\\''";
      ++i;
    } else {
      out.append(name, i, length);
      i += length;
    }
  }
  return in == In::kNothing ? "''" : out + '\'';
}

bool needs_quoting(const std::string& name, bool utf8) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = printable_at(name, i, utf8);
    if (length == 0) return true;
    i += length;
  }
  return false;
}

}  // namespace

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
  // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
  const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((at(k) & 0xC0) != 0x80) return 0;
  return length;
}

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

std::string shown_name(const std::string& name) {
  const bool utf8 = platform::names_are_utf8();
  return needs_quoting(name, utf8) ? shell_quoted(name, utf8) : name;
}

std::string quoted_name(const std::string& name) {
  const bool utf8 = platform::names_are_utf8();
  return needs_quoting(name, utf8) ? shell_quoted(name, utf8) : "'" + name + "'";
}

int parse_command_line(const CommandLine& line, int argc, char** argv, const OptionHandler& handler,
                       int* first_operand) {
  std::vector<option> options = line.options;
  options.push_back({"help", no_argument, nullptr, kHelp});
  options.push_back({"version", no_argument, nullptr, kVersion});
  options.push_back({nullptr, 0, nullptr, 0});
  // ':' first (after a leading '-' or '+'): a missing value is reported as ':' rather than '?',
  // so the two messages differ.
  std::string letters = line.short_options;
  const std::size_t mode = !letters.empty() && (letters[0] == '-' || letters[0] == '+') ? 1 : 0;
  letters.insert(mode, ":");
  letters += "h";
  opterr = 0;
  optind = 1;
  for (;;) {
    const int code = getopt_long(argc, argv, letters.c_str(), options.data(), nullptr);
    if (code == -1) break;
    // getopt has moved past the argument that held the option (for a letter inside a group such
    // as "-qx" perhaps not yet, but then optopt names it).
    const char* arg = optind >= 1 && optind - 1 < argc ? argv[optind - 1] : nullptr;
    if (code == '?') return usage_error(line.command, unknown_option(options, optopt, arg));
    if (code == ':') {
      return usage_error(line.command, "option '" + offending(optopt, arg) + "' needs a value");
    }
    if (code == kHelp) {
      line.help(stdout);
      return kExitOk;
    }
    if (code == kVersion) {
      print_version(stdout);
      return kExitOk;
    }
    const std::string error = handler(code, optarg);
    if (!error.empty()) return usage_error(line.command, error);
  }
  *first_operand = optind;
  return -1;
}

bool parse_number(const char* text, std::int64_t low, std::int64_t high, std::int32_t* value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<std::int32_t>(v);
  return true;
}

std::string number_error(const char* option, std::int64_t low, std::int64_t high,
                         const char* text) {
  char message[160];
  std::snprintf(message, sizeof message,
                "%s takes a whole number from %" PRId64 " to %" PRId64 ", not '%.40s'", option, low,
                high, text != nullptr ? text : "");
  return message;
}

int usage_error(const char* command, const std::string& message) {
  std::fprintf(stderr, "kvr %s: %s (see kvr %s --help)\n", command, message.c_str(), command);
  return kExitUsage;
}

int file_error(const char* command, const char* path, const std::string& reason) {
  std::fprintf(stderr, "kvr %s: %s: %s\n", command, shown_name(path).c_str(), reason.c_str());
  return kExitFailure;
}

namespace {
bool stdout_reported = false;
}  // namespace

void stdout_failure_reported() {
  stdout_reported = true;
}

bool stdout_failure_was_reported() {
  return stdout_reported;
}

void warn(const char* command, const std::string& text) {
  std::fprintf(stderr, "kvr %s: warning: %s\n", command, text.c_str());
}

void print_version(std::FILE* out) {
  std::fprintf(out, "kvr (KavroCommon40) %s\n", KVR_VERSION);
  if (sndfile_built()) {
    std::fprintf(out, "other audio files are read through %s\n", sndfile_version().c_str());
  } else {
    std::fprintf(out, "built without libsndfile: only the library's own forms are read\n");
  }
}

}  // namespace kvr::tool
