// qvtool subcommand registry. A subcommand file defines a function and registers it:
//   static qvtool::Command reg("name", "one-line usage", &run);
#pragma once
#include <string>
#include <vector>

namespace qvtool {

using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  Command(const char* name, const char* usage, CommandFn fn);
};

}  // namespace qvtool
