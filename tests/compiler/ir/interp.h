// An interpreter of the shader IR for tests: it runs a shader's entry function over one
// workgroup of invocations (lanes) on the CPU, so that a pass can be checked by running a
// shader before and after it on the same inputs.
//
// ALU instructions are computed by the constant evaluator (nir_const_eval_alu_opcode), so the
// interpreter shares no arithmetic with the passes it checks. Structured control flow runs
// lanes in lockstep with an active mask per node: an if runs its then list with the lanes whose
// condition holds and its else list with the others; a loop repeats its body until every lane
// has broken out, lanes that continue waiting for the iteration to end. Unstructured bodies
// (gotos) run the lanes waiting at the earliest block, in structured order, first. Phis take
// the source of the block each lane arrived from. Subgroup operations see the lanes of the
// subgroup that execute them together.
//
// Memory: storage and uniform buffers are byte arrays keyed by descriptor set, binding and
// array element, whose descriptors take the shape of a chosen address format; shared memory, push constants, global memory (at addresses the caller
// chooses), scratch and the shader's constant data are byte arrays too. Variables of the other
// modes get storage of their own (per lane for the per-invocation modes). Shader inputs and
// outputs are per-lane blocks of 16-byte slots, addressed by driver location for variables and
// by base plus offset for IO intrinsics.
//
// The run stops, with a message naming the cause, on anything it cannot execute faithfully: an
// intrinsic or texture operation it does not know (named), an access out of bounds, a value
// read on a path that never defined it, a barrier reached by only some lanes, or a step limit.
// It never guesses a result.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"

inline constexpr unsigned INTERP_MAX_LANES = 64;
// Bytes of one input or output slot, and slots per lane.
inline constexpr unsigned INTERP_IO_SLOT_BYTES = 16;
inline constexpr unsigned INTERP_IO_SLOTS = 128;

// A buffer bound at (set, binding, element). Storage buffers are written back into the
// result; uniform buffers are read only.
struct interp_buffer {
   uint32_t set = 0;
   uint32_t binding = 0;
   uint32_t element = 0;
   std::vector<uint8_t> bytes;
};

// Global memory at a fixed address.
struct interp_global_region {
   uint64_t address = 0;
   std::vector<uint8_t> bytes;
};

// A texture of the fake texture unit: 32-bit texels of four components (raw bits, read as the
// instruction's result kind), level 0 first, each level x fastest, then y, z and layer. Every
// level halves width, height and depth (at least 1). Filtering is nearest (the nearest level
// too); coordinates clamp to the edge; a projector divides the coordinate and the comparator.
//
// Sampling lookups choose their level from the LOD: explicit, from the gradients of a txd, or
// implicit from the coordinate's differences across each 2x2 quad of lanes (bit 0 of the lane
// horizontal, bit 1 vertical) in stages with derivatives, else 0; a bias adds to it and a
// minimum LOD bounds it. Rectangle lookups read unnormalised coordinates. A cube texture has
// six square faces per cube as its layers (+x, -x, +y, -y, +z, -z); a direction picks the face
// of its largest magnitude (z before y before x on ties). A 16-bit float result holds the
// texels' floats rounded to half precision; a sparse result's last component is the
// configuration's residency code.
//
// With fragment masks the texture is multisampled: each pixel (x fastest, then y, then layer)
// has eight physical samples of one texel instead, or sixteen whose masks take a second word;
// a multisample fetch of sample s reads physical sample (mask >> 4s) & 7 (& 15 of the 64-bit
// mask with sixteen samples), a fragment fetch physical sample s itself. The multisample-control
// fetch (txf_ms_mcs_korva) answers the pixel's mask words (low word, high word, 0, 0).
//
// A buffer texture (sampler dimension BUF) is a row of width texels; a fetch of an index
// outside it reads zero.
struct interp_texture {
   uint32_t set = 0;
   uint32_t binding = 0;
   uint32_t element = 0;
   uint32_t width = 1, height = 1, depth = 1, layers = 1, levels = 1;
   std::vector<uint32_t> texels; // 4 words per texel
   // The plane of a multi-planar texture a plane source selects.
   uint32_t plane = 0;
   // The sampler's LOD bias (what a lod_bias query answers).
   float lod_bias = 0;
   std::vector<uint32_t> fragment_masks; // one per pixel of a multisampled texture
   // Physical samples per pixel of a multisampled texture: 8, or 16 with the masks' high words
   // (one per pixel; missing ones are 0).
   uint32_t samples = 8;
   std::vector<uint32_t> fragment_masks_high;
};

// The texel addressing of the fake texture unit, for other interpreters reading the same
// textures. A level's size (each axis halved per level, at least 1) and the index of its first
// texel; the four words of a texel of a level (x, y, z, layer); and the physical samples of a
// multisampled texture's pixel with its fragment mask (the high word above the low one). A
// texel beyond the tables stops the run (interp_fail).
struct interp_texture_level {
   uint32_t w, h, d;
   size_t first;
};
interp_texture_level interp_texture_level_of(const interp_texture &t, uint32_t level);
const uint32_t *interp_texture_texel(const interp_texture &t, uint32_t level, int64_t x, int64_t y,
                                     int64_t z, int64_t layer);
const uint32_t *interp_texture_ms_pixel(const interp_texture &t, int64_t x, int64_t y,
                                        int64_t layer, uint64_t *mask);

// One slot of a stage's binding table: the buffer or texture bound at (set, binding, element)
// that a plain index reaches once descriptor accesses are table indices.
struct interp_table_slot {
   uint32_t set = 0;
   uint32_t binding = 0;
   uint32_t element = 0;
};

// An image of the fake image unit, named by its index in interp_config::images (the binding
// form of the image intrinsics) or, for the deref form, by the set, binding and array element
// of the image variable its deref reaches. Each pixel (x fastest, then y, then layer) has a
// fragment mask and eight physical samples of one 32-bit texel of four components. A
// multisample load of sample s reads physical sample (mask >> 4s) & 7, or physical sample s
// itself when the load is marked as reading through the mask already; samples are identical
// when the mask is 0. The size of a cube image counts cubes, six layers each.
//
// The deref form (the storage images a front end emits) addresses level 0 only: the depth
// slices of a 3D image and the faces of a cube are its layers; sample s is physical sample s of
// an image without fragment masks, else the one its mask names. A component of 32 bits or less
// is one texel word (its low bits); a 64-bit component is two words, low first. Stores and
// atomics write the image, which the result returns; every texel is resident (a sparse load's
// residency code is 0).
//
// An image may instead live in memory, as a surface layout places it (memory.enabled): its
// deref-form loads, stores and atomics then read and write the texel's bytes at the offset that
// texel_offset gives (the caller's surface layout), as unsigned channels of the widths in
// typed_bits, lowest bits first (the format a typed surface message accesses it with); the back
// end's image_deref_load_param_korva reads field base of the 14 parameter words, and its raw
// loads and stores move 32-bit words at a byte offset of the memory. An image that is not bound
// (memory.bound false) reads zeros and ignores writes, as a null surface does.
struct interp_image_memory {
   bool enabled = false;
   bool bound = true;
   std::vector<uint8_t> bytes;
   std::function<uint64_t(uint32_t x, uint32_t y, uint32_t layer)> texel_offset;
   uint32_t typed_bits[4] = {};
   uint32_t param[14] = {}; // offset[2], size[3], stride[4], tiling[3], swizzling[2]
};

struct interp_image {
   uint32_t width = 1, height = 1, layers = 1, samples = 1;
   std::vector<uint32_t> fragment_masks; // one per pixel
   std::vector<uint32_t> texels;         // 8 physical samples of 4 words per pixel
   uint32_t set = 0, binding = 0, element = 0;
   uint32_t levels = 1;
   // What the format and channel-order queries answer.
   uint32_t channel_data_type = 0, channel_order = 0;
   interp_image_memory memory;
};

// The pixel a fragment lane stands at.
struct interp_lane_pixel {
   uint32_t x = 0, y = 0;
};

struct interp_config {
   uint32_t workgroup_size[3] = {1, 1, 1};
   uint32_t workgroup_id[3] = {0, 0, 0};
   uint32_t num_workgroups[3] = {1, 1, 1};
   // Lanes per subgroup (a power of two); 0 takes the whole workgroup as one subgroup.
   uint32_t subgroup_size = 0;
   std::vector<interp_buffer> ssbos;
   std::vector<interp_buffer> ubos;
   std::vector<interp_global_region> globals;
   std::vector<interp_texture> textures;
   // The binding table: a plain buffer index or texture index n (below its size) reaches the
   // buffer or texture of slot n. Empty: a plain index names a binding of set 0.
   std::vector<interp_table_slot> binding_table;
   std::vector<interp_image> images;
   std::vector<uint8_t> push_constants;
   // Shared memory of the workgroup (its size is the size of this array).
   std::vector<uint8_t> shared;
   // Scratch bytes per lane (0: the shader's scratch size).
   uint32_t scratch_size = 0;
   // Per-lane input blocks (INTERP_IO_SLOTS slots of 16 bytes), by lane; missing lanes are 0.
   std::vector<std::vector<uint8_t>> inputs;
   // Fragment lanes: the pixel each lane stands at (what the pixel and fragment coordinates
   // read) and the sample it shades (load_sample_id), by lane. Lanes beyond lane_pixels stand
   // at (lane % 8 + 1, lane / 8 + 2); lanes beyond lane_sample_ids shade sample 0.
   std::vector<interp_lane_pixel> lane_pixels;
   std::vector<uint32_t> lane_sample_ids;
   // Tessellation-evaluation lanes: the domain position each lane reads (load_tess_coord and
   // its xy form), by lane; lanes beyond it stand at (0, 0, 0).
   std::vector<std::array<float, 3>> tess_coords;
   // Arrayed inputs and outputs whose base and offset already count their vertex (a back
   // end's own layout of per-vertex data): the vertex operand adds nothing to the address.
   bool vertex_in_io_offset = false;
   // unit_test_divergent_input: by base, one value per lane (components at 8 bytes each).
   std::map<uint32_t, std::vector<std::vector<uint64_t>>> divergent_inputs;
   // unit_test_uniform_input: by base, the components.
   std::map<uint32_t, std::vector<uint64_t>> uniform_inputs;
   // The address format (nir_addr_format) in which load_vulkan_descriptor hands out buffer
   // addresses and in which casts of such values are read: index and offset by default.
   uint32_t buffer_address_format = 5;
   // Variable modes whose variables live at their driver location in the memory of their mode
   // (shared memory, the lane's scratch, the constant data) instead of storage of their own:
   // the layout explicit memory access assumes.
   uint32_t explicit_var_modes = 0;
   // Inputs and outputs start at their variable's first component within the slot (4 bytes a
   // component), as a variable split into components expects; off, every IO variable starts at
   // its slot.
   bool io_first_component = false;
   uint64_t max_steps = 2000000;
   // A data move (shuffle, read, swizzle) reading a lane that does not execute it, or no lane
   // at all, gives an arbitrary value made from the lane numbers, as hardware gives some value;
   // off, such a read stops the run.
   bool inactive_lane_reads_garbage = false;
   // Records, per value and dynamic instance, whether lanes executing it together disagreed
   // (see interp_result::disagreeing_values).
   bool record_disagreement = false;
   // The residency code that every sparse texture operation and sparse image load returns as its
   // last component: one bit per invocation of the subgroup, which is_sparse_texels_resident
   // reads at the invocation's own position.
   uint32_t sparse_residency_code = 0;
   // A barycentric model of fragment interpolation, used when interp_planes is not empty:
   // load_barycentric_at_sample of sample s gives the lane's position of that sample,
   // sample_positions[lane][s] (x then y; a missing one is the pixel centre, 0.5, 0.5),
   // load_barycentric_sample the position of the lane's own sample, load_barycentric_pixel and
   // load_barycentric_centroid the pixel centre, load_barycentric_at_offset the centre moved by
   // its two signed integer components in sixteenths of a pixel, and
   // load_interpolated_input of slot n (base plus offset), component c, gives a x + b y + d at
   // that position with interp_planes[n][c] = {a, b, d} (missing planes give 0).
   std::vector<std::vector<std::array<float, 2>>> sample_positions;
   std::map<uint32_t, std::vector<std::array<float, 3>>> interp_planes;
   // Tessellation-control lanes: the invocations of one patch. They share one output block,
   // the patch's memory (per-vertex outputs at their vertex's slots, patch outputs once), so
   // what one invocation stores the others read; result.outputs gives that block for every
   // lane. Lanes run in lockstep, so a barrier that all of them reach orders their accesses.
   bool shared_outputs = false;
   // What load_invocation_id gives each lane (by lane; beyond it the lane's number), what
   // load_patch_vertices_in gives, and the thread's tessellation configuration word that
   // load_tess_config_korva reads.
   std::vector<uint32_t> invocation_ids;
   uint32_t patch_vertices_in = 0;
   uint32_t tess_config = 0;
   // Per-vertex inputs read from vertex URB entries (a back end's layout of the inputs of
   // tessellation control and geometry): vertex_inputs[lane][v] is the block of vertex v that
   // the lane reads, and load_per_vertex_input of vertex v reads it at slot base + offset. A
   // vertex beyond the lane's blocks stops the run. Empty: per-vertex inputs are read from the
   // lane's input block.
   std::vector<std::vector<std::vector<uint8_t>>> vertex_inputs;
};

// What a geometry lane emitted. A vertex: its stream, the vertex count the shader passed with
// it (-1 for emit_vertex, which passes none) and the lane's output block when it was emitted. The
// end of a primitive: its stream, the vertices the lane had emitted on that stream by then, and
// the vertex count passed (-1 for end_primitive). The counts set_vertex_and_primitive_count
// gave for a stream.
struct interp_emitted_vertex {
   uint32_t stream = 0;
   int64_t counter = -1;
   std::vector<uint8_t> outputs;
};
struct interp_primitive_end {
   uint32_t stream = 0;
   uint32_t vertices = 0;
   int64_t counter = -1;
};
struct interp_vertex_counts {
   uint32_t stream = 0;
   uint64_t vertices = 0, primitives = 0;
};
struct interp_geometry_lane {
   std::vector<interp_emitted_vertex> vertices;
   std::vector<interp_primitive_end> ends;
   std::vector<interp_vertex_counts> counts;
};

enum interp_status {
   interp_ok = 0,
   // The shader did something the interpreter cannot execute (the message says what).
   interp_stopped = 1,
};

struct interp_result {
   interp_status status = interp_ok;
   std::string message;
   std::vector<interp_buffer> ssbos;
   std::vector<interp_global_region> globals;
   std::vector<uint8_t> shared;
   // The images as the run left them (in the order of interp_config::images).
   std::vector<interp_image> images;
   // Per lane: the output block.
   std::vector<std::vector<uint8_t>> outputs;
   // By lane, once any lane emitted a vertex or ended a primitive (empty otherwise).
   std::vector<interp_geometry_lane> geometry;
   // unit_test_output: by base, per lane, every component written, in order.
   std::map<uint32_t, std::vector<std::vector<uint64_t>>> unit_outputs;
   // Lanes that ended by terminate or halt, and lanes demoted to helpers.
   uint64_t terminated = 0;
   uint64_t demoted = 0;
   // With record_disagreement: the indices of the entry body's values that took different
   // values in two lanes executing one dynamic instance of their instruction together.
   std::vector<uint32_t> disagreeing_values;
   // The values of the entry body that were executed at all.
   std::vector<uint32_t> executed_values;
   uint64_t steps = 0;
};

// The pixel a fragment lane stands at under the configuration.
inline interp_lane_pixel interp_pixel_of_lane(const interp_config &config, unsigned lane)
{
   if (lane < config.lane_pixels.size())
      return config.lane_pixels[lane];
   return {lane % 8 + 1, lane / 8 + 2};
}

// Runs the shader's entry function over one workgroup (lanes: the product of the workgroup
// size, at most INTERP_MAX_LANES).
interp_result interp_run(nir_shader_ir *shader, const interp_config &config);

// The first difference between two results, as text ("" when they agree): a unit-test output
// or an output slot names the lane and the two values, a buffer the byte offset. Emitted
// vertices (stream and outputs) and primitive ends are compared too, not the counts passed.
std::string interp_compare(const interp_result &a, const interp_result &b);

// ---- Differential mode ----------------------------------------------------------------------

// Makes a copy of a shader under a memory context (nir_shader_clone unless a test needs another).
typedef std::function<nir_shader_ir *(void *mem_ctx, nir_shader_ir *shader)> interp_clone_fn;

struct interp_differential {
   // Empty when every run agreed; otherwise what differed, and in which run.
   std::string difference;
   // Validator findings on the transformed clone ("" when valid).
   std::string validation;
   // Runs in which both shaders ran to the end and were compared.
   unsigned compared_runs = 0;
};

// Runs the shader, clones it (under mem_ctx), applies the transformation to the clone, and
// runs both on `runs` random inputs: each run fills every buffer, the push constants, shared
// memory, the inputs and the unit-test inputs of the template with random bytes of the seed.
// Inputs on which the original stops are skipped; the clone stopping where the original did
// not is a difference.
interp_differential interp_check_transform(nir_shader_ir *shader, void *mem_ctx,
                                           const interp_clone_fn &clone,
                                           const std::function<void(nir_shader_ir *)> &transform,
                                           const interp_config &config_template, unsigned runs,
                                           uint64_t seed);

// The same with the IR's own cloning.
interp_differential interp_check_transform(nir_shader_ir *shader, void *mem_ctx,
                                           const std::function<void(nir_shader_ir *)> &transform,
                                           const interp_config &config_template, unsigned runs,
                                           uint64_t seed);

// Fills the template's inputs with random bytes (what interp_check_transform does per run).
interp_config interp_randomise(const interp_config &config_template, uint64_t seed);
