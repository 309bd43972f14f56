// The game-pad service the "XBox360" component reads through lives in the core
// (core/gamepad.h): the media family installs its pad reader there.
#pragma once
#include "core/gamepad.h"

namespace values {

using gamepad::GamePadService;
using gamepad::GamePadState;
using gamepad::GetGamePadService;
using gamepad::SetGamePadService;

}  // namespace values
