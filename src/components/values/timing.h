// Services of the time and key components that tools and tests use.
#pragma once
#include <string>

namespace values {

// Waits until every Trigger Thread worker started so far has queued its event.
void WaitForTriggerThreads();
// The virtual key that Is Key Pressed tests for a key text (0: none).
int KeyOfText(const std::string& text);

}  // namespace values
