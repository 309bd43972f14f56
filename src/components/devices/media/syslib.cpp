/*
 * Wraps dlopen and dlsym; a failure gives null and a stderr line.
 */
#include "components/devices/media/syslib.h"

#include <dlfcn.h>

#include <cstdio>

namespace media {

void* OpenLibrary(const char* file) {
  // RTLD_NOW makes unresolved symbols fail here, not at a later call.
  void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    std::fprintf(stderr, "%s did not load: %s\n", file, why ? why : "unknown reason");
  }
  return h;
}

void* EntryPoint(void* lib, const char* name) {
  // glibc's dlsym would take null as RTLD_DEFAULT and search the whole program.
  void* p = lib ? dlsym(lib, name) : nullptr;
  if (!p) std::fprintf(stderr, "Entry point %s is missing\n", name);
  return p;
}

}  // namespace media
