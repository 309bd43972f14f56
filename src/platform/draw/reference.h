// A switch for tests: path-gradient fills take the plain road (every pixel through
// PathGradientBrush::ColorAt, nothing kept between fills), so that a test can compare the
// fast road's pixels with it.
#pragma once

namespace qv {
void SetPathGradientReferenceRoad(bool on);
}  // namespace qv
