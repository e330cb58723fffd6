// The decoder's input selection, picture controls, colour killer and signal detection (the
// exports are declared in tormeli.h). The registers they touch, by number.
#pragma once

#include <windows.h>

namespace tormeli {

constexpr BYTE kRegInputSelect = 2;    // bit 0: input number, bit 3: input kind 1
constexpr BYTE kRegInputKind = 9;      // bit 7: input kind 1
constexpr BYTE kRegBrightness = 10;
constexpr BYTE kRegContrast = 11;
constexpr BYTE kRegSaturation = 12;
constexpr BYTE kRegHue = 13;
constexpr BYTE kRegColorKiller = 26;   // the value in both nibbles
constexpr BYTE kRegStandard = 30;      // bits 0, 1: colour-standard code
constexpr BYTE kRegStatus = 31;        // bit 5: 60 Hz fields, bit 6: no video signal

}  // namespace tormeli
