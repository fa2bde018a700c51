// The interpreter's state, shared by its sources (control flow and ALU, memory, intrinsics,
// textures).
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "interp.h"

// A run stops by throwing this; interp_run turns it into the result's message.
struct interp_stop {
   std::string message;
};

[[noreturn]] void interp_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

typedef uint64_t interp_mask;

// Addresses of memory the interpreter owns have bit 63 set, the region number in bits 40-62
// and the offset in bits 0-39; other addresses are global memory.
inline constexpr uint64_t INTERP_REGION_TAG = 1ull << 63;
inline constexpr unsigned INTERP_REGION_SHIFT = 40;
inline constexpr uint64_t INTERP_OFFSET_MASK = (1ull << INTERP_REGION_SHIFT) - 1;

struct interp_region {
   std::vector<uint8_t> *bytes; // storage (owned by the machine or the caller's copy)
   const char *what;
   bool read_only;
   // The variable a region of an opaque variable stands for, or null.
   const nir_variable *var;
};

// One activation of a function body.
struct interp_frame {
   nir_func_body *impl = nullptr;
   interp_frame *caller = nullptr;
   const nir_call_insn *call = nullptr;
   // Per value index: the offset of its first slot (lanes * components slots).
   std::vector<uint32_t> offsets;
   std::vector<nir_const_slot> slots;
   std::vector<interp_mask> defined;
   // Per lane: the block it executed last (for phis).
   nir_bblock *pred[INTERP_MAX_LANES] = {};
   // Lanes that returned from this activation.
   interp_mask returned = 0;
   // Registers (decl_reg values): storage per lane.
   std::unordered_map<const nir_value *, std::vector<nir_const_slot>> regs;
   // Regions of the function_temp variables of this activation: first region per variable.
   std::unordered_map<const nir_variable *, uint32_t> local_regions;
};

struct interp_loop_ctx {
   interp_mask broken = 0;
   interp_mask continued = 0;
};

struct interp_machine {
   nir_shader_ir *shader = nullptr;
   const interp_config *config = nullptr;
   interp_result *result = nullptr;
   unsigned lanes = 1;
   unsigned subgroup_size = 1;
   interp_mask all = 1;
   // Lanes still running (not terminated or halted).
   interp_mask alive = 1;
   interp_mask helpers = 0;
   uint32_t fp_mode = 0;
   uint64_t steps = 0;

   std::vector<interp_region> regions;
   std::vector<std::unique_ptr<std::vector<uint8_t>>> owned;
   // First region of each variable of the shader's list (per-lane variables own one per lane).
   std::unordered_map<const nir_variable *, uint32_t> var_regions;
   std::vector<uint32_t> input_regions, output_regions, scratch_regions;
   // Per lane, the regions of its input vertices (interp_config::vertex_inputs).
   std::vector<std::vector<uint32_t>> vertex_input_regions;
   uint32_t shared_region = 0, push_region = 0, constant_region = 0;
   // Buffers by (set, binding, element).
   std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> ssbo_regions, ubo_regions;

   interp_frame *entry_frame = nullptr;
   std::vector<interp_loop_ctx *> loops;
   // Per value index of the entry body, with record_disagreement.
   std::vector<uint8_t> disagreed, executed;
};

// ---- Values (interp.cpp) ---------------------------------------------------------------------

nir_const_slot *interp_slots(interp_frame *f, const nir_value *v, unsigned lane);
// The operand's value in a lane; stops when the lane never defined it.
const nir_const_slot *interp_read(interp_frame *f, const nir_value *v, unsigned lane);
uint64_t interp_read_u64(interp_frame *f, const nir_value *v, unsigned lane, unsigned comp);
// Marks the value defined in the lanes (after its slots were written).
void interp_define(interp_machine *m, interp_frame *f, const nir_value *v, interp_mask lanes);
// A slot masked to its bit size (1-bit values as 0 or 1).
uint64_t interp_slot_bits(nir_const_slot s, unsigned bit_size);
nir_const_slot interp_slot_of_bits(uint64_t bits, unsigned bit_size);
// Calls the constant evaluator for one lane.
void interp_eval_alu(interp_machine *m, uint32_t op, nir_const_slot *dst, unsigned num_components,
                     unsigned bit_size, const nir_const_slot *const *srcs);
void interp_run_body(interp_machine *m, interp_frame *f, interp_mask mask);
std::unique_ptr<interp_frame> interp_new_frame(interp_machine *m, nir_func_body *impl);
inline unsigned interp_popcount(interp_mask m)
{
   return (unsigned)__builtin_popcountll(m);
}
#define INTERP_FOREACH_LANE(lane, mask)                                                        \
   for (interp_mask _m = (mask); _m; _m &= _m - 1)                                             \
      if (unsigned lane = (unsigned)__builtin_ctzll(_m); true)

// ---- Memory (interp_memory.cpp) ---------------------------------------------------------------

void interp_memory_setup(interp_machine *m);
void interp_memory_collect(interp_machine *m);
uint32_t interp_add_region(interp_machine *m, std::vector<uint8_t> *bytes, const char *what,
                           bool read_only, const nir_variable *var = nullptr);
uint32_t interp_new_region(interp_machine *m, size_t size, const char *what,
                           const nir_variable *var = nullptr);
inline uint64_t interp_region_address(uint32_t region, uint64_t offset)
{
   return INTERP_REGION_TAG | (uint64_t)region << INTERP_REGION_SHIFT | offset;
}
// Reads or writes bytes at an address; stops when out of bounds (or writing read-only memory).
void interp_mem_read(interp_machine *m, uint64_t address, void *out, size_t size);
void interp_mem_write(interp_machine *m, uint64_t address, const void *in, size_t size);
// Loads / stores num_components values of bit_size at an address (components packed at their
// byte size; 1-bit values occupy 4 bytes, 0 or 1).
void interp_load_values(interp_machine *m, uint64_t address, nir_const_slot *out,
                        unsigned num_components, unsigned bit_size);
void interp_store_values(interp_machine *m, uint64_t address, const nir_const_slot *in,
                         unsigned num_components, unsigned bit_size, uint32_t write_mask);
void interp_exec_deref(interp_machine *m, interp_frame *f, nir_deref_insn *d, interp_mask mask);
// The region that backs a variable in a lane (regions are made on first use).
uint32_t interp_var_region(interp_machine *m, interp_frame *f, const nir_variable *var,
                           unsigned lane);
uint64_t interp_buffer_address(interp_machine *m, uint64_t handle, bool ssbo);
// The value an atomic operation leaves in memory that held old (swap: compare-and-swap of
// compare against old, data the new value).
nir_const_slot interp_atomic_result(interp_machine *m, unsigned atomic_op, unsigned bit_size,
                                    nir_const_slot old, nir_const_slot data,
                                    nir_const_slot compare, bool swap);
// Memory intrinsics; false when the intrinsic is not one of them.
bool interp_exec_memory_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                  interp_mask mask);
// The image intrinsics of the binding form (interp_image.cpp); false for any other intrinsic.
bool interp_exec_image_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                 interp_mask mask);
// The image intrinsics of the deref form (interp_image_deref.cpp): loads, sparse loads,
// stores, atomics and queries of the images bound at a variable's set and binding; false for
// any other intrinsic.
bool interp_exec_image_deref_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                       interp_mask mask);
// Byte size of a type's storage and of its step strides (natural layout where the type has no
// explicit one; IO variables in 16-byte slots).
uint64_t interp_type_size(const glsl_type *type, bool io);

// Cooperative-matrix intrinsics (interp_cmat.cpp); false for any other intrinsic. Every lane
// holds a whole matrix, rows x columns elements in row-major order.
bool interp_exec_cmat_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                interp_mask mask);
uint64_t interp_cmat_size(const glsl_type *type);

// ---- Tessellation-control patches and geometry output (interp_patch.cpp, interp_geometry.cpp)

// Makes the lanes share their output block and the input vertices regions of their own; after
// a run, copies the shared block to every lane's result.
void interp_patch_setup(interp_machine *m);
void interp_patch_collect(interp_machine *m);
// The invocation id and the input patch's vertex count; false for any other system value.
bool interp_patch_system_value(const interp_machine *m, uint32_t intrinsic, unsigned lane,
                               uint64_t *value);
// The configuration word and per-vertex inputs from vertex blocks; false for any other
// intrinsic (and per-vertex inputs without vertex blocks).
bool interp_exec_patch_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                 interp_mask mask);
// Vertex emission, primitive ends and the final counts; false for any other intrinsic.
bool interp_exec_geometry_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                    interp_mask mask);

// ---- Intrinsics and textures ------------------------------------------------------------------

void interp_exec_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                           interp_mask mask);
void interp_exec_tex(interp_machine *m, interp_frame *f, nir_tex_insn *tex, interp_mask mask);
// The texture intrinsics (load_texture_scale, is_sparse_texels_resident,
// sparse_residency_code_and); false for any other.
bool interp_exec_texture_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                   interp_mask mask);
// The lanes of the subgroup of a lane.
interp_mask interp_subgroup_lanes(const interp_machine *m, unsigned lane);
