// The per-sample code texts of the float array and stream conversions (also checked by tests).
#pragma once
#include <cstdint>
#include <string>

namespace values {

std::string GraphToPolyCode(uint32_t tableFieldAddress);
std::string PolyToGraphCode(uint32_t bufferAddress);
std::string MonoToGraphCode(uint32_t positionAddress, uint32_t bufferAddress, uint32_t wrapAddress);

}  // namespace values
