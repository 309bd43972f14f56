// Event code: the text language of the code component's Events mode. Connector
// declarations followed by handlers, each bound to one input and one kind of event
// ("trigger" or "midievent"). Nothing is compiled: the splitter cuts the source into
// the global text and handler records of a CCode, the declarations reader fills the
// connector lists, and the interpreter runs a handler body each time its event comes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CCode;

// A MIDI message that event code sends: status without channel bits (144 note on,
// 128 note off), channel 1 to 16, data 1 and data 2. The MIDI record on the link
// carries 0, 0 and -1 in its further fields.
struct EventMidiMessage {
  uint16_t status = 0;
  uint16_t channel = 1;
  uint16_t data1 = 0;
  uint16_t data2 = 0;
};

// Where event code sends what it produces. The code component that owns the code
// object installs one; without it triggers go through CCode::SendEventTrigger and
// MIDI events through CCode::SendEventMidi.
class IEventCodeSink {
 public:
  virtual ~IEventCodeSink() = default;
  // Every output of the code's owner whose name equals `output` sends a trigger.
  virtual void SendTrigger(CCode* code, const std::string& output) = 0;
  // Every output of the code's owner whose name equals `output` sends the event.
  virtual void SendMidi(CCode* code, const std::string& output, const EventMidiMessage& event) = 0;
  // "sleep();": pauses the calling thread.
  virtual void Sleep(int milliseconds) = 0;
};

// Process-wide sink (null restores the default).
void SetEventCodeSink(IEventCodeSink* sink);
IEventCodeSink* GetEventCodeSink();

// Splitter: cuts code->m_eventSource into declarations (appended to m_eventGlobals) and
// handler records (the old ones are removed first). Answers the number of characters
// read; the split stops at the first text it cannot read (a "_" in a declared name, a
// "//" comment, a malformed handler) and keeps what it has done.
class CAssCodeSplitter {
 public:
  static size_t Split(CCode* code);
};

// Declarations reader: appends one entry per declaration of `text` to the code's input
// and output lists ("floatin" 2, "polyin" 5, "monoin" 6, the same for outputs). Stops at
// a name declared twice and at a 256th input or output (the code record counts them in one
// byte). Answers the number of characters read.
class CAssEventGlobal {
 public:
  static size_t Read(const std::string& text, CCode* code);
};

// Interpreter: parses and runs a handler body for a code object. Answers the number of
// characters read (statements after the first unreadable one do not run).
class CAssEventCode {
 public:
  static size_t Run(const std::string& body, CCode* code, IEventCodeSink* sink = nullptr);
};

// Facade entries.
void SplitCode(CCode* code);
void CompileEventGlobals(const std::string& text, CCode* code);  // clears the lists first
void CompileEventCode(const std::string& body, CCode* code);

// What the readers refuse in a source without a word of their own (they stop there): a name
// longer than the limit or brackets nested deeper than it, as "line %d: ..."; empty when the
// source holds neither. For tools that show a component's code and its faults.
std::string EventCodeProblem(const std::string& source);

// Makes CCode::FireEventTrigger / FireEventMidi run handlers through the interpreter.
void InstallEventCodeInterpreter();
