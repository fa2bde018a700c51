// Constant local arrays to constant data or arithmetic. A scan of the entry point finds the
// function-local variables that are stored only with constants, in one block that dominates
// every read; their bytes are collected into a data image. Small compressible arrays become
// arithmetic on the index, larger ones bytes of the shader's constant data, identical images
// stored once.
#include "compiler/ir/opt/nir_constant_locals.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir_const.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/mem/memctx.h"

namespace {

bool is_numeric_scalar(const glsl_type *t)
{
   return t->vector_elements == 1 && t->matrix_columns <= 1 && glsl_base_kind_is_numeric(t->base_kind);
}

bool is_bool_kind(const glsl_type *t)
{
   return glsl_type_scalar_of(t)->base_kind == GLSL_TYPE_BOOL;
}

// The bits of one component in the IR (booleans: 1) and its bytes in the data image (booleans: 4).
unsigned component_bits(const glsl_type *t)
{
   return is_bool_kind(t) ? 1 : glsl_base_kind_bit_size(glsl_type_scalar_of(t)->base_kind);
}
unsigned component_bytes(const glsl_type *t)
{
   const unsigned bits = component_bits(t);
   return bits == 1 ? 4 : bits / 8;
}

nir_func_body *entry_point(nir_shader_ir *shader)
{
   nir_func_body *impl = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (f->is_entrypoint && f->impl)
         impl = f->impl;
   }
   return impl;
}

struct pass_state {
   nir_shader_ir *shader;
   nir_func_body *impl;
   glsl_size_align_cb layout;
   std::vector<nir_const_var_info> records;
   void *ctx;
};

// The record of the variable at the root of a function-temporary chain, or null.
nir_const_var_info *record_of(pass_state *st, nir_value *deref_value)
{
   nir_deref_insn *d = nir_value_deref(deref_value);
   if (!d || (d->modes & ~(uint32_t)nir_var_function_temp) || !d->modes)
      return nullptr;
   for (; d; d = nir_deref_parent(d)) {
      if (d->deref_type == nir_deref_type_var) {
         nir_variable *v = d->var;
         if (v->index < st->records.size() && st->records[v->index].var == v)
            return &st->records[v->index];
         return nullptr;
      }
      if (d->deref_type == nir_deref_type_cast && !nir_value_deref(d->parent.value))
         return nullptr;
   }
   return nullptr;
}

void write_component(uint8_t *dst, const glsl_type *type, nir_const_slot value, unsigned bits)
{
   if (is_bool_kind(type)) {
      const uint32_t word = nir_const_slot_zext(value, bits) ? 0xffffffffu : 0;
      memcpy(dst, &word, 4);
      return;
   }
   const uint64_t v = nir_const_slot_zext(value, bits);
   memcpy(dst, &v, component_bytes(type)); // little-endian: the low bytes
}

void scan_store(pass_state *st, nir_const_var_info *r, nir_intrinsic_insn *store)
{
   nir_value *value = store->src[1].value;
   const bool constant = nir_value_producer(value)->kind == nir_insn_load_const;
   if (!r->store_block) {
      r->store_block = store->insn.block;
      if (!constant || r->is_read)
         r->is_candidate = 0;
   } else if (!constant || r->is_read || store->insn.block != r->store_block) {
      r->is_candidate = 0;
   }
   nir_deref_insn *d = nir_value_deref(store->src[0].value);
   if (r->is_candidate && nir_deref_has_indirect(d))
      r->is_candidate = 0;
   if (!r->is_candidate)
      return;
   if (!r->data) {
      uint32_t align;
      st->layout(r->var->type, &r->size, &align);
      r->data = (uint8_t *)memctx_zalloc(st->ctx, r->size ? r->size : 1);
      if (!r->data) {
         r->is_candidate = 0;
         return;
      }
   }
   const uint32_t offset = nir_deref_constant_byte_offset(d, st->layout);
   if (offset >= r->size)
      return; // past the end: dropped from the image
   const nir_const_slot *k = nir_value_constant_slots(value);
   const unsigned n = std::min<unsigned>(std::max<unsigned>(d->type->vector_elements, 1), value->num_components);
   const unsigned bytes = component_bytes(d->type);
   const uint32_t mask = nir_intrinsic_write_mask(store);
   for (unsigned c = 0; c < n; c++) {
      const uint64_t at = (uint64_t)offset + (uint64_t)c * bytes;
      if ((mask >> c & 1) && at + bytes <= r->size)
         write_component(r->data + at, d->type, k[c], value->bit_size);
   }
}

void scan(pass_state *st)
{
   for (nir_bblock *block = nir_impl_entry_block(st->impl); block; block = nir_block_walk_next(block)) {
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
         if (insn->kind == nir_insn_deref) {
            nir_deref_insn *d = nir_insn_as_deref(insn);
            if (d->deref_type == nir_deref_type_var && nir_var_mode(&d->var->data) == nir_var_function_temp &&
                nir_deref_has_complex_use(d, 0))
               if (nir_const_var_info *r = record_of(st, &d->def))
                  r->is_candidate = 0;
            continue;
         }
         if (insn->kind != nir_insn_intrinsic)
            continue;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         if (in->intrinsic == nir_intrinsic_load_deref) {
            nir_const_var_info *r = record_of(st, in->src[0].value);
            if (!r || !r->is_candidate)
               continue;
            if (!r->store_block || !nir_dom_tree_contains(r->store_block, block))
               r->is_candidate = 0;
            r->is_read = 1;
            const nir_deref_insn *d = nir_value_deref(in->src[0].value);
            const nir_deref_insn *parent = nir_deref_parent(d);
            if (d->deref_type != nir_deref_type_array || !parent || parent->deref_type != nir_deref_type_var)
               r->loads_whole_elements = 0;
         } else if (in->intrinsic == nir_intrinsic_store_deref) {
            if (nir_const_var_info *r = record_of(st, in->src[0].value); r && r->is_candidate)
               scan_store(st, r, in);
         } else if (in->intrinsic == nir_intrinsic_copy_deref) {
            // A copy reads or writes the whole variable behind the scan's back: the variable
            // stays as it is.
            for (unsigned s = 0; s < 2; s++)
               if (nir_const_var_info *r = record_of(st, in->src[s].value))
                  r->is_candidate = 0;
         }
      }
   }
}

// ---- Compression ---------------------------------------------------------------------------

int64_t sign_extend(uint64_t v, unsigned bits)
{
   if (bits >= 64)
      return (int64_t)v;
   const unsigned shift = 64 - bits;
   return (int64_t)(v << shift) >> shift;
}

unsigned bit_length(uint64_t v)
{
   return v ? 64 - (unsigned)__builtin_clzll(v) : 0;
}

bool two_values(const std::vector<int64_t> &val, nir_const_table_desc *t)
{
   const unsigned L = (unsigned)val.size();
   const int64_t a = val[0];
   int64_t b = 0;
   bool have_b = false;
   uint64_t mask = 0;
   for (unsigned i = 1; i < L; i++) {
      if (val[i] == a)
         continue;
      if (!have_b) {
         b = val[i];
         have_b = true;
      } else if (val[i] != b) {
         return false;
      }
      mask |= UINT64_C(1) << i;
   }
   t->kind = nir_const_table_two_values;
   t->entry_bits = 1;
   t->table_bits = L <= 32 ? 32 : 64;
   t->base = b;
   t->other = (uint64_t)a;
   if (L < 2u * (unsigned)__builtin_popcountll(mask)) {
      const uint64_t all = L >= 64 ? ~UINT64_C(0) : (UINT64_C(1) << L) - 1;
      mask = ~mask & all;
      t->base = a;
      t->other = (uint64_t)b;
   }
   t->table = mask;
   return true;
}

bool pack_integers(const std::vector<int64_t> &val, uint32_t kind, nir_const_table_desc *t)
{
   const unsigned L = (unsigned)val.size();
   const int64_t m = *std::min_element(val.begin(), val.end());
   unsigned w = 0;
   for (int64_t v : val)
      w = std::max(w, bit_length((uint64_t)v - (uint64_t)m));
   unsigned entry = 1;
   if (w >= 2)
      while (entry < w)
         entry *= 2;
   if ((uint64_t)L * entry > 64)
      return false;
   uint64_t table = 0;
   for (unsigned i = 0; i < L; i++)
      table |= ((uint64_t)val[i] - (uint64_t)m) << (i * entry);
   const uint32_t divisor = (uint32_t)t->other;
   t->kind = kind;
   t->table = table;
   t->entry_bits = entry;
   t->table_bits = L * entry <= 32 ? 32 : 64;
   t->base = m;
   t->other = kind == nir_const_table_scaled_float ? divisor : 0;
   return true;
}

// The value as an E-bit float, rounded, then read back exactly.
double round_to(double v, unsigned bits)
{
   return nir_const_value_to_double(nir_const_value_make_float(v, bits), bits);
}

bool scaled_floats(const std::vector<int64_t> &val, unsigned bits, std::vector<int64_t> *q, uint32_t *d)
{
   uint32_t denominator = 1;
   std::vector<double> f(val.size());
   for (size_t i = 0; i < val.size(); i++) {
      nir_const_slot s;
      s.u64 = (uint64_t)val[i];
      f[i] = nir_const_value_to_double(s, bits);
      if (!(f[i] >= -255.0 && f[i] <= 255.0))
         return false;
      uint32_t k = 1;
      while (k <= 16 && f[i] * k != (double)(int64_t)(f[i] * k))
         k *= 2;
      if (k > 16)
         return false;
      denominator = std::max(denominator, k);
   }
   const double inverse = round_to(1.0 / denominator, bits);
   q->resize(val.size());
   for (size_t i = 0; i < val.size(); i++) {
      (*q)[i] = (int64_t)round_to(f[i] * denominator, bits);
      const double back = round_to(round_to((double)(*q)[i], bits) * inverse, bits);
      nir_const_slot orig;
      orig.u64 = (uint64_t)val[i];
      // Bit for bit: -0.0 comes back as +0.0 and fails, as do NaNs and infinities above.
      if (nir_const_slot_zext(nir_const_value_make_float(back, bits), bits) != nir_const_slot_zext(orig, bits))
         return false;
   }
   *d = denominator;
   return true;
}

// ---- Rewriting -----------------------------------------------------------------------------

nir_value *imm(nir_build_ctx *b, uint64_t v, unsigned bits)
{
   return nir_builder_imm_int(b, v, bits);
}

nir_value *convert(nir_build_ctx *b, nir_value *v, nir_alu_type_code src, nir_alu_type_code dst)
{
   if (src == dst)
      return v;
   return nir_builder_alu_1src(b, nir_conversion_opcode(src, dst, 0), v);
}

nir_value *table_value(nir_build_ctx *b, const nir_const_table_desc *t, nir_value *x,
                       const glsl_type *scalar)
{
   const unsigned e = component_bits(scalar);
   if (t->kind == nir_const_table_two_values) {
      nir_value *cond;
      if (__builtin_popcountll(t->table) == 1) {
         cond = nir_builder_alu_2src(b, nir_op_ieq, x, imm(b, (uint64_t)__builtin_ctzll(t->table), 32));
      } else {
         nir_value *s = nir_builder_alu_2src(b, nir_op_ushr, imm(b, t->table, t->table_bits), x);
         s = nir_builder_alu_2src(b, nir_op_iand, s, imm(b, 1, t->table_bits));
         cond = nir_builder_alu_2src(b, nir_op_ine, s, imm(b, 0, t->table_bits));
      }
      return nir_builder_alu_3src(b, nir_op_bcsel, cond, imm(b, (uint64_t)t->base, e),
                                  imm(b, t->other, e));
   }
   nir_value *shift = nir_build_mul_imm(b, x, t->entry_bits);
   nir_value *s = nir_builder_alu_2src(b, nir_op_ushr, imm(b, t->table, t->table_bits), shift);
   if (t->entry_bits < t->table_bits)
      s = nir_builder_alu_2src(b, nir_op_iand, s, imm(b, (UINT64_C(1) << t->entry_bits) - 1, t->table_bits));
   if (s->bit_size == 64)
      s = nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_x, s);
   const bool kind1 = t->kind == nir_const_table_scaled_float;
   if ((e <= 32 || kind1) && (uint32_t)t->base)
      s = nir_builder_alu_2src(b, nir_op_iadd, s, imm(b, (uint32_t)t->base, 32));
   if (!kind1) {
      if (e == 64) {
         s = convert(b, s, nir_type_uint32, nir_type_uint64);
         if (t->base)
            s = nir_builder_alu_2src(b, nir_op_iadd, s, imm(b, (uint64_t)t->base, 64));
         return s;
      }
      return convert(b, s, nir_type_uint32, (nir_alu_type_code)(nir_type_uint | e));
   }
   const nir_alu_type_code from = t->base < 0 ? nir_type_int32 : nir_type_uint32;
   s = convert(b, s, from, (nir_alu_type_code)(nir_type_float | e));
   const uint32_t d = (uint32_t)t->other;
   if (d != 1)
      s = nir_builder_alu_2src(b, nir_op_fmul, s, nir_builder_imm_float(b, 1.0 / d, e));
   return s;
}

// Removes the chain's derefs that nothing uses any more (the removal walks up to the root).
void drop_chain(nir_value *v)
{
   nir_deref_drop_if_unused(nir_value_deref(v));
}

void rewrite_compressed_load(pass_state *st, nir_intrinsic_insn *load, const nir_const_var_info *r)
{
   nir_build_ctx b = nir_builder_at(st->impl, nir_insert_after_instr, &load->insn);
   b.fold_constants = false;
   nir_deref_insn *d = nir_value_deref(load->src[0].value);
   nir_value *x = d->arr.index.value;
   if (x->bit_size != 32)
      x = convert(&b, x, nir_type_uint | x->bit_size, nir_type_uint32);
   const glsl_type *element = glsl_type_element_of(r->var->type);
   nir_scalar_pick picks[16];
   nir_value *result = nullptr;
   for (unsigned c = 0; c < r->component_count; c++) {
      nir_value *v = table_value(&b, &r->components[c], x, element);
      picks[c] = {v, 0};
      result = v;
   }
   if (r->component_count > 1)
      result = nir_builder_vec_from_scalars(&b, picks, r->component_count);
   nir_value_move_all_uses(&load->def, result);
   nir_instr_detach(&load->insn);
   drop_chain(load->src[0].value);
}

void rewrite_stored_load(pass_state *st, nir_intrinsic_insn *load, const nir_const_var_info *r)
{
   nir_build_ctx b = nir_builder_at(st->impl, nir_insert_after_instr, &load->insn);
   b.fold_constants = false;
   nir_deref_insn *d = nir_value_deref(load->src[0].value);
   nir_value *offset = nir_deref_build_byte_offset(&b, d, st->layout);
   if (offset->bit_size != 32)
      offset = convert(&b, offset, nir_type_uint | offset->bit_size, nir_type_uint32);
   const bool boolean = is_bool_kind(d->type);
   const unsigned bits = boolean ? 32 : component_bits(d->type);
   const unsigned n = std::max<unsigned>(d->type->vector_elements, 1);
   uint32_t size, align;
   st->layout(d->type, &size, &align);
   nir_intrinsic_insn *lc = nir_intrinsic_alloc(st->shader, nir_intrinsic_load_constant);
   lc->src[0].value = offset;
   lc->num_components = (uint8_t)n;
   nir_intrinsic_set_base(lc, (uint32_t)r->var->data.location);
   nir_intrinsic_set_range(lc, r->size);
   nir_intrinsic_set_access(lc, 0);
   nir_intrinsic_set_align_mul(lc, align ? align : 1);
   nir_intrinsic_set_align_offset(lc, 0);
   nir_value_setup(&lc->insn, &lc->def, n, bits);
   nir_builder_emit_instr(&b, &lc->insn);
   nir_value *result = &lc->def;
   if (boolean)
      result = nir_builder_alu_1src(&b, nir_op_b2b1, result);
   nir_value_move_all_uses(&load->def, result);
   nir_instr_detach(&load->insn);
   drop_chain(load->src[0].value);
}

void rewrite(pass_state *st)
{
   for (nir_bblock *block = nir_impl_entry_block(st->impl); block; block = nir_block_walk_next(block)) {
      for (nir_insn *insn = nir_block_first_insn(block), *next; insn; insn = next) {
         next = nir_insn_next(insn);
         if (insn->kind == nir_insn_deref) {
            nir_deref_insn *d = nir_insn_as_deref(insn);
            nir_const_var_info *r = d->modes == nir_var_function_temp ? record_of(st, &d->def) : nullptr;
            if (r && r->is_candidate) {
               // Dropping may take parents that come before; the next instruction stays.
               nir_deref_drop_if_unused(d);
            }
            continue;
         }
         if (insn->kind != nir_insn_intrinsic)
            continue;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         if (in->intrinsic != nir_intrinsic_load_deref && in->intrinsic != nir_intrinsic_store_deref)
            continue;
         nir_const_var_info *r = record_of(st, in->src[0].value);
         if (!r || !r->is_candidate)
            continue;
         if (in->intrinsic == nir_intrinsic_store_deref) {
            nir_instr_detach(&in->insn);
            drop_chain(in->src[0].value);
         } else if (r->is_compressible) {
            rewrite_compressed_load(st, in, r);
         } else {
            rewrite_stored_load(st, in, r);
         }
      }
   }
}

// Decides what becomes of each record (sorted); returns the new constant-data size.
uint32_t decide(pass_state *st, uint32_t threshold, bool *any)
{
   uint32_t data_size = st->shader->constant_data_size;
   const nir_const_var_info *prev = nullptr;
   for (nir_const_var_info &r : st->records) {
      if (r.size == 0)
         r.is_candidate = 0;
      if (r.is_candidate) {
         nir_const_array_compress(st->shader->options, &r, st->layout);
         if (!r.loads_whole_elements)
            r.is_compressible = 0;
         uint32_t size, align;
         st->layout(r.var->type, &size, &align);
         if (r.size > threshold) {
            if (!r.is_read) {
               r.is_candidate = 0;
            } else if (!r.is_compressible) {
               // Share only with a record that holds bytes of the constant data: one turned
               // into arithmetic has no location to share.
               if (prev && prev->is_candidate && prev->has_storage && prev->size == r.size &&
                   !memcmp(prev->data, r.data, r.size)) {
                  r.var->data.location = prev->var->data.location;
                  r.shares_previous = 1;
               } else {
                  const uint32_t a = align ? align : 1;
                  const uint32_t at = (data_size + a - 1) / a * a;
                  r.var->data.location = (int32_t)at;
                  data_size = at + r.size;
               }
               r.has_storage = 1;
            }
         } else if (!r.is_compressible || !r.is_read) {
            r.is_candidate = 0;
         }
      }
      *any |= r.is_candidate;
      prev = &r;
   }
   return data_size;
}

} // namespace

int nir_const_var_info_compare(const nir_const_var_info *a, const nir_const_var_info *b)
{
   if (a->is_candidate != b->is_candidate)
      return a->is_candidate < b->is_candidate ? -1 : 1;
   if (a->size != b->size)
      return a->size < b->size ? -1 : 1;
   if (!a->size)
      return 0;
   return memcmp(a->data, b->data, a->size);
}

void nir_const_array_compress(const nir_compiler_options *options, nir_const_var_info *info,
                              glsl_size_align_cb layout)
{
   info->is_compressible = 0;
   const glsl_type *type = info->var->type;
   if (!glsl_type_is_array(type))
      return;
   const glsl_type *element = glsl_type_element_of(type);
   if (!is_numeric_scalar(element) && !glsl_type_is_numeric_vector(element))
      return;
   const unsigned L = glsl_type_length(type);
   if (L < 4 || L > 64)
      return;
   const unsigned e = component_bits(element);
   const unsigned bytes = component_bytes(element);
   uint32_t esize, ealign;
   layout(element, &esize, &ealign);
   const uint32_t stride = ealign ? (esize + ealign - 1) / ealign * ealign : esize;
   const unsigned n = std::max<unsigned>(element->vector_elements, 1);
   if ((uint64_t)(L - 1) * stride + n * bytes > info->size)
      return;
   const bool boolean = is_bool_kind(element);
   info->component_count = n;
   for (unsigned c = 0; c < n; c++) {
      std::vector<int64_t> val(L);
      for (unsigned i = 0; i < L; i++) {
         uint64_t raw = 0;
         memcpy(&raw, info->data + (size_t)i * stride + c * bytes, bytes);
         val[i] = boolean ? (raw != 0) : sign_extend(raw, e);
      }
      nir_const_table_desc *t = &info->components[c];
      *t = {};
      if (two_values(val, t))
         continue;
      std::vector<int64_t> q;
      uint32_t d = 1;
      const bool float_kind = glsl_type_scalar_of(element)->base_kind == GLSL_TYPE_FLOAT ||
                              glsl_type_scalar_of(element)->base_kind == GLSL_TYPE_DOUBLE ||
                              glsl_type_scalar_of(element)->base_kind == GLSL_TYPE_FLOAT16;
      const bool try_float = (e == 32 || e == 64 || (e == 16 && options && options->fp16_constant_tables)) &&
                             float_kind;
      if (try_float && scaled_floats(val, e, &q, &d)) {
         t->other = d;
         if (!pack_integers(q, nir_const_table_scaled_float, t))
            return;
         continue;
      }
      if (!pack_integers(val, nir_const_table_packed_int, t))
         return;
   }
   info->is_compressible = 1;
}

bool nir_pass_constant_locals_to_data(nir_shader_ir *shader, glsl_size_align_cb layout,
                                      uint32_t threshold)
{
   nir_func_body *impl = entry_point(shader);
   uint32_t count = 0;
   if (impl)
      for (nir_seq_link *l = nir_seq_list_first(&impl->locals); l; l = nir_seq_link_next(l))
         nir_link_owner<nir_variable>(l)->index = count++;
   if (!count) {
      nir_shader_settle_without_progress(shader);
      return false;
   }
   pass_state st;
   st.shader = shader;
   st.impl = impl;
   st.layout = layout ? layout : glsl_type_natural_size_align;
   st.ctx = memctx_create(nullptr);
   st.records.resize(count);
   for (nir_seq_link *l = nir_seq_list_first(&impl->locals); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      nir_const_var_info &r = st.records[v->index];
      r = {};
      r.var = v;
      r.is_candidate = 1;
      r.loads_whole_elements = 1;
   }
   nir_impl_ensure_metadata(impl, nir_md_dominators);
   scan(&st);
   std::sort(st.records.begin(), st.records.end(),
             [](const nir_const_var_info &a, const nir_const_var_info &b) {
                return nir_const_var_info_compare(&a, &b) < 0;
             });
   for (uint32_t i = 0; i < count; i++)
      st.records[i].var->index = i;
   bool any = false;
   const uint32_t data_size = decide(&st, threshold, &any);
   if (any && data_size > shader->constant_data_size) {
      void *grown = memctx_realloc_zeroed(shader, shader->constant_data, shader->constant_data_size, data_size);
      if (!grown) {
         any = false; // nothing changed yet: leave every variable alone
      } else {
         shader->constant_data = grown;
         shader->constant_data_size = data_size;
         for (const nir_const_var_info &r : st.records)
            if (r.is_candidate && r.has_storage && !r.shares_previous)
               memcpy((uint8_t *)grown + r.var->data.location, r.data, r.size);
      }
   }
   if (!any) {
      nir_shader_settle_without_progress(shader);
      memctx_free(st.ctx);
      return false;
   }
   rewrite(&st);
   for (const nir_const_var_info &r : st.records)
      if (r.is_candidate)
         nir_seq_link_remove(&r.var->link);
   memctx_free(st.ctx);
   nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   return true;
}
