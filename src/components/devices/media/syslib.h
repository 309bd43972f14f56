// System libraries the media components open at their first use rather than at the program's
// start (libvlc, SDL 2): each family keeps a table of the entry points it calls (one member
// per function, named and typed as the library's), filled here.
#pragma once

namespace media {

// The library of the given file name (through the loader's search path), opened once and
// kept for the run; null when it does not load (the loader's reason on stderr).
void* OpenLibrary(const char* file);
// An entry point of an opened library; null (named on stderr) when lacking.
void* EntryPoint(void* lib, const char* name);

// One member of a table: true when the entry point is there.
template <class F>
bool Resolve(void* lib, F& slot, const char* name) {
  slot = reinterpret_cast<F>(EntryPoint(lib, name));
  return slot != nullptr;
}

}  // namespace media
