// qvtool audio-devices --json | --default
//   --json     the JACK servers of the driver list (each probed by a short-lived client), the
//              ALSA device table, the output-device list and the default input device.
//   --default  the device the program plays through when nothing is chosen: "jack", "alsa"
//              or "none: <reason>".
#include <cstdio>
#include <string>
#include <vector>

#include "audio/dsound.h"
#include "audio/jackdriver.h"
#include "jsontext.h"
#include "qvtool.h"

namespace {

// Joins the strings into one JSON array, with JsonString quoting each element. The separator goes
// before every element but the first, so an empty vector gives "[]" and two names give "[a, b]"
// with each name in quotes.
std::string Names(const std::vector<std::string>& v) {
  std::string r = "[";
  for (size_t i = 0; i < v.size(); ++i) r += (i ? ", " : "") + qvtool::JsonString(v[i]);
  return r + "]";
}

std::string Number(double v) { return qvtool::JsonNumber(v); }

int Run(const std::vector<std::string>& args) {
  // Exactly one argument is accepted, so the two options cannot be combined and an empty call is a
  // misuse too.
  if (args.size() != 1 || (args[0] != "--json" && args[0] != "--default")) {
    return qvtool::Misuse("give one of --json and --default");
  }
  // This branch returns before the listing below, so no JACK server is probed by this function and
  // no device table is walked.
  if (args[0] == "--default") {
    const auto c = ChooseDefaultAudio();
    if (c.kind == DefaultAudioChoice::Jack) std::printf("jack\n");
    else if (c.kind == DefaultAudioChoice::Alsa) std::printf("alsa\n");
    else std::printf("none: %s\n", c.reason.c_str());
    // Finding no device is an answer and not a failure: the reason goes to standard output and the
    // exit code stays 0.
    return 0;
  }
  std::string out = "{\"jack\": [";
  const auto servers = JackServerNames();
  for (size_t i = 0; i < servers.size(); ++i) {
    const auto p = ProbeJackServer(servers[i]);
    out += (i ? ", " : "");
    // A server that is not running still gets its object, with "running" false, so the index stays
    // the position in the server list. For the servers "default" and "live" the second entry has
    // index 1 and the name "JACK (live)".
    out += "{\"index\": " + std::to_string(i) + ", \"name\": " + qvtool::JsonString("JACK (" + servers[i] + ")") +
           ", \"server\": " + qvtool::JsonString(servers[i]) + ", \"running\": " + (p.running ? "true" : "false") +
           ", \"rate\": " + std::to_string(p.rate) + ", \"frames\": " + std::to_string(p.frames) +
           ", \"inputs\": " + Names(p.inputs) + ", \"outputs\": " + Names(p.outputs) + "}";
  }
  out += "], \"directsound\": [";
  const int n = CDirectSound::CountDevices();
  for (int id = 0; id < n; ++id) {
    const auto* info = CDirectSound::GetDeviceInfo(id);
    out += (id ? ", " : "");
    out += "{\"id\": " + std::to_string(id) + ", \"name\": " + qvtool::JsonString(info->name) +
           ", \"maxInputs\": " + std::to_string(info->maxInputChannels) +
           ", \"maxOutputs\": " + std::to_string(info->maxOutputChannels) +
           ", \"rateCount\": " + std::to_string(info->numSampleRates) + ", \"rates\": [";
    // A negative rate count stands for two entries in sampleRates, and a count of zero or more is
    // the number of entries itself. With -1 two rates are printed, with 3 three. "rateCount" above
    // carries the raw value, so a reader of the JSON can tell a negative count from a plain list
    // of two.
    const int rates = info->numSampleRates < 0 ? 2 : info->numSampleRates;
    for (int r = 0; r < rates; ++r) out += (r ? ", " : "") + Number(info->sampleRates[r]);
    out += "]}";
  }
  std::vector<std::string> outputs;
  CDXLMain::ListOutputDevices(outputs);
  out += "], \"outputList\": " + Names(outputs) +
         ", \"defaultInput\": " + std::to_string(CDirectSound::DefaultInputDevice()) + "}";
  std::printf("%s\n", out.c_str());
  return 0;
}

const qvtool::Command reg("audio-devices", "--json | --default",
                    "--json --default", &Run);

}  // namespace
