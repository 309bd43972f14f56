// Disassembly listing of the machine code the assemblers generate: a table of the byte
// patterns they emit (not a general decoder). One instruction a line, each ending "\r\n".
#pragma once
#include <string>

// Up to 400 instructions from code[0]; stops at the first byte sequence no row matches
// (in practice the zero byte after a routine's "ret;"). Run-mode inc/dec (FF C8, FF CB) list
// as "dec eax;" / "dec ebx;".
std::string DisassembleCode(const unsigned char* code);
// Bounded form: never reads at or past code[length].
std::string DisassembleCode(const unsigned char* code, int length);
// Decodes the instruction at code[*position] and advances *position; empty text and no
// advance when no row matches. length bounds the read (-1: unbounded).
std::string DisassembleInstruction(const unsigned char* code, int* position, int length = -1);
// "\n%d--" every 8 bytes, then "%.2x" per byte.
std::string HexDump(const unsigned char* data, int length);
