// tools/kvr_options.h: what every kvr subcommand shares on its command line: getopt_long with
// -h/--help and --version added, one wording of messages, whole numbers in a range.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kvr::tool {

// Codes for options that have no short form; a subcommand numbers its own from kLongOnly + 1.
inline constexpr int kLongOnly = 0x100;

struct CommandLine {
  const char* command;           // "convert": messages begin "kvr convert: "
  const char* short_options;     // getopt's letters, without h; a leading '-' hands each
                                 // operand to the handler in order, as code 1
  std::vector<option> options;   // the long options, without help and version; no terminator
  void (*help)(std::FILE* out);  // the --help text
};

// Takes one option: code is the short letter or the long option's val, value its argument (null
// for an option without one). Returns "" when taken, otherwise the message for a usage error.
using OptionHandler = std::function<std::string(int code, const char* value)>;

// Runs getopt_long over argv (argv[0] is the subcommand). Options and operands may come in any
// order; "--" ends the options and "-" is an operand. Returns -1 with *first_operand set when the
// command should go on, kExitOk after --help or --version, kExitUsage after a usage error (the
// message is printed).
int parse_command_line(const CommandLine& line, int argc, char** argv, const OptionHandler& handler,
                       int* first_operand);

// Parses a whole decimal number within low..high.
bool parse_number(const char* text, std::int64_t low, std::int64_t high, std::int32_t* value);

// "--rate takes a whole number from 1 to 768000, not 'x'", ready as an OptionHandler's result.
std::string number_error(const char* option, std::int64_t low, std::int64_t high, const char* text);

// "kvr CMD: MESSAGE (see kvr CMD --help)" on stderr; returns kExitUsage.
int usage_error(const char* command, const std::string& message);

// A file name as a text message shows it: as it is, unless it holds what a terminal would act on
// or what splits a message (a newline, an escape, any control character) or bytes that are no
// text; then quoted as a shell reads it back ('a'$'\n''b'), as ls and the core utilities show
// such names. --json output escapes names its own way.
std::string shown_name(const std::string& name);

// Bytes of the well-formed UTF-8 character that starts at text[i], 0 when none starts there.
std::size_t utf8_length(const std::string& text, std::size_t i);

// A JSON string: quotes, backslashes and control characters escaped, a byte that starts no
// well-formed UTF-8 character (a name in another encoding) as U+FFFD, so the line stays JSON.
std::string json_string(const std::string& text);

// The same within quotes always: 'name' as it is, or the quoted form above.
std::string quoted_name(const std::string& name);

// "kvr CMD: PATH: REASON" on stderr, PATH as shown_name shows it; returns kExitFailure.
int file_error(const char* command, const char* path, const std::string& reason);

// A command that has named a failure of standard output calls this, so that the failure is not
// reported a second time when the tool ends.
void stdout_failure_reported();
bool stdout_failure_was_reported();

// "kvr CMD: warning: TEXT" on stderr.
void warn(const char* command, const std::string& text);

// "kvr (KavroCommon40) 4.0.0", then a line that says whether libsndfile reads other files.
void print_version(std::FILE* out);

}  // namespace kvr::tool
