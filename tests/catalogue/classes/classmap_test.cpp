// The full map from component type id to component class, against the classes registered in
// the program. Ids whose class is not registered yet are listed (and counted), not failed;
// a registered id must name the class of the map, and no id outside the map may be built.
// Every test executable that links the core whole runs these checks too, under a suite name of
// its own (QV_CLASSMAP_SUITE), against the classes it links; QV_CLASSMAP_MODULES says that it
// links the modules. Built alone, this file checks the whole program. Built once as a library
// (QV_CLASSMAP_LIBRARY), it registers the same tests under any suite name an executable asks
// for (QvRegisterClassMapTests), so that test executables need not compile it again.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/factory.h"
#include "catalogue/symbol.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

#if !defined(QV_CLASSMAP_SUITE) && !defined(QV_CLASSMAP_LIBRARY)
// Reached only when a build sets neither macro. A build that picks a suite name of its own must
// also define QV_CLASSMAP_MODULES if it wants the module checks, because only this branch sets the
// two together.
#define QV_CLASSMAP_SUITE ClassMap
#define QV_CLASSMAP_MODULES 1
#endif

#ifdef QV_CLASSMAP_LIBRARY
// In the library build each test becomes an ordinary function whose address
// QvRegisterClassMapTests takes. It has to return void, because the ASSERT macros and GTEST_SKIP
// leave the body with a plain return.
#define QV_CLASSMAP_TEST(name) void ClassMapBody_##name()
#else
#define QV_CLASSMAP_TEST(name) TEST(QV_CLASSMAP_SUITE, name)
#endif

namespace {

// Main factory: every id it builds and its class (module connector ids: the border classes).
const std::map<int, std::string> kMainClasses = {
    {1, "CInstCustom"}, {2, "CInstAllIn"}, {3, "CInstAllIn"}, {4, "CInstAllOut"},
    {5, "CInstAllOut"}, {6, "CInstMidiExtIn"}, {7, "CInstConvFloatToString"}, {8, "CInstPolyToMono"},
    {9, "CInstLeftOut"}, {10, "CInstRightOut"}, {11, "CInstEditFloat"}, {12, "CInstMonoTest"},
    {13, "CInstMidiToPoly"}, {15, "CInstDynAdd"}, {16, "CInstModStart"}, {17, "CInstButtonTrigger"},
    {18, "CInstMsgBox"}, {19, "CInstFloatToPoly"}, {20, "CInstDynMult"}, {21, "CInstPolyDisplay"},
    {22, "CInstCodeEdit"}, {23, "CInstAllIn"}, {24, "CInstAllOut"}, {25, "CInstEditML"},
    {26, "CInstDispFFT"}, {27, "CInstPolySaw"}, {28, "CInstPolyADSR2"}, {29, "CInstEditInt"},
    {30, "CInstDynDelaySample"}, {31, "CInstCodeToString"}, {32, "CInstDynRamp"}, {33, "CInstDynSine"},
    {34, "CInstMidiChord"}, {35, "CInstPitchToFreq"}, {36, "CInstDynImpulse"}, {37, "CInstFloatToTrigger"},
    {38, "CInstDynOneOverX"}, {40, "CInstDynFilter2P2Z"}, {41, "CInstDynFilterCoefs"}, {42, "CInstDynMathSine"},
    {43, "CInstDynMathCosine"}, {44, "CInstDynMathTan"}, {45, "CInstPolySRamp"}, {46, "CInstPolySSine"},
    {47, "CInstFilterLP"}, {48, "CInstDispFFTLog2"}, {49, "CInstDispEnvelope"}, {50, "CInstGuiADSR2"},
    {51, "CInstDispWave"}, {52, "CInstLog"}, {53, "CInstDrawFRRect"}, {54, "CInstFloatToArea"},
    {55, "CInstMouseDrag"}, {56, "CInstFloatMult"}, {57, "CInstFloatMin"}, {58, "CInstFloatMax"},
    {59, "CInstFloatAdd"}, {60, "CInstAllIn"}, {61, "CInstAllOut"}, {62, "CInstDrawLine"},
    {63, "CInstFloatSub"}, {64, "CInstIntToColour"}, {65, "CInstDrawMArea"}, {66, "CInstFloatDiv"},
    {67, "CInstFloatTrigStop"}, {68, "CInstMsgLog"}, {69, "CInstCodeEdit"}, {70, "CInstGTest"},
    {71, "CInstGuiSlider"}, {72, "CInstPolySawNI"}, {73, "CInstAllIn"}, {74, "CInstAllOut"},
    {75, "CInstAllIn"}, {76, "CInstAllOut"}, {77, "CInstDynDelay"}, {78, "CInstDynMult"},
    {79, "CInstFilterLP"}, {80, "CInstAllIn"}, {81, "CInstAllOut"}, {82, "CInstAllIn"},
    {83, "CInstAllOut"}, {84, "CInstDrawTranslate"}, {85, "CInstDynMax"}, {86, "CInstDynMin"},
    {87, "CInstFloatArray"}, {88, "CInstEditString"}, {89, "CInstMouseLDown"}, {90, "CInstTSwitchInt"},
    {91, "CInstAllIn"}, {92, "CInstAllOut"}, {93, "CInstLSwitchInt"}, {94, "CInstBSelString"},
    {95, "CInstCompInt"}, {96, "CInstDrawText"}, {97, "CInstLSwitchFloat"}, {98, "CInstDrawRRect"},
    {99, "CInstFloatPow"}, {100, "CInstTSwitchFloat"}, {101, "CInstBSelFloat"}, {102, "CInstMouseDragAbs"},
    {103, "CInstFileDialog"}, {104, "CInstTSwitchString"}, {105, "CInstBitmapFile"}, {106, "CInstDrawBitmap"},
    {107, "CInstDrawRotate"}, {108, "CInstMouseDragAcuY"}, {109, "CInstDrawArc"}, {110, "CInstMouseDragAcuX"},
    {111, "CInstMouseDragAcuXY"}, {112, "CInstAllIn"}, {113, "CInstAllOut"}, {114, "CInstAllIn"},
    {115, "CInstAllOut"}, {116, "CInstDrawLoop"}, {117, "CInstEditString"}, {118, "CInstEditFloat"},
    {119, "CInstEditInt"}, {120, "CInstReference"}, {121, "CInstPointer"}, {122, "CInstAllIn"},
    {123, "CInstAllOut"}, {124, "CInstChild"}, {125, "CInstLSwitchString"}, {126, "CInstSync"},
    {127, "CInstAllAdd"}, {128, "CInstStringAdd"}, {129, "CInstTSwitchArea"}, {130, "CInstAreaToFloat"},
    {131, "CInstDrawInvalidateArea"}, {132, "CInstDrawInvalidate"}, {133, "CInstAreaAdd"}, {134, "CInstBusGroup"},
    {135, "CInstAllIn"}, {136, "CInstAllOut"}, {137, "CInstNSelIn"}, {138, "CInstAllIn"},
    {139, "CInstAllOut"}, {140, "CInstVst2"}, {141, "CInstVstCanDo"}, {142, "CInstVstParameter"},
    {143, "CInstVstParameterChange"}, {144, "CInstXMidiIn"}, {145, "CInstRunOnce"}, {146, "CInstGuiObject"},
    {147, "CInstGraphSort"}, {148, "CInstGraphSum"}, {149, "CInstMultiplexer"}, {150, "CInstZTPlugin"},
    {151, "CInstFrameToPoly"}, {152, "CInstFrameSine"}, {153, "CInstPolyToFrame"}, {154, "CInstCodeEdit"},
    {155, "CInstCodeEdit"}, {156, "CInstWaveFile"}, {157, "CInstPolySaw2"}, {158, "CInstAsioIn"},
    {159, "CInstMonoToGraph"}, {160, "CInstAsioOut"}, {161, "CInstFrameTriangle"}, {162, "CInstDrawScale"},
    {163, "CInstDrawGraphLines"}, {164, "CInstAllMult"}, {165, "CInstPolyTri"}, {166, "CInstMidiCC"},
    {167, "CInstXSettings"}, {168, "CInstFloatArraySection"}, {169, "CInstDirectSoundOut"}, {170, "CInstMHelp"},
    {171, "CInstColourDialog"}, {172, "CInstDrawBitmapArea"}, {173, "CInstAllModulus"}, {174, "CInstAllDiv"},
    {175, "CInstARGBtoBitmap"}, {176, "CInstBitmapToARGB"}, {177, "CInstPolyToGraph"}, {178, "CInstGraphFFT"},
    {179, "CInstTimeInfo"}, {180, "CInstSamplePos"}, {181, "CInstWTimer"}, {182, "CInstCustomGraph"},
    {183, "CInstGraphToFloat"}, {184, "CInstGraphToPoly"}, {185, "CInstPolyToPolyInt"}, {186, "CInstPolyIntToPoly"},
    {187, "CInstViewChildren"}, {188, "CInstViewInParent"}, {189, "CInstPreset"}, {190, "CInstPresetManager"},
    {191, "CInstPresetSave"}, {192, "CInstPresetSection"}, {193, "CInstGuiEdit"}, {194, "CInstGuiPopupList"},
    {195, "CInstGraphNorm"}, {196, "CInstPolySawDB"}, {197, "CInstBoolToTriggerUp"}, {198, "CInstBoolToTriggerDown"},
    {199, "CInstMidiEvent"}, {200, "CInstBusEnd"}, {201, "CInstPolyToPoly"}, {202, "CInstPresetChildren"},
    {203, "CInstPresetInParent"}, {204, "CInstCrash"}, {205, "CInstPack"}, {206, "CInstUnpack"},
    {207, "CInstVstIn"}, {208, "CInstLess"}, {209, "CInstMouseRDown"}, {210, "CInstKeyDown"},
    {211, "CInstKeyUp"}, {212, "CInstNoteEqual"}, {213, "CInstMouseLUp"}, {214, "CInstPen"},
    {215, "CInstFont"}, {216, "CInstStringFormat"}, {217, "CInstPolyADSRsr"}, {218, "CInstDrawFRect"},
    {219, "CInstDrawRect"}, {220, "CInstDrawFEllipse"}, {221, "CInstDrawEllipse"}, {222, "CInstMouseMove"},
    {223, "CInstColourToInt"}, {224, "CInstSmooth"}, {225, "CInstMouseOver"}, {226, "CInstBitmapSize"},
    {227, "CInstMonoToFloat"}, {228, "CInstMidiPitchBend"}, {229, "CInstGraphLog"}, {230, "CInstDrawGraphLinesCL"},
    {231, "CInstTriggerDiv"}, {232, "CInstGraphMax"}, {233, "CInstMonoToGraph2"}, {234, "CInstMidiAftertouch"},
    {235, "CInstMidiToInt"}, {236, "CInstMultiLineEdit"}, {237, "CInstGuiDropList"}, {238, "CInstFloatStack"},
    {239, "CInstMidiMono"}, {240, "CInstFloatLog"}, {241, "CInstDrawPALines"}, {242, "CInstGraphToPA"},
    {243, "CInstCustomParser"}, {244, "CInstRuleReal"}, {245, "CInstRuleInt"}, {246, "CInstRuleOr"},
    {247, "CInstRuleString"}, {248, "CInstRuleStar"}, {249, "CInstNewLine"}, {250, "CInstRuleAction"},
    {251, "CInstRuleAlnum"}, {252, "CInstRuleSequence"}, {253, "CInstIsKeyPressed"}, {254, "CInstRuleAlpha"},
    {255, "CInstRulePlus"}, {256, "CInstBoolNot"}, {257, "CInstCounterUpDown"}, {258, "CInstAfterLoad"},
    {259, "CInstBSwitchTrig"}, {260, "CInstDebug"}, {261, "CInstSleep"}, {262, "CInstTriggerThread"},
    {263, "CInstNoteEvent"}, {264, "CInstRuleOptional"}, {265, "CInstRuleRange"}, {266, "CInstIntTransition"},
    {267, "CInstNoteNameToInt"}, {268, "CInstStateMachine"}, {269, "CInstBitmapArray"}, {270, "CInstBitmapGetAt"},
    {271, "CInstFindFiles"}, {272, "CInstIntLoop"}, {273, "CInstStringGetAt"}, {274, "CInstBitmapSave"},
    {275, "CInstBitmapResize"}, {276, "CInstBitmapLoad"}, {277, "CInstStringArraySort"}, {278, "CInstBitmapToView"},
    {279, "CInstDebugString"}, {280, "CInstBitmapArray2"}, {281, "CInstBitmapSH"}, {282, "CInstBitmapCreate"},
    {283, "CInstFloatPitchToFreq"}, {284, "CInstClockCycles"}, {285, "CInstCustomDlg"}, {286, "CInstShellExecute"},
    {287, "CInstTextSave"}, {288, "CInstTextLoad"}, {289, "CInstIntMult"}, {290, "CInstIntDiv"},
    {291, "CInstIntSub"}, {292, "CInstIntAdd"}, {293, "CInstBSelInt"}, {294, "CInstDynDiv"},
    {295, "CInstDynSub"}, {296, "CInstDynDiv"}, {297, "CInstDynSub"}, {298, "CInstDynAdd"},
    {299, "CInstIntMax"}, {300, "CInstIntMin"}, {301, "CInstIntModulo"}, {302, "CInstIntAbs"},
    {303, "CInstIntInv"}, {304, "CInstFloatAbs"}, {305, "CInstFloatInv"}, {306, "CInstFloatInvert"},
    {307, "CInstDynMin"}, {308, "CInstDynMax"}, {309, "CInstIntLess"}, {310, "CInstIntLessEqual"},
    {311, "CInstIntGreater"}, {312, "CInstIntGreaterEqual"}, {313, "CInstCompFloat"}, {314, "CInstCompString"},
    {315, "CInstFloatLessEqual"}, {316, "CInstFloatGreater"}, {317, "CInstFloatGreaterEqual"}, {318, "CInstDynLess"},
    {319, "CInstDynLessEqual"}, {320, "CInstDynGreater"}, {321, "CInstDynGreaterEqual"}, {322, "CInstDynLess"},
    {323, "CInstDynLessEqual"}, {324, "CInstDynGreater"}, {325, "CInstDynGreaterEqual"}, {326, "CInstCounter"},
    {327, "CInstCustomTimer"}, {328, "CInstFloatSmooth"}, {329, "CInstShowCursor"}, {330, "CInstXMidiOut"},
    {331, "CInstMidiExtOut"}, {332, "CInstMonoExtOut"}, {333, "CInstMouseRUp"}, {334, "CInstMouseLDoubleClick"},
    {335, "CInstMouseRDoubleClick"}, {336, "CInstIntArray"}, {337, "CInstIntGetAt"}, {338, "CInstStringArray"},
    {339, "CInstMidiBuffer"}, {340, "CInstWaveFileMem"}, {341, "CInstMemToInt"}, {342, "CInstPolyWaveRead"},
    {343, "CInstMonoCounter"}, {344, "CInstMemCreate"}, {345, "CInstMonoWaveWrite"}, {346, "CInstMemGetAt"},
    {347, "CInstMemStereoToFloatArray"}, {348, "CInstFloatGetAt"}, {349, "CInstPolyWaveReadMono"}, {350, "CInstFloatArray2"},
    {351, "CInstDBDataBase"}, {352, "CInstDBQuery"}, {353, "CInstDBGetFields"}, {354, "CInstDBLoop"},
    {355, "CInstMonoWaveWrite1"}, {356, "CInstBiquadFreq"}, {357, "CInstBiquadPhase"}, {358, "CInstFloatArrayMult"},
    {359, "CInstFloatArrayAdd"}, {360, "CInstFloatArrayAddArray"}, {361, "CInstMemArrayGetAt"}, {362, "CInstMemToMemArray"},
    {363, "CInstMemArrayToStream"}, {364, "CInstWaveFileMemArray"}, {365, "CInstMidiToVoices"}, {366, "CInstVoicesToPoly"},
    {367, "CInstMidiChannelFilter"}, {368, "CInstOSdown"}, {369, "CInstStreamDelay"}, {370, "CInstDrawCustom"},
    {371, "CInstDHtmlDialog"}, {372, "CInstDrawBitmapRC"}, {373, "CInstColourMatrix"}, {374, "CInstColourMatrixSet"},
    {375, "CInstGetPixel"}, {376, "CInstSetPixel"}, {377, "CInstMonoWaveWriteByte"}, {378, "CInstMemReadByte"},
    {379, "CInstPolyWaveReadByte"}, {380, "CInstMemWriteByte"}, {400, "CInstModStartProps"}, {401, "CInstWirelessOut"},
    {402, "CInstWirelessIn"}, {403, "CInstColour"}, {404, "CInstLSwitchColour"}, {405, "CInstLowLevel"},
    {406, "CInstEditBool"}, {407, "CInstFormatString"}, {408, "CInstIndexSelector"}, {409, "CInstPresetArray"},
    {410, "CInstFloatMaths"}, {411, "CInstFloatMaths"}, {412, "CInstFloatMaths"}, {413, "CInstFloatMaths"},
    {414, "CInstFloatMaths"}, {415, "CInstFloatMaths"}, {416, "CInstFloatMaths"}, {417, "CInstFloatMaths"},
    {418, "CInstFloatMaths"}, {419, "CInstWirelessOut"}, {420, "CInstViewArea"}, {421, "CInstViewSize"},
    {422, "CInstGridToPixel"}, {423, "CInstGridToPixelArea"}, {424, "CInstPixelToGrid"}, {425, "CInstPixelToGridArea"},
    {426, "CInstMouseCapture"}, {427, "CInstVSTPluginInfo"}, {428, "CInstDrawClip"}, {431, "CInstAsciiToString"},
    {432, "CInstStringToAscii"}, {433, "CInstStringSubStr"}, {434, "CInstStringLength"}, {435, "CInstStringFind"},
    {436, "CInstStringSplit"}, {437, "CInstStringReplace"}, {438, "CInstStringToStringArray"}, {439, "CInstBooleanAnd"},
    {440, "CInstBooleanOr"}, {441, "CInstStringArrayToString"}, {442, "CInstMouseMoveBlocker"}, {443, "CInstSystemFonts"},
    {444, "CInstNSelInSmooth"}, {445, "CInstWavetableFileMem"}, {446, "CInstFillLinearGradRect"}, {447, "CInstFillRadialGradRect"},
    {448, "CInstMemToMipmap"}, {449, "CInstFloatArrayHistory"}, {450, "CInstLSwitchGraph"}, {451, "CInstPolyWaveRead2"},
    {452, "CInstMemArrayToStream2"}, {453, "CInstVSTDelayCompensation"}, {454, "CInstFloatArrayShift"}, {455, "CInstWebURL"},
    {456, "CInstPluginFolder"}, {457, "CInstFloatArrayToMem"}, {458, "CInstFloatArrayToMem"}, {459, "CInstTicker40"},
    {460, "CInstTicker100"}, {461, "CInstPolyADSR2Trig"}, {467, "CInstPPQPos"}, {468, "CInstBarStartPos"},
    {469, "CInstTimeSignature"}, {470, "CInstTempo"}, {471, "CInstIsPlaying"}, {472, "CInstSampleRate"},
    {473, "CInstOfflineMode"}, {474, "CInstTempoFloat"}, {475, "CInstIsPlayingBool"}, {476, "CInstVSTEditorOpen"},
    {477, "CInstSuspendRedraws"}, {478, "CInstRedrawLimiter"}, {479, "CInstGraphFFTRI"}, {480, "CInstGraphIFFTRI"},
    {481, "CInstPolyADSRsrStage"}, {482, "CInstPolyWaveReadNibbles"}, {483, "CInstFloatRand"}, {484, "CInstSystemTime"},
    {485, "CInstFullScreen"}, {486, "CInstVQVoices"}, {487, "CInstVQOut"}, {488, "CInstVoiceFilterLayer"},
    {489, "CInstSFZ"}, {490, "CInstIntArrayToMem"}, {491, "CInstPolyWaveReadInt"}, {492, "CInstMidiToMultiVoice"},
    {493, "CInstStringArrayFind"}, {494, "CInstStringArraySplit"}, {495, "CInstTimeSignatureFloat"}, {496, "CInstTSwitchFloatArray"},
    {497, "CInstTSwitchIntArray"}, {498, "CInstTSwitchStringArray"}, {499, "CInstMouseOver"}, {500, "CInstVQIn"},
    {501, "CInstClearAudio"}, {502, "CInstFloatArrayMultArray"}, {503, "CInstRItoMagPhase"}, {504, "CInstMagPhaseToRI"},
    {505, "CInstSysexToString"}, {506, "CInstStringToSysex"}, {507, "CInstIntAnd"}, {508, "CInstIntShiftLeft"},
    {509, "CInstIntShiftRight"}, {510, "CInstIntToHex"}, {511, "CInstHexToInt"}, {512, "CInstMidiInSelect"},
    {513, "CInstMidiOutSelect"}, {514, "CInstMidiInDevices"}, {515, "CInstMidiOutDevices"}, {516, "CInstMidiPort"},
    {517, "CInstMidiFilterPort"}, {518, "CInstMidiSetPort"}, {519, "CInstDCounter"}, {520, "CInstS2D"},
    {521, "CInstD2S"}, {522, "CInstDynDAdd"}, {523, "CInstD2I"}, {524, "CInstDynDSub"},
    {525, "CInstDynDMult"}, {526, "CInstZTVQ"}, {527, "CInstTableCustomUser"}, {528, "CInstTableReadUser"},
    {529, "CInstFloatArrayResample"}, {530, "CInstMAC"}, {531, "CInstHDSerial"}, {532, "CInstPolyWaveReadHop"},
    {533, "CInstGlide"}, {534, "CInstDezip"}, {535, "CInstDezip2"}, {536, "CInstPresetString"},
    {537, "CInstMemArraySetAt"}, {538, "CInstVQController"}, {539, "CInstWriteWave"}, {540, "CInstFirstChannelPolyToMono"},
    {541, "CInstModMatrix"}, {542, "CInstCustom"}, {543, "CInstCustom"}, {544, "CInstSystemFolders"},
    {545, "CInstAudioDevices"}, {546, "CInstAudioSelect"}, {547, "CInstFloatArrayAbs"}, {548, "CInstFloatArraySubtract"},
    {549, "CInstFloatArraySubArray"}, {550, "CInstFloatArrayMin"}, {551, "CInstAfterDuplicate"}, {552, "CInstDirectSoundIn"},
    {553, "CInstMonoToGraph2"}, {554, "CInstMonoToGraph2"}, {555, "CInstMonoToGraph2"}, {556, "CInstSetSampleRate"},
    {557, "CInstExeZoom"}, {558, "CInstQuitExe"}, {559, "CInstFloatQueue"}, {560, "CInstMemToFloatArray"},
    {561, "CInstTriggerBlocker"}, {562, "CInstTriggerBlocker"}, {563, "CInstTriggerBlocker"}, {572, "CInstStringToStringArray2"},
    {573, "CInstStringArrayToString2"}, {583, "CInstWiimote"}, {584, "CInstWiimoteIR"}, {585, "CInstWiiNunchuck"},
    {587, "CInstIntQueue"}, {588, "CInstIntStack"}, {589, "CInstStringQueue"}, {590, "CInstStringStack"},
    {591, "CInstXBox360"}, {592, "CInstStringToHex"}, {593, "CInstHexToString"}, {605, "CInstHttpPost"},
    {608, "CInstTableReadUser"}, {613, "CInstFloatArrayDraw"}, {618, "CInstDrawGraphDots"}, {621, "CInstTableCustomUser"},
    {640, "CInstDynAddInt"}, {644, "CInstIntToPolyInt"}, {1000, "CInstBinaryToHex"}, {1001, "CInstHexToBinary"},
    {1002, "CInstColourToHSV"}, {1003, "CInstHSVToColour"}, {1004, "CInstASIOPanel"}, {1006, "CInstIfThenElse"},
    {1007, "CInstQuickArray"}, {1008, "CInstQuickArray"}, {1009, "CInstQuickArray"}, {1010, "CInstFloatArrayAppend"},
    {1011, "CInstStringArrayAppend"}, {1012, "CInstIntArrayAppend"}, {1015, "CInstMeasureText"}, {1016, "CInstLSwitchIntArray"},
    {1017, "CInstLSwitchStringArray"}, {1019, "CInstVQMultiVoices"}, {1020, "CInstBooleanXOr"}, {1021, "CInstIntXOr"},
    {1022, "CInstIntOr"}, {1023, "CInstIntNot"},
};

// Device factory.
const std::map<int, std::string> kDeviceClasses = {
    {564, "CInstPhidgets0_16_16"}, {565, "CInstPhidgets0_0_8"}, {566, "CInstPhidgets0_0_4"}, {567, "CInstPhidgets8_8_8LCD"},
    {568, "CInstPhidgetsTouch"}, {569, "CInstPhidgetsTemp"}, {570, "CInstPhidgetsAccel"}, {571, "CInstPhidgetsIR"},
    {574, "CInstPhidgetsAdvServo"}, {575, "CInstPhidgetsStepper"}, {576, "CInstPhidgetsLED"}, {577, "CInstPhidgetsMotorControl"},
    {578, "CInstPhidgetsEncoder"}, {579, "CInstPhidgetsSpatial"}, {580, "CInstPhidgetsRFID"}, {581, "CInstNetworkServer"},
    {582, "CInstNetworkClient"}, {586, "CInstComPortString"}, {594, "CInstX10"}, {595, "CInstGaussianBlur"},
    {596, "CInstHaarCascade"}, {597, "CInstCamShift"}, {598, "CInstColourDetect"}, {599, "CInstMotionDetect"},
    {600, "CInstVideoSave"}, {601, "CInstLynxmotionPS2Controller"}, {602, "CInstVideoBuffer"}, {603, "CInstAudioStreamIn"},
    {604, "CInstTenmora"}, {645, "CInstPhidgets8_8_8"}, {648, "CInstCapture"}, {649, "CInstImShow"},
    {650, "CInstCanny"}, {653, "CInstHttpGet"}, {657, "CInstVlc"}, {660, "CInstVlcBitmap"},
    {661, "CInstVideoStreamIn"}, {1005, "CInstTenmoraGSM"}, {1013, "CInstLabJack"}, {1014, "CInstLabJackLV"},
    {1024, "CInstXimea"}, {1025, "CInstMCDAQ1208FS"}, {1026, "CInstPhidgets2_2_2"}, {1027, "CInstPhidgetsGPS"},
    {1028, "CInstPhidgetsFreqCtr"}, {1029, "CInstPhidgetsAnalog"}, {1030, "CInstPhidgetsBridge"},
};

// Checks the two tables on their own, without looking at a registered class. A std::map built from
// a list keeps the first of two entries with the same id and silently drops the second, so a
// repeated id shows up only as a size that is too small. Adding or removing an entry means
// changing the matching count here too.
QV_CLASSMAP_TEST(TheMapItself) {
  EXPECT_EQ(kMainClasses.size(), 574u);
  EXPECT_EQ(kDeviceClasses.size(), 47u);
  int borders = 0;
  for (const auto& [id, c] : kMainClasses) {
    // An id in both tables would be ambiguous: the lookups further down try the main table first
    // and would never reach the device entry.
    EXPECT_EQ(kDeviceClasses.count(id), 0u) << id;
    // The right-hand side is 0 or 1, so this counts the module connector ids: 14 of class
    // CInstAllIn and 14 of class CInstAllOut give the 28 expected after the loop.
    borders += c == "CInstAllIn" || c == "CInstAllOut";
  }
  EXPECT_EQ(borders, 28);
  // Equal sizes, together with every listed id being found in the table, make the two sets the
  // same as long as the list repeats no id. The size alone would miss one id swapped for another.
  EXPECT_EQ(DeviceComponentTypeIds().size(), kDeviceClasses.size());
  for (int id : DeviceComponentTypeIds()) EXPECT_EQ(kDeviceClasses.count(id), 1u) << id;
}

// Walks the catalogue slots once and sorts each id into one of three cases: in no table, where
// nothing may be registered; in a table and registered, where the class names must agree; in a
// table but not registered, which is only noted. The required ids are checked after the walk, and
// there a missing one does fail.
QV_CLASSMAP_TEST(RegisteredClassesMatch) {
  // The three tests that look at registered classes each make this call themselves, so a filtered
  // run of one of them does not lean on another having run first.
  InitSymbolLibrary();
  // Each problem becomes a failure of its own and the walk still goes on, so a single run reports
  // them all.
  for (const std::string& p : RegistrationProblems()) ADD_FAILURE() << p;
  std::string missing;
  int registered = 0, unregistered = 0;
  for (int id = 1; id < kCatalogueSlots; ++id) {
    const char* cls = RegisteredClassName(id);
    auto m = kMainClasses.find(id);
    auto d = kDeviceClasses.find(id);
    // The main table is tried first, then the device table; null marks a gap in the numbering,
    // such as 14 or 39. The pointer refers to a string inside a constant map, so it stays valid
    // without a copy.
    const std::string* expected = m != kMainClasses.end() ? &m->second
                                  : d != kDeviceClasses.end() ? &d->second
                                                              : nullptr;
    if (!expected) {
      // The message is put together only when the check fails, which means cls is not null, so a
      // null pointer is never streamed.
      EXPECT_EQ(cls, nullptr) << "id " << id << " is in no factory but has " << cls;
      continue;
    }
    if (cls) {
      ++registered;
      // With a std::string on one side this compares the text of the names, not two pointers.
      EXPECT_EQ(*expected, cls) << "id " << id;
      // Ids 542 and 543 are built as type 1 and carry its symbol, so no symbol is asked for under
      // their own numbers. Id 621 is also built as another type, 527, but still needs an entry of
      // its own here.
      if (id != 542 && id != 543) {
        EXPECT_NE(GetTypeSymbol(id), nullptr) << id;
      }
    } else {
      ++unregistered;
      missing += " " + std::to_string(id);
    }
  }
  // What the component core and the module binding register in any program that links them
  // (other subsystems add theirs): the modules, the 28 module connectors, the Timer and the
  // Key Down / Key Up components.
  std::vector<int> required = {327, 210, 211};
#ifdef QV_CLASSMAP_MODULES
  // All three map to CInstCustom, yet each id is checked separately: registering the class under 1
  // alone would not satisfy this.
  for (int id : {1, 542, 543}) required.push_back(id);
  // Takes the connector ids from the table so that they are not listed twice. The 3 ids from the
  // start, 3 module ids and 28 connectors make 34 required ids; without the modules the list stays
  // at 3.
  for (const auto& [id, c] : kMainClasses)
    if (c == "CInstAllIn" || c == "CInstAllOut") required.push_back(id);
#endif
  // The at() call throws for an id outside the main table, so whatever is added to the required
  // list must be a key of kMainClasses. A device id would need its name taken from the other
  // table.
  for (int id : required) EXPECT_TRUE(IsTypeRegistered(id)) << "id " << id << " (" << kMainClasses.at(id) << ")";
  // A lower bound, not an exact count: 34 with the modules, 3 without. Linking more component
  // classes raises the figure without a change here.
  EXPECT_GE(registered, static_cast<int>(required.size()));
  // The second figure is 574 plus 47, so 621 type ids. Each missing id brings its own leading
  // space, which is why none follows the colon.
  std::printf("component classes registered for %d of %zu type ids; unregistered:%s\n", registered,
              kMainClasses.size() + kDeviceClasses.size(), missing.c_str());
  ::testing::Test::RecordProperty("unregistered", unregistered);
}

}  // namespace

#ifdef QV_CLASSMAP_MODULES
// With the program's own classes: the retired module ids and the module itself.
QV_CLASSMAP_TEST(ModulesFromTheModuleClass) {
  InitSymbolLibrary();
  // GTEST_SKIP returns from the body, so an executable without the module class reports this test
  // as skipped and not as failed.
  if (!RegisteredClassName(1)) GTEST_SKIP() << "no module class linked";
  for (int id : {1, 542, 543}) {
    // Created with no owner, so the object belongs to this loop, which deletes it at the end of
    // the pass. The checks in between are EXPECTs, which do not return early; the one ASSERT
    // returns only when there is nothing to delete.
    CInst* m = CreateInstanceByType(nullptr, nullptr, nullptr, id, 0, 0);
    ASSERT_NE(m, nullptr) << id;
    EXPECT_TRUE(m->IsModule()) << id;
    // The object does not keep the id it was asked for: a request for 542 or 543 gives an object
    // that reports type 1.
    EXPECT_EQ(m->GetTypeId(), 1) << id;
    // Compared by address, so all three must share the one symbol of type 1; an equal copy would
    // fail.
    EXPECT_EQ(m->GetSymbol(), GetTypeSymbol(1));
    delete m;
  }
}

// Every registered id, one by one: the factory makes an object of the id's class, whose
// connectors are the pins of the entry it was built from (a module has none), and whose
// record, saved and loaded into a second new object of the id, saves again byte for byte.
namespace {

// Gives the class an object really has, whatever pointer type it is held by, in the spelling the
// tables use. The raw type name of CInstCustom is 11CInstCustom under this ABI, and demangling
// turns it into CInstCustom. A class inside a namespace would come back with the namespace in
// front and so would not match a plain table entry. The pointer must not be null, since typeid
// would then throw; callers assert that first.
std::string DynamicClassName(CInst* c) {
  int status = 0;
  // Passing no buffer makes the library allocate the result with malloc, so it has to be released
  // with free, not delete.
  char* name = abi::__cxa_demangle(typeid(*c).name(), nullptr, nullptr, &status);
  // Copies the text before the buffer is released. If demangling fails the raw name is used, so a
  // comparison then fails with a readable hint instead of an empty string.
  std::string s = status == 0 && name ? name : typeid(*c).name();
  // Freeing a null pointer does nothing, so the failure case needs no branch.
  std::free(name);
  return s;
}

// The id a component asked for as `id` is built as.
int BuiltAs(int id) {
  // Sharing a class is not enough to be listed here. Ids 528 and 608 are both CInstTableReadUser,
  // yet 608 keeps its own number and its own symbol, while 621 turns into 527. An id that comes to
  // be built as another one needs a case here, or the type, symbol and record checks fail for it.
  switch (id) {
    case 621: return 527;
    case 542:
    case 543: return 1;
    default: return id;
  }
}

// Zero from a lookup is taken as "not a connector of that direction", so an id counts as a border
// as soon as one of the two gives a data type.
bool IsBorderId(int id) { return ModuleInputConnectorType(id) != 0 || ModuleOutputConnectorType(id) != 0; }

// A fresh owning module; the component made in it becomes one of the module's children (a
// module connector component comes back with its module connector already added; the
// caller still places the component, as the module's own placement does).
struct Made {
  // The only owning pointer in the struct. The component is handed to this module, so tests
  // neither delete it nor use it once the Made is gone.
  std::unique_ptr<CInst> owner;
  // Stays null when the owner could not be made or is not a CInstCustom, and when the factory
  // returns nothing; callers must check it before use.
  CInst* component = nullptr;
};
// Builds a parentless module of type 1 first and then asks the factory for the component inside
// it. The cast covers two failures at once, since casting a null pointer also gives null, and the
// caller sees both as a null component. Returning the struct moves the unique_ptr but not the
// module, so the component's link to its owner stays good.
Made MakeInModule(int id) {
  Made m;
  m.owner.reset(CreateInstanceByType(nullptr, nullptr, nullptr, 1, 0, 0));
  auto* module = dynamic_cast<CInstCustom*>(m.owner.get());
  if (!module) return m;
  // The position 3, 4 is what the round trip later expects from GetGridX and GetGridY. The two
  // values differ, so swapped coordinates would show.
  m.component = CreateInstanceByType(module, nullptr, module, id, 3, 4);
  auto& children = module->Contents().m_children;
  // The search by address keeps a component that the factory has already put among the children
  // from being added a second time.
  if (m.component && std::find(children.begin(), children.end(), m.component) == children.end())
    module->Contents().AddComponent(m.component);
  return m;
}

// Saves one component into memory and returns the bytes as a vector of their own, which outlives
// the file and the archive. The caller relies on the record opening with the two-byte type.
std::vector<uint8_t> SaveRecord(CInst* c) {
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  c->SaveBin(ar);
  return f.bytes();
}

// Writes the connector types as one line of text, in order, so that a single comparison covers
// number, order and direction, and a failure prints both lists. Two Float inputs and a Poly output
// give "in: 2 2 out: 5"; a component with no connectors gives "in: out:".
std::string PinTypes(CInst* c) {
  std::string s = "in:";
  for (int i = 0; i < c->GetInputCount(); ++i) s += " " + std::to_string(c->Input(i)->GetType());
  s += " out:";
  for (int i = 0; i < c->GetOutputCount(); ++i) s += " " + std::to_string(c->Output(i)->GetType());
  return s;
}

// The same text made from a catalogue symbol. It is compared with the result of PinTypes as a
// plain string, so the labels and spacing of the two functions must change together.
std::string SymbolPinTypes(CSymbol* s) {
  std::string r = "in:";
  for (int i = 0; i < s->GetInputCount(); ++i) r += " " + std::to_string(s->GetInput(i)->GetType());
  r += " out:";
  for (int i = 0; i < s->GetOutputCount(); ++i) r += " " + std::to_string(s->GetOutput(i)->GetType());
  return r;
}

}  // namespace

// Each pass makes one component, checks its class, symbol and connectors, then sends its record
// through a second object. An EXPECT lets the pass go on, but a failed ASSERT returns from the
// whole test, so the ids after it are not looked at in that run.
QV_CLASSMAP_TEST(EveryRegisteredIdBuildsItsClass) {
  InitSymbolLibrary();
  // Set before the first component is made, so it already holds for whatever a constructor or a
  // load may want to show. The test does not switch it back.
  qv::SetMessageBoxesHeadless(true);
  // MakeInModule needs a type 1 object as the owner, so without the module class no id could be
  // built at all.
  if (!RegisteredClassName(1)) GTEST_SKIP() << "no module class linked";
  int checked = 0;
  for (int id = 1; id < kCatalogueSlots; ++id) {
    const char* cls = RegisteredClassName(id);
    if (!cls) continue;
    // Adds the id and class to every failure reported during this pass. It lasts until the end of
    // the loop body, so the next id starts with a trace of its own.
    SCOPED_TRACE("type id " + std::to_string(id) + " (" + cls + ")");
    ++checked;
    // The module and its component live until the end of this pass, so nothing is carried over
    // from one id to the next.
    Made a = MakeInModule(id);
    ASSERT_NE(a.component, nullptr);
    CInst* c = a.component;
    // Checked against the name given at registration here and against the table further down, so a
    // class registered under the wrong name is told apart from an id given the wrong class.
    EXPECT_EQ(DynamicClassName(c), cls);
    auto expected = kMainClasses.find(id);
    if (expected == kMainClasses.end()) expected = kDeviceClasses.find(id);
    EXPECT_EQ(DynamicClassName(c), expected->second);

    // Connectors: the pins of the symbol it carries, which is the entry it is built as.
    const int as = BuiltAs(id);
    // Looked up by the id it is built as, not the one asked for: 543 uses the symbol of 1, and 621
    // that of 527.
    CSymbol* symbol = GetTypeSymbol(as);
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(c->GetSymbol(), symbol);
    EXPECT_EQ(c->GetTypeId(), as);
    // Covers ids 1, 542 and 543. Neither count can be negative, so a sum of 0 means there are no
    // inputs and no outputs.
    if (as == 1) {
      EXPECT_EQ(c->GetInputCount() + c->GetOutputCount(), 0);
    } else {
      EXPECT_EQ(PinTypes(c), SymbolPinTypes(symbol));
    }

    // A module connector id also gives the owning module a connector of its data type.
    if (IsBorderId(id)) {
      // The owner was made fresh for this one component, so exactly one connector is expected on
      // it.
      CInst* owner = a.owner.get();
      if (int t = ModuleInputConnectorType(id)) {
        // An ASSERT, because the next line reads connector 0 and must not run on an empty list.
        ASSERT_EQ(owner->GetInputCount(), 1);
        EXPECT_EQ(owner->Input(0)->GetType(), t);
      } else {
        // Reached only for output connectors: IsBorderId has said that one of the two lookups is
        // not zero, and the input one was.
        ASSERT_EQ(owner->GetOutputCount(), 1);
        EXPECT_EQ(owner->Output(0)->GetType(), ModuleOutputConnectorType(id));
      }
    }

    // The record: the type it is built as, then a body that loads back into a new object.
    c->SetCaption("rt");
    std::vector<uint8_t> first = SaveRecord(c);
    // The type is read from the first two bytes next, so a shorter record has to stop the test
    // here.
    ASSERT_GE(first.size(), 2u);
    // The low byte comes first: type 527 is stored as 15 then 2, and 15 + 2 * 256 gives 527 again.
    // For id 621 this shows that the record holds 527 and not the id that was asked for.
    EXPECT_EQ(static_cast<int>(static_cast<int16_t>(first[0] | first[1] << 8)), as);
    Made b = MakeInModule(id);
    ASSERT_NE(b.component, nullptr);
    qv::CMemFile f(first.data(), first.size());
    qv::CArchive ar(&f, qv::CArchive::load);
    int16_t type = 0;
    // Moves the archive past the two type bytes. SaveBin writes them but LoadBin expects to start
    // at the body, so without this read every field would be taken from the wrong place.
    ar >> type;
    // An exception counts as a fatal failure here, because the checks after it would look at a
    // half-loaded object.
    ASSERT_NO_THROW(b.component->LoadBin(ar, 115));
    // The load must use up exactly what the save wrote; a field written but not read would leave
    // bytes over.
    EXPECT_EQ(ar.Remaining(), 0u);
    EXPECT_EQ(b.component->GetCaption(), "rt");
    EXPECT_EQ(b.component->GetGridX(), 3);
    EXPECT_EQ(b.component->GetGridY(), 4);
    // Compares length and every byte, which also catches fields that the getters above do not
    // show. It holds only if a record depends on nothing but the component's state: a class that
    // saved a pointer or the current time would fail.
    EXPECT_EQ(SaveRecord(b.component), first);
  }
  std::printf("%d registered ids built, connectors and records checked\n", checked);
}

#endif  // QV_CLASSMAP_MODULES

#ifdef QV_CLASSMAP_LIBRARY
namespace {

// Lets a plain function run as a test that is registered at run time, where the TEST macro would
// have made a class for each body. It keeps only a function pointer, so there is nothing to free.
class ClassMapTest : public ::testing::Test {
 public:
  explicit ClassMapTest(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

// Registers one body under the given suite and name; the two null arguments say that the test has
// no type or value parameter. The lambda copies the function pointer because the framework calls
// it later, when the test runs, and then owns and deletes the object. It returns the base type
// Test on purpose of typing: the framework takes the fixture class from that return type and wants
// one fixture class per suite, and Test is also what plain TEST uses.
void RegisterOne(const char* suite, const char* name, void (*body)(), int line) {
  ::testing::RegisterTest(suite, name, nullptr, nullptr, __FILE__, line,
                          [body]() -> ::testing::Test* { return new ClassMapTest(body); });
}

}  // namespace

// Registers the class-map tests under `suite` (called from a static initialiser).
void QvRegisterClassMapTests(const char* suite) {
  // Registration is by hand: a new QV_CLASSMAP_TEST needs a line here as well, or the library
  // build compiles it and never runs it. The line number reported for a test is that of its
  // registration, not of its body.
  RegisterOne(suite, "TheMapItself", &ClassMapBody_TheMapItself, __LINE__);
  RegisterOne(suite, "RegisteredClassesMatch", &ClassMapBody_RegisteredClassesMatch, __LINE__);
#ifdef QV_CLASSMAP_MODULES
  // Depends on the macro being set when the library itself is compiled; defining it only in the
  // executable that calls this function has no effect here.
  RegisterOne(suite, "ModulesFromTheModuleClass", &ClassMapBody_ModulesFromTheModuleClass, __LINE__);
  RegisterOne(suite, "EveryRegisteredIdBuildsItsClass", &ClassMapBody_EveryRegisteredIdBuildsItsClass, __LINE__);
#endif
}
#endif  // QV_CLASSMAP_LIBRARY
