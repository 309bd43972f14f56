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

}  // namespace qv
