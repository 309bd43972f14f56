// Loading shared libraries at run time (device libraries, plug-ins) and probing for them.
#pragma once
#include <string>

namespace qv {

// Handle of a loaded library (null: none).
using LibraryHandle = void*;

// Loads a library by file name (looked up on the library path) or by path. Null on
// failure; LastLibraryError tells why.
LibraryHandle LoadLibrary(const std::string& name);
// Address of an exported symbol, null when missing.
void* GetLibrarySymbol(LibraryHandle lib, const std::string& symbol);
void FreeLibrary(LibraryHandle lib);
// The loader's message for the last failure on this thread.
std::string LastLibraryError();
// True when the library can be loaded (it is unloaded again).
bool LibraryAvailable(const std::string& name);

// ---- Entry-point tables ----
// A system library that components open at their first use rather than link (so that the
// program does not load it, and the libraries behind it, at every start): its user declares
// with QV_ENTRY_POINTS a table of the entry points it calls, one member per function, named
// and typed as the library's, and calls them through the table's accessor. The table is
// loaded at the accessor's first call and is all null when the library or an entry point is
// missing (the reason on stderr).

// The library for a table, kept loaded for the run (null: the reason on stderr).
LibraryHandle LoadEntryPointLibrary(const std::string& name);
// One member of a table: true when the entry point is there (else named on stderr).
bool ResolveEntryPoint(LibraryHandle lib, void** slot, const char* name);
template <class F>
bool ResolveEntryPoint(LibraryHandle lib, F& slot, const char* name) {
  void* p = nullptr;
  const bool ok = ResolveEntryPoint(lib, &p, name);
  slot = reinterpret_cast<F>(p);
  return ok;
}

}  // namespace qv

// Declares struct TABLE with a member per name of LIST (LIST(X) applies X to each name) and
// `const TABLE& ACCESSOR()`, the table loaded from LIBRARY at the first call.
#define QV_ENTRY_POINTS(TABLE, ACCESSOR, LIBRARY, LIST)                                       \
  struct TABLE {                                                                              \
    LIST(QV_ENTRY_POINT_SLOT_)                                                                \
  };                                                                                          \
  inline const TABLE& ACCESSOR() {                                                            \
    static const TABLE table = [] {                                                           \
      TABLE t;                                                                                \
      const qv::LibraryHandle lib = qv::LoadEntryPointLibrary(LIBRARY);                       \
      bool ok = lib != nullptr;                                                               \
      LIST(QV_ENTRY_POINT_RESOLVE_)                                                           \
      return ok ? t : TABLE{};                                                                \
    }();                                                                                      \
    return table;                                                                             \
  }
#define QV_ENTRY_POINT_SLOT_(name) decltype(&::name) name = nullptr;
#define QV_ENTRY_POINT_RESOLVE_(name) ok = ok && qv::ResolveEntryPoint(lib, t.name, #name);
