// The preparation pipeline's own decisions: the callbacks it gives the generic passes (bit
// sizes, memory access pieces, access merging, barrier merging, gradient lowering), the
// reported subgroup size, specialisation that changes nothing, the trigonometry tables and the
// round limit of its fixed-point loops.
#include <bit>
#include <cstdarg>
#include <string>

#include "compiler/ir/algebraic/nir_algebraic_passes.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_print.h"
#include "backend_devices.h"
#include "interp_test_build.h"
#include "korva/backend/prep/pav_nir_algebraic_trig.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "util/mem/memctx.h"

namespace {

// A compiler of one generation, freed with the fixture.
struct compiler_of {
   // Declared before the compiler, so it is already filled in when the constructor body passes its
   // address to pav_compiler_create.
   korva_device_info devinfo;
   pav_compiler *compiler;
   // verx10 is the generation times ten: 75 stands for 7.5 and 80 for 8. The last argument of
   // backend_devinfo is true from generation 8 on.
   explicit compiler_of(int verx10) : devinfo(backend_devinfo(verx10, 0, true, verx10 >= 80))
   {
      compiler = pav_compiler_create(nullptr, &devinfo);
   }
   ~compiler_of() { memctx_free(compiler); }
};

class PrepPipeline : public InterpTest {
 protected:
   // The shader as text, compared before and after a pass to show that nothing moved. The
   // printer's buffer comes from mem_ctx and is copied into the string; a null result becomes an
   // empty string.
   std::string printed()
   {
      char *text = nir_shader_print_to_string(shader, mem_ctx);
      return text ? text : "";
   }
   // An intrinsic without sources, made without naming a block, for callbacks that are asked about
   // an instruction directly instead of through a pass over the shader.
   nir_intrinsic_insn *detached(uint32_t id, unsigned components = 1, unsigned bits = 32)
   {
      return nir_test_intrinsic(shader, id, {}, components, bits);
   }
};

// ---- Bit sizes ---------------------------------------------------------------------------

TEST_F(PrepPipeline, BitSizePolicyWidensWhatTheHardwareCannotComputeNarrow)
{
   // The operand width is what selects most rows below: h is 16 bits wide, b is 8 and w is 32.
   nir_value *h = divergent_input(entry(), 0, 1, 16);
   nir_value *b = divergent_input(entry(), 1, 1, 8);
   struct row {
      const char *what;
      nir_insn *insn;
      int verx10;
      // The width the policy asks for; 0 means that the instruction stays at its own size.
      unsigned expected;
   };
   nir_insn *fadd16 = &alu(entry(), nir_op_fadd, {h, h})->insn;
   nir_insn *fsin16 = &alu(entry(), nir_op_fsin, {h})->insn;
   nir_insn *iadd16 = &alu(entry(), nir_op_iadd, {h, h})->insn;
   nir_insn *iadd8 = &alu(entry(), nir_op_iadd, {b, b})->insn;
   nir_insn *ineg8 = &alu(entry(), nir_op_ineg, {b})->insn;
   nir_insn *ilt8 = &alu(entry(), nir_op_ilt, {b, b})->insn;
   nir_insn *bitcount16 = &alu(entry(), nir_op_bit_count, {h})->insn;
   nir_insn *udiv16 = &alu(entry(), nir_op_udiv, {h, h})->insn;
   nir_value *w = divergent_input(entry(), 2, 1, 32);
   // The same operation as bitcount16 with a wider source. The table expects 32 for the narrow one
   // and 0 for this one, so the width of the source has to count.
   nir_insn *bitcount32 = &alu(entry(), nir_op_bit_count, {w})->insn;
   nir_insn *ilt32 = &alu(entry(), nir_op_ilt, {w, w})->insn;
   // The source has 32 bits and the result 16. Generation 7.5 is expected to widen it although the
   // operand is already full size, so the policy cannot go by the source alone.
   nir_insn *f2f16 = &alu(entry(), nir_op_f2f16, {w})->insn;
   nir_insn *shuffle8 =
      &intr(entry(), nir_intrinsic_shuffle, {b, imm(entry(), 0)}, 1, 8)->insn;
   nir_intrinsic_insn *reduce = intr(entry(), nir_intrinsic_reduce, {b}, 1, 8);
   nir_intrinsic_set_reduction_op(reduce, nir_op_iadd);
   nir_insn *reduce8 = &reduce->insn;
   // A 16-bit value passed between invocations keeps its size, whereas the 8-bit shuffle and
   // reduce above go to 16.
   nir_insn *ballot = &intr(entry(), nir_intrinsic_read_first_invocation, {h}, 1, 16)->insn;
   const row rows[] = {
      {"16-bit fadd on 8", fadd16, 80, 0},
      {"16-bit fadd on 7.5", fadd16, 75, 32},
      {"16-bit fsin on 8", fsin16, 80, 32},
      {"16-bit fsin on 7.5", fsin16, 75, 32},
      {"16-bit iadd on 7.5", iadd16, 75, 0},
      {"8-bit iadd", iadd8, 80, 16},
      {"8-bit unary ineg", ineg8, 80, 0},
      {"8-bit comparison", ilt8, 80, 16},
      {"bit_count of a 16-bit value", bitcount16, 80, 32},
      {"16-bit udiv", udiv16, 80, 32},
      {"bit_count of a 32-bit value", bitcount32, 80, 0},
      {"32-bit comparison", ilt32, 75, 0},
      {"a 32-bit float narrowed to 16 bits on 7.5", f2f16, 75, 32},
      {"a 32-bit float narrowed to 16 bits on 8", f2f16, 80, 0},
      {"8-bit shuffle", shuffle8, 80, 16},
      {"8-bit reduce", reduce8, 80, 16},
      {"16-bit read_first_invocation", ballot, 80, 0},
   };
   for (const row &r : rows) {
      // The generation reaches the policy through the compiler, hence a new one for each row. The
      // instructions can be shared between rows because the callback is asked for a number and no
      // pass is run here.
      compiler_of c(r.verx10);
      EXPECT_EQ(pav_nir_bit_size_policy_cb(r.insn, c.compiler), r.expected) << r.what;
   }
   // Phis are neither ALU operations nor intrinsics, so they are checked apart from the table: 8
   // bits widen to 16, and 32 bits stay.
   nir_phi_insn *p8 = phi(1, 8), *p32 = phi(1, 32);
   compiler_of c(80);
   EXPECT_EQ(pav_nir_bit_size_policy_cb(&p8->insn, c.compiler), 16u);
   EXPECT_EQ(pav_nir_bit_size_policy_cb(&p32->insn, c.compiler), 0u);
}

// ---- Memory access pieces ------------------------------------------------------------------

TEST(PrepPipelineCallbacks, MemoryAccessPiecesPerGeneration)
{
   struct row {
      const char *what;
      int verx10;
      uint32_t intrinsic;
      uint8_t bytes;
      // The address is some multiple of align_mul plus align_offset. Constant offset 13 is written
      // as 4 and 1, and constant offset 38 as 8 and 6.
      uint32_t align_mul, align_offset;
      bool constant;
      // The piece expected back: components times bits is its size, and align is the byte
      // alignment it may count on, 1 where the offset is not known to be aligned.
      unsigned components, bits, align;
   };
   // With a constant offset, generation 8 loads the whole dwords around the bytes. Offset 38 is 2
   // into its dword, and 2 + 8 = 10 bytes take three dwords; 3 + 14 = 17 bytes would take five and
   // are capped at four. Loads may round up because extra bytes can be dropped, but a store must
   // not write bytes nobody asked for, so 6 bytes load as two dwords and store as one. The scratch
   // store at an odd offset could start at byte 3 of a dword, which leaves room for a single byte.
   const row rows[] = {
      {"3-byte shared load at constant offset 2, gen 8: whole dwords", 80,
       nir_intrinsic_load_shared, 3, 4, 2, true, 2, 32, 4},
      {"3-byte shared load at constant offset 1, gen 8", 80, nir_intrinsic_load_shared, 3, 4, 1,
       true, 1, 32, 4},
      {"4 bytes of a uniform at constant offset 13: the dwords around them", 80,
       nir_intrinsic_load_ubo, 4, 4, 1, true, 2, 32, 4},
      {"8 bytes of a uniform at constant offset 38", 80, nir_intrinsic_load_ubo, 8, 8, 6, true, 3,
       32, 4},
      {"14 bytes at constant offset 3 reach the four-dword cap", 80, nir_intrinsic_load_ssbo, 14,
       4, 3, true, 4, 32, 4},
      {"3-byte shared load, gen 7: one dword aligned 4", 70, nir_intrinsic_load_shared, 3, 4, 2,
       true, 1, 32, 4},
      {"aligned 8-byte uniform load, gen 7", 70, nir_intrinsic_load_ubo, 8, 16, 0, false, 2, 32,
       4},
      {"aligned 16-byte storage load, gen 8", 80, nir_intrinsic_load_ssbo, 16, 16, 0, false, 4,
       32, 4},
      {"aligned 6-byte load rounds up", 80, nir_intrinsic_load_ssbo, 6, 4, 0, false, 2, 32, 4},
      {"aligned 6-byte store rounds down", 80, nir_intrinsic_store_ssbo, 6, 4, 0, false, 1, 32,
       4},
      {"aligned scratch load: one component", 80, nir_intrinsic_load_scratch, 8, 4, 0, false, 1,
       32, 4},
      {"2-byte load at a variable offset", 80, nir_intrinsic_load_ssbo, 2, 2, 0, false, 1, 16, 1},
      {"3-byte load at a variable offset takes 4 bytes", 80, nir_intrinsic_load_ssbo, 3, 1, 0,
       false, 1, 32, 1},
      {"3-byte store at a variable offset takes 2 bytes", 80, nir_intrinsic_store_ssbo, 3, 1, 0,
       false, 1, 16, 1},
      {"scratch store may not leave its dword", 80, nir_intrinsic_store_scratch, 2, 2, 1, false,
       1, 8, 1},
      {"scratch load cut to 3 bytes becomes 2", 80, nir_intrinsic_load_scratch, 3, 4, 1, false, 1,
       16, 1},
   };
   for (const row &r : rows) {
      korva_device_info d = backend_devinfo(r.verx10);
      // The 8 and the 0 are the same for the whole table, so differences between rows come from
      // the columns and the device.
      const nir_mem_access_shape s = pav_nir_mem_access_size_cb(
         r.intrinsic, r.bytes, 8, r.align_mul, r.align_offset, r.constant, 0, &d);
      EXPECT_EQ(s.num_components, r.components) << r.what;
      EXPECT_EQ(s.bit_size, r.bits) << r.what;
      EXPECT_EQ(s.align, r.align) << r.what;
      // No row expects the callback to ask for a shift of the loaded data.
      EXPECT_EQ(s.shift_kind, 0u) << r.what;
   }
}

TEST_F(PrepPipeline, LoadStoreMergingLimits)
{
   // The callback is called directly with these two, so they need neither sources nor a place in
   // the shader.
   nir_intrinsic_insn *ssbo = detached(nir_intrinsic_load_ssbo);
   nir_intrinsic_insn *block = detached(nir_intrinsic_load_ubo_uniform_block_korva);
   struct row {
      const char *what;
      uint32_t align_mul, align_offset, bits, components;
      // Bytes from the end of the low access to the start of the high one: 0 when they touch,
      // positive for a hole, negative for an overlap.
      int64_t gap;
      nir_intrinsic_insn *low;
      bool accepted;
   };
   // Component count and size describe the merged access. In the overlapping row, two loads of two
   // dwords share one, so 2 + 2 - 1 = 3 components with a gap of -4. The uniform-block load takes
   // 8 or 16 components, but of 32 bits, and not 5 or 6. Alignment is measured against the
   // component: offset 2 suits 16-bit halves, while a multiple of 2 is not enough for dwords.
   const row rows[] = {
      {"two dwords side by side", 16, 0, 32, 2, 0, ssbo, true},
      {"a hole between them", 16, 0, 32, 2, 4, ssbo, false},
      {"overlapping", 16, 0, 32, 3, -4, ssbo, true},
      {"64-bit components", 16, 0, 64, 2, 0, ssbo, false},
      {"eight dwords of a plain load", 32, 0, 32, 8, 0, ssbo, false},
      {"eight dwords of a uniform-block load", 32, 0, 32, 8, 0, block, true},
      {"sixteen dwords of a uniform-block load", 64, 0, 32, 16, 0, block, true},
      {"five dwords of a uniform-block load", 32, 0, 32, 5, 0, block, false},
      {"eight 16-bit halves of a uniform-block load", 32, 0, 16, 8, 0, block, false},
      {"six components", 32, 0, 32, 6, 0, block, false},
      {"dwords aligned only to 2", 2, 0, 32, 2, 0, ssbo, false},
      {"halves at offset 2", 4, 2, 16, 2, 0, ssbo, true},
   };
   // The high access is the plain load in every row, so the two rows with eight dwords differ in
   // the low access alone, and that decides between them.
   for (const row &r : rows)
      EXPECT_EQ(pav_nir_vectorize_mem_cb(r.align_mul, r.align_offset, r.bits, r.components, r.gap,
                                         r.low, ssbo, nullptr),
                r.accepted)
         << r.what;
}

// ---- Barriers ----------------------------------------------------------------------------

struct barrier_fields {
   // The tests fill this by position. Both scopes take the same SCOPE_ constants, so swapping them
   // would still compile: the memory scope comes first, then the execution scope.
   uint32_t semantics, modes, memory_scope, execution_scope;
};

class PrepPipelineBarriers : public PrepPipeline {
 protected:
   // Appends a barrier to the entry block, in call order, and returns it so that a test can read
   // its fields again after the merge.
   nir_intrinsic_insn *barrier(const barrier_fields &f)
   {
      nir_intrinsic_insn *b = intr(entry(), nir_intrinsic_barrier, {}, 0);
      nir_intrinsic_set_memory_semantics(b, f.semantics);
      nir_intrinsic_set_memory_modes(b, f.modes);
      nir_intrinsic_set_memory_scope(b, f.memory_scope);
      nir_intrinsic_set_execution_scope(b, f.execution_scope);
      return b;
   }
   // Reads the fields in the order in which barrier_fields declares them.
   static barrier_fields fields(nir_intrinsic_insn *b)
   {
      return {nir_intrinsic_memory_semantics(b), nir_intrinsic_memory_modes(b),
              nir_intrinsic_memory_scope(b), nir_intrinsic_execution_scope(b)};
   }
   // Looks at the entry block alone, which is enough because barrier() puts them all there. The
   // kind is tested before the cast to an intrinsic.
   unsigned barriers()
   {
      unsigned n = 0;
      for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
         n += i->kind == nir_insn_intrinsic &&
              nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_barrier;
      return n;
   }
};

TEST_F(PrepPipelineBarriers, EqualControlBarriersMergeWithTheWiderExecutionScope)
{
   // Kept because the pass folds the later barrier into the earlier one: the merged fields are
   // read from this instruction.
   nir_intrinsic_insn *first = barrier({0x8, nir_var_mem_shared, SCOPE_WORKGROUP, SCOPE_WORKGROUP});
   // Differs from the first in the execution scope alone. The merged barrier must keep the wider
   // workgroup scope, or invocations of other subgroups would no longer wait.
   barrier({0x8, nir_var_mem_shared, SCOPE_WORKGROUP, SCOPE_SUBGROUP});
   EXPECT_TRUE(nir_pass_combine_barriers(shader, pav_nir_combine_barriers_cb, nullptr));
   EXPECT_EQ(barriers(), 1u);
   const barrier_fields f = fields(first);
   EXPECT_EQ(f.execution_scope, (uint32_t)SCOPE_WORKGROUP);
   EXPECT_EQ(f.modes, (uint32_t)nir_var_mem_shared);
}

TEST_F(PrepPipelineBarriers, ControlBarrierBesideADifferentMemoryBarrierStays)
{
   barrier({0x8, nir_var_mem_shared, SCOPE_WORKGROUP, SCOPE_WORKGROUP});
   // SCOPE_NONE as execution scope makes this a pure memory barrier. Its semantics and modes
   // differ from those of the control barrier above, and the callback then refuses to join the
   // two.
   barrier({0x4, nir_var_mem_ssbo, SCOPE_WORKGROUP, SCOPE_NONE});
   // A refused merge must also be reported as no progress, as a loop that repeats passes relies on
   // that result to stop.
   EXPECT_FALSE(nir_pass_combine_barriers(shader, pav_nir_combine_barriers_cb, nullptr));
   EXPECT_EQ(barriers(), 2u);
}

TEST_F(PrepPipelineBarriers, PureMemoryBarriersCombineTheirSemanticsModesAndScope)
{
   nir_intrinsic_insn *first = barrier({0x4, nir_var_mem_ssbo, SCOPE_WORKGROUP, SCOPE_NONE});
   // Differs from the first in semantics, modes and memory scope, so each field of the result
   // shows how it was combined.
   barrier({0x8, nir_var_mem_shared, SCOPE_DEVICE, SCOPE_NONE});
   EXPECT_TRUE(nir_pass_combine_barriers(shader, pav_nir_combine_barriers_cb, nullptr));
   EXPECT_EQ(barriers(), 1u);
   const barrier_fields f = fields(first);
   // The union of both semantics: 0x4 | 0x8 = 0xc. The modes are joined in the same way, and the
   // memory scope becomes the wider of the two.
   EXPECT_EQ(f.semantics, 0xcu);
   EXPECT_EQ(f.modes, (uint32_t)(nir_var_mem_ssbo | nir_var_mem_shared));
   EXPECT_EQ(f.memory_scope, (uint32_t)SCOPE_DEVICE);
   // Joining two memory barriers must not turn them into one that makes invocations wait.
   EXPECT_EQ(f.execution_scope, (uint32_t)SCOPE_NONE);
}

// ---- Gradient lowering -----------------------------------------------------------------------

TEST_F(PrepPipeline, ExplicitGradientLoweringDecisions)
{
   nir_value *zero = imm(entry(), 0);
   // Builds a gradient lookup with the given kinds of source, without inserting it into a block.
   // An empty list gives an instruction without sources. The callback looks at which sources are
   // present, so they all share the constant zero, except a sampler offset whose value matters.
   auto txd = [&](uint32_t dim, bool shadow, std::initializer_list<uint32_t> kinds,
                  nir_value *sampler_offset = nullptr, uint32_t sampler = 0) {
      nir_tex_insn *t = nir_tex_alloc(shader, (unsigned)kinds.size());
      unsigned i = 0;
      for (uint32_t k : kinds) {
         t->src[i].src_type = k;
         // Without an explicit sampler_offset even this kind of source gets the zero.
         t->src[i].src.value = k == nir_tex_src_sampler_offset && sampler_offset ? sampler_offset
                                                                               : zero;
         i++;
      }
      t->op = nir_texop_txd;
      t->sampler_dim = dim;
      t->shadow_compare = shadow;
      t->sampler_index = sampler;
      return t;
   };
   nir_value *varying = divergent_input(entry(), 0);
   struct row {
      const char *what;
      nir_tex_insn *tex;
      int verx10;
      bool lowered;
   };
   // The rows come in pairs that differ in one condition. With a minimum LOD, sampler index plus
   // constant offset decides: 12 + 3 = 15 is still in reach, 12 + 4 = 16 is not and is lowered. A
   // variable offset has no known sum and is lowered too, yet without a minimum LOD the same
   // variable offset is left alone.
   const row rows[] = {
      {"cube on 8", txd(GLSL_SAMPLER_DIM_CUBE, false, {}), 80, true},
      {"cube on 7.5", txd(GLSL_SAMPLER_DIM_CUBE, false, {}), 75, true},
      {"2D shadow on 7.0", txd(GLSL_SAMPLER_DIM_2D, true, {}), 70, true},
      {"2D shadow on 7.5", txd(GLSL_SAMPLER_DIM_2D, true, {}), 75, false},
      {"2D shadow with a minimum LOD on 7.5",
       txd(GLSL_SAMPLER_DIM_2D, true, {nir_tex_src_min_lod}), 75, true},
      {"2D with a minimum LOD", txd(GLSL_SAMPLER_DIM_2D, false, {nir_tex_src_min_lod}), 80, false},
      {"2D with a minimum LOD and an offset",
       txd(GLSL_SAMPLER_DIM_2D, false, {nir_tex_src_min_lod, nir_tex_src_offset}), 80, true},
      {"minimum LOD and a sampler offset within reach",
       txd(GLSL_SAMPLER_DIM_2D, false, {nir_tex_src_min_lod, nir_tex_src_sampler_offset},
           imm(entry(), 3), 12),
       80, false},
      {"minimum LOD and a sampler offset past 15",
       txd(GLSL_SAMPLER_DIM_2D, false, {nir_tex_src_min_lod, nir_tex_src_sampler_offset},
           imm(entry(), 4), 12),
       80, true},
      {"minimum LOD and a variable sampler offset",
       txd(GLSL_SAMPLER_DIM_2D, false, {nir_tex_src_min_lod, nir_tex_src_sampler_offset},
           varying),
       80, true},
      {"a variable sampler offset without a minimum LOD",
       txd(GLSL_SAMPLER_DIM_2D, false, {nir_tex_src_sampler_offset}, varying), 80, false},
      {"3D", txd(GLSL_SAMPLER_DIM_3D, false, {}), 70, false},
   };
   for (const row &r : rows) {
      korva_device_info d = backend_devinfo(r.verx10);
      EXPECT_EQ(pav_nir_lower_txd_cb(r.tex, &d), r.lowered) << r.what;
   }
}

// ---- Subgroup size and specialisation ----------------------------------------------------------

TEST_F(PrepPipeline, ReportedSubgroupSize)
{
   struct row {
      unsigned stage;
      uint8_t api_size, draw_uniform;
      // An API size wins over everything, even 32 over the maximum of 8. Without one, the maximum
      // of 8 is reported, except for a fragment shader not marked draw-uniform, which reports 0.
      uint32_t expected;
   } rows[] = {
      {ZORN_SHADER_FRAGMENT, 0, 0, 0}, {ZORN_SHADER_VERTEX, 0, 0, 8},
      {ZORN_SHADER_COMPUTE, 0, 0, 8},  {ZORN_SHADER_FRAGMENT, 0, 1, 8},
      {ZORN_SHADER_FRAGMENT, 16, 0, 16}, {ZORN_SHADER_VERTEX, 32, 1, 32},
   };
   for (const row &r : rows) {
      shader->info.stage = r.stage;
      shader->info.api_subgroup_size = r.api_size;
      shader->info.api_subgroup_size_draw_uniform = r.draw_uniform;
      EXPECT_EQ(pav_nir_reported_subgroup_size(shader, 8), r.expected)
         << "stage " << r.stage << " api size " << (int)r.api_size;
   }
   // Undoes the last row, which left a vertex shader with an API size of 32.
   shader->info.stage = ZORN_SHADER_COMPUTE;
   shader->info.api_subgroup_size = 0;
   shader->info.api_subgroup_size_draw_uniform = 0;
}

// A shader with a sine of an input, a texture-free body and no subgroup operations.
class PrepPipelineSpecialise : public PrepPipeline {
 protected:
   // Output 0 is sin(x + x), so the sine's argument is itself computed and is twice the input.
   void build()
   {
      nir_value *x = divergent_input(entry(), 0);
      output(entry(), 0, op(entry(), nir_op_fsin, {op(entry(), nir_op_fadd, {x, x})}));
   }
   // Counts over all blocks reached from the entry block, since a pass may have added some.
   unsigned count(uint32_t alu_op)
   {
      unsigned n = 0;
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            n += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == alu_op;
      return n;
   }
};

TEST_F(PrepPipelineSpecialise, AKeyThatChangesNothingLeavesTheShaderAlone)
{
   build();
   // One shader goes through all nine combinations. That works because each must leave it
   // untouched.
   for (int verx10 : {70, 75, 80}) {
      compiler_of c(verx10);
      for (unsigned stage : {ZORN_SHADER_FRAGMENT, ZORN_SHADER_VERTEX, ZORN_SHADER_COMPUTE}) {
         shader->info.stage = stage;
         // Taken after the stage is set, so that the stage cannot show up as a difference in the
         // text.
         const std::string before = printed();
         pav_program_key key = {};
         pav_nir_specialise_for_key(shader, c.compiler, &key, 8);
         EXPECT_EQ(printed(), before) << verx10 << " stage " << stage;
      }
   }
   shader->info.stage = ZORN_SHADER_COMPUTE;
}

TEST_F(PrepPipelineSpecialise, LimitedTrigonometryReducesTheArgument)
{
   build();
   compiler_of c(80);
   pav_program_key key = {};
   key.limit_trig_input_range = 1;
   interp_config config;
   config.workgroup_size[0] = 4;
   // One input value per lane: 0, 0.25, 0.5 and 0.75. The addition doubles them, so the sine sees
   // 0 to 1.5, well within one period, where reducing the argument must not change the result.
   for (unsigned lane = 0; lane < 4; lane++)
      config.divergent_inputs[0].push_back({std::bit_cast<uint32_t>(0.25f * (float)lane)});
   // Run before the specialisation, which rewrites this same shader in place.
   const interp_result before = interp_run(shader, config);
   pav_nir_specialise_for_key(shader, c.compiler, &key, 8);
   EXPECT_EQ(validate(), "");
   // One sine, so one reduction of its argument.
   EXPECT_EQ(count(nir_op_fmod), 1u);
   const interp_result after = interp_run(shader, config);
   ASSERT_EQ(after.status, interp_ok) << after.message;
   for (unsigned lane = 0; lane < 4; lane++) {
      const float a = std::bit_cast<float>((uint32_t)before.unit_outputs.at(0)[lane][0]);
      const float b = std::bit_cast<float>((uint32_t)after.unit_outputs.at(0)[lane][0]);
      EXPECT_NEAR(a, b, 1e-6f) << lane;
   }
}

TEST_F(PrepPipelineSpecialise, TrigonometryTablesLeaveConstantsAlone)
{
   nir_value *x = divergent_input(entry(), 0);
   // Sines and cosines of constants are what both tables must skip; there is no other trigonometry
   // in the shader yet.
   output(entry(), 0, op(entry(), nir_op_fsin, {imm(entry(), std::bit_cast<uint32_t>(2.0f))}));
   output(entry(), 1, op(entry(), nir_op_fcos, {imm(entry(), std::bit_cast<uint32_t>(3.0f))}));
   const std::string before = printed();
   EXPECT_FALSE(pav_nir_algebraic_trig_precision(shader));
   EXPECT_FALSE(pav_nir_algebraic_trig_range(shader));
   EXPECT_EQ(printed(), before);

   // A cosine of an input gives the precision table something to match.
   output(entry(), 2, op(entry(), nir_op_fcos, {x}));
   EXPECT_TRUE(pav_nir_algebraic_trig_precision(shader));
   EXPECT_EQ(validate(), "");
   // The one multiplication belongs to the new cosine. The counts below stay at two cosines, the
   // constant one and the new one, and one constant sine, so the pass scaled the result without
   // replacing or copying the operation.
   EXPECT_EQ(count(nir_op_fmul), 1u);
   EXPECT_EQ(count(nir_op_fcos), 2u);
   EXPECT_EQ(count(nir_op_fsin), 1u);
}

TEST_F(PrepPipelineSpecialise, PrecisionScalingKeepsSinesBelowOne)
{
   nir_value *x = divergent_input(entry(), 0);
   output(entry(), 0, op(entry(), nir_op_fsin, {x}));
   interp_config config;
   // This is pi/2 as a float, where the sine peaks at 1. The output is then the scale factor
   // itself, 0.99997.
   config.divergent_inputs[0].push_back({std::bit_cast<uint32_t>(1.5707964f)});
   ASSERT_TRUE(pav_nir_algebraic_trig_precision(shader));
   const interp_result r = interp_run(shader, config);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_FLOAT_EQ(std::bit_cast<float>((uint32_t)r.unit_outputs.at(0)[0][0]), 0.99997f);
}

// ---- Bit scans -------------------------------------------------------------------------------

// Neither back end translates an unsigned find-msb: the algebraic rules the compiler's options
// enable rewrite it as 31 minus the leading-zero count, which keeps -1 for zero.
TEST_F(PrepPipeline, UnsignedFindMsbBecomesThirtyOneMinusTheLeadingZeros)
{
   // Zero, the lowest bits, a lone middle bit and both sides of the top bit. 0x10000 has 15
   // leading zeros, so 31 - 15 = 16; zero has 32, and 31 - 32 wraps to 0xffffffff, the -1 expected
   // for no bit set.
   const uint32_t lanes[] = {0u, 1u, 2u, 3u, 0x10000u, 12345u, 0x7fffffffu, 0x80000000u, 0xffffffffu};
   interp_config config;
   config.workgroup_size[0] = sizeof(lanes) / sizeof(lanes[0]);
   for (uint32_t x : lanes)
      config.divergent_inputs[0].push_back({x});
   for (int verx10 : {70, 75, 80}) {
      compiler_of c(verx10);
      for (unsigned stage : {ZORN_SHADER_FRAGMENT, ZORN_SHADER_COMPUTE, ZORN_SHADER_VERTEX}) {
         // Built anew each time because the rules rewrite the shader they are given.
         nir_shader_ir *copy = rebuild([&] {
            output(entry(), 0, op(entry(), nir_op_ufind_msb, {divergent_input(entry(), 0)}));
         });
         // The rules to apply are chosen by the shader's options, which the compiler holds per
         // stage, so they must be in place before the pass runs.
         copy->options = c.compiler->nir_options[stage];
         EXPECT_TRUE(nir_pass_algebraic_rules_main(copy)) << verx10 << " stage " << stage;
         unsigned msb = 0, lzd = 0;
         for (nir_bblock *b = nir_impl_entry_block(pav_nir_entry_body(copy)); b; b = nir_block_walk_next(b))
            for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
               if (i->kind == nir_insn_alu) {
                  msb += nir_insn_as_alu(i)->op == nir_op_ufind_msb;
                  lzd += nir_insn_as_alu(i)->op == nir_op_uclz;
               }
         EXPECT_EQ(msb, 0u) << verx10 << " stage " << stage;
         EXPECT_EQ(lzd, 1u) << verx10 << " stage " << stage;
         const interp_result r = interp_run(copy, config);
         ASSERT_EQ(r.status, interp_ok) << r.message;
         for (size_t lane = 0; lane < sizeof(lanes) / sizeof(lanes[0]); lane++) {
            const uint32_t x = lanes[lane];
            // Zero is spelled out here instead of relying on the wrap, so the expectation does not
            // repeat the arithmetic under test.
            const uint32_t want = x ? 31u - uint32_t(std::countl_zero(x)) : 0xffffffffu;
            EXPECT_EQ(uint32_t(r.unit_outputs.at(0)[lane][0]), want) << verx10 << " lane " << lane;
         }
      }
   }
}

// The API's bit-field extracts, which neither back end translates either: bfe where the
// hardware has it (with the whole value for a count of 32), shifts before generation 7.
TEST_F(PrepPipeline, BitfieldExtractsBecomeBfeOrShifts)
{
   struct lane {
      // Passed as divergent inputs 0, 1 and 2, with one lane for each entry.
      uint32_t x, offset, count;
   } lanes[] = {{0xdeadbeefu, 0, 32}, {0xdeadbeefu, 4, 8}, {0xdeadbeefu, 0, 0},
                {0x80000000u, 31, 1},  {0xfffffff0u, 2, 5}, {0x12345678u, 16, 16}};
   interp_config config;
   config.workgroup_size[0] = sizeof(lanes) / sizeof(lanes[0]);
   for (const lane &l : lanes) {
      config.divergent_inputs[0].push_back({l.x});
      config.divergent_inputs[1].push_back({l.offset});
      config.divergent_inputs[2].push_back({l.count});
   }
   // Generation 6 is included to reach the rewrite into shifts.
   for (int verx10 : {60, 70, 75, 80}) {
      compiler_of c(verx10);
      nir_shader_ir *copy = rebuild([&] {
         nir_value *x = divergent_input(entry(), 0), *offset = divergent_input(entry(), 1),
                   *count = divergent_input(entry(), 2);
         output(entry(), 0, op(entry(), nir_op_ubitfield_extract, {x, offset, count}));
         output(entry(), 1, op(entry(), nir_op_ibitfield_extract, {x, offset, count}));
      });
      copy->options = c.compiler->nir_options[ZORN_SHADER_COMPUTE];
      EXPECT_TRUE(nir_pass_algebraic_rules_main(copy)) << verx10;
      unsigned api = 0, bfe = 0;
      for (nir_bblock *b = nir_impl_entry_block(pav_nir_entry_body(copy)); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_alu) {
               const uint32_t o = nir_insn_as_alu(i)->op;
               api += o == nir_op_ubitfield_extract || o == nir_op_ibitfield_extract;
               bfe += o == nir_op_ubfe || o == nir_op_ibfe;
            }
      EXPECT_EQ(api, 0u) << verx10;
      // One extract is unsigned and one signed, which makes two bfe instructions from generation 7
      // on and none before.
      EXPECT_EQ(bfe, verx10 >= 70 ? 2u : 0u) << verx10;
      const interp_result r = interp_run(copy, config);
      ASSERT_EQ(r.status, interp_ok) << r.message;
      for (size_t k = 0; k < sizeof(lanes) / sizeof(lanes[0]); k++) {
         const lane &l = lanes[k];
         // For x = 0xfffffff0, offset 2 and count 5 this is 0x3ffffffc & 0x1f = 0x1c. A count of
         // 32 is handled apart because shifting a 32-bit one by 32 is undefined in C++.
         const uint32_t field = l.count == 32 ? l.x : (l.x >> l.offset) & ((1u << l.count) - 1);
         // The top bit of the field. A count of 0 has no such bit and would shift by a wrapped
         // amount, and a count of 32 needs no extension, so both give 0.
         const uint32_t sign = l.count && l.count < 32 ? (field >> (l.count - 1)) & 1 : 0;
         // Fills the bits above the field with ones: 0x1c with count 5 has bit 4 set and becomes
         // 0xfffffffc.
         const uint32_t signed_field = sign ? field | ~((1u << l.count) - 1) : field;
         EXPECT_EQ(uint32_t(r.unit_outputs.at(0)[k][0]), field) << verx10 << " lane " << k;
         EXPECT_EQ(uint32_t(r.unit_outputs.at(1)[k][0]), signed_field) << verx10 << " lane " << k;
      }
   }
}

// ---- The round limit ------------------------------------------------------------------------

std::string last_perf_message;

// Stands in for the compiler's performance log. It keeps the last message alone, in a global, so a
// test must clear that before the loop it watches.
[[maybe_unused]] void record_perf(void *, unsigned *, const char *format, ...)
{
   char buffer[256];
   va_list args;
   va_start(args, format);
   // The size bounds the copy: a longer message is cut to 255 characters and still terminated.
   vsnprintf(buffer, sizeof(buffer), format, args);
   va_end(args);
   last_perf_message = buffer;
}

// The optimisation loop leaves a step out only while the shader holds nothing the step acts on:
// what one of its steps makes reaches the steps after it. A local read before anything is
// written to it becomes an undefined value once the loop has promoted the local, and the
// select between it and a defined value then picks the defined one.
TEST_F(PrepPipeline, TheOptimisationLoopActsOnWhatItsOwnStepsMake)
{
   // Never stored to, so once it is promoted its load has no value to stand for.
   nir_variable *never_written = nir_impl_make_local_var(impl, glsl_uint_type(), "t");
   // Input 0 is 3 below, so the condition is true and the select would pick the undefined side.
   // Reading 42 shows that the select was folded to x and not merely evaluated.
   nir_value *c = op(entry(), nir_op_ult, {uniform_input(entry(), 0), imm(entry(), 7)});
   nir_value *x = uniform_input(entry(), 1);
   nir_value *undefined = load_deref(entry(), deref_var(entry(), never_written));
   output(entry(), 0, op(entry(), nir_op_bcsel, {c, undefined, x}));
   for (int verx10 : {70, 75, 80}) {
      compiler_of cc(verx10);
      // The original serves all three generations, so the loop works on a clone.
      nir_shader_ir *copy = nir_shader_clone(mem_ctx, shader);
      copy->options = cc.compiler->nir_options[ZORN_SHADER_COMPUTE];
      pav_nir_optimize_loop(copy, true, &cc.devinfo);
      unsigned selects = 0, undefs = 0;
      for (nir_bblock *b = nir_impl_entry_block(pav_nir_entry_body(copy)); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
            selects += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == nir_op_bcsel;
            undefs += i->kind == nir_insn_undef;
         }
      // Neither may remain: a leftover undef or bcsel would mean that promotion, or the folding
      // that depends on it, did not reach the later steps.
      EXPECT_EQ(selects, 0u) << verx10;
      EXPECT_EQ(undefs, 0u) << verx10;
      interp_config config;
      config.uniform_inputs[0] = {3};
      config.uniform_inputs[1] = {42};
      const interp_result r = interp_run(copy, config);
      ASSERT_EQ(r.status, interp_ok) << r.message;
      EXPECT_EQ(uint32_t(r.unit_outputs.at(0)[0][0]), 42u) << verx10;
   }
}

// Counts its calls through data and reports progress on the first three, so the fourth is the
// first quiet round.
bool settles_after_three(nir_shader_ir *, void *data)
{
   return ++*(unsigned *)data < 4;
}

// Reports progress on every call; the counter lets the test see how many rounds were run.
bool always_changes(nir_shader_ir *, void *data)
{
   ++*(unsigned *)data;
   return true;
}

TEST_F(PrepPipeline, FixedPointLoopsRunUntilARoundChangesNothing)
{
   unsigned rounds = 0;
   EXPECT_TRUE(pav_nir_repeat_until_stable(shader, nullptr, "test", settles_after_three, &rounds));
   // Three rounds with changes and the quiet one that proves the shader stable.
   EXPECT_EQ(rounds, 4u);
}

// Two passes that undo each other would hold the compile forever: the loop stops at its limit
// and says so through the performance log, in every build (an application's valid shader must
// not end the process).
TEST_F(PrepPipeline, ALoopThatNeverSettlesStopsAtTheRoundLimit)
{
   compiler_of c(80);
   // Installed before the loop runs, so that its message ends up in last_perf_message.
   c.compiler->shader_perf_log = record_perf;
   last_perf_message.clear();
   unsigned rounds = 0;
   EXPECT_FALSE(pav_nir_repeat_until_stable(shader, c.compiler, "the optimisation loop",
                                            always_changes, &rounds));
   EXPECT_EQ(rounds, PAV_NIR_MAX_ROUNDS);
   EXPECT_NE(last_perf_message.find("the optimisation loop stopped after 256 rounds"),
             std::string::npos)
      << last_perf_message;
   // The counter carries on from the first loop unless it is reset. Without a compiler there is no
   // log to write to, and the limit must hold all the same.
   rounds = 0;
   EXPECT_FALSE(pav_nir_repeat_until_stable(shader, nullptr, "unlogged", always_changes, &rounds));
   EXPECT_EQ(rounds, PAV_NIR_MAX_ROUNDS);
}

// Steps of a scripted round: step k reports progress on each of its first changes[k] calls.
struct scripted_steps {
   unsigned changes[3];
   unsigned calls[3];
};

// The template turns one body into three distinct functions, since a step is a plain function
// pointer and its index K cannot come from the data they share.
template <int K> bool scripted_step(nir_shader_ir *, const void *data)
{
   // Steps receive their data as const, but the object the tests pass is not const, so the
   // counters may be written through this cast.
   scripted_steps *s = (scripted_steps *)data;
   // Counts before comparing: with changes[K] = 2, calls 1 and 2 report progress and call 3 does
   // not.
   return ++s->calls[K] <= s->changes[K];
}

// A round in which nothing has changed yet stops after the step of the round before's last
// change; every step before it and every step of a round that has changed something still runs.
TEST_F(PrepPipeline, StepRoundsStopAfterTheStepOfTheLastChange)
{
   const pav_nir_round_step steps[] = {scripted_step<0>, scripted_step<1>, scripted_step<2>};
   struct {
      unsigned changes[3];
      // Trace of {0, 2, 0}: in rounds 1 and 2 step 1 changes something and step 2 runs after it.
      // Round 3 is quiet up to step 1, the place of the last change, and stops there, which gives
      // 3, 3 and 2 calls.
      unsigned calls[3];
   } cases[] = {
      {{2, 0, 0}, {3, 2, 2}}, // the last round stops after the first step
      {{0, 2, 0}, {3, 3, 2}},
      {{0, 0, 2}, {3, 3, 3}}, // the last step's change: every step runs again
      {{1, 0, 1}, {2, 2, 2}},
      {{0, 0, 0}, {1, 1, 1}}, // nothing changes: one whole round
      {{3, 1, 0}, {4, 3, 3}}, // a later step's change keeps the steps after it running
   };
   for (const auto &c : cases) {
      scripted_steps s = {{c.changes[0], c.changes[1], c.changes[2]}, {0, 0, 0}};
      EXPECT_TRUE(pav_nir_repeat_steps_until_stable(shader, nullptr, "test", steps, 3, &s));
      for (int k = 0; k < 3; k++)
         EXPECT_EQ(s.calls[k], c.calls[k])
            << "step " << k << " of changes " << c.changes[0] << c.changes[1] << c.changes[2];
   }
   // A count of ~0u is far above the round limit, so step 0 reports progress for as long as the
   // loop runs.
   scripted_steps forever = {{~0u, 0, 0}, {0, 0, 0}};
   EXPECT_FALSE(pav_nir_repeat_steps_until_stable(shader, nullptr, "test", steps, 3, &forever));
   EXPECT_EQ(forever.calls[0], PAV_NIR_MAX_ROUNDS);
}

// Steps that depend on the shader alone. The shared-memory size counts up to `prefix`, then
// round a cycle of `period` sizes (period 0: it keeps counting up, and the step stops changing
// anything at `settle_at`); the step reports progress whenever it changes the size. The calls
// are counted only.
struct cycling_steps {
   unsigned prefix, period, settle_at;
   unsigned calls;
};

// The size is the only thing it changes in the shader, so equal sizes mean equal shaders; the call
// count lives outside it. With prefix 17 and period 3 the sizes run 0 to 17, then 18, 19, 17 and
// so on. With period 1 the size stays at the prefix while the step still reports progress.
bool cycle_step(nir_shader_ir *s, const void *data)
{
   cycling_steps *c = (cycling_steps *)data;
   c->calls++;
   uint32_t &size = s->info.shared_size;
   if (!c->period) {
      if (size >= c->settle_at)
         return false;
      size++;
   } else {
      size = size < c->prefix ? size + 1 : c->prefix + (size - c->prefix + 1) % c->period;
   }
   return true;
}

// Adds to the same counter as cycle_step without touching the shader, so a full round of the two
// counts as two calls.
bool idle_step(nir_shader_ir *, const void *data)
{
   ((cycling_steps *)data)->calls++;
   return false;
}

// A loop that comes back to the shader of a recent round leaves out the whole cycles before the
// limit: it ends with the shader, the result and the message the limit gives, after a few
// rounds. A cycle longer than the loop looks for runs to the limit; a shader that keeps
// changing runs on until it settles.
TEST_F(PrepPipeline, ShaderStepLoopsSkipTheCyclesOfPassesThatUndoEachOther)
{
   compiler_of c(80);
   c.compiler->shader_perf_log = record_perf;
   const pav_nir_round_step steps[] = {idle_step, cycle_step};
   struct row {
      unsigned prefix, period, settle_at;
      unsigned expected_size;
      // For prefix 17 and period 3, round 20 is back at size 17. Of the 236 rounds left, 78 whole
      // cycles are skipped and 2 rounds are run, which makes 22 rounds and a final size of 19. The
      // settling row needs 100 changes and one quiet round.
      unsigned most_rounds; // the round that repeats one before, and what is left of a cycle
   } rows[] = {
      // The size the limit leaves: prefix + (256 - prefix) % period.
      {0, 1, 0, 0, 20},
      {0, 2, 0, 0, 20},
      {17, 1, 0, 17, 20},
      {17, 2, 0, 18, 21},
      {17, 3, 0, 19, 22},
      {17, 4, 0, 20, 24},
      {41, 3, 0, 43, 46},
      {17, 5, 0, 21, PAV_NIR_MAX_ROUNDS}, // longer than the loop looks for
      {0, 0, 100, 100, 101},              // settles: no cycle
   };
   for (const row &r : rows) {
      // The rows share one shader, so both the size and the message of the row before must be
      // cleared.
      shader->info.shared_size = 0;
      last_perf_message.clear();
      cycling_steps data = {r.prefix, r.period, r.settle_at, 0};
      const bool settles = r.period == 0;
      EXPECT_EQ(pav_nir_repeat_shader_steps_until_stable(shader, c.compiler, "the loop", steps, 2,
                                                         &data),
                settles)
         << "prefix " << r.prefix << " period " << r.period;
      EXPECT_EQ(shader->info.shared_size, r.expected_size)
         << "prefix " << r.prefix << " period " << r.period;
      // Twice the rounds, because both steps add to the one counter. This bound is what shows that
      // cycles were skipped: running to the limit would take 512 calls.
      EXPECT_LE(data.calls, 2 * r.most_rounds) << "prefix " << r.prefix << " period " << r.period;
      // The message names 256 rounds even where most were skipped, and it must be absent when the
      // loop settles.
      EXPECT_EQ(last_perf_message.find("the loop stopped after 256 rounds") != std::string::npos,
                !settles)
         << "period " << r.period << ": " << last_perf_message;
   }
}

} // namespace
