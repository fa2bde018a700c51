// The back-end compiler object: creation, per-stage IR options, configuration value, sizes and
// relocation patching.
#include "korva/backend/isa/pav_compiler.h"

#include <cstring>

#include "korva/backend/pav_program_info.h"
#include "korva/devinfo/korva_debug.h"
#include "util/config/debug_options.h"
#include "util/containers/le_bytes.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// IR option bits of force_indirect_unrolling that the back end sets.
constexpr uint32_t INDIRECT_MODE_BIT2 = 1u << 2;
constexpr uint32_t INDIRECT_MODE_BIT3 = 1u << 3;
constexpr uint32_t INDIRECT_MODE_BIT23 = 1u << 23;

// 64-bit integer lowering bit that every stage from the first scalar one on receives.
constexpr uint32_t INT64_SCALAR_BIT = 0x100000;

nir_compiler_options make_template(bool scalar) {
  nir_compiler_options o;
  memset(&o, 0, sizeof(o));
  o.flags = 0x1;
  o.max_unroll_iterations = 32;
  o.force_indirect_unrolling = scalar ? (INDIRECT_MODE_BIT3 | INDIRECT_MODE_BIT23) : 0;
  // The patch-header remap addresses the tessellation levels as vector components.
  o.tess_levels_as_vectors = true;
  // Neither back end has an unsigned find-msb: the algebraic rules rewrite it as 31 minus the
  // leading-zero count, which both translate as lzd (0 gives 31 - 32 = -1, as it must).
  o.algebraic.native_uclz = 1;
  o.algebraic.expand_ufind_msb = 1;
  // The hardware hands a vertex shader the zero-based vertex id (and the first vertex beside
  // it); the API's vertex index is their sum.
  o.vertex_id_from_zero_base = 1;
  // Every device group holds one physical device: the device index is 0.
  o.device_index_is_zero = 1;
  // Operations neither back end translates, which the algebraic rules expand: division as the
  // reciprocal's product, mod through floor, ldexp as products of powers of two, the integer
  // sign as a clamp, the quantisation to half as the round trip through a half, and the byte
  // and half-word inserts as shifts and masks (the rules do not form them).
  o.algebraic.fdiv_as_rcp_mul = 1;
  o.algebraic.expand_fmod = 1;
  o.algebraic.native_ldexp = 0;
  o.algebraic.expand_isign = 1;
  o.algebraic.expand_fquantize2f16 = 1;
  o.algebraic.expand_insert8 = 1;
  o.algebraic.expand_insert16 = 1;
  o.algebraic.expand_bitfield_insert = 1;
  // Neither back end has the set-on-compare opcodes (1.0 or 0.0 by a comparison, which the
  // front end makes of step()): they become the comparison converted to a float.
  o.algebraic.expand_scmp = 1;
  if (scalar) {
    // The scalar path has no carry or borrow result and translates only the split forms of the
    // half-float packs; the normalised packs become conversions, shifts and masks.
    o.algebraic.expand_uadd_carry = 1;
    o.algebraic.expand_usub_borrow = 1;
    o.split_pack_half_2x16 = 1;
    o.split_unpack_half_2x16 = 1;
    o.algebraic.expand_pack_unorm_2x16 = o.algebraic.expand_pack_unorm_4x8 = 1;
    o.algebraic.expand_pack_snorm_2x16 = o.algebraic.expand_pack_snorm_4x8 = 1;
    o.algebraic.expand_unpack_unorm_2x16 = o.algebraic.expand_unpack_unorm_4x8 = 1;
    o.algebraic.expand_unpack_snorm_2x16 = o.algebraic.expand_unpack_snorm_4x8 = 1;
  } else {
    // The vec4 path has no byte or half-word region of a register: extracts become shifts and
    // masks, and so do the normalised packs of half-words (those of bytes it translates).
    o.algebraic.expand_extract8 = 1;
    o.algebraic.expand_extract16 = 1;
    o.algebraic.expand_pack_unorm_2x16 = o.algebraic.expand_pack_snorm_2x16 = 1;
    o.algebraic.expand_unpack_unorm_2x16 = o.algebraic.expand_unpack_snorm_2x16 = 1;
  }
  return o;
}

const nir_compiler_options scalar_template = make_template(true);
const nir_compiler_options vec4_template = make_template(false);

void adjust_for_device(nir_compiler_options *o, const korva_device_info *devinfo, unsigned stage,
                       bool scalar) {
  int ver = devinfo->ver;
  o->lower_flrp32 = ver <= 5;
  o->fuse_ffma32 = ver >= 6 ? 1 : 0;
  o->fuse_ffma64 = ver >= 6 ? 1 : 0;
  o->fuse_ffma16 = ver >= 8 ? 1 : 0;
  o->has_bfe = o->has_bfi = o->has_bfrev = ver >= 7;
  // The API's bit-field insert becomes bfi of a bfm mask where the hardware has both.
  o->algebraic.native_bfi = o->algebraic.native_bfm = o->has_bfi;
  o->lower_bitfield_extract = o->lower_bitfield_insert = ver <= 6;
  o->lower_bitfield_reverse = o->lower_find_msb = ver <= 6;
  // Neither back end translates the API's 32-bit bit-field extract (its count of 32 takes the
  // whole value): the algebraic rules rewrite it as bfe where the hardware has one, as shifts
  // where it has not.
  o->algebraic.native_bfe = o->has_bfe;
  o->algebraic.expand_bitfield_extract32 = 1;
  o->vectorize_io = stage <= 3;
  if (stage == 0 || stage == 4 || (stage == 3 && !scalar))
    o->force_indirect_unrolling |= INDIRECT_MODE_BIT2;
  if (scalar && stage == 1)
    o->force_indirect_unrolling &= ~INDIRECT_MODE_BIT3;
  if (scalar && devinfo->verx10 > 70)
    o->force_indirect_unrolling &= ~INDIRECT_MODE_BIT23;
}

// What pav_compiler_create fills in, in the compiler's fresh block.
void fill_compiler(pav_compiler *compiler, const korva_device_info *devinfo) {
  compiler->devinfo = devinfo;
  pav_isa_info_init(&compiler->isa, devinfo);

  pav_fs_ra_build_reg_sets(compiler);
  if (devinfo->ver < 8)
    pav_vec4_ra_build_reg_set(compiler);

  compiler->precise_trig = util_debug_option_bool("KORVA_PRECISE_TRIG", false);
  compiler->is_gen40 = devinfo->verx10 == 40;
  compiler->supports_shader_constants = false; // the driver says when it has the slot

  for (unsigned s = 0; s < PAV_NUM_STAGES; s++)
    compiler->scalar_stage[s] = devinfo->ver >= 8 || s == 4 || s == 5;

  korva_debug_init_once();
  uint32_t fp64_mask = 0x4fff;
  if (devinfo->has_64bit_float && !korva_debug_flag_test(KORVA_DEBUG_SOFT64))
    fp64_mask = 0x0fff;
  uint32_t int64_mask = 0xffffffff;
  if (devinfo->has_64bit_int)
    int64_mask = devinfo->ver >= 8 ? 0x40c00f : 0x40d00f;

  for (unsigned s = 0; s < PAV_NUM_STAGES; s++) {
    nir_compiler_options *o = (nir_compiler_options *)memctx_zalloc(compiler, sizeof(*o));
    bool scalar = compiler->scalar_stage[s];
    *o = scalar ? scalar_template : vec4_template;
    if (scalar)
      int64_mask |= INT64_SCALAR_BIT;
    o->lower_doubles_options = fp64_mask;
    o->lower_int64_options = int64_mask;
    // The algebraic rules that expand what the lowerings leave (64-bit saturating adds, fsign)
    // read the same words.
    o->algebraic.fp64_lowering = fp64_mask;
    o->algebraic.int64_lowering = int64_mask;
    adjust_for_device(o, devinfo, s, scalar);
    compiler->nir_options[s] = o;
  }
}

} // namespace

pav_compiler *pav_compiler_create(void *parent, const korva_device_info *devinfo) {
  // The register sets' builders end the process when an allocation fails; inside an allocation
  // scope the failure throws instead, so that a parent whose allocator refuses (an instance's
  // allocation callbacks) fails the create, and what was built goes with the compiler's block.
  util_alloc_scope scope;
  pav_compiler *compiler = nullptr;
  try {
    compiler = (pav_compiler *)memctx_zalloc(parent, sizeof(pav_compiler));
    fill_compiler(compiler, devinfo);
  } catch (const util_alloc_failure &) {
    memctx_free(compiler);
    return nullptr;
  }
  return compiler;
}

uint64_t pav_compiler_config_value(const pav_compiler *compiler) {
  korva_debug_init_once();
  static const uint32_t debug_bits[] = {
    KORVA_DEBUG_NODUALOBJ, KORVA_DEBUG_SPILL_FS, KORVA_DEBUG_SPILL_VEC4, KORVA_DEBUG_NOCOMPACT,
    KORVA_DEBUG_DO32, KORVA_DEBUG_SOFT64, KORVA_DEBUG_NO_SEND_GATHER,
  };
  static const uint64_t simd_bits[] = {
    KORVA_SIMD_FS8, KORVA_SIMD_FS16, KORVA_SIMD_FS32, KORVA_SIMD_FS2X8, KORVA_SIMD_FS4X8,
    KORVA_SIMD_FS2X16, KORVA_SIMD_CS8, KORVA_SIMD_CS16, KORVA_SIMD_CS32, KORVA_SIMD_TS8,
    KORVA_SIMD_TS16, KORVA_SIMD_TS32, KORVA_SIMD_MS8, KORVA_SIMD_MS16, KORVA_SIMD_MS32,
    KORVA_SIMD_RT8, KORVA_SIMD_RT16, KORVA_SIMD_RT32,
  };
  uint64_t config = compiler->precise_trig ? 1 : 0;
  for (uint32_t bit : debug_bits)
    config = config << 1 | (korva_debug_flag_test(bit) ? 1 : 0);
  for (uint64_t flag : simd_bits)
    config = config << 1 | ((korva_simd_debug_flags & flag) ? 1 : 0);
  return config;
}

namespace {
struct stage_sizes {
  uint32_t key;
  uint32_t info;
};
constexpr stage_sizes sizes[PAV_NUM_STAGES] = {
  {168, 400}, {144, 384}, {136, 388}, {124, 536}, {144, 560}, {120, 156},
  {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 156},
};
// The program data of each vertex-pipeline stage, its VUE map included, fits the size given here.
static_assert(sizes[0].info == 400 && sizeof(pav_vs_program_info) <= sizes[0].info);
static_assert(sizes[1].info == 384 && sizeof(pav_tcs_program_info) <= sizes[1].info);
static_assert(sizes[2].info == 388 && sizeof(pav_tes_program_info) <= sizes[2].info);
static_assert(sizes[3].info == 536 && sizeof(pav_gs_program_info) <= sizes[3].info);
} // namespace

uint32_t pav_program_key_size(unsigned stage) { return stage < PAV_NUM_STAGES ? sizes[stage].key : 0; }
uint32_t pav_program_info_size(unsigned stage) { return stage < PAV_NUM_STAGES ? sizes[stage].info : 0; }

void pav_apply_relocs(const pav_isa_info *, void *program, const pav_program_info_common *info,
                      const pav_reloc_value *values, uint32_t num_values) {
  if (num_values == 0)
    return;
  uint8_t *bytes = (uint8_t *)program;
  for (uint32_t r = 0; r < info->num_relocs; r++) {
    const pav_shader_reloc &rel = info->relocs[r];
    const pav_reloc_value *found = nullptr;
    for (uint32_t v = 0; v < num_values && !found; v++)
      if (values[v].id == rel.id)
        found = &values[v];
    if (!found)
      continue;
    uint32_t value = found->value + rel.delta;
    // The immediate of a move is the instruction's last 32-bit word.
    uint64_t at = rel.kind == PAV_RELOC_U32 ? uint64_t(rel.offset) : uint64_t(rel.offset) + 12;
    if (at + 4 > info->program_size)
      continue;
    util_put_le32(bytes + at, value);
  }
}
