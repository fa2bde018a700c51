// Image operations the hardware answers differently: the size of a cube image is asked as the
// size of a 2D array (six layers a cube), sample counts can be fixed at 1, and loads and
// samples-identical queries of multisample images can go through the image's fragment mask,
// which maps each sample to the physical sample that holds its value (3 bits a sample).
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/lower/nir_prep_passes.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/shader_enums.h"

namespace {

// One way of naming the image: the intrinsics of each operation in that form.
struct image_form {
   uint32_t size, samples, identical, load, fragment_mask_load;
};

constexpr image_form image_forms[] = {
   {nir_intrinsic_bindless_image_size, nir_intrinsic_bindless_image_samples,
    nir_intrinsic_bindless_image_samples_identical, nir_intrinsic_bindless_image_load,
    nir_intrinsic_bindless_image_fragment_mask_load_amd},
   {nir_intrinsic_image_deref_size, nir_intrinsic_image_deref_samples,
    nir_intrinsic_image_deref_samples_identical, nir_intrinsic_image_deref_load,
    nir_intrinsic_image_deref_fragment_mask_load_amd},
   {nir_intrinsic_image_heap_size, nir_intrinsic_image_heap_samples,
    nir_intrinsic_image_heap_samples_identical, nir_intrinsic_image_heap_load,
    nir_intrinsic_image_heap_fragment_mask_load_amd},
   {nir_intrinsic_image_size, nir_intrinsic_image_samples, nir_intrinsic_image_samples_identical,
    nir_intrinsic_image_load, nir_intrinsic_image_fragment_mask_load_amd},
};

enum image_op { op_none, op_size, op_samples, op_identical, op_load };

image_op op_of(uint32_t intrinsic, const image_form **form)
{
   for (const image_form &f : image_forms) {
      *form = &f;
      if (intrinsic == f.size)
         return op_size;
      if (intrinsic == f.samples)
         return op_samples;
      if (intrinsic == f.identical)
         return op_identical;
      if (intrinsic == f.load)
         return op_load;
   }
   return op_none;
}

// The fragment mask of the texel an intrinsic names (its image and coordinate operands).
nir_value *fragment_mask(nir_build_ctx *b, const image_form *form, nir_intrinsic_insn *in)
{
   nir_intrinsic_insn *f = nir_intrinsic_alloc(b->shader, form->fragment_mask_load);
   f->num_components = 1;
   f->src[0].value = in->src[0].value;
   f->src[1].value = in->src[1].value;
   nir_intrinsic_set_image_dim(f, GLSL_SAMPLER_DIM_MS);
   nir_intrinsic_set_image_array(f, nir_intrinsic_image_array(in) ? 1 : 0);
   nir_intrinsic_set_format(f, nir_intrinsic_format(in));
   nir_intrinsic_set_access(f, nir_intrinsic_access(in));
   nir_value_setup(&f->insn, &f->def, 1, 32);
   nir_builder_emit_instr(b, &f->insn);
   return &f->def;
}

nir_value *to_bit_size(nir_build_ctx *b, nir_value *v, unsigned bit_size)
{
   if (v->bit_size == bit_size)
      return v;
   const nir_alu_type_code dst = bit_size == 8    ? nir_type_uint8
                                 : bit_size == 16 ? nir_type_uint16
                                 : bit_size == 64 ? nir_type_uint64
                                                  : nir_type_uint32;
   return nir_builder_type_conversion(b, v, nir_type_uint, dst, 0);
}

void replace(nir_intrinsic_insn *in, nir_value *with)
{
   nir_value_move_all_uses(&in->def, with);
   nir_instr_detach(&in->insn);
}

// samples_identical: every sample maps to the first physical one when the mask is 0.
void identical_through_mask(nir_build_ctx *b, const image_form *form, nir_intrinsic_insn *in)
{
   nir_value *mask = fragment_mask(b, form, in);
   replace(in, nir_builder_alu_2src(b, nir_op_ieq, mask, nir_builder_imm_int(b, 0, 32)));
}

// A load of sample s reads the physical sample in bits 4s to 4s + 2 of the mask.
void load_through_mask(nir_build_ctx *b, const image_form *form, nir_intrinsic_insn *in)
{
   nir_value *mask = fragment_mask(b, form, in);
   nir_value *sample = in->src[2].value;
   nir_value *offset = nir_builder_alu_2src(b, nir_op_ishl, sample, nir_builder_imm_int(b, 2, 32));
   offset = to_bit_size(b, offset, 32);
   nir_value *physical =
      nir_builder_alu_3src(b, nir_op_ubfe, mask, offset, nir_builder_imm_int(b, 3, 32));
   nir_operand_set_value(&in->src[2], to_bit_size(b, physical, sample->bit_size));
   nir_intrinsic_set_access(in, nir_intrinsic_access(in) | NIR_ACCESS_FMASK_LOWERED);
}

bool lower_image_op(nir_func_body *impl, nir_intrinsic_insn *in,
                    const nir_image_ops_lower_options *options)
{
   const image_form *form = nullptr;
   const image_op op = op_of(in->intrinsic, &form);
   if (op == op_none)
      return false;
   const uint32_t dim = nir_intrinsic_image_dim(in);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &in->insn);
   switch (op) {
   case op_size:
      if (!options->cube_size_as_2d_array || dim != GLSL_SAMPLER_DIM_CUBE)
         return false;
      nir_image_cube_size_lower(&b, in);
      return true;
   case op_samples:
      if (!options->samples_as_one)
         return false;
      nir_builder_set_cursor(&b, nir_insert_after_instr, &in->insn);
      nir_value_move_all_uses(&in->def, nir_builder_imm_int(&b, 1, in->def.bit_size));
      return true;
   case op_identical:
      if (!options->use_fragment_mask || dim != GLSL_SAMPLER_DIM_MS)
         return false;
      identical_through_mask(&b, form, in);
      return true;
   case op_load:
      if (!options->use_fragment_mask || dim != GLSL_SAMPLER_DIM_MS ||
          (nir_intrinsic_access(in) & NIR_ACCESS_FMASK_LOWERED))
         return false;
      load_through_mask(&b, form, in);
      return true;
   default: return false;
   }
}

} // namespace

void nir_image_cube_size_lower(nir_build_ctx *b, nir_intrinsic_insn *size)
{
   nir_intrinsic_insn *q = nir_insn_as_intrinsic(nir_clone_instr_into(b->shader, &size->insn));
   nir_intrinsic_set_image_dim(q, GLSL_SAMPLER_DIM_2D);
   nir_intrinsic_set_image_array(q, 1);
   nir_builder_emit_instr(b, &q->insn);
   const unsigned n = size->def.num_components;
   nir_scalar_pick picks[4];
   for (unsigned i = 0; i < n && i < 4; i++)
      picks[i] = {&q->def, i};
   if (n > 2) {
      // Six layers a cube; the divisor takes the result's bit size so that 64-bit sizes
      // divide too.
      nir_value *layers = nir_builder_channel_of(b, &q->def, 2);
      nir_value *six = nir_builder_imm_int(b, 6, size->def.bit_size);
      picks[2] = {nir_builder_alu_2src(b, nir_op_idiv, layers, six), 0};
   }
   replace(size, nir_builder_vec_from_scalars(b, picks, n));
}

bool nir_pass_image_ops_lower(nir_shader_ir *shader, const nir_image_ops_lower_options *options)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool changed = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *insn) {
         if (insn->kind == nir_insn_intrinsic)
            changed |= lower_image_op(impl, nir_insn_as_intrinsic(insn), options);
      });
      nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
      progress |= changed;
   }
   return progress;
}
