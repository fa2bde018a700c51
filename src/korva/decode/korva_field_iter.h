// Field iteration: walks the fields of one instance of a group (a command in a batch, a struct
// in state memory, a value written to a register) in order, repeating nested groups as the
// description or the command's length says, and gives each field's raw value with its name and
// value texts.
#pragma once

#include <stdint.h>

#include "korva/decode/korva_spec.h"

inline constexpr int KORVA_FIELD_ITER_LEVELS = 4; // the instance's group and three nested levels

struct korva_field_iter {
   korva_group *group;
   char name[128];
   char value[128];
   uint64_t raw_value;
   korva_group *struct_desc;
   const uint32_t *p;
   int32_t p_bit;
   const uint32_t *p_end; // null when the instance's length cannot be told
   int32_t start_bit, end_bit;
   korva_field *fields[KORVA_FIELD_ITER_LEVELS];
   korva_group *groups[KORVA_FIELD_ITER_LEVELS];
   int32_t group_iter[KORVA_FIELD_ITER_LEVELS];
   int32_t level;
   korva_field *field;
   bool print_colors;
};

void korva_field_iter_init(korva_field_iter *iter, korva_group *group, const uint32_t *p,
                           int32_t p_bit, bool print_colors);
// Bounds the walk by a length the caller knows (the bytes really available), when that is
// shorter than what the instance's header claims or when the header tells nothing.
void korva_field_iter_limit(korva_field_iter *iter, const uint32_t *end);
bool korva_field_iter_next(korva_field_iter *iter);
