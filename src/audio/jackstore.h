// libjack keeps its metadata in a Berkeley DB environment, /dev/shm/jack_db-<uid>, shared by
// every JACK client and server of the user. A process that dies while it makes that
// environment leaves a region file of 0 bytes, and every JACK client opened after it waits
// about 18 s inside jack_client_open ("unable to join the environment") until the store is
// made anew (a JACK server that ends cleanly removes it; so does the user).
#pragma once
#include <string>

namespace qv {

// The store's folder when it is half-made (a region file of 0 bytes that no process of
// ours can see holding it), else "". `root` stands for /dev/shm.
std::string HalfMadeJackStore(const std::string& root = "/dev/shm");

// Called before each JACK open of the program: the first time the store is half-made, says
// so (one line on stderr, and a box where the program has a window), naming the folder and
// what mends it. The program never removes the store itself: a process it cannot see (in
// another container sharing /dev/shm, or of another user) may still be making it.
void NoteHalfMadeJackStore();

}  // namespace qv
