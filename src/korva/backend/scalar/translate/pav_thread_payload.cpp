// The register layouts of the thread payloads: what the hardware preloads into the first general
// registers when it starts a thread of each stage, by generation, dispatch width, key and
// program data.
#include "korva/backend/scalar/translate/pav_thread_payload.h"

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"

namespace {

// gN as a full register of type: <8;8,1>.
pav_scalar_reg grf_vec8(unsigned nr, unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_retype(pav_vec8_grf(nr, 0), type));
  return r;
}

// gN.dword as a scalar of type: <0;1,0>.
pav_scalar_reg grf_scalar(unsigned nr, unsigned dword, unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_retype(pav_vec1_grf(nr, dword * 4), type));
  return r;
}

pav_scalar_reg imm_ud(uint32_t value) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_ud(value));
  return r;
}

pav_scalar_reg new_ud_vgrf(pav_fs_visitor *v, unsigned regs) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, regs), PAV_TYPE_UD);
  return r;
}

// Bits of each early-depth lookup value; values not listed are 0.
struct iz_row {
  uint8_t lookup, bits;
};
constexpr iz_row iz_rows[] = {
  {5, 0x0E},  {6, 0x0A},  {7, 0x0A},  {10, 0x19}, {11, 0x19}, {13, 0x0E}, {14, 0x19},
  {15, 0x19}, {21, 0x0E}, {22, 0x0A}, {23, 0x0A}, {26, 0x19}, {27, 0x19}, {29, 0x0E},
  {30, 0x19}, {31, 0x19}, {37, 0x2E}, {38, 0x2A}, {39, 0x2A}, {42, 0x39}, {43, 0x39},
  {45, 0x2E}, {46, 0x39}, {47, 0x39}, {49, 0x21}, {51, 0x29}, {53, 0x2D}, {54, 0x29},
  {55, 0x29}, {57, 0x3D}, {58, 0x39}, {59, 0x39}, {61, 0x3D}, {62, 0x39}, {63, 0x39},
};

// Generation 6 and later: the subspan coordinates, then per 16-channel half the barycentric
// coordinates of each enabled mode, source depth, source W, sample positions and the coverage
// mask.
void lay_out_fs_gen6(pav_fs_thread_payload *p, pav_fs_visitor *v) {
  const auto *pd = reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
  const unsigned w = v->dispatch_width < 16 ? v->dispatch_width : 16;
  const unsigned halves = v->dispatch_width / w;
  p->subspan_coord_reg[0] = 1;
  if (halves == 2)
    p->subspan_coord_reg[1] = 2;
  unsigned n = halves + 1;
  for (unsigned j = 0; j < halves; j++) {
    for (unsigned mode = 0; mode < 6; mode++) {
      if (pd->barycentric_interp_modes & (1u << mode)) {
        p->barycentric_coord_reg[mode][j] = uint8_t(n);
        n += w / 4;
      }
    }
    if (pd->uses_src_depth) {
      p->source_depth_reg[j] = uint8_t(n);
      n += w / 8;
    }
    if (pd->uses_src_w) {
      p->source_w_reg[j] = uint8_t(n);
      n += w / 8;
    }
    if (pd->uses_pos_offset) {
      p->sample_pos_reg[j] = uint8_t(n);
      n += 1;
    }
    if (pd->uses_sample_mask) {
      p->sample_mask_in_reg[j] = uint8_t(n);
      n += w / 8;
    }
  }
  p->num_regs = uint8_t(n);
  if (v->nir->info.outputs_written & 1u)
    v->fb_write_source_depth = true;
}

// Generations 4 and 5: what the early-depth lookup value puts into the payload.
void lay_out_fs_gen4(pav_fs_thread_payload *p, pav_fs_visitor *v) {
  const auto *key = reinterpret_cast<const pav_fs_program_key *>(v->key);
  const auto *pd = reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
  const uint8_t bits = pav_fs_iz_payload_bits(key->iz_lookup);
  p->subspan_coord_reg[0] = 1;
  unsigned n = 2;
  // Statistics with kill or alpha test in a mode without depth: the hardware sends the source
  // depth anyway, and the framebuffer writes must pass it on.
  if (key->stats_wm && (key->iz_lookup & 1) && (bits & PAV_IZ_MODE_MASK) == 0) {
    p->source_depth_reg[0] = 2;
    n = 4;
    v->fb_write_source_depth = true;
  } else {
    if ((bits & PAV_IZ_SOURCE_DEPTH) || pd->uses_src_depth) {
      p->source_depth_reg[0] = 2;
      n = 4;
    }
    if (bits & PAV_IZ_SOURCE_DEPTH_TO_RT)
      v->fb_write_source_depth = true;
  }
  if (bits & PAV_IZ_DEST_STENCIL) {
    p->aa_dest_stencil_reg[0] = uint8_t(n++);
    v->aa_stencil_runtime_check = false;
  } else if (key->line_aa != 0) {
    p->aa_dest_stencil_reg[0] = uint8_t(n++);
    v->aa_stencil_runtime_check = key->line_aa == 1;
  }
  if (bits & PAV_IZ_DEST_DEPTH) {
    p->dest_depth_reg[0] = uint8_t(n);
    n += 2;
  }
  p->num_regs = uint8_t(n);
}

} // namespace

uint8_t pav_fs_iz_payload_bits(unsigned iz_lookup) {
  for (const iz_row &row : iz_rows)
    if (row.lookup == iz_lookup)
      return row.bits;
  return 0;
}

pav_vs_thread_payload *pav_vs_thread_payload_create(pav_fs_visitor *) {
  auto *p = new pav_vs_thread_payload{};
  p->urb_handles = grf_vec8(1, PAV_TYPE_UD);
  p->num_regs = 2; // g0 is the thread header
  return p;
}

pav_tcs_thread_payload *pav_tcs_thread_payload_create(pav_fs_visitor *v) {
  const auto *pd = reinterpret_cast<const pav_tcs_program_info *>(v->prog_data);
  const auto *key = reinterpret_cast<const pav_tcs_program_key *>(v->key);
  auto *p = new pav_tcs_thread_payload{};
  p->primitive_id = pav_bad_reg;
  if (pd->base.dispatch_mode == 0) { // single patch
    p->patch_urb_output = grf_scalar(0, 0, PAV_TYPE_UD);
    p->primitive_id = grf_scalar(0, 1, PAV_TYPE_F);
    p->icp_handle_start = grf_vec8(1, PAV_TYPE_UD);
    p->num_regs = 5;
    return p;
  }
  // Multi-patch: every other mode is treated so.
  p->patch_urb_output = grf_vec8(1, PAV_TYPE_UD);
  unsigned r = 2;
  if (pd->include_primitive_id)
    p->primitive_id = grf_vec8(r++, PAV_TYPE_F);
  p->icp_handle_start = grf_vec8(r, PAV_TYPE_UD);
  // A vertex count not fixed at compile time reserves the largest patch.
  p->num_regs = uint8_t(r + (key->input_vertices ? key->input_vertices : 32));
  return p;
}

pav_tes_thread_payload *pav_tes_thread_payload_create(pav_fs_visitor *) {
  auto *p = new pav_tes_thread_payload{};
  p->patch_urb_input = grf_scalar(0, 0, PAV_TYPE_UD);
  p->primitive_id = grf_scalar(0, 1, PAV_TYPE_F);
  for (unsigned i = 0; i < 3; i++)
    p->coords[i] = grf_vec8(1 + i, PAV_TYPE_F);
  p->urb_output = grf_vec8(4, PAV_TYPE_UD);
  p->num_regs = 5;
  return p;
}

pav_gs_thread_payload *pav_gs_thread_payload_create(pav_fs_visitor *v) {
  auto *pd = reinterpret_cast<pav_gs_program_info *>(v->prog_data);
  auto *p = new pav_gs_thread_payload{};
  const pav_scalar_builder b = {v, nullptr, &v->instructions.tail, v->dispatch_width, 0, false,
                                nullptr, nullptr};
  const pav_scalar_reg g1 = grf_vec8(1, PAV_TYPE_UD);
  p->urb_handles = new_ud_vgrf(v, (4 * v->dispatch_width + 31) / 32);
  pav_scalar_builder_emit_2src(&b, PAV_OPCODE_AND, p->urb_handles, g1, imm_ud(0xFFFF));
  // The instance number sits in bits 27 to 31 of g1.
  p->instance_id = new_ud_vgrf(v, (4 * v->dispatch_width + 31) / 32);
  pav_scalar_builder_emit_2src(&b, PAV_OPCODE_SHR, p->instance_id, g1, imm_ud(27));
  p->primitive_id = pav_bad_reg;
  unsigned r = 2;
  if (pd->include_primitive_id)
    p->primitive_id = grf_vec8(r++, PAV_TYPE_UD);
  pd->base.include_vue_handles = 1; // inputs can always be pulled
  p->icp_handle_start = grf_vec8(r, PAV_TYPE_UD);
  const unsigned vertices = v->nir->info.gs.vertices_in;
  p->num_regs = uint8_t(r + vertices);
  // At most 24 pushed input components over all vertices; the rest are pulled.
  if (vertices && 8 * pd->base.urb_read_length * vertices > 24)
    pd->base.urb_read_length = (24 / vertices) / 8;
  return p;
}

pav_fs_thread_payload *pav_fs_thread_payload_create(pav_fs_visitor *v) {
  auto *p = new pav_fs_thread_payload{};
  if (v->devinfo->ver >= 6)
    lay_out_fs_gen6(p, v);
  else
    lay_out_fs_gen4(p, v);
  return p;
}

pav_cs_thread_payload *pav_cs_thread_payload_create(pav_fs_visitor *) {
  auto *p = new pav_cs_thread_payload{};
  for (pav_scalar_reg &r : p->local_invocation_id)
    r = pav_bad_reg;
  p->subgroup_id = pav_bad_reg;
  p->num_regs = 1; // the header
  return p;
}
