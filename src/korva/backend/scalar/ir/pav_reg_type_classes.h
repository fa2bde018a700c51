// The classes of register types the scalar passes reason about: floating (NF, DF, F, HF),
// integer (Q to UB) and unsigned (UQ, UD, UW, UB). The vector immediates V, UV and VF are
// neither floating nor integer.
#pragma once

#include "korva/backend/isa/pav_native_insn.h"

inline bool pav_type_is_floating(unsigned t) { return t <= PAV_TYPE_HF; }
inline bool pav_type_is_integer(unsigned t) { return t >= PAV_TYPE_Q && t <= PAV_TYPE_UB; }
inline bool pav_type_is_unsigned(unsigned t) {
  return t == PAV_TYPE_UQ || t == PAV_TYPE_UD || t == PAV_TYPE_UW || t == PAV_TYPE_UB;
}
inline bool pav_type_is_signed_integer(unsigned t) {
  return pav_type_is_integer(t) && !pav_type_is_unsigned(t);
}
