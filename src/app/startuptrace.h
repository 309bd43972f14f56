// QV_TRACE_STARTUP=1: the program prints on stderr the milliseconds since it started at
// its first paint and at the first paint after the load, and once where the schematic
// window's client area stands on the screen (tests aim real pointer input with it).
#pragma once

void TraceFirstPaint(bool afterLoad);
void TraceSchematicOrigin(int screenX, int screenY);
// Whether nothing is left to trace (tracing off, or every line printed): paints skip the
// trace's work (the window's place on the screen) from then on.
bool StartupTraceDone();
