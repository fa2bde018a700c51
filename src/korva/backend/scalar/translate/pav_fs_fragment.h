// The fragment stage of the scalar back end: the program data that does not depend on the
// dispatch width, the interpolation prologue and the payload reads behind it, the sample index,
// layer and pixel-interpolator messages, the intrinsics only fragment shaders have, the alpha
// test, the framebuffer writes that end the thread and the replicated-colour clear program.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

class pav_fs_visitor;
struct pav_vue_map;
struct korva_device_info;

// The bits of the run-time multisampling flags word (the uniform msaa_flags_param names).
inline constexpr uint32_t PAV_MSAA_FLAG_MULTISAMPLE_FBO = 1u << 1;
inline constexpr uint32_t PAV_MSAA_FLAG_PERSAMPLE_INTERP = 1u << 8;

// The align1 predicate codes of the vertical all-of both flags and of any channel of a quad.
inline constexpr uint8_t PAV_PREDICATE_ALIGN1_ALLV = 3;
inline constexpr uint8_t PAV_PREDICATE_ALIGN1_ANY4H = 6;

// The barycentric mode classes and the two centroid modes.
inline constexpr uint32_t PAV_BARYCENTRIC_PERSPECTIVE_MODES = 0x07;
inline constexpr uint32_t PAV_BARYCENTRIC_NONPERSPECTIVE_MODES = 0x38;
inline constexpr uint32_t PAV_BARYCENTRIC_CENTROID_MODES = 0x12;

// ---- Program data ----------------------------------------------------------------------------

// Fills the fragment program data that holds for every dispatch width: the features the shader
// uses, its depth and stencil output modes, per-sample dispatch, the barycentric modes and which
// attribute every read varying occupies.
void pav_fs_populate_fragment_prog_data(const korva_device_info *devinfo, const nir_shader_ir *shader,
                                        const pav_fs_program_key *key,
                                        pav_fragment_program_info *prog_data);

// ---- Interpolation set-up --------------------------------------------------------------------

// A value of n components of type that the payload holds at the pair of register numbers (one
// per 16-channel half): the fixed register up to 16 channels, assembled from both halves at 32;
// BAD when the first number is 0.
pav_scalar_reg pav_fs_fetch_payload_reg(const pav_scalar_builder *b, const uint8_t regs[2],
                                        unsigned type, unsigned n);
// The barycentric coordinates of one mode as all x values, then all y values; BAD when absent.
pav_scalar_reg pav_fs_fetch_barycentric_reg(const pav_scalar_builder *b, const uint8_t regs[2]);
// f0.0 = whether the run-time multisampling flags word has the bit.
void pav_fs_test_msaa_flag(const pav_scalar_builder *b, const pav_fragment_program_info *prog_data,
                           uint32_t flag);
// The prologue before translation: pixel centres, source depth, the per-sample fix-up of the
// barycentric payload and the barycentric registers of every mode (generation 6 on, and 4-5).
void pav_fs_setup_interp_gen6(pav_fs_visitor *v);
void pav_fs_setup_interp_gen4(pav_fs_visitor *v);
// Setup value comp (0 the x delta, 1 the y delta, 3 the constant) of channel `channel` (the
// component) of an input's attribute, read by every channel: each component's four setup
// values are 16 bytes of the attribute's setup data, as a plane instruction reads them.
pav_scalar_reg pav_fs_interp_reg(pav_fs_visitor *v, const pav_scalar_builder *b, unsigned location,
                                 unsigned channel, unsigned comp);
// The interpolation mode of every input setup slot, from the previous stage's VUE map.
void pav_fs_compute_interp_modes(const pav_vue_map *vue_map, const nir_shader_ir *shader,
                                 pav_fragment_program_info *prog_data);
// Moves interpolation at the pixel, centroid or sample into the entry block; progress.
bool pav_nir_move_interp_to_top(nir_shader_ir *shader);

// ---- Sample mask and message control ---------------------------------------------------------

// pav_fs_sample_mask_reg and pav_fs_predicate_on_sample_mask: pav_scalar_passes.h.
// The whole program of a replicated-colour clear of the key's colour regions.
void pav_fs_emit_repclear_shader(pav_fs_visitor *v);

// ---- Sample, layer, interpolator and output registers ----------------------------------------

// Per channel the sample it shades (UD).
pav_scalar_reg pav_fs_sample_id_setup(pav_fs_translation_state *s);
// The render-target array index (UD; the immediate 0 before generation 6).
pav_scalar_reg pav_fs_render_target_array_index(const pav_scalar_builder *b);
// One pixel-interpolator message (interp_sample, interp_shared_offset or
// interp_per_slot_offset) writing two floats per channel.
pav_scalar_insn *pav_fs_emit_interpolator_send(const pav_scalar_builder *b, unsigned opcode,
                                               const pav_scalar_reg &dst, const pav_scalar_reg &src,
                                               const pav_scalar_reg &desc,
                                               const pav_scalar_reg &flag_reg,
                                               unsigned interp_mode);

// ---- Fragment intrinsics ---------------------------------------------------------------------

// The intrinsics of fragment shaders; every other one goes to pav_fs_emit_intrinsic.
void pav_fs_emit_fs_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in);

// ---- Alpha test and framebuffer writes -------------------------------------------------------

void pav_fs_emit_alpha_test(pav_fs_visitor *v);
void pav_fs_emit_fb_writes(pav_fs_visitor *v);
void pav_fs_emit_fb_writes_for(pav_fs_visitor *v, unsigned nr_color_regions, bool replicate_alpha);
pav_scalar_insn *pav_fs_emit_fb_write(pav_fs_visitor *v, const pav_scalar_builder *b,
                                      const pav_scalar_reg &color0, const pav_scalar_reg &color1,
                                      const pav_scalar_reg &src0_alpha, unsigned components);
