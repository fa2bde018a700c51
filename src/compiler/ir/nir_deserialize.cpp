// Reading a shader IR, or one function, from the binary form. The bytes come from pipeline
// caches that applications supply and from files: every count, index, kind and size is checked
// before it is used, the objects an index names must exist and be of the kind expected, and the
// finished shader must pass the validator. Any failure frees what was built and gives null.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/ir/glsl_type_encoding.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_serialize.h"
#include "compiler/ir/nir_serialize_format.h"
#include "compiler/ir/nir_validate.h"
#include "util/mem/memctx.h"
#include "util/log/printf_registry.h"

using namespace nir_serial;

namespace {

// Tag of a table slot, which get() compares before the untyped pointer is cast. OBJ_NONE marks a
// slot that has not been filled yet.
enum object_kind : uint8_t { OBJ_NONE, OBJ_VAR, OBJ_FUNC, OBJ_BLOCK, OBJ_VALUE };

// An entry does not own what it points to.
struct object {
   void *ptr;
   object_kind kind;
};

// A phi source whose value and predecessor fields still hold plain object indices in place of
// pointers, until the end of the function body.
struct pending_phi {
   nir_phi_source *src;
   uint32_t offset; // where its two words were reserved in the blob
};

// State of one read. Variables, functions, blocks and values share a single index space, numbered
// in the order they are read, so adding an object out of step would shift every later reference.
struct nir_serial_read_ctx {
   blob_cursor *cur;
   nir_shader_ir *shader = nullptr;
   std::vector<object> objects;
   // Slots below this are filled; get() refuses everything from here on, which rules out forward
   // references.
   uint32_t next_index = 0;
   // Once set it stays set, so a caller may do several reads and check ok() once before it uses
   // the results.
   bool failed = false;
   bool keep_debug = false;
   // The previous type, which a flag bit can ask to reuse. Variables and deref casts share it, so
   // both must update it in stream order.
   const glsl_type *last_type = nullptr;
   const glsl_type *last_iface = nullptr;
   // Base for variables stored as a difference from the one before.
   nir_var_data last_data = {};
   std::vector<pending_phi> phis;
   std::unordered_map<std::string, const char *> debug_names;

   void fail() { failed = true; }
   // Covers failures found here as well as a cursor that ran past its end.
   bool ok() const { return !failed && !cur->overrun; }
   size_t remaining() const
   {
      // The comparison keeps a cursor beyond the end from turning into a huge unsigned size.
      return cur->current < cur->end ? (size_t)(cur->end - cur->current) : 0;
   }

   uint32_t u32() { return blob_cursor_u32(cur); }
   uint16_t u16() { return blob_cursor_u16(cur); }
   uint8_t u8() { return blob_cursor_u8(cur); }
   const char *string()
   {
      const char *s = blob_cursor_string(cur);
      if (!s)
         fail();
      return s;
   }
   bool bytes(void *dst, size_t n)
   {
      // Checked before copying, so a short input leaves dst untouched.
      if (n > remaining()) {
         fail();
         return false;
      }
      blob_cursor_copy_out(cur, dst, n);
      return ok();
   }

   // The value of the instruction being read: its own operands may not name it.
   uint32_t own_value = UINT32_MAX;

   // Gives the object the next index. It fails when the stream holds more objects than it
   // announced, so the table does not grow.
   void add(void *ptr, object_kind kind)
   {
      if (next_index >= objects.size()) {
         fail();
         return;
      }
      if (kind == OBJ_VALUE)
         own_value = next_index;
      objects[next_index++] = {ptr, kind};
   }
   // Looks up an object by index and kind. A wrong kind, an index not yet assigned or the current
   // instruction's own value fails the read and gives null.
   void *get(uint32_t index, object_kind kind)
   {
      if (index >= next_index || objects[index].kind != kind ||
          (kind == OBJ_VALUE && index == own_value)) {
         fail();
         return nullptr;
      }
      return objects[index].ptr;
   }
   nir_value *value(uint32_t index) { return (nir_value *)get(index, OBJ_VALUE); }
   // The object index starts at bit 2 of an operand word, so 0x14 names object 5; the bits above
   // the index carry swizzles or source kinds.
   nir_value *src_value(uint32_t word) { return value((word >> 2) & (MAX_OBJECTS - 1)); }
   const glsl_type *type()
   {
      const glsl_type *t = glsl_type_decode(cur);
      if (!t)
         fail();
      return t;
   }
   // A type that may legitimately be absent (the function's parameters, subroutine lists).
   const glsl_type *type_or_null() { return glsl_type_decode(cur); }

   // ---- Variables ---------------------------------------------------------------------------

   nir_const_init *nir_serial_read_constant(void *ctx, unsigned depth)
   {
      // Constants nest, so the depth limit bounds the recursion whatever the input says.
      if (depth > MAX_CONST_DEPTH || !ok()) {
         fail();
         return nullptr;
      }
      auto *c = (nir_const_init *)memctx_zalloc(ctx, sizeof(nir_const_init));
      if (!c || !bytes(c->values, sizeof(c->values))) {
         fail();
         return nullptr;
      }
      const uint32_t n = u32();
      // Every element takes at least its 128 value bytes and a count.
      if (!ok() || n > remaining() / (sizeof(c->values) + 4)) {
         fail();
         return nullptr;
      }
      // Not stored in the stream but worked out here: true when all the slots are zero and all the
      // nested elements are null constants too.
      bool is_null = true;
      for (const nir_const_slot &s : c->values)
         is_null &= s.u64 == 0;
      c->num_elements = n;
      if (n) {
         c->elements = (nir_const_init **)memctx_zalloc_array(c, sizeof(void *), n);
         if (!c->elements) {
            fail();
            return nullptr;
         }
         for (uint32_t i = 0; i < n && ok(); i++) {
            c->elements[i] = nir_serial_read_constant(c, depth + 1);
            is_null &= c->elements[i] && c->elements[i]->is_null;
         }
      }
      c->is_null = is_null;
      return ok() ? c : nullptr;
   }

   // Reads one variable. Its flag word says which parts follow and which are taken from the
   // variable before; `local` decides which modes are acceptable.
   nir_variable *variable(bool local)
   {
      nir_variable *var = nir_var_record_alloc(shader);
      add(var, OBJ_VAR);
      const uint32_t flags = u32();
      if (!ok())
         return nullptr;
      // On the very first variable there is no previous type, so a set reuse bit gives null and is
      // refused just below.
      var->type = (flags & (1u << 13)) ? last_type : type();
      if (!var->type) {
         fail();
         return nullptr;
      }
      last_type = var->type;
      if (flags & 0x8) {
         var->interface_type = (flags & (1u << 14)) ? last_iface : type();
         if (!var->interface_type) {
            fail();
            return nullptr;
         }
         last_iface = var->interface_type;
      }
      if (flags & 0x1) {
         const char *name = string();
         if (!ok())
            return nullptr;
         nir_var_set_name(shader, var, name);
      }
      // 0 stands for the full data record and 1 for a difference from the previous one; 2 and 3
      // are refused.
      const uint32_t encoding = (flags >> 11) & 3;
      nir_var_data data;
      if (encoding == 1) {
         const uint32_t d = u32();
         data = last_data;
         // The low 13 bits are a signed step: shifting up and back by 19 extends the sign, so
         // 0x1fff means -1.
         data.location += (int32_t)(d << 19) >> 19;
         // The component step wraps modulo 4: a previous component of 3 with a step of 1 gives 0.
         const unsigned comp = ((last_data.location_frac()) + ((d >> 13) & 3)) & 3;
         data.set_location_frac(comp);
         // The top 16 bits are a signed step as well, hence the cast through int16_t.
         data.driver_location += (uint32_t)(int32_t)(int16_t)(d >> 16);
      } else if (encoding == 0) {
         if (!bytes(&data, sizeof(data)))
            return nullptr;
      } else {
         fail();
         return nullptr;
      }
      // Saved before bit 0 of the qualifiers is replaced, so the base for the next variable holds
      // the record as decoded. That bit comes from the flag word for each variable.
      last_data = data;
      data.qualifiers = (uint16_t)((data.qualifiers & ~1u) | ((flags >> 15) & 1));
      var->data = data;
      const uint32_t mode = nir_var_mode(&data);
      // Exactly one mode bit must be set, and it has to suit the list: function_temp for locals,
      // one of the shader scope modes otherwise.
      const bool single = mode && !(mode & (mode - 1));
      if (!single || (local ? mode != nir_var_function_temp
                            : (mode & nir_var_shader_scope_modes) != mode)) {
         fail();
         return nullptr;
      }
      // Seven bits, so at most 127 slots of 8 bytes each.
      var->num_state_slots = (uint16_t)((flags >> 4) & 0x7f);
      if (var->num_state_slots) {
         var->state_slots = (uint64_t *)memctx_alloc(shader, var->num_state_slots * 8u);
         if (!var->state_slots || !bytes(var->state_slots, var->num_state_slots * 8u))
            return nullptr;
      }
      if (flags & 0x2) {
         var->constant_initializer = nir_serial_read_constant(shader, 0);
         if (!var->constant_initializer)
            return nullptr;
      }
      if (flags & 0x4) {
         // Must name a variable that is already in the table, so an initializer cannot point
         // forward.
         var->pointer_initializer = (nir_variable *)get(u32(), OBJ_VAR);
         if (!var->pointer_initializer)
            return nullptr;
      }
      // The top half of the flag word counts per-member records, which are copied whole after a
      // check that they fit in the input.
      const uint32_t members = flags >> 16;
      if (members) {
         if (members > remaining() / sizeof(nir_var_data)) {
            fail();
            return nullptr;
         }
         var->num_members = (uint16_t)members;
         var->members = (nir_var_data *)memctx_alloc_array(shader, sizeof(nir_var_data), members);
         if (!var->members || !bytes(var->members, members * sizeof(nir_var_data)))
            return nullptr;
      }
      return ok() ? var : nullptr;
   }

   bool nir_serial_read_var_list(nir_seq_list *list, bool local)
   {
      const uint32_t n = u32();
      // Each variable takes at least its 4-byte flag word, so a larger count cannot be genuine.
      if (!ok() || n > remaining() / 4) {
         fail();
         return false;
      }
      for (uint32_t i = 0; i < n; i++) {
         nir_variable *v = variable(local);
         if (!v)
            return false;
         // Linked once it is complete, so the list holds no half-read variable.
         nir_seq_list_push_tail(list, &v->link);
      }
      return true;
   }

   // ---- Functions ---------------------------------------------------------------------------

   nir_func_record *nir_serial_read_function()
   {
      // Reads the function's record without its body. Bodies come later, after all the records of
      // a shader.
      const uint32_t flags = u32();
      const char *name = (flags & FN_NAME) ? string() : nullptr;
      if (!ok())
         return nullptr;
      nir_func_record *f = nir_shader_add_function(shader, name);
      f->is_entrypoint = flags & FN_ENTRY ? 1 : 0;
      f->is_subroutine = flags & FN_SUBROUTINE ? 1 : 0;
      f->should_inline = flags & FN_INLINE ? 1 : 0;
      f->dont_inline = flags & FN_NOINLINE ? 1 : 0;
      f->flag_a = flags & FN_FLAG_A ? 1 : 0;
      f->flag_b = flags & FN_FLAG_B ? 1 : 0;
      f->is_preamble = flags & FN_PREAMBLE ? 1 : 0;
      f->is_cmat_callback = flags & FN_CMAT_CALLBACK ? 1 : 0;
      if (flags & FN_WORKGROUP)
         for (uint32_t &w : f->workgroup_size)
            w = u32();
      f->driver_attributes = u32();
      f->subroutine_index = u32();
      const uint32_t types = u32();
      if (!ok() || types > remaining() / 4) {
         fail();
         return nullptr;
      }
      f->num_subroutine_types = types;
      if (types) {
         f->subroutine_types = (const glsl_type **)memctx_zalloc_array(f, sizeof(void *), types);
         if (!f->subroutine_types) {
            fail();
            return nullptr;
         }
         for (uint32_t i = 0; i < types; i++)
            f->subroutine_types[i] = type_or_null();
      }
      // From here on calls and preamble references can name this function.
      add(f, OBJ_FUNC);
      const uint32_t params = u32();
      // The parameter count is bounded by the remaining input before the array is allocated.
      if (!ok() || params > remaining() / 16) {
         fail();
         return nullptr;
      }
      f->num_params = params;
      if (params) {
         f->params = (nir_func_param *)memctx_zalloc_array(f, sizeof(nir_func_param), params);
         if (!f->params) {
            fail();
            return nullptr;
         }
      }
      for (uint32_t i = 0; i < params && ok(); i++) {
         nir_func_param *p = &f->params[i];
         const uint32_t word = u32();
         p->num_components = (uint8_t)(word & 0xff);
         p->bit_size = (uint8_t)((word >> 8) & 0xff);
         p->is_return = (word >> 17) & 1;
         p->is_uniform = (word >> 18) & 1;
         if (word & (1u << 16)) {
            const char *pname = string();
            if (!ok())
               return nullptr;
            p->name = memctx_strdup(shader, pname);
         }
         p->type = type_or_null();
         const uint32_t mode_code = u32();
         // The code is checked before decode_modes sees it.
         if (!mode_code_valid(mode_code))
            return fail(), nullptr;
         p->mode = decode_modes(mode_code);
         p->driver_attributes = u32();
      }
      if (!ok())
         return nullptr;
      // The pointer is the record itself and must not be used as a body. Both callers note whether
      // it is set and reset it to null before they read the real body.
      f->impl = (flags & FN_BODY) ? (nir_func_body *)f : nullptr; // marks a body to follow
      return f;
   }

   // ---- Instructions ------------------------------------------------------------------------

   bool debug_prefix(nir_insn *insn)
   {
      if (!keep_debug)
         return true;
      nir_debug_prefix *d = nir_insn_debug(insn);
      d->line = u32();
      d->column = u32();
      d->spirv_offset = u32();
      d->nir_line = u32();
      const uint8_t names = u8();
      if (names & 1)
         d->filename = shared_name(string());
      if (names & 2)
         d->variable_name = shared_name(string());
      return ok();
   }
   // Returns one shader-owned copy for each distinct string, since many instructions repeat the
   // same file name. Null passes through.
   const char *shared_name(const char *s)
   {
      if (!s)
         return nullptr;
      auto it = debug_names.find(s);
      if (it != debug_names.end())
         return it->second;
      const char *copy = memctx_strdup(shader, s);
      debug_names.emplace(s, copy);
      return copy;
   }

   // The value description of bits 24-31 of a header, with the optional count word.
   bool value_desc(uint32_t header, unsigned *comps, unsigned *bits)
   {
      // Codes 0 to 4 are the count itself, 5 means 8, 6 means 16, and 7 means that the count
      // follows in a word of its own.
      const uint32_t cc = (header >> 26) & 7;
      *bits = bits_of_code(header >> 29);
      *comps = cc <= 4 ? cc : cc == 5 ? 8 : cc == 6 ? 16 : u32();
      // Accepts 1 to 16 components and a known bit size; a count word can hold any number, so it
      // is checked here too.
      if (!ok() || *comps == 0 || *comps > 16 || !*bits) {
         fail();
         return false;
      }
      return true;
   }

   // Fills a swizzle entry, refusing one that reads past the value.
   bool swizzle_entry(nir_alu_operand *src, unsigned k, unsigned e)
   {
      if (e >= src->src.value->num_components) {
         fail();
         return false;
      }
      src->swizzle[k] = (uint8_t)e;
      return true;
   }

   // The number and width of the operands come from the opcode table, not from the stream, which
   // is why the opcode is checked first.
   nir_insn *alu(uint32_t header)
   {
      const uint32_t op = (header >> 11) & 0x3ff;
      if (op >= NIR_ALU_OP_COUNT) {
         fail();
         return nullptr;
      }
      const nir_alu_op_info *info = &nir_alu_op_table[op];
      nir_alu_insn *a = nir_alu_alloc(shader, op);
      a->flags = (uint8_t)((header >> 5) & 3);
      unsigned comps, bits;
      if (!value_desc(header, &comps, &bits))
         return discard(&a->insn);
      nir_value_setup(&a->insn, &a->def, comps, bits);
      // Registered before the operands are read, because the result takes the lower index;
      // own_value keeps the operands from naming it.
      add(&a->def, OBJ_VALUE);
      // The extra word is present only for opcodes that have a control mask.
      if (info->fp_math_ctrl_mask)
         a->flags |= (uint8_t)((u32() & FP_MATH_ALL) << NIR_ALU_FP_MATH_SHIFT);
      const bool packed = header & (1u << 21);
      for (unsigned s = 0; s < info->num_inputs && ok(); s++) {
         nir_alu_operand *src = &a->src[s];
         memset(src->swizzle, 0, sizeof(src->swizzle));
         // A table size of 0 means that the operand is as wide as the result.
         const unsigned n = info->input_sizes[s] ? info->input_sizes[s] : comps;
         if (packed) {
            // The packed form has a bare 16-bit index per operand and reads the components in
            // order.
            src->src.value = value(u16());
            if (!src->src.value)
               break;
            for (unsigned k = 0; k < n && ok(); k++)
               swizzle_entry(src, k, k);
            // For the first two operands the header picks the first component: bits 7 and 8 for
            // operand 0, bits 9 and 10 for operand 1. This replaces the 0 set by the loop above.
            if (s < 2)
               swizzle_entry(src, 0, (header >> (7 + 2 * s)) & 3);
            continue;
         }
         const uint32_t word = u32();
         src->src.value = src_value(word);
         if (!src->src.value)
            break;
         // Four selectors of 2 bits fit in the top byte of the operand word. Wider cases use extra
         // words with eight 4-bit selectors each, so 10 components take (10 + 7) / 8 = 2 words.
         if (src->src.value->num_components <= 4 && n <= 4) {
            for (unsigned k = 0; k < n && ok(); k++)
               swizzle_entry(src, k, (word >> (24 + 2 * k)) & 3);
         } else {
            for (unsigned w = 0; w < (n + 7) / 8 && ok(); w++) {
               const uint32_t entries = u32();
               for (unsigned j = w * 8; j < n && j < w * 8 + 8 && ok(); j++)
                  swizzle_entry(src, j, (entries >> (4 * (j % 8))) & 15);
            }
         }
      }
      if (!ok())
         return discard(&a->insn);
      return &a->insn;
   }

   // Gives up on an instruction that is not in a block yet. Its value may still be in the object
   // table, so callers must unwind without looking anything up again.
   nir_insn *discard(nir_insn *insn)
   {
      fail();
      nir_instr_free_storage(insn);
      return nullptr;
   }

   // Types and modes are derived from the variable or the parent and not read, so they cannot
   // contradict the chain. A cast is the exception: it states its own.
   nir_insn *deref(uint32_t header)
   {
      const uint32_t kind = (header >> 4) & 7;
      if (kind > nir_deref_type_cast) {
         fail();
         return nullptr;
      }
      nir_deref_insn *d = nir_deref_alloc(shader, kind);
      unsigned comps, bits;
      if (!value_desc(header, &comps, &bits))
         return discard(&d->insn);
      nir_value_setup(&d->insn, &d->def, comps, bits);
      add(&d->def, OBJ_VALUE);
      // Each step except a cast needs a parent made by a deref instruction, since the parent's
      // type is read from it.
      auto parent_of = [&](nir_value *v) -> nir_deref_insn * {
         if (!v || nir_value_producer(v)->kind != nir_insn_deref) {
            fail();
            return nullptr;
         }
         return nir_insn_as_deref(nir_value_producer(v));
      };
      switch (kind) {
      case nir_deref_type_var: {
         uint32_t index = (header >> 8) & 0xffff;
         // Indices that fit in 16 bits sit in the header. 0 there means that a full word follows,
         // so index 0 itself also uses the word.
         if (!index)
            index = u32();
         d->var = (nir_variable *)get(index, OBJ_VAR);
         if (!d->var)
            return discard(&d->insn);
         d->type = d->var->type;
         d->modes = nir_var_mode(&d->var->data);
         break;
      }
      case nir_deref_type_struct: {
         d->parent.value = src_value(u32());
         d->strct_index = u32();
         nir_deref_insn *p = parent_of(d->parent.value);
         // The member index is checked against the struct before the member's type is looked up.
         if (!p || !glsl_type_is_struct_or_interface(p->type) || d->strct_index >= p->type->length)
            return discard(&d->insn);
         d->type = glsl_type_member_type(p->type, d->strct_index);
         d->modes = p->modes;
         break;
      }
      case nir_deref_type_cast:
         // May be any value, such as a raw pointer, so parent_of is not asked here.
         d->parent.value = src_value(u32());
         d->cast.ptr_stride = u32();
         d->cast.align_mul = u32();
         d->cast.align_offset = u32();
         d->type = (header & (1u << 7)) ? last_type : type();
         if (!d->parent.value || !d->type)
            return discard(&d->insn);
         // Updated after the null check, so that a later reuse bit gets a usable type.
         last_type = d->type;
         if (!mode_code_valid((header >> 8) & 0x3f))
            return discard(&d->insn);
         d->modes = decode_modes((header >> 8) & 0x3f);
         break;
      case nir_deref_type_array:
      case nir_deref_type_ptr_as_array: {
         // The short form holds parent and index as two 16-bit object indices.
         if (header & (1u << 23)) {
            d->parent.value = value(u16());
            d->arr.index.value = value(u16());
         } else {
            d->parent.value = src_value(u32());
            d->arr.index.value = src_value(u32());
         }
         d->arr.in_bounds = (header >> 22) & 1;
         nir_deref_insn *p = parent_of(d->parent.value);
         if (!p || !d->arr.index.value)
            return discard(&d->insn);
         // An array step descends to the element type, while a pointer step moves among objects of
         // the parent's own type.
         d->type = kind == nir_deref_type_array ? glsl_type_element_of(p->type) : p->type;
         d->modes = p->modes;
         break;
      }
      default: {
         d->parent.value = src_value(u32());
         nir_deref_insn *p = parent_of(d->parent.value);
         if (!p)
            return discard(&d->insn);
         d->type = glsl_type_element_of(p->type);
         d->modes = p->modes;
         break;
      }
      }
      // Catches the steps above that led to no type or to the error type, so no such deref gets
      // into a block.
      if (!ok() || !d->type || glsl_type_is_error(d->type))
         return discard(&d->insn);
      return &d->insn;
   }

   // Reads the fixed fields first and the sources last; their number comes from the header and
   // sizes the instruction when it is allocated.
   nir_insn *tex(uint32_t header)
   {
      const unsigned n = (header >> TEX_NUM_SRCS_SHIFT) & TEX_NUM_SRCS_MASK;
      nir_tex_insn *t = nir_tex_alloc(shader, n);
      t->op = (header >> TEX_OP_SHIFT) & TEX_OP_MASK;
      unsigned comps, bits;
      if (!value_desc(header, &comps, &bits))
         return discard(&t->insn);
      nir_value_setup(&t->insn, &t->def, comps, bits);
      add(&t->def, OBJ_VALUE);
      t->texture_index = u32();
      t->sampler_index = u32();
      t->backend_flags = u32();
      // The offsets are present for tg4 alone; reading them for another operation would shift
      // everything after.
      if (t->op == nir_texop_tg4 && !bytes(t->tg4_offsets, sizeof(t->tg4_offsets)))
         return discard(&t->insn);
      const uint32_t w = u32();
      t->sampler_dim = w & 0xf;
      t->dest_type = (nir_alu_type_code)((w >> 4) & 0xff);
      t->coord_components = (w >> 12) & 7;
      t->is_array = (w >> 15) & 1;
      t->shadow_compare = (w >> 16) & 1;
      t->shadow_scalar_result = (w >> 17) & 1;
      t->sparse_residency = (w >> 18) & 1;
      // The flags lie scattered in the word: bits 19 and 20 go in as they are, while bits 25, 26
      // and 28 map to named flags.
      t->tex_flags = (uint8_t)(((w >> 19) & 3) | ((w >> 25) & 1 ? NIR_TEX_ARRAY_IS_LOWERED_CUBE : 0) |
                               ((w >> 26) & 1 ? NIR_TEX_GATHER_IMPLICIT_LOD : 0) |
                               ((w >> 28) & 1 ? NIR_TEX_EMBEDDED_SAMPLER : 0));
      t->texture_non_uniform = (w >> 21) & 1;
      t->sampler_non_uniform = (w >> 22) & 1;
      t->flag_b = (w >> 23) & 1;
      t->offset_non_uniform = (w >> 24) & 1;
      t->can_speculate = (w >> 27) & 1;
      // The 4-bit field can hold more values than there are dimensions.
      if (t->sampler_dim >= GLSL_SAMPLER_DIM_COUNT)
         return discard(&t->insn);
      for (unsigned s = 0; s < n && ok(); s++) {
         const uint32_t word = u32();
         t->src[s].src_type = (word >> SRC_KIND_SHIFT) & TEX_SRC_KIND_MASK;
         t->src[s].src.value = src_value(word);
         // The loop condition ends the read after a bad kind, and the check behind the loop frees
         // the instruction.
         if (t->src[s].src_type > nir_tex_src_box_size)
            fail();
      }
      if (!ok())
         return discard(&t->insn);
      return &t->insn;
   }

   // The table entry for the id tells whether a result exists and how many sources and index words
   // to read, so the id is checked before the lookup.
   nir_insn *intrinsic(uint32_t header)
   {
      const uint32_t id = (header >> 4) & 0x3ff;
      if (id >= NIR_INTRINSIC_COUNT) {
         fail();
         return nullptr;
      }
      const nir_intrinsic_info *info = &nir_intrinsic_table[id];
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      if (info->has_dest) {
         unsigned comps, bits;
         if (!value_desc(header, &comps, &bits))
            return discard(&in->insn);
         nir_value_setup(&in->insn, &in->def, comps, bits);
         add(&in->def, OBJ_VALUE);
      }
      for (unsigned s = 0; s < info->num_srcs && ok(); s++)
         if (!(in->src[s].value = src_value(u32())))
            fail();
      const unsigned count = info->num_index_words;
      const unsigned encoding = (header >> 14) & 3;
      for (unsigned i = 0; i < count && ok(); i++) {
         switch (encoding) {
         case 0: {
            // The index words share 8 header bits from bit 16 up: with two of them each gets 4
            // bits, at bits 16 and 20. With a count of 0 the loop does not run, so the division is
            // not reached.
            const unsigned width = 8 / count;
            in->const_index[i] = (int32_t)((header >> (16 + i * width)) & ((1u << width) - 1));
            break;
         }
         case 1: in->const_index[i] = u8(); break;
         case 2: in->const_index[i] = u16(); break;
         default: in->const_index[i] = (int32_t)u32(); break;
         }
      }
      if (!ok())
         return discard(&in->insn);
      // The component count is not stored. It follows from the result when that has a variable
      // size, else from the first source that does.
      if (info->has_dest && info->dest_components == 0) {
         in->num_components = in->def.num_components;
      } else {
         for (unsigned s = 0; s < info->num_srcs; s++) {
            if (info->src_components[s] == 0) {
               in->num_components = in->src[s].value->num_components;
               break;
            }
         }
      }
      return &in->insn;
   }

   // Three layouts: full values after the header, or, for a single component, the top 19 bits or a
   // small signed number inside the header itself.
   nir_insn *load_const(uint32_t header)
   {
      const unsigned n = ((header >> 4) & 0xf) + 1;
      const unsigned bits = bits_of_code((header >> 8) & 7);
      const uint32_t packing = (header >> 11) & 3;
      if (!bits || (packing && n != 1) || packing == 3) {
         fail();
         return nullptr;
      }
      nir_load_const_insn *c = nir_load_const_alloc(shader, n, bits);
      // Both readings take header bits 13 to 31. The float 1.0 is 0x3f800000, whose low 13 bits
      // are zero, so it fits the first form exactly.
      const uint32_t high = header & 0xffffe000u, small = header >> 13;
      if (packing == 1) {
         if (bits == 32)
            c->value[0].u32 = high;
         else if (bits == 64)
            c->value[0].u64 = (uint64_t)high << 32;
         else
            return discard(&c->insn);
      } else if (packing == 2) {
         switch (bits) {
         case 1: c->value[0].u8 = small != 0; break;
         case 8: c->value[0].u8 = (uint8_t)small; break;
         case 16: c->value[0].u16 = (uint16_t)small; break;
         // Extends the sign from 19 bits: 0x7ffff becomes -1.
         case 32: c->value[0].i32 = (int32_t)(small << 13) >> 13; break;
         default: c->value[0].i64 = (int64_t)((int32_t)(small << 13) >> 13); break;
         }
      } else {
         for (unsigned i = 0; i < n; i++) {
            switch (bits) {
            case 1: c->value[i].u8 = u8() & 1; break;
            case 8: c->value[i].u8 = u8(); break;
            case 16: c->value[i].u16 = u16(); break;
            case 32: c->value[i].u32 = u32(); break;
            default: bytes(&c->value[i], 8); break;
            }
         }
      }
      if (!ok())
         return discard(&c->insn);
      // Added after the payload is read, so a failed constant is freed without ever being in the
      // table.
      add(&c->def, OBJ_VALUE);
      return &c->insn;
   }

   // The loop around a block, or null.
   static bool inside_loop(nir_bblock *b)
   {
      for (nir_cf_item *p = b->cf.parent; p; p = p->parent)
         if (p->kind == nir_cf_loop)
            return true;
      return false;
   }

   // Handles both call kinds. The parameter count comes from the callee's record, so the callee
   // must have been read before the call.
   nir_insn *call(nir_bblock *block, bool cmat)
   {
      nir_func_record *callee = (nir_func_record *)get(u32(), OBJ_FUNC);
      if (!callee)
         return nullptr;
      nir_operand *params;
      unsigned n;
      nir_insn *insn;
      if (cmat) {
         const uint32_t op = u32();
         if (!ok() || op > nir_cmat_call_per_element) {
            fail();
            return nullptr;
         }
         nir_cmat_call_insn *c = nir_cmat_call_alloc(shader, op, callee);
         params = c->params;
         n = c->num_params;
         insn = &c->insn;
      } else {
         nir_call_insn *c = nir_call_alloc(shader, callee);
         params = c->params;
         n = c->num_params;
         insn = &c->insn;
      }
      for (unsigned p = 0; p < n && ok(); p++)
         if (!(params[p].value = src_value(u32())))
            fail();
      if (cmat)
         nir_insn_as_cmat_call(insn)->const_param = u32();
      (void)block;
      if (!ok())
         return discard(insn);
      return insn;
   }

   // Reads one instruction and places it at the end of the block.
   bool insn(nir_bblock *block, uint32_t *alu_header, uint32_t *alu_left)
   {
      // Returns false after any failure, and the caller then stops. *alu_header and *alu_left
      // carry a shared ALU header from one call to the next.
      if (nir_block_ends_in_jump(block)) {
         fail(); // nothing may follow a jump
         return false;
      }
      // Debug prefixes come before the instruction's header word.
      nir_debug_prefix prefix = {};
      uint8_t prefix_names = 0;
      const char *names[2] = {};
      if (keep_debug) {
         prefix.line = u32();
         prefix.column = u32();
         prefix.spirv_offset = u32();
         prefix.nir_line = u32();
         prefix_names = u8();
         if (prefix_names & 1)
            names[0] = shared_name(string());
         if (prefix_names & 2)
            names[1] = shared_name(string());
         if (!ok())
            return false;
         prefix.filename = names[0];
         prefix.variable_name = names[1];
      }
      // Clears the guard left by the previous instruction, whose result this one may well use.
      own_value = UINT32_MAX;
      uint32_t header;
      // An ALU header can serve up to three further instructions, counted in its bits 22 and 23.
      // Each of them still has its own operands and, with debug data, its own prefix.
      if (*alu_left) {
         header = *alu_header;
         (*alu_left)--;
      } else {
         header = u32();
         if (!ok())
            return false;
         if ((header & 0xf) == nir_insn_alu) {
            *alu_header = header;
            *alu_left = (header >> 22) & 3;
         }
      }
      nir_insn *out = nullptr;
      switch (header & 0xf) {
      case nir_insn_alu: out = alu(header); break;
      case nir_insn_deref: out = deref(header); break;
      case nir_insn_call:
         // A call has no fields in its header, so any other bit set is an error.
         if (header != nir_insn_call)
            return fail(), false;
         out = call(block, false);
         break;
      case nir_insn_tex: out = tex(header); break;
      case nir_insn_intrinsic: out = intrinsic(header); break;
      case nir_insn_load_const: out = load_const(header); break;
      case nir_insn_jump: {
         const uint32_t type = (header >> 4) & 3;
         // Such a jump needs a loop to refer to, so the enclosing nodes must already be linked
         // when the jump is read.
         if ((type == nir_jump_break || type == nir_jump_continue) && !inside_loop(block))
            return fail(), false;
         out = &nir_jump_alloc(shader, type)->insn;
         break;
      }
      case nir_insn_undef: {
         const unsigned n = ((header >> 4) & 0xf) + 1, bits = bits_of_code((header >> 8) & 7);
         if (!bits)
            return fail(), false;
         nir_undef_insn *u = nir_undef_alloc(shader, n, bits);
         add(&u->def, OBJ_VALUE);
         out = &u->insn;
         break;
      }
      case nir_insn_phi: {
         nir_insn *last = nir_block_last_insn(block);
         if (last && last->kind != nir_insn_phi)
            return fail(), false; // phis come first
         const uint32_t n = (header >> 4) & 0xfffff;
         nir_phi_insn *phi = nir_phi_alloc(shader);
         unsigned comps, bits;
         // Each source takes two words, so this bounds the loop below by the input.
         if (n > remaining() / 8 || !value_desc(header, &comps, &bits)) {
            discard(&phi->insn);
            return false;
         }
         nir_value_setup(&phi->insn, &phi->def, comps, bits);
         add(&phi->def, OBJ_VALUE);
         if (keep_debug)
            *nir_insn_debug(&phi->insn) = prefix;
         // Placed while it still has no sources, because the ones added below hold indices that
         // must not be taken for pointers. Their uses are linked when the body ends.
         nir_instr_place_at_cursor(nir_insert_after_block, block, &phi->insn);
         for (uint32_t s = 0; s < n; s++) {
            const uint32_t v = u32(), pred = u32();
            nir_phi_source *src = nir_phi_push_src(phi, nullptr, nullptr);
            src->src.value = (nir_value *)(uintptr_t)v; // resolved at the end of the body
            src->pred = (nir_bblock *)(uintptr_t)pred;
            phis.push_back({src, 0});
         }
         // Returns here and not below, since the phi is already in its block.
         return ok();
      }
      case nir_insn_cmat_call:
         if (header != nir_insn_cmat_call)
            return fail(), false;
         out = call(block, true);
         break;
      default: return fail(), false;
      }
      if (!out || !ok()) {
         fail();
         return false;
      }
      if (keep_debug)
         *nir_insn_debug(out) = prefix;
      nir_instr_place_at_cursor(nir_insert_after_block, block, out);
      return true;
   }

   // Reads the nodes of one list, calling itself for the nested ones; the depth limit bounds that
   // recursion.
   bool nir_serial_read_cf_list(nir_seq_list *list, unsigned depth)
   {
      const uint32_t n = u32();
      if (!ok() || n > remaining() / 4 || depth > 256)
         return fail(), false;
      for (uint32_t i = 0; i < n; i++) {
         const uint32_t kind = u32();
         if (!ok())
            return false;
         // Fetched again for every node. A list always ends in a block, so inserting an if or a
         // loop leaves a block behind it, and the next block entry fills that one and creates
         // none.
         nir_bblock *last = nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(list)));
         switch (kind) {
         case CF_BLOCK: {
            add(last, OBJ_BLOCK);
            const uint32_t count = u32();
            // Even the shortest instruction takes at least 2 bytes of input.
            if (!ok() || count > remaining() / 2)
               return fail(), false;
            uint32_t alu_header = 0, alu_left = 0;
            for (uint32_t k = 0; k < count; k++)
               if (!insn(last, &alu_header, &alu_left))
                  return false;
            // A shared ALU header must be used up within its block.
            if (alu_left)
               return fail(), false;
            break;
         }
         case CF_IF: {
            // The condition may be the value of the instruction read last, which the guard would
            // otherwise refuse.
            own_value = UINT32_MAX;
            nir_value *cond = src_value(u32());
            const uint8_t control = u8();
            // The condition has to be a single 1-bit value.
            if (!cond || !ok() || cond->num_components != 1 || cond->bit_size != 1)
               return fail(), false;
            nir_if_node *nif = nir_if_node_create(shader);
            nif->condition.value = cond;
            nif->control = control;
            // Inserted before its lists are read, so that inside_loop can climb from the nested
            // blocks to an enclosing loop.
            nir_cf_node_insert_at(nir_insert_after_block, last, &nif->cf);
            if (!nir_serial_read_cf_list(&nif->then_list, depth + 1) ||
                !nir_serial_read_cf_list(&nif->else_list, depth + 1))
               return false;
            break;
         }
         case CF_LOOP: {
            nir_loop_node *loop = nir_loop_node_create(shader);
            loop->control = u8();
            const uint8_t cont = u8();
            loop->flag_b = u8() ? 1 : 0;
            if (!ok())
               return false;
            nir_cf_node_insert_at(nir_insert_after_block, last, &loop->cf);
            // The continue list has to exist before it can be filled, and it comes after the body
            // in the stream.
            if (cont)
               nir_loop_add_continue_block(loop);
            if (!nir_serial_read_cf_list(&loop->body, depth + 1))
               return false;
            if (cont && !nir_serial_read_cf_list(&loop->continue_list, depth + 1))
               return false;
            break;
         }
         default: return fail(), false;
         }
      }
      return ok();
   }

   // Locals come before the code because derefs name them by index. Phi sources are resolved last,
   // since a phi at the head of a loop may use a value that is defined further down.
   bool nir_serial_read_function_body(nir_func_record *f)
   {
      nir_func_body *impl = nir_function_make_impl(f);
      impl->structured = u8();
      if (u8()) {
         impl->preamble = (nir_func_record *)get(u32(), OBJ_FUNC);
         if (!impl->preamble)
            return false;
      }
      if (!nir_serial_read_var_list(&impl->locals, true) ||
          !nir_serial_read_cf_list(&impl->body, 0))
         return false;
      own_value = UINT32_MAX;
      for (const pending_phi &p : phis) {
         const uint32_t v = (uint32_t)(uintptr_t)p.src->src.value;
         const uint32_t b = (uint32_t)(uintptr_t)p.src->pred;
         p.src->src.value = value(v);
         p.src->pred = (nir_bblock *)get(b, OBJ_BLOCK);
         if (!ok())
            break;
         // The table is shared by all functions of the shader, so a block of an earlier body would
         // pass the kind check.
         if (nir_cf_node_owner_impl(&p.src->pred->cf) != impl)
            return fail(), false;
         // The phi is already placed, so the use is linked by hand once the value is known.
         nir_operand_link_use(&p.src->src);
      }
      if (!ok()) {
         // Phi sources that were not resolved stay off every use ring.
         for (const pending_phi &p : phis)
            if (p.src->src.use.next == nullptr) {
               // Sources behind the failing one still hold indices in their pointer fields, so
               // both fields are cleared.
               p.src->src.value = nullptr;
               p.src->pred = nullptr;
            }
         return false;
      }
      // The next body starts with an empty list, so it does not resolve these sources again.
      phis.clear();
      impl->valid_md = 0;
      return true;
   }

   // Sizes the table once, before anything is read. The count is held against the input left, so a
   // small input cannot ask for a large allocation.
   bool objects_for(uint32_t count)
   {
      // Every object takes at least one byte of the input.
      if (!ok() || count > MAX_OBJECTS || count > remaining())
         return fail(), false;
      objects.assign(count, object{nullptr, OBJ_NONE});
      return true;
   }

   // The order of the reads is the format: table size, header, variables, function records,
   // bodies, constant data, transform feedback and printf data.
   bool nir_serial_read_shader(void *mem_ctx, const nir_compiler_options *options)
   {
      if (!objects_for(u32()))
         return false;
      const uint32_t flags = u32();
      const char *name = (flags & 1) ? string() : nullptr;
      const char *label = (flags & 2) ? string() : nullptr;
      nir_shader_info info;
      // Flag bits above the three known ones are refused, as is an info record that is cut short.
      if (!ok() || (flags & ~7u) || !bytes(&info, sizeof(info)))
         return fail(), false;
      // Checked before the shader is created with this stage.
      if (info.stage >= ZORN_SHADER_STAGE_COUNT)
         return fail(), false;
      shader = nir_shader_ir_create(mem_ctx, info.stage, options);
      shader->has_debug_info = (flags & 4) ? 1 : 0;
      keep_debug = shader->has_debug_info;
      // The info record was copied as raw bytes, so its name and label pointers mean nothing until
      // they are replaced here. The strings were read before the shader existed and are copied
      // into it now.
      info.name = name ? memctx_strdup(shader, name) : nullptr;
      info.label = label ? memctx_strdup(shader, label) : nullptr;
      shader->info = info;
      if (!nir_serial_read_var_list(&shader->variables, false))
         return false;
      shader->num_inputs = u32();
      shader->num_uniforms = u32();
      shader->num_outputs = u32();
      shader->scratch_size = u32();
      const uint32_t functions = u32();
      if (!ok() || functions > remaining() / 4)
         return fail(), false;
      // All records are read before the first body, so a call can name a function that comes later
      // in the list.
      for (uint32_t i = 0; i < functions; i++)
         if (!nir_serial_read_function())
            return false;
      for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
         nir_func_record *f = nir_link_owner<nir_func_record>(l);
         // Reads the marker left by nir_serial_read_function and clears it before the real body is
         // made.
         const bool has_body = f->impl != nullptr;
         f->impl = nullptr;
         if (has_body && !nir_serial_read_function_body(f))
            return false;
      }
      const uint32_t size = u32();
      if (!ok() || size > remaining())
         return fail(), false;
      if (size) {
         shader->constant_data = memctx_alloc(shader, size);
         shader->constant_data_size = size;
         if (!shader->constant_data || !bytes(shader->constant_data, size))
            return fail(), false;
      }
      const uint32_t xfb = u32();
      if (!ok() || xfb > remaining())
         return fail(), false;
      if (xfb) {
         nir_xfb_info head;
         if (xfb < sizeof(head))
            return fail(), false;
         // Copied without moving the cursor, since the output count is needed to check the size;
         // bytes() below then reads the whole block from its start.
         memcpy(&head, cur->current, sizeof(head));
         // The size must match the output count exactly, so later loops over the outputs stay
         // inside the block.
         if (xfb != nir_xfb_info_size(head.output_count))
            return fail(), false;
         shader->xfb_info = (nir_xfb_info *)memctx_alloc(shader, xfb);
         if (!shader->xfb_info || !bytes(shader->xfb_info, xfb))
            return fail(), false;
      }
      if (shader->info.uses_printf) {
         uint32_t count = 0;
         shader->printf_info = util_printf_infos_deserialize(shader, cur, &count);
         shader->printf_info_count = count;
      }
      // Fewer objects than announced is an error as well; add() has already refused more.
      if (!ok() || next_index != objects.size())
         return fail(), false;
      // The checks above cover the format, while the validator judges the finished IR. It runs
      // last because it needs the complete shader.
      return nir_validate_shader(shader, nullptr) == 0;
   }
};

// Unresolved phi sources of a failed read would confuse freeing nothing: the shader's storage
// is released as a whole.
void *failed_read(nir_serial_read_ctx &r, nir_shader_ir *shader)
{
   // Marks the cursor as overrun, so the caller sees the failure there too, even when the input
   // did not run out. The shader is null when the read failed before creating it.
   r.cur->overrun = 1;
   if (shader)
      memctx_free(shader);
   return nullptr;
}

} // namespace

// Gives a shader allocated under mem_ctx, or null with the cursor marked as overrun.
nir_shader_ir *nir_deserialize_shader(void *mem_ctx, const nir_compiler_options *options,
                                      blob_cursor *cursor)
{
   nir_serial_read_ctx r{cursor};
   if (!r.nir_serial_read_shader(mem_ctx, options) || !r.ok())
      return (nir_shader_ir *)failed_read(r, r.shader);
   return r.shader;
}

// Reads a lone function into a new shader made just to hold it, so the result lives as long as
// that shader. The table starts empty, so the body can name only objects that this same read has
// added. No debug prefixes are expected, because keep_debug stays false.
nir_func_record *nir_deserialize_function(void *mem_ctx, const nir_compiler_options *options,
                                          blob_cursor *cursor)
{
   nir_serial_read_ctx r{cursor};
   r.shader = nir_shader_ir_create(mem_ctx, 0, options);
   nir_func_record *f = nullptr;
   if (r.objects_for(r.u32()))
      f = r.nir_serial_read_function();
   bool good = f != nullptr;
   if (good) {
      const bool has_body = f->impl != nullptr;
      f->impl = nullptr;
      good = !has_body || r.nir_serial_read_function_body(f);
   }
   // The same final checks as for a whole shader: no failure, every announced object present, and
   // a valid result.
   good = good && r.ok() && r.next_index == r.objects.size() &&
          nir_validate_shader(r.shader, nullptr) == 0;
   if (!good)
      return (nir_func_record *)failed_read(r, r.shader);
   return f;
}
