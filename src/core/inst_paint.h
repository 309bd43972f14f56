// Older names of the shared drawing helpers (core/drawhelpers.h: DrawLabelTag, FillRoundRect,
// DrawRoundRect, DrawScaleLabel), kept for their callers, and the superseded outline.
#pragma once
#include <cstdint>
#include <string>

namespace qv { class Graphics; }

// The caption tag above a component: text centred in a rounded tag at least minWidth wide
// (Arial, text 0xFF404040, grey gradient fill, light grey outline).
void PaintLabelTag(qv::Graphics* g, uint32_t colour, const std::string& text, float left, float top,
                   float textHeight, float minWidth);
// The outline that marks a superseded component: rounded rectangle, pen zoom x 0.25 wide.
void PaintSupersededOutline(qv::Graphics* g, float x, float y, float w, float h, float zoom);
namespace qv { class Brush; class Pen; }
// Four quarter-circle corners of the given diameter joined by lines, filled or outlined.
void PaintFillRoundRect(qv::Graphics* g, const qv::Brush* brush, float x, float y, float w, float h, float diameter);
void PaintDrawRoundRect(qv::Graphics* g, const qv::Pen* pen, float x, float y, float w, float h, float diameter);
// One tick label of a display scale: a rounded box with an outline and the text centred
// below the point (x, y).
void PaintScaleLabel(qv::Graphics* g, const std::string& text, float x, float y, float zoom);
