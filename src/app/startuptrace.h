// QV_TRACE_STARTUP=1: the program prints on stderr the milliseconds since it started at
// its first paint and at the first paint after the load, and once where the schematic
// window's client area stands on the screen (tests aim real pointer input with it), and the
// percentage each time the load's progress bar is painted.
#pragma once

void TraceFirstPaint(bool afterLoad);
void TraceSchematicOrigin(int screenX, int screenY);
// Each time the load's progress bar was drawn and painted: its percentage.
void TraceLoadBar(int percent);
// Whether nothing is left to trace (tracing off, or every line printed): paints skip the
// trace's work (the window's place on the screen) from then on.
bool StartupTraceDone();
