// The intrinsics only fragment shaders have: inputs and interpolation, the fragment coordinate,
// facing and sample data, helper-invocation tests, discards, framebuffer fetch and the colour,
// depth, stencil and sample-mask outputs. Every other intrinsic goes to the shared translation.
#include <cstdio>
#include <cstdlib>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_alu.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"

namespace {

// Output slots of a fragment output location (location / 2).
constexpr unsigned SLOT_DEPTH = 0, SLOT_STENCIL = 1, SLOT_COLOR = 2, SLOT_SAMPLE_MASK = 3,
                   SLOT_DATA0 = 4;

// Wraps a fixed hardware register, or an immediate, as the operand type that the builder calls
// take.
pav_scalar_reg hw(const pav_hw_reg &h) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, h);
  return r;
}

// Reads the same bits under another type and emits no conversion. The register comes in by value,
// so the caller's copy keeps its own type. The mask keeps the type code within four bits.
pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type & 15;
  return r;
}

// The cast is unchecked, as is the one in fs_prog_data: both hold only for a visitor that is
// compiling a fragment shader.
const pav_fs_program_key *fs_key(const pav_fs_visitor *v) {
  return reinterpret_cast<const pav_fs_program_key *>(v->key);
}
const pav_fragment_program_info *fs_prog_data(const pav_fs_visitor *v) {
  return reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
}

// Component c of a value that stores all channels of x, then all of y, and so on. The stride
// follows the dispatch width and the register's type, so retype before stepping, not after.
pav_scalar_reg component(const pav_scalar_builder *b, const pav_scalar_reg &r, unsigned c) {
  return pav_scalar_reg_offset(r, b->dispatch_width, c);
}

// The bad file marks a register that nobody has allocated yet. The output stores and the sample ID
// of a framebuffer fetch use this test to allocate on first use and share the register afterwards.
bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

bool float_type(unsigned type) {
  return type == PAV_TYPE_NF || type == PAV_TYPE_DF || type == PAV_TYPE_F || type == PAV_TYPE_HF ||
         type == PAV_TYPE_VF;
}

[[noreturn]] void internal_error(const char *what, long long value) {
  pav_internal_error("%s %lld", what, value);
}

// The instruction at the end of the visitor's list, or null when the list is empty. It identifies
// what an emit call has just appended, so it must be asked before anything else is emitted.
pav_scalar_insn *last_insn(pav_fs_visitor *v) {
  nir_seq_link *l = nir_seq_list_last(&v->instructions);
  return l ? static_cast<pav_scalar_insn *>(l) : nullptr;
}

// The comparison of a conditional discard: the condition's own ALU instruction re-emitted to
// write the flag where it can say "the condition does not hold", else a compare with 0.
pav_scalar_insn *discard_compare(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  // Whichever path is taken, the returned instruction leaves the flag set for channels that
  // survive and clear for those to be discarded. emit_discard still has to give it the flag
  // subregister and the predicate.
  const pav_scalar_builder *bld = &s->bld;
  pav_scalar_reg null_f;
  pav_scalar_reg_from_hw(&null_f, pav_null_reg());
  const bool conditional =
      in->intrinsic == nir_intrinsic_demote_if || in->intrinsic == nir_intrinsic_terminate_if;
  // An unconditional discard compares g0 with itself for "not equal". That is false in every
  // channel, so every flag bit it writes becomes 0. The word type matters: an integer always
  // equals itself, while a float NaN would not.
  if (!conditional) {
    const pav_scalar_reg g0 = hw(pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UW));
    return pav_scalar_builder_cmp(bld, null_f, g0, g0, PAV_CONDITIONAL_NZ);
  }
  // If an ALU instruction made the condition, a second copy of it can write the flag directly and
  // save the compare with 0.
  nir_insn *producer = nir_value_producer(in->src[0].value);
  if (producer && producer->kind == nir_insn_alu) {
    const nir_alu_insn *alu = nir_insn_as_alu(producer);
    bool resolved_compare = false;
    switch (alu->op) {
    case nir_op_feq32:
    case nir_op_fneu32:
    case nir_op_flt32:
    case nir_op_fge32:
    case nir_op_ieq32:
    case nir_op_ine32:
    case nir_op_ilt32:
    case nir_op_ige32:
    case nir_op_ult32:
    case nir_op_uge32: resolved_compare = true; break;
    default: break;
    }
    // Up to generation 5 a Boolean may be marked in pass_flags as still needing to be resolved,
    // with only its low bit meaningful. Its copy is usable only when it is one of the comparisons
    // listed above, which set the flag themselves. A bcsel always takes the compare at the end.
    if (alu->op != nir_op_bcsel &&
        (s->devinfo->ver > 5 || (producer->pass_flags & 3) != 1 || resolved_compare)) {
      // The instruction is emitted again rather than changed in place because emit_discard
      // predicates what it gets back. The first copy has to keep writing its Boolean in all
      // channels for other readers.
      pav_fs_nir_emit_alu(s, alu, false);
      pav_scalar_insn *cmp = last_insn(s->visitor);
      if (cmp) {
        // Without a conditional modifier the copy only computes the Boolean. Testing that result
        // for zero sets the flag exactly where the condition is false. If the instruction cannot
        // carry a modifier, control drops to the explicit compare and the copy stays behind as an
        // extra instruction.
        if (cmp->cond_mod == PAV_CONDITIONAL_NONE) {
          if (pav_scalar_insn_can_do_cmod(cmp)) {
            cmp->cond_mod = PAV_CONDITIONAL_Z;
            return cmp;
          }
        } else if (!(float_type(cmp->src[0].hw.type) && cmp->cond_mod != PAV_CONDITIONAL_Z &&
                     cmp->cond_mod != PAV_CONDITIONAL_NZ)) {
          // Inverting a float order would send NaNs the other way.
          cmp->cond_mod = uint8_t(pav_cmod_inverse(cmp->cond_mod));
          return cmp;
        }
      }
    }
  }
  // The general form reads the finished Boolean as an integer and sets the flag where it is 0,
  // that is, where the channel is kept.
  const pav_scalar_reg cond = pav_fs_nir_src_reg(s, &in->src[0]);
  pav_scalar_reg zero;
  pav_scalar_reg_from_hw(&zero, pav_imm_d(0));
  return pav_scalar_builder_cmp(bld, null_f, retyped(cond, PAV_TYPE_D), zero, PAV_CONDITIONAL_Z);
}

// One flag subregister holds the live channels for the whole shader. Each discard clears bits in
// it and then halts the channels whose bit is 0. The compare and the halt must name the same
// subregister, or the halt would act on unrelated bits.
void emit_discard(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  pav_fs_visitor *v = s->visitor;
  const unsigned flag = s->devinfo->ver >= 7 ? 2 : 1;
  pav_scalar_insn *cmp = discard_compare(s, in);
  // Channels already gone keep their cleared bit.
  cmp->predicate = PAV_PREDICATE_NORMAL;
  cmp->flag_subreg = flag & 7;
  pav_scalar_insn *halt = pav_scalar_builder_emit_op(&s->bld, PAV_OPCODE_HALT);
  halt->flag_subreg = flag & 7;
  // The inversion makes the halt act on cleared bits. With the any-of-four predicate of a demote,
  // a quad with live bits 0100 runs on whole, and only a quad with 0000 leaves.
  halt->predicate_inverse = 1;
  const bool demote = in->intrinsic == nir_intrinsic_demote || in->intrinsic == nir_intrinsic_demote_if;
  // A terminated channel leaves at once; a demoted one runs on as a helper of its quad.
  halt->predicate = demote ? PAV_PREDICATE_ALIGN1_ANY4H : uint8_t(PAV_PREDICATE_NORMAL);
  // Up to generation 6 the live mask is subregister 1 alone. It has 16 bits, one per channel, so
  // 32 channels cannot be tracked.
  if (s->devinfo->ver <= 6)
    pav_fs_limit_dispatch_width(v, 16, "Fragment discard/demote not implemented in SIMD32 mode.\n");
}

// Writes 0 to all channels, then all ones to those outside the sample mask. The zero must come
// first, because the second move is predicated and leaves the other channels as they were.
void emit_helper_test(pav_fs_translation_state *s, const pav_scalar_reg &dest) {
  const pav_scalar_builder *bld = &s->bld;
  const pav_scalar_reg d = retyped(dest, PAV_TYPE_UD);
  pav_scalar_builder_mov(bld, d, pav_fs_imm_ud(0));
  // The predicated move covers at most 16 channels at a time. A dispatch of 32 gives two rounds,
  // writing from channels 0 and 16; a dispatch of 8 gives one round of 8.
  const unsigned w = bld->dispatch_width < 16 ? bld->dispatch_width : 16;
  for (unsigned i = 0; i < (bld->dispatch_width + 15) / 16; i++) {
    const pav_scalar_builder hbld = pav_scalar_builder_group(bld, w, i);
    pav_scalar_insn mov;
    pav_scalar_insn_init_1src(&mov, PAV_OPCODE_MOV, w, pav_scalar_reg_horiz_offset(d, 16 * i),
                              pav_fs_imm_ud(0xffffffffu));
    // The mask's set-up goes first; the channels outside it are the helpers.
    pav_fs_predicate_on_sample_mask(&hbld, &mov);
    mov.predicate_inverse = 1;
    pav_scalar_builder_emit(&hbld, &mov);
    pav_scalar_insn_free_srcs(&mov);
  }
}

} // namespace

namespace {

void emit_fb_fetch(pav_fs_translation_state *s, nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder *bld = &s->bld;
  const pav_fs_program_key *key = fs_key(v);
  const nir_load_const_insn *offset = pav_fs_const_producer(in->src[0].value);
  // Halving the base drops its low bit, which selects the dual-source output, and leaves the slot.
  // With base 8 and a constant offset of 1 the slot is 4 + 1 = 5, which is render target 1 once
  // SLOT_DATA0 is taken off.
  const long long location = nir_intrinsic_base(in) / 2 + (offset ? (long long)pav_nir_const_uint(offset) : 0);
  // The preparation only fetches colour outputs; a depth, stencil or sample-mask location
  // here would name a negative render target.
  const long long target = location - SLOT_DATA0;
  if (!offset || target < 0 || target >= 64)
    internal_error("framebuffer fetch of output location", location);
  // The message returns four components whatever the shader asked for, so it writes a temporary of
  // four, and only the wanted ones are copied to the destination.
  const unsigned w = bld->dispatch_width;
  const pav_scalar_reg tmp = pav_scalar_builder_vgrf_typed(v, w, dest.hw.type, 4);

  // The texel address is the pixel's own x and y plus the array index of the layer being rendered,
  // so a layered target is read from the right layer.
  const pav_scalar_reg coords = pav_scalar_builder_vgrf_ud(v, w, 3);
  pav_scalar_builder_mov(bld, component(bld, coords, 0), v->pixel_x);
  pav_scalar_builder_mov(bld, component(bld, coords, 1), v->pixel_y);
  pav_scalar_builder_mov(bld, component(bld, coords, 2), pav_fs_render_target_array_index(bld));

  pav_scalar_reg sample = s->system_value_regs[SYSTEM_VALUE_SAMPLE_ID];
  pav_scalar_reg mcs = pav_bad_reg;
  // Any non-zero setting takes the multisample path, including "decided at run time". The sample
  // ID is computed on first need and stored with the system values, so later users find the same
  // register. Single-sampled targets leave the MCS operand bad.
  if (key->multisample_fbo != 0) {
    if (is_bad(sample))
      sample = s->system_value_regs[SYSTEM_VALUE_SAMPLE_ID] = pav_fs_sample_id_setup(s);
    mcs = pav_fs_fetch_mcs(s, coords, 3, pav_fs_imm_ud(uint32_t(target)), pav_bad_reg);
  }
  pav_scalar_reg srcs[PAV_TEX_LOGICAL_NUM_SRCS];
  for (pav_scalar_reg &r : srcs)
    r = pav_bad_reg;
  srcs[PAV_TEX_LOGICAL_SRC_COORDINATE] = coords;
  srcs[PAV_TEX_LOGICAL_SRC_LOD] = pav_fs_imm_ud(0);
  srcs[PAV_TEX_LOGICAL_SRC_SAMPLE_INDEX] = sample;
  srcs[PAV_TEX_LOGICAL_SRC_MCS] = mcs;
  srcs[PAV_TEX_LOGICAL_SRC_SURFACE] = pav_fs_imm_ud(uint32_t(target));
  srcs[PAV_TEX_LOGICAL_SRC_SAMPLER] = pav_fs_imm_ud(0);
  srcs[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS] = pav_fs_imm_ud(3);
  srcs[PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS] = pav_fs_imm_ud(0);
  srcs[PAV_TEX_LOGICAL_SRC_RESIDENCY] = pav_fs_imm_ud(0);
  pav_scalar_insn *tex = pav_scalar_builder_emit_tex_logical(
      bld, key->multisample_fbo != 0 ? PAV_OPCODE_TXF_CMS_LOGICAL : PAV_OPCODE_TXF_LOGICAL, tmp, srcs);
  // Counts the full four components, not the number requested. For a 32-bit type at 16 channels
  // that is 4 * 4 * 16 = 256 bytes. A smaller figure would hide part of the write from later
  // passes.
  tex->size_written = 4 * uint32_t(pav_reg_type_byte_size(tmp.hw.type)) * tex->exec_size;
  const unsigned first = unsigned(nir_intrinsic_component(in));
  for (unsigned j = 0; j < in->def.num_components; j++)
    pav_scalar_builder_mov(bld, component(bld, dest, j), component(bld, tmp, first + j));
}

void emit_store_output(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder *bld = &s->bld;
  const pav_fs_program_key *key = fs_key(v);
  const nir_load_const_insn *offset = pav_fs_const_producer(in->src[1].value);
  if (!offset)
    internal_error("fragment output at a variable offset from", nir_intrinsic_base(in));
  // The location packs the slot in the upper bits and the dual-source index in bit 0, so one step
  // of offset adds 2. Base 8 is slot 4, colour target 0; base 9 is the same slot with index 1.
  const long long location = nir_intrinsic_base(in) + 2 * (long long)pav_nir_const_uint(offset);
  const long long slot = location / 2;
  const unsigned w = bld->dispatch_width;
  pav_scalar_reg *reg = nullptr;
  unsigned n = 4;
  // An odd location is the second blend source. Under force_dual_color_blend the output for data
  // slot 1 is sent there too, so base 10 ends up in dual_source_output rather than in
  // output_regs[1].
  if ((location & 1) || (slot == SLOT_DATA0 + 1 && key->force_dual_color_blend)) {
    reg = &v->dual_source_output;
  } else if (slot == SLOT_COLOR) {
    // One value for every render target: the targets share one register.
    if (is_bad(v->output_regs[0])) {
      const pav_scalar_reg r = pav_fs_alloc_float_temp(v, w, 4, &v->output_regs[0]);
      for (unsigned i = 1; i < key->nr_color_regions && i < 64; i++)
        v->output_regs[i] = r;
    }
    reg = &v->output_regs[0];
  } else if (slot == SLOT_DEPTH) {
    reg = &v->depth_output, n = 1;
  } else if (slot == SLOT_STENCIL) {
    reg = &v->stencil_output, n = 1;
  } else if (slot == SLOT_SAMPLE_MASK) {
    reg = &v->sample_mask_output, n = 1;
  } else if (slot >= SLOT_DATA0 && slot < SLOT_DATA0 + 64) {
    reg = &v->output_regs[slot - SLOT_DATA0];
  } else {
    internal_error("fragment output location", location);
  }
  // The first store to an output allocates its register and later ones reuse it. Partial stores to
  // the same output therefore build up one value.
  if (is_bad(*reg))
    pav_fs_alloc_float_temp(v, w, n, reg);
  const pav_scalar_reg src = pav_fs_nir_src_reg(s, &in->src[0]);
  // Output registers are allocated as float. Taking the source's type makes the moves copy bits,
  // so an integer output is not converted to float on the way.
  const pav_scalar_reg out = retyped(*reg, src.hw.type);
  const unsigned first = unsigned(nir_intrinsic_component(in));
  // The store's component shifts only the destination: two source components stored at component 2
  // land in z and w.
  for (unsigned j = 0; j < in->src[0].value->num_components; j++)
    pav_scalar_builder_mov(bld, component(bld, out, first + j), component(bld, src, j));
}

// The message data holds the sample number from bit 4 upwards. A constant sample 3 becomes 3 * 16
// = 48, and the variable path gets the same result with a shift by 4.
void emit_at_sample(pav_fs_translation_state *s, nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder *bld = &s->bld;
  pav_scalar_reg data;
  if (const nir_load_const_insn *k = pav_fs_const_producer(in->src[0].value)) {
    data = pav_fs_imm_ud(uint32_t(pav_nir_const_uint(k)) * 16);
  } else {
    // One data word serves the whole message, so the index is first reduced to a single value. The
    // shift then runs on one channel with the execution mask ignored, so the word is written even
    // when channel 0 is disabled.
    const pav_scalar_reg index = pav_scalar_builder_uniformize(bld, retyped(pav_fs_nir_src_reg(s, &in->src[0]), PAV_TYPE_UD));
    const pav_scalar_reg tmp = pav_scalar_builder_vgrf_ud(v, 8, 1);
    const pav_scalar_builder all = pav_scalar_builder_exec_all(bld);
    const pav_scalar_builder one = pav_scalar_builder_group(&all, 1, 0);
    data = pav_scalar_reg_component(tmp, 0);
    pav_scalar_builder_emit_2src(&one, PAV_OPCODE_SHL, data, index, pav_fs_imm_ud(4));
  }
  pav_scalar_reg flag = pav_bad_reg;
  // The value 1 means that multisampling is known only at run time. The test writes flag register
  // 0, which is handed to the message, so nothing may overwrite that flag between the two.
  if (fs_key(v)->multisample_fbo == 1) {
    const pav_scalar_builder all = pav_scalar_builder_exec_all(bld);
    const pav_scalar_builder eight = pav_scalar_builder_group(&all, 8, 0);
    pav_fs_test_msaa_flag(&eight, fs_prog_data(v), PAV_MSAA_FLAG_MULTISAMPLE_FBO);
    flag = hw(pav_flag_reg(0, 0));
  }
  pav_fs_emit_interpolator_send(bld, PAV_OPCODE_INTERP_SAMPLE, dest, pav_bad_reg, data, flag,
                                nir_intrinsic_interp_mode(in));
}

void emit_at_offset(pav_fs_translation_state *s, nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const pav_scalar_builder *bld = &s->bld;
  if (const nir_load_const_insn *k = pav_fs_const_producer(in->src[0].value)) {
    // Each constant offset is cut to a four-bit two's-complement value, x in bits 0 to 3 and y in
    // bits 4 to 7. For x = -3 and y = 5 the nibbles are 0xD and 0x5, giving 0x5D.
    const uint32_t x = k->value[0].u32, y = k->value[1].u32;
    pav_fs_emit_interpolator_send(bld, PAV_OPCODE_INTERP_SHARED_OFFSET, dest, pav_bad_reg,
                                  pav_fs_imm_ud((x & 0xf) | (y & 0xf) << 4), pav_bad_reg,
                                  nir_intrinsic_interp_mode(in));
    return;
  }
  // Variable offsets differ from channel to channel, so they travel as a register payload of
  // signed integers and the data word stays 0.
  pav_fs_emit_interpolator_send(bld, PAV_OPCODE_INTERP_PER_SLOT_OFFSET, dest,
                                retyped(pav_fs_nir_src_reg(s, &in->src[0]), PAV_TYPE_D),
                                pav_fs_imm_ud(0), pav_bad_reg, nir_intrinsic_interp_mode(in));
}

void emit_interpolated_input(pav_fs_translation_state *s, nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder *bld = &s->bld;
  const nir_insn *producer = nir_value_producer(in->src[0].value);
  pav_scalar_reg coords;
  const nir_intrinsic_insn *bary =
      producer && producer->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(const_cast<nir_insn *>(producer)) : nullptr;
  // At-offset and at-sample coordinates exist only as the result of their own message, so they are
  // read as an ordinary source. The pixel, centroid and sample modes are read straight from the
  // registers that the prologue filled, bypassing the copy made for the intrinsic itself.
  if (!bary || bary->intrinsic == nir_intrinsic_load_barycentric_at_offset ||
      bary->intrinsic == nir_intrinsic_load_barycentric_at_sample)
    coords = pav_fs_nir_src_reg(s, &in->src[0]);
  else
    coords = v->barycentric_regs[pav_fs_barycentric_mode(bary)];
  const pav_scalar_reg d = retyped(dest, PAV_TYPE_F);
  const unsigned base = unsigned(nir_intrinsic_base(in)), first = unsigned(nir_intrinsic_component(in));
  // Each component pairs the same coordinates with its own plane equation. The attribute is named
  // by its first coefficient, hence the final argument 0.
  for (unsigned i = 0; i < in->def.num_components; i++)
    pav_scalar_builder_emit_2src(bld, PAV_OPCODE_LINTERP, component(bld, d, i), retyped(coords, PAV_TYPE_F),
                                 retyped(pav_fs_interp_reg(v, bld, base, first + i, 0), PAV_TYPE_F));
}

} // namespace

// Expects the prologue to have run, since many cases only copy registers it filled: pixel_x,
// pixel_y, pixel_z, barycentric_regs and the system values.
void pav_fs_emit_fs_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder *bld = &s->bld;
  const bool has_dest = nir_intrinsic_table[in->intrinsic].has_dest;
  // The destination is looked up only when a case asks for it. Intrinsics that fall through to the
  // shared translation therefore reach it without a destination having been requested here.
  auto dest_reg = [&]() { return has_dest ? pav_fs_nir_def_reg(s, &in->def) : pav_bad_reg; };
  switch (in->intrinsic) {
  // A clear sign bit means front-facing. The word 0x0004 is negated to -4 and shifts to -1, true;
  // 0x8004 is -32764, is negated to 32764 and shifts to 0, false. The trick needs some lower bit
  // set, since a word of 0 would also give 0.
  case nir_intrinsic_load_front_face: {
    const pav_scalar_reg dest = dest_reg();
    const pav_scalar_reg f = pav_scalar_builder_vgrf(bld, PAV_TYPE_D);
    // The facing bit is the sign of a payload word: negated and shifted down it becomes a
    // Boolean.
    if (s->devinfo->ver >= 6)
      pav_scalar_builder_emit_2src(bld, PAV_OPCODE_ASR, f,
                                   hw(pav_negate(pav_scalar(pav_retype(pav_vec1_grf(0, 0), PAV_TYPE_W)))),
                                   hw(pav_imm_d(15)));
    else
      pav_scalar_builder_emit_2src(bld, PAV_OPCODE_ASR, f,
                                   hw(pav_negate(pav_scalar(pav_retype(pav_vec1_grf(1, 6 * 4), PAV_TYPE_D)))),
                                   hw(pav_imm_d(31)));
    pav_scalar_builder_mov(bld, retyped(dest, PAV_TYPE_D), f);
    return;
  }
  case nir_intrinsic_load_sample_pos:
  case nir_intrinsic_load_sample_pos_or_center: {
    const pav_scalar_reg dest = dest_reg();
    const pav_scalar_reg pos = s->system_value_regs[SYSTEM_VALUE_SAMPLE_POS];
    const pav_scalar_reg d = retyped(dest, pos.hw.type);
    pav_scalar_builder_mov(bld, d, pos);
    pav_scalar_builder_mov(bld, component(bld, d, 1), component(bld, pos, 1));
    return;
  }
  case nir_intrinsic_load_sample_id:
  case nir_intrinsic_load_sample_mask_in:
  case nir_intrinsic_load_frag_shading_rate:
  case nir_intrinsic_load_helper_invocation: {
    const pav_scalar_reg dest = dest_reg();
    const pav_scalar_reg sv = s->system_value_regs[nir_intrinsic_system_value_slot(in->intrinsic)];
    pav_scalar_builder_mov(bld, retyped(dest, sv.hw.type), sv);
    return;
  }
  // On the generation 6 path pixel_z is filled only if uses_src_depth is set in the program data,
  // so that flag has to be set for a shader that gets here.
  case nir_intrinsic_load_frag_coord_z:
    pav_scalar_builder_mov(bld, dest_reg(), v->pixel_z);
    return;
  case nir_intrinsic_load_frag_coord_w: {
    const pav_scalar_reg dest = dest_reg();
    auto *payload = static_cast<pav_fs_thread_payload *>(v->payload);
    pav_scalar_builder_emit_1src(bld, PAV_OPCODE_RCP, dest,
                                 pav_fs_fetch_payload_reg(bld, payload->source_w_reg, PAV_TYPE_F, 1));
    return;
  }
  case nir_intrinsic_load_pixel_coord: {
    const pav_scalar_reg d = retyped(dest_reg(), PAV_TYPE_UW);
    pav_scalar_builder_mov(bld, d, v->pixel_x);
    pav_scalar_builder_mov(bld, component(bld, d, 1), v->pixel_y);
    return;
  }
  case nir_intrinsic_load_layer_id: {
    const pav_scalar_reg dest = dest_reg();
    pav_scalar_builder_mov(bld, retyped(dest, PAV_TYPE_UD), pav_fs_render_target_array_index(bld));
    return;
  }
  case nir_intrinsic_load_input: {
    const pav_scalar_reg dest = dest_reg();
    const unsigned base = unsigned(nir_intrinsic_base(in));
    // The destination receives the attribute's constant term, coefficient 3, with no
    // interpolation. The attribute register is retyped to the destination's type so that integer
    // inputs arrive bit for bit.
    unsigned c = unsigned(nir_intrinsic_component(in));
    // The layer and the viewport index sit in the header attribute's second and third
    // components.
    if (base == VARYING_SLOT_LAYER)
      c = 1;
    else if (base == VARYING_SLOT_VIEWPORT)
      c = 2;
    for (unsigned i = 0; i < in->def.num_components; i++)
      pav_scalar_builder_mov(bld, component(bld, dest, i),
                             retyped(pav_fs_interp_reg(v, bld, base, c + i, 3), dest.hw.type));
    return;
  }
  case nir_intrinsic_load_fs_input_interp_deltas: {
    const pav_scalar_reg d = retyped(dest_reg(), PAV_TYPE_F);
    const unsigned base = unsigned(nir_intrinsic_base(in)), c = unsigned(nir_intrinsic_component(in));
    // The plane coefficients are delivered in the order 3, 1, 0: the constant term first, then the
    // two that scale with the coordinates.
    static constexpr unsigned setup[3] = {3, 1, 0};
    for (unsigned i = 0; i < 3; i++)
      pav_scalar_builder_mov(bld, component(bld, d, i), pav_fs_interp_reg(v, bld, base, c, setup[i]));
    return;
  }
  case nir_intrinsic_load_barycentric_pixel:
  case nir_intrinsic_load_barycentric_centroid:
  case nir_intrinsic_load_barycentric_sample: {
    const pav_scalar_reg dest = dest_reg();
    const pav_scalar_reg &bary = v->barycentric_regs[pav_fs_barycentric_mode(in)];
    // x and y are gathered into one two-component value for readers that need the coordinates
    // themselves. An interpolated input does not read this copy.
    const pav_scalar_reg srcs[2] = {bary, component(bld, bary, 1)};
    pav_scalar_builder_load_payload(bld, dest, srcs, 2, 0);
    return;
  }
  case nir_intrinsic_load_barycentric_at_sample: emit_at_sample(s, in, dest_reg()); return;
  case nir_intrinsic_load_barycentric_at_offset: emit_at_offset(s, in, dest_reg()); return;
  case nir_intrinsic_load_interpolated_input: emit_interpolated_input(s, in, dest_reg()); return;
  case nir_intrinsic_is_helper_invocation: emit_helper_test(s, dest_reg()); return;
  case nir_intrinsic_demote:
  case nir_intrinsic_terminate:
  case nir_intrinsic_demote_if:
  case nir_intrinsic_terminate_if: emit_discard(s, in); return;
  case nir_intrinsic_load_output: emit_fb_fetch(s, in, dest_reg()); return;
  case nir_intrinsic_store_output: emit_store_output(s, in); return;
  default: pav_fs_emit_intrinsic(s, bld, in); return;
  }
}
