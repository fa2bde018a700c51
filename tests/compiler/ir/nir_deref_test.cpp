// Dereference chains and their comparison, predicates and offsets; the dereference
// optimisation; removal of dead derefs and rematerialisation. The validator runs after every
// test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"
#include "nir_builder_test_util.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

namespace {

using names = std::vector<std::string>;

// Builds dereference instructions field by field instead of through ready-made builder calls, so a
// test can give a deref modes, types or alignments that disagree with its parent. The helpers
// share the cursor in b, so the order of calls in a test is the order of instructions in the
// block. The name lists checked later depend on that.
class NirDeref : public NirTest {
 protected:
   // impl and entry() come from the base fixture, so its set-up runs before the builder takes
   // them. Instructions then go to the end of the entry block until a test opens an if or moves
   // the cursor.
   void SetUp() override
   {
      NirTest::SetUp();
      b = nir_builder_at(impl, nir_insert_after_block, entry());
   }

   // Gives the result one component of the given width, 32 bits by default, and inserts the
   // instruction at the cursor. The helpers fill in parent, index, modes and type first, so the
   // instruction is complete when it enters the block.
   nir_deref_insn *emit(nir_deref_insn *d, unsigned bits = 32)
   {
      nir_value_setup(&d->insn, &d->def, 1, bits);
      nir_builder_emit_instr(&b, &d->insn);
      return d;
   }
   nir_deref_insn *var(nir_variable *v)
   {
      nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_var);
      d->var = v;
      d->modes = nir_var_mode(&v->data);
      d->type = v->type;
      return emit(d);
   }
   // Returns a deref that is not yet in any block. The caller still has to set the field its kind
   // needs, such as the index or member number, and then pass it to emit(). Modes are copied from
   // the parent at this moment, so a later change to the parent's modes does not reach the child.
   nir_deref_insn *step(uint32_t kind, nir_deref_insn *p, const glsl_type *type)
   {
      nir_deref_insn *d = nir_deref_alloc(shader, kind);
      d->parent.value = &p->def;
      d->modes = p->modes;
      d->type = type;
      return d;
   }
   nir_deref_insn *array(nir_deref_insn *p, nir_value *index)
   {
      nir_deref_insn *d = step(nir_deref_type_array, p, glsl_type_element_of(p->type));
      d->arr.index.value = index;
      return emit(d);
   }
   // Emits a constant for the index before the deref, which is why "const" turns up in expected
   // instruction lists. A literal 0 selects this overload, because int is an exact match while the
   // pointer overload would need a null pointer conversion.
   nir_deref_insn *array(nir_deref_insn *p, int index) { return array(p, konst((uint64_t)index)); }
   nir_deref_insn *wildcard(nir_deref_insn *p)
   {
      return emit(step(nir_deref_type_array_wildcard, p, glsl_type_element_of(p->type)));
   }
   nir_deref_insn *member(nir_deref_insn *p, uint32_t i)
   {
      nir_deref_insn *d = step(nir_deref_type_struct, p, glsl_type_member_type(p->type, i));
      d->strct_index = i;
      return emit(d);
   }
   // Keeps the parent's type, because the step moves by whole objects of the pointed-to type and
   // does not go inside one. With a float element as parent, index 3 names the float three places
   // further on.
   nir_deref_insn *ptr(nir_deref_insn *p, nir_value *index)
   {
      nir_deref_insn *d = step(nir_deref_type_ptr_as_array, p, p->type);
      d->arr.index.value = index;
      return emit(d);
   }
   // Takes any value as parent, not just a deref, so a chain can start at a raw pointer. The
   // result copies the parent's component count and width, so a 64-bit pointer stays 64 bits wide;
   // emit() would force a single component of a fixed width, hence the separate set-up here. Tests
   // that need an alignment set it on the returned deref.
   nir_deref_insn *cast(nir_value *parent, uint32_t modes, const glsl_type *type,
                        uint32_t stride = 0)
   {
      nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_cast);
      d->parent.value = parent;
      d->modes = modes;
      d->type = type;
      d->cast.ptr_stride = stride;
      nir_value_setup(&d->insn, &d->def, parent->num_components, parent->bit_size);
      nir_builder_emit_instr(&b, &d->insn);
      return d;
   }
   nir_value *konst(uint64_t v, unsigned bits = 32) { return nir_builder_imm_int(&b, v, bits); }
   nir_value *undef(unsigned n, unsigned bits) { return nir_builder_undef(&b, n, bits); }
   // Function temporaries are created on the function and variables of other modes on the shader,
   // so the mode decides which object holds the variable.
   nir_variable *make_var(uint32_t mode, const glsl_type *t, const char *name)
   {
      if (mode == nir_var_function_temp)
         return nir_impl_make_local_var(impl, t, name);
      return nir_shader_make_variable(shader, mode, t, name);
   }
   // The component count is written twice, on the intrinsic and on its result, and the two have to
   // agree. The deref's type is not consulted, so the caller must pass a count and width that fit
   // it.
   nir_intrinsic_insn *load(nir_deref_insn *d, unsigned n, unsigned bits)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_load_deref);
      in->src[0].value = &d->def;
      in->num_components = (uint8_t)n;
      nir_value_setup(&in->insn, &in->def, n, bits);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // Source 0 is the destination pointer and source 1 the value. The component count comes from
   // the value, so bit i of the mask refers to component i of that value: 0x2 on a two-component
   // value writes just the second one.
   nir_intrinsic_insn *store(nir_deref_insn *d, nir_value *v, uint32_t mask)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_store_deref);
      in->src[0].value = &d->def;
      in->src[1].value = v;
      in->num_components = v->num_components;
      nir_intrinsic_set_write_mask(in, mask);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // A use of a value that keeps it alive.
   void use(nir_value *v) { nir_builder_alu_1src(&b, nir_op_mov, v); }

   const glsl_type *arr(const glsl_type *t, uint32_t n, uint32_t stride = 0)
   {
      return glsl_array_of(t, n, stride);
   }
   // Takes at most four members, since the names come from a table of four. The given offset
   // applies to the first member and the others get -1, so a test that needs an explicit layout
   // for a one-member wrapper passes 0.
   const glsl_type *strct(std::vector<const glsl_type *> members, const char *name = "S",
                          int first_offset = -1)
   {
      std::vector<glsl_member_desc> m(members.size());
      static const char *member_names[] = {"a", "b", "c", "d"};
      for (size_t i = 0; i < members.size(); i++) {
         m[i] = {};
         m[i].type = members[i];
         m[i].name = member_names[i];
         m[i].location = -1;
         m[i].offset = i == 0 ? first_offset : -1;
      }
      return glsl_struct_of(m.data(), (uint32_t)m.size(), name, false, 0);
   }

   nir_build_ctx b;
};

const glsl_type *f32()
{
   return glsl_float_type();
}

TEST_F(NirDeref, ChainsListRootFirstAndSkipTrivialCasts)
{
   nir_variable *v = make_var(nir_var_function_temp, arr(arr(f32(), 4), 4), "v");
   nir_deref_insn *dv = var(v), *a1 = array(dv, 1);
   // Same modes and type as its parent, so the cast changes nothing. The chain built from a2 must
   // go straight from a1 to a2, although a2's parent is this cast.
   nir_deref_insn *triv = cast(&a1->def, a1->modes, a1->type);
   nir_deref_insn *a2 = array(triv, 2);
   nir_deref_chain chain;
   nir_deref_chain_build(&chain, a2, nullptr);
   EXPECT_EQ(chain.path[0], dv);
   EXPECT_EQ(chain.path[1], a1);
   EXPECT_EQ(chain.path[2], a2);
   EXPECT_EQ(chain.path[3], nullptr);
   // The path lies in the chain's own seven slots when it is short enough: six derefs and the
   // closing null. This range check tells that case apart from a separately allocated path.
   EXPECT_TRUE(chain.path >= chain.inline_slots && chain.path < chain.inline_slots + 7);
   nir_deref_chain_free(&chain);

   // Six entries stay inline, seven get their own array.
   const glsl_type *t = f32();
   // Six array levels leave room for a variable and six index steps. The first chain uses the
   // variable and five steps, which fills the inline slots; the seventh deref consumes the last
   // level and ends at a float.
   for (int i = 0; i < 6; i++)
      t = arr(t, 2);
   nir_variable *deep = make_var(nir_var_function_temp, t, "deep");
   nir_deref_insn *d = var(deep);
   nir_deref_insn *six[6] = {d};
   for (int i = 1; i < 6; i++)
      six[i] = d = array(d, 0);
   nir_deref_chain_build(&chain, d, nullptr);
   EXPECT_TRUE(chain.path >= chain.inline_slots && chain.path < chain.inline_slots + 7);
   for (int i = 0; i < 6; i++)
      EXPECT_EQ(chain.path[i], six[i]) << i;
   EXPECT_EQ(chain.path[6], nullptr);
   nir_deref_chain_free(&chain);
   nir_deref_insn *seventh = array(d, 1);
   // The long path is built once with a context, which must become its parent, and once with a
   // null context, which must also work. The chain is freed between builds because the same object
   // is filled again.
   void *ctx = memctx_create(nullptr);
   nir_deref_chain_build(&chain, seventh, ctx);
   EXPECT_FALSE(chain.path >= chain.inline_slots && chain.path < chain.inline_slots + 7);
   EXPECT_EQ(memctx_parent_of(chain.path), ctx);
   EXPECT_EQ(chain.path[6], seventh);
   EXPECT_EQ(chain.path[7], nullptr);
   nir_deref_chain_free(&chain);
   nir_deref_chain_build(&chain, seventh, nullptr);
   EXPECT_EQ(chain.path[0]->deref_type, (uint32_t)nir_deref_type_var);
   nir_deref_chain_free(&chain);
   memctx_free(ctx);
}

TEST_F(NirDeref, ComparisonResults)
{
   const glsl_type *s_t = strct({f32(), f32()});
   nir_variable *v = make_var(nir_var_function_temp, arr(f32(), 8), "v");
   nir_variable *s = make_var(nir_var_function_temp, s_t, "s");
   nir_variable *ssbo_s = make_var(nir_var_mem_ssbo, s_t, "blk");
   nir_variable *ssbo_a = make_var(nir_var_mem_ssbo, arr(f32(), 4), "a");
   nir_variable *ssbo_b = make_var(nir_var_mem_ssbo, arr(f32(), 4), "b");
   nir_variable *ssbo_r = make_var(nir_var_mem_ssbo, arr(f32(), 4), "r");
   ssbo_r->data.access = ACCESS_RESTRICT;
   nir_variable *sh1 = make_var(nir_var_mem_shared, f32(), "sh1");
   nir_variable *sh2 = make_var(nir_var_mem_shared, f32(), "sh2");
   nir_variable *blk_t = make_var(nir_var_mem_shared, s_t, "sh3");
   nir_variable *uni = make_var(nir_var_uniform, f32(), "u");
   nir_variable *glob = make_var(nir_var_mem_global, arr(f32(), 4), "g");
   // The type is replaced before var() runs, because var() copies the variable's type into the
   // deref. Done later, the deref would still have the struct type and the interface block case
   // would not be tested.
   blk_t->type = glsl_interface_of(nullptr, 0, 0, false, "I");

   nir_deref_insn *dv = var(v);
   // Two separate values, so nothing is known about whether i equals j, and v[i] against v[j] may
   // overlap. Two different derefs that both use i name the same element and compare as equal.
   nir_value *i = undef(1, 32), *j = undef(1, 32);
   nir_deref_insn *v1 = array(dv, 1), *v2 = array(dv, 2), *v3 = array(dv, 3);
   nir_deref_insn *vi = array(dv, i), *vj = array(dv, j), *vw = wildcard(dv);
   nir_deref_insn *ds = var(s), *sa = member(ds, 0), *sb = member(ds, 1);
   nir_deref_insn *dblk = var(ssbo_s), *ba = member(dblk, 0), *bb = member(dblk, 1);
   nir_deref_insn *da = var(ssbo_a), *db = var(ssbo_b), *dr = var(ssbo_r);
   nir_deref_insn *d1 = var(sh1), *d2 = var(sh2), *d3 = var(blk_t);
   nir_deref_insn *du = var(uni), *dg = var(glob);
   // The first cast turns an array into a float and so stays in its chain. The second casts a
   // float to a float and drops out, leaving both chains ending at the first cast, which makes
   // them equal. Against v[1] the type-changing cast leaves just a possible overlap.
   nir_deref_insn *changing = cast(&dv->def, dv->modes, f32());
   nir_deref_insn *after_cast = cast(&changing->def, dv->modes, f32());

   // The result is a set of bits: 0x1 equal, 0x2 may overlap, 0x4 the first contains the second,
   // 0x8 the second contains the first. So v[*] against v[3] gives 0x2 + 0x4 = 0x6, the swapped
   // pair gives 0x2 + 0x8 = 0xa, equal chains give 0xf, and 0 means they cannot overlap.
   struct cmp_case {
      const char *what;
      nir_deref_insn *a, *b;
      uint32_t want;
   } cases[] = {
      {"itself", v1, v1, 0xf},
      {"v[1] v[2]", v1, v2, 0},
      {"v[i] v[j]", vi, vj, 0x2},
      {"v[i] v[i]", vi, array(dv, i), 0xf},
      {"v[*] v[3]", vw, v3, 0x6},
      {"v[3] v[*]", v3, vw, 0xa},
      {"v v[3]", dv, v3, 0x6},
      {"v[3] v", v3, dv, 0xa},
      {"s.a s.b local", sa, sb, 0},
      {"s.a s.b in one ssbo", ba, bb, 0x2},
      {"two ssbos", da, db, 0x2},
      {"a restrict ssbo", da, dr, 0},
      {"two shared", d1, d2, 0},
      {"shared and an interface block", d1, d3, 0x2},
      {"uniform and function temp", du, dv, 0},
      {"ssbo and global", da, dg, 0x2},
      {"a trivial cast is not in the chain", changing, after_cast, 0xf},
      {"a cast that changes the type", changing, v1, 0x2},
   };
   for (const cmp_case &c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(nir_deref_compare_chains(c.a, c.b), c.want);
   }

   // The cached form gives the same answers and builds each chain once.
   void *ctx = memctx_create(nullptr);
   // The entries start without a chain and the comparison fills it in. Keeping the pointer from
   // the first call shows that the second call reuses it, even with the entry on the other side.
   // Chains are not freed one by one here; releasing the context ends their use.
   nir_deref_cache_entry e1 = {v1, nullptr}, e2 = {v2, nullptr}, ew = {vw, nullptr};
   EXPECT_EQ(nir_deref_compare_cached(ctx, &e1, &e2), 0u);
   nir_deref_chain *kept = e1.chain;
   EXPECT_EQ(nir_deref_compare_cached(ctx, &ew, &e1), 0x6u);
   EXPECT_EQ(e1.chain, kept);
   EXPECT_EQ(nir_deref_compare_cached(ctx, &e1, &e1), 0xfu);
   memctx_free(ctx);
}

TEST_F(NirDeref, ArraysOfBuffersAreCompared)
{
   // The outer index picks a buffer, not a place within one. Elements 0 and 1 may be bound to
   // overlapping memory, so their members may alias until the variable is marked restrict.
   nir_variable *bufs = make_var(nir_var_mem_ssbo, arr(strct({f32(), f32()}), 4), "bufs");
   nir_deref_insn *d = var(bufs);
   nir_deref_insn *b0 = array(d, 0), *b1 = array(d, 1);
   EXPECT_EQ(nir_deref_compare_chains(member(b0, 0), member(b1, 0)), 0x2u);
   // Set after b0 and b1 were created, so the comparison has to read the access flags from the
   // variable itself. The flag separates buffers 0 and 1, while two members of the same buffer
   // still report a possible overlap.
   bufs->data.access = ACCESS_RESTRICT;
   EXPECT_EQ(nir_deref_compare_chains(member(b0, 0), member(b1, 0)), 0u);
   EXPECT_EQ(nir_deref_compare_chains(b0, b0), 0xfu);
   EXPECT_EQ(nir_deref_compare_chains(b0, array(d, 0)), 0xfu);
   EXPECT_EQ(nir_deref_compare_chains(member(b0, 0), member(b0, 1)), 0x2u);
}

TEST_F(NirDeref, PredicatesOfChains)
{
   nir_variable *v = make_var(nir_var_mem_ssbo, arr(f32(), 4), "v");
   nir_variable *rt = make_var(nir_var_mem_ssbo, arr(f32(), 0), "rt");
   nir_deref_insn *dv = var(v), *drt = var(rt);
   // The array has four elements, so index 3 is the last valid one and 4 the first outside. An
   // index that is not constant cannot be shown to be outside, so the predicate answers false for
   // it.
   nir_deref_insn *a4 = array(dv, 4), *a3 = array(dv, 3), *ai = array(dv, undef(1, 32));
   EXPECT_TRUE(nir_deref_index_out_of_bounds(a4));
   EXPECT_FALSE(nir_deref_index_out_of_bounds(a3));
   EXPECT_FALSE(nir_deref_index_out_of_bounds(ai));
   // A constant index into a runtime array is not known to be out of bounds.
   EXPECT_FALSE(nir_deref_index_out_of_bounds(array(drt, 1000)));

   // Indirect means that the position depends on a run-time value or cannot be followed. A
   // wildcard covers all elements without reading an index, so it does not count, while a cast
   // does.
   EXPECT_FALSE(nir_deref_has_indirect(a3));
   EXPECT_TRUE(nir_deref_has_indirect(ai));
   EXPECT_FALSE(nir_deref_has_indirect(wildcard(dv)));
   EXPECT_TRUE(nir_deref_has_indirect(cast(&dv->def, dv->modes, f32())));

   nir_variable *w = make_var(nir_var_mem_ssbo, arr(f32(), 4), "w");
   nir_deref_insn *dw = var(w);
   nir_deref_insn *stored_to = array(dw, 1);
   store(stored_to, konst(7), 1);
   EXPECT_FALSE(nir_deref_has_complex_use(stored_to, 0));
   EXPECT_FALSE(nir_deref_has_complex_use(dw, 0)); // through an array child
   // Here the pointer itself is the stored value, so it escapes into memory and its later accesses
   // can no longer be followed. As the destination of a store, as above, it is a plain use.
   nir_deref_insn *stored_as_value = array(dv, 2);
   nir_variable *p = make_var(nir_var_function_temp, glsl_uint_type(), "p");
   store(var(p), &stored_as_value->def, 1);
   EXPECT_TRUE(nir_deref_has_complex_use(stored_as_value, 0));
   nir_deref_insn *under_cast = array(dv, 0);
   cast(&under_cast->def, under_cast->modes, glsl_uint_type());
   EXPECT_TRUE(nir_deref_has_complex_use(under_cast, 0));
}

// Has the signature the offset functions expect of a layout callback. They ask it for the size and
// alignment of types, so the expected offsets below are computed from the same natural layout.
void std_size_align(const glsl_type *t, uint32_t *size, uint32_t *align)
{
   glsl_type_natural_size_align(t, size, align);
}

TEST_F(NirDeref, StridesAndByteOffsets)
{
   const glsl_type *vec4 = glsl_float_vector_of_size(4);
   const glsl_type *s_t = strct({f32(), vec4, arr(f32(), 3)});
   nir_variable *v = make_var(nir_var_mem_ssbo, arr(s_t, 4, 48), "v");
   nir_deref_insn *dv = var(v);
   nir_deref_insn *e2 = array(dv, 2);
   EXPECT_EQ(nir_deref_array_stride(e2), 48u);
   nir_deref_insn *m1 = member(e2, 1);
   EXPECT_EQ(nir_deref_array_stride(m1), 0u);
   uint32_t es = 0, ea = 0, fs = 0, fa = 0, vs = 0, va = 0, as = 0, aa = 0;
   glsl_type_natural_size_align(s_t, &es, &ea);
   glsl_type_natural_size_align(f32(), &fs, &fa);
   glsl_type_natural_size_align(vec4, &vs, &va);
   glsl_type_natural_size_align(arr(f32(), 3), &as, &aa);
   // Rounds x up to a multiple of a, which must not be zero: up(20, 16) is 35 / 16 * 16 = 32. If
   // the vec4 had 4-byte alignment, b would lie at 4, c at 20 and an element would take 32 bytes,
   // giving 2 * 32 + 4 = 68 for m1 and 64 + 20 + 4 = 88 for c1.
   auto up = [](uint32_t x, uint32_t a) { return (x + a - 1) / a * a; };
   const uint32_t elem = up(es, ea), off_b = up(fs, va), off_c = up(off_b + vs, aa);
   EXPECT_EQ(nir_deref_constant_byte_offset(m1, std_size_align), 2 * elem + off_b);
   nir_deref_insn *c1 = array(member(e2, 2), 1);
   EXPECT_EQ(nir_deref_constant_byte_offset(c1, std_size_align), 2 * elem + off_c + up(fs, fa));

   nir_variable *a = make_var(nir_var_mem_ssbo, arr(vec4, 8), "a");
   nir_value *i = undef(1, 32);
   nir_deref_insn *ai = array(var(a), i);
   nir_bblock *here = entry();
   // Counting first lets the check look at just the instructions the offset builder adds. The vec4
   // elements are 16 bytes apart, a power of two, so the index is scaled by a left shift of 4 and
   // no multiply is emitted.
   const size_t before = nir_test_insn_names(here).size();
   nir_value *off = nir_deref_build_byte_offset(&b, ai, std_size_align);
   names all = nir_test_insn_names(here);
   EXPECT_EQ(names(all.begin() + before, all.end()), (names{"const", "const", "ishl", "iadd"}));
   nir_alu_insn *shl = nir_insn_as_alu(nir_value_producer(nir_insn_as_alu(nir_value_producer(off))->src[1].src.value));
   EXPECT_EQ(shl->src[0].src.value, i);
   EXPECT_EQ(nir_value_constant_slots(shl->src[1].src.value)[0].u32, 4u);
   // The option is switched on after the builder was set up and must still take effect, so it is
   // read when the offset is built. The same deref then scales its index with amul in place of the
   // shift.
   options.prefer_amul = 1;
   nir_value *off2 = nir_deref_build_byte_offset(&b, ai, std_size_align);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(
                nir_insn_as_alu(nir_value_producer(off2))->src[1].src.value))->op,
             nir_op_amul);
}

// The step between the columns of a matrix in a buffer and between the components of a
// column: a row-major matrix's stride spaces its rows, so its columns lie one component apart
// and the components of one of its columns a stride apart.
TEST_F(NirDeref, StridesOfMatrixAndVectorSteps)
{
   // One column makes the type a vector, and index 1 then picks a component instead of a column.
   // In the row-major mat2x3 case the stride of 16 separates rows, so neighbouring columns are one
   // float, 4 bytes, apart; with doubles that becomes 8.
   struct stride_case {
      const char *what;
      unsigned kind, rows, cols, stride;
      bool row_major;
      uint32_t want;
   };
   const stride_case cases[] = {
      {"column-major mat3, stride 16", GLSL_TYPE_FLOAT, 3, 3, 16, false, 16},
      {"row-major mat2x3, stride 16", GLSL_TYPE_FLOAT, 3, 2, 16, true, 4},
      {"row-major dmat2, stride 32", GLSL_TYPE_DOUBLE, 2, 2, 32, true, 8},
      {"vec3 with stride 16 (a row-major column)", GLSL_TYPE_FLOAT, 3, 1, 16, false, 16},
      {"vec4 without a stride", GLSL_TYPE_FLOAT, 4, 1, 0, false, 4},
      {"u16vec2 without a stride", GLSL_TYPE_UINT16, 2, 1, 0, false, 2},
   };
   for (const stride_case &c : cases) {
      const glsl_type *t = glsl_numeric_type_with_layout(c.kind, c.rows, c.cols, c.stride, c.row_major, 0);
      nir_variable *v = make_var(nir_var_mem_ssbo, t, "v");
      EXPECT_EQ(nir_deref_array_stride(array(var(v), 1)), c.want) << c.what;
   }
}

// ---- Optimisation ----------------------------------------------------------------------------

TEST_F(NirDeref, ModesNarrowFromTheParent)
{
   nir_variable *v = make_var(nir_var_function_temp, strct({arr(f32(), 2)}), "v");
   nir_deref_insn *dv = var(v);
   // Set by hand to two modes, wider than the variable's own, so the result shows that children
   // take their modes from the parent deref. The step a gets them through m, so both must narrow
   // within one call; the second call then finds nothing to do.
   dv->modes = nir_var_shader_temp | nir_var_function_temp;
   nir_deref_insn *m = member(dv, 0);
   nir_deref_insn *a = array(m, 1);
   m->modes = a->modes = nir_var_mem_generic;
   use(&a->def);
   EXPECT_TRUE(nir_impl_optimise_derefs(impl));
   EXPECT_EQ(a->modes, (uint32_t)(nir_var_shader_temp | nir_var_function_temp));
   EXPECT_FALSE(nir_impl_optimise_derefs(impl));
}

TEST_F(NirDeref, PointerStepsFold)
{
   nir_variable *v = make_var(nir_var_mem_ssbo, arr(f32(), 8), "v");
   nir_deref_insn *dv = var(v);
   nir_deref_insn *c = cast(&dv->def, dv->modes, dv->type);
   nir_deref_insn *p0 = ptr(c, konst(0));
   use(&p0->def);
   // Element 2 advanced by 3 must become element 2 + 3 = 5 of the variable, with the parent moved
   // from a2 to dv. Both steps are marked in bounds, and the merged step must keep the mark.
   nir_deref_insn *a2 = array(dv, 2);
   a2->arr.in_bounds = 1;
   nir_deref_insn *p3 = ptr(a2, konst(3));
   p3->arr.in_bounds = 1;
   use(&p3->def);
   EXPECT_TRUE(nir_impl_optimise_derefs(impl));
   // ptr_as_array [0] of a trivial cast reads the cast's parent.
   names all = nir_test_insn_names(entry());
   EXPECT_EQ(std::count(all.begin(), all.end(), "deref_ptr_as_array"), 0);
   EXPECT_EQ(p3->deref_type, (uint32_t)nir_deref_type_array);
   EXPECT_EQ(p3->parent.value, &dv->def);
   EXPECT_TRUE(p3->arr.in_bounds);
   // The two indices are joined by an add and not folded to a constant 5, so the test reads both
   // operands of the add.
   nir_alu_insn *sum = nir_insn_as_alu(nir_value_producer(p3->arr.index.value));
   EXPECT_EQ(sum->op, nir_op_iadd);
   EXPECT_EQ(nir_value_constant_slots(sum->src[0].src.value)[0].u32, 2u);
   EXPECT_EQ(nir_value_constant_slots(sum->src[1].src.value)[0].u32, 3u);
}

TEST_F(NirDeref, CastsOfStructWrappersAndAlignment)
{
   const glsl_type *vec4 = glsl_float_vector_of_size(4);
   // The first member sits at offset 0, so a pointer to the wrapper is also a pointer to its vec4.
   // That lets the cast be replaced by an ordinary step to member 0, which later analysis can
   // follow.
   const glsl_type *wrap = strct({vec4}, "W", 0);
   nir_variable *w = make_var(nir_var_mem_ssbo, wrap, "w");
   nir_deref_insn *dw = var(w);
   nir_deref_insn *c = cast(&dw->def, dw->modes, vec4);
   nir_intrinsic_insn *l = load(c, 4, 32);
   (void)l;
   // Variables at known offsets: (256, 4) implies (16, 4); (256, 8) does not.
   nir_variable *at4 = make_var(nir_var_mem_ssbo, glsl_uint_type(), "at4");
   nir_variable *at8 = make_var(nir_var_mem_ssbo, glsl_uint_type(), "at8");
   at4->data.offset = 4;
   at8->data.offset = 8;
   nir_deref_insn *child = cast(&var(at4)->def, nir_var_mem_ssbo, glsl_uint_type());
   child->cast.align_mul = 16;
   child->cast.align_offset = 4;
   use(&child->def);
   nir_deref_insn *kept = cast(&var(at8)->def, nir_var_mem_ssbo, glsl_uint_type());
   kept->cast.align_mul = 16;
   kept->cast.align_offset = 4;
   use(&kept->def);
   EXPECT_TRUE(nir_impl_optimise_derefs(impl));
   // The source is read again after the optimisation because the member step is a new instruction
   // that took the place of the cast. An alignment the parent already implies is cleared to 0; one
   // that it does not imply has to stay, or the information would be lost.
   nir_deref_insn *from = nir_value_deref(l->src[0].value);
   EXPECT_EQ(from->deref_type, (uint32_t)nir_deref_type_struct);
   EXPECT_EQ(from->strct_index, 0u);
   EXPECT_EQ(from->parent.value, &dw->def);
   EXPECT_EQ(child->cast.align_mul, 0u);
   EXPECT_EQ(kept->cast.align_mul, 16u);
}

TEST_F(NirDeref, SamplerCastsAndCastChainsFold)
{
   const glsl_type *combined =
      glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);
   const glsl_type *texture = glsl_builtin_texture_lookup(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
   nir_variable *s = make_var(nir_var_uniform, arr(combined, 3), "s");
   nir_deref_insn *ds = var(s);
   // Skipping this cast changes what the element step sees, so elem must get both the new parent
   // and the combined type in place of the plain sampler type. The 2D texture cast matches the
   // variable and folds too; the 3D one does not match and stays.
   nir_deref_insn *as_sampler = cast(&ds->def, ds->modes, arr(glsl_plain_sampler_type(), 3));
   nir_deref_insn *elem = array(as_sampler, 1);
   use(&elem->def);
   nir_deref_insn *as_texture = cast(&ds->def, ds->modes, arr(texture, 3));
   use(&as_texture->def);
   nir_deref_insn *wrong_dim = cast(
      &ds->def, ds->modes,
      arr(glsl_builtin_texture_lookup(GLSL_SAMPLER_DIM_3D, false, GLSL_TYPE_FLOAT), 3));
   use(&wrong_dim->def);

   // A cast of a cast reads the first cast's parent and takes its alignment.
   nir_variable *u = make_var(nir_var_mem_ssbo, glsl_uint_type(), "u");
   nir_deref_insn *du = var(u);
   nir_deref_insn *outer = cast(&du->def, du->modes, f32());
   outer->cast.align_mul = 8;
   outer->cast.align_offset = 4; // not implied by the variable
   // Reading du directly bypasses outer, so the alignment stated there has to move to inner or it
   // would be lost. outer then has no reader but is still in the block, which is why it is part of
   // the count of casts.
   nir_deref_insn *inner = cast(&outer->def, du->modes, glsl_int_type());
   use(&inner->def);
   EXPECT_TRUE(nir_impl_optimise_derefs(impl));
   EXPECT_EQ(elem->parent.value, &ds->def);
   EXPECT_EQ(elem->type, combined);
   EXPECT_EQ(nir_value_deref(wrong_dim->parent.value), ds);
   EXPECT_EQ(inner->parent.value, &du->def);
   EXPECT_EQ(inner->cast.align_mul, 8u);
   EXPECT_EQ(inner->cast.align_offset, 4u);
   names all = nir_test_insn_names(entry());
   EXPECT_EQ(std::count(all.begin(), all.end(), "deref_cast"), 3); // wrong_dim, outer, inner
}

TEST_F(NirDeref, ModeQueriesResolve)
{
   nir_variable *v = make_var(nir_var_mem_ssbo, f32(), "v");
   nir_deref_insn *dv = var(v);
   auto query = [&](nir_deref_insn *d, uint32_t modes) {
      nir_intrinsic_insn *q = nir_intrinsic_alloc(shader, nir_intrinsic_deref_mode_is);
      q->src[0].value = &d->def;
      nir_intrinsic_set_memory_modes(q, modes);
      nir_value_setup(&q->insn, &q->def, 1, 1);
      nir_builder_emit_instr(&b, &q->insn);
      use(&q->def);
      return q;
   };
   // A query resolves to true when the deref's modes all lie in the asked set, and to false when
   // none do. The third deref may be either of two modes and just one is asked for, so its answer
   // is unknown and the intrinsic must remain.
   query(dv, nir_var_mem_ssbo | nir_var_mem_global);
   query(dv, nir_var_mem_shared);
   nir_deref_insn *both = cast(undef(1, 64), nir_var_mem_ssbo | nir_var_mem_global, f32());
   nir_intrinsic_insn *stays = query(both, nir_var_mem_ssbo);
   EXPECT_TRUE(nir_impl_optimise_derefs(impl));
   std::vector<uint64_t> consts;
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i)) {
      if (i->kind == nir_insn_intrinsic) {
         EXPECT_EQ(i, &stays->insn);
      }
      // The resolved answers are the one-bit constants. Filtering by width skips other constants,
      // and the walk in block order gives the answers in the order of the queries.
      if (i->kind == nir_insn_load_const && nir_insn_as_load_const(i)->def.bit_size == 1)
         consts.push_back(nir_insn_as_load_const(i)->value[0].u8);
   }
   EXPECT_EQ(consts, (std::vector<uint64_t>{1, 0}));
}

TEST_F(NirDeref, VectorAccessesThroughCasts)
{
   const glsl_type *vec4 = glsl_float_vector_of_size(4);
   const glsl_type *uvec4 = glsl_uint_vector_of_size(4);
   nir_variable *v = make_var(nir_var_mem_ssbo, vec4, "v");
   nir_variable *u = make_var(nir_var_mem_ssbo, uvec4, "u");
   nir_deref_insn *dv = var(v), *du = var(u);
   nir_intrinsic_insn *lf = load(cast(&dv->def, dv->modes, f32()), 1, 32);
   use(&lf->def);
   // A 64-bit value at the start of a uvec4 covers its first two components. The load is widened
   // to all four 32-bit components and the wanted pair is packed again into one 64-bit value.
   nir_intrinsic_insn *l64 = load(cast(&du->def, du->modes, glsl_uint64_type()), 1, 64);
   use(&l64->def);
   // The two-component value is widened to four to match the vec4. Its second component stays the
   // second, since the cast starts at the same address, so the mask remains 0x2 and the added
   // components are not written.
   nir_intrinsic_insn *st = store(cast(&dv->def, dv->modes, glsl_float_vector_of_size(2)),
                                  undef(2, 32), 0x2);
   EXPECT_TRUE(nir_impl_optimise_derefs(impl));
   EXPECT_EQ(lf->src[0].value, &dv->def);
   EXPECT_EQ(lf->def.num_components, 4);
   nir_alu_insn *extract = nir_insn_as_alu(nir_operand_parent_insn(
      nir_operand_from_use(lf->def.uses.next)));
   EXPECT_EQ(extract->op, nir_op_mov);
   EXPECT_EQ(extract->def.num_components, 1);
   EXPECT_EQ(l64->src[0].value, &du->def);
   EXPECT_EQ(l64->def.num_components, 4);
   EXPECT_EQ(l64->def.bit_size, 32);
   names all = nir_test_insn_names(entry());
   EXPECT_NE(std::find(all.begin(), all.end(), "pack_64_2x32"), all.end());
   EXPECT_EQ(st->src[0].value, &dv->def);
   EXPECT_EQ(st->src[1].value->num_components, 4);
   EXPECT_EQ(st->num_components, 4);
   EXPECT_EQ(nir_intrinsic_write_mask(st), 0x2u);
   EXPECT_FALSE(nir_deref_cast_vector_access_ok(nullptr, 0, false));
}

TEST_F(NirDeref, AccessesThroughUndefinedPointers)
{
   // Memory reached through an undefined pointer has no defined contents, so loads give an
   // undefined value, stores disappear, and derefs built on such a cast go as well.
   nir_value *junk = undef(1, 64);
   nir_deref_insn *c = cast(junk, nir_var_mem_global, glsl_uint_vector_of_size(2));
   nir_intrinsic_insn *l = load(c, 2, 32);
   nir_value *user_src = &l->def;
   nir_alu_insn *user = nir_insn_as_alu(nir_value_producer(nir_builder_alu_1src(&b, nir_op_mov, user_src)));
   nir_deref_insn *c2 = cast(junk, nir_var_mem_global, glsl_uint_type());
   store(c2, konst(1), 1);
   nir_deref_insn *c3 = cast(junk, nir_var_mem_global, glsl_array_of(glsl_uint_type(), 4, 4));
   nir_deref_insn *elem = array(c3, 1);
   use(&elem->def);
   EXPECT_TRUE(nir_impl_optimise_derefs(impl));
   // The load had two 32-bit components while junk is a single 64-bit value, so junk cannot stand
   // in for it. The replacement is a new undef at the top of the block, where it comes before its
   // users.
   nir_insn *top = nir_block_first_insn(entry());
   EXPECT_EQ(top->kind, nir_insn_undef);
   EXPECT_EQ(user->src[0].src.value, nir_instr_result(top));
   names all = nir_test_insn_names(entry());
   EXPECT_EQ(std::count(all.begin(), all.end(), "@load_deref"), 0);
   EXPECT_EQ(std::count(all.begin(), all.end(), "@store_deref"), 0);
   EXPECT_EQ(std::count(all.begin(), all.end(), "deref_array"), 0);
}

TEST_F(NirDeref, ModesAndTypesAreRederived)
{
   nir_variable *v = make_var(nir_var_mem_shared, arr(strct({f32(), glsl_uint_type()}), 2), "v");
   nir_deref_insn *dv = var(v), *e = array(dv, 1), *m = member(e, 1);
   use(&m->def);
   // Spoils modes and types together, then repairs them in two separate calls. The modes must come
   // out right while the types are still wrong, and both are derived again from the variable down
   // through e to m. The second call of each must report no change.
   dv->modes = e->modes = m->modes = nir_var_mem_generic;
   e->type = m->type = f32();
   EXPECT_TRUE(nir_shader_fix_deref_modes(shader));
   EXPECT_EQ(m->modes, (uint32_t)nir_var_mem_shared);
   EXPECT_FALSE(nir_shader_fix_deref_modes(shader));
   EXPECT_TRUE(nir_shader_fix_deref_types(shader));
   EXPECT_EQ(m->type, glsl_uint_type());
   EXPECT_EQ(e->type, glsl_type_element_of(v->type));
   EXPECT_FALSE(nir_shader_fix_deref_types(shader));
}

// ---- Clean-up and rematerialisation ----------------------------------------------------------

TEST_F(NirDeref, UnusedChainsAreRemovedUpToTheVariable)
{
   nir_variable *v = make_var(nir_var_function_temp, strct({arr(f32(), 4)}), "v");
   nir_deref_insn *dv = var(v), *m = member(dv, 0);
   // Nothing reads this step, so removing it leaves m unused and then dv. The index constant is
   // not a deref and stays behind, which is the one "const" expected.
   array(m, 1);
   EXPECT_TRUE(nir_shader_remove_dead_derefs(shader));
   EXPECT_EQ(nir_test_insn_names(entry()), (names{"const"}));

   // The cursor may still refer to an instruction that was just removed, so it is set to the end
   // of the block before more is emitted.
   b.cursor = {nir_insert_after_block, entry()};
   nir_deref_insn *dv2 = var(v), *m2 = member(dv2, 0);
   use(&m2->def);
   array(m2, 2);
   EXPECT_TRUE(nir_impl_remove_dead_derefs(impl));
   // The first const is left from the part above and the last is the index of the removed array
   // step. The removal stops at m2, because the mov still reads it, and so its parent dv2 stays
   // too.
   EXPECT_EQ(nir_test_insn_names(entry()),
             (names{"const", "deref_var", "deref_struct", "mov", "const"}));
   EXPECT_FALSE(nir_deref_drop_if_unused(nullptr));
   EXPECT_FALSE(nir_impl_remove_dead_derefs(impl));
}

TEST_F(NirDeref, DerefsAreRematerialisedInTheirUseBlocks)
{
   nir_variable *v = make_var(nir_var_function_temp, arr(f32(), 4), "v");
   nir_deref_insn *dv = var(v), *a = array(dv, 1);
   // The chain is built in the entry block but read inside the branch, so the clean-up has to copy
   // the variable and array steps next to the load. The index constant is not copied, since a
   // value from the entry block is also available inside the branch. The old derefs then have no
   // users and go.
   nir_if_node *nif = nir_builder_open_if(&b, undef(1, 1));
   nir_intrinsic_insn *l = load(a, 1, 32);
   nir_builder_close_if(&b, nif);
   EXPECT_TRUE(nir_impl_cleanup_derefs(impl));
   EXPECT_EQ(nir_test_insn_names(nir_first_block_of(&nif->then_list)),
             (names{"deref_var", "deref_array", "@load_deref"}));
   nir_deref_insn *fresh = nir_value_deref(l->src[0].value);
   EXPECT_NE(fresh, a);
   EXPECT_EQ(fresh->arr.index.value->index, nir_value_deref(l->src[0].value)->arr.index.value->index);
   names top = nir_test_insn_names(entry());
   EXPECT_EQ(std::count(top.begin(), top.end(), "deref_array"), 0);
   EXPECT_EQ(std::count(top.begin(), top.end(), "deref_var"), 0);
   EXPECT_FALSE(nir_impl_cleanup_derefs(impl));
}

TEST_F(NirDeref, PhiAndLocalUsesAreLeftAlone)
{
   nir_variable *v = make_var(nir_var_function_temp, f32(), "v");
   nir_deref_insn *dv = var(v);
   // The load is in the same block as the deref, so there is nothing to copy and no progress is
   // reported.
   load(dv, 1, 32);
   EXPECT_FALSE(nir_deref_rematerialize_in_use_blocks(dv));
   nir_deref_insn *dv2 = var(v);
   nir_if_node *nif = nir_builder_open_if(&b, undef(1, 1));
   nir_builder_close_if(&b, nif);
   // Phis stand at the head of their block, so no copy could be placed in front of this one there.
   // The phi still counts as a use, so the deref is not dead either.
   nir_builder_if_merge_phi(&b, &dv2->def, &dv2->def);
   EXPECT_FALSE(nir_deref_rematerialize_in_use_blocks(dv2));
   EXPECT_FALSE(nir_deref_remove_dead_uses(dv2));

   // A cast of a pointer value is cloned and still reads the pointer.
   nir_value *pointer = undef(1, 64);
   nir_deref_insn *c = cast(pointer, nir_var_mem_global, f32());
   nir_if_node *nif2 = nir_builder_open_if(&b, undef(1, 1));
   nir_intrinsic_insn *l = load(c, 1, 32);
   nir_builder_close_if(&b, nif2);
   // The cast is the root of its chain and its parent is not a deref, so the copying ends there.
   // The clone lands in the load's block and reads the same pointer value as before.
   EXPECT_TRUE(nir_deref_rematerialize_in_use_blocks(c));
   nir_deref_insn *clone = nir_value_deref(l->src[0].value);
   EXPECT_EQ(clone->insn.block, l->insn.block);
   EXPECT_EQ(clone->parent.value, pointer);
}

} // namespace
