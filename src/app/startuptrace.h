// QV_TRACE_STARTUP=1: the program prints on stderr the milliseconds since it started at
// its first paint and at the first paint after the load.
#pragma once

void TraceFirstPaint(bool afterLoad);
