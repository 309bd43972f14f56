// Painting helpers of the core.
#include "core/inst_paint.h"

void PaintLabelTag(qv::Graphics*, uint32_t, const std::string&, float, float, float, float) {}
void PaintSupersededOutline(qv::Graphics*, float, float, float, float, float) {}
