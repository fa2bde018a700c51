// Blit keys are fully determined by their field values, and the shader inputs lie where the
// shader reads them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "korva/blit/blorp.h"
#include "korva/qsf/qsf_surf.h"

namespace {

// The byte range of every real field of the key (the named gaps are left out).
#define KEY_FIELD(f) {offsetof(blorp_blit_key, f), sizeof(blorp_blit_key::f)}
// Marks which bytes of the key belong to a field, so the gap check below can tell the rest apart.
// A field added to the key needs a row here; without one its bytes count as gaps and the gap total
// no longer matches.
const struct {
   size_t offset, size;
} key_fields[] = {
   KEY_FIELD(head),
   KEY_FIELD(tex_samples),
   KEY_FIELD(tex_layout),
   KEY_FIELD(tex_aux_usage),
   KEY_FIELD(src_samples),
   KEY_FIELD(src_layout),
   KEY_FIELD(src_swizzle),
   KEY_FIELD(src_format),
   KEY_FIELD(src_coords_normalized),
   KEY_FIELD(rt_samples),
   KEY_FIELD(rt_layout),
   KEY_FIELD(dst_samples),
   KEY_FIELD(dst_layout),
   KEY_FIELD(dst_swizzle),
   KEY_FIELD(dst_format),
   KEY_FIELD(format_bit_cast),
   KEY_FIELD(sint32_to_uint),
   KEY_FIELD(uint32_to_sint),
   KEY_FIELD(texture_data_type),
   KEY_FIELD(src_tiled_w),
   KEY_FIELD(dst_tiled_w),
   KEY_FIELD(dst_rgb),
   KEY_FIELD(dst_usage),
   KEY_FIELD(filter),
   KEY_FIELD(use_kill),
   KEY_FIELD(persample_msaa_dispatch),
   KEY_FIELD(need_src_offset),
   KEY_FIELD(src_rows_from_buffer),
   KEY_FIELD(need_dst_offset),
   KEY_FIELD(x_scale),
   KEY_FIELD(y_scale),
   KEY_FIELD(local_y),
};
#undef KEY_FIELD

// Setters of every field, each to a value with all bytes non-zero where the field allows.
typedef void (*key_setter)(blorp_blit_key *k);
// Each entry writes a part of the key that no other entry touches, which is what lets the list run
// in either direction with the same result. The eight bytes copied into the name are five letters
// and three 0xff bytes, with no terminator.
const key_setter setters[] = {
   [](blorp_blit_key *k) { memcpy(k->head.name, "blorp\xff\xff\xff", 8); },
   [](blorp_blit_key *k) { k->head.shader_type = 0x01010101; },
   [](blorp_blit_key *k) { k->head.shader_pipeline = 0x01010101; },
   [](blorp_blit_key *k) { k->tex_samples = 0x11111111; },
   [](blorp_blit_key *k) { k->tex_layout = 0x12121212; },
   [](blorp_blit_key *k) { k->tex_aux_usage = 0x13131313; },
   [](blorp_blit_key *k) { k->src_samples = 0x14141414; },
   [](blorp_blit_key *k) { k->src_layout = 0x15151515; },
   [](blorp_blit_key *k) { k->src_swizzle = 0x7654; },
   [](blorp_blit_key *k) { k->src_format = 0x16161616; },
   [](blorp_blit_key *k) { k->src_coords_normalized = 1; },
   [](blorp_blit_key *k) { k->rt_samples = 0x21212121; },
   [](blorp_blit_key *k) { k->rt_layout = 0x22222222; },
   [](blorp_blit_key *k) { k->dst_samples = 0x23232323; },
   [](blorp_blit_key *k) { k->dst_layout = 0x24242424; },
   [](blorp_blit_key *k) { k->dst_swizzle = 0x4567; },
   [](blorp_blit_key *k) { k->dst_format = 0x25252525; },
   [](blorp_blit_key *k) { k->format_bit_cast = 1; },
   [](blorp_blit_key *k) { k->sint32_to_uint = 1; },
   [](blorp_blit_key *k) { k->uint32_to_sint = 1; },
   [](blorp_blit_key *k) { k->texture_data_type = BLORP_TEXTURE_DATA_FLOAT; },
   [](blorp_blit_key *k) { k->src_tiled_w = 1; },
   [](blorp_blit_key *k) { k->dst_tiled_w = 1; },
   [](blorp_blit_key *k) { k->dst_rgb = 1; },
   [](blorp_blit_key *k) { k->dst_usage = 0x0303030303030303ull; },
   [](blorp_blit_key *k) { k->filter = BLORP_FILTER_MAX_SAMPLE; },
   [](blorp_blit_key *k) { k->use_kill = 1; },
   [](blorp_blit_key *k) { k->persample_msaa_dispatch = 1; },
   [](blorp_blit_key *k) { k->need_src_offset = 1; },
   [](blorp_blit_key *k) { k->src_rows_from_buffer = 1; },
   [](blorp_blit_key *k) { k->need_dst_offset = 1; },
   [](blorp_blit_key *k) { k->x_scale = 4.0f; },
   [](blorp_blit_key *k) { k->y_scale = 2.0f; },
   [](blorp_blit_key *k) { k->local_y = 4; },
};

// A key made in memory full of stale bytes, its fields set in the given order.
blorp_blit_key build_key(bool reverse)
{
   // Raw bytes rather than a key object, so that gap bytes have a known stale value too; the
   // alignment makes the cast to a key pointer valid.
   alignas(blorp_blit_key) unsigned char storage[sizeof(blorp_blit_key)];
   memset(storage, 0xee, sizeof(storage));
   blorp_blit_key *key = reinterpret_cast<blorp_blit_key *>(storage);
   // Has to run after the fill and before the setters: they assign fields only, so this is the one
   // step that can turn stale gap bytes into zeros.
   blorp_blit_key_init(key);
   const size_t n = sizeof(setters) / sizeof(setters[0]);
   // With 34 setters, the reverse run starts at index 33 (local_y) and ends at index 0 (the name).
   for (size_t i = 0; i < n; i++)
      setters[reverse ? n - 1 - i : i](key);
   blorp_blit_key out;
   // Copies the whole object representation; a member-wise copy need not carry padding bytes over.
   memcpy(&out, storage, sizeof(out));
   return out;
}

// Both builds start from the same 0xee fill, so a byte that nothing writes would still compare
// equal. The comparison therefore proves only independence from order, and the walk over the gaps
// is what catches stale bytes.
TEST(BlorpBlitKey, FieldOrderDoesNotChangeTheBytesAndEveryGapIsZero)
{
   const blorp_blit_key forward = build_key(false);
   const blorp_blit_key backward = build_key(true);
   EXPECT_EQ(memcmp(&forward, &backward, sizeof(forward)), 0);

   std::vector<bool> in_field(sizeof(blorp_blit_key), false);
   for (const auto &f : key_fields)
      for (size_t b = f.offset; b < f.offset + f.size; b++)
         in_field[b] = true;
   // Looking at one key is enough, because the comparison above ties the other to it byte for
   // byte.
   const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&forward);
   size_t gaps = 0;
   for (size_t b = 0; b < sizeof(blorp_blit_key); b++) {
      if (in_field[b])
         continue;
      // Counted as well as checked for zero, so a layout change that adds or removes padding shows
      // up even when the new bytes happen to be zero. The expected total is 14.
      gaps++;
      EXPECT_EQ(bytes[b], 0) << "gap byte " << b;
   }
   // The gaps behind the two swizzles, the normalized-coordinates flag, dst_rgb,
   // need_dst_offset and local_y.
   EXPECT_EQ(gaps, 2u + 2 + 3 + 1 + 3 + 3);
}

// Rows stand in the order of the field table, since both are read with the same index. No field
// crosses a slot: component plus component count stays within 4, as with the two offsets that
// share slot 3 as components 0-1 and 2-3.
TEST(BlorpBlitInputs, EachFieldHasItsFlatSlotAndComponent)
{
   // Slot counts from VARYING_SLOT_VAR0; four 32-bit components per slot.
   const struct {
      const char *name;
      uint32_t slot, component, components;
      bool is_float;
   } expected[] = {
      {"blit.bounds_rect", 0, 0, 4, true},
      {"blit.rect_grid", 1, 0, 4, true},
      {"blit.coord_transform", 2, 0, 4, true},
      {"blit.src_offset", 3, 0, 2, false},
      {"blit.dst_offset", 3, 2, 2, false},
      {"blit.src_inv_size", 4, 0, 2, true},
      {"blit.src_buffer_first_row", 4, 2, 1, false},
      {"blit.src_buffer_row_pitch", 4, 3, 1, false},
      {"blit.src_z", 5, 0, 1, true},
   };
   // Stops the test on a mismatch, because the loop runs to the field count and would read past a
   // shorter expected table.
   ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), BLORP_BLIT_INPUT_FIELD_COUNT);
   for (uint32_t i = 0; i < BLORP_BLIT_INPUT_FIELD_COUNT; i++) {
      const blorp_blit_input_field &f = blorp_blit_input_fields[i];
      SCOPED_TRACE(expected[i].name);
      EXPECT_STREQ(f.name, expected[i].name);
      EXPECT_EQ(blorp_blit_input_slot(f.offset), expected[i].slot);
      EXPECT_EQ(blorp_blit_input_component(f.offset), expected[i].component);
      EXPECT_EQ(f.components, expected[i].components);
      // The flag is compared as a truth value, so any non-zero value counts as float.
      EXPECT_EQ(f.is_float != 0, expected[i].is_float);
   }
}

} // namespace
