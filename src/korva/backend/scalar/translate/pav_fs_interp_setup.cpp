// The fragment prologue: pixel centres from the subspan origins, the source depth, the run-time
// per-sample fix-up of the barycentric payload and the barycentric registers of every mode; the
// payload reads behind them, the attribute register of one input component and the per-slot
// interpolation-mode table.
#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "korva/backend/pav_vue_map.h"

namespace {

pav_scalar_reg hw(const pav_hw_reg &h) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, h);
  return r;
}

// A whole payload register, read as the given type.
pav_scalar_reg fixed(unsigned nr, unsigned type) { return hw(pav_retype(pav_vec8_grf(nr, 0), type)); }

unsigned type_bytes(unsigned type) { return unsigned(pav_reg_type_byte_size(type)); }

// Valid only for a fragment shader's visitor, because the cast is not checked.
pav_fs_thread_payload *fs_payload(pav_fs_visitor *v) {
  return static_cast<pav_fs_thread_payload *>(v->payload);
}
const pav_fragment_program_info *fs_prog_data(const pav_fs_visitor *v) {
  return reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
}
const pav_fs_program_key *fs_key(const pav_fs_visitor *v) {
  return reinterpret_cast<const pav_fs_program_key *>(v->key);
}

// A builder that inserts before the list's tail, at the full dispatch width and from channel 0.
// Instructions therefore land in the order in which the set-up code emits them.
pav_scalar_builder end_builder(pav_fs_visitor *v) {
  return {v, nullptr, &v->instructions.tail, v->dispatch_width, 0, false, nullptr, nullptr};
}

// Register of the x (y: + 1) coordinates of 8-channel group g of a mode.
unsigned bary_group_reg(const uint8_t regs[2], unsigned g) { return regs[g / 2] + 2 * (g % 2); }

} // namespace

// Register number 0 means that the value was not delivered, since g0 is the thread header, and the
// caller gets the bad register. Up to 16 channels the result is the payload register itself, not a
// copy, so writing to it would change the payload.
pav_scalar_reg pav_fs_fetch_payload_reg(const pav_scalar_builder *b, const uint8_t regs[2],
                                        unsigned type, unsigned n) {
  if (regs[0] == 0)
    return pav_bad_reg;
  if (b->dispatch_width <= 16)
    return fixed(regs[0], type);
  // At 32 channels the payload comes as two separate halves of 16. With regs {5, 20} and one
  // float, g5-g6 fill channels 0 to 15 and g20-g21 channels 16 to 31. A further component starts
  // 16 * 4 = 64 bytes into each half.
  const pav_scalar_reg dst = pav_scalar_builder_vgrf_typed(b->shader, b->dispatch_width, type, n);
  pav_scalar_reg srcs[2 * 4];
  const unsigned count = n < 4 ? n : 4;
  for (unsigned c = 0; c < count; c++)
    for (unsigned h = 0; h < 2; h++)
      srcs[2 * c + h] = pav_scalar_reg_byte_offset(fixed(regs[h], type), c * 16 * type_bytes(type));
  // Each source fills 16 channels, so the two halves of a component land side by side.
  const pav_scalar_builder hbld = pav_scalar_builder_group(&*b, 16, 0);
  // The execution mask is ignored so that the gathered copy is complete, disabled channels
  // included.
  const pav_scalar_builder all = pav_scalar_builder_exec_all(&hbld);
  pav_scalar_builder_load_payload(&all, dst, srcs, 2 * count, 0);
  return dst;
}

// The payload alternates x and y for every eight channels, while the rest of the translation wants
// all of x followed by all of y. At 16 channels with regs[0] = 3 it holds x, y, x, y in g3 to g6,
// and the sources are ordered g3, g5, g4, g6.
pav_scalar_reg pav_fs_fetch_barycentric_reg(const pav_scalar_builder *b, const uint8_t regs[2]) {
  if (regs[0] == 0)
    return pav_bad_reg;
  const pav_scalar_reg dst = pav_scalar_builder_vgrf_f(b->shader, b->dispatch_width, 2);
  // At most four groups of eight, at 32 channels, which exactly fills the eight sources.
  const unsigned k = b->dispatch_width / 8;
  pav_scalar_reg srcs[8];
  for (unsigned g = 0; g < k; g++) {
    srcs[g] = fixed(bary_group_reg(regs, g), PAV_TYPE_F);
    srcs[k + g] = fixed(bary_group_reg(regs, g) + 1, PAV_TYPE_F);
  }
  const pav_scalar_builder g8 = pav_scalar_builder_group(b, 8, 0);
  const pav_scalar_builder all = pav_scalar_builder_exec_all(&g8);
  pav_scalar_builder_load_payload(&all, dst, srcs, 2 * k, 0);
  return dst;
}

// Leaves the flag set when the given bit is set in the run-time flags word. The word is a uniform
// with stride 0, so all channels tested get the same answer. Whatever is predicated on it must
// follow before another instruction writes the flag.
void pav_fs_test_msaa_flag(const pav_scalar_builder *b, const pav_fragment_program_info *prog_data,
                           uint32_t flag) {
  pav_scalar_reg flags = pav_bad_reg;
  flags.hw.file = PAV_UNIFORM;
  flags.hw.type = PAV_TYPE_UD;
  flags.hw.nr = prog_data->msaa_flags_param;
  flags.stride = 0;
  pav_scalar_insn *insn = pav_scalar_builder_emit_2src(b, PAV_OPCODE_AND, pav_scalar_reg_null_ud(),
                                                       flags, pav_fs_imm_ud(flag));
  insn->cond_mod = PAV_CONDITIONAL_NZ;
}

// The order matters: the payload fix-up has to precede the barycentric fetch, which copies the
// payload, and the generation 6 centroid repair works on the fetched copies.
void pav_fs_setup_interp_gen6(pav_fs_visitor *v) {
  const pav_scalar_builder bld = end_builder(v);
  const korva_device_info *devinfo = v->devinfo;
  pav_fs_thread_payload *payload = fs_payload(v);
  const pav_fragment_program_info *prog_data = fs_prog_data(v);
  const unsigned width = v->dispatch_width;

  v->pixel_x = pav_scalar_builder_vgrf_typed(v, width, PAV_TYPE_UW, 1);
  v->pixel_y = pav_scalar_builder_vgrf_typed(v, width, PAV_TYPE_UW, 1);
  // Each round covers up to 16 channels and reads its subspan origins from its own register: g1
  // for the first 16 channels, g2 for the next.
  for (unsigned h = 0; h < (width + 15) / 16; h++) {
    const pav_scalar_builder group = pav_scalar_builder_group(&bld, width < 16 ? width : 16, h);
    const pav_scalar_builder hbld = pav_scalar_builder_annotate(&group, "compute pixel centers");
    const unsigned n = hbld.dispatch_width;
    const pav_hw_reg gi = pav_retype(pav_vec8_grf(1 + h, 0), PAV_TYPE_UW);
    if (devinfo->ver >= 8 || width == 8) {
      // One add over twice the channels: each group of four gets x + (0, 1, 0, 1), the next
      // y + (0, 0, 1, 1), and pixel_x and pixel_y pick their halves out.
      const pav_scalar_reg xy = pav_scalar_builder_vgrf_typed(v, 2 * n, PAV_TYPE_UW, 1);
      // The add is twice as wide as the group, so its channels no longer match the dispatch
      // channels. It has to ignore the execution mask and start from channel 0.
      pav_scalar_builder wide = pav_scalar_builder_exec_all(&hbld);
      wide.dispatch_width = 2 * n;
      wide.group = 0;
      // The region repeats each origin word four times, and the immediate supplies one nibble per
      // channel, lowest first. A subspan at (10, 20) gives 10, 11, 10, 11 and then 20, 20, 21, 21.
      pav_scalar_builder_emit_2src(&wide, PAV_OPCODE_ADD, xy,
                                   hw(pav_stride(pav_suboffset(gi, 4), PAV_VSTRIDE_1, PAV_WIDTH_4, PAV_HSTRIDE_0)),
                                   hw(pav_imm_v(0x11001010)));
      pav_scalar_builder_emit_2src(&hbld, PAV_OPCODE_PIXEL_X, pav_scalar_reg_horiz_offset(v->pixel_x, 16 * h),
                                   xy, hw(pav_imm_uw(0)));
      pav_scalar_builder_emit_2src(&hbld, PAV_OPCODE_PIXEL_Y, pav_scalar_reg_horiz_offset(v->pixel_y, 16 * h),
                                   xy, hw(pav_imm_uw(0)));
    } else {
      // Two separate adds here. The region steps two words per group of four, so from word 4 it
      // picks only the x origins and from word 5 only the y origins. A subspan at (10, 20) gives x
      // = 10, 11, 10, 11 and y = 20, 20, 21, 21.
      pav_scalar_builder_emit_2src(&hbld, PAV_OPCODE_ADD, pav_scalar_reg_horiz_offset(v->pixel_x, 16 * h),
                                   hw(pav_stride(pav_suboffset(gi, 4), PAV_VSTRIDE_2, PAV_WIDTH_4, PAV_HSTRIDE_0)),
                                   hw(pav_imm_v(0x10101010)));
      pav_scalar_builder_emit_2src(&hbld, PAV_OPCODE_ADD, pav_scalar_reg_horiz_offset(v->pixel_y, 16 * h),
                                   hw(pav_stride(pav_suboffset(gi, 5), PAV_VSTRIDE_2, PAV_WIDTH_4, PAV_HSTRIDE_0)),
                                   hw(pav_imm_v(0x11001100)));
    }
  }

  // Without uses_src_depth pixel_z is left as it was, so nothing may read it.
  if (prog_data->uses_src_depth)
    v->pixel_z = pav_fs_fetch_payload_reg(&bld, payload->source_depth_reg, PAV_TYPE_F, 1);

  const uint32_t modes = prog_data->barycentric_interp_modes;
  if (fs_key(v)->persample_interp == 1) {
    // Sometimes per sample: where the run-time flag says so, the highest mode of each class
    // (the sample mode when present) replaces the others in the payload.
    const pav_scalar_builder g16 = pav_scalar_builder_group(&bld, 16, 0);
    const pav_scalar_builder ubld = pav_scalar_builder_exec_all(&g16);
    for (unsigned m = 0; m < 6; m++) {
      if (!(modes & (1u << m)))
        continue;
      // Modes 0 to 2 are the perspective ones and 3 to 5 the others, and a mode is replaced only
      // from its own class. With modes 0 and 2 present the highest is 2, so mode 0 takes its
      // values. Mode m itself is in the mask, so the count of leading zeros never sees 0.
      const uint32_t cls = m < 3 ? PAV_BARYCENTRIC_PERSPECTIVE_MODES : PAV_BARYCENTRIC_NONPERSPECTIVE_MODES;
      const unsigned s = 31u - unsigned(__builtin_clz(modes & cls));
      if (m == s)
        continue;
      pav_fs_test_msaa_flag(&ubld, prog_data, PAV_MSAA_FLAG_PERSAMPLE_INTERP);
      for (unsigned j = 0; j < width / 8; j++) {
        // One move of 16 floats spans two registers, the x and the y of a group of eight channels.
        // Its channels are therefore not dispatch channels, which is why the builder ignores the
        // execution mask.
        pav_scalar_insn *mov =
            pav_scalar_builder_mov(&ubld, fixed(bary_group_reg(payload->barycentric_coord_reg[m], j), PAV_TYPE_F),
                                   fixed(bary_group_reg(payload->barycentric_coord_reg[s], j), PAV_TYPE_F));
        mov->predicate = PAV_PREDICATE_NORMAL;
      }
    }
  }

  // Modes that were not delivered get the bad register here.
  for (unsigned m = 0; m < 6; m++)
    v->barycentric_regs[m] = pav_fs_fetch_barycentric_reg(&bld, payload->barycentric_coord_reg[m]);

  if (devinfo->ver == 6 && (modes & PAV_BARYCENTRIC_CENTROID_MODES)) {
    // Generation 6 delivers centroid barycentrics for every pixel; outside the pixels the
    // centroid-coverage bits name, the pixel-centre ones hold.
    for (unsigned h = 0; h < (width + 15) / 16; h++) {
      const pav_scalar_builder one = pav_scalar_builder_group(&bld, 1, 0);
      const pav_scalar_builder ubld = pav_scalar_builder_exec_all(&one);
      // Word 14 of g1, or of g2 for the second 16 channels, becomes the flag bits that the selects
      // below are predicated on. Nothing may write those flags in between.
      pav_scalar_builder_mov(&ubld, hw(pav_flag_reg(0, h)), hw(pav_scalar(pav_scalar_reg_fixed_uw1(PAV_GENERAL_REGISTER_FILE, 1 + h, 14))));
    }
    // Modes 1 and 4 are the centroid ones, and the pixel-centre mode of the same class sits just
    // below each. That mode must have been delivered too, since it is the fallback operand.
    for (unsigned m : {1u, 4u}) {
      if (!(modes & (1u << m)))
        continue;
      // The selection goes to a new register, which then replaces the mode's entry. Each select
      // handles one coordinate of eight channels: centroid where the flag bit is set, pixel centre
      // elsewhere.
      const pav_scalar_reg fresh = pav_scalar_builder_vgrf_f(v, width, 2);
      for (unsigned c = 0; c < 2; c++)
        for (unsigned j = 0; j < width / 8; j++) {
          const pav_scalar_builder g8 = pav_scalar_builder_group(&bld, 8, j);
          auto at = [&](const pav_scalar_reg &r) {
            return pav_scalar_reg_horiz_offset(pav_scalar_reg_offset(r, width, c), 8 * j);
          };
          pav_scalar_insn *sel = pav_scalar_builder_emit_2src(&g8, PAV_OPCODE_SEL, at(fresh),
                                                              at(v->barycentric_regs[m]),
                                                              at(v->barycentric_regs[m - 1]));
          sel->predicate = PAV_PREDICATE_NORMAL;
        }
      v->barycentric_regs[m] = fresh;
    }
  }
}

void pav_fs_setup_interp_gen4(pav_fs_visitor *v) {
  const pav_scalar_builder bld = end_builder(v);
  const unsigned width = v->dispatch_width;
  pav_fs_thread_payload *payload = fs_payload(v);

  // Allocated with a doubleword per channel but then viewed as words, so the coordinates fill only
  // half of the space.
  v->pixel_x = pav_scalar_builder_vgrf_typed(v, width, PAV_TYPE_UD, 1);
  v->pixel_y = pav_scalar_builder_vgrf_typed(v, width, PAV_TYPE_UD, 1);
  v->pixel_x.hw.type = PAV_TYPE_UW;
  v->pixel_y.hw.type = PAV_TYPE_UW;
  const pav_scalar_builder abld = pav_scalar_builder_annotate(&bld, "compute pixel centers");
  const pav_hw_reg g1 = pav_retype(pav_vec8_grf(1, 0), PAV_TYPE_UW);
  pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_ADD, v->pixel_x,
                               hw(pav_stride(pav_suboffset(g1, 4), PAV_VSTRIDE_2, PAV_WIDTH_4, PAV_HSTRIDE_0)),
                               hw(pav_imm_v(0x10101010)));
  pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_ADD, v->pixel_y,
                               hw(pav_stride(pav_suboffset(g1, 5), PAV_VSTRIDE_2, PAV_WIDTH_4, PAV_HSTRIDE_0)),
                               hw(pav_imm_v(0x11001100)));

  const pav_scalar_reg deltas = pav_scalar_builder_vgrf_f(v, width, 2);
  v->barycentric_regs[0] = deltas;
  const pav_scalar_builder dbld = pav_scalar_builder_annotate(&bld, "compute pixel deltas from v0");
  // The start vertex's x and y are the first two floats of g1. They are negated so that an add
  // yields the distance: pixel x 10 with a vertex at 8.0 gives 2.0. The pixel coordinates must be
  // computed before this.
  const pav_scalar_reg v0x = hw(pav_negate(pav_scalar(pav_retype(pav_vec1_grf(1, 0), PAV_TYPE_F))));
  const pav_scalar_reg v0y = hw(pav_negate(pav_scalar(pav_retype(pav_vec1_grf(1, 4), PAV_TYPE_F))));
  // Without the plane instruction (the first generation-4 parts) the deltas are whole-width
  // values; with it, each eight channels keep their place in the x-then-y layout.
  const bool has_pln = v->devinfo->verx10 >= 45;
  if (!has_pln || width < 8) {
    pav_scalar_builder_emit_2src(&dbld, PAV_OPCODE_ADD, deltas, v->pixel_x, v0x);
    pav_scalar_builder_emit_2src(&dbld, PAV_OPCODE_ADD, pav_scalar_reg_offset(deltas, width, 1), v->pixel_y, v0y);
  } else {
    // At 16 channels the second round writes x at channels 8 to 15 and y at 24 to 31, because y
    // starts one full dispatch width after x.
    for (unsigned g = 0; g < width / 8; g++) {
      const pav_scalar_builder g8 = pav_scalar_builder_group(&dbld, 8, g);
      pav_scalar_builder_emit_2src(&g8, PAV_OPCODE_ADD, pav_scalar_reg_horiz_offset(deltas, 8 * g),
                                   pav_scalar_reg_horiz_offset(v->pixel_x, 8 * g), v0x);
      pav_scalar_builder_emit_2src(&g8, PAV_OPCODE_ADD,
                                   pav_scalar_reg_horiz_offset(pav_scalar_reg_offset(deltas, width, 1), 8 * g),
                                   pav_scalar_reg_horiz_offset(v->pixel_y, 8 * g), v0y);
    }
  }
  // Fetched without looking at uses_src_depth; an undelivered depth simply gives the bad register.
  v->pixel_z = pav_fs_fetch_payload_reg(&bld, payload->source_depth_reg, PAV_TYPE_F, 1);
  // Modes 0 and 3 share one register of deltas, so a write to either would alter both. The other
  // modes are not set here.
  v->barycentric_regs[3] = v->barycentric_regs[0];
}

// Names one coefficient of one input component. With urb_setup giving slot 2, channel 1 is
// register 1 + 4 * 2 = 9, and coefficient 3 lies 12 bytes into it. A channel above 3 runs on into
// the next slot. Stride 0 gives every channel the same value.
pav_scalar_reg pav_fs_interp_reg(pav_fs_visitor *v, const pav_scalar_builder *b, unsigned location,
                                 unsigned channel, unsigned comp) {
  (void)b;
  // Locations of 64 and above read entry 0, which keeps the index within the range used here. The
  // slot found is not checked, so the location must be one that was given a slot.
  const int32_t slot = fs_prog_data(v)->urb_setup[location < 64 ? location : 0];
  pav_scalar_reg r = pav_bad_reg;
  r.hw.file = PAV_ATTR;
  r.hw.type = PAV_TYPE_F;
  r.hw.nr = uint32_t(channel + 4 * uint32_t(slot));
  r.offset = uint16_t(comp * 4);
  r.stride = 0;
  return r;
}

void pav_fs_compute_interp_modes(const pav_vue_map *vue_map, const nir_shader_ir *shader,
                                 pav_fragment_program_info *prog_data) {
  // The table is cleared even when there is no VUE map. The two has_ flags are only ever set in
  // this function, never cleared, so their starting value comes from the caller.
  for (uint8_t &m : prog_data->slot_interp_modes)
    m = 0;
  if (!vue_map)
    return;
  uint8_t *table = prog_data->slot_interp_modes;
  // The first non-zero mode to reach a slot keeps it. A mode of 0 leaves the slot open for a later
  // variable, and a slot of -1, meaning the varying is absent from the map, is ignored.
  auto claim = [&](int slot, unsigned mode) {
    if (slot < 0 || slot >= 64 || table[slot] != 0)
      return;
    table[slot] = uint8_t(mode);
    if (mode == INTERP_MODE_FLAT)
      prog_data->has_flat_inputs = 1;
    else if (mode == INTERP_MODE_NOPERSPECTIVE)
      prog_data->has_noperspective_inputs = 1;
  };
  // The position is entered before the variables are walked, so a variable at the same slot finds
  // it taken and cannot change its mode.
  if (vue_map->varying_slot[VARYING_SLOT_POS] != -1) {
    table[vue_map->varying_slot[VARYING_SLOT_POS]] = INTERP_MODE_NOPERSPECTIVE;
    prog_data->has_noperspective_inputs = 1;
  }
  for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
    const nir_variable *var = nir_link_owner<nir_variable>(l);
    if (nir_var_mode(&var->data) != nir_var_shader_in)
      continue;
    const int32_t loc = var->data.location;
    // A variable may cover several locations, for example four for a 4x4 matrix, and all of them
    // get its mode. Negative locations and types that take no slot are skipped.
    const unsigned k = glsl_type_slot_count(var->type, false, false);
    if (k == 0 || loc < 0)
      continue;
    const unsigned mode = (var->data.qualifiers >> 6) & 7;
    for (unsigned i = 0; i < k; i++) {
      if (loc + int32_t(i) < 64)
        claim(vue_map->varying_slot[loc + i], mode);
      // A front colour decides its back colour too.
      if ((loc == VARYING_SLOT_COL0 || loc == VARYING_SLOT_COL1) && loc + 12 + int32_t(i) < 64)
        claim(vue_map->varying_slot[loc + 12 + i], mode);
    }
  }
}
