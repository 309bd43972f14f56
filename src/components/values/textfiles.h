// File helpers of the text-file components (also used by their tests).
#pragma once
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
// Reads a regular file whole without blocking on special files; false when it cannot.
bool ReadRegularFile(const std::string& native, std::string& out);
// Creates or empties a regular file and writes the bytes; false on any failure, and for a
// path naming anything but a regular file.
bool WriteRegularFile(const std::string& native, const std::string& bytes);
// Text-mode reading: lines without their line ends joined with "\r\n" (none after the last).
std::string JoinTextLines(const std::string& data);

}  // namespace values
