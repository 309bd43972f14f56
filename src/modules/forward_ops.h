// The table of operations that modules and their borders forward across a module's edge.
//
// Pulls: asked at a module output j, they are asked of the inner connector (input 0) of
// the output border serving j; asked at an input border from inside, they are asked of the
// parent module's input connector the border serves. Either way the pull ends on a CInstInput.
//
// Pushes: arriving at a module input i, they leave on the output (output 0) of the input
// border serving i; arriving at an output border from inside, they leave on the parent
// module's output connector the border serves. Either way the push ends on a CInstOutput.
//
// Row layout:
//   QV_PULL(ret, op, neutral, (params...), out, connector call, message op name)
//   QV_PUSH(ret, op, neutral, (params...), in, connector call, message op name)
// `params` are the CInst operation's parameters, `out`/`in` the name of the index among
// them; `connector call` uses the parameter names and `c` (the connector).
#pragma once
#include <string_view>

// The preset protocol's operations carry no change id: a component that passes them on
// across a module's edge guards them against cycles of links (one call at a time).
constexpr bool IsPresetForwardOp(std::string_view op) {
  // Compares against the operation's own name, the second column of a row, and not against the
  // message op name in the last column. The two can differ: L2R_SetNProgs2 carries the message
  // name "L2R_SetNProgs" and is therefore listed here by itself. R2L_PresetChange is the one pull
  // in the list; the other six are pushes. A preset operation added to the tables must be added
  // here too, since an unlisted name answers false and would be treated as not needing the guard.
  // Being constexpr, the test can be settled at compile time for a literal name.
  return op == "R2L_PresetChange" || op == "L2R_GetPresetInsts" || op == "L2R_SetNProgs" ||
         op == "L2R_SetCurrentProg" || op == "L2R_SetNProgs2" || op == "L2R_SaveCurrentProg" || op == "L2R_SetLock";
}

// Each row calls the macro passed as X. With QV_DECLARE_FORWARD the R2L_GetInt row becomes
// "int32_t R2L_GetInt(int changeId, int out) override;". The parentheses around the parameters
// keep their commas inside one macro argument. Void rows leave the neutral column empty, so a user
// must accept an empty argument there. Do not derive the message name from the operation:
// R2L_GetInt uses "R2L_GetFloat". Arguments may also be reordered or dropped: R2L_GetVstCanDo
// passes query before a, and R2L_AttachView does not pass link on. A // comment between rows would
// swallow the rows after it through the line continuations.
#define QV_MODULE_PULLS(X)                                                                          \
  X(float, R2L_GetFloat, 0.0f, (int changeId, int out), out, c->GetFloat(changeId), "R2L_GetFloat") \
  X(int32_t, R2L_GetInt, 0, (int changeId, int out), out, c->GetInt(changeId), "R2L_GetFloat")      \
  X(bool, R2L_GetBoolean, false, (int changeId, int out), out, c->GetBoolean(changeId), "R2L_GetBoolean") \
  X(std::string, R2L_GetString, std::string(), (int changeId, int out, void* extra), out, c->GetString(changeId), "R2L_GetString") \
  X(float*, R2L_GetArea, nullptr, (int changeId, int out), out, c->GetArea(changeId), "R2L_GetArea") \
  X(uint32_t*, R2L_GetColor, nullptr, (int changeId, int out), out, c->GetColour(changeId), "R2L_GetColor") \
  X(qv::Pen*, R2L_GetPen, nullptr, (int changeId, float zoom, int out), out, c->GetPen(changeId, zoom), "R2L_GetPen") \
  X(qv::Font*, R2L_GetFont, nullptr, (int changeId, float scale, int out), out, c->GetFont(changeId, scale), "R2L_GetFloat") \
  X(CPointArray*, R2L_GetPointArray, nullptr, (int changeId, int out), out, c->GetPointArray(changeId), "R2L_GetArea") \
  X(CZTBitmap*, R2L_GetZTBitmap, nullptr, (int changeId, int out), out, c->GetBitmap(changeId), "R2L_GetZTBitmap") \
  X(qv::StringFormat*, R2L_GetStringFormat, nullptr, (int changeId, int out), out, c->GetStringFormat(changeId), "R2L_BusGetArea") \
  X(CFloatBuffer*, R2L_GetGraph, nullptr, (int changeId, int out), out, c->GetGraph(changeId), "R2L_GetZTBitmap") \
  X(CBitmapArray*, R2L_GetBitmapArray, nullptr, (int changeId, int out), out, c->GetBitmapArray(changeId), "R2L_GetBitmapArray") \
  X(qv::Bitmap*, R2L_GetBitmap, nullptr, (int changeId, int out), out, c->GetBitmap2(changeId), "R2L_GetBitmap") \
  X(CMatValue*, R2L_GetMat, nullptr, (int changeId, int out), out, c->GetFrame(changeId), "R2L_GetBitmap") \
  X(CStringArray*, R2L_GetStringArray, nullptr, (int changeId, int out), out, c->GetStringArray(changeId), "R2L_GetStringArray") \
  X(CIntArray*, R2L_GetIntArray, nullptr, (int changeId, int out), out, c->GetIntArray(changeId), "R2L_GetIntArray") \
  X(CFloatArray*, R2L_GetFloatArray, nullptr, (int changeId, int out), out, c->GetFloatArray(changeId), "R2L_GetFloatArray") \
  X(MemBuffer*, R2L_GetMem, nullptr, (int changeId, int out), out, c->GetMem(changeId), "R2L_GetMemArray") \
  X(CMemArray*, R2L_GetMemArray, nullptr, (int changeId, int out), out, c->GetMemArray(changeId), "R2L_GetMemArray") \
  X(CColourMatrix*, R2L_GetColourMatrix, nullptr, (int changeId, int out), out, c->GetColourMatrix(changeId), "R2L_GetColor") \
  X(CInstCustom*, R2L_GetInstCustom, nullptr, (int changeId, int out), out, c->GetInstCustom(changeId), "R2L_GetInstCustom") \
  X(CDataBaseValue*, R2L_GetDataBase, nullptr, (int changeId, int out), out, c->GetDataBase(changeId), "R2L_GetDataBase") \
  X(CCode*, GetCode, nullptr, (int changeId, int out), out, c->GetCode(changeId), "R2L_GetFloat") \
  X(bool, R2L_GetVstCanDo, false, (QvWord a, std::string query, int out), out, c->GetVstCanDo(query, a), "R2L_GetVstCanDo") \
  X(CVstParameterInfo*, R2L_GetVstParameterText, nullptr, (QvWord a, QvWord b, int out), out, c->GetVstParameterText(a, b), "R2L_GetVstCanDo") \
  X(float, R2L_BusGetFloat, 0.0f, (std::string name, int changeId, int out), out, c->BusGetFloat(name, changeId), "R2L_BusGetFloat") \
  X(int32_t, R2L_BusGetInt, 0, (std::string name, int changeId, int out), out, c->BusGetInt(name, changeId), "R2L_BusGetInt") \
  X(std::string, R2L_BusGetString, std::string(), (std::string name, int changeId, int out), out, c->BusGetString(name, changeId), "R2L_BusGetString") \
  X(float*, R2L_BusGetArea, nullptr, (std::string name, int changeId, int out), out, c->BusGetArea(name, changeId), "R2L_BusGetArea") \
  X(void*, R2L_BusGetArea2, nullptr, (std::string name, int changeId, int out), out, c->BusGetArea2(name, changeId), "R2L_BusGetArea") \
  X(void*, R2L_BusGetArea3, nullptr, (std::string name, int changeId, int out), out, c->BusGetArea3(name, changeId), "R2L_BusGetArea") \
  X(void*, R2L_BusGetArea4, nullptr, (std::string name, int changeId, int out), out, c->BusGetArea4(name, changeId), "R2L_BusGetArea") \
  X(qv::Pen*, R2L_BusGetPen, nullptr, (std::string name, int changeId, float zoom, int out), out, c->BusGetPen(name, changeId, zoom), "R2L_BusGetPen") \
  X(CFloatArray*, R2L_BusGetFloatArray, nullptr, (std::string name, int changeId, int out), out, c->BusGetFloatArray(name, changeId), "R2L_BusGetFloatArray") \
  X(CIntArray*, R2L_BusGetIntArray, nullptr, (std::string name, int changeId, int out), out, c->BusGetIntArray(name, changeId), "R2L_BusGetIntArray") \
  X(CStringArray*, R2L_BusGetStringArray, nullptr, (std::string name, int changeId, int out), out, c->BusGetStringArray(name, changeId), "R2L_BusGetStringArray") \
  X(void, R2L_BusSetInOutType, , (std::string name, int changeId, int type, int out), out, c->BusSetInOutType(name, changeId, type), "R2L_BusSetInOutType") \
  X(void, R2L_BusGetNames, , (int changeId, CStringArray* names, int out), out, c->BusGetNames(changeId, names), "R2L_BusGetNames") \
  X(void, R2L_AllocateOffsets, , (int changeId, int* pNextOffset, int out), out, c->AllocateOffsets(changeId, pNextOffset), "R2L_AllocateOffsets") \
  X(void, R2L_Compile, , (QvWord context, int changeId, int stage, uint8_t* code, int* pPos, int out), out, c->Compile(context, changeId, stage, code, pPos), "R2L_Compile") \
  X(void, R2L_InitData, , (int changeId, void* record, int out), out, c->InitData(changeId, record), "R2L_InitData") \
  X(void, R2L_InitData2, , (int changeId, CSoundProcess* process, int lane, int out), out, c->InitData2(changeId, process, lane), "R2L_InitData") \
  X(int, R2L_GetOffset, 0, (int out), out, c->GetOffset(), "R2L_GetOffset") \
  X(void, R2L_BusAllocateOffsets, , (std::string name, int changeId, int* pNextOffset, int out), out, c->BusAllocateOffsets(name, changeId, pNextOffset), "R2L_AllocateOffsets") \
  X(void, R2L_BusCompile, , (std::string name, QvWord context, int changeId, int stage, uint8_t* code, int* pPos, int out), out, c->BusCompile(name, context, changeId, stage, code, pPos), "R2L_Compile") \
  X(void, R2L_BusInitData, , (std::string name, int changeId, CSoundProcess* process, int lane, int out), out, c->BusInitData(name, changeId, process, lane), "R2L_InitData") \
  X(void, R2L_InitSound, , (std::string name, int changeId, void* record, int out), out, c->InitSound(name, changeId, record), "R2L_InitData") \
  X(int, R2L_BusGetOffset, 0, (std::string name, int out), out, c->BusGetOffset(name), "R2L_GetOffset") \
  X(void, R2L_GetCompileInsts, , (int changeId, CInstList* list, int out), out, c->PassCompileInsts(changeId, list), "R2L_GetCompileInsts") \
  X(void, R2L_BusGetCompileInsts, , (std::string name, int changeId, CInstList* list, int out), out, c->BusGetCompileInsts(name, changeId, list), "R2L_AllocateOffsets") \
  X(void, R2L_Redraw, , (QvWord arg, int out), out, c->Redraw(arg), "R2L_GetFloat") \
  X(void, R2L_RedrawArea, , (QvWord arg, float* area, int out), out, c->RedrawArea(arg, area), "R2L_GetFloat") \
  X(QvWord, R2L_PresetChange, 0, (float value, void* presetArray, int out), out, c->PresetChange(value, presetArray), "R2L_PresetChange") \
  X(void, R2L_DetachView, , (int changeId, int out), out, c->DetachView(changeId), "R2L_Compile") \
  X(void, R2L_AttachView, , (int changeId, CLink* link, int out), out, c->AttachView(changeId), "R2L_Compile") \
  X(void, R2L_StreamPrepass, , (int changeId, QvWord arg, int out), out, c->StreamPrepass(changeId, arg), "R2L_Compile") \
  X(int, R2L_GetCodeSize, 0, (int stage, QvWord arg, int out), out, c->GetCodeSize(stage, arg), "R2L_Compile") \
  X(bool, R2L_GetWndArea, false, (int changeId, float& x, float& y, float& w, float& h, int out), out, c->GetWndArea(changeId, x, y, w, h), "R2L_GetWndArea") \
  X(float*, R2L_GetViewArea, nullptr, (QvWord arg, int out), out, c->GetViewArea(arg), "R2L_GetViewArea")

// Same columns as the pulls, with the input index named in the index column because its position
// varies: L2R_SetCurrentProg has it between prog and force, and forwards as
// c->SetCurrentProg(prog, force). Parameters without a telling name run a, b, d and skip c, since
// c is the connector in the call column and a parameter of that name would clash with it. Three
// rows return a value, L2R_HitTest, L2R_GetRule and L2R_GetMouseCursor, with neutrals false,
// nullptr and -1. L2R_Draw goes through DrawThrough instead of a connector method, so that
// function must be declared wherever the call column is expanded.
#define QV_MODULE_PUSHES(X)                                                                          \
  X(void, L2R_TriggerId, , (int changeId, int in), in, c->Send(changeId), "L2R_TriggerId")        \
  X(void, L2R_BusTriggerId, , (std::string name, int changeId, int in), in, c->BusTriggerId(name, changeId), "L2R_BusTriggerId") \
  X(void, L2R_Midi, , (int changeId, const MidiEvent& ev, int in), in, c->SendMidi(changeId, ev), "L2R_TriggerId") \
  X(void, L2R_MidiAllNotesOff, , (QvWord arg, int in), in, c->MidiAllNotesOff(arg), "L2R_MidiAllNotesOff") \
  X(void, L2R_OldStreamPassA, , (QvWord a, QvWord b, int in), in, c->OldStreamPassA(a, b), "L2R_TriggerId") \
  X(void, L2R_OldStreamPassB, , (QvWord a, QvWord b, QvWord d, int in), in, c->OldStreamPassB(a, b, d), "L2R_TriggerId") \
  X(void, L2R_GetCompileInsts, , (int changeId, CInstList* list, int in), in, c->GetCompileInsts(changeId, list), "L2R_GetCompileInsts") \
  X(void, L2R_BusGetCompileInsts, , (std::string name, int changeId, CInstList* list, int in), in, c->BusGetCompileInsts(name, changeId, list), "L2R_GetCompileInsts") \
  X(void, L2R_GetGuiInsts, , (int changeId, CInstList* list, int in), in, c->GetGuiInsts(changeId, list), "L2R_GetGuiInsts") \
  X(void, L2R_GetPresetInsts, , (CInstList* list, int in), in, c->GetPresetInsts(list), "L2R_GetPresetInsts") \
  X(void, L2R_Mouse, , (int changeId, CMouseMsg* msg, int in), in, c->MouseEvent2(changeId, msg), "L2R_TriggerId") \
  X(void, L2R_Draw, , (int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState, const float* clip), in, DrawThrough(c, changeId, g, originX, originY, zoom, drawState, clip), "L2R_TriggerId") \
  X(bool, L2R_HitTest, false, (QvWord flag, int changeId, float x, float y, int in), in, c->MouseEvent(flag, changeId, x, y), "L2R_TriggerId") \
  X(void, L2R_SetVstParameter, , (int a, int b, float value, int in), in, c->SetVstParameter(a, b, value), "L2R_SetVstParameter") \
  X(void, L2R_SetNProgs, , (int count, int in), in, c->SetNProgs(count), "L2R_SetNProgs") \
  X(void, L2R_SetCurrentProg, , (int prog, int in, int force), in, c->SetCurrentProg(prog, force), "L2R_SetCurrentProg") \
  X(void, L2R_SetNProgs2, , (QvWord visitor, int in), in, c->SetNProgs2(visitor), "L2R_SetNProgs") \
  X(void, L2R_SaveCurrentProg, , (int in), in, c->SaveCurrentProg(), "L2R_SaveCurrentProg") \
  X(void, L2R_SetLock, , (int lock, int in), in, c->SetLock(lock), "L2R_SetLock") \
  X(CParseRule*, L2R_GetRule, nullptr, (QvWord arg, int in), in, c->GetRule(arg), "L2R_GetRule") \
  X(void, L2R_StreamReLink, , (int changeId, int in), in, c->ReLink(changeId), "L2R_ReLink") \
  X(void, L2R_StreamUpdateOffsets, , (QvWord arg, int in), in, c->StreamUpdateOffsets(arg), "L2R_SetNProgs") \
  X(void, L2R_BusReLink, , (std::string name, int changeId, int in), in, c->BusReLink(name, changeId), "L2R_BusReLink") \
  X(void, L2R_BusOffsetChange, , (QvWord arg, std::string name, int in), in, c->BusOffsetChange(arg, name), "L2R_BusOffsetChange") \
  X(void, L2R_GetWirelessOuts, , (int changeId, CInstList* list, int in), in, c->GetWirelessOuts(changeId, list), "L2R_GetWirelessOuts") \
  X(int, L2R_GetMouseCursor, -1, (int changeId, int in, float x, float y), in, c->GetMouseCursor(changeId, x, y), "L2R_GetMouseCursor") \
  X(void, L2R_ViewAreaChanged, , (QvWord arg, int in), in, c->ViewAreaChanged(arg), "L2R_ViewAreaChanged") \
  X(void, L2R_VoiceNew, , (QvWord a, QvWord b, QvWord d, QvWord e, QvWord f, QvWord g, int in), in, c->VoiceNew(a, b, d, e, f, g), "L2R_VoiceNew") \
  X(void, L2R_VoiceAttack, , (QvWord a, QvWord b, QvWord d, QvWord e, QvWord f, int in), in, c->VoiceAttack(a, b, d, e, f), "L2R_VoiceAttack") \
  X(void, L2R_VoiceUpdate, , (QvWord a, QvWord b, QvWord d, QvWord e, QvWord f, int in), in, c->VoiceUpdate(a, b, d, e, f), "L2R_VoiceUpdate") \
  X(void, L2R_VoiceRelease, , (QvWord a, QvWord b, QvWord d, QvWord e, QvWord f, int in), in, c->VoiceRelease(a, b, d, e, f), "L2R_VoiceRelease") \
  X(void, SetRecordSet, , (int changeId, CRecordSetValue* recordSet, int in), in, c->SetRecordSet(changeId, recordSet), "L2R_TriggerId")

// Declares every row as an override in a class body.
#define QV_DECLARE_FORWARD(ret, op, neutral, params, idx, call, msg) ret op params override;
