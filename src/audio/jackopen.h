// Every JACK client of the program is opened here: jack_client_open runs on a helper thread
// and the caller waits for it a bounded time. A server whose socket takes the connection and
// never answers (hung, or stopped in a debugger) would otherwise hold the caller, the main
// thread during a load among them, for ever.
#pragma once
#include <jack/jack.h>

#include <string>

namespace qv {

// How long a caller waits for a server to answer an open; with JACK's metadata store
// half-made (jackstore.h) libjack itself waits about 18 s in every open before it makes the
// store anew, and the caller waits for that.
constexpr int kJackOpenWaitMs = 4000;
constexpr int kJackOpenStoreWaitMs = 30000;

// jack_client_open(clientName, options, status[, server]) with the half-made store noted
// first (jackstore.h). `server` is the server's name ("" for $JACK_DEFAULT_SERVER). When the
// server does not answer within the wait: null, *status JackFailure|JackServerError and
// *noAnswer true; the helper goes on waiting and closes the client if the server answers
// later, and until then an open of that server does not wait again.
jack_client_t* OpenJackClient(const std::string& clientName, jack_options_t options, const std::string& server,
                              jack_status_t* status, bool* noAnswer = nullptr);

// jack_activate(client), for every client of the program. libjack starts a client's process
// thread there and, when that thread has not run within about a second (a busy machine),
// answers a failure; the thread still starts later and then uses the client, so a client
// closed before that is a crash. On failure the client is released here: closed on a worker
// once its thread has begun (at most kJackLateThreadWaitMs later; a client whose thread never
// begins is left open), and the caller neither uses nor closes it again.
constexpr int kJackLateThreadWaitMs = 30000;
bool ActivateJackClient(jack_client_t* client);
// Clients of failed activations still waiting for their thread (for the tests).
int JackClientsAwaitingTheirThread();

}  // namespace qv
