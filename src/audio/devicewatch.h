// Devices that come back: an ASIO-role selector that keeps a choice whose start failed (its JACK
// server was down) starts again once the server answers. A main-thread timer runs while such a
// choice is kept and no driver runs; a worker thread asks the server (nothing on the main thread
// waits on it), and a server seen down and then up gets one start, as a click on the choice would.
#pragma once

// Begins watching (nothing when it runs already). Main thread.
void WatchKeptDeviceChoices();
// The watcher is running (tests).
bool DeviceWatchRunning();
