// Alpha to coverage in the shader: colour 0's alpha becomes a dithered sample mask that the
// shader's own sample-mask write is ANDed with, always or as the run-time multisampling flags
// say.
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

// The run-time multisampling flag that turns alpha to coverage on.
constexpr uint32_t kAlphaToCoverageFlag = 0x10;

// The render-target location a fragment store writes (its driver location holds location × 2
// plus the dual-source index); -1 when the offset is not a constant.
int store_location(nir_intrinsic_insn *store)
{
   nir_insn *p = nir_value_producer(store->src[1].value);
   if (p->kind != nir_insn_load_const)
      return -1;
   const uint64_t offset = nir_const_slot_zext(nir_insn_as_load_const(p)->value[0], 32);
   // The shift drops the dual-source index: base 9 with offset 0 gives 9 >> 1 = 4, and base 8 with
   // offset 1 gives (8 + 2) >> 1 = 5.
   return (int)((nir_intrinsic_base(store) + 2 * offset) >> 1);
}

struct coverage_writes {
   nir_intrinsic_insn *sample_mask = nullptr;
   nir_intrinsic_insn *color0 = nullptr;
   bool mask_before_color = false;
};

// Walks the blocks in order; a later store to the same output replaces an earlier one. A pointer
// stays null when no store with a constant offset matched, so the caller tests both.
coverage_writes find_writes(nir_func_body *impl)
{
   coverage_writes w;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
         if (i->kind != nir_insn_intrinsic)
            continue;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         if (in->intrinsic != nir_intrinsic_store_output)
            continue;
         const int location = store_location(in);
         if (location == FRAG_RESULT_SAMPLE_MASK) {
            w.sample_mask = in;
            w.mask_before_color = !w.color0;
         } else if (location == FRAG_RESULT_COLOR || location == FRAG_RESULT_DATA0) {
            w.color0 = in;
         }
      }
   return w;
}

// The dithered coverage of an alpha value: 0 to 16 samples' worth of the 16-bit pattern.
nir_value *dither_mask(nir_build_ctx *b, nir_value *alpha)
{
   // fsat comes first so that m stays within 0 to 16: an alpha of 0.4 gives int(6.4) = 6, and 2.0
   // gives 16.
   nir_value *m = nir_builder_alu_1src(
      b, nir_op_f2i32,
      nir_builder_alu_2src(b, nir_op_fmul, nir_builder_alu_1src(b, nir_op_fsat, alpha),
                           nir_builder_imm_float(b, 16.0, alpha->bit_size)));
   // Picks a nibble by m / 4 from 0, 8, A, E, F. Clearing the low two bits of m makes the shift a
   // multiple of 4: m = 6 shifts by 4 and gets 8.
   nir_value *a = nir_builder_alu_2src(
      b, nir_op_iand,
      nir_builder_alu_2src(b, nir_op_ushr, nir_builder_imm_int(b, 0xFEA80, 32),
                           nir_builder_alu_2src(b, nir_op_iand, m, nir_builder_imm_int(b, ~3u, 32))),
      nir_builder_imm_int(b, 0xF, 32));
   nir_value *bit1 = nir_builder_alu_2src(b, nir_op_iand, m, nir_builder_imm_int(b, 2, 32));
   nir_value *bit0 = nir_builder_alu_2src(b, nir_op_iand, m, nir_builder_imm_int(b, 1, 32));
   // The remainder m & 3 adds single samples: 2 × 0x808 = 0x1010 sets two bits, 1 << 8 sets one.
   // They use the lowest bit of a nibble, which is clear in 0, 8, A and E; F comes only with m =
   // 16, whose remainder is 0.
   nir_value *low = nir_builder_alu_2src(
      b, nir_op_ior, nir_builder_alu_2src(b, nir_op_imul, bit1, nir_builder_imm_int(b, 0x808, 32)),
      nir_builder_alu_2src(b, nir_op_ishl, bit0, nir_builder_imm_int(b, 8, 32)));
   // For m = 6, 0x8 × 0x1111 = 0x8888, and ORed with 0x1010 it gives 0x9898, six bits set. m = 16
   // gives 0xFFFF.
   return nir_builder_alu_2src(
      b, nir_op_ior, nir_builder_alu_2src(b, nir_op_imul, a, nir_builder_imm_int(b, 0x1111, 32)),
      low);
}

nir_value *run_time_flags(nir_build_ctx *b, uint32_t param)
{
   nir_intrinsic_insn *load = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_uniform);
   load->src[0].value = nir_builder_imm_int(b, 0, 32);
   load->num_components = 1;
   // A parameter is a 32-bit word and the base counts bytes: param 3 is read at base 12.
   nir_intrinsic_set_base(load, param * 4);
   nir_intrinsic_set_range(load, 4);
   nir_intrinsic_set_dest_type(load, nir_type_uint32);
   nir_value_setup(&load->insn, &load->def, 1, 32);
   nir_builder_emit_instr(b, &load->insn);
   return &load->def;
}

} // namespace

bool pav_nir_lower_alpha_to_coverage(nir_shader_ir *shader, const pav_fs_program_key *key,
                                     const pav_fragment_program_info *prog_data)
{
   const uint64_t written = shader->info.outputs_written;
   const bool color = written & (1ull << FRAG_RESULT_COLOR | 1ull << FRAG_RESULT_DATA0);
   nir_func_body *impl = pav_nir_entry_body(shader);
   // The pass edits an existing sample-mask write and never adds one, so a shader without it is
   // left alone.
   if (!impl || !(written & 1ull << FRAG_RESULT_SAMPLE_MASK) || !color)
      return nir_impl_settle_metadata(false, impl, 0);
   const coverage_writes w = find_writes(impl);
   if (!w.sample_mask || !w.color0 || w.color0->src[0].value->num_components < 4)
      return nir_impl_settle_metadata(false, impl, 0);
   // The mask depends on colour 0: it is written after it.
   if (w.mask_before_color)
      nir_instr_move_to_cursor(nir_insert_after_instr, &w.color0->insn, &w.sample_mask->insn);

   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &w.sample_mask->insn);
   nir_value *written_mask = w.sample_mask->src[0].value;
   nir_value *alpha = nir_builder_channel_of(&b, w.color0->src[0].value, 3);
   nir_value *mask = nir_builder_alu_2src(&b, nir_op_iand, written_mask, dither_mask(&b, alpha));
   // Any other key value gets the AND unconditionally; nothing here tests for alpha to coverage
   // being off, so the caller decides whether to run the pass.
   if (key->alpha_to_coverage == PAV_SOMETIMES_RUNTIME) {
      nir_value *flags = run_time_flags(&b, prog_data->msaa_flags_param);
      nir_value *on = nir_builder_alu_2src(
         &b, nir_op_ine,
         nir_builder_alu_2src(&b, nir_op_iand, flags, nir_builder_imm_int(&b, kAlphaToCoverageFlag, 32)),
         nir_builder_imm_int(&b, 0, 32));
      mask = nir_builder_alu_3src(&b, nir_op_bcsel, on, mask, written_mask);
   }
   // The operand sits in the use list of its old value, so it is unlinked before the value changes
   // and linked again afterwards.
   nir_operand_unlink_use(&w.sample_mask->src[0]);
   w.sample_mask->src[0].value = mask;
   nir_operand_link_use(&w.sample_mask->src[0]);
   return nir_impl_settle_metadata(true, impl,
                                   nir_metadata_block_index | nir_metadata_dominance |
                                      nir_metadata_block_order);
}
