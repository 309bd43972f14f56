/*
 * Starts the drawing layer, has it write its sample scenes into the directory given as the one
 * argument, and exits with 1 when none was written.
 */
#include <cstdio>

#include "platform/draw/scenes.h"
#include "qvtool.h"

namespace {
int Run(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    return qvtool::Misuse("OUTDIR is missing");
  }
  qv::DrawStartup();
  int n = qv::WriteSampleScenes(args[0]);
  std::printf("%d scenes written to %s\n", n, args[0].c_str());
  return n > 0 ? 0 : 1;
}
qvtool::Command reg("drawscenes", "OUTDIR  write the drawing layer's sample scenes as PNG files",
                    "#1", &Run);
}  // namespace
