// tools/kvr.cpp: the kvr command: dispatches to the subcommands that register themselves.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/kvr_command.h"
#include "tools/kvr_options.h"

namespace kvr::tool {
namespace {

// Keeps a list of commands and runs the one that the first argument names. Commands enter through
// register_command; main then looks the name up and passes the command's exit code through finish,
// which checks standard output. The list is a local static, built on first use, so registering
// from another file's static initializer works in whatever order those run.
std::vector<Command>& commands() {
  static std::vector<Command> list;
  return list;
}

void print_help(std::FILE* out) {
  std::fprintf(out,
               "usage: kvr <command> [options] [args]\n"
               "       kvr <command> --help\n"
               "       kvr --version\n\ncommands:\n");
  // A copy, so that sorting leaves the registered order alone.
  auto list = commands();
  std::sort(list.begin(), list.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const Command& c : list) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out, "\nexit status: 0 done, 1 the work failed, 2 bad usage\n");
}

// What a command printed must have reached standard output (a full disk, a closed pipe).
int finish(int code) {
  // Buffered output may fail only at the flush, while ferror remembers earlier failures.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && !stdout_failure_was_reported()) {
    std::fprintf(stderr, "kvr: cannot write standard output: %s\n", std::strerror(errno));
    // Only success turns into failure; a command's own error code is kept.
    return code == kExitOk ? kExitFailure : code;
  }
  return code;
}

}  // namespace

void register_command(const Command& command) {
  commands().push_back(command);
}

}  // namespace kvr::tool

int main(int argc, char** argv) {
  using namespace kvr::tool;
  if (argc < 2) {
    print_help(stderr);
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    print_help(stdout);
    return finish(kExitOk);
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    print_version(stdout);
    return finish(kExitOk);
  }
  for (const Command& c : commands()) {
    // The command sees its own name as argv[0]: for "kvr x a" it gets argc 2.
    if (std::strcmp(c.name, argv[1]) == 0) return finish(c.run(argc - 1, argv + 1));
  }
  std::fprintf(stderr, "kvr: unknown command '%s' (see kvr --help)\n", argv[1]);
  return kExitUsage;
}
