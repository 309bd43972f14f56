#include "platform/dynlib.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace qv {
namespace {
thread_local std::string t_error;

bool ReadAt(int fd, void* to, size_t n, off_t at) { return pread(fd, to, n, at) == ssize_t(n); }

// False when the file at `path` is a 64-bit ELF object whose loadable segments reach past
// its end (a truncated copy): the loader maps them without looking and the first touch of a
// missing page kills the process with SIGBUS. Anything else is left to the loader.
bool WholeIfElf(const std::string& path) {
  // Without waiting: a FIFO put in the file's place meanwhile is not waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return true;
  struct stat st;
  Elf64_Ehdr eh;
  bool whole = true;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, &eh, sizeof eh, 0) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
      eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr)) {
    const uint64_t size = uint64_t(st.st_size);
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    if (eh.e_phoff > size || eh.e_phnum * sizeof(Elf64_Phdr) > size - eh.e_phoff ||
        !ReadAt(fd, ph.data(), ph.size() * sizeof(Elf64_Phdr), off_t(eh.e_phoff))) {
      whole = false;
    } else {
      for (const Elf64_Phdr& p : ph)
        if (p.p_type == PT_LOAD && (p.p_offset > size || p.p_filesz > size - p.p_offset)) whole = false;
    }
  }
  close(fd);
  return whole;
}
// Why a path that is no regular file cannot be loaded.
const char* NotALibraryFile(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a library file";
  if (S_ISFIFO(mode)) return "it is a FIFO (named pipe), not a library file";
  if (S_ISCHR(mode)) return "it is a character device, not a library file";
  if (S_ISBLK(mode)) return "it is a block device, not a library file";
  if (S_ISSOCK(mode)) return "it is a socket, not a library file";
  return "it is not a regular file, not a library file";
}
}  // namespace

LibraryHandle LoadLibrary(const std::string& name) {
  if (name.empty()) {
    t_error = "no library name";
    return nullptr;
  }
  // A path naming no regular file (a FIFO, which the loader's open would wait on for a
  // writer without end, a folder, a device) is refused before the loader opens it.
  struct stat st;
  if (name.find('/') != std::string::npos && stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    t_error = name + ": " + NotALibraryFile(st.st_mode);
    return nullptr;
  }
  if (name.find('/') != std::string::npos && !WholeIfElf(name)) {
    t_error = name + ": the file is cut short (it ends inside its own code or data)";
    return nullptr;
  }
  // Symbols stay local: two plug-ins exporting the same names must not meet.
  void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    t_error = e ? e : "library could not be loaded";
  }
  return h;
}

void* GetLibrarySymbol(LibraryHandle lib, const std::string& symbol) {
  if (!lib) return nullptr;
  dlerror();
  void* p = dlsym(lib, symbol.c_str());
  if (!p) {
    const char* e = dlerror();
    t_error = e ? e : "symbol not found";
  }
  return p;
}

void FreeLibrary(LibraryHandle lib) {
  if (lib) dlclose(lib);
}

std::string LastLibraryError() { return t_error; }

bool LibraryAvailable(const std::string& name) {
  LibraryHandle h = LoadLibrary(name);
  if (!h) return false;
  FreeLibrary(h);
  return true;
}

LibraryHandle LoadEntryPointLibrary(const std::string& name) {
  LibraryHandle h = LoadLibrary(name);
  if (!h) std::fprintf(stderr, "%s did not load: %s\n", name.c_str(), LastLibraryError().c_str());
  return h;
}

bool ResolveEntryPoint(LibraryHandle lib, void** slot, const char* name) {
  *slot = GetLibrarySymbol(lib, name);
  if (!*slot) std::fprintf(stderr, "Entry point %s is missing: %s\n", name, LastLibraryError().c_str());
  return *slot != nullptr;
}

}  // namespace qv
