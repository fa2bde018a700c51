// Blit keys and the blit shader's input fields.
#include "korva/blit/blorp_key.h"

#include <cstring>

// Offsets come from the record itself, so moving a member updates its row, while components and
// type are kept by hand. blit.src_z at byte 80, for example, lies in slot 5, component 0. A
// missing row would leave a zeroed entry with a null name.
const blorp_blit_input_field blorp_blit_input_fields[BLORP_BLIT_INPUT_FIELD_COUNT] = {
   {"blit.bounds_rect", offsetof(blorp_blit_inputs, bounds_rect), 4, 1},
   {"blit.rect_grid", offsetof(blorp_blit_inputs, rect_grid), 4, 1},
   {"blit.coord_transform", offsetof(blorp_blit_inputs, coord_transform), 4, 1},
   {"blit.src_offset", offsetof(blorp_blit_inputs, src_offset), 2, 0},
   {"blit.dst_offset", offsetof(blorp_blit_inputs, dst_offset), 2, 0},
   {"blit.src_inv_size", offsetof(blorp_blit_inputs, src_inv_size), 2, 1},
   {"blit.src_buffer_first_row", offsetof(blorp_blit_inputs, src_buffer_first_row), 1, 0},
   {"blit.src_buffer_row_pitch", offsetof(blorp_blit_inputs, src_buffer_row_pitch), 1, 0},
   {"blit.src_z", offsetof(blorp_blit_inputs, src_z), 1, 1},
};

void blorp_blit_key_init(blorp_blit_key *key)
{
   memset(key, 0, sizeof(*key));
}
