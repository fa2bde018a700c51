// The fragment program data that holds for every dispatch width: fixed-function features the
// shader uses, depth and stencil output modes, per-sample dispatch, the barycentric modes the
// payload must carry and the attribute each read varying occupies.
#include <initializer_list>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/pav_vue_map.h"
#include "korva/devinfo/korva_device_info.h"

namespace {

// The declared depth layouts.
enum : uint32_t { DEPTH_LAYOUT_NONE, DEPTH_LAYOUT_ANY, DEPTH_LAYOUT_GREATER, DEPTH_LAYOUT_LESS, DEPTH_LAYOUT_UNCHANGED };
// The computed depth modes.
enum : uint8_t { DEPTH_MODE_OFF, DEPTH_MODE_ON, DEPTH_MODE_ON_GE, DEPTH_MODE_ON_LE };

// The highest of three ordered settings: 0 is never, and 1 leaves the choice to run time. Taking
// the smaller of two settings relies on this order.
constexpr uint32_t PERSAMPLE_ALWAYS = 2;
// The system value of load_sample_pos_or_center, which the enumeration leaves unnamed.
constexpr unsigned SYSTEM_VALUE_SAMPLE_POS_OR_CENTER_SLOT = 31;

// The set is an array of 32-bit words: system value 40 is bit 8 of word 1.
bool reads_sysval(const nir_shader_ir *shader, unsigned sv) {
  return (shader->info.system_values_read[sv / 32] >> (sv % 32)) & 1;
}

constexpr uint64_t bit(unsigned slot) { return 1ull << slot; }

// Collects one bit per barycentric mode that some intrinsic in the shader asks for: pixel,
// centroid and sample in bits 0 to 2 with perspective, and the same three in bits 3 to 5 without.
uint32_t barycentric_modes(const nir_shader_ir *shader, const korva_device_info *devinfo) {
  uint32_t modes = 0;
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    // A function that is only declared has no body to walk.
    nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
    if (!impl)
      continue;
    for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
        if (insn->kind != nir_insn_intrinsic)
          continue;
        const nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
        unsigned m;
        switch (in->intrinsic) {
        case nir_intrinsic_load_barycentric_pixel:
        case nir_intrinsic_load_barycentric_at_offset: m = 0; break;
        case nir_intrinsic_load_barycentric_centroid: m = 1; break;
        case nir_intrinsic_load_barycentric_sample:
        case nir_intrinsic_load_barycentric_at_sample: m = 2; break;
        default: continue;
        }
        // A non-perspective centroid load has m = 1 and shift = 3, which sets bit 4.
        const unsigned shift = nir_intrinsic_interp_mode(in) == INTERP_MODE_NOPERSPECTIVE ? 3 : 0;
        modes |= 1u << (m + shift);
        // Generation 6 computes centroid barycentrics from the pixel ones where coverage lacks.
        if (m == 1 && devinfo->ver == 6)
          modes |= 1u << shift;
      }
  }
  return modes;
}

// Gives each varying the number of the setup attribute that holds it, or -1 for none. Generations
// before 6 follow the previous stage's outputs; later ones pack the inputs actually read when at
// most 16 attributes are needed, and otherwise keep the previous stage's layout.
void compute_urb_setup(const korva_device_info *devinfo, const nir_shader_ir *shader,
                       const pav_fs_program_key *key, pav_fragment_program_info *prog_data) {
  int32_t *urb_setup = prog_data->urb_setup;
  for (unsigned i = 0; i < 64; i++)
    urb_setup[i] = -1;
  const uint64_t read = shader->info.inputs_read;
  int32_t n = 0;
  if (devinfo->ver < 6) {
    // Slots the fragment stage never reads still take their place in the vertex entry.
    constexpr uint64_t never_read = bit(12) | bit(13) | bit(14) | bit(15) | bit(16) | bit(22) | bit(26) |
                                    bit(27) | bit(28) | bit(29) | bit(31);
    // The counter advances for every valid slot, even one that gets no attribute. With slots 0, 13
    // and 32 valid, 0 gets attribute 0, 13 stays at -1 but uses up attribute 1, and 32 gets
    // attribute 2.
    for (unsigned slot = 0; slot < 64; slot++) {
      if (slot == VARYING_SLOT_PSIZ || !(key->input_slots_valid & bit(slot)))
        continue;
      if (!(never_read & bit(slot)))
        urb_setup[slot] = n;
      n++;
    }
    if (read & bit(VARYING_SLOT_PNTC))
      urb_setup[VARYING_SLOT_PNTC] = n++;
  } else {
    // Point size, layer and viewport share the header attribute.
    constexpr uint64_t header = bit(VARYING_SLOT_PSIZ) | bit(VARYING_SLOT_LAYER) | bit(VARYING_SLOT_VIEWPORT);
    uint64_t inputs = read & ~(bit(VARYING_SLOT_POS) | bit(VARYING_SLOT_FACE));
    // Reading any of the three header values costs one attribute, so they are folded into a single
    // bit before the inputs are counted.
    if (inputs & header)
      inputs = (inputs & ~header) | bit(VARYING_SLOT_PSIZ);
    if (__builtin_popcountll(inputs) <= 16) {
      if (inputs & bit(VARYING_SLOT_PSIZ)) {
        // The test uses the original read mask, because the folded one no longer tells which
        // header values the shader wants. All of them share attribute 0, and the others start at
        // 1.
        for (unsigned slot : {unsigned(VARYING_SLOT_PSIZ), unsigned(VARYING_SLOT_LAYER), unsigned(VARYING_SLOT_VIEWPORT)})
          if (read & bit(slot))
            urb_setup[slot] = 0;
        n = 1;
      }
      for (unsigned slot = 0; slot < 64; slot++)
        if ((inputs & bit(slot)) && slot != VARYING_SLOT_PSIZ)
          urb_setup[slot] = n++;
    } else {
      // Too many for the setup unit to pick: the attributes follow the previous stage's VUE.
      pav_vue_map map;
      pav_vue_map_build(devinfo, &map, key->input_slots_valid, shader->info.separate_shader, 1);
      int32_t first = 0;
      // Leading slots that nobody reads can be skipped, but not when a header value is needed,
      // since first must then stay 0.
      if (!(read & (bit(VARYING_SLOT_LAYER) | bit(VARYING_SLOT_VIEWPORT) | bit(VARYING_SLOT_FACE)))) {
        for (int32_t s = 0; s < map.slot_count; s++) {
          const int v = map.slot_varying[s];
          if (v >= 0 && v < 64 && (read & bit(unsigned(v)))) {
            // Rounded down to an even slot: if the first varying read sits in slot 5, first
            // becomes 4 and that varying is attribute 1.
            first = s & ~1;
            break;
          }
        }
      }
      // A varying the previous stage does not supply has no slot in the map and keeps its -1.
      for (unsigned slot = 0; slot < 64; slot++)
        if ((read & bit(slot)) && map.varying_slot[slot] != -1)
          urb_setup[slot] = map.varying_slot[slot] - first;
      // Unread slots between the used ones still count as inputs here, because the layout is taken
      // over with its gaps.
      n = map.slot_count - first;
    }
  }
  prog_data->num_varying_inputs = uint32_t(n);
  prog_data->inputs = read;
  prog_data->urb_setup_attribs_count = 0;
  // A compact list of the varyings that have an attribute, in ascending slot order, so users need
  // not scan all 64 entries.
  for (unsigned slot = 0; slot < 64; slot++)
    if (urb_setup[slot] >= 0)
      prog_data->urb_setup_attribs[prog_data->urb_setup_attribs_count++] = uint8_t(slot);
}

} // namespace

// The order of steps matters: per-sample dispatch is settled before the position offset and the
// barycentric modes that depend on it, and the attribute numbers before the flat-input mask.
void pav_fs_populate_fragment_prog_data(const korva_device_info *devinfo, const nir_shader_ir *shader,
                                        const pav_fs_program_key *key,
                                        pav_fragment_program_info *prog_data) {
  const nir_shader_info &info = shader->info;
  const uint64_t written = info.outputs_written;
  // The alpha test drops channels just as a discard does, so either one makes the framebuffer
  // writes predicated.
  prog_data->uses_kill = info.fs.uses_discard || key->emit_alpha_test;
  prog_data->uses_omask = (written & bit(FRAG_RESULT_SAMPLE_MASK)) && !key->ignore_sample_mask_out;
  prog_data->color_outputs_written = key->color_outputs_valid;
  uint8_t depth_mode = DEPTH_MODE_OFF;
  if (written & bit(FRAG_RESULT_DEPTH)) {
    // The declared layout tells which way the written depth may move from the interpolated one. An
    // unchanged depth is still written, and equality satisfies the less-or-equal mode.
    switch (info.fs.depth_layout) {
    case DEPTH_LAYOUT_NONE:
    case DEPTH_LAYOUT_ANY: depth_mode = DEPTH_MODE_ON; break;
    case DEPTH_LAYOUT_GREATER: depth_mode = DEPTH_MODE_ON_GE; break;
    case DEPTH_LAYOUT_LESS:
    case DEPTH_LAYOUT_UNCHANGED: depth_mode = DEPTH_MODE_ON_LE; break;
    default: break;
    }
  }
  prog_data->computed_depth_mode = depth_mode;
  prog_data->computed_stencil = (written & bit(FRAG_RESULT_STENCIL)) != 0;

  uint32_t persample;
  // Reading back a colour output forces per-sample shading just as an explicit request does,
  // whatever the key says.
  if (info.fs.uses_sample_shading || info.outputs_read) {
    prog_data->sample_shading = 1;
    persample = PERSAMPLE_ALWAYS;
  } else {
    prog_data->sample_shading = 0;
    persample = key->persample_interp;
  }
  // The smaller setting wins, so a single-sampled framebuffer (0) turns per-sample dispatch off
  // even for sample shading, and one known only at run time (1) lowers "always" to a run-time
  // decision.
  prog_data->persample_dispatch = persample < key->multisample_fbo ? persample : key->multisample_fbo;
  prog_data->alpha_to_coverage = key->alpha_to_coverage;
  if (devinfo->ver >= 6) {
    prog_data->uses_sample_mask = reads_sysval(shader, SYSTEM_VALUE_SAMPLE_MASK_IN);
    // A position offset matters only when a thread may shade single samples and the shader asks
    // where its sample lies.
    prog_data->uses_pos_offset =
        prog_data->persample_dispatch != 0 &&
        (reads_sysval(shader, SYSTEM_VALUE_SAMPLE_POS) || reads_sysval(shader, SYSTEM_VALUE_SAMPLE_POS_OR_CENTER_SLOT));
  }
  prog_data->early_fragment_tests = info.fs.early_fragment_tests;
  prog_data->post_depth_coverage = info.fs.post_depth_coverage;
  prog_data->inner_coverage = info.fs.inner_coverage;

  uint32_t modes = barycentric_modes(shader, devinfo);
  // Without per-sample dispatch the payload has no sample positions to offer.
  if (prog_data->persample_dispatch == 0)
    modes &= ~(1u << 2);
  prog_data->barycentric_interp_modes = modes;
  if (modes & PAV_BARYCENTRIC_NONPERSPECTIVE_MODES)
    prog_data->uses_nonperspective_interp_modes = 1;

  prog_data->uses_vector_mask = 1;
  prog_data->uses_src_w = reads_sysval(shader, SYSTEM_VALUE_FRAG_COORD_W);
  prog_data->uses_src_depth = reads_sysval(shader, SYSTEM_VALUE_FRAG_COORD_Z);

  compute_urb_setup(devinfo, shader, key, prog_data);

  prog_data->flat_inputs = 0;
  for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
    const nir_variable *var = nir_link_owner<nir_variable>(l);
    // The interpolation mode is a three-bit field starting at bit 6 of the qualifiers.
    if (nir_var_mode(&var->data) != nir_var_shader_in || ((var->data.qualifiers >> 6) & 7) != INTERP_MODE_FLAT)
      continue;
    const int32_t loc = var->data.location;
    const unsigned k = glsl_type_slot_count(var->type, false, false);
    // An array or matrix covers several consecutive slots, and each has its own attribute: a
    // three-slot variable at location 33 looks up entries 33, 34 and 35. Locations outside the
    // 64-entry table are passed over.
    for (unsigned i = 0; i < k; i++) {
      if (loc < 0 || loc + int32_t(i) >= 64)
        continue;
      // The mask has a bit for each of the first 32 attributes only.
      const int32_t attr = prog_data->urb_setup[loc + i];
      if (attr >= 0 && attr < 32)
        prog_data->flat_inputs |= 1u << attr;
    }
  }
}
