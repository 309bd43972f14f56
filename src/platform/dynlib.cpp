#include "platform/dynlib.h"

#include <dlfcn.h>

#include <cstdio>

namespace qv {
namespace {
thread_local std::string t_error;
}

LibraryHandle LoadLibrary(const std::string& name) {
  if (name.empty()) {
    t_error = "no library name";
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
