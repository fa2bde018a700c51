/*
 * Builds ten small shaders by hand that together exercise the forms the IR can take, for tests
 * that walk the whole list. Each builder function puts a maker on the stack, appends instructions
 * through its cursor, often patches fields of what it just emitted, and returns a shader that
 * belongs to the caller's context. nir_shader_corpus only lists names and functions; nothing is
 * built until a caller picks an entry. Two calls of one builder must give shaders that serialize
 * to the same bytes, so builders keep no state between calls.
 */
#include "nir_shader_corpus.h"

#include "compiler/ir/lower/nir_io_memory.h"

#include <cstring>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_builder_tex.h"
#include "util/mem/memctx.h"

namespace {

// Construction state for one shader. It holds pointers and a cursor but frees nothing: the shader
// belongs to the context given to the constructor and outlives the maker.
struct maker {
   nir_shader_ir *shader;
   nir_func_body *impl;
   // Open to the builder functions, which set fp_math_ctrl on it and move it in and out of control
   // flow.
   nir_build_ctx b;

   // Leaves a shader with one entry point called main and the cursor at the end of its empty entry
   // block, so helper calls append in program order.
   maker(void *ctx, const nir_compiler_options *o, unsigned stage, const char *name)
   {
      shader = nir_shader_ir_create(ctx, stage, o);
      shader->info.name = memctx_strdup(shader, name);
      nir_func_record *f = nir_shader_add_function(shader, "main");
      f->is_entrypoint = 1;
      impl = nir_function_make_impl(f);
      b = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
   }
   nir_value *imm(uint64_t v, unsigned bits = 32) { return nir_builder_imm_int(&b, v, bits); }
   nir_value *immf(double v, unsigned bits = 32) { return nir_builder_imm_float(&b, v, bits); }
   // Operands that are not given stay null, and the fourth is null in each call. The operand count
   // therefore has to suit op.
   nir_value *alu(uint32_t op, nir_value *a, nir_value *c = nullptr, nir_value *d = nullptr)
   {
      return nir_builder_alu_upto4(&b, op, a, c, d, nullptr);
   }
   // Emits an intrinsic with its sources in list order. Nothing here compares the list with what
   // the intrinsic takes, so the caller must pass the right number in the right order. Index words
   // such as access or alignment are set afterwards through the returned pointer.
   nir_intrinsic_insn *intr(uint32_t id, std::initializer_list<nir_value *> srcs, unsigned n = 1,
                            unsigned bits = 32)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      unsigned i = 0;
      for (nir_value *v : srcs)
         in->src[i++].value = v;
      const nir_intrinsic_info *info = &nir_intrinsic_table[id];
      in->num_components = (uint8_t)n;
      // A nonzero component count in the table wins over n. Intrinsics without a result get no
      // value, so their def must not be used as a source.
      if (info->has_dest)
         nir_value_setup(&in->insn, &in->def, info->dest_components ? info->dest_components : n,
                         bits);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // Function temporaries belong to the body and all other modes to the shader. A location of -1
   // is the default for variables that have none.
   nir_variable *var(uint32_t mode, const glsl_type *t, const char *name, int loc = -1)
   {
      nir_variable *v = mode == nir_var_function_temp ? nir_impl_make_local_var(impl, t, name)
                                                      : nir_shader_make_variable(shader, mode, t, name);
      v->data.location = loc;
      return v;
   }
   // Starts a deref chain. Mode and type are copied from the variable, so both must be final
   // before this call.
   nir_deref_insn *deref_var(nir_variable *v)
   {
      nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_var);
      d->var = v;
      d->modes = nir_var_mode(&v->data);
      d->type = v->type;
      nir_value_setup(&d->insn, &d->def, 1, 32);
      nir_builder_emit_instr(&b, &d->insn);
      return d;
   }
   // Adds one link to a deref chain. Modes come from the parent, while the type is the caller's to
   // get right. Array kinds pass an index; struct and wildcard steps leave it null, and a struct
   // step gets its member number from the caller afterwards.
   nir_deref_insn *step(uint32_t kind, nir_deref_insn *p, const glsl_type *t, nir_value *index = nullptr)
   {
      nir_deref_insn *d = nir_deref_alloc(shader, kind);
      d->parent.value = &p->def;
      d->modes = p->modes;
      d->type = t;
      if (index)
         d->arr.index.value = index;
      nir_value_setup(&d->insn, &d->def, 1, 32);
      nir_builder_emit_instr(&b, &d->insn);
      return d;
   }
};

// The four floats of color fill bytes 0 to 15, so ids starts at offset 16, with its four elements
// 4 bytes apart. deref_shader relies on ids being member 1.
const glsl_type *member_struct()
{
   glsl_member_desc m[2] = {};
   m[0].type = glsl_float_vector_of_size(4);
   m[0].name = "color";
   m[0].location = -1;
   m[0].offset = 0;
   m[1].type = glsl_array_of(glsl_uint_type(), 4, 4);
   m[1].name = "ids";
   m[1].location = -1;
   m[1].offset = 16;
   return glsl_struct_of(m, 2, "Block", false, 0);
}

// ALU forms: swizzles, wide vectors, float controls, wrap flags, folding-free constants.
nir_shader_ir *alu_shader(void *ctx, const nir_compiler_options *o)
{
   maker m(ctx, o, ZORN_SHADER_COMPUTE, "alu");
   m.shader->info.workgroup_size[0] = 8;
   m.shader->info.workgroup_size[1] = 1;
   m.shader->info.workgroup_size[2] = 1;
   nir_value *v = nir_builder_undef(&m.b, 4, 32);
   nir_value *s = m.immf(1.0);
   // The builder's control word applies to the instructions made while it is set. Three different
   // values in a row make neighbouring additions and multiplications differ, and it goes back to 0
   // below so that later instructions are plain.
   m.b.fp_math_ctrl = 0x18;
   nir_value *sum = m.alu(nir_op_fadd, v, s);
   m.b.fp_math_ctrl = 0x3f;
   nir_value *mul = m.alu(nir_op_fmul, sum, sum);
   m.b.fp_math_ctrl = 0x05;
   nir_value *mn = m.alu(nir_op_fmin, mul, m.immf(2500000.0));
   m.b.fp_math_ctrl = 0;
   // Both operands are the same value, but the second reads components 3 and 2 first. An encoding
   // that dropped the swizzle would make the two operands look equal.
   nir_alu_insn *sw = nir_insn_as_alu(nir_value_producer(m.alu(nir_op_fadd, mn, mn)));
   sw->src[1].swizzle[0] = 3;
   sw->src[1].swizzle[1] = 2;
   // 0xfffffffb is -5 as a signed number, so the sum mixes a small positive and a small negative
   // constant.
   nir_value *i = m.alu(nir_op_iadd, m.imm(7), m.imm(0xfffffffbu));
   nir_insn_as_alu(nir_value_producer(i))->flags |= NIR_ALU_NO_SIGNED_WRAP | NIR_ALU_NO_UNSIGNED_WRAP;
   nir_value *wide = nir_builder_undef(&m.b, 8, 16);
   nir_alu_insn *w = nir_insn_as_alu(nir_value_producer(m.alu(nir_op_iadd, wide, wide)));
   // The last of eight lanes reads component 0, which checks swizzles beyond the first four
   // components.
   w->src[0].swizzle[7] = 0;
   m.alu(nir_op_ult, i, m.imm(3));
   nir_value *h = m.imm(0x3c00, 16);
   m.alu(nir_op_fadd, h, h);
   m.alu(nir_op_iadd, m.imm(0x81, 8), m.imm(3, 8));
   // The first constant is -16 when read as signed, and the second has its one set bit above the
   // low 32, so a form that keeps only a low word would lose it.
   m.alu(nir_op_iadd, m.imm(0xfffffffffffffff0ull, 64), m.imm(1ull << 40, 64));
   nir_const_slot two[2] = {};
   two[0].u32 = 1;
   two[1].u32 = 0x80000000u;
   // The components differ, so the constant cannot be reduced to one repeated value. It is built
   // twice, as two separate instructions.
   m.alu(nir_op_iadd, nir_builder_const(&m.b, 2, 32, two), nir_builder_const(&m.b, 2, 32, two));
   m.alu(nir_op_mov, m.imm(1, 1));
   return m.shader;
}

// Control flow: if with hints, loop with continue construct, phis, jumps.
nir_shader_ir *flow_shader(void *ctx, const nir_compiler_options *o)
{
   maker m(ctx, o, ZORN_SHADER_COMPUTE, "flow");
   nir_value *zero = m.imm(0);
   // Taken before the loop opens, because the phi needs the block that enters the loop as one of
   // its predecessors.
   nir_bblock *pre = nir_impl_entry_block(m.impl);
   nir_loop_node *loop = nir_builder_open_loop(&m.b);
   loop->control = nir_loop_control_dont_unroll;
   // The phi has to stand first in the loop, before the value it receives from the back edge
   // exists. It is emitted without sources, and these are added once next and the continue block
   // are known.
   nir_phi_insn *phi = nir_phi_alloc(m.shader);
   nir_value_setup(&phi->insn, &phi->def, 1, 32);
   nir_builder_emit_instr(&m.b, &phi->insn);
   nir_value *next = m.alu(nir_op_iadd, &phi->def, m.imm(1));
   // With zero entering the phi, next is 1 on the first pass. The loop goes on while next is below
   // 10 and takes the break in the else branch when next reaches 10.
   nir_value *cond = m.alu(nir_op_ult, next, m.imm(10));
   nir_if_node *nif = nir_builder_open_if(&m.b, cond);
   nif->control = nir_selection_control_flatten;
   nir_value *t = m.alu(nir_op_imul, next, next);
   nir_builder_open_else(&m.b, nif);
   nir_builder_emit_instr(&m.b, &nir_jump_alloc(m.shader, nir_jump_break)->insn);
   nir_builder_close_if(&m.b, nif);
   (void)t;
   // The continue part has to exist before the cursor can be moved into it.
   nir_loop_add_continue_block(loop);
   nir_builder_open_loop_continue(&m.b, loop);
   m.alu(nir_op_iadd, next, next);
   // The last block of the continue part is the one that jumps back to the loop's start, so it is
   // the phi's second predecessor. It is looked up after the continue part has been filled.
   nir_bblock *cont = nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(&loop->continue_list)));
   nir_phi_push_src(phi, pre, zero);
   nir_phi_push_src(phi, cont, next);
   // These sources were added after the phi was emitted, so their uses are linked here by hand.
   // Without this, zero and next would not list the phi among their users.
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
      nir_operand_link_use(&nir_link_owner<nir_phi_source>(l)->src);
   nir_builder_close_loop(&m.b, loop);
   // next may be used after the loop because it is computed before the break, on each path that
   // leaves the loop.
   nir_if_node *second = nir_builder_open_if(&m.b, m.alu(nir_op_ieq, next, zero));
   // Each constant is made inside its own branch, so the merging phi gets one value from each
   // side.
   nir_value *a = m.imm(5);
   nir_builder_open_else(&m.b, second);
   nir_value *c = m.imm(6);
   nir_builder_close_if(&m.b, second);
   // Has to follow directly after closing the if, while the cursor is in the block where the two
   // branches meet.
   nir_builder_if_merge_phi(&m.b, a, c);
   nir_builder_emit_instr(&m.b, &nir_jump_alloc(m.shader, nir_jump_return)->insn);
   return m.shader;
}

// Derefs of every kind, with variables of several modes and duplicate names.
nir_shader_ir *deref_shader(void *ctx, const nir_compiler_options *o)
{
   maker m(ctx, o, ZORN_SHADER_COMPUTE, "derefs");
   const glsl_type *st = member_struct();
   nir_variable *blk = m.var(nir_var_mem_ssbo, glsl_array_of(st, 2, 0), "blocks");
   blk->data.binding = 3;
   blk->data.access = ACCESS_RESTRICT | ACCESS_NON_WRITEABLE;
   // Two variables share a name and the next has none, so the printed text cannot rely on names to
   // tell variables apart.
   nir_variable *dup1 = m.var(nir_var_mem_shared, glsl_uint_type(), "tmp");
   nir_variable *dup2 = m.var(nir_var_mem_shared, glsl_uint_type(), "tmp");
   nir_variable *anon = m.var(nir_var_mem_shared, glsl_uint_type(), nullptr);
   nir_variable *loc = m.var(nir_var_function_temp, glsl_array_of(glsl_float_type(), 8, 0), "loc");
   loc->data.qualifiers |= 1 << 1; // highp
   nir_deref_insn *db = m.deref_var(blk);
   // An index known only at run time, in contrast to the constant indices 2, 1 and 3 used further
   // down.
   nir_value *idx = &m.intr(nir_intrinsic_load_local_invocation_index, {}, 1, 32)->def;
   nir_deref_insn *e = m.step(nir_deref_type_array, db, st, idx);
   nir_deref_insn *ids = m.step(nir_deref_type_struct, e, glsl_type_member_type(st, 1));
   // Set by hand, since step() has no parameter for the member number.
   ids->strct_index = 1;
   nir_deref_insn *one = m.step(nir_deref_type_array, ids, glsl_uint_type(), m.imm(2));
   one->arr.in_bounds = 1;
   nir_deref_insn *all = m.step(nir_deref_type_array_wildcard, ids, glsl_uint_type());
   (void)all;
   nir_intrinsic_insn *ld = m.intr(nir_intrinsic_load_deref, {&one->def});
   nir_intrinsic_set_access(ld, ACCESS_COHERENT | ACCESS_CAN_SPECULATE);
   // Views the whole block element as an array of four-float vectors. The stride of 16 gives the
   // pointer step below its distance: index 1 lies 1 * 16 bytes further on.
   nir_deref_insn *cast = nir_deref_alloc(m.shader, nir_deref_type_cast);
   cast->parent.value = &e->def;
   cast->modes = nir_var_mem_ssbo;
   cast->type = glsl_float_vector_of_size(4);
   cast->cast.ptr_stride = 16;
   cast->cast.align_mul = 16;
   nir_value_setup(&cast->insn, &cast->def, 1, 32);
   nir_builder_emit_instr(&m.b, &cast->insn);
   nir_deref_insn *pa = m.step(nir_deref_type_ptr_as_array, cast, cast->type, m.imm(1));
   // A second cast of the same parent, this time to the block's own struct type and with stride
   // and alignment left unset. It gives a struct step whose parent is a cast instead of an array
   // element.
   nir_deref_insn *as_block = nir_deref_alloc(m.shader, nir_deref_type_cast);
   as_block->parent.value = &e->def;
   as_block->modes = nir_var_mem_ssbo;
   as_block->type = st;
   nir_value_setup(&as_block->insn, &as_block->def, 1, 32);
   nir_builder_emit_instr(&m.b, &as_block->insn);
   nir_deref_insn *fromcast = m.step(nir_deref_type_struct, as_block, glsl_float_vector_of_size(4));
   (void)fromcast;
   (void)pa;
   for (nir_variable *v : {dup1, dup2, anon}) {
      nir_deref_insn *d = m.deref_var(v);
      // Stores the value loaded earlier from the storage block, so one value ends up with several
      // users.
      nir_intrinsic_insn *st2 = m.intr(nir_intrinsic_store_deref, {&d->def, &ld->def});
      nir_intrinsic_set_write_mask(st2, 1);
   }
   nir_deref_insn *dl = m.deref_var(loc);
   nir_deref_insn *l3 = m.step(nir_deref_type_array, dl, glsl_float_type(), m.imm(3));
   m.intr(nir_intrinsic_load_deref, {&l3->def});
   // Uses the deref that the load above already read, so one chain serves two intrinsics.
   nir_intrinsic_insn *at = m.intr(nir_intrinsic_deref_atomic, {&one->def, &ld->def});
   nir_intrinsic_set_atomic_op(at, 5);
   return m.shader;
}

// Inputs and outputs of a fragment shader at named and numbered locations.
nir_shader_ir *io_shader(void *ctx, const nir_compiler_options *o)
{
   maker m(ctx, o, ZORN_SHADER_FRAGMENT, "io");
   m.shader->info.fs.origin_upper_left = 1;
   // Bits 4 to 7 and also bits 32 and 33 are set, so a mask cut to 32 bits would show. The output
   // mask has all 64 bits set.
   m.shader->info.inputs_read = 0x3000000f0ull;
   m.shader->info.outputs_written = ~0ull;
   m.shader->num_inputs = 2;
   m.shader->num_outputs = 1;
   nir_variable *in = m.var(nir_var_shader_in, glsl_float_vector_of_size(2), "uv", 32);
   in->data.layout_flags = 2 << 1; // component 2
   in->data.qualifiers |= 2 << NIR_VAR_INTERP_SHIFT;
   in->data.mode_word |= NIR_VAR_CENTROID;
   in->data.driver_location = 0;
   nir_variable *far = m.var(nir_var_shader_in, glsl_float_type(), "beyond", 130);
   (void)far;
   nir_variable *out = m.var(nir_var_shader_out, glsl_float_vector_of_size(4), "color", 4);
   out->data.driver_location = 0;
   // Transform-feedback decorations, a stream and the interface flags travel with the variable.
   out->data.xfb_buffer = 1;
   out->data.xfb_offset = 16;
   out->data.xfb_stride = 32;
   out->data.stream = NIR_VAR_STREAM_PACKED | 0x24;
   out->data.io_flags = NIR_VAR_IO_HAS_XFB_BUFFER | NIR_VAR_IO_HAS_XFB_OFFSET | NIR_VAR_IO_UNMERGEABLE;
   out->data.requested_alignment = 16;
   nir_variable *ubo = m.var(nir_var_mem_ubo, glsl_float_vector_of_size(4), "params", 1000);
   ubo->data.binding = 7;
   nir_variable *sv = m.var(nir_var_system_value, glsl_uint_type(), "sid", 0);
   (void)sv;
   nir_variable *uni = m.var(nir_var_uniform, glsl_array_of(glsl_uint_type(), 2, 0), "table", -1);
   // A nested initializer: the outer node has two child pointers, and the children hold 0x10 and
   // 0x11. The nodes are allocated zeroed from the shader, so they live as long as it does and
   // unset fields have known contents.
   uni->constant_initializer = (nir_const_init *)memctx_zalloc(m.shader, sizeof(nir_const_init));
   uni->constant_initializer->num_elements = 2;
   uni->constant_initializer->elements = (nir_const_init **)memctx_zalloc(m.shader, 2 * sizeof(void *));
   for (int k = 0; k < 2; k++) {
      uni->constant_initializer->elements[k] = (nir_const_init *)memctx_zalloc(m.shader, sizeof(nir_const_init));
      uni->constant_initializer->elements[k]->values[0].u32 = 0x10 + k;
   }
   nir_variable *zero = m.var(nir_var_uniform, glsl_float_type(), "zero", -1);
   zero->constant_initializer = (nir_const_init *)memctx_zalloc(m.shader, sizeof(nir_const_init));
   // Marks the initializer as zero without giving values, a different case from an initializer
   // whose values happen to be zero.
   zero->constant_initializer->is_null = 1;
   nir_intrinsic_insn *li = m.intr(nir_intrinsic_load_input, {m.imm(0)}, 2, 32);
   nir_intrinsic_set_component(li, 2);
   // Low bits name location 32 and the component above is 2, matching the variable uv.
   nir_intrinsic_set_io_semantics(li, 32 | 1 << 7);
   nir_intrinsic_set_dest_type(li, nir_type_float32);
   nir_intrinsic_insn *so = m.intr(nir_intrinsic_store_output, {nir_builder_undef(&m.b, 4, 32), m.imm(0)}, 4, 32);
   nir_intrinsic_set_write_mask(so, 0xf);
   nir_intrinsic_set_src_type(so, nir_type_float32);
   // Location 4, the same as the variable color.
   nir_intrinsic_set_io_semantics(so, 4 | 1 << 7 | 1 << 13);
   nir_intrinsic_insn *lu = m.intr(nir_intrinsic_load_uniform, {m.imm(0)}, 1, 32);
   // 300 needs more than eight bits, so this index word cannot be packed as a small number.
   nir_intrinsic_set_base(lu, 300);
   nir_value *fc = nir_builder_load_frag_coord(&m.b, 2);
   (void)fc;
   // Comes last, when the output variables with their feedback settings and the output store are
   // in place.
   nir_gather_xfb_info(m.shader);
   return m.shader;
}

// Textures: sources of many kinds, gather offsets, flags.
nir_shader_ir *tex_shader(void *ctx, const nir_compiler_options *o)
{
   maker m(ctx, o, ZORN_SHADER_FRAGMENT, "textures");
   const glsl_type *s2d = glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, true, false, GLSL_TYPE_FLOAT);
   nir_variable *smp = m.var(nir_var_uniform, s2d, "shadow_map", 0);
   // One deref serves as both texture and sampler of the first instruction.
   nir_deref_insn *d = m.deref_var(smp);
   nir_tex_build_record r = {};
   r.op = nir_texop_tex;
   r.texture_deref = d;
   r.sampler_deref = d;
   r.coord = nir_builder_undef(&m.b, 2, 32);
   r.comparator = m.immf(0.5);
   r.bias = m.immf(-1.0);
   nir_builder_tex_from_record(&m.b, r);
   // The query has no deref; it names its texture by index 3 plus an offset source.
   nir_tex_build_record q = {};
   q.op = nir_texop_txs;
   q.dim = GLSL_SAMPLER_DIM_CUBE;
   q.texture_index = 3;
   q.texture_offset = m.imm(1);
   q.dest_type = nir_type_float32;
   nir_builder_tex_from_record(&m.b, q);
   // Filled in field by field instead of through a build record, to reach flags and offsets that
   // the two records above do not set.
   nir_tex_insn *g = nir_tex_alloc(m.shader, 2);
   g->op = nir_texop_tg4;
   g->sampler_dim = GLSL_SAMPLER_DIM_2D;
   g->dest_type = nir_type_uint32;
   g->src[0].src_type = nir_tex_src_coord;
   g->src[0].src.value = r.coord;
   // Picked for its number: box_size is 32, more than five bits can hold. Its value is simply the
   // coordinate again.
   g->src[1].src_type = nir_tex_src_box_size;
   g->src[1].src.value = r.coord;
   g->coord_components = 2;
   g->tex_flags = 2 | NIR_TEX_GATHER_IMPLICIT_LOD;
   // Four pairs of signed bytes, with negative entries so that sign handling counts. The copy
   // writes 8 bytes, so tg4_offsets must keep this layout.
   const int8_t offs[4][2] = {{1, -1}, {2, 0}, {0, 3}, {-4, 4}};
   memcpy(g->tg4_offsets, offs, sizeof(offs));
   g->texture_index = 1;
   g->sampler_index = 2;
   g->texture_non_uniform = 1;
   g->sampler_non_uniform = 1;
   g->sparse_residency = 1;
   g->backend_flags = 0xAB;
   // Four gathered components plus one for the residency result that sparse_residency asks for.
   nir_value_setup(&g->insn, &g->def, 5, 32);
   nir_builder_emit_instr(&m.b, &g->insn);
   // The opcode is 33 and so needs more than five bits as well; WideTextureFieldsSurvive checks
   // the same opcode alone.
   nir_tex_insn *sr = nir_tex_alloc(m.shader, 1);
   sr->op = nir_texop_sparse_residency_txf_korva;
   sr->sampler_dim = GLSL_SAMPLER_DIM_BUF;
   sr->dest_type = nir_type_int32;
   sr->src[0].src_type = nir_tex_src_texture_handle;
   sr->src[0].src.value = m.imm(9);
   nir_value_setup(&sr->insn, &sr->def, 1, 32);
   nir_builder_emit_instr(&m.b, &sr->insn);
   return m.shader;
}

// Intrinsics with named indices of many kinds.
nir_shader_ir *intrinsic_shader(void *ctx, const nir_compiler_options *o)
{
   maker m(ctx, o, ZORN_SHADER_GEOMETRY, "intrinsics");
   m.shader->info.gs.vertices_out = 3;
   m.shader->info.gs.input_primitive = 4;
   m.shader->info.gs.output_primitive = 11;
   // Has neither sources nor result, so its contents are the four index words set below.
   nir_intrinsic_insn *bar = m.intr(nir_intrinsic_barrier, {});
   nir_intrinsic_set_execution_scope(bar, 2);
   nir_intrinsic_set_memory_scope(bar, 2);
   nir_intrinsic_set_memory_semantics(bar, 0x3 | 0x8);
   nir_intrinsic_set_memory_modes(bar, nir_var_mem_ssbo | nir_var_mem_shared);
   nir_intrinsic_insn *ss = m.intr(nir_intrinsic_store_ssbo, {nir_builder_undef(&m.b, 3, 32), m.imm(0), m.imm(16)}, 3);
   // 0x5 selects components 0 and 2 of three, a mask with a gap.
   nir_intrinsic_set_write_mask(ss, 0x5);
   nir_intrinsic_set_access(ss, 0);
   nir_intrinsic_set_align_mul(ss, 16);
   nir_intrinsic_insn *so = m.intr(nir_intrinsic_store_output, {nir_builder_undef(&m.b, 4, 32), m.imm(0)}, 4);
   nir_intrinsic_set_write_mask(so, 0xf);
   // Bit 31 is set, so the word uses its full 32 bits and must not be treated as signed on the way
   // through.
   nir_intrinsic_set_io_semantics(so, 0 | 1 << 7 | 1u << 16 | 2u << 18 | 1u << 31);
   // Widened before shifting because the index is 64 bits. The parts combine to 0x411 | 0x210000 =
   // 0x210411.
   nir_intrinsic_set_io_xfb(so, (uint64_t)(0x11 | 4 << 8) | (uint64_t)0x21 << 16);
   // A 64-bit result together with an alignment of 300, which is too large to pack into the
   // header.
   nir_intrinsic_insn *id = m.intr(nir_intrinsic_load_ssbo, {m.imm(0), m.imm(4)}, 1, 64);
   nir_intrinsic_set_align_mul(id, 300);
   nir_intrinsic_set_align_offset(id, 1);
   return m.shader;
}

// Function declarations, calls and a preamble.
nir_shader_ir *call_shader(void *ctx, const nir_compiler_options *o)
{
   maker m(ctx, o, ZORN_SHADER_COMPUTE, "calls");
   nir_func_record *helper = nir_shader_add_function(m.shader, "helper");
   helper->num_params = 2;
   // Zeroed and owned by the function. The two entries differ on purpose: the first has a type and
   // a name, the second has neither.
   helper->params = (nir_func_param *)memctx_zalloc(helper, 2 * sizeof(nir_func_param));
   // Strings of a shader are its own allocations, as the front end and the reader make them.
   helper->params[0] = {1, 32, 0, 0, 0, 0, glsl_uint_type(), memctx_strdup(m.shader, "x")};
   helper->params[1] = {4, 16, 1, 0, 0, 0, nullptr, nullptr};
   helper->dont_inline = 1;
   helper->workgroup_size[0] = 4;
   helper->workgroup_size[1] = 2;
   helper->workgroup_size[2] = 1;
   nir_func_body *hb = nir_function_make_impl(helper);
   // A second cursor for the helper's body; m.b stays in main, where the call is added later.
   nir_build_ctx h = nir_builder_at(hb, nir_insert_after_block, nir_impl_entry_block(hb));
   nir_builder_intrinsic_with_index(&h, nir_intrinsic_load_param, 0, 1, 32);
   // Gets no body, so the shader also holds a function that is only declared.
   nir_func_record *pre = nir_shader_add_function(m.shader, "pre");
   pre->is_preamble = 1;
   pre->should_inline = 1;
   m.impl->preamble = pre;
   // The call is allocated from helper, so the helper's parameter list must be complete by now.
   // The arguments match it: one component of 32 bits, then four of 16.
   nir_call_insn *c = nir_call_alloc(m.shader, helper);
   c->params[0].value = m.imm(12);
   c->params[1].value = nir_builder_undef(&m.b, 4, 16);
   nir_builder_emit_instr(&m.b, &c->insn);
   nir_jump_insn *g = nir_jump_alloc(m.shader, nir_jump_halt);
   nir_builder_emit_instr(&m.b, &g->insn);
   return m.shader;
}

// Debug information and value variable names.
nir_shader_ir *debug_shader(void *ctx, const nir_compiler_options *o)
{
   maker m(ctx, o, ZORN_SHADER_VERTEX, "debug");
   // Set before the first instruction is made, because the code below writes to the debug data
   // that belongs to each instruction.
   m.shader->has_debug_info = 1;
   m.shader->info.vs.window_space_position = 1;
   // The first and last of the hash's 32 bytes are set, so a copy that is too short or shifted
   // shows up.
   m.shader->info.source_blake3[0] = 0x11;
   m.shader->info.source_blake3[31] = 0xee;
   nir_value *a = m.imm(3);
   nir_debug_prefix *d = nir_insn_debug(nir_value_producer(a));
   d->filename = memctx_strdup(m.shader, "main.vert");
   d->line = 4;
   d->column = 2;
   d->spirv_offset = 0x20;
   d->nir_line = 0;
   d->variable_name = memctx_strdup(m.shader, "count");
   nir_value *b = m.alu(nir_op_iadd, a, a);
   // Only an offset and a line are set here, and the multiplication below sets nothing. Together
   // with the constant above this gives full, partial and absent debug data in a row.
   nir_insn_debug(nir_value_producer(b))->spirv_offset = 0x28;
   nir_insn_debug(nir_value_producer(b))->nir_line = 9;
   m.alu(nir_op_imul, b, a);
   nir_variable *pos = m.var(nir_var_shader_in, glsl_float_vector_of_size(4), "pos", 15);
   pos->data.driver_location = 0;
   return m.shader;
}

// An empty fragment-less shader: blocks without instructions, an unknown stage.
nir_shader_ir *empty_shader(void *ctx, const nir_compiler_options *o)
{
   maker m(ctx, o, ZORN_SHADER_TASK, "empty");
   m.shader->info.internal = 1;
   m.shader->info.task_payload_size = 64;
   // Neither branch receives an instruction, and the else side is never opened, so the reader
   // meets several empty blocks in a row.
   nir_if_node *nif = nir_builder_open_if(&m.b, m.imm(1, 1));
   nir_builder_close_if(&m.b, nif);
   return m.shader;
}

// A mesh shader and divergence printing.
nir_shader_ir *divergence_shader(void *ctx, const nir_compiler_options *o)
{
   maker m(ctx, o, ZORN_SHADER_MESH, "divergent");
   m.shader->info.mesh.max_vertices_out = 3;
   m.shader->info.mesh.max_primitives_out = 1;
   m.shader->info.mesh.primitive_type = 4;
   nir_value *a = &m.intr(nir_intrinsic_load_local_invocation_index, {}, 1, 32)->def;
   // Divergence is set by hand here instead of by running an analysis, one value divergent and one
   // not, so that both markings can be printed.
   a->divergent = 1;
   nir_value *c = m.imm(2);
   c->divergent = 0;
   m.alu(nir_op_iadd, a, c);
   nir_loop_node *loop = nir_builder_open_loop(&m.b);
   nir_builder_emit_instr(&m.b, &nir_jump_alloc(m.shader, nir_jump_break)->insn);
   nir_builder_close_loop(&m.b, loop);
   // Declares the hand-set flags valid so that printing shows them. Analyses are not stored in the
   // binary form, which is why the round-trip test clears valid_md before it compares text.
   m.impl->valid_md |= nir_metadata_divergence;
   return m.shader;
}

} // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Order and names matter to callers: the damage test takes entry 1 for its control flow,
// and the seed writer uses the names as file names, so they must be unique.
const std::vector<nir_corpus_shader> &nir_shader_corpus()
{
   static const std::vector<nir_corpus_shader> corpus = {
      {"alu", alu_shader},         {"flow", flow_shader},
      {"derefs", deref_shader},    {"io", io_shader},
      {"textures", tex_shader},    {"intrinsics", intrinsic_shader},
      {"calls", call_shader},      {"debug", debug_shader},
      {"empty", empty_shader},     {"divergent", divergence_shader},
   };
   return corpus;
}
