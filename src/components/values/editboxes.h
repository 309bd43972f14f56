// The notation the string edit box reads its text in, and the drag step of the number
// boxes (also used by tests).
#pragma once
#include <cstdint>
#include <string>

struct MidiEvent;

namespace values {

// "(a:r:g:b)" or a colour name; 0xFFFFFFFF for anything else.
uint32_t ParseColourText(const std::string& text);
// "x,y,w,h": fields without a comma are 0 and the height takes the rest.
void ParseAreaText(const std::string& text, float area[4]);
// "flags,alignment,line alignment" as numbers or words.
void ParseFormatText(const std::string& text, int32_t& flags, int32_t& align, int32_t& lineAlign);
// "face,size,style"; one part leaves "Arial" size 1.
void ParseFontText(const std::string& text, std::string& face, float& size, int32_t& style);
// A pen's dash style from its third part.
int ParseDashText(const std::string& part);
// The text the string box shows for a MIDI message (empty for other statuses).
std::string MidiText(const MidiEvent& ev);
// The drag step of a number box for a horizontal distance dx (grid squares at zoom 8).
double DragStep(bool isFloat, bool ctrl, double dx);

}  // namespace values
