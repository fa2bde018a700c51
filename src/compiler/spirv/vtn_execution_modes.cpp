// Execution modes of the chosen entry point: the literal modes applied right after the
// preamble, the id modes after the types, constants and variables section, and the
// float-controls checks.
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// SPIR-V lets tessellation modes be declared on either the control or the evaluation entry point,
// so both stages count.
bool is_tess(unsigned s)
{
  return s == ZORN_SHADER_TESS_CTRL || s == ZORN_SHADER_TESS_EVAL;
}

// Stages that run in workgroups and may therefore carry a local size or a derivative group.
bool has_workgroup(unsigned s)
{
  return s == ZORN_SHADER_COMPUTE || s == ZORN_SHADER_TASK || s == ZORN_SHADER_MESH ||
         s == ZORN_SHADER_KERNEL;
}

// Rejects a mode that does not belong to the stage.
void require_stage(vtn_translator *b, uint32_t mode, bool allowed)
{
  // Takes the test result from the caller and reads the stage only for the message, so the shader
  // must already exist with its stage set.
  vtn_fail_if(b, !allowed, "Execution mode %s not supported in stage %s",
              spirv_execution_mode_name(mode), glsl_stage_long_name(b->shader->info.stage));
}

// The workgroup size fields are 16 bits wide: larger sizes cannot be represented.
uint16_t workgroup_dim(vtn_translator *b, uint32_t mode, uint64_t size)
{
  // The size arrives as 64 bits so that wide constants are tested before narrowing: 65535 passes,
  // while 65536 fails instead of wrapping to 0.
  vtn_fail_if(b, size > 0xffff, "Workgroup size %llu of %s does not fit 16 bits",
              (unsigned long long)size, spirv_execution_mode_name(mode));
  return (uint16_t)size;
}

// Shared by LocalSize, LocalSizeId and the WorkgroupSize built-in. Each call replaces all three
// dimensions, so the last one to run decides, and the size is marked as fixed.
void set_workgroup_size(vtn_translator *b, uint32_t mode, const uint64_t size[3])
{
  nir_shader_info *info = &b->shader->info;
  for (unsigned i = 0; i < 3; i++)
    info->workgroup_size[i] = workgroup_dim(b, mode, size[i]);
  info->workgroup_size_variable = 0;
}

void check_float_controls(vtn_translator *b)
{
  const uint32_t fc = b->shader->info.float_controls_execution_mode;
  for (unsigned i = 0; i < 3; i++) {
    // The mode word holds four groups of three bits, one bit per float width: i = 0 for 16, 1 for
    // 32 and 2 for 64 bits. For 32 bits the masks are 0x2, 0x10, 0x80 and 0x400.
    const uint32_t preserve = 0x1u << i, flush = 0x8u << i, rte = 0x40u << i, rtz = 0x200u << i;
    vtn_fail_if(b, (fc & preserve) && (fc & flush),
                "Cannot flush to zero and preserve denorms for the same bit size.");
    vtn_fail_if(b, (fc & rte) && (fc & rtz),
                "Cannot set rounding mode to RTNE and RTZ for the same bit size.");
  }
}

// Merges one mode for one width into the word and rechecks it at once, so a conflict is found
// whichever mode comes first. DenormFlushToZero for 32 bits adds 0x8 << 1 = 0x10; DenormPreserve
// for 32 bits then makes it 0x12, which fails.
void float_control(vtn_translator *b, uint32_t mode, uint32_t width)
{
  unsigned shift;
  switch (width) {
  case 16: shift = 0; break;
  case 32: shift = 1; break;
  case 64: shift = 2; break;
  default: vtn_fail(b, "Floating point type not supported");
  }
  uint32_t base;
  switch (mode) {
  case SpvExecutionModeDenormPreserve: base = 0x1; break;
  case SpvExecutionModeDenormFlushToZero: base = 0x8; break;
  case SpvExecutionModeRoundingModeRTE: base = 0x40; break;
  default: base = 0x200; break; // RoundingModeRTZ
  }
  b->shader->info.float_controls_execution_mode |= base << shift;
  check_float_controls(b);
}

// Handles one mode of the first pass, before constants are available. Records come newest first,
// so where a case simply assigns a field, the mode declared earliest in the module wins.
void literal_mode(vtn_translator *b, const vtn_decoration *dec)
{
  nir_shader_info *info = &b->shader->info;
  const unsigned stage = info->stage;
  const uint32_t mode = dec->decoration;
  auto op = [&](uint32_t i) { return vtn_dec_operand(b, dec, i); };

  switch (mode) {
  case SpvExecutionModeInvocations:
    require_stage(b, mode, stage == ZORN_SHADER_GEOMETRY);
    // A count of zero is stored as one invocation.
    info->gs.invocations = op(0) ? op(0) : 1;
    break;
  case SpvExecutionModeSpacingEqual: case SpvExecutionModeSpacingFractionalEven:
  case SpvExecutionModeSpacingFractionalOdd:
    require_stage(b, mode, is_tess(stage));
    info->tess.spacing = mode == SpvExecutionModeSpacingEqual              ? 1
                         : mode == SpvExecutionModeSpacingFractionalEven ? 3
                                                                          : 2;
    break;
  case SpvExecutionModeVertexOrderCw: case SpvExecutionModeVertexOrderCcw:
    require_stage(b, mode, is_tess(stage));
    info->tess.ccw = mode == SpvExecutionModeVertexOrderCcw;
    break;
  case SpvExecutionModePixelCenterInteger:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    info->fs.pixel_center_integer = 1;
    break;
  case SpvExecutionModeOriginUpperLeft: case SpvExecutionModeOriginLowerLeft:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    info->fs.origin_upper_left = mode == SpvExecutionModeOriginUpperLeft;
    break;
  case SpvExecutionModeEarlyFragmentTests:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    info->fs.early_fragment_tests = 1;
    break;
  case SpvExecutionModePointMode:
    require_stage(b, mode, is_tess(stage));
    info->tess.point_mode = 1;
    break;
  case SpvExecutionModeXfb:
    info->has_transform_feedback_varyings = 1;
    break;
  case SpvExecutionModeDepthReplacing:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    // DepthReplacing is the weaker statement and may accompany DepthGreater, DepthLess or
    // DepthUnchanged. It fills the field only while that is 0, and the others overwrite it, so a
    // pair such as DepthReplacing and DepthGreater ends as 2 in either order.
    if (info->fs.depth_layout == 0)
      info->fs.depth_layout = 1;
    break;
  case SpvExecutionModeDepthGreater: case SpvExecutionModeDepthLess:
  case SpvExecutionModeDepthUnchanged:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    info->fs.depth_layout = mode == SpvExecutionModeDepthGreater ? 2
                            : mode == SpvExecutionModeDepthLess  ? 3
                                                                 : 4;
    break;
  case SpvExecutionModeLocalSize: {
    vtn_fail_if(b, !has_workgroup(stage), "Execution mode LocalSize not supported in stage %s",
                glsl_stage_long_name(stage));
    const uint64_t size[3] = {op(0), op(1), op(2)};
    set_workgroup_size(b, mode, size);
    break;
  }
  case SpvExecutionModeLocalSizeHint:
    require_stage(b, mode, stage == ZORN_SHADER_KERNEL);
    for (unsigned i = 0; i < 3; i++)
      info->cs.workgroup_size_hint[i] = op(i);
    break;
  case SpvExecutionModeInputPoints: case SpvExecutionModeInputLines:
  case SpvExecutionModeInputLinesAdjacency: case SpvExecutionModeTriangles:
  case SpvExecutionModeInputTrianglesAdjacency: case SpvExecutionModeQuads:
  case SpvExecutionModeIsolines:
    // Triangles is valid for both tessellation and geometry shaders but ends up in different
    // fields, so the stage is examined before the mode.
    if (is_tess(stage)) {
      switch (mode) {
      case SpvExecutionModeTriangles: info->tess.primitive_mode = 1; break;
      case SpvExecutionModeQuads: info->tess.primitive_mode = 2; break;
      case SpvExecutionModeIsolines: info->tess.primitive_mode = 3; break;
      default:
        vtn_fail(b, "Invalid tess primitive type: %s (%u)", spirv_execution_mode_name(mode), mode);
      }
    } else if (stage == ZORN_SHADER_GEOMETRY) {
      // The vertex count and the primitive must be set together. Adjacency modes count the
      // neighbouring vertices too: a line brings 4 and a triangle 6.
      switch (mode) {
      case SpvExecutionModeInputPoints: info->gs.vertices_in = 1, info->gs.input_primitive = 0; break;
      case SpvExecutionModeInputLines: info->gs.vertices_in = 2, info->gs.input_primitive = 1; break;
      case SpvExecutionModeInputLinesAdjacency:
        info->gs.vertices_in = 4, info->gs.input_primitive = 10;
        break;
      case SpvExecutionModeTriangles: info->gs.vertices_in = 3, info->gs.input_primitive = 4; break;
      case SpvExecutionModeInputTrianglesAdjacency:
        info->gs.vertices_in = 6, info->gs.input_primitive = 12;
        break;
      default:
        vtn_fail(b, "Invalid GS input mode: %s (%u)", spirv_execution_mode_name(mode), mode);
      }
    } else {
      // Passing false makes this fail with the usual stage message.
      require_stage(b, mode, false);
    }
    break;
  case SpvExecutionModeOutputVertices:
    // Either tessellation stage may declare the patch size, and both store it in the same field.
    if (is_tess(stage))
      info->tess.tcs_vertices_out = op(0);
    else if (stage == ZORN_SHADER_GEOMETRY)
      info->gs.vertices_out = op(0);
    else if (stage == ZORN_SHADER_MESH)
      info->mesh.max_vertices_out = op(0);
    else
      vtn_fail(b, "Execution mode OutputVertices not supported in stage %s",
               glsl_stage_long_name(stage));
    break;
  case SpvExecutionModeOutputPoints:
    if (stage == ZORN_SHADER_GEOMETRY)
      info->gs.output_primitive = 0;
    else if (stage == ZORN_SHADER_MESH)
      info->mesh.primitive_type = 0;
    else
      vtn_fail(b, "Execution mode OutputPoints not supported in stage %s",
               glsl_stage_long_name(stage));
    break;
  case SpvExecutionModeOutputLineStrip: case SpvExecutionModeOutputTriangleStrip:
    require_stage(b, mode, stage == ZORN_SHADER_GEOMETRY);
    info->gs.output_primitive = mode == SpvExecutionModeOutputLineStrip ? 3 : 5;
    break;
  // Modes with id operands are accepted without action, since their constants are not yet known;
  // id_mode handles them in the second pass. VecTypeHint and SubgroupUniformControlFlowKHR have no
  // effect in either pass.
  case SpvExecutionModeVecTypeHint: case SpvExecutionModeSubgroupsPerWorkgroupId:
  case SpvExecutionModeLocalSizeId: case SpvExecutionModeLocalSizeHintId:
  case SpvExecutionModeSubgroupUniformControlFlowKHR: case SpvExecutionModeMaxNodeRecursionAMDX:
  case SpvExecutionModeStaticNumWorkgroupsAMDX: case SpvExecutionModeShaderIndexAMDX:
  case SpvExecutionModeMaxNumWorkgroupsAMDX: case SpvExecutionModeFPFastMathDefault:
    break;
  case SpvExecutionModeContractionOff:
    if (stage == ZORN_SHADER_KERNEL) {
      // Sets, for every float width, the same three bits that id_mode sets when an
      // FPFastMathDefault mask lacks 0x10000, 0x20000 and 0x40000.
      for (uint32_t &word : b->fp_fast_math_defaults)
        word |= 0x38;
    } else {
      vtn_warn(b, "ExectionMode only allowed for CL-style kernels: %s",
               spirv_execution_mode_name(mode));
    }
    break;
  case SpvExecutionModeSubgroupSize:
    require_stage(b, mode, stage == ZORN_SHADER_KERNEL);
    // A nonzero size here means an earlier record already set one, which the assertion refuses.
    vtn_assert(b, info->api_subgroup_size == 0);
    // The size fields receive 8 bits, so 256 would be stored as 0 without this test.
    vtn_fail_if(b, op(0) > 0xff, "SubgroupSize %u is too large", op(0));
    info->api_subgroup_size = info->max_subgroup_size = info->min_subgroup_size = (uint8_t)op(0);
    break;
  case SpvExecutionModeSubgroupsPerWorkgroup:
    // Only the stage is checked; the requested count is not stored.
    require_stage(b, mode, stage == ZORN_SHADER_KERNEL);
    break;
  case SpvExecutionModePostDepthCoverage:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    info->fs.post_depth_coverage = 1;
    break;
  case SpvExecutionModeDenormPreserve: case SpvExecutionModeDenormFlushToZero:
  case SpvExecutionModeRoundingModeRTE: case SpvExecutionModeRoundingModeRTZ:
    float_control(b, mode, op(0));
    break;
  case SpvExecutionModeSignedZeroInfNanPreserve: {
    const uint32_t w = op(0);
    // Slots 0, 1 and 2 belong to 16, 32 and 64 bits. The value 0x7 joins the three bits that
    // id_mode sets when a mask lacks 0x1, 0x2 and 0x4.
    b->fp_fast_math_defaults[w == 64 ? 2 : w == 32 ? 1 : 0] |= 0x7;
    break;
  }
  case SpvExecutionModeEarlyAndLateFragmentTestsAMD: case SpvExecutionModeStencilRefReplacingEXT:
  case SpvExecutionModeStencilRefUnchangedFrontAMD: case SpvExecutionModeStencilRefGreaterFrontAMD:
  case SpvExecutionModeStencilRefLessFrontAMD: case SpvExecutionModeStencilRefUnchangedBackAMD:
  case SpvExecutionModeStencilRefGreaterBackAMD: case SpvExecutionModeStencilRefLessBackAMD:
  case SpvExecutionModeQuadDerivativesKHR:
    // The shader information has no field for these yet; the stage is still checked.
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    break;
  case SpvExecutionModeRequireFullQuadsKHR:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    info->fs.require_full_quads = 1;
    break;
  case SpvExecutionModeCoalescingAMDX:
    require_stage(b, mode, stage == ZORN_SHADER_COMPUTE);
    break;
  case SpvExecutionModeOutputLinesEXT: case SpvExecutionModeOutputTrianglesEXT:
    require_stage(b, mode, stage == ZORN_SHADER_MESH);
    info->mesh.primitive_type = mode == SpvExecutionModeOutputLinesEXT ? 1 : 4;
    break;
  case SpvExecutionModeOutputPrimitivesEXT:
    require_stage(b, mode, stage == ZORN_SHADER_MESH);
    info->mesh.max_primitives_out = op(0);
    break;
  case SpvExecutionModeDerivativeGroupQuadsKHR: case SpvExecutionModeDerivativeGroupLinearKHR:
    require_stage(b, mode, has_workgroup(stage));
    info->derivative_group = mode == SpvExecutionModeDerivativeGroupQuadsKHR ? 1 : 2;
    break;
  case SpvExecutionModePixelInterlockOrderedEXT:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    info->fs.pixel_interlock_ordered = 1;
    break;
  case SpvExecutionModePixelInterlockUnorderedEXT:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    info->fs.pixel_interlock_unordered = 1;
    break;
  case SpvExecutionModeSampleInterlockOrderedEXT:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    info->fs.sample_interlock_ordered = 1;
    break;
  case SpvExecutionModeSampleInterlockUnorderedEXT:
    require_stage(b, mode, stage == ZORN_SHADER_FRAGMENT);
    info->fs.sample_interlock_unordered = 1;
    break;
  // Accepted in any stage and without effect on the shader information.
  case SpvExecutionModeMaximallyReconvergesKHR:
    break;
  default:
    vtn_fail(b, "Unhandled execution mode: %s (%u)", spirv_execution_mode_name(mode), mode);
  }
}

// Handles one mode of the second pass. Operands are ids here, so the constants and types they name
// must have been processed already.
void id_mode(vtn_translator *b, const vtn_decoration *dec)
{
  nir_shader_info *info = &b->shader->info;
  const unsigned stage = info->stage;
  const uint32_t mode = dec->decoration;
  auto constant = [&](uint32_t i) { return vtn_constant_as_uint(b, vtn_dec_operand(b, dec, i)); };

  switch (mode) {
  case SpvExecutionModeSubgroupsPerWorkgroupId:
    require_stage(b, mode, stage == ZORN_SHADER_KERNEL);
    // The value is not used, but reading it still fails when the operand is missing.
    constant(0);
    break;
  case SpvExecutionModeLocalSizeId: {
    vtn_fail_if(b, !has_workgroup(stage), "Execution mode LocalSizeId not supported in stage %s",
                glsl_stage_long_name(stage));
    const uint64_t size[3] = {constant(0), constant(1), constant(2)};
    set_workgroup_size(b, mode, size);
    break;
  }
  case SpvExecutionModeLocalSizeHintId:
    require_stage(b, mode, stage == ZORN_SHADER_KERNEL);
    // Hints are stored as 32-bit values and do not go through the 16-bit check that real workgroup
    // sizes get.
    for (unsigned i = 0; i < 3; i++)
      info->cs.workgroup_size_hint[i] = (uint32_t)constant(i);
    break;
  case SpvExecutionModeMaxNodeRecursionAMDX: case SpvExecutionModeMaxNumWorkgroupsAMDX:
  case SpvExecutionModeStaticNumWorkgroupsAMDX: case SpvExecutionModeShaderIndexAMDX:
    require_stage(b, mode, stage == ZORN_SHADER_COMPUTE);
    break;
  case SpvExecutionModeFPFastMathDefault: {
    const vtn_type *type = vtn_get_type(b, vtn_dec_operand(b, dec, 0));
    // A type without a GLSL type, or one with no slot for its base kind, gives null and is
    // rejected below.
    uint32_t *slot = type->type ? vtn_fp_math_slot(b, glsl_get_base_kind(type->type)) : nullptr;
    vtn_fail_if(b, !slot, "Unkown float type for FPFastMathDefault");
    const uint64_t mask = constant(1);
    // The slot records what is not permitted, so each absent mask bit sets a bit. A mask of 0x3
    // gives 0x8 + 0x10 + 0x20 + 0x1 = 0x39, and 0x70007 gives 0. The result is ORed in, so
    // restrictions from other modes are kept.
    uint32_t word = 0;
    if (!(mask & 0x10000)) word |= 0x8;
    if (!(mask & 0x20000)) word |= 0x10;
    if (!(mask & 0x40000)) word |= 0x20;
    if (!(mask & 0x1)) word |= 0x4;
    if (!(mask & 0x2)) word |= 0x2;
    if (!(mask & 0x4)) word |= 0x1;
    *slot |= word;
    break;
  }
  default:
    break;
  }
}

// Must list the same modes as the cases of id_mode. One that is missing here is passed over
// silently in the second pass, because literal_mode accepts it without doing anything.
bool is_id_mode(uint32_t mode)
{
  switch (mode) {
  case SpvExecutionModeSubgroupsPerWorkgroupId: case SpvExecutionModeLocalSizeId:
  case SpvExecutionModeLocalSizeHintId: case SpvExecutionModeMaxNodeRecursionAMDX:
  case SpvExecutionModeMaxNumWorkgroupsAMDX: case SpvExecutionModeStaticNumWorkgroupsAMDX:
  case SpvExecutionModeShaderIndexAMDX: case SpvExecutionModeFPFastMathDefault:
    return true;
  default:
    return false;
  }
}

} // namespace

// Meant to be called twice: with id_pass false once the shader and its stage exist, then with true
// after constants and types are processed. Without an entry point it does nothing.
void vtn_apply_execution_modes(vtn_translator *b, bool id_pass)
{
  if (!b->entry_point)
    return;
  for (const vtn_decoration *dec = b->entry_point->decoration; dec; dec = dec->next) {
    // Ordinary decorations on the entry point share this list and use a different numbering: 17 is
    // Sample as a decoration but LocalSize as an execution mode.
    if (dec->scope != VTN_DEC_EXECUTION_MODE)
      continue;
    if (!id_pass)
      literal_mode(b, dec);
    else if (is_id_mode(dec->decoration))
      id_mode(b, dec);
  }
}

// Takes the workgroup size from the constant decorated as the WorkgroupSize built-in, if there is
// one. The constant's components must be final by then.
void vtn_apply_workgroup_size_builtin(vtn_translator *b)
{
  vtn_value *val = b->workgroup_size_builtin;
  if (!val)
    return;
  vtn_assert(b, has_workgroup(b->shader->info.stage));
  // The three u32 reads below rely on the constant being a vector of three unsigned 32-bit
  // integers.
  vtn_assert(b, val->type->type == glsl_builtin_numeric_lookup(GLSL_TYPE_UINT, 3, 1));
  const uint64_t size[3] = {val->constant->values[0].u32, val->constant->values[1].u32,
                            val->constant->values[2].u32};
  // Replaces a size stored earlier by an execution mode. LocalSize is passed only to give the size
  // error a mode name.
  set_workgroup_size(b, SpvExecutionModeLocalSize, size);
}
