// Explicit memory access: derefs of the chosen modes become address arithmetic in one address
// format, and their loads, stores and atomics become the intrinsics of the memory concerned,
// with alignments, access qualifiers and, when the back end asks for it, pre-shifted offsets.
#include <algorithm>
#include <vector>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

constexpr uint32_t temp_modes = nir_var_shader_temp | nir_var_function_temp;

enum access_kind { kind_load, kind_store, kind_atomic };

struct access_desc {
   nir_intrinsic_insn *in; // the deref intrinsic
   access_kind kind;
   bool block;             // the block load or store of this back end
   unsigned bit_size;      // of the value loaded, stored or returned
};

// Bytes of one component, with arrays stripped first. The default covers the 32-bit kinds and also
// booleans, which are held in memory as 32-bit values here.
unsigned scalar_bytes(const glsl_type *type)
{
   const unsigned k = glsl_get_base_kind(glsl_type_strip_arrays(type));
   switch (k) {
   case GLSL_TYPE_FLOAT16: case GLSL_TYPE_BFLOAT16: case GLSL_TYPE_UINT16: case GLSL_TYPE_INT16:
      return 2;
   case GLSL_TYPE_FLOAT_E4M3FN: case GLSL_TYPE_FLOAT_E5M2: case GLSL_TYPE_UINT8:
   case GLSL_TYPE_INT8:
      return 1;
   case GLSL_TYPE_DOUBLE: case GLSL_TYPE_UINT64: case GLSL_TYPE_INT64: case GLSL_TYPE_SAMPLER:
   case GLSL_TYPE_TEXTURE: case GLSL_TYPE_IMAGE:
      return 8;
   default: return 4;
   }
}

// Selects the memory form of a boolean. In these modes it is stored as a 32-bit boolean (0 or all
// ones), in the others as the integer 0 or 1. emit_one_mode uses it for both directions, so stores
// and loads of one mode agree.
bool is_bool_mode(uint32_t mode)
{
   return mode & (nir_var_mem_shared | temp_modes);
}

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *x)
{
   return nir_builder_alu_1src(b, op, x);
}
nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

// Chooses between the two forms of a global intrinsic: the one that takes the address as a pair of
// 32-bit values and the one that takes it in 64 bits.
uint32_t pick(nir_addr_format f, uint32_t two_x32, uint32_t other)
{
   return f == nir_addr_format_global64_2x32 ? two_x32 : other;
}

// The intrinsic that performs an access to one memory mode in a format (0: none fits).
uint32_t intrinsic_for(const access_desc &a, uint32_t mode, nir_addr_format f)
{
   // The same mode can be global, offset-only or index plus offset depending on the format. These
   // two flags decide which intrinsic is taken here, and emit_one_mode repeats the tests to lay
   // out the address sources.
   const bool g = nir_addr_format_is_global(f, mode), o = nir_addr_format_is_offset(f, mode);
   const bool swap = a.in->intrinsic == nir_intrinsic_deref_atomic_swap;
   if (a.kind == kind_atomic) {
      switch (mode) {
      case nir_var_mem_ssbo:
         // A buffer reached through a global address has no index to pass, so it shares the global
         // atomics below.
         if (!g)
            return swap ? nir_intrinsic_ssbo_atomic_swap : nir_intrinsic_ssbo_atomic;
         [[fallthrough]];
      case nir_var_mem_global:
         return swap ? pick(f, nir_intrinsic_global_atomic_swap_2x32, nir_intrinsic_global_atomic_swap)
                     : pick(f, nir_intrinsic_global_atomic_2x32, nir_intrinsic_global_atomic);
      case nir_var_mem_shared:
         return swap ? nir_intrinsic_shared_atomic_swap : nir_intrinsic_shared_atomic;
      case nir_var_mem_task_payload:
         return swap ? nir_intrinsic_task_payload_atomic_swap : nir_intrinsic_task_payload_atomic;
      default: return 0;
      }
   }
   if (a.kind == kind_store) {
      if (a.block) {
         switch (mode) {
         case nir_var_mem_shared: return nir_intrinsic_store_shared_block_korva;
         case nir_var_mem_global: return nir_intrinsic_store_global_block_korva;
         case nir_var_mem_ssbo:
            return g ? nir_intrinsic_store_global_block_korva : nir_intrinsic_store_ssbo_block_korva;
         default: return 0;
         }
      }
      switch (mode) {
      case nir_var_mem_ssbo:
         if (!g)
            return nir_intrinsic_store_ssbo;
         return pick(f, nir_intrinsic_store_global_2x32, nir_intrinsic_store_global);
      case nir_var_mem_global: return pick(f, nir_intrinsic_store_global_2x32, nir_intrinsic_store_global);
      case nir_var_mem_shared: return nir_intrinsic_store_shared;
      case nir_var_mem_task_payload: return nir_intrinsic_store_task_payload;
      case nir_var_shader_temp:
      case nir_var_function_temp:
         // Temporaries addressed by an offset live in scratch memory; with a global address they
         // are ordinary global memory.
         if (o)
            return nir_intrinsic_store_scratch;
         return pick(f, nir_intrinsic_store_global_2x32, nir_intrinsic_store_global);
      default: return 0;
      }
   }
   if (a.block) {
      switch (mode) {
      case nir_var_mem_shared: return nir_intrinsic_load_shared_block_korva;
      case nir_var_mem_global: return nir_intrinsic_load_global_block_korva;
      case nir_var_mem_ssbo:
         return g ? nir_intrinsic_load_global_block_korva : nir_intrinsic_load_ssbo_block_korva;
      default: return 0;
      }
   }
   // Looked at only for global loads: one that may be reordered can use the constant variant.
   const bool reorderable = nir_intrinsic_access(a.in) & ACCESS_CAN_REORDER;
   switch (mode) {
   case nir_var_mem_ubo:
      // The special formats are tested before the general global test, because they count as
      // global too but need their offset, and for the bounded one their size, as separate sources.
      if (f == nir_addr_format_global64_offset32)
         return nir_intrinsic_load_global_constant_offset;
      if (f == nir_addr_format_global64_bounded)
         return nir_intrinsic_load_global_constant_bounded;
      if (f == nir_addr_format_global64_2x32)
         return nir_intrinsic_load_global_2x32;
      return g ? nir_intrinsic_load_global_constant : nir_intrinsic_load_ubo;
   case nir_var_mem_ssbo:
      if (f == nir_addr_format_global64_2x32)
         return nir_intrinsic_load_global_2x32;
      return g ? nir_intrinsic_load_global : nir_intrinsic_load_ssbo;
   case nir_var_mem_global:
      if (f == nir_addr_format_global64_2x32)
         return nir_intrinsic_load_global_2x32;
      return reorderable ? nir_intrinsic_load_global_constant : nir_intrinsic_load_global;
   case nir_var_uniform: return nir_intrinsic_load_kernel_input;
   case nir_var_mem_shared: return nir_intrinsic_load_shared;
   case nir_var_mem_task_payload: return nir_intrinsic_load_task_payload;
   case nir_var_shader_temp:
   case nir_var_function_temp:
      if (o)
         return nir_intrinsic_load_scratch;
      return pick(f, nir_intrinsic_load_global_2x32, nir_intrinsic_load_global);
   case nir_var_mem_push_const: return nir_intrinsic_load_push_constant;
   case nir_var_mem_constant:
      if (o)
         return nir_intrinsic_load_constant;
      return pick(f, nir_intrinsic_load_global_2x32, nir_intrinsic_load_global_constant);
   default: return 0;
   }
}

// Gives null when the chain does not lead back to a variable, for instance when it starts at a
// cast of a plain pointer; callers have to handle that.
nir_variable *root_var(nir_deref_insn *d)
{
   for (; d; d = nir_deref_parent(d))
      if (d->deref_type == nir_deref_type_var)
         return d->var;
   return nullptr;
}

// The constant byte range of a ubo access below its binding, or (0, ~0) when unknown.
void ubo_range(nir_deref_insn *deref, nir_addr_format format, uint32_t *base, uint32_t *range)
{
   // b sums the constant offsets and r grows from the size of the accessed type. A member at 16
   // that is an array of 4 elements with stride 16, read at an unknown index, gives base 16 and
   // range 16 + 3 * 16 = 64. Each break out of the loop drops the sums and reports the unknown
   // range.
   uint64_t b = 0, r = glsl_type_explicit_size(deref->type, false);
   for (nir_deref_insn *d = deref;;) {
      if (d->deref_type == nir_deref_type_struct) {
         const glsl_member_desc *m = glsl_type_member_desc(nir_deref_parent(d)->type, d->strct_index);
         b += m->offset > 0 ? (uint32_t)m->offset : 0;
      } else if (d->deref_type == nir_deref_type_array ||
                 d->deref_type == nir_deref_type_array_wildcard ||
                 d->deref_type == nir_deref_type_ptr_as_array) {
         const uint32_t stride = nir_deref_array_stride(d);
         nir_deref_insn *p = nir_deref_parent(d);
         if (!stride || !p)
            break;
         uint64_t k;
         if (d->deref_type != nir_deref_type_array_wildcard &&
             nir_value_const_u64(d->arr.index.value, &k)) {
            b += (uint64_t)stride * k;
         } else {
            // An index that is not constant can reach every element, so the range is extended by
            // the distance from the first element to the last. An array without a length has no
            // such limit.
            const uint32_t n = glsl_type_length(p->type);
            if (!n)
               break;
            r += (uint64_t)stride * (n - 1);
         }
      } else if (d->deref_type == nir_deref_type_cast) {
         nir_insn *p = nir_value_producer(d->parent.value);
         if (p->kind == nir_insn_load_const) {
            // The component of the constant address that holds the byte offset; 99 marks a format
            // for which none is known here.
            const unsigned c = format == nir_addr_format_index_offset32  ? 1
                               : format == nir_addr_format_offset32      ? 0
                               : format == nir_addr_format_vec2_index_offset32 ? 2
                                                                               : 99;
            if (c == 99)
               break;
            b += nir_insn_as_load_const(p)->value[c].u32;
            *base = (uint32_t)b;
            *range = (uint32_t)r;
            return;
         }
         // The descriptor is the start of the binding, so the sums collected so far are already
         // relative to it.
         if (p->kind == nir_insn_intrinsic &&
             nir_insn_as_intrinsic(p)->intrinsic == nir_intrinsic_load_vulkan_descriptor) {
            *base = (uint32_t)b;
            *range = (uint32_t)r;
            return;
         }
         // A cast of another deref changes only the type seen, not the address, so the walk goes
         // on at its source.
         if (nir_deref_insn *pd = nir_value_deref(d->parent.value)) {
            d = pd;
            continue;
         }
         break;
      } else {
         break;
      }
      d = nir_deref_parent(d);
      if (!d)
         break;
   }
   *base = 0;
   *range = 0xffffffffu;
}

// Everything about an access that stays the same while emit_modes and emit_guarded split it by
// memory mode; the mode itself is passed separately.
struct emit_args {
   const access_desc *a;
   nir_deref_insn *deref;
   nir_value *addr;
   // Number of low bits already shifted out of the offset in addr; 0 when it is still in bytes.
   unsigned shift;
   nir_addr_format format;
   uint32_t align_mul, align_offset;
   unsigned num_components; // loads
   nir_value *value;        // stores
   uint32_t write_mask;
};

nir_value *emit_one_mode(nir_build_ctx *b, const emit_args &e, uint32_t mode)
{
   const access_desc &a = *e.a;
   const uint32_t id = intrinsic_for(a, mode, e.format);
   nir_shader_ir *shader = b->shader;
   const nir_compiler_options *o = shader->options;
   uint32_t final_id = id;
   // This choice is mirrored by self_bounded in emit_guarded. The two conditions have to change
   // together, or a load would lose its bounds check or be checked twice.
   if (id == nir_intrinsic_load_global && mode == nir_var_mem_ssbo &&
       e.format == nir_addr_format_global64_bounded && o && o->bounded_global_load_available)
      final_id = nir_intrinsic_load_global_bounded;
   nir_intrinsic_insn *io = nir_intrinsic_alloc(shader, final_id);
   const nir_intrinsic_info &info = nir_intrinsic_table[final_id];
   // s counts the sources filled so far. The order is fixed by the intrinsics: the stored value,
   // then the address in one to three sources, then the operands of an atomic.
   unsigned s = 0;
   nir_value *value = e.value;
   if (a.kind == kind_store) {
      if (value->bit_size == 1)
         value = alu1(b, is_bool_mode(mode) ? nir_op_b2b32 : nir_op_b2i32, value);
      io->src[s++].value = value;
   }
   const bool bounded_load = final_id == nir_intrinsic_load_global_constant_bounded ||
                             final_id == nir_intrinsic_load_global_bounded;
   if (final_id == nir_intrinsic_load_global_constant_offset || bounded_load) {
      // In this layout components 0 and 1 are the halves of the 64-bit base, 2 is the buffer size
      // and 3 the offset. The bounded loads take all three parts, the constant-offset load only
      // base and offset.
      const nir_scalar_pick xy[2] = {{e.addr, 0}, {e.addr, 1}};
      io->src[s++].value = alu1(b, nir_op_pack_64_2x32, nir_builder_vec_from_scalars(b, xy, 2));
      io->src[s++].value = nir_builder_channel_of(b, e.addr, 3);
      if (bounded_load)
         io->src[s++].value = nir_builder_channel_of(b, e.addr, 2);
   } else if (nir_addr_format_is_global(e.format, mode)) {
      io->src[s++].value = nir_addr_to_global(b, e.addr, e.format);
   } else if (nir_addr_format_is_offset(e.format, mode)) {
      io->src[s++].value = nir_addr_to_offset(b, e.addr, e.format);
   } else {
      io->src[s++].value = nir_addr_to_index(b, e.addr, e.format);
      io->src[s++].value = nir_addr_to_offset(b, e.addr, e.format);
   }
   if (a.kind == kind_atomic) {
      io->src[s++].value = a.in->src[1].value;
      if (a.in->intrinsic == nir_intrinsic_deref_atomic_swap)
         io->src[s++].value = a.in->src[2].value;
   }
   (void)info;
   // The indices below are set only where the chosen intrinsic has them, so this one function can
   // serve every intrinsic that intrinsic_for returns.
   if (nir_intrinsic_has_access(io))
      nir_intrinsic_set_access(io, nir_intrinsic_access(a.in));
   if (nir_intrinsic_has_align_mul(io)) {
      nir_intrinsic_set_align_mul(io, e.align_mul);
      nir_intrinsic_set_align_offset(io, e.align_offset);
   }
   if (e.shift && nir_intrinsic_has_offset_shift(io))
      nir_intrinsic_set_offset_shift(io, e.shift);
   if (nir_intrinsic_has_atomic_op(io))
      nir_intrinsic_set_atomic_op(io, nir_intrinsic_atomic_op(a.in));
   if (a.kind == kind_store && nir_intrinsic_has_write_mask(io))
      nir_intrinsic_set_write_mask(io, e.write_mask);
   if (final_id == nir_intrinsic_load_constant) {
      // The offset can be anything within the constant data, so the whole block is declared as the
      // range.
      nir_intrinsic_set_base(io, 0);
      nir_intrinsic_set_range(io, shader->constant_data_size);
   } else if (final_id == nir_intrinsic_load_kernel_input) {
      nir_intrinsic_set_base(io, 0);
      nir_intrinsic_set_range(io, shader->num_uniforms);
   } else if (final_id == nir_intrinsic_load_push_constant) {
      // The range is the size of the whole variable, not of the member accessed, and 0 when the
      // variable cannot be found.
      nir_variable *v = root_var(e.deref);
      nir_intrinsic_set_base(io, 0);
      nir_intrinsic_set_range(io, v ? glsl_type_explicit_size(v->type, false) : 0);
   } else if (final_id == nir_intrinsic_load_ubo) {
      uint32_t rb, r;
      ubo_range(e.deref, e.format, &rb, &r);
      nir_intrinsic_set_range_base(io, rb);
      nir_intrinsic_set_range(io, r);
   }
   if (a.kind == kind_store) {
      io->num_components = value->num_components;
      nir_builder_emit_instr(b, &io->insn);
      return nullptr;
   }
   const unsigned n = a.kind == kind_atomic ? 1 : e.num_components;
   // Memory has no 1-bit values: booleans are loaded as 32 bits and turned back below, so the
   // caller receives the width it had before.
   const unsigned bits = a.bit_size == 1 ? 32 : a.bit_size;
   // A zero in the table stands for a result of variable width, which the instruction has to state
   // itself.
   if (info.dest_components == 0)
      io->num_components = (uint8_t)n;
   nir_value_setup(&io->insn, &io->def, n, bits);
   nir_builder_emit_instr(b, &io->insn);
   nir_value *result = &io->def;
   if (a.bit_size == 1)
      result = is_bool_mode(mode) ? alu1(b, nir_op_b2b1, result)
                                  : alu2(b, nir_op_ine, result, nir_builder_imm_int(b, 0, 32));
   return result;
}

// Under the bounded format every access but the bounded loads is guarded by a bounds test.
nir_value *emit_guarded(nir_build_ctx *b, const emit_args &e, uint32_t mode)
{
   const access_desc &a = *e.a;
   const bool bounded = e.format == nir_addr_format_global64_bounded;
   const uint32_t id = intrinsic_for(a, mode, e.format);
   const nir_compiler_options *o = b->shader->options;
   // These loads take the buffer size as a source, so they need no branch around them.
   const bool self_bounded =
      id == nir_intrinsic_load_global_constant_bounded ||
      (id == nir_intrinsic_load_global && mode == nir_var_mem_ssbo && o &&
       o->bounded_global_load_available);
   if (!bounded || self_bounded)
      return emit_one_mode(b, e, mode);
   // The test covers a single component. That suffices for plain loads and stores, because
   // nir_explicit_io_lower_access splits them into components under the bounded format.
   const unsigned bytes =
      (a.kind == kind_store ? e.value->bit_size : a.bit_size == 1 ? 32 : a.bit_size) / 8;
   // Built before the branch opens, so that it is available on the path that skips the load. A
   // load out of bounds yields zero, in the width that emit_one_mode returns, as both inputs of
   // the phi must match.
   nir_value *zero = nullptr;
   if (a.kind == kind_load)
      zero = nir_builder_const(b, e.num_components, a.bit_size == 1 ? 1 : a.bit_size, nullptr);
   nir_if_node *nif = nir_builder_open_if(b, nir_addr_in_bounds(b, e.addr, e.format, bytes));
   nir_value *v = emit_one_mode(b, e, mode);
   nir_builder_close_if(b, nif);
   if (a.kind == kind_store)
      return nullptr;
   if (a.kind == kind_atomic) {
      // An atomic out of bounds is skipped and its result is undefined. The undef goes to the top
      // of the body, where it dominates the phi.
      nir_undef_insn *u = nir_undef_alloc(b->shader, 1, v->bit_size);
      nir_builder_emit_at_impl_top(b, &u->insn);
      zero = &u->def;
   }
   return nir_builder_if_merge_phi(b, v, zero);
}

nir_value *emit_modes(nir_build_ctx *b, const emit_args &e, uint32_t modes)
{
   // More than one bit set means that the memory is not known at compile time. Both kinds of
   // temporaries are then folded into one mode, so a single run-time test covers them.
   if (modes & (modes - 1)) {
      if (modes & nir_var_shader_temp)
         modes = (modes & ~nir_var_shader_temp) | nir_var_function_temp;
   }
   if (!(modes & (modes - 1)))
      return emit_guarded(b, e, modes);
   // Depends on the order of the enum: the formats up to this one are plain global addresses, in
   // which the pointer alone reaches the memory whatever its mode.
   if (e.format <= nir_addr_format_global64_bounded)
      return emit_guarded(b, e, nir_var_mem_global);
   // The remaining formats are tested at run time, one mode per level. For function_temp, shared
   // and global together this gives: if temp, scratch access; else if shared, shared access; else
   // global access. Global is never tested, only assumed last.
   const uint32_t first = (modes & nir_var_function_temp) ? nir_var_function_temp
                                                          : nir_var_mem_shared;
   const uint32_t rest = (modes & nir_var_function_temp) ? modes & ~nir_var_function_temp
                                                         : nir_var_mem_global;
   nir_if_node *nif = nir_builder_open_if(b, nir_addr_mode_check(b, e.addr, e.format, first));
   nir_value *then_v = emit_guarded(b, e, first);
   nir_builder_open_else(b, nif);
   // The recursion ends because rest has lost the temporary mode or is the single global mode.
   nir_value *else_v = emit_modes(b, e, rest);
   nir_builder_close_if(b, nif);
   if (e.a->kind == kind_store)
      return nullptr;
   return nir_builder_if_merge_phi(b, then_v, else_v);
}

// The address of a deref chain rebuilt with every offset divided by 2^k; the bytes that do not
// divide go to *rem.
nir_value *rebuild_shifted(nir_build_ctx *b, nir_deref_insn *d, nir_addr_format format,
                           uint32_t modes, unsigned k, uint32_t *rem)
{
   if (d->deref_type == nir_deref_type_cast) {
      // A cast between derefs adds no offset, so the walk passes through it.
      if (nir_deref_insn *p = nir_value_deref(d->parent.value))
         return rebuild_shifted(b, p, format, modes, k, rem);
      nir_value *a = d->parent.value;
      if (!k)
         return a;
      // The offset is component 1 after a single index and component 2 after a pair. The index
      // components are copied unshifted, since only the offset is scaled.
      const unsigned c = format == nir_addr_format_index_offset32 ? 1 : 2;
      nir_scalar_pick picks[4];
      for (unsigned i = 0; i < a->num_components && i < 4; i++)
         picks[i] = {a, i};
      picks[c] = {alu2(b, nir_op_ushr, nir_builder_channel_of(b, a, c),
                       nir_builder_imm_int(b, k, 32)),
                  0};
      return nir_builder_vec_from_scalars(b, picks, a->num_components);
   }
   if (d->deref_type == nir_deref_type_var)
      return nir_addr_for_variable(b, d->var, format);
   uint32_t r1 = 0, r2 = 0;
   nir_value *parent = rebuild_shifted(b, nir_deref_parent(d), format, modes, k, &r2);
   // r2 carries the leftover bytes of the levels above and r1 those of this level. Both are handed
   // on rather than dropped, because together they may make up a whole unit.
   nir_value *o = nir_deref_level_offset(b, d, d->def.bit_size, k, &r1);
   if (r1 + r2)
      *rem += r1 + r2;
   return o ? nir_addr_add_offset(b, parent, format, modes, o) : parent;
}

} // namespace

// Computes the address for one component or for a whole access. The plain path adds byte_offset to
// base; the shifted path ignores base and rebuilds the address from the deref chain, which must
// therefore still exist when this is called.
void nir_access_address(nir_access_address_result *result, nir_build_ctx *b,
                        nir_intrinsic_insn *in, nir_value *base, nir_addr_format format,
                        uint32_t byte_offset, uint32_t align_mul, uint32_t align_offset)
{
   nir_deref_insn *deref = nir_value_deref(in->src[0].value);
   const nir_compiler_options *o = b->shader->options;
   const uint32_t modes = deref ? deref->modes : 0;
   const unsigned e = o && o->offset_shift_cb ? o->offset_shift_cb(in, o->offset_shift_cb_data) : 0;
   if (e > 0 && deref) {
      // The shift is limited by the alignment that is known. With align_mul 16 and align_offset 4
      // the lowest set bit is 4, so at most 2 bits can go even if the callback asks for 4; with
      // align_offset 0 all 4 can.
      const uint32_t low = align_offset ? align_offset : align_mul;
      const unsigned a = low ? (unsigned)__builtin_ctz(low) : 0;
      const unsigned k = std::min(e, a);
      uint32_t rem = 0;
      nir_value *addr = rebuild_shifted(b, deref, format, modes, k, &rem);
      // The leftovers are added up before the shift. With k = 2, a remainder of 2 and a
      // byte_offset of 2 make one unit, while shifting each alone would lose both.
      const uint32_t f = (byte_offset + rem) >> k;
      if (f)
         addr = nir_addr_add_imm(b, addr, format, modes, f);
      result->value = addr;
      result->shift = k;
      return;
   }
   result->value = byte_offset ? nir_addr_add_imm(b, base, format, modes, byte_offset) : base;
   result->shift = 0;
}

// `in` still has to be the original deref intrinsic with its deref in source 0: access flags, bit
// size, and the ranges of ubo and push constant loads are read from it. num_components may be
// smaller than that of `in` when the load is split.
nir_value *nir_explicit_io_emit_load(nir_build_ctx *b, nir_intrinsic_insn *in, nir_value *addr,
                                     unsigned shift, nir_addr_format format, uint32_t modes,
                                     uint32_t align_mul, uint32_t align_offset,
                                     unsigned num_components)
{
   const access_desc a = {in, kind_load, in->intrinsic == nir_intrinsic_load_deref_block_korva,
                          in->def.bit_size};
   emit_args e = {&a, nir_value_deref(in->src[0].value), addr, shift, format, align_mul,
                  align_offset, num_components, nullptr, 0};
   return emit_modes(b, e, modes);
}

void nir_explicit_io_emit_store(nir_build_ctx *b, nir_intrinsic_insn *in, nir_value *addr,
                                unsigned shift, nir_addr_format format, uint32_t modes,
                                uint32_t align_mul, uint32_t align_offset, nir_value *value,
                                uint32_t write_mask)
{
   const access_desc a = {in, kind_store, in->intrinsic == nir_intrinsic_store_deref_block_korva,
                          value->bit_size};
   emit_args e = {&a, nir_value_deref(in->src[0].value), addr, shift, format, align_mul,
                  align_offset, value->num_components, value, write_mask};
   emit_modes(b, e, modes);
}

// Atomics return one component, and no alignment is passed on for them.
nir_value *nir_explicit_io_emit_atomic(nir_build_ctx *b, nir_intrinsic_insn *in, nir_value *addr,
                                       unsigned shift, nir_addr_format format, uint32_t modes)
{
   const access_desc a = {in, kind_atomic, false, in->def.bit_size};
   emit_args e = {&a, nir_value_deref(in->src[0].value), addr, shift, format, 0, 0, 1, nullptr, 0};
   return emit_modes(b, e, modes);
}

// The address handed in by lower_insn is still the value of the deref itself. The arithmetic
// emitted here is built on that value, and when the walk reaches the deref later, its uses move to
// the real address.
void nir_explicit_io_lower_access(nir_build_ctx *b, nir_intrinsic_insn *in, nir_value *addr,
                                  nir_addr_format format)
{
   nir_deref_insn *deref = nir_value_deref(in->src[0].value);
   nir_builder_set_cursor(b, nir_insert_after_instr, &in->insn);
   const uint32_t s = scalar_bytes(deref->type);
   // Distance in bytes between two components. It exceeds the scalar size when the components are
   // not adjacent in memory.
   const uint32_t v = deref->type->explicit_stride ? deref->type->explicit_stride : s;
   uint32_t mul, off;
   // Without alignment information from the chain, only the alignment of a single component is
   // assumed.
   if (!nir_deref_explicit_alignment(deref, true, &mul, &off)) {
      mul = s;
      off = 0;
   }
   // Components that are apart cannot be moved by one access. Under the bounded format the split
   // also gives each component its own test, so a vector that crosses the end of the buffer loses
   // only the components outside it.
   const bool split = v > s || format == nir_addr_format_global64_bounded;
   const uint32_t modes = deref->modes;
   const uint32_t id = in->intrinsic;
   nir_access_address_result ar;
   if (id == nir_intrinsic_store_deref || id == nir_intrinsic_store_deref_block_korva) {
      nir_value *value = in->src[1].value;
      if (id == nir_intrinsic_store_deref_block_korva) {
         nir_access_address(&ar, b, in, addr, format, 0, mul, off);
         nir_explicit_io_emit_store(b, in, ar.value, ar.shift, format, modes, mul, off, value, 0);
      } else if (split) {
         const uint32_t mask = nir_intrinsic_write_mask(in);
         for (unsigned i = 0; i < value->num_components; i++) {
            // Components outside the write mask must not be stored, not even with their old value,
            // so no access is emitted for them.
            if (!(mask >> i & 1))
               continue;
            // Each component has its own offset from the same alignment. With mul 16, off 4 and v
            // 4, component 1 has 8 and component 3 has 16 mod 16 = 0.
            const uint32_t align_i = (off + i * v) % mul;
            nir_access_address(&ar, b, in, addr, format, i * v, mul, align_i);
            nir_value *ch = nir_builder_channel_of(b, value, i);
            nir_explicit_io_emit_store(b, in, ar.value, ar.shift, format, modes, mul, align_i,
                                       ch, 1);
         }
      } else {
         nir_access_address(&ar, b, in, addr, format, 0, mul, off);
         nir_explicit_io_emit_store(b, in, ar.value, ar.shift, format, modes, mul, off, value,
                                    nir_intrinsic_write_mask(in));
      }
      // A store has no result, so it can be removed without moving uses. The other accesses have
      // to move theirs first, as is done at the end.
      nir_instr_remove_and_free(&in->insn);
      return;
   }
   nir_value *result;
   if (id == nir_intrinsic_deref_atomic || id == nir_intrinsic_deref_atomic_swap) {
      nir_access_address(&ar, b, in, addr, format, 0, mul, off);
      result = nir_explicit_io_emit_atomic(b, in, ar.value, ar.shift, format, modes);
   } else if (split && id == nir_intrinsic_load_deref) {
      // The widest vector has 16 components.
      nir_value *comps[16];
      const unsigned n = in->def.num_components;
      for (unsigned i = 0; i < n; i++) {
         const uint32_t align_i = (off + i * v) % mul;
         nir_access_address(&ar, b, in, addr, format, i * v, mul, align_i);
         comps[i] = nir_explicit_io_emit_load(b, in, ar.value, ar.shift, format, modes, mul,
                                              align_i, 1);
      }
      result = n == 1 ? comps[0] : nir_builder_alu_src_array(b, nir_vec_op_for_width(n), comps);
   } else {
      nir_access_address(&ar, b, in, addr, format, 0, mul, off);
      result = nir_explicit_io_emit_load(b, in, ar.value, ar.shift, format, modes, mul, off,
                                         in->def.num_components);
   }
   nir_value_move_all_uses(&in->def, result);
   nir_instr_remove_and_free(&in->insn);
}

namespace {

bool is_access(uint32_t id)
{
   return id == nir_intrinsic_load_deref || id == nir_intrinsic_load_deref_block_korva ||
          id == nir_intrinsic_store_deref || id == nir_intrinsic_store_deref_block_korva ||
          id == nir_intrinsic_deref_atomic || id == nir_intrinsic_deref_atomic_swap;
}

// Number of elements of a run-time sized array that fit between its start and the end of the
// buffer. Callers must not pass the generic format, which holds neither a size nor a buffer index.
void lower_array_length(nir_build_ctx *b, nir_intrinsic_insn *in, nir_deref_insn *deref,
                        nir_addr_format format)
{
   nir_builder_set_cursor(b, nir_insert_after_instr, &in->insn);
   nir_value *addr = in->src[0].value;
   nir_value *offset, *size;
   // These formats carry the buffer size in the address, so no query is needed. For the others the
   // index is taken out of the address and the size is asked for.
   if (format == nir_addr_format_global64_offset32 || format == nir_addr_format_global64_bounded) {
      offset = nir_builder_channel_of(b, addr, 3);
      size = nir_builder_channel_of(b, addr, 2);
   } else {
      nir_value *index;
      if (format == nir_addr_format_index_offset32) {
         offset = nir_builder_channel_of(b, addr, 1);
         index = nir_builder_channel_of(b, addr, 0);
      } else if (format == nir_addr_format_index_offset32_packed64) {
         offset = alu1(b, nir_op_unpack_64_2x32_split_x, addr);
         index = alu1(b, nir_op_unpack_64_2x32_split_y, addr);
      } else {
         offset = nir_builder_channel_of(b, addr, 2);
         const nir_scalar_pick xy[2] = {{addr, 0}, {addr, 1}};
         index = nir_builder_vec_from_scalars(b, xy, 2);
      }
      nir_intrinsic_insn *q = nir_intrinsic_alloc(b->shader, nir_intrinsic_get_ssbo_size);
      q->src[0].value = index;
      nir_intrinsic_set_access(q, nir_intrinsic_access(in));
      nir_value_setup(&q->insn, &q->def, 1, 32);
      nir_builder_emit_instr(b, &q->insn);
      size = &q->def;
   }
   // Saturating, so that an array starting beyond the end of the buffer has length 0 and not a
   // huge wrapped value.
   nir_value *remaining = alu2(b, nir_op_usub_sat, size, offset);
   const uint32_t stride = (uint32_t)(deref->type->explicit_stride & 0xffffffffu);
   nir_value *count = remaining;
   // Incomplete elements do not count: size 100, offset 16 and stride 16 leave 84 bytes, and 84 >>
   // 4 gives 5. With a stride of 0 or 1 the number of bytes is the result.
   if (stride > 1 && !(stride & (stride - 1)))
      count = alu2(b, nir_op_ushr, remaining, nir_builder_imm_int(b, __builtin_ctz(stride), 32));
   else if (stride > 1)
      count = alu2(b, nir_op_udiv, remaining, nir_builder_imm_int(b, stride, 32));
   nir_value_move_all_uses(&in->def, count);
   nir_instr_remove_and_free(&in->insn);
}

// Returns whether anything changed. On success `i` has usually been freed, so the caller must not
// touch it afterwards.
bool lower_insn(nir_build_ctx *b, nir_insn *i, uint32_t modes, nir_addr_format format, bool saturate)
{
   if (i->kind == nir_insn_deref) {
      nir_deref_insn *d = nir_insn_as_deref(i);
      if (!(d->modes & modes))
         return false;
      const unsigned k = glsl_get_base_kind(d->type);
      // Samplers and textures among the uniforms are not memory that can be loaded from an
      // address, so their derefs are left as they are.
      if ((d->modes & nir_var_uniform) && (k == GLSL_TYPE_SAMPLER || k == GLSL_TYPE_TEXTURE))
         return false;
      // Usual for derefs whose accesses were rebuilt from the chain: by the time the walk reaches
      // them nothing reads them, and no address needs to be computed.
      if (!nir_value_has_uses(&d->def)) {
         nir_instr_remove_and_free(i);
         return true;
      }
      nir_builder_set_cursor(b, nir_insert_after_instr, i);
      // The parent is normally still a deref at this point. It is visited later and then replaced
      // by its own address, which completes the arithmetic emitted here. A variable has no parent
      // and starts the address itself.
      nir_value *parent = d->deref_type == nir_deref_type_var ? nullptr : d->parent.value;
      nir_value *addr = saturate && parent ? nir_explicit_io_deref_address_saturating(b, d, parent, format)
                                           : nir_explicit_io_deref_address(b, d, parent, format);
      nir_value_move_all_uses(&d->def, addr);
      nir_instr_remove_and_free(i);
      return true;
   }
   if (i->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
   const uint32_t id = in->intrinsic;
   // Handled before the general test below because the payload is source 1 here, not source 0.
   if (id == nir_intrinsic_launch_mesh_workgroups_with_payload_deref) {
      if (!(modes & nir_var_mem_task_payload))
         return false;
      nir_deref_insn *d = nir_value_deref(in->src[1].value);
      nir_variable *var = d ? root_var(d) : nullptr;
      // The launch needs the size of the payload variable, so without one the instruction is left
      // alone.
      if (!var)
         return false;
      nir_builder_set_cursor(b, nir_insert_before_instr, i);
      nir_intrinsic_insn *l = nir_intrinsic_alloc(b->shader, nir_intrinsic_launch_mesh_workgroups);
      l->src[0].value = in->src[0].value;
      nir_intrinsic_set_base(l, (var->data.io_flags & NIR_VAR_IO_EXPLICIT_LOCATION) ? 1 : 0);
      nir_intrinsic_set_range(l, glsl_type_explicit_size(var->type, false));
      nir_builder_emit_instr(b, &l->insn);
      nir_instr_remove_and_free(i);
      return true;
   }
   // Intrinsics without sources must be sorted out before source 0 is read.
   if (nir_intrinsic_table[id].num_srcs == 0)
      return false;
   nir_deref_insn *d = nir_value_deref(in->src[0].value);
   if (!d || !(d->modes & modes))
      return false;
   if (is_access(id)) {
      nir_explicit_io_lower_access(b, in, in->src[0].value, format);
      return true;
   }
   if (id == nir_intrinsic_deref_buffer_array_length) {
      if (format == nir_addr_format_generic62)
         return false;
      lower_array_length(b, in, d, format);
      return true;
   }
   if (id == nir_intrinsic_deref_mode_is) {
      // For plain global formats the address does not tell the mode, so the question is kept and
      // only changes to the variant that takes an address. The deref in its source becomes that
      // address later in the walk.
      if (format <= nir_addr_format_global64_bounded) {
         in->intrinsic = nir_intrinsic_addr_mode_is;
         return true;
      }
      nir_builder_set_cursor(b, nir_insert_after_instr, i);
      nir_value *check = nir_addr_mode_check(b, in->src[0].value, format,
                                             nir_intrinsic_memory_modes(in));
      nir_value_move_all_uses(&in->def, check);
      nir_instr_remove_and_free(i);
      return true;
   }
   return false;
}

} // namespace

namespace {

// Whether lower_insn may change anything in the body: everything it lowers is a deref of the
// modes or reads one, but for the payload launch of task shaders.
bool has_lowering(nir_func_body *impl, uint32_t modes)
{
   const bool payload = (modes & nir_var_mem_task_payload) != 0;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      for (nir_insn *i = nir_block_first_insn(block); i; i = nir_insn_next(i)) {
         if (i->kind == nir_insn_deref && (nir_insn_as_deref(i)->modes & modes))
            return true;
         if (payload && i->kind == nir_insn_intrinsic &&
             nir_insn_as_intrinsic(i)->intrinsic ==
                nir_intrinsic_launch_mesh_workgroups_with_payload_deref)
            return true;
      }
   return false;
}

bool explicit_io(nir_shader_ir *shader, uint32_t modes, nir_addr_format format, bool saturate)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // Bodies without work skip the builder and the instruction list, and keep all their
      // metadata.
      if (!has_lowering(impl, modes)) {
         nir_impl_settle_metadata(false, impl, nir_md_all);
         continue;
      }
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      bool body_progress = false;
      // Last to first, so that every access is lowered while its chain still stands and the
      // derefs become addresses after their last use. The order is taken before anything
      // changes: lowering may split blocks.
      std::vector<nir_insn *> order;
      // Instructions created during lowering are not in this list and are not visited by this run.
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) { order.push_back(i); });
      for (auto it = order.rbegin(); it != order.rend(); ++it)
         body_progress |= lower_insn(&b, *it, modes, format, saturate);
      // Bounds tests and mode checks add blocks, so after a change no analysis result is kept.
      nir_impl_settle_metadata(body_progress, impl, body_progress ? nir_md_none : nir_md_all);
      progress |= body_progress;
   }
   return progress;
}

} // namespace

bool nir_pass_explicit_io(nir_shader_ir *shader, uint32_t modes, nir_addr_format format)
{
   return explicit_io(shader, modes, format, false);
}

// Differs from nir_pass_explicit_io only in how a deref with a parent is turned into an address;
// the accesses themselves are lowered the same way.
bool nir_pass_explicit_io_saturating(nir_shader_ir *shader, uint32_t modes, nir_addr_format format)
{
   return explicit_io(shader, modes, format, true);
}
