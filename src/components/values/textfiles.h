// File helpers of the text-file components (also used by their tests).
#pragma once
#include <cstddef>
#include <string>

class CInst;

namespace values {

// The native path a file component opens for a path text from the schematic: relative
// names and bare file names resolve against the engine's file folder; empty when the path
// cannot be opened as it stands (see NativeFilePath).
std::string ResolveFilePath(CInst* c, const std::string& text);
// The native form of a parsed full path: empty for one with a drive letter or a network
// share, and for one that is not rooted (relative names must be resolved against a known
// folder first; nothing is taken relative to the process's working folder).
std::string NativeFilePath(const std::string& storedPath);
// Largest file Text Load reads (the text is held about three times while it is turned into
// lines); a larger one is refused before reading, like a missing file.
constexpr size_t kMaxTextFileBytes = size_t(64) << 20;
// Reads a regular file of at most kMaxTextFileBytes whole without blocking on special files;
// false when it cannot.
bool ReadRegularFile(const std::string& native, std::string& out);
// Replaces a regular file (or makes a new one) with the bytes, whole or not at all; false on
// any failure, the old file then untouched, and for a path naming anything but a regular file.
bool WriteRegularFile(const std::string& native, const std::string& bytes);
// Text-mode reading: lines without their line ends joined with "\r\n" (none after the last).
std::string JoinTextLines(const std::string& data);

}  // namespace values
