/*
 * Builds small IR shaders for interpreter tests and reads back what a run produced. The builder
 * methods allocate an instruction from the fixture's current shader, append it to the end of the
 * given block, and return a value that later calls take as a source, so call order within a block
 * is execution order. Variable access is built as a chain: a variable deref first, then array or
 * struct steps, then a load or store. The remaining helpers build a second shader through the same
 * methods, collect the first component of an output per lane, and list ALU ops that have no
 * constant evaluator.
 */
#include "interp_test_build.h"

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_info.h"

nir_intrinsic_insn *InterpTest::intr(nir_bblock *where, uint32_t id,
                                     std::initializer_list<nir_value *> srcs, unsigned components,
                                     unsigned bit_size)
{
   nir_intrinsic_insn *in = nir_test_intrinsic(shader, id, srcs, components, bit_size);
   nir_instr_place_at_cursor(nir_insert_after_block, where, &in->insn);
   return in;
}

// Passing 0 for components takes the width from the intrinsic table. If the table also holds 0,
// the result is a scalar, so a zero-width value is not requested here. The result is 32 bits wide.
nir_value *InterpTest::sysval(nir_bblock *where, uint32_t id, unsigned components)
{
   const unsigned n = components ? components
                      : nir_intrinsic_table[id].dest_components
                         ? nir_intrinsic_table[id].dest_components
                         : 1;
   return val(where, id, {}, n, 32);
}

// Extracts one component as a scalar through a mov whose swizzle selects it: c = 2 on a
// four-component value reads the third. c must be below v's component count.
nir_value *InterpTest::comp(nir_bblock *where, nir_value *v, unsigned c)
{
   nir_alu_insn *a = nir_alu_alloc(shader, nir_op_mov);
   a->src[0].src.value = v;
   a->src[0].swizzle[0] = (uint8_t)c;
   nir_value_setup(&a->insn, &a->def, 1, v->bit_size);
   nir_instr_place_at_cursor(nir_insert_after_block, where, &a->insn);
   return &a->def;
}

nir_value *InterpTest::divergent_input(nir_bblock *where, uint32_t base, unsigned components,
                                       unsigned bit_size)
{
   nir_intrinsic_insn *in =
      intr(where, nir_intrinsic_unit_test_divergent_input, {}, components, bit_size);
   nir_intrinsic_set_base(in, base);
   return &in->def;
}

nir_value *InterpTest::uniform_input(nir_bblock *where, uint32_t base, unsigned components,
                                     unsigned bit_size)
{
   nir_intrinsic_insn *in =
      intr(where, nir_intrinsic_unit_test_uniform_input, {}, components, bit_size);
   nir_intrinsic_set_base(in, base);
   return &in->def;
}

// The width follows the value being written, so callers pass only the slot and the value.
void InterpTest::output(nir_bblock *where, uint32_t base, nir_value *v)
{
   nir_intrinsic_insn *in = intr(where, nir_intrinsic_unit_test_output, {v}, v->num_components);
   nir_intrinsic_set_base(in, base);
}

// The phi is returned without being placed in a block and without sources; the caller must do
// both.
nir_phi_insn *InterpTest::phi(unsigned components, unsigned bit_size)
{
   nir_phi_insn *p = nir_phi_alloc(shader);
   nir_value_setup(&p->insn, &p->def, components, bit_size);
   return p;
}

// The builder methods work on the shader, func and impl members, so these are swapped for the
// duration of the callback and put back afterwards. Inside build, use only blocks and values made
// there, since earlier ones belong to the saved shader. The new shader keeps the saved one's stage
// and is created on mem_ctx.
nir_shader_ir *InterpTest::rebuild(const std::function<void()> &build)
{
   nir_shader_ir *saved_shader = shader;
   nir_func_record *saved_func = func;
   nir_func_body *saved_impl = impl;
   shader = nir_shader_ir_create(mem_ctx, saved_shader->info.stage, &options);
   func = nir_shader_add_function(shader, "main");
   func->is_entrypoint = 1;
   impl = nir_function_make_impl(func);
   build();
   nir_shader_ir *made = shader;
   shader = saved_shader;
   func = saved_func;
   impl = saved_impl;
   return made;
}

static nir_value *place_deref(nir_shader_ir *, nir_bblock *where, nir_deref_insn *d)
{
   nir_value_setup(&d->insn, &d->def, 1, 32);
   nir_instr_place_at_cursor(nir_insert_after_block, where, &d->insn);
   return &d->def;
}

nir_value *InterpTest::deref_var(nir_bblock *where, nir_variable *var)
{
   nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_var);
   d->var = var;
   d->modes = nir_var_mode(&var->data);
   d->type = var->type;
   return place_deref(shader, where, d);
}

// The value must have been produced by a deref instruction, which is why derefs can be passed
// around as plain values.
static nir_deref_insn *deref_of(nir_value *v)
{
   return nir_insn_as_deref(nir_value_producer(v));
}

nir_value *InterpTest::deref_array(nir_bblock *where, nir_value *parent, nir_value *index)
{
   nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_array);
   nir_deref_insn *p = deref_of(parent);
   d->parent.value = parent;
   d->arr.index.value = index;
   // Modes are copied from the parent and the type is narrowed by one level, so each link
   // describes what it points at: indexing an array of vec4 yields a vec4 deref.
   d->modes = p->modes;
   d->type = glsl_type_element_of(p->type);
   return place_deref(shader, where, d);
}

nir_value *InterpTest::deref_struct(nir_bblock *where, nir_value *parent, uint32_t member)
{
   nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_struct);
   nir_deref_insn *p = deref_of(parent);
   d->parent.value = parent;
   d->strct_index = member;
   d->modes = p->modes;
   d->type = glsl_type_member_type(p->type, member);
   return place_deref(shader, where, d);
}

// Result shape comes from the deref's type, not from the caller. Booleans are loaded as 1 bit; a
// three-component float vector gives 3 components of 32 bits.
nir_value *InterpTest::load_deref(nir_bblock *where, nir_value *deref)
{
   const glsl_type *t = deref_of(deref)->type;
   const unsigned kind = glsl_get_base_kind(t);
   const unsigned bits = kind == GLSL_TYPE_BOOL ? 1 : glsl_base_kind_bit_size(kind);
   return val(where, nir_intrinsic_load_deref, {deref}, t->vector_elements, bits);
}

void InterpTest::store_deref(nir_bblock *where, nir_value *deref, nir_value *v,
                             uint32_t write_mask)
{
   nir_intrinsic_insn *in = intr(where, nir_intrinsic_store_deref, {deref, v}, v->num_components);
   // Mask bits beyond the value's width are dropped: for 2 components the limit is 0x3, so a mask
   // of 0xf is stored as 0x3.
   nir_intrinsic_set_write_mask(in, write_mask & ((1u << v->num_components) - 1));
}

// Returns one entry per lane, in lane order, or an empty vector if nothing was recorded for base.
// A lane without data becomes all ones, which keeps later lanes at their own index: {5, 9}, {},
// {7} gives 5, ~0, 7.
std::vector<uint64_t> InterpTest::first_outputs(const interp_result &r, uint32_t base)
{
   std::vector<uint64_t> out;
   auto it = r.unit_outputs.find(base);
   if (it == r.unit_outputs.end())
      return out;
   for (const std::vector<uint64_t> &lane : it->second)
      out.push_back(lane.empty() ? ~0ull : lane[0]);
   return out;
}

// Returns space-terminated op names, or an empty string when no gap is found, so a test can print
// the result directly.
std::string InterpTest::missing_evaluators(nir_shader_ir *s)
{
   std::string out;
   for (nir_seq_link *l = nir_seq_list_first(&s->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *body = nir_link_owner<nir_func_record>(l)->impl;
      // A function may be declared without a body, and then has no blocks to walk.
      if (!body)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(body); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_alu) {
               const uint32_t op = nir_insn_as_alu(i)->op;
               const std::string name = nir_alu_op_table[op].name;
               if (nir_const_eval_table[op] == nir_const_eval_unimplemented &&
                   out.find(name + " ") == std::string::npos)
                  out += name + " ";
            }
   }
   return out;
}
