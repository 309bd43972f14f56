// Small sample scenes that exercise the drawing layer (clips, arcs, splines, pens,
// gradients, text, images). The tests assert on them and `qvtool drawscenes` writes them
// as PNG files so that a person can look at them.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/draw/draw.h"

namespace qv {

struct DrawScene {
  std::string name;
  std::unique_ptr<Bitmap> bitmap;
};

std::vector<DrawScene> RenderSampleScenes();
// Writes each scene as <dir>/<name>.png; answers the number written.
int WriteSampleScenes(const std::string& dir);

}  // namespace qv
