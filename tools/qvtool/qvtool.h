// qvtool subcommand registry. A subcommand file defines a function and registers it:
//   static qvtool::Command reg("name", "usage", "argument form", &run);
// The tool checks every call against its argument form before the command runs: "--help" or "-h"
// prints the usage on standard output (exit 0, nothing made); an unknown option, an option
// without its value, a value that is not the number the option takes, or too few or too many
// plain arguments print the reason and the usage on standard error (exit 2). A command exits
// 1 when its work fails.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qvtool {

using CommandFn = int (*)(const std::vector<std::string>& args);

// The argument form: words separated by spaces.
//   --name            an option without a value
//   --name=text       an option with a value (any text)
//   --name=int        an integer; --name=int:LO:HI one in [LO, HI] (either bound may be left empty)
//   --name=num        a finite number; --name=num:LO:HI one in [LO, HI]
//   a trailing "!"    the option must be given (--out=text!)
//   #N, #N-M, #N-     the count of plain arguments (exactly N, N to M, N or more); default #0
// Options may be given more than once; a plain argument is one that does not start with "--"
// (and is not "-h").
struct Command {
  Command(const char* name, const char* usage, const char* form, CommandFn fn);
};

// Numbers from the command line: the whole text must be the number, within [lo, hi].
bool ParseInt(const std::string& text, long long lo, long long hi, long long* out);
bool ParseNumber(const std::string& text, double lo, double hi, double* out);

// A wrong call the command finds itself: "qvtool NAME: what" and its usage on standard
// error; answers 2, the exit status of a wrong call.
int Misuse(const std::string& what);

}  // namespace qvtool
