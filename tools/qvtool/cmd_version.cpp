/*
 * Prints the product's name and version on one line and ignores any arguments given.
 */
#include <cstdio>

#include "app/appinfo.h"
#include "qvtool.h"

namespace {
int Run(const std::vector<std::string>&) {
  std::printf("%s %s\n", qv::ProductName(), qv::ProductVersion());
  return 0;
}
qvtool::Command reg("version", "  print the product version",
                    "", &Run);
}  // namespace
