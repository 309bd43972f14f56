// Catalogue entries of component types 1-140: name, tags, symbol form and pins.
// Rows without pins wait for them (see EntriesAwaitingPins).
#include "catalogue/entrytable.h"

namespace catalogue {
namespace {
// Colours are written alpha first, then red, green and blue: the blue signs below are (255, 0, 0,
// 255), and the module's translucent fill has 128 in front. The same CQFloat type also carries
// text rectangles, there as left, top, width and height, so what its four numbers mean depends on
// the argument they fill.
const CQFloat kWhite(255, 255, 255, 255);
const CQFloat kBlack(255, 0, 0, 0);

// The module: a translucent dark box.
void DrawModule(CSymbol* s) {
  // The arguments are left, top, width and height, in the order GrowPolyToMono passes them back.
  // The area therefore spans columns -1 to 8, while the box below spans columns 0 to 7, which
  // leaves one spare column on either side. The other symbols drawn here also start their area at
  // column -1, so a pin at column 0 still has a square of the symbol's area to its left.
  s->SetArea(-1, -2, 9, 4);
  // Alpha 128 of 255 lets about half of the background show through. The other filled shapes in
  // these drawing functions use alpha 255 and hide what is under them.
  s->AddFillRect(0, 0, 7, 3, CQFloat(128, 0, 0, 0), 1);
}

// The external MIDI and audio connections: a coloured bar with a caption.
void DrawExternalBar(CSymbol* s, const CQFloat& fill, const char* text) {
  // The area runs from column -1 to 8 and the bar from 0 to 7, two rows high. Rows 6, 9 and 10 of
  // the table depend on these numbers: their pins stand at (7, 1) or (0, 1), the middle of the
  // bar's right or left edge. If the bar gets wider or higher, those pin positions have to be
  // changed by hand as well.
  s->SetArea(-1, 0, 9, 2);
  s->AddFillRect(0, 0, 7, 2, fill, 1);
  // The caption's rectangle starts at (0.5, 0.2) and is 4 by 1.2, so it ends at column 4.5 and row
  // 1.4, inside the bar. The bar's own colour is passed again ahead of the white, the same order
  // of box colour and then text colour that DrawTitledBox uses. Nothing measures the caption, so a
  // longer one has to be checked against the 4 squares.
  s->AddText(text, "Arial", 1, CQFloat(0.5f, 0.2f, 4, 1.2f), fill, kWhite, true, true);
}
// Functions handed to Drawn in the table take just the symbol, so a small wrapper fixes the colour
// and the caption for each bar. This one is dark red, and row 6 gives it a Midi output on the
// right edge and no input.
void DrawXMidi(CSymbol* s) { DrawExternalBar(s, CQFloat(255, 96, 0, 0), "XMIDI"); }
// The caption drawn here and the entry's name are separate strings: row 9 is called "LeftOut" but
// its bar reads "XLeft". Renaming one leaves the other as it was.
void DrawXLeft(CSymbol* s) { DrawExternalBar(s, CQFloat(255, 64, 64, 128), "XLeft"); }
// The colour repeats the one in DrawXLeft, so the caption is all that tells the two bars apart. A
// new colour for the audio pair has to be entered in both wrappers.
void DrawXRight(CSymbol* s) { DrawExternalBar(s, CQFloat(255, 64, 64, 128), "XRight"); }

// Stream operators: a white disc with a blue sign.
void DrawStreamDisc(CSymbol* s) {
  // The area covers columns -1 to 5 and rows 0 to 4. Rows 15 and 20 place their pins by hand to
  // suit it: inputs at (0, 1) and (0, 3), and the output at (4, 2), halfway between them.
  s->SetArea(-1, 0, 6, 4);
  // The disc starts at (1, 1) with a diameter of 2, so its centre is (2, 2), level with the output
  // pin. The strokes of both signs are worked out from that centre and must move with it.
  s->AddFillEllipse(1, 1, 2, kWhite, 1);
}
// DrawStreamDisc sets the area and adds the disc before the plus sign is added, so the sign comes
// after the shape it lies on. Keep that order when adding another operator.
void DrawStreamAdd(CSymbol* s) {
  DrawStreamDisc(s);
  // AddLine takes a start point and then an extent, not an end point. This stroke starts at (1.6,
  // 2) and goes 0.8 to the right, ending at (2.4, 2), which puts its middle on the centre of the
  // disc.
  s->AddLine(1.6f, 2, 0.8f, 0, CQFloat(255, 0, 0, 255), 0.2f);
  // The same numbers with the axes swapped give the upright stroke, from (2, 1.6) to (2, 2.4).
  // Both arms are 0.8 long, so a change of length belongs in both lines.
  s->AddLine(2, 1.6f, 0, 0.8f, CQFloat(255, 0, 0, 255), 0.2f);
}
// This has the same disc and pin positions as the addition symbol and differs from it only in the
// two diagonal strokes that form the cross.
void DrawStreamMult(CSymbol* s) {
  DrawStreamDisc(s);
  // This is the falling diagonal, from (1.6, 1.6) to (2.4, 2.4) through the centre (2, 2).
  s->AddLine(1.6f, 1.6f, 0.8f, 0.8f, CQFloat(255, 0, 0, 255), 0.2f);
  // This is the rising diagonal. It starts at the lower left, (1.6, 2.4), and needs the negative
  // height to end at (2.4, 1.6). With +0.8 it would run down to row 3.2, past the bottom of the
  // disc at row 3.
  s->AddLine(1.6f, 2.4f, 0.8f, -0.8f, CQFloat(255, 0, 0, 255), 0.2f);
}

// Code components: a large box with an edit area.
void DrawCodeBox(CSymbol* s) {
  // The area is 20 wide for a box of 18, from column -1 to 19, with no spare rows above or below.
  // Rows 22 and 69 share this drawing, so any change shows in both the Assembler and the CodeGEdit
  // entry.
  s->SetArea(-1, 0, 20, 18);
  // This sets the horizontal and the vertical text offset together, whereas DrawTitledBox writes
  // the vertical one alone.
  s->SetTextOffset(1, -2);
  // The grey shape has the full 18 by 18 size, and the white sheet added next is inset within it.
  s->AddRoundRect(0, 0, 18, 18, CQFloat(255, 96, 96, 96));
  // The sheet runs from 0.5 to 17.5 in both directions, which leaves half a square of grey on
  // every side. If the box is resized, the sheet must stay one square smaller than it to keep that
  // border even.
  s->AddFillRect(0.5f, 0.5f, 17, 17, kWhite, 1);
  // The edit area has its own numbers and is not derived from the box or the sheet, so resizing
  // those does not resize it.
  s->AddEditArea(2, 2, 32, 38);
}

// This draws the small box of entry 35, which turns a pitch stream into a frequency stream. The
// catalogue name "PitchToFreq" is too long for a box of 5 squares, and the drawing carries the
// short caption "P-F" instead.
void DrawPitchToFreq(CSymbol* s) {
  // The area spans columns -1 to 6 around a box that spans 0 to 5. Row 35 puts its pins at (0, 2)
  // and (5, 2), on the left and right edges at half of the height of 4, so box size and pin
  // positions have to be changed together.
  s->SetArea(-1, 0, 7, 4);
  s->AddRoundRect(0, 0, 5, 4, CQFloat(255, 96, 96, 96));
  // The caption's rectangle runs from column 0.5 to 4.5, which leaves half a square free on each
  // side of the 5-square box.
  s->AddText("P-F", "Arial", 0.8f, CQFloat(0.5f, 0.2f, 4, 1.2f), CQFloat(255, 128, 128, 128), kWhite,
             true, true);
}

// Title box of the selectors and the multiplexer.
void DrawSelector(CSymbol* s) { DrawTitledBox(s, "Selector"); }

// The multi-line edit box: a light grey field under its edit window.
void DrawEditML(CSymbol* s) {
  // The area covers columns -1 to 37. Row 25 puts the input pin at column 0 and the output pin at
  // column 36, so there is one free column outside each pin.
  s->SetArea(-1, 0, 38, 42);
  // The field runs from column 1 to 35 and from row 1 to 41. That keeps it one square clear of the
  // pin columns 0 and 36, and one square inside the area's top and bottom edges at rows 0 and 42.
  s->AddFillRect(1, 1, 34, 40, CQFloat(255, 240, 240, 240), 1);
}

// Entry 8 grows by two rows and gets a second output.
void GrowPolyToMono(CSymbol* s) {
  // The new height is worked out from the area the symbol already has, so this must run after the
  // row's Conv form has given the symbol its size. It is not repeatable: a second run on the same
  // symbol would add two more rows and another output. In row 8 the two empty braces hold the
  // places of the fields in front, so that this function lands in the last one.
  s->SetArea(static_cast<float>(s->GetAreaX()), static_cast<float>(s->GetAreaY()),
             static_cast<float>(s->GetAreaWidth()), static_cast<float>(s->GetAreaHeight() + 2));
  // The second output is added straight to the symbol at column 4, row 3, and does not appear in
  // the pin list of row 8, which is empty. Whoever looks for the pins of entry 8 has to read this
  // function as well as the row.
  s->AddOutput(ConnType::String, 4, 3, "");
}
}  // namespace

// Returns the table by reference, so callers share one list and copy nothing. Each row gives the
// id, the name, the tags, the symbol form and, where the row lists them, the pins. Names are not
// unique: "LSwitch" stands for 93, 97 and 125, which switch Int, Float and String values. The id
// is what tells such rows apart.
const std::vector<EntrySpec>& Entries1To140() {
  // The table is built at the first call and kept until the program ends; C++ makes that first
  // initialisation safe when several threads arrive together. Rows stand in id order without gaps,
  // so id 8 is at index 7, and a new row should keep that order. InAt and OutAt give a pin its
  // column and row, In and Out name no position, and Wide sets a label's width for long texts such
  // as "Denominator". Of the ids in EntriesAwaitingPins, 14 and 39 belong to this table.
  static const std::vector<EntrySpec> kEntries = {
      {1, "Module", "rel high Element", Drawn(DrawModule)},
      {2, "String", "sup Element", ModIn(T::String)},
      {3, "Float", "sup Element", ModIn(T::Float)},
      {4, "String", "sup Element", ModOut(T::String)},
      {5, "Float", "sup Element", ModOut(T::Float)},
      {6, "XMidi", "sup External", Drawn(DrawXMidi),
       {OutAt(T::Midi, 7, 1)}},
      {7, "String", "Maths", Conv(T::Float, T::String)},
      {8, "poly", "rel low Audio", Conv(T::Poly, T::Mono),
       {},
       {}, GrowPolyToMono},
      {9, "LeftOut", "External", Drawn(DrawXLeft),
       {InAt(T::Mono, 0, 1)}},
      {10, "RightOut", "External", Drawn(DrawXRight),
       {InAt(T::Mono, 0, 1)}},
      {11, "Float", "rel low Element", Value(T::Float, T::Float)},
      {12, "MonoTest", "", Box(1, 6), {Out(T::Mono)}},
      {13, "M to P", "rel low Audio", Box(4, 6),
       {
           In(T::Midi, "MIDI", ""),
           Out(T::Poly, "", "Frequency"),
           Out(T::Poly, "", "Pitch"),
           Out(T::Poly, "", "Vel"),
           Out(T::PolyBoolean, "", "Gate"),
       }},
      {14, "Test", "", Box(1, 6)},
      {15, "Add", "rel DSP", Drawn(DrawStreamAdd),
       {InAt(T::Stream, 0, 1), InAt(T::Stream, 0, 3), OutAt(T::Stream, 4, 2)}},
      {16, "MGUI", "rel Element", Box(5, 5),
       {
           InAt(T::View, 0, 3, "View Input (opt)"),
           In(T::Float, "x", "X-Position (opt)"),
           In(T::Float, "y", "Y-Position (opt)"),
           In(T::Boolean, "border", "Hide border (opt)"),
           In(T::Boolean, "mouse", "Enable mouse moves (opt)"),
           Out(T::View),
           Out(T::Float, "", "View Width"),
           Out(T::Float, "", "View Height"),
       }},
      {17, "Trigger", "Element", Box(1, 6), {Out(T::Trigger)}},
      {18, "MsgBox", "rel System", Box(5, 5),
       {
           In(T::Trigger, "open", "Open message box"),
           In(T::String, "msg", "Message text"),
           In(T::String, "title", "Dialog title"),
           In(T::Int, "icon", "Icon (0=none, 1=info, 2=question, 3=exclaim, 4=stop)"),
           In(T::Int, "type", "Type (0=ok, 1=ok//cancel, 2=yes//no)"),
           Out(T::Boolean, "", "Result, ok//yes=true, cancel//no=false"),
       }},
      {19, "poly", "DSP", Conv(T::Float, T::Poly)},
      {20, "Mult", "rel DSP", Drawn(DrawStreamMult),
       {InAt(T::Stream, 0, 1), InAt(T::Stream, 0, 3), OutAt(T::Stream, 4, 2)}},
      {21, "Display", "Display", Box(2, 8),
       {In(T::Poly, "", "Poly stream to show"), Out(T::Poly, "", "The input passed on"),
        Out(T::Graph, "", "Lane 0 of the last 2048 samples")}},
      {22, "Assembler", "rel DSP", Drawn(DrawCodeBox),
       {OutAt(T::Code, 22, 1)}},
      {23, "Poly", "sup Element", ModIn(T::Poly)},
      {24, "Poly", "sup Element", ModOut(T::Poly)},
      {25, "EditML", "Edit", Drawn(DrawEditML), {InAt(T::String, 0, 3), OutAt(T::String, 36, 3)}},
      {26, "FFT", "DSP", Drawn([](CSymbol* s) { s->SetArea(-1, 0, 40, 20); }),
       {InAt(T::FloatArray, 0, 1, "Samples to transform")}},
      {27, "Sawtooth", "rel low Audio", Box(3, 6),
       {
           In(T::Stream, "Freq", "Freq in range 0-1 with 1 being half sampling rate"),
           In(T::Stream, "Phase", "Phase in range 0-1, with 1 being 2*pi"),
           In(T::StreamBoolean, "Sync", "Hard sync on transition from false to true"),
           Out(T::Stream, "", "Signal in the range -1 to 1"),
       }},
      {28, "ADSR4", "rel low Audio", Box(5, 6),
       {
           In(T::Int, "A", "Attack duration (samples)"),
           In(T::Int, "D", "Decay duration (samples)"),
           In(T::Float, "S", "Sustain level (0-1)"),
           In(T::Int, "R", "Release duration (samples)"),
           In(T::Boolean, "Hold", "Hold the sound until after release"),
           Out(T::Stream),
           Out(T::Stream, "", "Stage (1=A,2=D,3=S,4=R)"),
       }},
      {29, "Int", "rel low Element", Value(T::Int, T::Int)},
      {30, "DelayS", "DSP", Box(1, 6), {In(T::Stream), Out(T::Stream)}},
      {31, "C2S", "alpha DSP", Conv(T::Code, T::String)},
      {32, "Ramp", "rel low Audio", Box(2, 6),
       {
           In(T::Stream, "Freq", "Freq in range 0-1 with 1 being half sampling rate"),
           In(T::StreamBoolean, "Sync", "Hard sync on transition from false to true"),
           Out(T::Stream, "", "Signal in the range 0 to 1"),
       }},
      {33, "Sine", "rel low Audio", Box(3, 6),
       {
           In(T::Stream, "Freq", "Freq in range 0-1 with 1 being half sampling rate"),
           In(T::Stream, "Phase", "Phase in range 0-1, with 1 being 2*pi"),
           In(T::StreamBoolean, "Sync", "Hard sync on transition from false to true"),
           Out(T::Stream, "", "Signal in the range -1 to 1"),
       }},
      {34, "Chord", "sup", Box(1, 6),
       {In(T::Midi), Out(T::Midi)}},
      {35, "PitchToFreq", "rel Audio", Drawn(DrawPitchToFreq),
       {InAt(T::Stream, 0, 2, "Pitch"), OutAt(T::Stream, 5, 2, "Frequency")}},
      {36, "Impulse", "DSP", Box(1, 6), {Out(T::Stream)}},
      {37, "F2T", "Maths", Conv(T::Float, T::Trigger)},
      {38, "1/x", "Maths", Box(1, 6), {In(T::Stream), Out(T::Stream)}},
      {39, "tan", "Maths", Box(1, 6)},
      {40, "2P2Z", "DSP", Box(6, 6),
       {In(T::Stream, "in"), In(T::Stream, "a0"), In(T::Stream, "a1"), In(T::Stream, "a2"), In(T::Stream, "b1"),
        In(T::Stream, "b2"), Out(T::Stream)}},
      {41, "Coefs", "DSP", Box(5, 6),
       {In(T::Stream, "cutoff", "Cutoff frequency (0-1)"), In(T::Stream, "res", "Resonance"), Out(T::Stream, "a0"),
        Out(T::Stream, "a1"), Out(T::Stream, "a2"), Out(T::Stream, "b1"), Out(T::Stream, "b2")}},
      {42, "sin", "Maths", Box(1, 6), {In(T::Stream), Out(T::Stream)}},
      {43, "cos", "Maths", Box(1, 6), {In(T::Stream), Out(T::Stream)}},
      {44, "tan", "Maths", Box(1, 6), {In(T::Stream), Out(T::Stream)}},
      {45, "RampLFO", "LFO", Box(1, 6), {In(T::Stream), Out(T::Stream)}},
      {46, "SineLFO", "sup LFO", Box(2, 6), {In(T::Stream, "Freq"), In(T::Stream, "Phase"), Out(T::Stream)}},
      {47, "Biquad", "DSP", Box(3, 6),
       {In(T::Stream, "In"), In(T::Stream, "Cutoff", "Cutoff frequency (0-1)"), In(T::Stream, "Res", "Resonance"),
        Out(T::Stream)}},
      {48, "FFTlog", "DSP", Drawn([](CSymbol* s) { s->SetArea(-1, 0, 40, 20); }),
       {InAt(T::FloatArray, 0, 1, "Samples to transform")}},
      {49, "DispEnv", "Display",
       Drawn([](CSymbol* s) {
         // The area spans columns -1 to 83, one column more on each side than the panel, which
         // spans 0 to 82. The Graph input of this row sits at (0, 1), on the panel's left edge.
         s->SetArea(-1, 0, 84, 8);
         // The panel is opaque black and fills the full height of 8 rows, so the free margin is
         // only at the sides.
         s->AddFillRect(0, 0, 82, 8, CQFloat(255, 0, 0, 0), 1);
       }),
       {InAt(T::Graph, 0, 1, "Envelope graph")}},
      {50, "ADSR", "Audio", Drawn([](CSymbol* s) { s->SetArea(-1, 0, 16, 9); }),
       {InAt(T::View, 0, 3, "View Input (opt)"), OutAt(T::Poly, 14, 3, "Envelope")}},
      {51, "DispWave", "DSP", Drawn([](CSymbol* s) { s->SetArea(-1, 0, 40, 20); }),
       {InAt(T::FloatArray, 0, 1, "Points to show"), InAt(T::Float, 0, 3, "Top of scale (opt)")}},
      {52, "Log", "", Box(2, 6),
       {In(T::String), In(T::Trigger, "Clear"), Out(T::String)}},
      {53, "FRRect", "GUI", Box(4, 6),
       {
           In(T::View),
           In(T::Area, "", "Bounding area defining the ellipse"),
           In(T::Colour, "Colour", "Fill colour"),
           In(T::Float, "Corner", "Radius of circle that would give corner arc"),
           Out(T::View),
       }},
      {54, "F2A", "GUI", Box(4, 6),
       {
           In(T::Float, "x", ""),
           In(T::Float, "y", ""),
           In(T::Float, "width", ""),
           In(T::Float, "height", ""),
           Out(T::Area),
       }},
      {55, "Drag", "GUI", Box(4, 6),
       {
           In(T::Mouse, "", "Mouse Messages"),
           In(T::Int, "curs", "Cursor (0=show,1=hide and hold, 2=hide only)"),
           Out(T::Float, "", "Mouse X"),
           Out(T::Float, "", "Mouse Y"),
           Out(T::Boolean, "", "Dragging"),
           Out(T::Trigger, "", "Step"),
       }},
      {56, "Mult", "Maths", Op(T::Float, T::Float)},
      {57, "m", "Maths", Op(T::Float, T::Float)},
      {58, "M", "Maths", Op(T::Float, T::Float)},
      {59, "Add", "rel Maths", Op(T::Float, T::Float)},
      {60, "View", "sup Element", ModIn(T::View)},
      {61, "View", "sup Element", ModOut(T::View)},
      {62, "Line", "GUI", Box(3, 6),
       {
           In(T::View),
           In(T::Area, "", "Area defining the line"),
           In(T::Pen, "Pen", "Pen defining outline colour, thickness and style"),
           Out(T::View),
       }},
      {63, "Sub", "Maths", Box(2, 4), {In(T::Float), In(T::Float), Out(T::Float)}},
      {64, "I2C", "GUI", Box(4, 6),
       {
           In(T::Int, "A", "Alpha Transparency (0-255)"),
           In(T::Int, "R", "Red (0-255)"),
           In(T::Int, "G", "Green (0-255)"),
           In(T::Int, "B", "Blue (0-255)"),
           Out(T::Colour),
       }},
      {65, "MArea", "GUI", Box(2, 6),
       {
           In(T::View),
           In(T::Area),
           Out(T::Mouse, "", "Mouse Messages"),
       }},
      {66, "Div", "Maths", Box(2, 9), {Wide(7.2f, In(T::Float, "Numerator")), Wide(7.2f, In(T::Float, "Denominator")), Out(T::Float)}},
      {67, "TrigStop", "Flow", TitledBox(1, 6, ">>>"), {In(T::Float), Out(T::Float)}},
      {68, "MsgLog", "", Box(2, 6), {In(T::View), In(T::Trigger, "", "Clear"), Out(T::View), Out(T::String)}},
      {69, "CodeGEdit", "Edit", Drawn(DrawCodeBox),
       {OutAt(T::Code, 22, 1)}},
      {70, "GTest", "GUI", Box(2, 6), {In(T::View, "", "in0"), In(T::Float, "", "in1"), Out(T::View), Out(T::Float)}},
      {71, "SliderH", "Slider", Drawn([](CSymbol* s) { s->SetArea(-1, 0, 22, 4); }),
       {OutAt(T::Poly, 20, 2, "Slider value 0 to 1")}},
      {72, "SawNI", "low Audio", Box(2, 6), {In(T::Stream, "Freq"), In(T::Stream, "Phase"), Out(T::Stream)}},
      {73, "MIDI", "sup Element", ModIn(T::Midi)},
      {74, "MIDI", "sup Element", ModOut(T::Midi)},
      {75, "Mono", "sup Element", ModIn(T::Mono)},
      {76, "Mono", "sup Element", ModOut(T::Mono)},
      {77, "Delay", "DSP", Box(2, 6), {In(T::Mono, "In"), In(T::Int, "NS", "Sample Delay"), Out(T::Mono)}},
      {78, "Mult", "sup Maths", Op(T::Mono, T::Mono)},
      {79, "LowPass", "DSP", Box(3, 6),
       {In(T::Mono, "In"), In(T::Mono, "Cutoff", "Cutoff frequency (0-1)"), In(T::Mono, "Res", "Resonance"),
        Out(T::Mono)}},
      {80, "Colour", "sup Element", ModIn(T::Colour)},
      {81, "Colour", "sup Element", ModOut(T::Colour)},
      {82, "Area", "sup Element", ModIn(T::Area)},
      {83, "Area", "sup Element", ModOut(T::Area)},
      {84, "Translate", "GUI", Box(3, 8),
       {
           In(T::View),
           In(T::Float, "x", "X Offset"),
           In(T::Float, "y", "Y Offset"),
           Out(T::View),
       }},
      {85, "Max", "DSP", Box(2, 6), {In(T::Stream), In(T::Stream), Out(T::Stream)}},
      {86, "Min", "DSP", Box(2, 6), {In(T::Stream), In(T::Stream), Out(T::Stream)}},
      {87, "FltArray", "Element", Box(3, 6), {In(T::Int, "Size", "Number of Entries"), In(T::Int, "Index", "Currnet Entry Index"), In(T::Float, "Value", "Input to Set Entry"), Out(T::Float, "", "Value at Current Index")}},
      {88, "String", "rel low Element", Value(T::String, T::String)},
      {89, "LDown", "GUI", Box(3, 6),
       {
           In(T::Mouse, "", "Mouse Messages"),
           Out(T::Float, "", "Mouse X"),
           Out(T::Float, "", "Mouse Y"),
           Out(T::Trigger, "", "Trigger on Click"),
       }},
      {90, "TSwitch", "Flow", TitledBox(2, 4, "T"), {In(T::Int), In(T::Trigger), Out(T::Int)}},
      {91, "Int", "sup Element", ModIn(T::Int)},
      {92, "Int", "sup Element", ModOut(T::Int)},
      {93, "LSwitch", "Flow", TitledBox(2, 4, "L"), {In(T::Int), In(T::Int), Out(T::Int)}},
      {94, "BSel", "Flow", TitledBox(3, 9, "S"), {Wide(7.2f, In(T::String, "FALSE value")), Wide(7.2f, In(T::String, "TRUE value")), In(T::Boolean), Out(T::String)}},
      {95, "CompInt", "Maths", TitledBox(2, 4, "=="), {In(T::Int), In(T::Int), Out(T::Boolean)}},
      {96, "Text", "GUI", Box(6, 6),
       {
           In(T::View),
           In(T::Area, "", "Area to draw text into"),
           In(T::Colour, "", "Text colour"),
           In(T::String, "Text", "The text to be drawn"),
           In(T::Font, "", "Font to use for the text"),
           In(T::StringFormat, "SF", "Text formatting options"),
           Out(T::View),
       }},
      {97, "LSwitch", "Flow", TitledBox(2, 4, "L"), {In(T::Float), In(T::Float), Out(T::Float)}},
      {98, "RRect", "GUI", Box(4, 6),
       {
           In(T::View),
           In(T::Area, "", "Bounding area defining the ellipse"),
           In(T::Pen, "Pen", "Pen defining outline colour, thickness and style"),
           In(T::Float, "Corner", "Radius of circle that would give corner arc"),
           Out(T::View),
       }},
      {99, "Pow", "Maths", Box(2, 8), {Wide(6.6f, In(T::Float, "Exponent")), Wide(6.6f, In(T::Float, "Base Value")), Out(T::Float)}},
      {100, "TSwitch", "Flow", TitledBox(2, 4, "T"), {In(T::Float), In(T::Trigger), Out(T::Float)}},
      {101, "BSel", "Flow", TitledBox(3, 9, "S"), {Wide(7.2f, In(T::Float, "FALSE value")), Wide(7.2f, In(T::Float, "TRUE value")), In(T::Boolean), Out(T::Float)}},
      {102, "DragAbs", "GUI", Box(2, 6),
       {
           In(T::Mouse, "", "Mouse Messages"),
           Out(T::Float, "", "Mouse X"),
           Out(T::Float, "", "Mouse Y"),
       }},
      {103, "FileDlg", "System", Box(7, 6),
       {
           In(T::Trigger, "open", "Open Dialog Trigger"),
           In(T::String, "filt", "File Filters"),
           In(T::Int, "type", "Type: 0=Save, 1=Open"),
           In(T::String, "title", "Dialog Title"),
           In(T::String, "fldr", "Start Folder"),
           In(T::String, "nme", "Default file name (inc extension)"),
           In(T::String, "ext", "Default file extension"),
           Out(T::String, "", "Chosen File Path"),
           Out(T::Trigger, "", "OK"),
           Out(T::Trigger, "", "Cancel"),
       }},
      {104, "TSwitch", "Flow", TitledBox(2, 4, "T"), {In(T::String), In(T::Trigger), Out(T::String)}},
      {105, "Bitmap", "Imagery", Box(3, 6),
       {
           In(T::String, "Path", "Bitmap File Path"),
           In(T::Trigger, "Load", "Load Bitmap"),
           Out(T::Bitmap),
           Out(T::Int, "", "Width (pxl)"),
           Out(T::Int, "", "Height (pxl)"),
       }},
      {106, "BmpDraw", "Imagery", Box(4, 6),
       {
           In(T::View),
           In(T::Area, "", "Destination Area"),
           In(T::Bitmap, "", "Source Bitmap"),
           In(T::Int, "Alpha", "Alpha Transparency (0-255)"),
           Out(T::View),
       }},
      {107, "Rotate", "GUI", Box(4, 6),
       {
           In(T::View),
           In(T::Float, "ox", "Origin X"),
           In(T::Float, "oy", "Origin Y"),
           In(T::Float, "angle", "Rotation angle clockwise in degrees"),
           Out(T::View),
       }},
      {108, "DragY", "GUI", Box(6, 6),
       {
           In(T::Mouse, "", "Mouse Messages"),
           In(T::Float, "min", "Minimum Value"),
           In(T::Float, "max", "Maximum Value"),
           In(T::Float, "scale", "Change Per Grid Square"),
           In(T::Float, "set", "Set Current Value"),
           In(T::Int, "curs", "Cursor (0=show,1=hide and hold, 2=hide only)"),
           Out(T::Float, "", "Current Value"),
           Out(T::Trigger, "", "Before Change"),
           Out(T::Trigger, "", "After Change"),
           Out(T::Trigger, "", "After Drag"),
           Out(T::Boolean, "", "Dragging"),
       }},
      {109, "Arc", "GUI", Box(5, 6),
       {
           In(T::View),
           In(T::Area, "", "Bounding area defining the ellipse"),
           In(T::Pen, "Pen", "Pen defining outline colour, thickness and style"),
           In(T::Float, "StartA", "Start Angle"),
           In(T::Float, "SweepA", "Sweep Angle"),
           Out(T::View),
       }},
      {110, "DragX", "GUI", Box(6, 6),
       {
           In(T::Mouse, "", "Mouse Messages"),
           In(T::Float, "min", "Minimum Value"),
           In(T::Float, "max", "Maximum Value"),
           In(T::Float, "scale", "Change Per Grid Square"),
           In(T::Float, "set", "Set Current Value"),
           In(T::Int, "curs", "Cursor (0=show,1=hide and hold, 2=hide only)"),
           Out(T::Float, "", "Current Value"),
           Out(T::Trigger, "", "Before Change"),
           Out(T::Trigger, "", "After Change"),
           Out(T::Trigger, "", "After Drag"),
           Out(T::Boolean, "", "Dragging"),
       }},
      {111, "DrgXY", "GUI", Box(10, 6),
       {
           In(T::Mouse, "", "Mouse Messages"),
           In(T::Float, "minX", "Minimum X Value"),
           In(T::Float, "maxX", "Maximum X Value"),
           In(T::Float, "scaleX", "X Change Per Grid Square"),
           In(T::Float, "setX", "Set Current X Value"),
           In(T::Float, "minY", "Minimum Y Value"),
           In(T::Float, "maxY", "Maximum Y Value"),
           In(T::Float, "scaleY", "Y Change Per Grid Square"),
           In(T::Float, "setY", "Set Current Y Value"),
           In(T::Int, "curs", "Cursor (0=show,1=hide and hold, 2=hide only)"),
           Out(T::Float, "", "Current X Value"),
           Out(T::Float, "", "Current Y Value"),
           Out(T::Trigger, "", "Value Changed"),
           Out(T::Trigger, "", "After Change"),
           Out(T::Trigger, "", "After Drag"),
           Out(T::Boolean, "", "Dragging"),
       }},
      {112, "Trigger", "sup Element", ModIn(T::Trigger)},
      {113, "Trigger", "sup Element", ModOut(T::Trigger)},
      {114, "Bitmap", "sup Element", ModIn(T::Bitmap)},
      {115, "Bitmap", "sup Element", ModOut(T::Bitmap)},
      {116, "Loop", "GUI", Box(4, 6),
       {
           In(T::View),
           In(T::Float, "Start", "Start Value"),
           In(T::Float, "Step", "Step Value"),
           In(T::Float, "End", "End Value"),
           Out(T::View),
           Out(T::Float, "", "Current value"),
       }},
      {117, "StringVar", "Edit", Value(T::String, T::String)},
      {118, "FloatVar", "Edit", Value(T::Float, T::Float)},
      {119, "IntVar", "Edit", Value(T::Int, T::Int)},
      {120, "Ref", "Element", Box(1, 6),
       {InAt(T::Pointer, 0, 1), InAt(T::Template, 0, 3), Out(T::Template)}},
      {121, "Pointer", "Element", Box(1, 6),
       {Out(T::Pointer)}},
      {122, "Pointer", "sup Element", ModIn(T::Pointer)},
      {123, "Pointer", "sup Element", ModOut(T::Pointer)},
      {124, "Child", "Element", Box(2, 6),
       {In(T::Pointer), In(T::String), Out(T::Pointer)}},
      {125, "LSwitch", "Flow", TitledBox(2, 4, "L"), {In(T::String), In(T::String), Out(T::String)}},
      {126, "Sync", "Element", Box(1, 6),
       {In(T::String)}},
      {127, "Add", "Maths", Box(2, 4), {In(T::Template), In(T::Template), Out(T::Template)}},
      {128, "Add", "String", Box(2, 4), {In(T::String), In(T::String), Out(T::String)}},
      {129, "TSwitch", "GUI", Box(2, 6),
       {
           In(T::Area),
           In(T::Trigger),
           Out(T::Area),
       }},
      {130, "A2F", "GUI", Box(4, 6),
       {
           In(T::Area),
           Out(T::Float, "", "X"),
           Out(T::Float, "", "Y"),
           Out(T::Float, "", "Width"),
           Out(T::Float, "", "Height"),
       }},
      {131, "RedrawA", "GUI", Box(4, 6),
       {
           In(T::View),
           In(T::Area, "Area", "Area to redraw"),
           In(T::Trigger, "DoIt", "Do the redraw"),
           In(T::Boolean, "HiRes", "Draws on demand instead of limiting to 100Hz when automating (opt)"),
           Out(T::View),
       }},
      {132, "Redraw", "GUI", Box(3, 6),
       {
           In(T::View),
           In(T::Trigger, "DoIt", "Do the redraw"),
           In(T::Boolean, "HiRes", "Draws on demand instead of limiting to 100Hz when automating (opt)"),
           Out(T::View),
       }},
      {133, "U", "GUI", Op(T::Area, T::Area)},
      {134, "Create", "Element", Box(1, 6),
       {In(T::String, "", "Channel Names"), Out(T::Bus)}},
      {135, "Bus", "sup Element", ModIn(T::Bus)},
      {136, "Bus", "sup Element", ModOut(T::Bus)},
      {137, "Selector", "rel Flow", Drawn(DrawSelector),
       {In(T::Int, "", "Index"), In(T::Template), Out(T::Template)}},
      {138, "In", "rel high Element", ModIn(T::Template)},
      {139, "Out", "rel high Element", ModOut(T::Template)},
      {140, "VST Plugin", "Audio", Box(2, 10)},
  };
  // The reference stays valid after the return because the vector is static. Were it an ordinary
  // local, callers would be left with a dangling reference.
  return kEntries;
}

// Draws a narrow title strip at the top of an area that is 7 rows high, leaving the rows below it
// empty. It stands outside the unnamed namespace because it is shared through the header:
// DrawSelector already calls it far above this definition, which compiles only because the header
// declares it. The title is passed on as given, without being measured or checked.
void DrawTitledBox(CSymbol* s, const char* title) {
  const CQFloat white(255, 255, 255, 255), black(255, 0, 0, 0);
  // The area spans columns -1 to 7 around a strip that spans 0 to 6. The height is fixed at 7 and
  // does not grow with the number of pins, so a row with many pins needs a form of its own.
  s->SetArea(-1, 0, 8, 7);
  // Only the vertical offset is written; the horizontal one keeps the value the symbol already
  // has. Calling SetTextOffset here would overwrite both.
  s->m_textOffsetY = -1.7;
  // The strip is 6 wide and 1.5 high, and the text rectangle below repeats that height. Change
  // both together, or the title no longer fills its strip from top to bottom.
  s->AddRoundRect(0, 0, 6, 1.5f, white);
  // The text rectangle runs from column 0.5 to 5.5, half a square in from both ends of the strip.
  // White is the strip's colour given again, and black is the contrasting colour for the letters.
  s->AddText(title, "Arial", 0.8f, CQFloat(0.5f, 0, 5, 1.5f), white, black, true, true);
}

}  // namespace catalogue
