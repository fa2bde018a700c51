// The generation 4-5 setup program: register layout, predication by attribute masks, and the
// point, point-sprite, line, triangle and any-primitive setups.
#include "korva/backend/isa/pav_compile_sf.h"

#include <cstdio>
#include <cstring>

#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/devinfo/korva_debug.h"

namespace {

// State shared by the emitters of one compile. alloc_regs fills the register fields, the
// per-register loops walk nr_setup_regs, and flag_value follows at compile time what f0.0 will
// hold at run time, so code that writes the flag by another route has to reset it to 255.
struct sf_compile {
  pav_eu_codegen p;
  const korva_device_info *devinfo;
  pav_sf_program_key key;
  pav_sf_program_info *prog_data;
  pav_vue_map vue_map;

  pav_hw_reg pv, det, dx0, dx2, dy0, dy2;
  pav_hw_reg z[3], inv_w[3], vert[3];
  pav_hw_reg inv_det, a1_sub_a0, a2_sub_a0, tmp;
  pav_hw_reg m1_Cx, m2_Cy, m3_C0;

  unsigned nr_verts;
  unsigned nr_attr_regs;
  unsigned nr_setup_regs;
  unsigned urb_read_offset;
  unsigned flag_value;
};

// elem counts floats, while the register takes a byte offset: element 3 of register 1 starts at
// byte 12.
pav_hw_reg scalar_f(unsigned nr, unsigned elem) { return pav_vec1_grf(nr, elem * 4); }

// Registers 1 and 2 have a fixed layout; everything from register 3 on moves with nr_attr_regs,
// which must be set before the call. For three vertices of 2 registers each, the vertices start at
// 3, 5 and 7, inv_det is 9, the differences are 10 and 11, tmp is 12, and total_grf becomes 13.
void alloc_regs(sf_compile *c, unsigned nr_verts) {
  c->nr_verts = nr_verts;
  c->pv = pav_retype(scalar_f(1, 1), PAV_TYPE_D);
  c->det = scalar_f(1, 2);
  c->dx0 = scalar_f(1, 3);
  c->dx2 = scalar_f(1, 4);
  c->dy0 = scalar_f(1, 5);
  c->dy2 = scalar_f(1, 6);
  for (unsigned i = 0; i < 3; i++) {
    c->z[i] = scalar_f(2, 2 * i);
    c->inv_w[i] = scalar_f(2, 2 * i + 1);
  }
  unsigned reg = 3;
  for (unsigned i = 0; i < nr_verts; i++) {
    c->vert[i] = pav_vec8_grf(reg, 0);
    reg += c->nr_attr_regs;
  }
  c->inv_det = scalar_f(reg, 0);
  reg++;
  c->a1_sub_a0 = pav_vec8_grf(reg++, 0);
  c->a2_sub_a0 = pav_vec8_grf(reg++, 0);
  c->tmp = pav_vec8_grf(reg++, 0);
  c->m1_Cx = pav_message_reg(1);
  c->m2_Cy = pav_message_reg(2);
  c->m3_C0 = pav_message_reg(3);
  c->prog_data->total_grf = reg;
}

// The register is taken by value, so the caller's base register keeps its number.
pav_hw_reg offset_reg(pav_hw_reg r, unsigned regs) {
  r.nr += regs;
  return r;
}

// What varying_in_slot gives for a slot beyond the map: no varying number or slot value.
constexpr int NO_SLOT = PAV_VUE_MAP_ENTRIES;

// The varying in a slot, or NO_SLOT when the slot lies beyond the map.
int varying_in_slot(const sf_compile *c, int slot) {
  if (slot < 0 || slot >= c->vue_map.slot_count || slot >= int(PAV_VUE_MAP_ENTRIES))
    return NO_SLOT;
  return c->vue_map.slot_varying[slot];
}

// Slots outside the key's 65 entries read as mode 0 instead of running past the array.
unsigned slot_interp(const sf_compile *c, int slot) {
  return slot >= 0 && slot < 65 ? c->key.interp_mode[slot] : 0;
}

// The two slots of setup register r.
int first_slot(unsigned r) { return int(2 * (r + 1)); }

// Each setup register holds two slots, the first in channels 0 to 3 (0x0f) and the second in
// channels 4 to 7 (0xf0). Smooth slots enter both the perspective and the linear mask,
// noperspective slots only the linear one, and flat slots only pc. A smooth slot beside a flat one
// gives pc 0xff, persp 0x0f, linear 0x0f.
void calculate_masks(const sf_compile *c, unsigned r, unsigned *pc, unsigned *pc_persp, unsigned *pc_linear) {
  *pc = 0x0f;
  *pc_persp = 0;
  *pc_linear = 0;
  int s0 = first_slot(r), s1 = s0 + 1;
  // With an odd slot count the last register is half used: for 5 slots, register 1 covers slots 4
  // and 5, slot 5 is beyond the map, and pc stays 0x0f.
  if (varying_in_slot(c, s1) != NO_SLOT)
    *pc |= 0xf0;
  const int slots[2] = {s0, s1};
  for (int half = 0; half < 2; half++) {
    unsigned bits = half ? 0xf0 : 0x0f;
    if (half && !(*pc & 0xf0))
      continue;
    unsigned mode = slot_interp(c, slots[half]);
    if (mode == INTERP_MODE_SMOOTH) {
      *pc_persp |= bits;
      *pc_linear |= bits;
    } else if (mode == INTERP_MODE_NOPERSPECTIVE) {
      *pc_linear |= bits;
    }
  }
}

// Loads the mask into f0.0 (unless it already holds it) and predicates what follows; false
// when the mask is empty and the block is not emitted.
bool set_predicate(sf_compile *c, unsigned mask) {
  pav_eu_codegen *p = &c->p;
  if (mask == 0)
    return false;
  // A full mask needs no predicate, so f0.0 and flag_value stay as they are. It also means 255 can
  // never match a mask compared below, which is why it serves as the value for unknown flag
  // contents.
  if (mask == 0xff) {
    pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
    return true;
  }
  if (c->flag_value != mask) {
    c->flag_value = mask;
    // The load itself must run unpredicated, or the old flag contents would decide whether the new
    // mask is written.
    pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
    pav_eu_emit_mov(p, pav_retype(pav_flag_reg(0, 0), PAV_TYPE_UW), pav_imm_uw(uint16_t(mask)));
  }
  pav_eu_default_predicate(p, PAV_PREDICATE_NORMAL);
  return true;
}

void end_predicate(sf_compile *c) { pav_eu_default_predicate(&c->p, PAV_PREDICATE_NONE); }

bool is_last_setup_reg(const sf_compile *c, unsigned r) { return r + 1 == c->nr_setup_regs; }

// Sends the coefficients left in m1, m2 and m3, so those must be filled for register r beforehand.
// The write for the last setup register also ends the thread, so nothing emitted after it on the
// same path runs.
void emit_urb_write(sf_compile *c, unsigned r) {
  unsigned flags = is_last_setup_reg(c, r) ? (PAV_URB_WRITE_EOT | PAV_URB_WRITE_COMPLETE) : 0;
  pav_eu_emit_urb_write(&c->p, pav_null_reg(), 0, pav_vec8_grf(0, 0), flags, 4, 0, 4 * r, 2);
}

// Overwrites elements 2 and 3 of each vertex's first attribute register with that vertex's z and
// inv_w. One two-wide move does both, because alloc_regs places the two scalars next to each
// other.
void copy_z_inv_w(sf_compile *c) {
  for (unsigned i = 0; i < c->nr_verts; i++) {
    pav_hw_reg dst = pav_stride(pav_suboffset(c->vert[i], 2), PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_1);
    pav_hw_reg src = pav_stride(c->z[i], PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_1);
    pav_eu_emit_mov(&c->p, dst, src);
  }
}

void invert_det(sf_compile *c) {
  pav_eu_emit_math_message(&c->p, c->inv_det, PAV_MATH_INV, 0, c->det, 0);
}

// A slot's four elements of one vertex.
pav_hw_reg slot_half(const sf_compile *c, unsigned vertex, int slot) {
  pav_hw_reg r = pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, c->vert[vertex].nr + unsigned(slot / 2 - 1), (slot % 2) * 16);
  return r;
}

void copy_slot(sf_compile *c, unsigned to, unsigned from, int slot) {
  pav_eu_emit_mov(&c->p, slot_half(c, to, slot), slot_half(c, from, slot));
}

bool has_varying(const sf_compile *c, unsigned varying) { return (c->key.attrs >> varying) & 1; }

// Emits a run-time test on the sign of det that copies the back colours over the front ones in
// every vertex. The comparison overwrites f0.0, which does no harm to flag_value because this runs
// before the first set_predicate of the setup.
void do_twoside_color(sf_compile *c) {
  pav_eu_codegen *p = &c->p;
  if ((c->key.flags & PAV_SF_FLAG_PRIM_MASK) == PAV_SF_PRIM_UNFILLED_TRIS)
    return;
  bool pair0 = has_varying(c, VARYING_SLOT_COL0) && has_varying(c, VARYING_SLOT_BFC0);
  bool pair1 = has_varying(c, VARYING_SLOT_COL1) && has_varying(c, VARYING_SLOT_BFC1);
  if (!pair0 && !pair1)
    return;
  unsigned cond = (c->key.flags & PAV_SF_FLAG_FRONTFACE_CCW) ? PAV_CONDITIONAL_G : PAV_CONDITIONAL_L;
  pav_eu_emit_cmp(p, pav_vec4_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_NULL, 0), cond, c->det, pav_imm_f(0.0f));
  pav_eu_emit_if(p, 2);
  for (int i = int(c->nr_verts) - 1; i >= 0; i--) {
    const unsigned pairs[2][2] = {{VARYING_SLOT_COL0, VARYING_SLOT_BFC0}, {VARYING_SLOT_COL1, VARYING_SLOT_BFC1}};
    for (const auto &pr : pairs) {
      int front = c->vue_map.varying_slot[pr[0]];
      int back = c->vue_map.varying_slot[pr[1]];
      if (front >= 2 && back >= 2 && has_varying(c, pr[0]) && has_varying(c, pr[1]))
        pav_eu_emit_mov(p, slot_half(c, unsigned(i), front), slot_half(c, unsigned(i), back));
    }
  }
  pav_eu_emit_endif(p);
}

// Starts at slot 2, the first one slot_half can address; the bound of 65 keeps both the key lookup
// and the callers' arrays in range.
unsigned count_flat_slots(const sf_compile *c, int *slots) {
  unsigned n = 0;
  for (int s = 2; s < c->vue_map.slot_count && s < 65; s++)
    if (c->key.interp_mode[s] == INTERP_MODE_FLAT)
      slots[n++] = s;
  return n;
}

void copy_flat(sf_compile *c, unsigned to, unsigned from, const int *slots, unsigned n) {
  for (unsigned k = 0; k < n; k++)
    copy_slot(c, to, from, slots[k]);
}

// Emits three blocks, one for each provoking vertex, and a computed jump into the right one. The
// distances count instructions, so each copy_slot must stay exactly one instruction and nothing
// may be added to a block without changing the arithmetic.
void do_flatshade_triangle(sf_compile *c) {
  pav_eu_codegen *p = &c->p;
  int slots[65];
  unsigned n = count_flat_slots(c, slots);
  // Generation 5 counts jump distances in 64-bit units, two to an instruction; generation 4 counts
  // whole instructions.
  int j = c->devinfo->ver == 5 ? 2 : 1;
  // Each of the first two blocks is 2n copies and a jump. With n = 3 a block is 7 instructions, so
  // pv = 2 skips 14 and lands on the third block. This destroys pv, which cannot be used as a
  // vertex index afterwards.
  pav_eu_emit_mul(p, c->pv, c->pv, pav_imm_d(j * int(2 * n + 1)));
  pav_eu_emit_jmpi(p, c->pv, PAV_PREDICATE_NONE);
  copy_flat(c, 1, 0, slots, n);
  copy_flat(c, 2, 0, slots, n);
  // Skips the second block (2n + 1) and the third (2n): 13 instructions for n = 3.
  pav_eu_emit_jmpi(p, pav_imm_d(j * int(4 * n + 1)), PAV_PREDICATE_NONE);
  copy_flat(c, 0, 1, slots, n);
  copy_flat(c, 2, 1, slots, n);
  pav_eu_emit_jmpi(p, pav_imm_d(j * int(2 * n)), PAV_PREDICATE_NONE);
  copy_flat(c, 0, 2, slots, n);
  copy_flat(c, 1, 2, slots, n);
}

// The same computed jump with two blocks: the first is n copies and a jump, so for n = 3 a pv of 1
// skips 4 instructions, and the jump closing the first block skips the 3 copies of the second.
void do_flatshade_line(sf_compile *c) {
  pav_eu_codegen *p = &c->p;
  int slots[65];
  unsigned n = count_flat_slots(c, slots);
  int j = c->devinfo->ver == 5 ? 2 : 1;
  pav_eu_emit_mul(p, c->pv, c->pv, pav_imm_d(j * int(n + 1)));
  pav_eu_emit_jmpi(p, c->pv, PAV_PREDICATE_NONE);
  copy_flat(c, 1, 0, slots, n);
  pav_eu_emit_jmpi(p, pav_imm_d(j * int(n)), PAV_PREDICATE_NONE);
  copy_flat(c, 0, 1, slots, n);
}

bool flat_shading_wanted(const sf_compile *c) {
  return c->key.contains_flat_varying && (c->key.flags & PAV_SF_FLAG_PRIM_MASK) != PAV_SF_PRIM_UNFILLED_TRIS;
}

// With allocate false the caller has already laid out the registers. Colour selection has to come
// before flat shading, so that the provoking vertex hands on the colour of the facing side; both
// must precede the loop, which scales the attributes in place.
void emit_tri_setup(sf_compile *c, bool allocate) {
  pav_eu_codegen *p = &c->p;
  if (allocate)
    alloc_regs(c, 3);
  invert_det(c);
  copy_z_inv_w(c);
  if (c->key.flags & PAV_SF_FLAG_TWO_SIDED_COLOR)
    do_twoside_color(c);
  if (flat_shading_wanted(c))
    do_flatshade_triangle(c);
  for (unsigned r = 0; r < c->nr_setup_regs; r++) {
    unsigned pc, persp, linear;
    calculate_masks(c, r, &pc, &persp, &linear);
    pav_hw_reg a0 = offset_reg(c->vert[0], r), a1 = offset_reg(c->vert[1], r), a2 = offset_reg(c->vert[2], r);
    if (set_predicate(c, persp)) {
      pav_eu_emit_mul(p, a0, a0, c->inv_w[0]);
      pav_eu_emit_mul(p, a1, a1, c->inv_w[1]);
      pav_eu_emit_mul(p, a2, a2, c->inv_w[2]);
    }
    end_predicate(c);
    if (set_predicate(c, linear)) {
      pav_eu_emit_add(p, c->a1_sub_a0, a1, pav_negate(a0));
      pav_eu_emit_add(p, c->a2_sub_a0, a2, pav_negate(a0));
      // The product goes to the accumulator, which the following mac adds to, so the pair must
      // stay adjacent. For differences 2 and 3, dy2 = 4, dy0 = 1 and inv_det = 0.5, m1 receives (2
      // * 4 - 3 * 1) * 0.5 = 2.5.
      pav_eu_emit_mul(p, pav_null_reg(), c->a1_sub_a0, c->dy2);
      pav_eu_emit_mac(p, c->tmp, c->a2_sub_a0, pav_negate(c->dy0));
      pav_eu_emit_mul(p, c->m1_Cx, c->tmp, c->inv_det);
      pav_eu_emit_mul(p, pav_null_reg(), c->a2_sub_a0, c->dx0);
      pav_eu_emit_mac(p, c->tmp, c->a1_sub_a0, pav_negate(c->dx2));
      pav_eu_emit_mul(p, c->m2_Cy, c->tmp, c->inv_det);
    }
    end_predicate(c);
    if (set_predicate(c, pc)) {
      pav_eu_emit_mov(p, c->m3_C0, a0);
      emit_urb_write(c, r);
    }
    end_predicate(c);
  }
}

// A line has a single difference, so each slope is that difference times dx0 or dy0 times inv_det.
// Called from the any-primitive program, nr_verts is still 3 and copy_z_inv_w also writes the
// third vertex's registers.
void emit_line_setup(sf_compile *c, bool allocate) {
  pav_eu_codegen *p = &c->p;
  if (allocate)
    alloc_regs(c, 2);
  invert_det(c);
  copy_z_inv_w(c);
  if (flat_shading_wanted(c))
    do_flatshade_line(c);
  for (unsigned r = 0; r < c->nr_setup_regs; r++) {
    unsigned pc, persp, linear;
    calculate_masks(c, r, &pc, &persp, &linear);
    pav_hw_reg a0 = offset_reg(c->vert[0], r), a1 = offset_reg(c->vert[1], r);
    if (set_predicate(c, persp)) {
      pav_eu_emit_mul(p, a0, a0, c->inv_w[0]);
      pav_eu_emit_mul(p, a1, a1, c->inv_w[1]);
    }
    end_predicate(c);
    if (set_predicate(c, linear)) {
      pav_eu_emit_add(p, c->a1_sub_a0, a1, pav_negate(a0));
      pav_eu_emit_mul(p, c->tmp, c->a1_sub_a0, c->dx0);
      pav_eu_emit_mul(p, c->m1_Cx, c->tmp, c->inv_det);
      pav_eu_emit_mul(p, c->tmp, c->a1_sub_a0, c->dy0);
      pav_eu_emit_mul(p, c->m2_Cy, c->tmp, c->inv_det);
    }
    end_predicate(c);
    if (set_predicate(c, pc)) {
      pav_eu_emit_mov(p, c->m3_C0, a0);
      emit_urb_write(c, r);
    }
    end_predicate(c);
  }
}

// The point coordinate's own slot is always replaced; a texture coordinate only when its bit is
// set, so a mask of 0x04 replaces TEX0 + 2 alone.
bool replaced_by_point_coord(const sf_compile *c, int slot) {
  int v = varying_in_slot(c, slot);
  if (v == PAV_VARYING_SLOT_PNTC)
    return true;
  int t = v - VARYING_SLOT_TEX0;
  return t >= 0 && t < 8 && ((c->key.point_sprite_coord_replace >> t) & 1);
}

void emit_point_sprite_setup(sf_compile *c, bool allocate) {
  pav_eu_codegen *p = &c->p;
  if (allocate)
    alloc_regs(c, 1);
  copy_z_inv_w(c);
  bool lower_left = (c->key.flags & PAV_SF_FLAG_SPRITE_ORIGIN_LOWER_LEFT) != 0;
  for (unsigned r = 0; r < c->nr_setup_regs; r++) {
    unsigned pc, persp, linear;
    calculate_masks(c, r, &pc, &persp, &linear);
    int s0 = first_slot(r);
    unsigned cr = (replaced_by_point_coord(c, s0) ? 0x0f : 0) | (replaced_by_point_coord(c, s0 + 1) ? 0xf0 : 0);
    // Replaced slots get generated values, so their incoming attributes need no perspective
    // scaling.
    persp &= ~cr;
    pav_hw_reg a0 = offset_reg(c->vert[0], r);
    if (set_predicate(c, persp))
      pav_eu_emit_mul(p, a0, a0, c->inv_w[0]);
    end_predicate(c);
    if (set_predicate(c, cr)) {
      pav_eu_emit_math_message(p, c->tmp, PAV_MATH_INV, 0, c->dx0, 0);
      // Write masks on single components need align-16 mode; the mode is put back afterwards
      // because the rest of the program is emitted in align-1.
      pav_eu_default_access_mode(p, PAV_ALIGN_16);
      pav_eu_emit_mov(p, c->m1_Cx, pav_imm_f(0.0f));
      pav_eu_emit_mov(p, c->m2_Cy, pav_imm_f(0.0f));
      // The coordinate grows by 1 / dx0 per step in x: for dx0 = 16 it goes from 0 to 1 over 16
      // steps. In y it does the same, or with a lower-left origin starts at 1 and falls by 1/16 a
      // step.
      pav_eu_emit_mov(p, pav_writemask(c->m1_Cx, PAV_WRITEMASK_X), c->tmp);
      pav_eu_emit_mov(p, pav_writemask(c->m2_Cy, PAV_WRITEMASK_Y), lower_left ? pav_negate(c->tmp) : c->tmp);
      pav_eu_emit_mov(p, c->m3_C0, pav_imm_f(0.0f));
      pav_eu_emit_mov(p, pav_writemask(c->m3_C0, lower_left ? PAV_WRITEMASK_Y | PAV_WRITEMASK_W : PAV_WRITEMASK_W),
                      pav_imm_f(1.0f));
      pav_eu_default_access_mode(p, PAV_ALIGN_1);
    }
    end_predicate(c);
    if (set_predicate(c, pc & ~cr)) {
      // The slopes are cleared for every register, since a replaced slot of an earlier one may
      // have left its own in m1 and m2.
      pav_eu_emit_mov(p, c->m1_Cx, pav_imm_ud(0));
      pav_eu_emit_mov(p, c->m2_Cy, pav_imm_ud(0));
      pav_eu_emit_mov(p, c->m3_C0, a0);
    }
    end_predicate(c);
    // One write covers both halves, so it must follow the replaced and the ordinary channels
    // alike.
    if (set_predicate(c, pc))
      emit_urb_write(c, r);
    end_predicate(c);
  }
}

void emit_point_setup(sf_compile *c, bool allocate) {
  pav_eu_codegen *p = &c->p;
  if (allocate)
    alloc_regs(c, 1);
  // Forgets the tracked mask, so the first partial mask is loaded again.
  c->flag_value = 255;
  copy_z_inv_w(c);
  // Attributes are constant over a point. Nothing in the loop writes m1 or m2, so clearing them
  // once serves every write.
  pav_eu_emit_mov(p, pav_retype(c->m1_Cx, PAV_TYPE_UD), pav_imm_ud(0));
  pav_eu_emit_mov(p, pav_retype(c->m2_Cy, PAV_TYPE_UD), pav_imm_ud(0));
  for (unsigned r = 0; r < c->nr_setup_regs; r++) {
    unsigned pc, persp, linear;
    calculate_masks(c, r, &pc, &persp, &linear);
    pav_hw_reg a0 = offset_reg(c->vert[0], r);
    if (set_predicate(c, persp))
      pav_eu_emit_mul(p, a0, a0, c->inv_w[0]);
    end_predicate(c);
    if (set_predicate(c, pc)) {
      pav_eu_emit_mov(p, c->m3_C0, a0);
      emit_urb_write(c, r);
    }
    end_predicate(c);
  }
}

// Jumps over the block that emit() appends unless the test on the primitive mask passes.
template <typename F> void test_and_run(sf_compile *c, pav_hw_reg value, uint32_t bits, F emit) {
  pav_eu_codegen *p = &c->p;
  pav_native_insn *test = pav_eu_emit_and(p, pav_scalar(pav_retype(pav_null_reg(), PAV_TYPE_UD)), value, pav_imm_ud(bits));
  // The flag is set when none of the bits match, and the predicated jump below is then taken.
  pav_insn_set(c->devinfo, test, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_Z);
  int32_t jmp = int32_t(p->nr_insn);
  pav_eu_emit_jmpi(p, pav_imm_d(0), PAV_PREDICATE_NORMAL);
  // The test has just replaced f0.0, so a mask remembered from before must not be reused.
  c->flag_value = 255;
  emit();
  pav_eu_land_fwd_jump(p, jmp);
  // Code from here on is reached by the jump, where the block's mask loads did not run.
  c->flag_value = 255;
}

// Chooses the setup at run time. All variants share the three-vertex layout, and each one ends the
// thread with its last write, so a later test is reached only when the earlier ones failed; the
// point setup is what remains.
void emit_anyprim_setup(sf_compile *c) {
  pav_eu_codegen *p = &c->p;
  alloc_regs(c, 3);
  pav_hw_reg mask = pav_scalar(pav_retype(c->tmp, PAV_TYPE_UD));
  pav_eu_emit_mov(p, mask, pav_imm_ud(1));
  // Turns the primitive number into one bit, so one AND tests a whole set: number 4 gives 0x10,
  // which is in 0x0040E070 and selects the triangle setup. The bit lives in tmp, which the setups
  // overwrite, but only on paths that do not come back to the next test.
  pav_eu_emit_shl(p, mask, mask, pav_scalar(pav_retype(pav_vec8_grf(1, 0), PAV_TYPE_UW)));
  pav_hw_reg payload_prim = pav_scalar(pav_retype(pav_vec8_grf(1, 0), PAV_TYPE_UD));
  test_and_run(c, mask, 0x0040E070, [&] { emit_tri_setup(c, false); });
  test_and_run(c, mask, 0x001D000C, [&] { emit_line_setup(c, false); });
  test_and_run(c, payload_prim, 0x10000, [&] { emit_point_sprite_setup(c, false); });
  emit_point_setup(c, false);
}

} // namespace

const uint32_t *pav_compile_sf(const pav_compiler *compiler, void *mem_ctx, const pav_sf_program_key *key,
                               pav_sf_program_info *prog_data, const pav_vue_map *vue_map,
                               uint32_t *final_assembly_size) {
  sf_compile c;
  memset(&c, 0, sizeof(c));
  // Has to follow the memset, which would wipe the initialised code generator.
  pav_eu_codegen_init(&compiler->isa, &c.p, mem_ctx);
  c.devinfo = compiler->devinfo;
  c.key = *key;
  c.vue_map = *vue_map;
  c.prog_data = prog_data;
  // Appends a slot for the point coordinate to the local copy of the map; the caller's map is
  // unchanged. This precedes the register counts below, which must include the new slot.
  if ((key->flags & PAV_SF_FLAG_POINT_COORD) && c.vue_map.slot_count >= 0 &&
      c.vue_map.slot_count < int(PAV_VUE_MAP_ENTRIES)) {
    c.vue_map.varying_slot[PAV_VARYING_SLOT_PNTC] = int8_t(c.vue_map.slot_count);
    c.vue_map.slot_varying[c.vue_map.slot_count++] = PAV_VARYING_SLOT_PNTC;
  }
  // Two slots share a register and the first two slots are left out: 7 slots give 8 / 2 - 1 = 3
  // registers, the last one half used.
  c.nr_attr_regs = unsigned((c.vue_map.slot_count + 1) / 2 - 1);
  c.nr_setup_regs = c.nr_attr_regs;
  c.urb_read_offset = 1;
  c.flag_value = 255;
  prog_data->urb_read_length = c.nr_attr_regs;
  prog_data->urb_entry_size = c.nr_setup_regs * 2;

  switch (key->flags & PAV_SF_FLAG_PRIM_MASK) {
  case PAV_SF_PRIM_TRIANGLES:
    emit_tri_setup(&c, true);
    break;
  case PAV_SF_PRIM_LINES:
    emit_line_setup(&c, true);
    break;
  case PAV_SF_PRIM_POINTS:
    if (key->flags & PAV_SF_FLAG_POINT_SPRITE)
      emit_point_sprite_setup(&c, true);
    else
      emit_point_setup(&c, true);
    break;
  default:
    // The mask leaves values 0 to 3, so only unfilled triangles arrive here.
    emit_anyprim_setup(&c);
    break;
  }

  const pav_native_insn *program = pav_eu_take_program(&c.p, final_assembly_size);
  korva_debug_init_once();
  if (korva_debug_flag_test(KORVA_DEBUG_SF)) {
    fprintf(stderr, "sf:\n");
    pav_disassemble(&compiler->isa, program, 0, *final_assembly_size, stderr);
    fprintf(stderr, "\n");
  }
  return (const uint32_t *)program;
}
