// Shader info gathering: the slot masks, system values, counts and usage flags of small shaders
// of each stage, through lowered IO intrinsics and through derefs, and their recomputation after
// passes change the shader.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "compiler/ir/lower/nir_collect_info.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/opt/nir_opt.h"
#include "io_memory_test_util.h"

namespace {

// Feeds small hand-built shaders to nir_shader_collect_info and compares the gathered shader info
// with expected masks, counts and flags. A test sets the stage, emits intrinsics, ALU and texture
// instructions or declares variables through the fixture's helpers, and then calls collect, which
// returns a reference to the info inside the shader. Tests with a table rebuild the fixture for
// each row so that nothing carries over. The last tests change or lower a shader and collect
// again, to see what is recomputed and what stays.
uint32_t semantics(uint32_t location, uint32_t slots, uint32_t flags = 0)
{
   // The location takes the low seven bits and the slot count starts at bit 7, so semantics(31, 2)
   // is 31 + 256 = 287.
   return location | slots << 7 | flags;
}
// The lowest flag is bit 13, which leaves bits 7 to 12 for the slot count. A count of 64 would
// spill into SEM_DUALSRC.
constexpr uint32_t SEM_DUALSRC = 1u << 13, SEM_FBFETCH = 1u << 14, SEM_PERVIEW = 1u << 25,
                   SEM_HIGH16 = 1u << 26, SEM_DVEC2 = 1u << 27, SEM_NO_VARYING = 1u << 28;

// The bits are spread over 32-bit words: value 67 is bit 3 of word 2.
bool sysval_read(const nir_shader_info &info, unsigned sv)
{
   return info.system_values_read[sv / 32] >> (sv % 32) & 1;
}

class CollectInfoTest : public VarPassTest {
 protected:
   // The instruction goes in at the builder's cursor at once. Callers may still set its indices
   // afterwards, since nothing reads them before collect runs.
   nir_intrinsic_insn *intrinsic(uint32_t id, std::initializer_list<nir_value *> srcs,
                                 unsigned components = 1, unsigned bit_size = 32)
   {
      nir_intrinsic_insn *in = nir_test_intrinsic(shader, id, srcs, components, bit_size);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // For intrinsics without sources. The returned value lives inside the instruction, so it lasts
   // only as long as the instruction does.
   nir_value *sysval(uint32_t id, unsigned components = 1)
   {
      return &intrinsic(id, {}, components)->def;
   }
   // An IO intrinsic with its io_semantics; the offset is constant 0 unless given.
   nir_intrinsic_insn *io(uint32_t id, uint32_t sem, nir_value *offset = nullptr,
                          nir_value *vertex = nullptr, nir_value *bary = nullptr)
   {
      // The default offset is emitted here, ahead of the intrinsic, so its definition comes before
      // its use.
      offset = offset ? offset : imm(0);
      nir_intrinsic_insn *in;
      // The intrinsic table tells stores from loads: an intrinsic without a result is taken as a
      // store. Stores take the value first, then the optional vertex index and the offset. Loads
      // start with the barycentric or the vertex index, and a barycentric wins if both are given.
      const bool store = !nir_intrinsic_table[id].has_dest;
      if (store) {
         nir_value *v = nir_builder_imm_float(&b, 1.0, 32);
         in = vertex ? intrinsic(id, {v, vertex, offset}) : intrinsic(id, {v, offset});
         // The stored value is a single float, so just component 0 is written.
         nir_intrinsic_set_write_mask(in, 1);
      } else if (bary) {
         in = intrinsic(id, {bary, offset});
      } else {
         in = vertex ? intrinsic(id, {vertex, offset}) : intrinsic(id, {offset});
      }
      nir_intrinsic_set_io_semantics(in, sem);
      return in;
   }
   // The result refers to shader->info itself, not to a copy. A reference kept from one call shows
   // the new contents after the next call, which several tests rely on.
   nir_shader_info &collect()
   {
      nir_shader_collect_info(shader, impl);
      return shader->info;
   }
   // Sets the location and nothing else. Flags such as compact, patch or per-primitive are added
   // by the test before it collects.
   nir_variable *io_var(uint32_t mode, const glsl_type *t, int32_t location, const char *name = "v")
   {
      nir_variable *v = nir_shader_make_variable(shader, mode, t, name);
      v->data.location = location;
      return v;
   }
};

// ---- Lowered IO ---------------------------------------------------------------------------

struct io_case {
   const char *name;
   unsigned stage;
   uint32_t intrinsic;
   uint32_t sem;
   // When true, the offset comes from input(0) in place of a constant, so the accessed slot is
   // unknown until run time.
   bool indirect;
   // When on, the slot count of a clip distance output counts scalars: 8 scalars at four to a slot
   // cover two slots, 3 << 17. When off, a count of 2 already means two slots and gives the same
   // mask.
   bool compact_distances;
   // A std::function and not a plain pointer, because one of the checks captures all_from_40.
   std::function<void(const nir_shader_info &)> check;
};

TEST_F(CollectInfoTest, LoweredIoMasks)
{
   // Bits 40 to 63. Thirty slots from 40 would end at slot 69, so the expected mask is cut off at
   // bit 63.
   const uint64_t all_from_40 = ~UINT64_C(0) << 40;
   const io_case cases[] = {
      {"two slots from 31", ZORN_SHADER_VERTEX, nir_intrinsic_store_output, semantics(31, 2), false, false,
       [](const nir_shader_info &i) {
          // Slots 31 and 32 lie on both sides of the 32-bit boundary, so a mask computed in 32
          // bits would lose the upper one.
          EXPECT_EQ(i.outputs_written, UINT64_C(3) << 31);
          EXPECT_EQ(i.outputs_written_indirectly, 0u);
       }},
      {"two slots from 31, run-time offset", ZORN_SHADER_VERTEX, nir_intrinsic_store_output, semantics(31, 2), true,
       false,
       [](const nir_shader_info &i) {
          EXPECT_EQ(i.outputs_written, UINT64_C(3) << 31);
          // A run-time offset could reach either slot, so the whole range counts as indirect.
          EXPECT_EQ(i.outputs_written_indirectly, UINT64_C(3) << 31);
       }},
      {"a range past slot 63", ZORN_SHADER_VERTEX, nir_intrinsic_store_output, semantics(40, 30), false, false,
       [&](const nir_shader_info &i) { EXPECT_EQ(i.outputs_written, all_from_40); }},
      {"control patch store", ZORN_SHADER_TESS_CTRL, nir_intrinsic_store_output, semantics(64, 1), false, false,
       [](const nir_shader_info &i) {
          // Patch locations start at 64 and have their own mask, so location 64 is bit 0 there and
          // leaves outputs_written empty.
          EXPECT_EQ(i.patch_outputs_written, 1u);
          EXPECT_EQ(i.outputs_written, 0u);
          EXPECT_EQ(i.tess.tcs_patch_outputs_written_as_varyings, 1u);
       }},
      {"control patch store, no varying", ZORN_SHADER_TESS_CTRL, nir_intrinsic_store_output,
       semantics(66, 2, SEM_NO_VARYING), true, false,
       [](const nir_shader_info &i) {
          // 66 - 64 = 2, and two slots from bit 2 give 0xc.
          EXPECT_EQ(i.patch_outputs_written, 0xcu);
          EXPECT_EQ(i.patch_outputs_written_indirectly, 0xcu);
          // The no-varying flag removes the slots from this mask alone; they still count as
          // written.
          EXPECT_EQ(i.tess.tcs_patch_outputs_written_as_varyings, 0u);
       }},
      {"evaluation patch load", ZORN_SHADER_TESS_EVAL, nir_intrinsic_load_input, semantics(65, 1), false, false,
       [](const nir_shader_info &i) {
          EXPECT_EQ(i.patch_inputs_read, 2u);
          EXPECT_EQ(i.inputs_read, 0u);
       }},
      {"control patch read back", ZORN_SHADER_TESS_CTRL, nir_intrinsic_load_output, semantics(70, 1), true, false,
       [](const nir_shader_info &i) {
          // 70 - 64 = 6, and bit 6 is 0x40. Reading an output back is recorded apart from writing
          // it.
          EXPECT_EQ(i.patch_outputs_read, 0x40u);
          EXPECT_EQ(i.patch_outputs_read_indirectly, 0x40u);
       }},
      {"16-bit varying with its high half", ZORN_SHADER_FRAGMENT, nir_intrinsic_load_input,
       semantics(97, 2, SEM_HIGH16), true, false,
       [](const nir_shader_info &i) {
          // Location 96 is bit 0 of the 16-bit masks, so 97 is bit 1. Starting in the high half
          // adds one half slot to the two, and the two full slots touched are bits 1 and 2.
          EXPECT_EQ(i.inputs_read_16bit, 0x6u); // ceil(3 / 2) slots from 1
          EXPECT_EQ(i.inputs_read_indirectly_16bit, 0x6u);
          EXPECT_EQ(i.inputs_read, 0u);
       }},
      {"16-bit output", ZORN_SHADER_VERTEX, nir_intrinsic_store_output, semantics(96, 1), false, false,
       [](const nir_shader_info &i) {
          EXPECT_EQ(i.outputs_written_16bit, 1u);
          EXPECT_EQ(i.outputs_written, 0u);
       }},
      {"compact clip distances", ZORN_SHADER_VERTEX, nir_intrinsic_store_output,
       semantics(VARYING_SLOT_CLIP_DIST0, 8), false, true,
       [](const nir_shader_info &i) { EXPECT_EQ(i.outputs_written, UINT64_C(3) << 17); }},
      {"clip distances counted in slots", ZORN_SHADER_VERTEX, nir_intrinsic_store_output,
       semantics(VARYING_SLOT_CLIP_DIST0, 2), false, false,
       [](const nir_shader_info &i) { EXPECT_EQ(i.outputs_written, UINT64_C(3) << 17); }},
      {"vertex input at a distance slot is not compact", ZORN_SHADER_VERTEX, nir_intrinsic_load_input,
       semantics(17, 2), false, true,
       [](const nir_shader_info &i) { EXPECT_EQ(i.inputs_read, UINT64_C(3) << 17); }},
      {"dual-slot vertex input half", ZORN_SHADER_VERTEX, nir_intrinsic_load_input, semantics(16, 1, SEM_DVEC2),
       false, false,
       [](const nir_shader_info &i) {
          // The location stays a single slot in inputs_read; the flag adds the same bit to
          // dual_slot_inputs.
          EXPECT_EQ(i.inputs_read, UINT64_C(1) << 16);
          EXPECT_EQ(i.dual_slot_inputs, UINT64_C(1) << 16);
       }},
      {"per-view output", ZORN_SHADER_VERTEX, nir_intrinsic_store_output, semantics(33, 1, SEM_PERVIEW), false,
       false,
       [](const nir_shader_info &i) { EXPECT_EQ(i.per_view_outputs, UINT64_C(1) << 33); }},
      {"dual-source colour", ZORN_SHADER_FRAGMENT, nir_intrinsic_store_output, semantics(4, 1, SEM_DUALSRC), false,
       false,
       [](const nir_shader_info &i) {
          EXPECT_TRUE(i.fs.color_is_dual_source);
          EXPECT_FALSE(i.fs.uses_fbfetch_output);
       }},
      {"framebuffer fetch", ZORN_SHADER_FRAGMENT, nir_intrinsic_load_output, semantics(4, 1, SEM_FBFETCH), false,
       false,
       [](const nir_shader_info &i) {
          EXPECT_TRUE(i.fs.uses_fbfetch_output);
          EXPECT_EQ(i.outputs_read, UINT64_C(1) << 4);
       }},
      {"per-primitive input", ZORN_SHADER_FRAGMENT, nir_intrinsic_load_per_primitive_input, semantics(40, 1),
       false, false,
       [](const nir_shader_info &i) {
          EXPECT_EQ(i.per_primitive_inputs, UINT64_C(1) << 40);
          // A per-primitive input is also an ordinary input, so its bit must be in both masks.
          EXPECT_EQ(i.inputs_read, UINT64_C(1) << 40);
       }},
   };
   for (const io_case &c : cases) {
      SCOPED_TRACE(c.name);
      // The framework has already called SetUp once, so each row tears down first. That keeps the
      // calls paired with the final TearDown and gives every row an empty shader.
      TearDown();
      SetUp();
      // The stage has to be set before collecting, because it decides how a location is read: slot
      // 17 is a clip distance for a vertex output but a plain attribute for a vertex input.
      shader->info.stage = (uint8_t)c.stage;
      options.compact_io_distances = c.compact_distances;
      nir_value *offset = c.indirect ? input(0) : nullptr;
      // This load takes a primitive index ahead of the offset, which is passed through the
      // helper's vertex argument.
      if (c.intrinsic == nir_intrinsic_load_per_primitive_input)
         io(c.intrinsic, c.sem, offset, imm(0));
      else
         io(c.intrinsic, c.sem, offset);
      c.check(collect());
   }
}

// Slots come in pairs, the even one indexed by the shader's own invocation id and the odd one by a
// constant. Each tess mask should therefore hold one slot of a pair, while the general masks hold
// both.
TEST_F(CollectInfoTest, ControlShaderInvocationsOwnAndForeign)
{
   shader->info.stage = ZORN_SHADER_TESS_CTRL;
   nir_value *own = sysval(nir_intrinsic_load_invocation_id);
   // A constant index may name any invocation, so an access through it has to count as a foreign
   // one.
   nir_value *other = imm(2);
   io(nir_intrinsic_load_per_vertex_input, semantics(32, 1), nullptr, own);
   io(nir_intrinsic_load_per_vertex_input, semantics(33, 1), nullptr, other);
   io(nir_intrinsic_load_per_vertex_output, semantics(34, 1), nullptr, own);
   io(nir_intrinsic_load_per_vertex_output, semantics(35, 1), nullptr, other);
   io(nir_intrinsic_store_per_vertex_output, semantics(36, 1), nullptr, own);
   // The flag keeps slot 37 out of the varyings mask below, but the cross-invocation write must
   // still be recorded.
   io(nir_intrinsic_store_per_vertex_output, semantics(37, 1, SEM_NO_VARYING), nullptr, other);
   const nir_shader_info &i = collect();
   EXPECT_EQ(i.tess.tcs_same_invocation_inputs_read, UINT64_C(1) << 32);
   EXPECT_EQ(i.tess.tcs_cross_invocation_inputs_read, UINT64_C(1) << 33);
   EXPECT_EQ(i.tess.tcs_cross_invocation_outputs_read, UINT64_C(1) << 35);
   EXPECT_EQ(i.tess.tcs_cross_invocation_outputs_written, UINT64_C(1) << 37);
   EXPECT_EQ(i.tess.tcs_outputs_written_as_varyings, UINT64_C(1) << 36);
   // 3 << 32 covers slots 32 and 33, own and foreign together.
   EXPECT_EQ(i.inputs_read, UINT64_C(3) << 32);
   EXPECT_EQ(i.outputs_read, UINT64_C(3) << 34);
   EXPECT_EQ(i.outputs_written, UINT64_C(3) << 36);
}

TEST_F(CollectInfoTest, MeshOutputsOfOtherInvocations)
{
   // Workgroup 1 x 8 x 1: component 1 of the local id is the invocation's own index.
   shader->info.stage = ZORN_SHADER_MESH;
   // With sizes 1, 8 and 1 the ids of x and z are always 0, so the invocation index x + y * 1 + z
   // * 8 is just y.
   shader->info.workgroup_size[0] = 1;
   shader->info.workgroup_size[1] = 8;
   shader->info.workgroup_size[2] = 1;
   nir_value *id = sysval(nir_intrinsic_load_local_invocation_id, 3);
   // Both components come from the same id, but x is always 0 here. Indexing with it reaches
   // vertex 0 from every invocation, so slot 33 counts as a foreign access.
   nir_value *y = nir_builder_channel_of(&b, id, 1), *x = nir_builder_channel_of(&b, id, 0);
   io(nir_intrinsic_store_per_vertex_output, semantics(32, 1), nullptr, y);
   io(nir_intrinsic_store_per_vertex_output, semantics(33, 1), nullptr, x);
   // The local invocation index names the own invocation whatever the workgroup size, so slot 34
   // must stay out of the cross-invocation mask.
   io(nir_intrinsic_store_per_primitive_output, semantics(34, 1), nullptr,
      sysval(nir_intrinsic_load_local_invocation_index));
   io(nir_intrinsic_load_per_vertex_output, semantics(35, 1), nullptr, imm(3));
   const nir_shader_info &i = collect();
   // Reads and writes share this mask: slot 33 is there through a store, slot 35 through a load
   // with a constant index.
   EXPECT_EQ(i.mesh.ms_cross_invocation_output_access, UINT64_C(1) << 33 | UINT64_C(1) << 35);
   EXPECT_EQ(i.per_primitive_outputs, UINT64_C(1) << 34);
}

TEST_F(CollectInfoTest, FragmentInterpolation)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   // Makes a two-component barycentric whose interpolation mode is set after it is emitted. The
   // load that uses it carries no mode itself, so the collector has to look at the source.
   auto bary = [&](uint32_t id, unsigned mode) {
      nir_intrinsic_insn *in = intrinsic(id, {}, 2);
      nir_intrinsic_set_interp_mode(in, mode);
      return &in->def;
   };
   io(nir_intrinsic_load_interpolated_input, semantics(32, 1), nullptr, nullptr,
      bary(nir_intrinsic_load_barycentric_pixel, INTERP_MODE_SMOOTH));
   io(nir_intrinsic_load_interpolated_input, semantics(33, 1), nullptr, nullptr,
      bary(nir_intrinsic_load_barycentric_centroid, INTERP_MODE_NOPERSPECTIVE));
   nir_shader_info &i = collect();
   // The mode of the barycentric sorts the slots: smooth goes to the perspective mask,
   // noperspective to the linear one.
   EXPECT_EQ(i.perspective_varyings, UINT64_C(1) << 32);
   EXPECT_EQ(i.linear_varyings, UINT64_C(1) << 33);
   EXPECT_TRUE(i.known_interpolation_qualifiers);
   // The barycentric intrinsics also count as system values, and the mode chooses between the
   // perspective and the linear kind.
   EXPECT_TRUE(sysval_read(i, SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL));
   EXPECT_TRUE(sysval_read(i, SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID));
   // A barycentric that is not an interpolation intrinsic leaves the qualifiers unknown.
   nir_value *odd = nir_builder_alu_2src(&b, nir_op_fadd, input(1, 2), input(2, 2));
   // The two earlier loads are still in the shader, so a single load with an unknown source is
   // enough to clear the flag that was true before.
   io(nir_intrinsic_load_interpolated_input, semantics(34, 1), nullptr, nullptr, odd);
   EXPECT_FALSE(collect().known_interpolation_qualifiers);
}

// ---- System values and flags ------------------------------------------------------------------

TEST_F(CollectInfoTest, BarycentricSystemValues)
{
   // Both numbers fall in word 2 of system_values_read, as bits 3 and 4.
   constexpr unsigned persp_coord = 67, linear_coord = 68;
   struct row {
      uint32_t id;
      unsigned mode;
      // Goes into options.none_interp_not_perspective. When false, INTERP_MODE_NONE counts as
      // perspective; when true, the pixel barycentric with that mode sets no system value.
      bool none_not_persp;
      int sysval; // -1: none
   } rows[] = {
      {nir_intrinsic_load_barycentric_pixel, INTERP_MODE_SMOOTH, false, SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL},
      {nir_intrinsic_load_barycentric_pixel, INTERP_MODE_NONE, false, SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL},
      {nir_intrinsic_load_barycentric_pixel, INTERP_MODE_NONE, true, -1},
      {nir_intrinsic_load_barycentric_sample, INTERP_MODE_NOPERSPECTIVE, false, SYSTEM_VALUE_BARYCENTRIC_LINEAR_SAMPLE},
      {nir_intrinsic_load_barycentric_centroid, INTERP_MODE_SMOOTH, false, SYSTEM_VALUE_BARYCENTRIC_PERSP_CENTROID},
      {nir_intrinsic_load_barycentric_model, INTERP_MODE_SMOOTH, false, SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL},
      {nir_intrinsic_load_barycentric_coord_pixel, INTERP_MODE_SMOOTH, false, persp_coord},
      {nir_intrinsic_load_barycentric_coord_at_sample, INTERP_MODE_NOPERSPECTIVE, false, linear_coord},
      {nir_intrinsic_load_barycentric_at_offset, INTERP_MODE_SMOOTH, false, -1},
      {nir_intrinsic_load_barycentric_pixel, INTERP_MODE_FLAT, false, -1},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(nir_intrinsic_table[r.id].name);
      TearDown();
      SetUp();
      shader->info.stage = ZORN_SHADER_FRAGMENT;
      options.none_interp_not_perspective = r.none_not_persp;
      // These two need an operand: the offset form takes two components, the sample form a single
      // one.
      const bool needs_src = r.id == nir_intrinsic_load_barycentric_at_offset ||
                             r.id == nir_intrinsic_load_barycentric_coord_at_sample;
      nir_intrinsic_insn *in = needs_src ? intrinsic(r.id, {input(0, r.id == nir_intrinsic_load_barycentric_at_offset ? 2 : 1)}, 2)
                                         : intrinsic(r.id, {}, r.id == nir_intrinsic_load_barycentric_model ||
                                                                   r.id == nir_intrinsic_load_barycentric_coord_pixel
                                                                  ? 3
                                                                  : 2);
      nir_intrinsic_set_interp_mode(in, r.mode);
      const nir_shader_info &i = collect();
      // Counting the bits of all four words catches a system value set by mistake as well as a
      // missing one.
      unsigned set = 0;
      for (unsigned w = 0; w < 4; w++)
         set += (unsigned)__builtin_popcount(i.system_values_read[w]);
      EXPECT_EQ(set, r.sysval < 0 ? 0u : 1u);
      // The guard matters because -1 cast to unsigned would index far past the four words.
      if (r.sysval >= 0) {
         EXPECT_TRUE(sysval_read(i, (unsigned)r.sysval));
      }
      // Only the load at the sample location sets this. The row that names a sample by operand
      // must not.
      EXPECT_EQ((bool)i.fs.uses_sample_qualifier, r.id == nir_intrinsic_load_barycentric_sample);
   }
}

TEST_F(CollectInfoTest, IntrinsicFlags)
{
   struct row {
      const char *name;
      unsigned stage;
      // Deferred in a lambda, because the instructions must go into the shader made for this row.
      // It reaches the builder through this when it is called, after SetUp.
      std::function<void()> build;
      std::function<void(const nir_shader_info &)> check;
   } rows[] = {
      {"vertex id", ZORN_SHADER_VERTEX, [this]() { sysval(nir_intrinsic_load_vertex_id); },
       [](const nir_shader_info &i) { EXPECT_TRUE(sysval_read(i, SYSTEM_VALUE_VERTEX_ID)); }},
      {"control barrier", ZORN_SHADER_COMPUTE,
       [this]() {
          // The barrier gets an execution scope but no memory modes, so it counts as a control
          // barrier alone. The next row does the reverse.
          nir_intrinsic_insn *in = intrinsic(nir_intrinsic_barrier, {});
          nir_intrinsic_set_execution_scope(in, SCOPE_WORKGROUP);
       },
       [](const nir_shader_info &i) {
          EXPECT_TRUE(i.has_control_barrier);
          EXPECT_FALSE(i.has_memory_barrier);
       }},
      {"memory barrier", ZORN_SHADER_COMPUTE,
       [this]() {
          nir_intrinsic_insn *in = intrinsic(nir_intrinsic_barrier, {});
          nir_intrinsic_set_memory_modes(in, nir_var_mem_ssbo);
       },
       [](const nir_shader_info &i) {
          EXPECT_FALSE(i.has_control_barrier);
          EXPECT_TRUE(i.has_memory_barrier);
       }},
      {"abort", ZORN_SHADER_COMPUTE, [this]() { intrinsic(nir_intrinsic_abort, {}); },
       [](const nir_shader_info &i) { EXPECT_TRUE(i.has_abort); }},
      {"ballot", ZORN_SHADER_COMPUTE,
       [this]() { intrinsic(nir_intrinsic_ballot, {imm(1, 1)}, 4); },
       [](const nir_shader_info &i) { EXPECT_TRUE(i.uses_wide_subgroup_intrinsics); }},
      {"buffer size", ZORN_SHADER_COMPUTE,
       [this]() { intrinsic(nir_intrinsic_get_ssbo_size, {imm(0)}); },
       [](const nir_shader_info &i) { EXPECT_TRUE(i.uses_resource_info_query); }},
      {"buffer store", ZORN_SHADER_COMPUTE,
       [this]() {
          // A buffer store writes memory. The two counter rows after it draw the line within
          // atomics: a read does not count as a write, an increment does.
          nir_intrinsic_insn *in = intrinsic(nir_intrinsic_store_ssbo, {imm(1), imm(0), imm(0)});
          nir_intrinsic_set_write_mask(in, 1);
       },
       [](const nir_shader_info &i) { EXPECT_TRUE(i.writes_memory); }},
      {"counter read", ZORN_SHADER_COMPUTE,
       [this]() { intrinsic(nir_intrinsic_atomic_counter_read, {imm(0)}); },
       [](const nir_shader_info &i) { EXPECT_FALSE(i.writes_memory); }},
      {"counter increment", ZORN_SHADER_COMPUTE,
       [this]() { intrinsic(nir_intrinsic_atomic_counter_inc, {imm(0)}); },
       [](const nir_shader_info &i) { EXPECT_TRUE(i.writes_memory); }},
      {"discard", ZORN_SHADER_FRAGMENT, [this]() { intrinsic(nir_intrinsic_demote, {}); },
       [](const nir_shader_info &i) { EXPECT_TRUE(i.fs.uses_discard); }},
      {"coarse derivative", ZORN_SHADER_FRAGMENT,
       [this]() { intrinsic(nir_intrinsic_ddx, {input(0)}); },
       [](const nir_shader_info &i) {
          // A plain derivative needs the coarse helpers only, while the fine one in the next row
          // needs both kinds. The same fine derivative in a compute shader must leave the fragment
          // flag unset.
          EXPECT_TRUE(i.fs.needs_coarse_quad_helper_invocations);
          EXPECT_FALSE(i.fs.needs_full_quad_helper_invocations);
       }},
      {"fine derivative", ZORN_SHADER_FRAGMENT,
       [this]() { intrinsic(nir_intrinsic_ddy_fine, {input(0)}); },
       [](const nir_shader_info &i) {
          EXPECT_TRUE(i.fs.needs_coarse_quad_helper_invocations);
          EXPECT_TRUE(i.fs.needs_full_quad_helper_invocations);
       }},
      {"derivative outside fragment shaders", ZORN_SHADER_COMPUTE,
       [this]() { intrinsic(nir_intrinsic_ddy_fine, {input(0)}); },
       [](const nir_shader_info &i) { EXPECT_FALSE(i.fs.needs_full_quad_helper_invocations); }},
      {"pixel-local storage", ZORN_SHADER_FRAGMENT,
       [this]() { intrinsic(nir_intrinsic_load_pixel_local, {}, 4); },
       [](const nir_shader_info &i) { EXPECT_TRUE(i.fs.uses_pixel_local_storage); }},
      {"geometry streams", ZORN_SHADER_GEOMETRY,
       [this]() {
          // Streams 2 and 1 give 1 << 2 | 1 << 1 = 6, so ending a primitive marks its stream as
          // active just as emitting a vertex does.
          nir_intrinsic_set_stream_id(intrinsic(nir_intrinsic_emit_vertex, {}), 2);
          nir_intrinsic_set_stream_id(intrinsic(nir_intrinsic_end_primitive, {}), 1);
       },
       [](const nir_shader_info &i) {
          EXPECT_EQ(i.gs.active_stream_mask, 0x6u);
          EXPECT_TRUE(i.gs.uses_end_primitive);
       }},
      {"mesh launch", ZORN_SHADER_TASK,
       [this]() {
          // The size is one constant vector, so its components 2, 3 and 4 can be read from the
          // shader and recorded as the dispatch size.
          const nir_const_slot k[3] = {nir_const_slot_of_uint(2, 32), nir_const_slot_of_uint(3, 32),
                                       nir_const_slot_of_uint(4, 32)};
          nir_value *size = nir_builder_const(&b, 3, 32, k);
          intrinsic(nir_intrinsic_launch_mesh_workgroups, {size});
       },
       [](const nir_shader_info &i) {
          EXPECT_EQ(i.task_dispatch_size[0], 2u);
          EXPECT_EQ(i.task_dispatch_size[1], 3u);
          EXPECT_EQ(i.task_dispatch_size[2], 4u);
       }},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      TearDown();
      SetUp();
      shader->info.stage = (uint8_t)r.stage;
      // The instructions are built after the stage is set and before collecting; the check then
      // looks at the finished info.
      r.build();
      r.check(collect());
   }
}

TEST_F(CollectInfoTest, AluBitSizes)
{
   nir_value *h = nir_builder_imm_float(&b, 1.0, 16);
   alu2(nir_op_fadd, h, h);                                    // float 16
   nir_value *i8 = nir_builder_imm_int(&b, 1, 8);
   alu2(nir_op_iadd, i8, i8);                                  // int 8
   nir_value *f = nir_builder_imm_float(&b, 2.0, 32);
   nir_value *lt = alu2(nir_op_flt, f, f);                     // float 32 in, bool 1 out
   nir_builder_alu_1src(&b, nir_op_f2i64, f);                  // float 32 in, int 64 out
   (void)lt;
   const nir_shader_info &i = collect();
   // The masks hold the sizes themselves, not bit positions: 16 | 32 = 48. The 32 comes from
   // sources alone, since neither flt nor f2i64 produces a float.
   EXPECT_EQ(i.bit_sizes_float, 16u | 32u);
   // Here the 1 is the boolean result of flt, which is counted with the integers, and the 64 is
   // the result of f2i64: 8 | 1 | 64 = 73.
   EXPECT_EQ(i.bit_sizes_int, 8u | 1u | 64u);
}

TEST_F(CollectInfoTest, TextureFlags)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   // Builds a one-source texture instruction. The source and result must be filled in before it is
   // emitted. The source type decides the operand, a float coordinate or a 64-bit handle, and aux
   // goes to flag_b, which the collector reports as uses_tex_aux_flag.
   auto tex = [&](uint32_t op, uint32_t dim, uint32_t src_type, uint8_t aux) {
      nir_tex_insn *t = nir_tex_alloc(shader, 1);
      t->src[0].src_type = src_type;
      t->src[0].src.value = src_type == nir_tex_src_coord ? nir_builder_imm_float(&b, 0.5, 32) : nir_builder_imm_int(&b, 0, 64);
      t->op = op;
      t->sampler_dim = dim;
      t->coord_components = src_type == nir_tex_src_coord ? 1 : 0;
      t->dest_type = nir_type_float32;
      t->flag_b = aux;
      nir_value_setup(&t->insn, &t->def, 4, 32);
      nir_builder_emit_instr(&b, &t->insn);
   };
   tex(nir_texop_txf, GLSL_SAMPLER_DIM_2D, nir_tex_src_coord, 0);
   // Instructions pile up in the same shader from here on and i stays bound to its info. Each step
   // therefore checks a flag that was still false before it.
   nir_shader_info &i = collect();
   // This plain fetch is the baseline: with all flags false here, a later true must come from an
   // instruction added since.
   EXPECT_FALSE(i.uses_texture_gather || i.uses_resource_info_query || i.has_bindless_resources ||
                i.uses_tex_aux_flag || i.fs.uses_fbfetch_output || i.fs.needs_coarse_quad_helper_invocations);
   tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D, nir_tex_src_coord, 0);
   EXPECT_TRUE(collect().uses_texture_gather);
   tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D, nir_tex_src_coord, 1);
   // An ordinary sample in a fragment shader needs the neighbouring pixels for its implicit
   // derivatives, unlike the txf above.
   EXPECT_TRUE(collect().fs.needs_coarse_quad_helper_invocations);
   EXPECT_TRUE(i.uses_tex_aux_flag);
   // One instruction covers two flags: the size query sets the resource query flag and the handle
   // source sets the bindless flag.
   tex(nir_texop_txs, GLSL_SAMPLER_DIM_SUBPASS, nir_tex_src_texture_handle, 0);
   collect();
   EXPECT_TRUE(i.uses_resource_info_query);
   EXPECT_TRUE(i.has_bindless_resources);
   EXPECT_FALSE(i.fs.uses_fbfetch_output); // a query of a subpass input reads no pixels
   // An actual fetch from a subpass input reads the framebuffer, and the multisampled dimension
   // has to count as well.
   tex(nir_texop_txf, GLSL_SAMPLER_DIM_SUBPASS_MS, nir_tex_src_coord, 0);
   EXPECT_TRUE(collect().fs.uses_fbfetch_output);
}

// ---- Variables and derefs -------------------------------------------------------------------

TEST_F(CollectInfoTest, ResourceCountsAndBindlessVariables)
{
   const glsl_type *sampler = glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);
   const glsl_type *image = glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
   // Arrays count by element, so the four samplers and the two images give 4 and 2 with no
   // instruction using them.
   nir_shader_make_variable(shader, nir_var_uniform, glsl_array_of(sampler, 4, 0), "s");
   nir_shader_make_variable(shader, nir_var_image, glsl_array_of(image, 2, 0), "img");
   nir_shader_info &i = collect();
   EXPECT_EQ(i.num_textures, 4u);
   EXPECT_EQ(i.num_images, 2u);
   EXPECT_FALSE(i.has_bindless_resources);
   // The counts are recomputed, not accumulated; a bindless array adds nothing.
   nir_variable *bl = nir_shader_make_variable(shader, nir_var_uniform, glsl_array_of(sampler, 4, 0), "b");
   // With the bindless bit the second array of four is left out, so num_textures stays at 4 and
   // does not become 8.
   bl->data.layout_flags |= NIR_VAR_BINDLESS;
   collect();
   EXPECT_EQ(i.num_textures, 4u);
   EXPECT_TRUE(i.has_bindless_resources);
   // The bindless flag is already true, so only a fresh shader can show that the next variable
   // sets it by itself.
   TearDown();
   SetUp();
   // An image passed as a shader input is a handle and not a bound resource, so its type alone
   // marks the shader as bindless.
   io_var(nir_var_shader_in, image, VARYING_SLOT_VAR0);
   EXPECT_TRUE(collect().has_bindless_resources);
}

// The variables are spaced eight slots apart, so each access shows up in its own part of the
// masks.
TEST_F(CollectInfoTest, DerefIoSlots)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   const glsl_type *vec4 = glsl_float_vector_of_size(4);
   nir_variable *arr = io_var(nir_var_shader_out, glsl_array_of(vec4, 4, 0), VARYING_SLOT_VAR0, "arr");
   nir_variable *dyn = io_var(nir_var_shader_out, glsl_array_of(vec4, 3, 0), VARYING_SLOT_VAR0 + 8, "dyn");
   nir_variable *st = io_var(nir_var_shader_out, io_test_struct({vec4, glsl_array_of(vec4, 2, 0), vec4}),
                             VARYING_SLOT_VAR0 + 16, "st");
   nir_variable *clip = io_var(nir_var_shader_out, glsl_array_of(glsl_float_type(), 8, 0), VARYING_SLOT_CLIP_DIST0, "clip");
   clip->data.layout_flags |= NIR_VAR_COMPACT;
   nir_variable *back = io_var(nir_var_shader_out, vec4, VARYING_SLOT_VAR0 + 24, "back");
   nir_variable *dv = io_var(nir_var_shader_in, glsl_double_vector_of_size(4), VERT_ATTRIB_GENERIC0, "dv");
   nir_value *one = nir_builder_imm_float(&b, 1.0, 32);
   nir_value *v4 = nir_builder_resize_vector(&b, one, 4);
   // A constant index marks one slot, VAR0 + 2, and not the whole array.
   store(elem(var(arr), 2), v4);
   // With a run-time index all three elements may be written, so slots 8, 9 and 10 past VAR0 are
   // marked in the indirect mask too.
   store(elem(var(dyn), input(0)), v4);
   // The first struct member takes slot 16 and the array takes 17 and 18, so element 1 of the
   // array is slot 18.
   store(elem(member(var(st), 1), 1), v4);
   // Compact elements are packed four to a slot: element 5 is in slot 5 / 4 = 1 past CLIP_DIST0.
   store(elem(var(clip), 5), one);
   // Loading from an output variable must set outputs_read and leave inputs_read alone.
   load(var(back));
   // Four doubles need two slots, so the one load sets two bits in inputs_read and the same two in
   // double_inputs.
   load(var(dv));
   // The size must survive, because a clip distance slot is written above.
   shader->info.clip_distance_array_size = 8;
   const nir_shader_info &i = collect();
   const uint64_t var0 = UINT64_C(1) << VARYING_SLOT_VAR0;
   EXPECT_EQ(i.outputs_written, var0 << 2 | var0 << 8 | var0 << 9 | var0 << 10 | var0 << 18 |
                                   UINT64_C(1) << (VARYING_SLOT_CLIP_DIST0 + 1));
   EXPECT_EQ(i.outputs_written_indirectly, var0 << 8 | var0 << 9 | var0 << 10);
   EXPECT_EQ(i.outputs_read, var0 << 24);
   EXPECT_EQ(i.inputs_read, UINT64_C(3) << VERT_ATTRIB_GENERIC0);
   EXPECT_EQ(i.vs.double_inputs, UINT64_C(3) << VERT_ATTRIB_GENERIC0);
   EXPECT_EQ(i.clip_distance_array_size, 8u);
}

TEST_F(CollectInfoTest, DerefIoOfControlAndFragmentShaders)
{
   shader->info.stage = ZORN_SHADER_TESS_CTRL;
   const glsl_type *vec4 = glsl_float_vector_of_size(4);
   // The outer 3 counts vertices, so the index names an invocation and not a slot: every access to
   // this array lands on VAR0.
   nir_variable *per_vertex = io_var(nir_var_shader_out, glsl_array_of(vec4, 3, 0), VARYING_SLOT_VAR0, "pv");
   nir_variable *patch = io_var(nir_var_shader_out, vec4, VARYING_SLOT_PATCH0 + 3, "patch");
   patch->data.mode_word |= NIR_VAR_PATCH;
   // Tessellation levels are patch variables too, but their location is below the patch range.
   // They must show up in outputs_written and not in patch_outputs_written.
   nir_variable *level = io_var(nir_var_shader_out, glsl_array_of(glsl_float_type(), 4, 0),
                                VARYING_SLOT_TESS_LEVEL_OUTER, "level");
   level->data.mode_word |= NIR_VAR_PATCH;
   level->data.layout_flags |= NIR_VAR_COMPACT;
   nir_variable *in = io_var(nir_var_shader_in, glsl_array_of(vec4, 3, 0), VARYING_SLOT_VAR0 + 1, "in");
   nir_value *v4 = nir_builder_resize_vector(&b, nir_builder_imm_float(&b, 1.0, 32), 4);
   nir_value *own = sysval(nir_intrinsic_load_invocation_id);
   store(elem(var(per_vertex), own), v4);
   // A constant vertex index counts as another invocation's, so this store and the next load fill
   // the two cross-invocation output masks.
   store(elem(var(per_vertex), 1), v4);
   load(elem(var(per_vertex), 2));
   load(elem(var(in), own));
   store(var(patch), v4);
   store(elem(var(level), 1), nir_builder_imm_float(&b, 1.0, 32));
   const nir_shader_info &i = collect();
   const uint64_t var0 = UINT64_C(1) << VARYING_SLOT_VAR0;
   EXPECT_EQ(i.outputs_written, var0 | UINT64_C(1) << VARYING_SLOT_TESS_LEVEL_OUTER);
   EXPECT_EQ(i.patch_outputs_written, 1u << 3);
   EXPECT_EQ(i.tess.tcs_cross_invocation_outputs_written, var0);
   EXPECT_EQ(i.tess.tcs_cross_invocation_outputs_read, var0);
   EXPECT_EQ(i.tess.tcs_same_invocation_inputs_read, var0 << 1);
   EXPECT_EQ(i.tess.tcs_cross_invocation_inputs_read, 0u);

   TearDown();
   SetUp();
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_variable *color = io_var(nir_var_shader_out, vec4, FRAG_RESULT_DATA0, "color");
   // The shader has no load of this output. The flag alone must make it count as read and as a
   // framebuffer fetch, and the coherent access adds fbfetch_is_coherent.
   color->data.layout_flags |= NIR_VAR_FB_FETCH;
   color->data.access = ACCESS_COHERENT;
   nir_variable *second = io_var(nir_var_shader_out, vec4, FRAG_RESULT_DATA0, "second");
   // Two outputs share a location and differ in index only; index 1 is what makes the colour
   // dual-source.
   second->data.index = 1;
   nir_variable *s = io_var(nir_var_shader_in, vec4, VARYING_SLOT_VAR0, "s");
   s->data.mode_word |= NIR_VAR_SAMPLE;
   // The vector has to be built anew, since the earlier one belonged to the shader that was torn
   // down.
   v4 = nir_builder_resize_vector(&b, nir_builder_imm_float(&b, 1.0, 32), 4);
   store(var(color), v4);
   store(var(second), load(var(s)));
   const nir_shader_info &f = collect();
   EXPECT_EQ(f.outputs_read, UINT64_C(1) << FRAG_RESULT_DATA0);
   EXPECT_TRUE(f.fs.uses_fbfetch_output);
   EXPECT_TRUE(f.fs.fbfetch_is_coherent);
   EXPECT_TRUE(f.fs.color_is_dual_source);
   EXPECT_TRUE(f.fs.uses_sample_qualifier);
   EXPECT_EQ(f.inputs_read, var0);
}

// No instruction is emitted here, so all the expected results must come from the variable
// declarations alone.
TEST_F(CollectInfoTest, VariableFlagsAndRayQueries)
{
   shader->info.stage = ZORN_SHADER_MESH;
   const glsl_type *vec4 = glsl_float_vector_of_size(4);
   // The outer 8 counts primitives and takes no slots, which leaves the single slot VAR0 + 2.
   nir_variable *prim = io_var(nir_var_shader_out, glsl_array_of(vec4, 8, 0), VARYING_SLOT_VAR0 + 2, "prim");
   prim->data.vertex_flags |= NIR_VAR_PER_PRIMITIVE;
   // Of the two dimensions only the outer 4 is the vertex index. The inner 2 remains and gives
   // slots 4 and 5 past VAR0.
   nir_variable *view = io_var(nir_var_shader_out, glsl_array_of(glsl_array_of(vec4, 2, 0), 4, 0),
                               VARYING_SLOT_VAR0 + 4, "view");
   view->data.view_flags |= NIR_VAR_PER_VIEW;
   // Nested arrays multiply: 2 * 3 = 6 ray queries here, and the function-local variable below
   // makes it 7.
   nir_variable *rq = nir_shader_make_variable(shader, nir_var_shader_temp,
                                               glsl_array_of(glsl_array_of(glsl_uint_type(), 2, 0), 3, 0), "rq");
   // Bit 0 of the qualifiers is what marks a variable as a ray query; its type here is a plain
   // uint.
   rq->data.qualifiers |= 1;
   nir_variable *local_rq = local(glsl_uint_type(), "local_rq");
   local_rq->data.qualifiers |= 1;
   const nir_shader_info &i = collect();
   const uint64_t var0 = UINT64_C(1) << VARYING_SLOT_VAR0;
   EXPECT_EQ(i.per_primitive_outputs, var0 << 2);
   EXPECT_EQ(i.per_view_outputs, var0 << 4 | var0 << 5);
   EXPECT_EQ(i.ray_queries, 7u);
}

// ---- The walk and recomputation ------------------------------------------------------------

TEST_F(CollectInfoTest, CalledBodiesAreWalkedAndUncalledOnesAreNot)
{
   // Each of the two bodies reads a different system value, so the result shows which bodies were
   // visited.
   nir_func_record *callee = nir_shader_add_function(shader, "callee");
   nir_func_body *cimpl = nir_function_make_impl(callee);
   nir_func_record *unused = nir_shader_add_function(shader, "unused");
   nir_func_body *uimpl = nir_function_make_impl(unused);
   nir_build_ctx cb = nir_builder_at(cimpl, nir_insert_after_block, nir_impl_entry_block(cimpl));
   nir_builder_intrinsic_with_index(&cb, nir_intrinsic_load_vertex_id, 0, 1, 32);
   nir_build_ctx ub = nir_builder_at(uimpl, nir_insert_after_block, nir_impl_entry_block(uimpl));
   nir_builder_intrinsic_with_index(&ub, nir_intrinsic_load_instance_id, 0, 1, 32);
   // Calling the function twice checks that a repeated call does no harm to the result.
   for (int k = 0; k < 2; k++)
      nir_builder_emit_instr(&b, &nir_call_alloc(shader, callee)->insn);
   const nir_shader_info &i = collect();
   EXPECT_TRUE(sysval_read(i, SYSTEM_VALUE_VERTEX_ID));
   EXPECT_FALSE(sysval_read(i, SYSTEM_VALUE_INSTANCE_ID));
}

TEST_F(CollectInfoTest, RecomputedAfterPassesChangeTheShader)
{
   // Slot masks and system values are recomputed; the flags that are only ever set stay.
   nir_value *vid = sysval(nir_intrinsic_load_vertex_id);
   // The barrier sets a flag that is expected to outlive its instruction, as the last check shows.
   nir_intrinsic_set_execution_scope(intrinsic(nir_intrinsic_barrier, {}), SCOPE_WORKGROUP);
   // The vertex id serves as the offset. That makes the store indirect and also keeps the id in
   // use until the store is removed.
   io(nir_intrinsic_store_output, semantics(33, 1), vid);
   // Both sizes start out nonzero on purpose, so the zeros expected below prove that the collector
   // resets them.
   shader->info.clip_distance_array_size = 4;
   shader->info.cull_distance_array_size = 2;
   nir_shader_info &i = collect();
   EXPECT_EQ(i.outputs_written, UINT64_C(1) << 33);
   EXPECT_EQ(i.outputs_written_indirectly, UINT64_C(1) << 33);
   EXPECT_TRUE(sysval_read(i, SYSTEM_VALUE_VERTEX_ID));
   EXPECT_EQ(i.clip_distance_array_size, 0u); // no clip or cull slot is written
   EXPECT_EQ(i.cull_distance_array_size, 0u);
   // Remove the store and the barrier; dead-code removal drops the vertex id.
   for (nir_insn *n = nir_block_first_insn(entry()); n;) {
      // The successor is fetched first, because detaching n takes it out of the list that the loop
      // walks.
      nir_insn *next = nir_insn_next(n);
      if (n->kind == nir_insn_intrinsic &&
          (nir_insn_as_intrinsic(n)->intrinsic == nir_intrinsic_store_output ||
           nir_insn_as_intrinsic(n)->intrinsic == nir_intrinsic_barrier))
         nir_instr_detach(n);
      n = next;
   }
   // Without this pass the vertex id would still stand in the block, unused, and would be gathered
   // again.
   nir_pass_remove_dead_code(shader);
   // The returned reference is dropped, as i already refers to the same info.
   collect();
   EXPECT_EQ(i.outputs_written, 0u);
   EXPECT_EQ(i.outputs_written_indirectly, 0u);
   EXPECT_FALSE(sysval_read(i, SYSTEM_VALUE_VERTEX_ID));
   EXPECT_TRUE(i.has_control_barrier);
}

// Slot-size callback for the IO lowering pass, which measures variables in vec4 slots. The second
// argument is ignored.
uint32_t vec4_slots(const glsl_type *t, bool)
{
   return glsl_type_slot_count(t, false, false);
}

TEST_F(CollectInfoTest, DerefAndLoweredIoAgree)
{
   // The same vertex shader gathered before and after its outputs become IO intrinsics.
   const glsl_type *vec4 = glsl_float_vector_of_size(4);
   nir_variable *a = io_var(nir_var_shader_out, glsl_array_of(vec4, 3, 0), VARYING_SLOT_VAR0 + 1, "a");
   nir_variable *p = io_var(nir_var_shader_out, vec4, VARYING_SLOT_POS, "p");
   nir_variable *attr = io_var(nir_var_shader_in, vec4, VERT_ATTRIB_GENERIC0 + 2, "attr");
   // The array a has three slots, driver locations 0 to 2, so p follows at 3 and the two do not
   // overlap after lowering.
   a->data.driver_location = 0;
   p->data.driver_location = 3;
   nir_value *v = load(var(attr));
   // The run-time index marks all three slots of a as indirect, and the constant store after it
   // falls within the same range. Both forms of the shader must treat this mix alike.
   store(elem(var(a), input(0)), v);
   store(elem(var(a), 0), v);
   store(var(p), v);
   nir_shader_collect_info(shader, impl);
   // This must be a copy and not a reference, because the second collect overwrites shader->info
   // and would leave nothing to compare with.
   const nir_shader_info before = shader->info;
   // The pass has to report progress. If it lowered nothing, the two gathers would see the same
   // derefs and the comparison would prove nothing.
   ASSERT_TRUE(nir_pass_io_vars_to_intrinsics(shader, nir_var_shader_in | nir_var_shader_out, vec4_slots, 0));
   ASSERT_EQ(validate(), "");
   nir_shader_collect_info(shader, impl);
   EXPECT_EQ(shader->info.outputs_written, before.outputs_written);
   EXPECT_EQ(shader->info.outputs_written_indirectly, before.outputs_written_indirectly);
   EXPECT_EQ(shader->info.inputs_read, before.inputs_read);
   // Checking the actual bits as well keeps two equal but wrong masks from passing: the position
   // slot plus three slots from VAR0 + 1.
   EXPECT_EQ(before.outputs_written,
             UINT64_C(1) << VARYING_SLOT_POS | UINT64_C(7) << (VARYING_SLOT_VAR0 + 1));
}

} // namespace
