// Access-qualifier inference: which buffer and image variables and accesses become readonly,
// writeonly and reorderable, as tables of small shaders.
#include <gtest/gtest.h>

#include "io_memory_test_util.h"

namespace {

// RO marks what is not written and WO what is not read; RE is expected on accesses only, not on
// variables.
constexpr uint32_t RO = ACCESS_NON_WRITEABLE, WO = ACCESS_NON_WRITEABLE_ONLY,
                   RE = ACCESS_CAN_REORDER;

// No shader is run here: the tests build reads and writes, call the pass and compare the access
// bits left on the variables and on the intrinsics that read and write return.
class InferAccessTest : public VarPassTest {
 protected:
   void SetUp() override
   {
      VarPassTest::SetUp();
      shader->info.stage = ZORN_SHADER_COMPUTE;
   }
   nir_variable *ssbo(uint32_t binding, uint16_t access = 0)
   {
      const glsl_type *block = io_test_struct({glsl_uint_type()}, "B");
      nir_variable *v = nir_shader_make_variable(shader, nir_var_mem_ssbo, block, "b");
      v->data.binding = binding;
      v->data.access = access;
      return v;
   }
   nir_deref_insn *field(nir_variable *v) { return member(var(v), 0); }
   nir_intrinsic_insn *last_intrinsic()
   {
      // Valid only right after a store, while that store is the last instruction of the body.
      return nir_insn_as_intrinsic(nir_block_last_insn(nir_list_last_block(&impl->body)));
   }
   nir_intrinsic_insn *read(nir_deref_insn *d, uint32_t access = 0)
   {
      nir_value *v = nir_build_load_deref(&b, d, access);
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(nir_value_producer(v));
      output(next++, v);
      return in;
   }
   nir_intrinsic_insn *write(nir_deref_insn *d)
   {
      store(d, imm(1));
      return last_intrinsic();
   }
   bool run(uint8_t options = 0) { return nir_pass_infer_access(shader, &options); }
   uint32_t next = 0;
};

TEST_F(InferAccessTest, LoadsOfOneBufferBecomeReadonlyAndReorderable)
{
   nir_variable *v = ssbo(0);
   nir_intrinsic_insn *plain = read(field(v));
   nir_intrinsic_insn *vol = read(field(v), ACCESS_VOLATILE);
   EXPECT_TRUE(run());
   // The variable gets RO alone: reordering is a property of one access, and the volatile load
   // must not have it.
   EXPECT_EQ(v->data.access, RO);
   EXPECT_EQ(nir_intrinsic_access(plain), RO | RE);
   EXPECT_EQ(nir_intrinsic_access(vol), ACCESS_VOLATILE | RO);
   EXPECT_FALSE(run());
}

struct two_buffer_case {
   const char *name;
   uint16_t read_access, written_access;
   uint32_t read_result, written_result;
};

TEST_F(InferAccessTest, OneBufferWrittenAndAnotherRead)
{
   // Without restrict, two buffers may be the same memory, so a write to one rules out RO on the
   // other and a read rules out WO. Restrict on a buffer frees that buffer only: its partner's
   // result stays 0.
   const two_buffer_case cases[] = {
      {"plain", 0, 0, 0, 0},
      {"restrict read one", ACCESS_RESTRICT, 0, ACCESS_RESTRICT | RO, 0},
      {"restrict written one", 0, ACCESS_RESTRICT, 0, ACCESS_RESTRICT | WO},
   };
   for (const two_buffer_case &c : cases) {
      SCOPED_TRACE(c.name);
      nir_variable *r = ssbo(0, c.read_access);
      nir_variable *w = ssbo(1, c.written_access);
      read(field(r));
      write(field(w));
      run();
      EXPECT_EQ(r->data.access, c.read_result);
      EXPECT_EQ(w->data.access, c.written_result);
      // The next row makes new variables at the same bindings, so these leave the shader's list.
      // Their loads and stores stay in the body, and later rows are judged with them present.
      nir_seq_link_remove(&r->link);
      nir_seq_link_remove(&w->link);
   }
}

TEST_F(InferAccessTest, GlobalStoresCountAsBufferWrites)
{
   nir_variable *plain = ssbo(0);
   nir_variable *restricted = ssbo(1, ACCESS_RESTRICT);
   nir_intrinsic_insn *load = read(field(plain));
   read(field(restricted));
   // A global pointer leads to no variable, so its store may hit any buffer that is not restrict:
   // plain loses RO and restricted keeps it.
   nir_deref_insn *g = nir_build_deref_cast(&b, input(10, 1, 64), nir_var_mem_global,
                                            glsl_uint_type(), 4, 0, 0);
   write(g);
   EXPECT_TRUE(run());
   EXPECT_EQ(plain->data.access & RO, 0u);
   EXPECT_EQ(nir_intrinsic_access(load) & RO, 0u);
   EXPECT_EQ(restricted->data.access & RO, RO);
}

TEST_F(InferAccessTest, UntraceableAccessesTouchEveryBuffer)
{
   nir_variable *a = ssbo(0, ACCESS_RESTRICT);
   nir_variable *c = ssbo(1, ACCESS_RESTRICT);
   read(field(a));
   // A store through a pointer of no known binding.
   nir_deref_insn *d = nir_build_deref_cast(&b, input(10, 1, 32), nir_var_mem_ssbo,
                                            glsl_uint_type(), 4, 0, 0);
   write(d);
   run();
   // Restrict does not help here, as the store could go to either binding. Nothing reads c, so WO
   // still holds for it.
   EXPECT_EQ(a->data.access & RO, 0u);
   EXPECT_EQ(c->data.access & RO, 0u);
   EXPECT_EQ(c->data.access & WO, WO);
}

TEST_F(InferAccessTest, MergedClassesLetImageWritesStopBufferReadonly)
{
   const glsl_type *img = glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
   for (uint8_t options : {0, 1}) {
      SCOPED_TRACE(options);
      nir_variable *v = ssbo(0);
      nir_variable *image = nir_shader_make_variable(shader, nir_var_image, img, "img");
      read(field(v));
      nir_intrinsic_insn *st = nir_intrinsic_alloc(shader, nir_intrinsic_image_deref_store);
      // The expected bits depend only on the deref in source 0, and the shader is never run, so
      // undef values serve for the coordinate and the data.
      st->src[0].value = &var(image)->def;
      nir_value *coord = nir_builder_undef(&b, 4, 32);
      st->src[1].value = coord;
      st->src[2].value = nir_builder_undef(&b, 1, 32);
      st->src[3].value = nir_builder_undef(&b, 4, 32);
      st->src[4].value = nir_builder_imm_int(&b, 0, 32);
      st->num_components = 4;
      nir_builder_emit_instr(&b, &st->insn);
      run(options);
      // Kept apart, the image store is no buffer write and the buffer stays RO; merged, it counts
      // as one.
      EXPECT_EQ((v->data.access & RO) != 0, options == 0);
      // Merged, the buffer read counts as an image read too.
      EXPECT_EQ(image->data.access, options == 0 ? WO : 0u);
      nir_seq_link_remove(&v->link);
      nir_seq_link_remove(&image->link);
   }
}

TEST_F(InferAccessTest, VisibleBarriersStopReadonlyWhenTheShaderMayCall)
{
   nir_variable *v = ssbo(0);
   nir_intrinsic_insn *load = read(field(v));
   nir_intrinsic_insn *bar = nir_intrinsic_alloc(shader, nir_intrinsic_barrier);
   nir_intrinsic_set_memory_scope(bar, SCOPE_WORKGROUP);
   nir_intrinsic_set_memory_semantics(bar, 0x8);
   nir_intrinsic_set_memory_modes(bar, nir_var_mem_ssbo);
   nir_builder_emit_instr(&b, &bar->insn);
   // A closest-hit shader may call others, and the barrier could make their writes visible, so a
   // buffer that this shader only reads may still change.
   shader->info.stage = ZORN_SHADER_CLOSEST_HIT;
   run();
   EXPECT_EQ(v->data.access, 0u);
   EXPECT_EQ(nir_intrinsic_access(load), 0u);
   // Without calls the barrier changes nothing.
   v->data.access = 0;
   // Cleared so that the bits found at the end can only come from the second run.
   nir_intrinsic_set_access(load, 0);
   shader->info.stage = ZORN_SHADER_COMPUTE;
   run();
   EXPECT_EQ(nir_intrinsic_access(load), RO | RE);
}

} // namespace
