// The program's text report of a schematic (quorvane --report [FILE]): FILE, else the
// package appended to the program's own file.
#pragma once
#include <string>

int RunPackageReport(const std::string& file = std::string());
