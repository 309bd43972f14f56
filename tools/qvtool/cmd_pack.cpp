// qvtool pack --runtime PROGRAM --out FILE SCHEMATIC...
// Writes a copy of PROGRAM with the schematics appended as a package (the export's
// package writer); each entry is named after its file.
#include <cstdio>
#include <memory>

#include "app/selfextractor.h"
#include "qvtool.h"

namespace {

int Run(const std::vector<std::string>& args) {
  std::string runtime, out;
  std::vector<std::string> inputs;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runtime" && i + 1 < args.size()) runtime = args[++i];
    else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
    else inputs.push_back(args[i]);
  }
  if (runtime.empty() || out.empty() || inputs.empty()) {
    std::fprintf(stderr, "usage: qvtool pack --runtime PROGRAM --out FILE SCHEMATIC...\n");
    return 2;
  }
  CSelfExtractor x;
  for (const auto& in : inputs) {
    std::shared_ptr<qv::CMemFile> mem;
    try {
      qv::CDiskFile f(in, qv::CDiskFile::modeRead);
      mem = std::make_shared<qv::CMemFile>();
      std::vector<uint8_t> buf(size_t(f.GetLength()));
      if (!buf.empty() && f.Read(buf.data(), buf.size()) != buf.size()) throw qv::CArchiveException(qv::CArchiveException::endOfFile, "short read");
      if (!buf.empty()) mem->Write(buf.data(), buf.size());
    } catch (const qv::CArchiveException& e) {
      std::fprintf(stderr, "cannot read %s: %s\n", in.c_str(), e.what());
      return 1;
    }
    const size_t slash = in.find_last_of('/');
    const std::string name = slash == std::string::npos ? in : in.substr(slash + 1);
    if (!x.AddEntry(mem, name)) {
      std::fprintf(stderr, "cannot add %s: at most %d entries, names of at most %u bytes\n", in.c_str(),
                   kPackageMaxEntries, kPackageMaxNameLength);
      return 1;
    }
  }
  const int r = x.Build(runtime, out);
  if (r != kPackageDone) {
    std::fprintf(stderr, "packing failed (result %d)\n", r);
    return 1;
  }
  return 0;
}

qvtool::Command reg("pack", "--runtime PROGRAM --out FILE SCHEMATIC...  append schematics as a package", &Run);

}  // namespace
