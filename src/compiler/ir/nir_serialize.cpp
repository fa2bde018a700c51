// Writing a shader IR, or one function, into the binary form.
#include "compiler/ir/nir_serialize.h"

#include <cstring>
#include <vector>

#include "compiler/ir/glsl_type_encoding.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_serialize_format.h"
#include "util/containers/hash_table.h"
#include "util/log/printf_registry.h"

using namespace nir_serial;

namespace {

// Flattens a shader IR, or one function, into a blob in a single forward walk. Each variable,
// function, block and value takes the next number as it is written, and later references look that
// number up, so the order of the walk is part of the format. Phi sources may point ahead, so their
// words are reserved and patched once the function body is complete. The context also remembers
// the last type, variable data and ALU header, which lets a repeat be written in fewer bytes.
// Failures only mark the blob and writing goes on, so callers must check the mark before using the
// result.
struct pending_phi {
   // Position of the first of two adjacent reserved words: the value's number goes here and the
   // predecessor block's number four bytes later.
   uint32_t offset;
   const nir_value *value;
   const nir_bblock *pred;
};

// One context serves one blob. Its numbering and its "last" fields run on across variables,
// functions and blocks, so skipping or reordering a write changes how everything after it is
// encoded.
struct nir_serial_write_ctx {
   blob_buffer *blob;
   const nir_shader_ir *shader;
   // Object (value, block, variable, function) to its number: an open-addressing table,
   // which allocates nothing per object.
   util_hashmap index;
   // Number for the next object. It doubles as the count of objects so far, which the entry points
   // patch into the first word they reserved.
   uint32_t next_index = 0;
   // Neither strip nor keep_debug has an initializer, so whoever creates the context must set both
   // before the first write.
   bool strip;
   bool keep_debug;
   // Shared by variables and cast derefs: a cast can omit its type because the last variable
   // written had the same one.
   const glsl_type *last_type = nullptr;
   const glsl_type *last_iface = nullptr;
   // The data of the previous variable as it was written, not as it stands in the IR, so deltas
   // are taken against what the blob holds.
   nir_var_data last_data = {};
   // The last ALU header and its place in the blob, kept so that a following identical instruction
   // can raise the repeat count inside it.
   uint32_t last_alu_header = 0, last_alu_offset = 0;
   // Kind of the instruction just written, or -1 at the start of a block, which matches no kind
   // and so prevents sharing an ALU header across blocks.
   int last_kind = -1;
   std::vector<pending_phi> phis;

   nir_serial_write_ctx(blob_buffer *b, const nir_shader_ir *s) : blob(b), shader(s)
   {
      util_hashmap_init_pointer_keyed(&index, nullptr);
   }
   ~nir_serial_write_ctx() { util_hashmap_fini(&index, nullptr); }
   // Copying is disabled because the destructor releases the table; two contexts holding the same
   // table would release it twice.
   nir_serial_write_ctx(const nir_serial_write_ctx &) = delete;
   nir_serial_write_ctx &operator=(const nir_serial_write_ctx &) = delete;

   // IR the form cannot express: the blob is marked failed rather than written wrongly.
   void fail() { blob->out_of_memory = 1; }

   // Gives an object its number. This must happen at the same point of the walk on both the
   // writing and the reading side, since the number itself is not stored with the object.
   uint32_t add(const void *object)
   {
      if (next_index >= MAX_OBJECTS)
         fail();
      // The number is kept in the entry's data pointer, so object 0 has null data. That is why
      // lookup() tests the entry and not its data.
      if (!util_hashmap_insert(&index, object, (void *)(uintptr_t)next_index))
         fail();
      return next_index++;
   }
   // Finds the number of an object already written. An object without one marks the blob failed
   // and yields 0, a placeholder that looks like a valid number, so the mark is the sole sign of
   // the error.
   uint32_t lookup(const void *object)
   {
      const util_hashmap_entry *e = util_hashmap_search(&index, object);
      if (!e) {
         fail();
         return 0;
      }
      return (uint32_t)(uintptr_t)e->data;
   }
   // The number sits above two zero bits. Callers add swizzle or source-kind bits to this word, so
   // the layouts have to be changed together.
   uint32_t src_word(const nir_value *v) { return lookup(v) << 2; }

   void u32(uint32_t v) { blob_buffer_append_u32(blob, v); }
   void u8(uint8_t v) { blob_buffer_append_u8(blob, v); }

   void type(const glsl_type *t) { glsl_type_encode(blob, t); }

   // ---- Variables ---------------------------------------------------------------------------

   void nir_serial_write_constant(const nir_const_init *c, unsigned depth)
   {
      // Bounds the recursion through nested elements. The rest of the constant is not written once
      // the limit is passed, but the blob is already marked.
      if (depth > MAX_CONST_DEPTH) {
         fail();
         return;
      }
      // The whole value array is stored as raw bytes, whatever number of components is in use, so
      // the reader needs the same layout.
      blob_buffer_append_bytes(blob, c->values, sizeof(c->values));
      u32(c->num_elements);
      for (uint32_t i = 0; i < c->num_elements; i++)
         nir_serial_write_constant(c->elements[i], depth + 1);
   }

   void variable(const nir_variable *var)
   {
      // Numbered before its initializers are written. A pointer initializer must name a variable
      // numbered by now, which means an earlier one or this one.
      add(var);
      // The slot count has seven bits in the flag word (4 to 10), so 127 is the largest that fits.
      if (var->num_state_slots > 127)
         fail();
      // Works on a copy, so clearing the location below leaves the IR unchanged.
      nir_var_data data = var->data;
      const uint32_t mode = nir_var_mode(&data);
      // Stripping keeps the location for system values and shader inputs and outputs; for other
      // modes it is zeroed, so shaders differing only there give the same bytes.
      if (strip && mode != nir_var_system_value && mode != nir_var_shader_in &&
          mode != nir_var_shader_out)
         data.location = 0;
      const bool delta = var_data_delta_ok(data, last_data);
      uint32_t flags = 0;
      if (!strip && var->name)
         flags |= 0x1;
      if (var->constant_initializer)
         flags |= 0x2;
      if (var->pointer_initializer)
         flags |= 0x4;
      if (var->interface_type)
         flags |= 0x8;
      flags |= (uint32_t)(var->num_state_slots & 0x7f) << 4;
      flags |= (delta ? 1u : 0u) << 11;
      if (var->type == last_type)
         flags |= 1u << 13;
      // last_iface moves on only when a new interface type is written, so variables without one in
      // between do not break the match.
      if (var->interface_type && var->interface_type == last_iface)
         flags |= 1u << 14;
      if (data.qualifiers & 1)
         flags |= 1u << 15;
      flags |= (uint32_t)var->num_members << 16;
      u32(flags);
      if (!(flags & (1u << 13)))
         type(var->type);
      last_type = var->type;
      if (var->interface_type && !(flags & (1u << 14))) {
         type(var->interface_type);
         last_iface = var->interface_type;
      }
      if (flags & 0x1)
         blob_buffer_append_string(blob, var->name);
      if (delta) {
         // Differences wrap within their fields: 13 bits for location, 2 for the fraction, 16 for
         // the driver location. Going from location 7 to 5 stores 0x1ffe, and from fraction 3 to 0
         // stores 1, since (3 + 1) & 3 is 0.
         const uint32_t dl = (uint32_t)(data.location - last_data.location) & 0x1fff;
         const uint32_t dc =
            (uint32_t)((data.location_frac()) - (last_data.location_frac())) & 3;
         const uint32_t dd = (data.driver_location - last_data.driver_location) & 0xffff;
         u32(dl | dc << 13 | dd << 16);
      } else {
         blob_buffer_append_bytes(blob, &data, sizeof(data));
      }
      last_data = data;
      if (var->num_state_slots)
         blob_buffer_append_bytes(blob, var->state_slots, var->num_state_slots * 8u);
      if (var->constant_initializer)
         nir_serial_write_constant(var->constant_initializer, 0);
      if (var->pointer_initializer)
         u32(lookup(var->pointer_initializer));
      // Member data is stored whole, without deltas, and does not touch last_data, so the next
      // variable is still compared with this variable's own data.
      for (uint32_t m = 0; m < var->num_members; m++) {
         nir_var_data md = var->members[m];
         blob_buffer_append_bytes(blob, &md, sizeof(md));
      }
   }

   void nir_serial_write_var_list(const nir_seq_list *list)
   {
      u32(nir_seq_list_length(list));
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
         variable(nir_link_owner<nir_variable>(l));
   }

   // ---- Functions ---------------------------------------------------------------------------

   void nir_serial_write_function(const nir_func_record *f)
   {
      // The three sizes are stored if at least one is nonzero; otherwise the missing flag stands
      // for all zeros.
      const bool wg = f->workgroup_size[0] || f->workgroup_size[1] || f->workgroup_size[2];
      uint32_t flags = (f->is_entrypoint ? FN_ENTRY : 0) | (f->is_subroutine ? FN_SUBROUTINE : 0) |
                       (!strip && f->name ? FN_NAME : 0) | (f->impl ? FN_BODY : 0) |
                       (f->should_inline ? FN_INLINE : 0) | (f->dont_inline ? FN_NOINLINE : 0) |
                       (f->flag_a ? FN_FLAG_A : 0) | (f->flag_b ? FN_FLAG_B : 0) |
                       (wg ? FN_WORKGROUP : 0) | (f->is_preamble ? FN_PREAMBLE : 0) |
                       (f->is_cmat_callback ? FN_CMAT_CALLBACK : 0);
      u32(flags);
      if (flags & FN_NAME)
         blob_buffer_append_string(blob, f->name);
      if (wg)
         for (uint32_t w : f->workgroup_size)
            u32(w);
      u32(f->driver_attributes);
      u32(f->subroutine_index);
      u32(f->num_subroutine_types);
      for (uint32_t i = 0; i < f->num_subroutine_types; i++)
         type(f->subroutine_types[i]);
      add(f);
      u32(f->num_params);
      for (uint32_t i = 0; i < f->num_params; i++) {
         const nir_func_param *p = &f->params[i];
         const bool named = !strip && p->name;
         // Packs the component count from bit 0, the bit size from bit 8 and three flags from bit
         // 16. An unnamed 32-bit parameter with four components and no other flag gives 0x2004.
         u32(p->num_components | (uint32_t)p->bit_size << 8 | (named ? 1u << 16 : 0) |
             (p->is_return ? 1u << 17 : 0) | (p->is_uniform ? 1u << 18 : 0));
         if (named)
            blob_buffer_append_string(blob, p->name);
         type(p->type);
         if (!mode_encodable(p->mode))
            fail();
         u32(encode_modes(p->mode));
         u32(p->driver_attributes);
      }
   }

   // ---- Instructions ------------------------------------------------------------------------

   void debug_prefix(const nir_insn *insn)
   {
      if (!keep_debug)
         return;
      const nir_debug_prefix *d = nir_insn_debug(const_cast<nir_insn *>(insn));
      const nir_debug_prefix zero = {};
      // An instruction without debug information still gets a full, zeroed prefix, because no
      // per-instruction flag says whether one is there.
      if (!d)
         d = &zero;
      u32(d->line);
      u32(d->column);
      u32(d->spirv_offset);
      u32(d->nir_line);
      u8((d->filename ? 1 : 0) | (d->variable_name ? 2 : 0));
      if (d->filename)
         blob_buffer_append_string(blob, d->filename);
      if (d->variable_name)
         blob_buffer_append_string(blob, d->variable_name);
   }

   // The value description of a header (bits 24-31) and whether a count word follows.
   uint32_t value_bits(const nir_value *v)
   {
      // The component code starts at bit 26 and the bit-size code at bit 29; header fields of the
      // individual kinds must stay below bit 26.
      return comps_code(v->num_components) << 26 | bits_code(v->bit_size) << 29;
   }
   void nir_serial_write_def_header(const nir_value *v)
   {
      // Code 7 is the escape for counts that the code cannot express, and the real count follows
      // in its own word.
      if (comps_code(v->num_components) == 7)
         u32(v->num_components);
      // The result is numbered before the operands are written. Operands must already have
      // numbers, so a value can be used only after its definition, except by a phi.
      add(v);
   }

   // Decides whether operands fit in 16 bits each, with no swizzle word. All numbers given so far
   // must be below 65536, and the swizzles must be nearly plain.
   bool alu_packed(const nir_alu_insn *alu)
   {
      if (next_index >= 65536)
         return false;
      for (unsigned s = 0; s < nir_alu_op_table[alu->op].num_inputs; s++) {
         const unsigned n = nir_alu_src_component_count(alu, s);
         for (unsigned k = 0; k < n; k++) {
            const uint8_t e = alu->src[s].swizzle[k];
            // The header has room for the first swizzle entry of the first two sources, which may
            // be 0 to 3. Every other entry must equal its own position: for source 0, {2, 1} packs
            // but {2, 2} does not.
            if (k == 0 && s < 2 ? e > 3 : e != k)
               return false;
         }
      }
      return true;
   }

   // Writes one instruction, sharing the header with directly preceding ones where possible.
   // Result, float controls and operands are still written per instruction.
   void alu(const nir_alu_insn *alu)
   {
      const nir_alu_op_info *info = &nir_alu_op_table[alu->op];
      const bool packed = alu_packed(alu);
      uint32_t header = nir_insn_alu | (uint32_t)(alu->flags & 3) << 5 | alu->op << 11 |
                        (packed ? 1u << 21 : 0) | value_bits(&alu->def);
      if (packed) {
         header |= (uint32_t)(alu->src[0].swizzle[0] & 3) << 7;
         if (info->num_inputs > 1)
            header |= (uint32_t)(alu->src[1].swizzle[0] & 3) << 9;
      }
      // Bits 22 and 23 count the extra instructions that use the header, so one header covers at
      // most four. Debug prefixes would fall between instructions and the header they share, so
      // sharing is off when they are kept.
      const uint32_t count = (last_alu_header >> 22) & 3;
      if (!keep_debug && last_kind == nir_insn_alu && count < 3 &&
          (last_alu_header & ~(3u << 22)) == header) {
         last_alu_header = header | (count + 1) << 22;
         blob_buffer_patch_u32(blob, last_alu_offset, last_alu_header);
      } else {
         last_alu_offset = blob_buffer_reserve_u32(blob);
         last_alu_header = header;
         blob_buffer_patch_u32(blob, last_alu_offset, header);
      }
      nir_serial_write_def_header(&alu->def);
      if (info->fp_math_ctrl_mask)
         u32(nir_alu_fp_math_ctrl(alu));
      for (unsigned s = 0; s < info->num_inputs; s++) {
         const nir_value *v = alu->src[s].src.value;
         if (packed) {
            blob_buffer_append_u16(blob, (uint16_t)lookup(v));
            continue;
         }
         const unsigned n = nir_alu_src_component_count(alu, s);
         uint32_t word = src_word(v);
         // Up to four entries of two bits go into bits 24 to 31, so the object number has to fit
         // in bits 2 to 23. The swizzle {3, 2, 1, 0} adds 0x1b000000.
         if (v->num_components <= 4 && n <= 4) {
            for (unsigned k = 0; k < n; k++)
               word |= (uint32_t)(alu->src[s].swizzle[k] & 3) << (24 + 2 * k);
            u32(word);
         } else {
            u32(word);
            // Wider sources take four bits per entry, eight entries per word: 5 components need
            // one extra word, 16 need two.
            for (unsigned w = 0; w < (n + 7) / 8; w++) {
               uint32_t entries = 0;
               for (unsigned j = w * 8; j < n && j < w * 8 + 8; j++)
                  entries |= (uint32_t)(alu->src[s].swizzle[j] & 15) << (4 * (j % 8));
               u32(entries);
            }
         }
      }
   }

   void deref(const nir_deref_insn *d)
   {
      uint32_t header = nir_insn_deref | d->deref_type << 4 | value_bits(&d->def);
      uint32_t var_index = 0;
      bool var_in_header = false;
      // Read once, before the result is numbered. Header bit 23 and the operand form below both
      // depend on it, and testing again after next_index has grown could give a different answer.
      const bool packed = next_index < 65536;
      switch (d->deref_type) {
      case nir_deref_type_var:
         var_index = lookup(d->var);
         // A zero field in the header means that the number follows in a separate word. Variable 0
         // must therefore use the separate word too, as must numbers above 65535.
         var_in_header = var_index >= 1 && var_index <= 65535;
         if (var_in_header)
            header |= var_index << 8;
         break;
      case nir_deref_type_cast:
         if (d->type == last_type)
            header |= 1u << 7;
         if (!mode_encodable(d->modes))
            fail();
         header |= encode_modes(d->modes) << 8;
         break;
      case nir_deref_type_array:
      case nir_deref_type_ptr_as_array:
         if (d->arr.in_bounds)
            header |= 1u << 22;
         if (packed)
            header |= 1u << 23;
         break;
      default: break;
      }
      u32(header);
      nir_serial_write_def_header(&d->def);
      switch (d->deref_type) {
      case nir_deref_type_var:
         if (!var_in_header)
            u32(var_index);
         break;
      case nir_deref_type_struct:
         u32(src_word(d->parent.value));
         u32(d->strct_index);
         break;
      case nir_deref_type_cast:
         u32(src_word(d->parent.value));
         u32(d->cast.ptr_stride);
         u32(d->cast.align_mul);
         u32(d->cast.align_offset);
         if (d->type != last_type)
            type(d->type);
         // Updated only after both comparisons, in the header and just above, so that the flag bit
         // and the presence of the type agree.
         last_type = d->type;
         break;
      case nir_deref_type_array:
      case nir_deref_type_ptr_as_array:
         if (packed) {
            blob_buffer_append_u16(blob, (uint16_t)lookup(d->parent.value));
            blob_buffer_append_u16(blob, (uint16_t)lookup(d->arr.index.value));
         } else {
            u32(src_word(d->parent.value));
            u32(src_word(d->arr.index.value));
         }
         break;
      default: u32(src_word(d->parent.value)); break;
      }
   }

   void tex(const nir_tex_insn *t)
   {
      // Values too large for their fields are masked below so that they cannot spill into
      // neighbouring bits, and the blob is marked failed.
      if (t->num_srcs > TEX_NUM_SRCS_MASK || t->op > TEX_OP_MASK)
         fail();
      u32(nir_insn_tex | (t->num_srcs & TEX_NUM_SRCS_MASK) << TEX_NUM_SRCS_SHIFT |
          (t->op & TEX_OP_MASK) << TEX_OP_SHIFT | value_bits(&t->def));
      nir_serial_write_def_header(&t->def);
      u32(t->texture_index);
      u32(t->sampler_index);
      u32(t->backend_flags);
      // Present for this operation alone; no flag is needed because the operation is already in
      // the header.
      if (t->op == nir_texop_tg4)
         blob_buffer_append_bytes(blob, t->tg4_offsets, sizeof(t->tg4_offsets));
      u32((t->sampler_dim & 0xf) | (uint32_t)t->dest_type << 4 | (t->coord_components & 7) << 12 |
          (t->is_array ? 1u << 15 : 0) | (t->shadow_compare ? 1u << 16 : 0) |
          (t->shadow_scalar_result ? 1u << 17 : 0) | (t->sparse_residency ? 1u << 18 : 0) |
          (uint32_t)(t->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK) << 19 |
          (t->texture_non_uniform ? 1u << 21 : 0) | (t->sampler_non_uniform ? 1u << 22 : 0) |
          (t->flag_b ? 1u << 23 : 0) | (t->offset_non_uniform ? 1u << 24 : 0) |
          ((t->tex_flags & NIR_TEX_ARRAY_IS_LOWERED_CUBE) ? 1u << 25 : 0) |
          ((t->tex_flags & NIR_TEX_GATHER_IMPLICIT_LOD) ? 1u << 26 : 0) |
          (t->can_speculate ? 1u << 27 : 0) |
          ((t->tex_flags & NIR_TEX_EMBEDDED_SAMPLER) ? 1u << 28 : 0));
      for (unsigned s = 0; s < t->num_srcs; s++) {
         if (t->src[s].src_type > TEX_SRC_KIND_MASK)
            fail();
         u32(src_word(t->src[s].src.value) | (t->src[s].src_type & TEX_SRC_KIND_MASK)
                                                << SRC_KIND_SHIFT);
      }
   }

   // Stores the constant indices in the narrowest of four forms, chosen by the widest index:
   // inside the header, or as 8, 16 or 32 bits each after the sources.
   void intrinsic(const nir_intrinsic_insn *in)
   {
      const nir_intrinsic_info *info = &nir_intrinsic_table[in->intrinsic];
      const unsigned count = info->num_index_words;
      unsigned max = 0;
      for (unsigned i = 0; i < count; i++) {
         const uint32_t v = (uint32_t)in->const_index[i];
         // __builtin_clz is undefined for 0, so zero is given width 0 here. A negative index has
         // its top bit set after the cast and forces the 32-bit form.
         const unsigned len = v ? 32 - (unsigned)__builtin_clz(v) : 0;
         max = len > max ? len : max;
      }
      const unsigned encoding = count * max <= 8 ? 0 : max <= 8 ? 1 : max <= 16 ? 2 : 3;
      uint32_t header = nir_insn_intrinsic | in->intrinsic << 4 | encoding << 14;
      // The header offers eight bits from bit 16, split evenly. Indices 3 and 9 need at most four
      // bits each, so 2 * 4 fits and they add 0x930000. The test on count also avoids dividing by
      // zero.
      if (encoding == 0 && count) {
         const unsigned width = 8 / count;
         for (unsigned i = 0; i < count; i++)
            header |= (uint32_t)in->const_index[i] << (16 + i * width);
      }
      if (info->has_dest)
         header |= value_bits(&in->def);
      u32(header);
      if (info->has_dest)
         nir_serial_write_def_header(&in->def);
      for (unsigned s = 0; s < info->num_srcs; s++)
         u32(src_word(in->src[s].value));
      for (unsigned i = 0; i < count && encoding; i++) {
         const uint32_t v = (uint32_t)in->const_index[i];
         if (encoding == 1)
            u8((uint8_t)v);
         else if (encoding == 2)
            blob_buffer_append_u16(blob, (uint16_t)v);
         else
            u32(v);
      }
   }

   // A single component is folded into the top 19 header bits when nothing is lost; bits 11 and 12
   // say how. Other constants follow the header at their natural width.
   void load_const(const nir_load_const_insn *c)
   {
      const unsigned n = c->def.num_components, bits = c->def.bit_size;
      uint32_t header = nir_insn_load_const | (n - 1) << 4 | bits_code(bits) << 8;
      uint32_t packing = 0;
      if (n == 1) {
         const uint64_t v = c->value[0].u64;
         // Form 1 keeps the high 19 bits in place, which suits many floats: 1.0f is 0x3f800000 and
         // its low 13 bits are zero. It is tried before the integer form, so 0 is stored this way
         // too.
         if (bits == 32 && !(c->value[0].u32 & 0x1fff)) {
            packing = 1;
            header |= c->value[0].u32 & 0xffffe000u;
         } else if (bits == 64 && !(uint32_t)v && !((v >> 32) & 0x1fff)) {
            packing = 1;
            header |= (uint32_t)(v >> 32) & 0xffffe000u;
         } else if (bits == 1 || bits == 8) {
            packing = 2;
            header |= (uint32_t)(bits == 1 ? (c->value[0].u8 & 1) : c->value[0].u8) << 13;
         } else if (bits == 16) {
            packing = 2;
            header |= (uint32_t)c->value[0].u16 << 13;
         } else if (bits == 32 && (int32_t)(c->value[0].u32 << 13) >> 13 == c->value[0].i32) {
            packing = 2;
            header |= (c->value[0].u32 & 0x7ffff) << 13;
         } else if (bits == 64 && (int64_t)(v << 45) >> 45 == (int64_t)v) {
            packing = 2;
            header |= ((uint32_t)v & 0x7ffff) << 13;
         }
      }
      u32(header | packing << 11);
      if (!packing) {
         for (unsigned i = 0; i < n; i++) {
            switch (bits) {
            case 1: u8(c->value[i].u8 & 1); break;
            case 8: u8(c->value[i].u8); break;
            case 16: blob_buffer_append_u16(blob, c->value[i].u16); break;
            case 32: u32(c->value[i].u32); break;
            default: blob_buffer_append_bytes(blob, &c->value[i], 8); break;
            }
         }
      }
      // Numbered directly, without the count word of nir_serial_write_def_header(), because the
      // header's own field already holds the component count minus one.
      add(&c->def);
   }

   // Writes the optional debug prefix, then the form for the kind. An unknown kind marks the blob
   // failed.
   void insn(const nir_insn *i)
   {
      debug_prefix(i);
      switch (i->kind) {
      case nir_insn_alu: alu(nir_insn_as_alu(i)); break;
      case nir_insn_deref: deref(nir_insn_as_deref(i)); break;
      case nir_insn_call: {
         const nir_call_insn *c = nir_insn_as_call(i);
         // Only a callee that is a numbered function can be stored, so a call through a value is
         // refused.
         if (c->indirect_callee.value)
            fail();
         u32(nir_insn_call);
         u32(lookup(c->callee));
         // No parameter count is written with the call; the callee's declaration carries
         // num_params.
         for (unsigned p = 0; p < c->num_params; p++)
            u32(src_word(c->params[p].value));
         break;
      }
      case nir_insn_tex: tex(nir_insn_as_tex(i)); break;
      case nir_insn_intrinsic: intrinsic(nir_insn_as_intrinsic(i)); break;
      case nir_insn_load_const: load_const(nir_insn_as_load_const(i)); break;
      case nir_insn_jump: {
         const uint32_t type = nir_insn_as_jump(i)->type;
         if (type > nir_jump_continue)
            fail(); // only structured control flow is stored
         u32(nir_insn_jump | (type & 3) << 4);
         break;
      }
      case nir_insn_undef: {
         const nir_undef_insn *u = nir_insn_as_undef(i);
         u32(nir_insn_undef | (uint32_t)(u->def.num_components - 1) << 4 |
             bits_code(u->def.bit_size) << 8);
         add(&u->def);
         break;
      }
      case nir_insn_phi: {
         const nir_phi_insn *phi = nir_insn_as_phi(i);
         const uint32_t n = nir_seq_list_length(&phi->srcs);
         if (n >= MAX_OBJECTS)
            fail();
         u32(nir_insn_phi | (n & 0xfffff) << 4 | value_bits(&phi->def));
         nir_serial_write_def_header(&phi->def);
         for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
            const nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
            // A source may name a value or block that comes later, as with a loop's back edge. Two
            // adjacent words are held for it and filled in by nir_serial_write_function_body().
            const uint32_t at = blob_buffer_reserve_u32(blob);
            blob_buffer_reserve_u32(blob);
            phis.push_back({at, s->src.value, s->pred});
         }
         break;
      }
      case nir_insn_cmat_call: {
         const nir_cmat_call_insn *c = nir_insn_as_cmat_call(i);
         u32(nir_insn_cmat_call);
         u32(lookup(c->callee));
         u32(c->op);
         for (unsigned p = 0; p < c->num_params; p++)
            u32(src_word(c->params[p].value));
         u32(c->const_param);
         break;
      }
      default: fail(); break;
      }
      // Set after the instruction is written, because alu() needs to see the kind of the one
      // before it.
      last_kind = i->kind;
   }

   // Writes the node count, then each node, recursing into the branches of ifs and the lists of
   // loops. The conditions of ifs must already be numbered.
   void nir_serial_write_cf_list(const nir_seq_list *list)
   {
      u32(nir_seq_list_length(list));
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
         const nir_cf_item *node = nir_cf_from_link(l);
         switch (node->kind) {
         case nir_cf_block: {
            const nir_bblock *b = nir_cf_as_block(const_cast<nir_cf_item *>(node));
            u32(CF_BLOCK);
            // Blocks share the number space with values, so phi predecessors can be stored as
            // plain numbers.
            add(b);
            u32(nir_seq_list_length(&b->instrs));
            last_kind = -1;
            for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
               insn(i);
            break;
         }
         case nir_cf_if: {
            const nir_if_node *nif = nir_cf_as_if(const_cast<nir_cf_item *>(node));
            u32(CF_IF);
            u32(src_word(nif->condition.value));
            u8((uint8_t)nif->control);
            nir_serial_write_cf_list(&nif->then_list);
            nir_serial_write_cf_list(&nif->else_list);
            break;
         }
         case nir_cf_loop: {
            const nir_loop_node *loop = nir_cf_as_loop(const_cast<nir_cf_item *>(node));
            // A separate byte tells whether a continue list follows, so an empty one costs no
            // list.
            const bool cont = !nir_seq_list_is_empty(&loop->continue_list);
            u32(CF_LOOP);
            u8((uint8_t)loop->control);
            u8(cont);
            u8(loop->flag_b ? 1 : 0);
            nir_serial_write_cf_list(&loop->body);
            if (cont)
               nir_serial_write_cf_list(&loop->continue_list);
            break;
         }
         default: fail(); break;
         }
      }
   }

   // Requires the declarations of the function, and of those it calls, to be written first. Locals
   // come before the code so that variable derefs find their numbers.
   void nir_serial_write_function_body(const nir_func_body *impl)
   {
      u8(impl->structured);
      u8(impl->preamble ? 1 : 0);
      if (impl->preamble)
         u32(lookup(impl->preamble));
      nir_serial_write_var_list(&impl->locals);
      nir_serial_write_cf_list(&impl->body);
      // By now all blocks and values of the body have numbers. These words hold the bare number,
      // without the two-bit shift of src_word().
      for (const pending_phi &p : phis) {
         blob_buffer_patch_u32(blob, p.offset, lookup(p.value));
         blob_buffer_patch_u32(blob, p.offset + 4, lookup(p.pred));
      }
      // Emptied so that the next function does not patch these positions again.
      phis.clear();
   }

   void nir_serial_write_shader()
   {
      const uint32_t count_at = blob_buffer_reserve_u32(blob);
      const nir_shader_info *info = &shader->info;
      uint32_t flags = 0;
      // A stripped shader has a zero flag word. Bit 2 tells the reader that every instruction
      // starts with a debug prefix.
      if (!strip)
         flags = (info->name ? 1 : 0) | (info->label ? 2 : 0) | (keep_debug ? 4 : 0);
      u32(flags);
      if (flags & 1)
         blob_buffer_append_string(blob, info->name);
      if (flags & 2)
         blob_buffer_append_string(blob, info->label);
      // The info is stored as a raw image, so the two string pointers are cleared in a copy;
      // otherwise process addresses would end up in the blob. The strings themselves were written
      // above.
      nir_shader_info image = *info;
      image.name = nullptr;
      image.label = nullptr;
      blob_buffer_append_bytes(blob, &image, sizeof(image));
      nir_serial_write_var_list(&shader->variables);
      u32(shader->num_inputs);
      u32(shader->num_uniforms);
      u32(shader->num_outputs);
      u32(shader->scratch_size);
      u32(nir_seq_list_length(&shader->functions));
      for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
         nir_serial_write_function(nir_link_owner<nir_func_record>(l));
      // Bodies need a second pass: a call may refer to a function further down the list, and every
      // declaration must have its number by then.
      for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
         if (const nir_func_record *f = nir_link_owner<nir_func_record>(l); f->impl)
            nir_serial_write_function_body(f->impl);
      u32(shader->constant_data_size);
      if (shader->constant_data_size)
         blob_buffer_append_bytes(blob, shader->constant_data, shader->constant_data_size);
      if (shader->xfb_info) {
         const uint32_t size = nir_xfb_info_size(shader->xfb_info->output_count);
         u32(size);
         blob_buffer_append_bytes(blob, shader->xfb_info, size);
      } else {
         // A size of zero stands for no transform feedback information.
         u32(0);
      }
      // No extra flag is needed here, since uses_printf is part of the info image written earlier.
      if (info->uses_printf)
         util_printf_infos_serialize(blob, shader->printf_info, shader->printf_info_count);
      blob_buffer_patch_u32(blob, count_at, next_index);
   }
};

} // namespace

// Debug prefixes are kept only if the shader has them and strip is off; strip also drops names and
// labels.
void nir_serialize_shader(blob_buffer *blob, const nir_shader_ir *shader, bool strip)
{
   nir_serial_write_ctx w{blob, shader};
   w.strip = strip;
   w.keep_debug = !strip && shader->has_debug_info;
   w.nir_serial_write_shader();
}

// Numbers only this function, its locals and its body. A reference to a shader-level variable or a
// call to another function finds no number and marks the blob failed. Names are kept, debug
// prefixes are not.
void nir_serialize_function(blob_buffer *blob, const nir_func_record *function)
{
   nir_serial_write_ctx w{blob, function->shader};
   w.strip = false;
   w.keep_debug = false;
   const uint32_t count_at = blob_buffer_reserve_u32(blob);
   w.nir_serial_write_function(function);
   if (function->impl)
      w.nir_serial_write_function_body(function->impl);
   blob_buffer_patch_u32(blob, count_at, w.next_index);
}
