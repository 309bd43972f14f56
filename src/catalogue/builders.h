// Symbol builders: the standard component box with its pins and labels, and the whole
// symbols of the recurring shapes (module border boxes, operator discs, converter boxes,
// value boxes). Numbers are grid squares; colours alpha, red, green, blue.
#pragma once
#include <string>

#include "catalogue/symbol.h"

// Grey box of `rows` pin rows and inner width w with a white title strip; the title becomes
// the symbol's name. Area (-1, 0, w + 2, 2 rows + 3).
void AddStandardBox(int rows, CSymbol* symbol, float w, const std::string& title);
// Input pin at (0, 2i + 3) with an optional grey label.
CSymbInput* AddInputPin(CSymbol* symbol, int i, int dataType, float labelWidth,
                        const std::string& label, const std::string& help);
// Output pin at (area width - 2, 2i + 3) with an optional label; data type 0 makes only a
// faint label.
CSymbOutput* AddOutputPin(CSymbol* symbol, int i, int dataType, float labelWidth,
                          const std::string& label, const std::string& help);
// A label spanning several pin rows.
void AddPinLabelBlock(CSymbol* symbol, int i, float width, const std::string& text, bool inputSide,
                      int rows, bool centred);

CSymbol* BuildModuleInputSymbol(int typeId, const std::string& name, int dataType);
CSymbol* BuildModuleOutputSymbol(int typeId, const std::string& name, int dataType);
CSymbol* BuildOperatorSymbol(int typeId, const CQFloat& discColour, const CQFloat& glyphColour,
                             const std::string& op, int inType, int outType);
CSymbol* BuildNamedConverterSymbol(int typeId, const CQFloat& boxColour, const CQFloat& textColour,
                                   const std::string& name, int inType, int outType);
CSymbol* BuildConverterSymbol(int typeId, int inType, int outType, const std::string& name);
CSymbol* BuildValueBoxSymbol(int typeId, const std::string& name, int inType, int outType);
