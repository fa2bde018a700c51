// Passes that give memory and IO their final shape: explicit layouts of variables, inputs and
// outputs as IO intrinsics, deref-based memory access lowered to explicit addresses, built-in
// values read as inputs, inferred access qualifiers, and the clip and cull distance arrays.
#pragma once

#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/opt/nir_io_operands.h"

// ---- Inputs and outputs -------------------------------------------------------------------------

// Bits of the variable record that IO lowering reads.
inline constexpr uint8_t NIR_VAR_FB_FETCH = 0x10;    // layout_flags: framebuffer-fetch output
inline constexpr uint8_t NIR_VAR_BINDLESS = 0x20;    // layout_flags
inline constexpr uint8_t NIR_VAR_PER_VIEW = 0x80;    // view_flags
inline constexpr uint8_t NIR_VAR_PER_PRIMITIVE = 0x1; // vertex_flags
inline constexpr uint8_t NIR_VAR_PER_VERTEX = 0x2;   // vertex_flags: strict explicit interpolation

// The variable is indexed per vertex (or per primitive, or per view) by its outermost array.
bool nir_io_var_is_per_vertex_array(const nir_variable *var, unsigned stage);

// Options of nir_pass_io_vars_to_intrinsics.
inline constexpr uint32_t nir_io_split_64bit = 0x1;
// As nir_io_split_64bit, and vertex inputs of two-slot types read their halves as high_dvec2 0
// and 1 of one slot.
inline constexpr uint32_t nir_io_split_64bit_dual_slot = 0x2;
// Fragment inputs go through barycentrics and the interpolation intrinsics are lowered.
inline constexpr uint32_t nir_io_lower_fs_interp = 0x4;

// The slots a type occupies, in the caller's unit.
typedef uint32_t (*nir_io_type_size_fn)(const glsl_type *type, bool bindless);

// Loads, stores and interpolations of variables of the modes (inputs, outputs, uniforms,
// pixel-local storage) become IO intrinsics.
bool nir_pass_io_vars_to_intrinsics(nir_shader_ir *shader, uint32_t modes,
                                    nir_io_type_size_fn type_size, uint32_t options);
struct nir_io_lower_state;
uint32_t nir_io_var_slot_count(const nir_io_lower_state *state, const nir_variable *var);

// ---- Explicit variable layout ------------------------------------------------------------------

// Gives every variable of the modes an explicit type and a byte offset (driver_location) in the
// memory of its mode, and stores each memory's size in the shader.
bool nir_pass_assign_explicit_types(nir_shader_ir *shader, uint32_t modes,
                                    glsl_size_align_cb size_align);
// One mode over one variable list; true when the list holds a variable of that mode.
bool nir_assign_explicit_var_offsets(nir_shader_ir *shader, nir_seq_list *vars, uint32_t mode,
                                     glsl_size_align_cb size_align);

// ---- Explicit memory access -------------------------------------------------------------------

// Loads, stores, atomics and the other deref uses of the modes become accesses through
// explicit addresses in the format.
bool nir_pass_explicit_io(nir_shader_ir *shader, uint32_t modes, nir_addr_format format);
// The same for robust buffer access: the buffer offsets saturate instead of wrapping at 32 bits
// (nir_explicit_io_deref_address_saturating), so that an index far past the end stays out of
// bounds.
bool nir_pass_explicit_io_saturating(nir_shader_ir *shader, uint32_t modes, nir_addr_format format);
// One deref access given the address that stands for its deref; the access is removed.
void nir_explicit_io_lower_access(nir_build_ctx *b, nir_intrinsic_insn *in, nir_value *address,
                                  nir_addr_format format);

// The address an access uses and the shift its offset operand is pre-divided by (0: bytes).
void nir_access_address(nir_access_address_result *result, nir_build_ctx *b,
                        nir_intrinsic_insn *in, nir_value *base, nir_addr_format format,
                        uint32_t byte_offset, uint32_t align_mul, uint32_t align_offset);
nir_value *nir_explicit_io_emit_load(nir_build_ctx *b, nir_intrinsic_insn *in, nir_value *address,
                                     unsigned shift, nir_addr_format format, uint32_t modes,
                                     uint32_t align_mul, uint32_t align_offset,
                                     unsigned num_components);
void nir_explicit_io_emit_store(nir_build_ctx *b, nir_intrinsic_insn *in, nir_value *address,
                                unsigned shift, nir_addr_format format, uint32_t modes,
                                uint32_t align_mul, uint32_t align_offset, nir_value *value,
                                uint32_t write_mask);
nir_value *nir_explicit_io_emit_atomic(nir_build_ctx *b, nir_intrinsic_insn *in,
                                       nir_value *address, unsigned shift, nir_addr_format format,
                                       uint32_t modes);

// ---- Built-in values as inputs -------------------------------------------------------------------

// Selection bits of nir_pass_sysvals_to_inputs.
inline constexpr uint8_t nir_sysval_input_frag_coord = 0x1;
inline constexpr uint8_t nir_sysval_input_front_face = 0x2;
inline constexpr uint8_t nir_sysval_input_point_coord = 0x4;
inline constexpr uint8_t nir_sysval_input_layer_id = 0x8;
inline constexpr uint8_t nir_sysval_input_view_index = 0x10;
inline constexpr uint8_t nir_sysval_input_primitive_id = 0x20;

// System-value variables of the view index read the device index instead.
bool nir_pass_view_index_from_device_index(nir_shader_ir *shader);
// Every fragment position read gets the sample position (or pixel centre) added.
bool nir_pass_frag_coord_add_sample_pos(nir_shader_ir *shader);
// The selected system values become shader inputs at fixed varying slots.
bool nir_pass_sysvals_to_inputs(nir_shader_ir *shader, const uint8_t *selection);

// ---- Access-qualifier inference ------------------------------------------------------------------

// Option bit: the buffer class and the image class count as one.
inline constexpr uint8_t nir_infer_access_merge_classes = 0x1;
bool nir_pass_infer_access(nir_shader_ir *shader, const uint8_t *options);
struct nir_access_infer_ctx;
// Infers one access of a memory mode (buffer class or image class; a global access counts both
// classes); true when its access index changed.
bool nir_access_infer_intrinsic(nir_access_infer_ctx *state, nir_intrinsic_insn *in, uint32_t mode,
                                bool buffer, bool global);

// ---- Transform feedback --------------------------------------------------------------------------

// Replaces the shader's transform-feedback record with one gathered from its decorated outputs;
// with an out pointer also lists the captured varyings (under mem_ctx). Without decorated
// outputs nothing changes.
void nir_gather_xfb_info(nir_shader_ir *shader);
void nir_gather_xfb_info_with_varyings(nir_shader_ir *shader, void *mem_ctx,
                                       nir_xfb_varyings_info **varyings);
// Adds the entries of one type at the running location and offset.
void nir_xfb_add_var_outputs(nir_xfb_info *info, nir_xfb_varyings_info *varyings,
                             const nir_variable *var, unsigned buffer, uint32_t *location,
                             uint32_t *offset, const glsl_type *type, bool varying_added);

// ---- Clip and cull distances -----------------------------------------------------------

bool nir_pass_combine_clip_cull(nir_shader_ir *shader);
bool nir_combine_clip_cull_vars(nir_shader_ir *shader, uint32_t mode);
void nir_shader_gather_clip_cull_sizes(nir_shader_ir *shader);
