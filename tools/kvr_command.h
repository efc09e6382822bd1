// tools/kvr_command.h: how a subcommand of the kvr tool registers itself.
#pragma once

namespace kvr::tool {

// Exit codes shared by every subcommand.
inline constexpr int kExitOk = 0;       // the work was done
inline constexpr int kExitFailure = 1;  // the work failed (unreadable file, refused input, ...)
inline constexpr int kExitUsage = 2;    // bad usage

struct Command {
  const char* name;                   // as typed after "kvr"
  const char* summary;                // one line for "kvr --help"
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
};

// Adds a subcommand; each subcommand file holds one static Registrar.
void register_command(const Command& command);

struct Registrar {
  explicit Registrar(const Command& command) { register_command(command); }
};

}  // namespace kvr::tool
