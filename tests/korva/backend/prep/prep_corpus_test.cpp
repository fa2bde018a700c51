// A corpus of GLSL shaders of every stage, compiled by glslang and accepted by spirv-val at
// build time, translated by the SPIR-V front end and prepared the way the driver and the
// compile entries prepare them on generations 7, 7.5 and 8: early lowering, linking of each
// adjacent pair, specialisation for a key, the stage's input and output lowering and late
// lowering. The validator checks the IR after every entry, no phi survives late lowering, no
// loop reaches its round limit, and the interpreter finds the same results before early
// lowering and after late lowering: the buffer contents of compute shaders, and the buffers
// and outputs of every graphics stage, whose inputs and outputs are placed and compared where
// each version reads and writes them. The stage right after the vertex shader reads what the same
// version of the vertex shader wrote (a tessellation-control patch its first four vertices, a
// geometry lane a triangle of them), and a fragment shader what the same version of the stage
// before it wrote, and an evaluation shader the patch the lowered control shader wrote (which
// the control shader's comparison found equal to what it wrote before lowering, the quads
// fix-up aside), so that each linked pair is compared as a pair. The tessellation-control
// invocations of a patch share its outputs; a geometry lane's emitted vertices and primitive
// ends are compared one by one.
#include <bit>
#include <cstdarg>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/lower/nir_collect_info.h"
#include "compiler/spirv/nir_spirv.h"
#include "backend_devices.h"
#include "corpus_spirv.h"
#include "interp.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

#include "arith_comp.spv.h"
#include "basic_frag.spv.h"
#include "basic_vert.spv.h"
#include "quads_tesc.spv.h"
#include "quads_tese.spv.h"
#include "tri_geom.spv.h"
#include "vectors_comp.spv.h"

namespace {

struct corpus_stage {
   const uint32_t *words;
   size_t bytes;
   unsigned stage;
};
#define CORPUS_STAGE(words, stage) corpus_stage{words, sizeof(words), stage}

struct corpus_pipeline {
   const char *name;
   std::vector<corpus_stage> stages;
};

const std::vector<corpus_pipeline> &corpus()
{
   static const std::vector<corpus_pipeline> all = {
      {"vertex and fragment",
       {CORPUS_STAGE(basic_vert, ZORN_SHADER_VERTEX), CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT)}},
      {"tessellation",
       {CORPUS_STAGE(basic_vert, ZORN_SHADER_VERTEX), CORPUS_STAGE(quads_tesc, ZORN_SHADER_TESS_CTRL),
        CORPUS_STAGE(quads_tese, ZORN_SHADER_TESS_EVAL), CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT)}},
      {"geometry",
       {CORPUS_STAGE(basic_vert, ZORN_SHADER_VERTEX), CORPUS_STAGE(tri_geom, ZORN_SHADER_GEOMETRY),
        CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT)}},
      {"compute arithmetic", {CORPUS_STAGE(arith_comp, ZORN_SHADER_COMPUTE)}},
      {"compute vectors", {CORPUS_STAGE(vectors_comp, ZORN_SHADER_COMPUTE)}},
   };
   return all;
}

std::vector<std::string> perf_messages;

void record_perf(void *, unsigned *, const char *format, ...)
{
   char buffer[256];
   va_list args;
   va_start(args, format);
   vsnprintf(buffer, sizeof(buffer), format, args);
   va_end(args);
   perf_messages.push_back(buffer);
}

nir_shader_ir *translate(const corpus_stage &s, const pav_compiler *compiler)
{
   return corpus_spirv_to_nir(s.words, s.bytes, s.stage, compiler);
}

bool has_phi(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_phi)
               return true;
   }
   return false;
}

// The stage's input and output lowering as its compile entry runs it, with the VUE maps of
// the stages before it; fills the map of its own outputs.
void lower_stage_io(nir_shader_ir *ir, const korva_device_info *devinfo, const pav_vue_map &input_map,
                    const pav_vue_map &patch_map, pav_vue_map *produced_map, uint32_t patch_vertices)
{
   const unsigned stage = ir->info.stage;
   switch (stage) {
   case ZORN_SHADER_VERTEX: pav_nir_lower_vs_inputs(ir, false, nullptr); break;
   case ZORN_SHADER_TESS_CTRL:
      pav_nir_lower_vue_inputs(ir, &input_map);
      pav_nir_lower_tcs_outputs(ir, &patch_map, PAV_TESS_QUADS);
      pav_nir_tcs_quads_level_fixup(ir);
      pav_nir_lower_patch_vertices_in(ir, patch_vertices);
      break;
   case ZORN_SHADER_TESS_EVAL: pav_nir_lower_tes_inputs(ir, &patch_map); break;
   case ZORN_SHADER_GEOMETRY: pav_nir_lower_vue_inputs(ir, &input_map); break;
   case ZORN_SHADER_FRAGMENT: {
      pav_fs_program_key key = {};
      pav_nir_lower_fs_inputs(ir, devinfo, &key);
      pav_nir_lower_fs_outputs(ir);
      break;
   }
   default: break;
   }
   if (stage == ZORN_SHADER_VERTEX || stage == ZORN_SHADER_TESS_EVAL ||
       stage == ZORN_SHADER_GEOMETRY) {
      pav_vue_map_build(devinfo, produced_map, ir->info.outputs_written, true, 1);
      pav_nir_assign_vue_output_slots(ir);
   }
}

// What the interpreter compares of one graphics stage: each input the shader reads is placed
// where each version reads it, and each output compared where each version writes it, by the
// mapping the stage's input and output lowering defines.
struct io_slot_pair {
   unsigned before, after;
};

struct stage_io_record {
   uint64_t inputs_read = 0;     // what the vertex-input lowering counted attributes among
   uint64_t outputs_written = 0; // the outputs left after linking
};

// Calls fn on each variable of the shader's list of one mode.
template <typename Fn> void for_each_var(nir_shader_ir *shader, uint32_t mode, Fn &&fn)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&var->data) == mode)
         fn(var);
   }
}

// Before early lowering the interpreter reads a variable at its driver location, which the
// front end leaves unassigned: every input and output takes its own location instead.
void io_vars_at_locations(nir_shader_ir *shader)
{
   for (uint32_t mode : {(uint32_t)nir_var_shader_in, (uint32_t)nir_var_shader_out})
      for_each_var(shader, mode, [](nir_variable *var) {
         var->data.driver_location = (uint32_t)var->data.location;
      });
}

// A float of few significant bits, so that any association or fusion of the shader's
// arithmetic rounds the same way.
float small_float(std::mt19937 &rng)
{
   return (float)((int)(rng() % 64) - 32) / 8.0f;
}

// Random storage buffers of small integers for every storage-buffer binding of the shader.
std::vector<interp_buffer> random_ssbos(nir_shader_ir *shader, std::mt19937 &rng, size_t bytes = 64)
{
   std::vector<interp_buffer> buffers;
   for_each_var(shader, nir_var_mem_ssbo, [&](nir_variable *var) {
      interp_buffer buf;
      buf.set = var->data.descriptor_set;
      buf.binding = var->data.binding;
      buf.bytes.resize(bytes);
      for (size_t i = 0; i < buf.bytes.size(); i += 4) {
         const uint32_t word = rng() % 200;
         memcpy(buf.bytes.data() + i, &word, 4);
      }
      buffers.push_back(buf);
   });
   return buffers;
}

// Random storage-buffer contents of the bytes a compute shader of the corpus reads and writes.
interp_config compute_config(nir_shader_ir *shader, unsigned seed)
{
   interp_config c;
   for (unsigned i = 0; i < 3; i++)
      c.workgroup_size[i] = shader->info.workgroup_size[i];
   std::mt19937 rng(seed);
   c.ssbos = random_ssbos(shader, rng, 512);
   c.shared.resize(64);
   return c;
}

// Lanes of a graphics stage's run: vertices or fragments, each with its own inputs.
constexpr unsigned kGraphicsLanes = 8;

// The input slots of the shader's input variables, before lowering (at their locations).
std::vector<unsigned> input_slots(nir_shader_ir *before)
{
   std::vector<unsigned> slots;
   for_each_var(before, nir_var_shader_in, [&](nir_variable *var) {
      const unsigned location = (unsigned)var->data.location;
      for (unsigned s = location; s < location + pav_nir_slots_dual(var->type, false); s++)
         slots.push_back(s);
   });
   return slots;
}

// The components of each output slot the shader's store_output intrinsics write (a slot with
// an indirect offset counts whole, from its base on).
std::map<unsigned, unsigned> written_components(nir_shader_ir *shader)
{
   std::map<unsigned, unsigned> written;
   nir_func_body *impl = pav_nir_entry_body(shader);
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
         if (i->kind != nir_insn_intrinsic)
            continue;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         if (in->intrinsic != nir_intrinsic_store_output)
            continue;
         uint64_t offset = 0;
         const bool direct = nir_value_const_u64(in->src[1].value, &offset);
         const unsigned slot = nir_intrinsic_base(in) + (unsigned)offset;
         written[slot] |= direct ? nir_intrinsic_write_mask(in) << nir_intrinsic_component(in) : 0xfu;
      }
   return written;
}

std::string first_buffer_difference(const std::vector<interp_buffer> &a, const std::vector<interp_buffer> &b)
{
   if (a.size() != b.size())
      return "the runs have different buffers";
   for (size_t i = 0; i < a.size(); i++)
      for (size_t k = 0; k < a[i].bytes.size(); k++)
         if (k >= b[i].bytes.size() || a[i].bytes[k] != b[i].bytes[k])
            return "buffer at binding " + std::to_string(a[i].binding) + " differs from byte " +
                   std::to_string(k);
   return "";
}

float component_of(const std::vector<uint8_t> &block, unsigned slot, unsigned c)
{
   float v;
   memcpy(&v, &block[slot * INTERP_IO_SLOT_BYTES + c * 4], 4);
   return v;
}

// The four words of an IO slot, as floats.
std::string slot_text(const std::vector<uint8_t> &block, unsigned slot)
{
   std::string text = "(";
   for (unsigned c = 0; c < 4; c++)
      text += (c ? ", " : "") + std::to_string(component_of(block, slot, c));
   return text + ")";
}

// The runs of one version of a graphics stage, one per fragment or one over every vertex.
struct graphics_runs {
   std::vector<interp_result> before, after;
};

void expect_runs_ok(const interp_result &r, unsigned stage, const char *version)
{
   ASSERT_EQ(r.status, interp_ok) << "stage " << stage << " " << version << ": " << r.message;
}

// Where one 32-bit input component is placed: its byte in the input block before lowering
// and after.
struct input_place {
   unsigned before, after;
};

// Runs a shader whose outputs fill a VUE before early lowering and after late lowering, with
// the same random value at each place of its inputs and the same buffers. The buffers agree,
// and so does every output component the lowered shader still writes (at its location in
// both; linking leaves out what the consumer never reads and moves the constants it reads
// into the consumer). Each lane has inputs of its own, or every lane those of lane 0; with a
// patch, the value at each place is the patch's word at its place after lowering.
graphics_runs expect_same_vue_results(nir_shader_ir *before, nir_shader_ir *after,
                                      const stage_io_record &io, const std::vector<input_place> &places,
                                      interp_config base, bool same_inputs_in_every_lane,
                                      std::mt19937 &rng, const std::vector<uint8_t> *patch = nullptr)
{
   const unsigned stage = after->info.stage;
   interp_config b = base;
   b.workgroup_size[0] = kGraphicsLanes;
   b.ssbos = random_ssbos(before, rng);
   b.inputs.assign(kGraphicsLanes, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES));
   interp_config a = b;
   for (unsigned lane = 0; lane < kGraphicsLanes; lane++)
      for (const input_place &p : places) {
         float v = small_float(rng);
         if (patch)
            memcpy(&v, &(*patch)[p.after], 4);
         if (same_inputs_in_every_lane && lane)
            memcpy(&v, &b.inputs[0][p.before], 4);
         memcpy(&b.inputs[lane][p.before], &v, 4);
         memcpy(&a.inputs[lane][p.after], &v, 4);
      }
   graphics_runs runs;
   runs.before.push_back(interp_run(before, b));
   runs.after.push_back(interp_run(after, a));
   const interp_result &rb = runs.before[0], &ra = runs.after[0];
   expect_runs_ok(rb, stage, "before");
   expect_runs_ok(ra, stage, "after");
   if (rb.status || ra.status)
      return {};
   EXPECT_EQ(first_buffer_difference(rb.ssbos, ra.ssbos), "");
   const std::map<unsigned, unsigned> written = written_components(after);
   EXPECT_FALSE(written.empty());
   for (const auto &[slot, components] : written) {
      EXPECT_NE(io.outputs_written >> slot & 1, 0u) << "slot " << slot;
      for (unsigned lane = 0; lane < kGraphicsLanes; lane++)
         for (unsigned c = 0; c < 4; c++) {
            if (components >> c & 1) {
               EXPECT_EQ(std::bit_cast<uint32_t>(component_of(rb.outputs[lane], slot, c)),
                         std::bit_cast<uint32_t>(component_of(ra.outputs[lane], slot, c)))
                  << "lane " << lane << " output slot " << slot << ": " << slot_text(rb.outputs[lane], slot)
                  << " before, " << slot_text(ra.outputs[lane], slot) << " after";
            }
         }
   }
   return runs;
}

// A vertex shader's attributes: at their locations before, at their rank among the
// attributes read after.
std::vector<input_place> vertex_input_places(nir_shader_ir *before, const stage_io_record &io)
{
   std::vector<input_place> places;
   for (unsigned s : input_slots(before)) {
      const unsigned rank = (unsigned)std::popcount(io.inputs_read & ((1ull << s) - 1));
      for (unsigned c = 0; c < 4; c++)
         places.push_back({s * INTERP_IO_SLOT_BYTES + c * 4, rank * INTERP_IO_SLOT_BYTES + c * 4});
   }
   return places;
}

// Where the patch's data lies in the variables of one mode of a tessellation shader (the
// control shader's outputs, the evaluation shader's inputs). Before lowering each variable
// takes slots of its own, one after the other (per-vertex arrays hold a slot per vertex, and
// the interpreter gives each element of a compact level array a slot). After, the patch URB map
// the control shader's outputs define: a varying of vertex v at its slot plus v vertices, a
// patch varying at its slot, a tessellation level at its dword of the patch header.
struct patch_layout {
   std::vector<input_place> places;
   // The bytes of the inside and outside levels before lowering.
   std::vector<unsigned> inner, outer;
};

patch_layout patch_places(nir_shader_ir *before, uint32_t mode, const pav_vue_map &patch_map,
                          unsigned primitive_mode, unsigned patch_vertices)
{
   patch_layout layout;
   unsigned next = 0;
   for_each_var(before, mode, [&](nir_variable *var) {
      const unsigned location = (unsigned)var->data.location;
      var->data.driver_location = next;
      const bool per_vertex = !(var->data.mode_word & NIR_VAR_PATCH);
      const glsl_type *element = per_vertex ? glsl_type_element_of(var->type) : var->type;
      if (location == VARYING_SLOT_TESS_LEVEL_INNER || location == VARYING_SLOT_TESS_LEVEL_OUTER) {
         for (unsigned e = 0; e < var->type->length; e++) {
            unsigned component;
            const int slot = pav_tess_level_header_slot(location, e, primitive_mode, &component);
            if (slot < 0)
               continue;
            layout.places.push_back({(next + e) * INTERP_IO_SLOT_BYTES,
                                     (unsigned)slot * INTERP_IO_SLOT_BYTES + component * 4});
            (location == VARYING_SLOT_TESS_LEVEL_INNER ? layout.inner : layout.outer)
               .push_back((next + e) * INTERP_IO_SLOT_BYTES);
         }
         next += var->type->length;
         return;
      }
      const unsigned slots = pav_nir_slots_dual(element, false);
      for (unsigned v = 0; v < (per_vertex ? patch_vertices : 1); v++)
         for (unsigned s = 0; s < slots; s++) {
            const unsigned after = (unsigned)patch_map.varying_slot[location + s] +
                                   (per_vertex ? v * (unsigned)patch_map.vertex_slot_count : 0);
            for (unsigned c = 0; c < 4; c++)
               layout.places.push_back({(next + v * slots + s) * INTERP_IO_SLOT_BYTES + c * 4,
                                        after * INTERP_IO_SLOT_BYTES + c * 4});
         }
      next += per_vertex ? var->type->length * slots : slots;
   });
   EXPECT_LE(next, INTERP_IO_SLOTS);
   return layout;
}

// The inputs of a shader that reads whole vertices (tessellation control, geometry): the
// outputs of the stage before, run in the same version, one lane of that run per vertex. Before
// lowering, the lane's input block holds each input array, its variables one after the other
// and each element (vertex) a slot; after, each vertex is a VUE of its own, every varying at
// its slot of the producer's VUE map and the point size in the fourth dword of the header.
// vertex(lane, v) names the producer lane of vertex v of a lane.
template <typename VertexOf>
void vertex_inputs_from(nir_shader_ir *before, const pav_vue_map &vue_map, const graphics_runs &producer,
                        unsigned lanes, unsigned vertices, VertexOf vertex, interp_config *b,
                        interp_config *a)
{
   const std::vector<std::vector<uint8_t>> &out_b = producer.before[0].outputs;
   const std::vector<std::vector<uint8_t>> &out_a = producer.after[0].outputs;
   b->inputs.assign(lanes, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES));
   a->vertex_inputs.assign(lanes, {});
   for (unsigned lane = 0; lane < lanes; lane++) {
      unsigned next = 0;
      for_each_var(before, nir_var_shader_in, [&](nir_variable *var) {
         const unsigned location = (unsigned)var->data.location;
         const unsigned slots = pav_nir_slots_dual(glsl_type_element_of(var->type), false);
         var->data.driver_location = next;
         for (unsigned v = 0; v < vertices; v++)
            memcpy(&b->inputs[lane][(next + v * slots) * INTERP_IO_SLOT_BYTES],
                   &out_b[vertex(lane, v)][location * INTERP_IO_SLOT_BYTES], slots * INTERP_IO_SLOT_BYTES);
         next += var->type->length * slots;
      });
      EXPECT_LE(next, INTERP_IO_SLOTS);
      for (unsigned v = 0; v < vertices; v++) {
         std::vector<uint8_t> vue(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES);
         const std::vector<uint8_t> &produced = out_a[vertex(lane, v)];
         for (unsigned varying = 0; varying < 64; varying++) {
            const int slot = vue_map.varying_slot[varying];
            if (varying == VARYING_SLOT_PSIZ)
               memcpy(&vue[3 * 4], &produced[varying * INTERP_IO_SLOT_BYTES], 4);
            else if (slot > 0 && vue_map.varying_mask >> varying & 1)
               memcpy(&vue[slot * INTERP_IO_SLOT_BYTES], &produced[varying * INTERP_IO_SLOT_BYTES],
                      INTERP_IO_SLOT_BYTES);
         }
         a->vertex_inputs[lane].push_back(std::move(vue));
      }
   }
}

// Runs a tessellation-control shader before early lowering and after late lowering on one
// patch, each invocation a lane and the patch's outputs shared by them, the input vertices
// from the same version of the vertex shader. The buffers agree, and so does every output of
// the patch at its place in each version, the levels after the quads fix-up the lowering adds:
// when any level exceeds 1.0, each inside level of at most 1.0 becomes 2.0. Gives the patch
// the lowered shader wrote (empty when a run failed).
std::vector<uint8_t> expect_same_patch_results(nir_shader_ir *before, nir_shader_ir *after,
                                               const pav_vue_map &input_map, const pav_vue_map &patch_map,
                                               unsigned primitive_mode, const graphics_runs &vertices,
                                               std::mt19937 &rng)
{
   const unsigned invocations = after->info.tess.tcs_vertices_out;
   constexpr unsigned input_vertices = 4; // what the compile entry's key or the thread says
   interp_config b;
   b.workgroup_size[0] = invocations;
   b.shared_outputs = true;
   b.patch_vertices_in = input_vertices;
   b.ssbos = random_ssbos(before, rng);
   interp_config a = b;
   vertex_inputs_from(before, input_map, vertices, invocations, input_vertices,
                      [](unsigned, unsigned v) { return v; }, &b, &a);
   // The vertex count in bits 0 to 4, other fields of the word above them.
   a.tess_config = (input_vertices - 1) | (uint32_t)rng() << 5;
   a.vertex_in_io_offset = true;
   const patch_layout layout = patch_places(before, nir_var_shader_out, patch_map, primitive_mode,
                                            invocations);
   const interp_result rb = interp_run(before, b);
   const interp_result ra = interp_run(after, a);
   expect_runs_ok(rb, ZORN_SHADER_TESS_CTRL, "before");
   expect_runs_ok(ra, ZORN_SHADER_TESS_CTRL, "after");
   if (rb.status || ra.status)
      return {};
   EXPECT_EQ(first_buffer_difference(rb.ssbos, ra.ssbos), "");
   std::vector<uint8_t> expected = rb.outputs[0];
   auto level = [&](unsigned at) { return component_of(expected, at / INTERP_IO_SLOT_BYTES, 0); };
   bool any_above_one = false;
   for (const std::vector<unsigned> *levels : {&layout.inner, &layout.outer})
      for (unsigned at : *levels)
         any_above_one |= level(at) > 1.0f;
   for (unsigned at : layout.inner)
      if (any_above_one && level(at) <= 1.0f) {
         const float two = 2.0f;
         memcpy(&expected[at], &two, 4);
      }
   EXPECT_FALSE(layout.places.empty());
   for (unsigned lane = 0; lane < invocations; lane++)
      EXPECT_EQ(ra.outputs[lane], ra.outputs[0]) << "invocation " << lane;
   for (const input_place &p : layout.places) {
      float want, got;
      memcpy(&want, &expected[p.before], 4);
      memcpy(&got, &ra.outputs[0][p.after], 4);
      EXPECT_EQ(std::bit_cast<uint32_t>(want), std::bit_cast<uint32_t>(got))
         << "patch dword " << p.before / 4 << " before (" << want << "), dword " << p.after / 4
         << " after (" << got << ")";
   }
   return ra.outputs[0];
}

// Runs a geometry shader before early lowering and after late lowering, each lane a triangle
// of vertices of the same version of the vertex shader (lane l: its vertices l, l + 1, l + 2).
// The buffers agree; each lane emits the same vertices on the same streams, every output
// component the lowered shader writes equal at its location, and ends its primitives after the
// same vertices. The counts the lowered shader passes along are those of the vertices it
// emitted: each vertex's count of the vertices before it, each primitive end's and the final
// count's of the vertices by then. Gives, as the runs of its stage, each lane's first vertex.
graphics_runs expect_same_geometry_results(nir_shader_ir *before, nir_shader_ir *after,
                                           const pav_vue_map &input_map, const graphics_runs &vertices,
                                           std::mt19937 &rng)
{
   const unsigned corners = after->info.gs.vertices_in;
   interp_config b;
   b.workgroup_size[0] = kGraphicsLanes;
   b.ssbos = random_ssbos(before, rng);
   interp_config a = b;
   vertex_inputs_from(before, input_map, vertices, kGraphicsLanes, corners,
                      [](unsigned lane, unsigned v) { return (lane + v) % kGraphicsLanes; }, &b, &a);
   graphics_runs runs;
   runs.before.push_back(interp_run(before, b));
   runs.after.push_back(interp_run(after, a));
   const interp_result &rb = runs.before[0], &ra = runs.after[0];
   expect_runs_ok(rb, ZORN_SHADER_GEOMETRY, "before");
   expect_runs_ok(ra, ZORN_SHADER_GEOMETRY, "after");
   if (rb.status || ra.status)
      return {};
   EXPECT_EQ(first_buffer_difference(rb.ssbos, ra.ssbos), "");
   const std::map<unsigned, unsigned> written = written_components(after);
   EXPECT_FALSE(written.empty());
   if (rb.geometry.size() != kGraphicsLanes || ra.geometry.size() != kGraphicsLanes) {
      ADD_FAILURE() << "the lanes emitted nothing: " << rb.geometry.size() << " before, "
                    << ra.geometry.size() << " after";
      return {};
   }
   for (unsigned lane = 0; lane < kGraphicsLanes; lane++) {
      SCOPED_TRACE("lane " + std::to_string(lane));
      const interp_geometry_lane &gb = rb.geometry[lane], &ga = ra.geometry[lane];
      EXPECT_GT(gb.vertices.size(), 0u);
      if (gb.vertices.size() != ga.vertices.size()) {
         ADD_FAILURE() << gb.vertices.size() << " vertices emitted before, " << ga.vertices.size() << " after";
         continue;
      }
      std::map<uint32_t, int64_t> emitted; // by stream
      for (size_t v = 0; v < gb.vertices.size(); v++) {
         EXPECT_EQ(gb.vertices[v].stream, ga.vertices[v].stream) << "vertex " << v;
         if (ga.vertices[v].counter >= 0) {
            EXPECT_EQ(ga.vertices[v].counter, emitted[ga.vertices[v].stream]) << "vertex " << v;
         }
         emitted[ga.vertices[v].stream]++;
         for (const auto &[slot, components] : written)
            for (unsigned c = 0; c < 4; c++) {
               if (components >> c & 1) {
                  EXPECT_EQ(std::bit_cast<uint32_t>(component_of(gb.vertices[v].outputs, slot, c)),
                            std::bit_cast<uint32_t>(component_of(ga.vertices[v].outputs, slot, c)))
                     << "vertex " << v << " output slot " << slot << ": "
                     << slot_text(gb.vertices[v].outputs, slot) << " before, "
                     << slot_text(ga.vertices[v].outputs, slot) << " after";
               }
            }
      }
      EXPECT_EQ(gb.ends.size(), ga.ends.size());
      for (size_t e = 0; e < gb.ends.size() && e < ga.ends.size(); e++) {
         EXPECT_EQ(gb.ends[e].stream, ga.ends[e].stream) << "primitive end " << e;
         EXPECT_EQ(gb.ends[e].vertices, ga.ends[e].vertices) << "primitive end " << e;
         if (ga.ends[e].counter >= 0) {
            EXPECT_EQ(ga.ends[e].counter, ga.ends[e].vertices) << "primitive end " << e;
         }
      }
      EXPECT_FALSE(ga.counts.empty());
      for (const interp_vertex_counts &n : ga.counts)
         EXPECT_EQ((int64_t)n.vertices, emitted[n.stream]) << "stream " << n.stream;
   }
   // The fragment shader after it reads what each lane emitted first.
   graphics_runs first;
   first.before.resize(1);
   first.after.resize(1);
   for (unsigned lane = 0; lane < kGraphicsLanes; lane++) {
      first.before[0].outputs.push_back(rb.geometry[lane].vertices[0].outputs);
      first.after[0].outputs.push_back(ra.geometry[lane].vertices[0].outputs);
   }
   return first;
}

// Runs a fragment shader before early lowering and after late lowering, one fragment a run:
// each input before at its location, after as the constant plane of its interpolated input,
// both from the outputs of the same version of the stage before it when it ran (the linked
// pair then agrees on what crosses it), else the same random values. The buffers agree, the
// same fragments end, and each output of a surviving fragment at location l, index i is found
// at data slot 2l + i after.
void expect_same_fragment_results(nir_shader_ir *before, nir_shader_ir *after,
                                  const graphics_runs *producer, std::mt19937 &rng)
{
   std::vector<io_slot_pair> outputs;
   for_each_var(before, nir_var_shader_out, [&](nir_variable *var) {
      const unsigned location = (unsigned)var->data.location;
      outputs.push_back({location, location * 2 + (var->data.index & 1)});
   });
   ASSERT_FALSE(outputs.empty());
   const std::vector<interp_buffer> ssbos = random_ssbos(before, rng);
   const std::vector<unsigned> slots = input_slots(before);
   for (unsigned run = 0; run < kGraphicsLanes; run++) {
      interp_config b, a;
      b.ssbos = a.ssbos = ssbos;
      std::vector<uint8_t> block_before(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES), block_after;
      if (producer) {
         block_before = producer->before[0].outputs[run];
         block_after = producer->after[0].outputs[run];
      } else {
         for (unsigned s : slots)
            for (unsigned c = 0; c < 4; c++) {
               const float v = small_float(rng);
               memcpy(&block_before[s * INTERP_IO_SLOT_BYTES + c * 4], &v, 4);
            }
         block_after = block_before;
      }
      b.inputs = {block_before};
      for (unsigned s : slots)
         for (unsigned c = 0; c < 4; c++)
            a.interp_planes[s].push_back({0.0f, 0.0f, component_of(block_after, s, c)});
      const interp_result rb = interp_run(before, b);
      const interp_result ra = interp_run(after, a);
      expect_runs_ok(rb, ZORN_SHADER_FRAGMENT, "before");
      expect_runs_ok(ra, ZORN_SHADER_FRAGMENT, "after");
      if (rb.status || ra.status)
         return;
      EXPECT_EQ(first_buffer_difference(rb.ssbos, ra.ssbos), "") << "fragment " << run;
      EXPECT_EQ(rb.terminated | rb.demoted, ra.terminated | ra.demoted) << "fragment " << run;
      if ((rb.terminated | rb.demoted) & 1)
         continue;
      for (const io_slot_pair &p : outputs)
         EXPECT_EQ(0, memcmp(&rb.outputs[0][p.before * INTERP_IO_SLOT_BYTES],
                             &ra.outputs[0][p.after * INTERP_IO_SLOT_BYTES], INTERP_IO_SLOT_BYTES))
            << "fragment " << run << ": output slot " << p.before << " before, " << p.after
            << " after: " << slot_text(rb.outputs[0], p.before) << " against "
            << slot_text(ra.outputs[0], p.after);
   }
}

class PrepPipelineCorpus : public ::testing::TestWithParam<int> {};

TEST_P(PrepPipelineCorpus, EveryEntryLeavesValidIrAndTheSameResults)
{
   korva_device_info devinfo = backend_devinfo(GetParam(), 0, true, GetParam() >= 80);
   pav_compiler *compiler = pav_compiler_create(nullptr, &devinfo);
   ASSERT_TRUE(compiler);
   compiler->shader_perf_log = record_perf;
   perf_messages.clear();
   for (const corpus_pipeline &p : corpus()) {
      SCOPED_TRACE(p.name);
      std::vector<nir_shader_ir *> irs, originals;
      for (const corpus_stage &s : p.stages) {
         nir_shader_ir *ir = translate(s, compiler);
         ASSERT_TRUE(ir) << "stage " << s.stage;
         irs.push_back(ir);
         originals.push_back(nir_shader_clone(nullptr, ir));
         const pav_nir_compiler_opts opts = {};
         pav_nir_early_lowering(compiler, ir, &opts);
         EXPECT_EQ(nir_test_validate(ir), "") << "early lowering, stage " << s.stage;
      }
      for (size_t i = 0; i + 1 < irs.size(); i++) {
         pav_nir_link_stage_pair(compiler, irs[i], irs[i + 1]);
         EXPECT_EQ(nir_test_validate(irs[i]), "") << "linking, producer " << irs[i]->info.stage;
         EXPECT_EQ(nir_test_validate(irs[i + 1]), "") << "linking, consumer " << irs[i + 1]->info.stage;
      }
      pav_vue_map input_map = {}, patch_map = {}, produced_map = {};
      std::vector<stage_io_record> io(irs.size());
      std::vector<pav_vue_map> input_maps(irs.size()); // the VUE map each stage's inputs follow
      unsigned patch_vertices = 0; // of the control shader's patches
      for (size_t i = 0; i < irs.size(); i++) {
         nir_shader_ir *ir = irs[i];
         const unsigned stage = ir->info.stage;
         nir_shader_collect_info(ir, pav_nir_entry_body(ir));
         alignas(8) uint8_t key[PAV_MAX_PROGRAM_KEY_SIZE] = {};
         pav_nir_specialise_for_key(ir, compiler, (const pav_program_key *)key, 8);
         EXPECT_EQ(nir_test_validate(ir), "") << "specialisation, stage " << stage;
         if (stage == ZORN_SHADER_TESS_CTRL)
            patch_vertices = ir->info.tess.tcs_vertices_out;
         if (stage == ZORN_SHADER_TESS_CTRL)
            pav_vue_map_build_patch(&patch_map, ir->info.outputs_written,
                                    ir->info.patch_outputs_written);
         io[i].inputs_read = ir->info.inputs_read;
         io[i].outputs_written = ir->info.outputs_written;
         input_maps[i] = input_map;
         lower_stage_io(ir, &devinfo, input_map, patch_map, &produced_map, GetParam() == 75 ? 0 : 4);
         EXPECT_EQ(nir_test_validate(ir), "") << "input and output lowering, stage " << stage;
         if (stage != ZORN_SHADER_TESS_CTRL)
            input_map = produced_map;
         pav_nir_late_lowering(ir, compiler, false, 0);
         EXPECT_EQ(nir_test_validate(ir), "") << "late lowering, stage " << stage;
         EXPECT_FALSE(has_phi(ir)) << "stage " << stage;
      }
      // The runs of the last stage before the fragment shader that the interpreter ran.
      graphics_runs producer_runs[3];
      std::vector<uint8_t> patches[3]; // what the lowered control shader wrote
      for (size_t i = 0; i < irs.size(); i++) {
         const unsigned stage = irs[i]->info.stage;
         if (stage != ZORN_SHADER_COMPUTE)
            io_vars_at_locations(originals[i]);
         for (unsigned seed = 1; seed <= 3 && stage == ZORN_SHADER_VERTEX; seed++) {
            SCOPED_TRACE("vertex shader, seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            producer_runs[seed - 1] = expect_same_vue_results(
               originals[i], irs[i], io[i], vertex_input_places(originals[i], io[i]), {}, false, rng);
         }
         for (unsigned seed = 1; seed <= 3 && stage == ZORN_SHADER_TESS_EVAL; seed++) {
            SCOPED_TRACE("tessellation-evaluation shader, seed " + std::to_string(seed));
            std::mt19937 rng(seed + 200);
            // One patch: every lane reads the same inputs at a domain position of its own.
            interp_config config;
            config.vertex_in_io_offset = true; // read by the lowered shader only
            for (unsigned lane = 0; lane < kGraphicsLanes; lane++)
               config.tess_coords.push_back({(float)(lane % 4) / 4, (float)(lane / 4) / 2, 0});
            producer_runs[seed - 1] = expect_same_vue_results(
               originals[i], irs[i], io[i],
               patch_places(originals[i], nir_var_shader_in, patch_map,
                            irs[i]->info.tess.primitive_mode, patch_vertices)
                  .places,
               config, true, rng, patches[seed - 1].empty() ? nullptr : &patches[seed - 1]);
         }
         for (unsigned seed = 1; seed <= 3 && stage == ZORN_SHADER_TESS_CTRL; seed++) {
            SCOPED_TRACE("tessellation-control shader, seed " + std::to_string(seed));
            std::mt19937 rng(seed + 300);
            ASSERT_FALSE(producer_runs[seed - 1].before.empty());
            patches[seed - 1] = expect_same_patch_results(originals[i], irs[i], input_maps[i], patch_map,
                                                          irs[i + 1]->info.tess.primitive_mode,
                                                          producer_runs[seed - 1], rng);
         }
         for (unsigned seed = 1; seed <= 3 && stage == ZORN_SHADER_GEOMETRY; seed++) {
            SCOPED_TRACE("geometry shader, seed " + std::to_string(seed));
            std::mt19937 rng(seed + 400);
            ASSERT_FALSE(producer_runs[seed - 1].before.empty());
            producer_runs[seed - 1] =
               expect_same_geometry_results(originals[i], irs[i], input_maps[i], producer_runs[seed - 1], rng);
         }
         for (unsigned seed = 1; seed <= 3 && stage == ZORN_SHADER_FRAGMENT; seed++) {
            SCOPED_TRACE("fragment shader, seed " + std::to_string(seed));
            std::mt19937 rng(seed + 100);
            const bool after_producer = i > 0 &&
                                        p.stages[i - 1].stage != ZORN_SHADER_TESS_CTRL &&
                                        !producer_runs[seed - 1].before.empty();
            expect_same_fragment_results(originals[i], irs[i],
                                         after_producer ? &producer_runs[seed - 1] : nullptr, rng);
         }
         if (stage == ZORN_SHADER_COMPUTE) {
            for (unsigned seed = 1; seed <= 3; seed++) {
               const interp_config config = compute_config(originals[i], seed);
               const interp_result before = interp_run(originals[i], config);
               const interp_result after = interp_run(irs[i], config);
               ASSERT_EQ(before.status, interp_ok) << before.message;
               ASSERT_EQ(after.status, interp_ok) << after.message;
               ASSERT_EQ(after.ssbos.size(), before.ssbos.size());
               const std::vector<uint8_t> &a = after.ssbos[0].bytes, &b = before.ssbos[0].bytes;
               size_t first_difference = 0;
               while (first_difference < a.size() && first_difference < b.size() &&
                      a[first_difference] == b[first_difference])
                  first_difference++;
               EXPECT_EQ(first_difference, b.size()) << "seed " << seed << ": the buffers differ from byte "
                                                     << first_difference;
            }
         }
         memctx_free(irs[i]);
         memctx_free(originals[i]);
      }
   }
   EXPECT_TRUE(perf_messages.empty()) << perf_messages.front();
   memctx_free(compiler);
}

INSTANTIATE_TEST_SUITE_P(Generations, PrepPipelineCorpus, ::testing::Values(70, 75, 80),
                         [](const ::testing::TestParamInfo<int> &info) {
                            return "gen" + std::to_string(info.param);
                         });

// Linking makes every producer but a tessellation-control shader write its outputs through
// temporaries, which stay as local variables of its body until the next optimisation.
TEST(PrepPipelineLinking, OnlyATessellationControlProducerKeepsItsOutputsShared)
{
   korva_device_info devinfo = backend_devinfo(80, 0, true, true);
   pav_compiler *compiler = pav_compiler_create(nullptr, &devinfo);
   ASSERT_TRUE(compiler);
   struct pair {
      corpus_stage producer, consumer;
      bool temporaries;
   } pairs[] = {
      {CORPUS_STAGE(basic_vert, ZORN_SHADER_VERTEX), CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT), true},
      {CORPUS_STAGE(quads_tesc, ZORN_SHADER_TESS_CTRL), CORPUS_STAGE(quads_tese, ZORN_SHADER_TESS_EVAL), false},
      {CORPUS_STAGE(quads_tese, ZORN_SHADER_TESS_EVAL), CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT), true},
      {CORPUS_STAGE(tri_geom, ZORN_SHADER_GEOMETRY), CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT), true},
   };
   for (const pair &p : pairs) {
      nir_shader_ir *producer = translate(p.producer, compiler);
      nir_shader_ir *consumer = translate(p.consumer, compiler);
      ASSERT_TRUE(producer && consumer);
      const pav_nir_compiler_opts opts = {};
      pav_nir_early_lowering(compiler, producer, &opts);
      pav_nir_early_lowering(compiler, consumer, &opts);
      ASSERT_EQ(nir_seq_list_first(&pav_nir_entry_body(producer)->locals), nullptr);
      pav_nir_link_stage_pair(compiler, producer, consumer);
      EXPECT_EQ(nir_seq_list_first(&pav_nir_entry_body(producer)->locals) != nullptr, p.temporaries)
         << "producer stage " << p.producer.stage;
      EXPECT_EQ(nir_test_validate(producer), "");
      memctx_free(producer);
      memctx_free(consumer);
   }
   memctx_free(compiler);
}

} // namespace
