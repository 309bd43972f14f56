#pragma once

namespace qv {
// Product name and version as shown to users.
const char* ProductName();
const char* ProductVersion();
}  // namespace qv
