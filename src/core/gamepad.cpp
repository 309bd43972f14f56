/*
 * Holds the installed pad service by pointer, without copying it; null until set.
 */
#include "core/gamepad.h"

namespace gamepad {

namespace {
const GamePadService* g_service = nullptr;
}

void SetGamePadService(const GamePadService* service) { g_service = service; }
const GamePadService* GetGamePadService() { return g_service; }

}  // namespace gamepad
