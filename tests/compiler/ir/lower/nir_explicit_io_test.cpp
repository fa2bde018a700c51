// Explicit memory access: the mode x format table checked by the interpreter (a shader with
// derefs and the same shader after the lowering give the same results on the same memory),
// the bounds guards of the robust format, and the shapes of the accesses made.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/ir/nir_clone.h"
#include "io_memory_test_util.h"

namespace {

// Tests build a shader out of derefs, then hand it to nir_pass_explicit_io with the modes to lower
// and an address format. Most go through expect_same, which has the interpreter run the shader
// with and without the lowering and compares the results; the others lower in place, then look at
// the instructions made or run the result with interp_run. The same format has to reach buffer(),
// config() and the pass, because it fixes the shape of the pointer value, how the interpreter
// reads it and how the pass computes with it. Build the shader before calling config(), which
// sizes its input data from the inputs declared so far.
class ExplicitIoTest : public VarPassTest {
 protected:
   void SetUp() override
   {
      // The base fixture goes first because the stage is written into the shader it makes. Tests
      // that loop over cases call TearDown() and SetUp() themselves, so this has to leave a
      // complete new compute shader each time.
      VarPassTest::SetUp();
      shader->info.stage = ZORN_SHADER_COMPUTE;
   }
   // Derefs of 64-bit formats are 64-bit values: compute kernels of 64-bit pointers.
   void wide_pointers()
   {
      // The callers do this before they build their first deref, so that all pointers in the
      // shader have one width.
      shader->info.stage = ZORN_SHADER_KERNEL;
      shader->info.cs.ptr_size = 64;
   }
   // Returns the type with std430 offsets and strides filled in. The total size and alignment are
   // also computed but dropped, since the tests use just the type.
   static const glsl_type *explicit_type(const glsl_type *t)
   {
      uint32_t size, align;
      return glsl_type_with_explicit_layout(t, io_test_std430_size_align, &size, &align);
   }
   // struct { uint a; uint arr[8]; } with its std430 layout.
   static const glsl_type *block_type()
   {
      // With std430 rules a sits at byte 0 and arr at byte 4 with a stride of 4, so arr[i] is at 4
      // + 4 * i and the whole block takes 36 bytes. Several tests below count on these offsets.
      return explicit_type(io_test_struct({glsl_uint_type(), glsl_array_of(glsl_uint_type(), 8, 0)}));
   }
   // The buffer at set 0, binding 0 as a pointer of the format.
   nir_deref_insn *buffer(nir_addr_format format, uint32_t mode = nir_var_mem_ssbo)
   {
      // The pointer is built in three steps: a resource index, the descriptor loaded from that
      // index, and a cast that gives the descriptor a mode and the block type. The pass sees the
      // format's real component count and bit width at each step.
      const unsigned n = nir_addr_format_component_count(format);
      const unsigned bits = nir_addr_format_width_bits(format);
      nir_intrinsic_insn *ri = nir_intrinsic_alloc(shader, nir_intrinsic_vulkan_resource_index);
      ri->src[0].value = imm(0);
      nir_intrinsic_set_desc_set(ri, 0);
      nir_intrinsic_set_binding(ri, 0);
      nir_intrinsic_set_desc_type(ri, mode == nir_var_mem_ssbo ? 1 : 0);
      // The resource index has its own component count: 2 for vec2_index_offset32, 1 for the
      // packed format, and the pointer's own count for the rest. The bit width is the same for
      // index and pointer.
      const unsigned index_n = format == nir_addr_format_vec2_index_offset32 ? 2
                               : format == nir_addr_format_index_offset32_packed64 ? 1
                                                                                   : n;
      ri->num_components = (uint8_t)index_n;
      nir_value_setup(&ri->insn, &ri->def, index_n, bits);
      nir_builder_emit_instr(&b, &ri->insn);
      nir_intrinsic_insn *d = nir_intrinsic_alloc(shader, nir_intrinsic_load_vulkan_descriptor);
      d->src[0].value = &ri->def;
      nir_intrinsic_set_desc_type(d, mode == nir_var_mem_ssbo ? 1 : 0);
      d->num_components = (uint8_t)n;
      nir_value_setup(&d->insn, &d->def, n, bits);
      nir_builder_emit_instr(&b, &d->insn);
      return nir_build_deref_cast(&b, &d->def, mode, block_type(), 0, 0, 0);
   }
   nir_value *lane() { return nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32); }
   nir_value *atomic_add(nir_deref_insn *d, nir_value *v)
   {
      // Returns the value the atomic yields, which is what memory held before the addition, so a
      // caller can output it as well as check the memory.
      nir_intrinsic_insn *a = nir_intrinsic_alloc(shader, nir_intrinsic_deref_atomic);
      a->src[0].value = &d->def;
      a->src[1].value = v;
      nir_intrinsic_set_atomic_op(a, 0 /* iadd */);
      nir_value_setup(&a->insn, &a->def, 1, 32);
      nir_builder_emit_instr(&b, &a->insn);
      return &a->def;
   }
   // Describes four lanes and 64 zeroed bytes for each kind of memory. explicit_modes names the
   // variable modes whose layout was already assigned by nir_pass_assign_explicit_types.
   interp_config config(nir_addr_format format, uint32_t explicit_modes = 0)
   {
      interp_config c;
      c.workgroup_size[0] = 4;
      c.buffer_address_format = format;
      c.explicit_var_modes = explicit_modes;
      interp_buffer buf;
      buf.bytes.assign(64, 0);
      c.ssbos.push_back(buf);
      c.ubos.push_back(buf);
      c.shared.assign(64, 0);
      c.push_constants.assign(64, 0);
      interp_global_region g;
      // Tests that use raw global pointers start at this same address, so their accesses must stay
      // within 0x1000 to 0x103f.
      g.address = 0x1000;
      g.bytes.assign(64, 0);
      c.globals.push_back(g);
      // Each input needs one value per lane, hence the 4 that matches workgroup_size[0]. An input
      // created after this call would have no entry here.
      for (auto [base, comps] : inputs)
         c.divergent_inputs[base].assign(4, std::vector<uint64_t>(comps, 0));
      return c;
   }
   void expect_same(uint32_t modes, nir_addr_format format, const interp_config &c)
   {
      // An invalid shader stops the check here, so that a mistake in building the test is not
      // mistaken for one made by the pass.
      ASSERT_EQ(validate(), "");
      // The pass runs on the shader given to the callback, not on the fixture's own, which keeps
      // its derefs for later checks. The callback also requires the pass to report progress. Eight
      // runs are requested and eight must be compared, so a skipped run fails the test as well.
      const interp_differential d = interp_check_transform(
         shader, mem_ctx, [&](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_explicit_io(s, modes, format)); },
         c, 8, 5);
      EXPECT_EQ(d.difference, "");
      EXPECT_EQ(d.validation, "");
      EXPECT_EQ(d.compared_runs, 8u);
   }
   // Collects the matching intrinsics of the first function in walk order, so tests may index the
   // result by the order in which accesses were emitted.
   std::vector<nir_intrinsic_insn *> all(nir_shader_ir *s, uint32_t id)
   {
      std::vector<nir_intrinsic_insn *> r;
      nir_impl_walk_insns(first_impl(s), [&](nir_bblock *, nir_insn *i) {
         if (nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(i, id))
            r.push_back(in);
      });
      return r;
   }
   unsigned derefs(nir_shader_ir *s) { return VarPassTest::count(s, nir_insn_deref); }
};

// Reads a, writes arr[lane] = a + lane and counts into arr[7].
void buffer_program(ExplicitIoTest *t, nir_build_ctx *b, nir_deref_insn *buf, nir_value *lane,
                    bool atomics)
{
   nir_value *a = nir_build_load_deref(b, nir_build_deref_struct(b, buf, 0), 0);
   nir_deref_insn *arr = nir_build_deref_struct(b, buf, 1);
   // The mask keeps the index in arr[0..3], away from the counter in arr[7]. With four lanes each
   // one writes its own element, so lane order does not change the result.
   nir_value *and3 = nir_builder_alu_2src(b, nir_op_iand, lane, nir_builder_imm_int(b, 3, 32));
   nir_build_store_deref(b, nir_build_deref_array(b, arr, and3),
                         nir_builder_alu_2src(b, nir_op_iadd, a, lane), 1, 0);
   if (atomics) {
      // All lanes add 1 to the same element, and the sum is the same in any order. The old values
      // the atomic returns do depend on the order, and they are left unused.
      nir_deref_insn *last = nir_build_deref_array_imm(b, arr, 7);
      (void)t;
      nir_intrinsic_insn *at = nir_intrinsic_alloc(b->shader, nir_intrinsic_deref_atomic);
      at->src[0].value = &last->def;
      at->src[1].value = nir_builder_imm_int(b, 1, 32);
      nir_intrinsic_set_atomic_op(at, 0 /* iadd */);
      nir_value_setup(&at->insn, &at->def, 1, 32);
      nir_builder_emit_instr(b, &at->insn);
   }
}

TEST_F(ExplicitIoTest, StorageBuffersInEveryBufferFormat)
{
   const nir_addr_format formats[] = {
      nir_addr_format_global64, nir_addr_format_global64_2x32, nir_addr_format_global64_offset32,
      nir_addr_format_global64_bounded, nir_addr_format_index_offset32,
      nir_addr_format_index_offset32_packed64, nir_addr_format_vec2_index_offset32};
   for (nir_addr_format f : formats) {
      SCOPED_TRACE(testing::Message() << "format " << f);
      // A fresh shader for each format: buffer() appends to the current one, which would otherwise
      // still hold the pointers of the previous format.
      TearDown();
      SetUp();
      nir_deref_insn *buf = buffer(f);
      buffer_program(this, &b, buf, lane(), true);
      expect_same(nir_var_mem_ssbo, f, config(f));
   }
}

TEST_F(ExplicitIoTest, UniformBuffersAndPushConstants)
{
   const nir_addr_format formats[] = {nir_addr_format_global64, nir_addr_format_global64_offset32,
                                      nir_addr_format_global64_bounded,
                                      nir_addr_format_index_offset32};
   for (nir_addr_format f : formats) {
      SCOPED_TRACE(testing::Message() << "format " << f);
      TearDown();
      SetUp();
      nir_deref_insn *buf = buffer(f, nir_var_mem_ubo);
      nir_deref_insn *arr = member(buf, 1);
      // Masking with 7 keeps the index inside the eight elements of arr whatever the lane number
      // is.
      output(0, load(elem(arr, alu2(nir_op_iand, lane(), imm(7)))));
      output(1, load(member(buf, 0)));
      expect_same(nir_var_mem_ubo, f, config(f));
   }
   TearDown();
   SetUp();
   // block_type() already carries offsets and strides, so this variable needs no layout pass
   // before the lowering, unlike the shared and scratch variables below.
   nir_variable *pc = nir_shader_make_variable(shader, nir_var_mem_push_const, block_type(), "pc");
   output(0, load(elem(member(var(pc), 1), alu2(nir_op_iand, lane(), imm(7)))));
   expect_same(nir_var_mem_push_const, nir_addr_format_offset32, config(nir_addr_format_offset32));
   // Finding the one load_deref still here shows that the comparison lowered a copy and left this
   // shader alone.
   auto loads = all(shader, nir_intrinsic_load_deref);
   ASSERT_EQ(loads.size(), 1u);
}

// One row of the variable table. In that table wide is set for every format other than offset32,
// and it asks for wide_pointers() before the variables are used.
struct var_case {
   uint32_t mode;
   nir_addr_format format;
   bool wide;
};

TEST_F(ExplicitIoTest, SharedAndScratchVariablesInTheirFormats)
{
   const var_case cases[] = {
      {nir_var_mem_shared, nir_addr_format_offset32, false},
      {nir_var_mem_shared, nir_addr_format_generic62, true},
      {nir_var_mem_shared, nir_addr_format_global64, true},
      {nir_var_function_temp, nir_addr_format_offset32, false},
      {nir_var_function_temp, nir_addr_format_offset32_in64, true},
      {nir_var_function_temp, nir_addr_format_generic62, true},
      {nir_var_function_temp, nir_addr_format_global64, true},
      {nir_var_shader_temp, nir_addr_format_offset32, false},
   };
   for (const var_case &c : cases) {
      SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode << " format " << c.format);
      TearDown();
      SetUp();
      if (c.wide)
         wide_pointers();
      const glsl_type *t = glsl_array_of(glsl_uint_type(), 4, 0);
      nir_variable *pad = nullptr, *v;
      if (c.mode == nir_var_function_temp) {
         pad = local(glsl_float_vector_of_size(3), "pad");
         v = local(t, "v");
      } else {
         // The vec3 pad shares the mode with v, so the two must get different offsets. A lowering
         // that ignored the variable's own offset would make them overlap.
         pad = nir_shader_make_variable(shader, c.mode, glsl_float_vector_of_size(3), "pad");
         v = nir_shader_make_variable(shader, c.mode, t, "v");
      }
      nir_value *l = lane();
      // Lane l writes 3 * l to v[l] and then reads v[(l + 1) & 3], so lane 3 wraps round to v[0]
      // and stays inside the four elements. In shared memory that is a neighbour's element. Each
      // lane stores the same value in pad, so those writes cannot conflict.
      store(elem(var(v), l), alu2(nir_op_imul, l, imm(3)));
      store(var(pad), nir_builder_resize_vector(&b, nir_builder_imm_float(&b, 1.5, 32), 3));
      output(0, load(elem(var(v), alu2(nir_op_iand, alu2(nir_op_iadd, l, imm(1)), imm(3)))));
      output(1, load(var(pad)));
      // The variables were declared without a layout, so offsets and strides have to be assigned
      // before either version of the shader runs, and after both variables exist.
      nir_pass_assign_explicit_types(shader, c.mode, io_test_std430_size_align);
      expect_same(c.mode, c.format, config(c.format, c.mode));
      // The six are a variable and an element deref for v, in the store and again in the load,
      // plus one variable deref for each of the two pad accesses.
      EXPECT_EQ(derefs(shader), 6u); // the original keeps its derefs
   }
}

TEST_F(ExplicitIoTest, GlobalPointersAndGenericPointers)
{
   const nir_addr_format formats[] = {nir_addr_format_global64, nir_addr_format_global64_2x32,
                                      nir_addr_format_generic62};
   for (nir_addr_format f : formats) {
      SCOPED_TRACE(testing::Message() << "format " << f);
      TearDown();
      SetUp();
      wide_pointers();
      // In the 2x32 format the address is a pair of 32-bit halves with the low half first, so
      // 0x1000 becomes (0x1000, 0).
      const nir_scalar_pick halves[2] = {{imm(0x1000), 0}, {imm(0), 0}};
      nir_value *p = f == nir_addr_format_global64_2x32
                        ? nir_builder_vec_from_scalars(&b, halves, 2)
                        : imm(0x1000, 64);
      // The stride of 4 makes element i lie at 0x1000 + 4 * i. Lanes 0 to 3 write bytes 0x1000 to
      // 0x100f, while elements 8 and 9 are at 0x1020 and 0x1024, so the plain stores never touch
      // the slots that are loaded or counted in.
      nir_deref_insn *cast = nir_build_deref_cast(&b, p, nir_var_mem_global,
                                                  glsl_uint_type(), 4, 4, 0);
      nir_deref_insn *slot = nir_build_deref_ptr_as_array(&b, cast, lane());
      store(slot, alu2(nir_op_iadd, load(nir_build_deref_ptr_as_array(&b, cast, imm(8))), lane()));
      output(0, atomic_add(nir_build_deref_ptr_as_array(&b, cast, imm(9)), imm(2)));
      expect_same(nir_var_mem_global, f, config(f));
   }
   // A generic pointer to either shared or global memory tests its tag.
   TearDown();
   SetUp();
   wide_pointers();
   nir_variable *s = nir_shader_make_variable(shader, nir_var_mem_shared, glsl_uint_type(), "s");
   // The cast allows both modes although the pointer comes from a shared variable. The choice must
   // then be made from the pointer's tag at run time.
   nir_deref_insn *g = nir_build_deref_cast(&b, &var(s)->def, nir_var_mem_shared | nir_var_mem_global,
                                            glsl_uint_type(), 0, 0, 0);
   store(g, lane());
   output(0, load(g));
   nir_pass_assign_explicit_types(shader, nir_var_mem_shared, io_test_std430_size_align);
   const uint32_t modes = nir_var_mem_shared | nir_var_mem_global;
   expect_same(modes, nir_addr_format_generic62, config(nir_addr_format_generic62, nir_var_mem_shared));
   nir_shader_ir *lowered = nir_shader_clone(mem_ctx, shader);
   EXPECT_TRUE(nir_pass_explicit_io(lowered, modes, nir_addr_format_generic62));
   // One store through the generic pointer becomes one store per possible memory, each on its own
   // side of the tag test.
   EXPECT_EQ(all(lowered, nir_intrinsic_store_shared).size(), 1u);
   EXPECT_EQ(all(lowered, nir_intrinsic_store_global).size(), 1u);
   EXPECT_EQ(derefs(lowered), 0u);
}

// Under the bounded format an access past the buffer reads zero and writes nothing.
TEST_F(ExplicitIoTest, RobustAccessesOutsideTheBuffer)
{
   const nir_addr_format f = nir_addr_format_global64_bounded;
   nir_deref_insn *buf = buffer(f);
   // Lanes 0 and 1 reach arr[6] and arr[7] at bytes 28 and 32. Lanes 2 and 3 ask for arr[8] and
   // arr[9] at bytes 36 and 40.
   nir_value *index = alu2(nir_op_iadd, lane(), imm(6)); // lanes 2 and 3 fall outside
   nir_deref_insn *e = elem(member(buf, 1), index);
   output(0, load(e));
   store(e, imm(0x77));
   ASSERT_EQ(validate(), "");
   EXPECT_TRUE(nir_pass_explicit_io(shader, nir_var_mem_ssbo, f));
   ASSERT_EQ(validate(), "");
   interp_config c = config(f);
   // The buffer is cut to exactly the block's 36 bytes, so arr[8] begins at the first byte past
   // the end.
   c.ssbos[0].bytes.assign(36, 0); // a and arr[0..7]
   // No byte is zero, so a zero result must come from the bounds guard and not from the buffer's
   // contents. Byte i holds i + 1, which makes arr[6], at bytes 28 to 31, read as 0x201f1e1d.
   for (unsigned i = 0; i < 36; i++)
      c.ssbos[0].bytes[i] = (uint8_t)(i + 1);
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   std::vector<uint64_t> got;
   for (const auto &per_lane : r.unit_outputs.at(0))
      got.push_back(per_lane.empty() ? ~0ull : per_lane[0]);
   ASSERT_EQ(got.size(), 4u);
   uint32_t w6, w7;
   // The expected words come from the input buffer in c, while the stored 0x77 is looked up in the
   // result's copy. Each lane loads its element before storing to it, so lanes 0 and 1 must see
   // the old bytes.
   memcpy(&w6, &c.ssbos[0].bytes[4 + 24], 4);
   memcpy(&w7, &c.ssbos[0].bytes[4 + 28], 4);
   EXPECT_EQ(got[0], w6);
   EXPECT_EQ(got[1], w7);
   EXPECT_EQ(got[2], 0u);
   EXPECT_EQ(got[3], 0u);
   ASSERT_EQ(r.ssbos[0].bytes.size(), 36u);
   uint32_t now6;
   memcpy(&now6, &r.ssbos[0].bytes[4 + 24], 4);
   EXPECT_EQ(now6, 0x77u);
   // Every store stays inside a bounds test.
   EXPECT_EQ(VarPassTest::count(shader, nir_insn_intrinsic, nir_intrinsic_store_global), 1u);
}

TEST_F(ExplicitIoTest, VectorStoresUnderTheBoundedFormatBecomeGuardedScalars)
{
   const nir_addr_format f = nir_addr_format_global64_bounded;
   nir_deref_insn *buf = nir_build_deref_cast(
      &b, nir_builder_const(&b, 4, 32, nullptr), nir_var_mem_ssbo,
      explicit_type(glsl_uint_vector_of_size(4)), 0, 16, 0);
   // Mask 0xb is binary 1011: components 0, 1 and 3 are written, at bytes 0, 4 and 12. Component 2
   // at byte 8 must get no store at all.
   store(buf, nir_builder_resize_vector(&b, imm(5), 4), 0xb);
   EXPECT_TRUE(nir_pass_explicit_io(shader, nir_var_mem_ssbo, f));
   auto stores = all(shader, nir_intrinsic_store_global);
   ASSERT_EQ(stores.size(), 3u);
   const uint32_t offsets[3] = {0, 4, 12};
   for (unsigned i = 0; i < 3; i++) {
      // The vector's alignment of 16 is kept for each scalar, and the offset within it records
      // which component it was. The parent check below confirms that each store sits directly
      // inside an if, the bounds guard.
      EXPECT_EQ(nir_intrinsic_align_mul(stores[i]), 16u);
      EXPECT_EQ(nir_intrinsic_align_offset(stores[i]), offsets[i]);
      EXPECT_EQ(nir_intrinsic_write_mask(stores[i]), 1u);
      EXPECT_EQ(stores[i]->insn.block->cf.parent->kind, (uint32_t)nir_cf_if);
   }
}

TEST_F(ExplicitIoTest, StridedVectorsSplitAndGlobalLoadsByAccess)
{
   wide_pointers();
   // The stride of 16 puts the three floats at 0x1000, 0x1010 and 0x1020. They are not contiguous,
   // so one vector load cannot fetch them and three scalar loads are expected.
   const glsl_type *strided = glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 3, 1, 16, false, 0);
   nir_deref_insn *p = nir_build_deref_cast(&b, imm(0x1000, 64), nir_var_mem_global, strided, 0, 0, 0);
   output(0, load(p));
   nir_deref_insn *q = nir_build_deref_cast(&b, imm(0x1000, 64), nir_var_mem_global,
                                            glsl_uint_type(), 4, 0, 0);
   // ACCESS_CAN_REORDER turns this load into load_global_constant, which is why it is not among
   // the three load_global counted below.
   output(1, nir_build_load_deref(&b, q, ACCESS_CAN_REORDER));
   EXPECT_TRUE(nir_pass_explicit_io(shader, nir_var_mem_global, nir_addr_format_global64));
   auto loads = all(shader, nir_intrinsic_load_global);
   ASSERT_EQ(loads.size(), 3u);
   EXPECT_EQ(all(shader, nir_intrinsic_load_global_constant).size(), 1u);
   interp_config c = config(nir_addr_format_global64);
   for (unsigned i = 0; i < 64; i++)
      c.globals[0].bytes[i] = (uint8_t)i;
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   ASSERT_EQ(r.unit_outputs.at(0)[0].size(), 3u);
   // Each byte holds its own offset, so a little-endian word at offset 16 reads 0x13121110. The
   // values therefore show which address each component came from.
   const uint32_t want[3] = {0x03020100, 0x13121110, 0x23222120};
   for (unsigned i = 0; i < 3; i++)
      EXPECT_EQ(r.unit_outputs.at(0)[0][i], want[i]);
}

TEST_F(ExplicitIoTest, BooleansAreWidenedByMode)
{
   for (uint32_t mode : {(uint32_t)nir_var_mem_shared, (uint32_t)nir_var_mem_ssbo}) {
      SCOPED_TRACE(mode);
      TearDown();
      SetUp();
      nir_deref_insn *d;
      if (mode == nir_var_mem_shared) {
         nir_variable *v = nir_shader_make_variable(shader, mode, glsl_bool_type(), "flag");
         d = var(v);
      } else {
         d = nir_build_deref_cast(&b, nir_builder_const(&b, 2, 32, nullptr), mode,
                                  glsl_bool_type(), 4, 0, 0);
      }
      store(d, alu2(nir_op_ieq, input(0), imm(1)));
      output(1, load(d));
      const nir_addr_format f = mode == nir_var_mem_shared ? nir_addr_format_offset32
                                                           : nir_addr_format_index_offset32;
      EXPECT_TRUE(nir_pass_explicit_io(shader, mode, f));
      // Shared memory keeps a boolean as a 32-bit boolean, with b2b32 on the store and b2b1 on the
      // load. A storage buffer holds an integer instead: b2i32 writes 0 or 1, and the load turns
      // it back into a boolean with an inequality test.
      const uint32_t widen = mode == nir_var_mem_shared ? nir_op_b2b32 : nir_op_b2i32;
      const uint32_t narrow = mode == nir_var_mem_shared ? nir_op_b2b1 : nir_op_ine;
      EXPECT_EQ(count(nir_insn_alu, widen), 1u);
      EXPECT_GE(count(nir_insn_alu, narrow), 1u);
   }
}

// Allows a shift of up to 4 for every access. The pass may use less when the offset's known
// alignment is smaller.
unsigned shift_by_4(const nir_intrinsic_insn *, void *) { return 4; }

TEST_F(ExplicitIoTest, OffsetsPreShiftedForTheBackEnd)
{
   options.offset_shift_cb = shift_by_4;
   shader->options = &options;
   nir_deref_insn *buf = buffer(nir_addr_format_index_offset32);
   // arr[2] of an 8-aligned block: byte offset 4 + 8 = 12, aligned to 4 only.
   nir_deref_insn *cast = nir_build_deref_cast(&b, &nir_value_deref(&buf->def)->def, nir_var_mem_ssbo,
                                               block_type(), 0, 8, 0);
   output(0, load(elem(member(cast, 1), imm(1))));
   EXPECT_TRUE(nir_pass_explicit_io(shader, nir_var_mem_ssbo, nir_addr_format_index_offset32));
   auto loads = all(shader, nir_intrinsic_load_ssbo);
   ASSERT_EQ(loads.size(), 1u);
   // arr[1] is at byte 4 + 4 = 8 of a block aligned to 8, so the offset is known to be a multiple
   // of 8 and can lose three bits, one fewer than the callback allows. The value loaded below,
   // from bytes 8 to 11, shows that the shifted offset still reaches the right place.
   EXPECT_EQ(nir_intrinsic_offset_shift(loads[0]), 3u);
   interp_config c = config(nir_addr_format_index_offset32);
   for (unsigned i = 0; i < 64; i++)
      c.ssbos[0].bytes[i] = (uint8_t)i;
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(r.unit_outputs.at(0)[0][0], 0x0b0a0908u);
}

TEST_F(ExplicitIoTest, RunTimeArrayLengths)
{
   const glsl_type *block = explicit_type(
      io_test_struct({glsl_float_vector_of_size(4), glsl_float_vector_of_size(1),
                      glsl_array_of(glsl_float_vector_of_size(2), 0, 0)}));
   nir_deref_insn *buf = buffer(nir_addr_format_index_offset32);
   // buffer() casts to block_type(), so the deref is given this test's block before any member is
   // taken from it.
   buf->type = block;
   nir_intrinsic_insn *len = nir_intrinsic_alloc(shader, nir_intrinsic_deref_buffer_array_length);
   len->src[0].value = &member(buf, 2)->def;
   nir_value_setup(&len->insn, &len->def, 1, 32);
   nir_builder_emit_instr(&b, &len->insn);
   output(0, &len->def);
   // Cloned before the lowering, because the second format needs the length query still in its
   // deref form.
   nir_shader_ir *generic = nir_shader_clone(mem_ctx, shader);
   EXPECT_TRUE(nir_pass_explicit_io(shader, nir_var_mem_ssbo, nir_addr_format_index_offset32));
   // The array starts at byte 24, after a vec4, a float and 4 bytes of padding, and its stride is
   // 8. A size of 100 gives (100 - 24) / 8 = 9 whole elements and 40 gives 2. At 20 the buffer
   // ends before the array begins, and the length must be 0 rather than a wrapped subtraction.
   for (auto [size, want] : {std::pair<unsigned, uint64_t>{100, 9}, {40, 2}, {20, 0}}) {
      interp_config c = config(nir_addr_format_index_offset32);
      c.ssbos[0].bytes.assign(size, 0);
      const interp_result r = interp_run(shader, c);
      ASSERT_EQ(r.status, interp_ok) << r.message;
      EXPECT_EQ(r.unit_outputs.at(0)[0][0], want) << "size " << size;
   }
   // Under the generic format the query is left in place, so the pass's return value is not
   // checked here.
   nir_pass_explicit_io(generic, nir_var_mem_ssbo, nir_addr_format_generic62);
   EXPECT_EQ(VarPassTest::count(generic, nir_insn_intrinsic, nir_intrinsic_deref_buffer_array_length), 1u);
}

} // namespace

namespace {

TEST_F(ExplicitIoTest, ModeQueriesAndTaskPayloadLaunches)
{
   wide_pointers();
   nir_deref_insn *p = nir_build_deref_cast(&b, imm(0x1000, 64),
                                            nir_var_mem_shared | nir_var_mem_global,
                                            glsl_uint_type(), 4, 0, 0);
   nir_intrinsic_insn *q = nir_intrinsic_alloc(shader, nir_intrinsic_deref_mode_is);
   q->src[0].value = &p->def;
   nir_intrinsic_set_memory_modes(q, nir_var_mem_shared);
   nir_value_setup(&q->insn, &q->def, 1, 1);
   nir_builder_emit_instr(&b, &q->insn);
   // The query yields a 1-bit boolean, which is widened to 0 or 1 for the output.
   output(0, nir_builder_alu_1src(&b, nir_op_b2i32, &q->def));
   nir_shader_ir *global = nir_shader_clone(mem_ctx, shader);
   // Global formats keep the query as an address query; the generic format tests the tag.
   EXPECT_TRUE(nir_pass_explicit_io(global, nir_var_mem_shared | nir_var_mem_global,
                                    nir_addr_format_global64));
   EXPECT_EQ(VarPassTest::count(global, nir_insn_intrinsic, nir_intrinsic_addr_mode_is), 1u);
   EXPECT_TRUE(nir_pass_explicit_io(shader, nir_var_mem_shared | nir_var_mem_global,
                                    nir_addr_format_generic62));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_deref_mode_is), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_addr_mode_is), 0u);
   const interp_result r = interp_run(shader, config(nir_addr_format_generic62));
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(r.unit_outputs.at(0)[0][0], 0u); // 0x1000 is a global address

   TearDown();
   SetUp();
   shader->info.stage = ZORN_SHADER_TASK;
   nir_variable *payload = nir_shader_make_variable(
      shader, nir_var_mem_task_payload, explicit_type(glsl_array_of(glsl_uint_type(), 5, 0)), "pl");
   payload->data.io_flags |= NIR_VAR_IO_EXPLICIT_LOCATION;
   nir_intrinsic_insn *launch =
      nir_intrinsic_alloc(shader, nir_intrinsic_launch_mesh_workgroups_with_payload_deref);
   launch->src[0].value = nir_builder_resize_vector(&b, imm(1), 3);
   launch->src[1].value = &var(payload)->def;
   nir_builder_emit_instr(&b, &launch->insn);
   EXPECT_TRUE(nir_pass_explicit_io(shader, nir_var_mem_task_payload, nir_addr_format_offset32));
   auto launches = all(shader, nir_intrinsic_launch_mesh_workgroups);
   ASSERT_EQ(launches.size(), 1u);
   EXPECT_EQ(nir_intrinsic_base(launches[0]), 1u);
   // Five uints with a stride of 4 make a payload of 20 bytes. The launch carries this size
   // itself, now that its payload deref is gone.
   EXPECT_EQ(nir_intrinsic_range(launches[0]), 20u);
   EXPECT_EQ(count(nir_insn_deref), 0u);
   // The shader cannot run here (no mesh stage in the interpreter): drop it before tear-down.
   nir_instr_remove_and_free(&launches[0]->insn);
}

} // namespace
