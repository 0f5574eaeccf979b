#pragma once
// Single-precision storage with double-precision evaluation.
//
// Every real of the system is a 32-bit float, but expressions are worked
// out in double and rounded once when the result is stored. f32 is that one
// rounding: calling it by name keeps the rounding visible, so nobody
// "simplifies" a store away. With floating-point traps on, a value beyond
// the single-precision range raises the overflow fault here.

namespace cokmap {

inline float f32(double value) { return static_cast<float>(value); }

}  // namespace cokmap
