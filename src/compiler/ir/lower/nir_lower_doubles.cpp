// Double-precision lowering: the filter, the choice between the soft-float call-out and the
// inline expansions, and the call-out itself, which inlines the library shader's function for
// the opcode with its operands and result passed through function-local variables.
#include <cstdio>
#include <cstring>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_lower_64bit.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"

namespace {

enum softfp_ret : uint8_t { ret_uint64, ret_int64, ret_uint, ret_int, ret_float, ret_bool };

// One row of the soft-float library's functions: the plain name and the mangled one.
struct softfp_row {
   uint32_t op;
   // 0: any operand; 64: only a 64-bit operand; 32: only a narrower one.
   uint8_t operand_bits;
   const char *plain;
   const char *mangled;
   softfp_ret ret;
};

constexpr softfp_row kSoftfpRows[] = {
   {nir_op_b2f64, 0, "__bool_to_fp64", "__bool_to_fp64(b1;", ret_uint64},
   {nir_op_f2f32, 0, "__fp64_to_fp32", "__fp64_to_fp32(u641;", ret_float},
   {nir_op_f2f64, 0, "__fp32_to_fp64", "__fp32_to_fp64(f1;", ret_uint64},
   {nir_op_f2i32, 0, "__fp64_to_int", "__fp64_to_int(u641;", ret_int},
   {nir_op_f2i64, 64, "__fp64_to_int64", "__fp64_to_int64(u641;", ret_int64},
   {nir_op_f2u32, 0, "__fp64_to_uint", "__fp64_to_uint(u641;", ret_uint},
   {nir_op_f2u64, 64, "__fp64_to_uint64", "__fp64_to_uint64(u641;", ret_uint64},
   {nir_op_fabs, 0, "__fabs64", "__fabs64(u641;", ret_uint64},
   {nir_op_fadd, 0, "__fadd64", "__fadd64(u641;u641;", ret_uint64},
   {nir_op_feq, 0, "__feq64", "__feq64(u641;u641;", ret_bool},
   {nir_op_ffloor, 0, "__ffloor64", "__ffloor64(u641;", ret_uint64},
   {nir_op_ffract, 0, "__ffract64", "__ffract64(u641;", ret_uint64},
   {nir_op_fge, 0, "__fge64", "__fge64(u641;u641;", ret_bool},
   {nir_op_fisfinite, 0, "__fisfinite64", "__fisfinite64(u641;", ret_bool},
   {nir_op_flt, 0, "__flt64", "__flt64(u641;u641;", ret_bool},
   {nir_op_fmad, 0, "__fmad64", "__fmad64(u641;u641;u641;", ret_uint64},
   {nir_op_fmax, 0, "__fmax64", "__fmax64(u641;u641;", ret_uint64},
   {nir_op_fmin, 0, "__fmin64", "__fmin64(u641;u641;", ret_uint64},
   {nir_op_fmul, 0, "__fmul64", "__fmul64(u641;u641;", ret_uint64},
   {nir_op_fneg, 0, "__fneg64", "__fneg64(u641;", ret_uint64},
   {nir_op_fneu, 0, "__fneu64", "__fneu64(u641;u641;", ret_bool},
   {nir_op_fround_even, 0, "__fround64", "__fround64(u641;", ret_uint64},
   {nir_op_fsat, 0, "__fsat64", "__fsat64(u641;", ret_uint64},
   {nir_op_fsign, 0, "__fsign64", "__fsign64(u641;", ret_uint64},
   {nir_op_ftrunc, 0, "__ftrunc64", "__ftrunc64(u641;", ret_uint64},
   {nir_op_i2f64, 64, "__int64_to_fp64", "__int64_to_fp64(i641;", ret_uint64},
   {nir_op_i2f64, 32, "__int_to_fp64", "__int_to_fp64(i1;", ret_uint64},
   {nir_op_u2f64, 64, "__uint64_to_fp64", "__uint64_to_fp64(u641;", ret_uint64},
   {nir_op_u2f64, 32, "__uint_to_fp64", "__uint_to_fp64(u1;", ret_uint64},
};

const softfp_row *softfp_row_of(const nir_alu_insn *alu)
{
   const unsigned operand_bits = alu->src[0].src.value->bit_size;
   for (const softfp_row &row : kSoftfpRows) {
      if (row.op != alu->op)
         continue;
      if (row.operand_bits == 64 && operand_bits != 64)
         continue;
      if (row.operand_bits == 32 && operand_bits == 64)
         continue;
      return &row;
   }
   return nullptr;
}

const glsl_type *ret_type(softfp_ret r)
{
   switch (r) {
   case ret_uint64: return glsl_uint64_type();
   case ret_int64: return glsl_int64_type();
   case ret_uint: return glsl_uint_type();
   case ret_int: return glsl_int_type();
   case ret_float: return glsl_float_type();
   default: return glsl_bool_type();
   }
}

// The scalar type of an operand: the opcode's input kind at the operand's bit size.
const glsl_type *param_type(nir_alu_type_code kind, unsigned bit_size)
{
   switch (nir_alu_type_base(kind)) {
   case nir_type_float:
      return bit_size == 64 ? glsl_double_type() : bit_size == 16 ? glsl_float16_type() : glsl_float_type();
   case nir_type_int:
      return bit_size == 64 ? glsl_int64_type() : bit_size == 16 ? glsl_int16_type()
             : bit_size == 8 ? glsl_int8_type() : glsl_int_type();
   case nir_type_bool: return glsl_bool_type();
   default:
      return bit_size == 64 ? glsl_uint64_type() : bit_size == 16 ? glsl_uint16_type()
             : bit_size == 8 ? glsl_uint8_type() : glsl_uint_type();
   }
}

// The body of the library's function of a name; a function of that name without a body ends
// the search (none).
nir_func_body *find_by_name(nir_shader_ir *library, const char *name, bool *found)
{
   for (nir_seq_link *l = nir_seq_list_first(&library->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (f->name && strcmp(f->name, name) == 0) {
         *found = true;
         return f->impl;
      }
   }
   *found = false;
   return nullptr;
}

nir_func_body *find_function(nir_shader_ir *library, const softfp_row &row)
{
   bool found;
   nir_func_body *body = find_by_name(library, row.plain, &found);
   if (!found)
      body = find_by_name(library, row.mangled, &found);
   return body;
}

// One component of the call-out: the operands stored into "param" variables, the body inlined,
// the "return_tmp" variable loaded.
nir_value *call_out_component(nir_build_ctx *b, nir_alu_insn *alu, nir_func_body *body,
                              const softfp_row &row, nir_value *const *operands)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   nir_variable *ret = nir_impl_make_local_var(b->impl, ret_type(row.ret), "return_tmp");
   nir_deref_insn *ret_deref = nir_build_deref_var(b, ret);
   nir_value *params[1 + NIR_MAX_ALU_INPUTS] = {&ret_deref->def};
   for (unsigned i = 0; i < info.num_inputs; i++) {
      nir_variable *p = nir_impl_make_local_var(b->impl, param_type(info.input_types[i], operands[i]->bit_size),
                                                "param");
      nir_deref_insn *d = nir_build_deref_var(b, p);
      params[i + 1] = &d->def;
      nir_build_store_deref(b, d, operands[i], nir_full_write_mask(operands[i]->num_components), 0);
   }
   nir_inline_body_at(b, body, params, nullptr);
   return nir_build_load_deref(b, ret_deref, 0);
}

// The call-out; vectors are called out component by component. None when the library has no
// function with a body for the opcode (reported on standard error).
nir_value *call_out(nir_build_ctx *b, nir_alu_insn *alu, nir_shader_ir *library, const softfp_row &row)
{
   nir_func_body *body = find_function(library, row);
   if (!body) {
      fprintf(stderr, "Cannot find function \"%s\"\n", row.plain);
      return nullptr;
   }
   const unsigned num_inputs = nir_alu_op_table[alu->op].num_inputs;
   nir_value *whole[NIR_MAX_ALU_INPUTS] = {};
   for (unsigned i = 0; i < num_inputs; i++)
      whole[i] = nir_builder_swizzle_to(b, alu, i);
   const unsigned n = alu->def.num_components;
   nir_scalar_pick picks[16];
   for (unsigned c = 0; c < n; c++) {
      nir_value *operands[NIR_MAX_ALU_INPUTS] = {};
      for (unsigned i = 0; i < num_inputs; i++)
         operands[i] = n == 1 ? whole[i] : nir_builder_channel_of(b, whole[i], c);
      picks[c] = {call_out_component(b, alu, body, row, operands), 0};
   }
   return n == 1 ? picks[0].value : nir_builder_vec_from_scalars(b, picks, n);
}

bool any_64bit(const nir_alu_insn *alu)
{
   if (alu->def.bit_size == 64)
      return true;
   for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
      if (alu->src[i].src.value->bit_size == 64)
         return true;
   return false;
}

} // namespace

bool nir_fp64_lower_filter(const nir_insn *insn, const void *data)
{
   if (insn->kind != nir_insn_alu)
      return false;
   const nir_alu_insn *alu = nir_insn_as_alu(insn);
   if (!any_64bit(alu))
      return false;
   const uint32_t options = static_cast<const nir_fp64_lower_state *>(data)->options;
   if (options & nir_fp64_full_software)
      return true;
   return (nir_fp64_option_of_op(alu->op) & options) != 0;
}

nir_value *nir_fp64_lower_instr(nir_build_ctx *b, nir_insn *insn, void *data)
{
   const nir_fp64_lower_state *state = static_cast<const nir_fp64_lower_state *>(data);
   nir_alu_insn *alu = nir_insn_as_alu(insn);
   b->fp_math_ctrl = nir_alu_fp_math_ctrl(alu);
   // Without a library there is nothing to call: the opcode goes on to its inline expansion
   // when it has one selected, and is otherwise left as it is.
   if ((state->options & nir_fp64_full_software) && state->softfp64) {
      if (const softfp_row *row = softfp_row_of(alu)) {
         nir_value *r = call_out(b, alu, state->softfp64, *row);
         return r ? r : NIR_INSTR_UNCHANGED;
      }
   }
   if (!(nir_fp64_option_of_op(alu->op) & state->options))
      return NIR_INSTR_UNCHANGED;
   nir_value *s[NIR_MAX_ALU_INPUTS] = {};
   for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
      s[i] = nir_builder_swizzle_to(b, alu, i);
   nir_value *r = nir_fp64_expand(b, alu->op, s);
   return r ? r : NIR_INSTR_UNCHANGED;
}

bool nir_pass_lower_doubles(nir_shader_ir *shader, nir_shader_ir *softfp64, uint32_t options)
{
   nir_fp64_lower_state state = {softfp64, options};
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      const bool progress = nir_impl_run_instr_callback(impl, nir_fp64_lower_filter, nir_fp64_lower_instr, &state);
      if (progress && (options & nir_fp64_full_software)) {
         // Inlining leaves derefs and casts to fold, and a new numbering to make.
         nir_impl_reindex_values(impl);
         nir_impl_settle_metadata(true, impl, nir_md_none);
         nir_impl_optimise_derefs(impl);
      } else {
         nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
      }
      any |= progress;
   }
   return any;
}
