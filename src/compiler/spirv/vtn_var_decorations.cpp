// Variable decorations: what a decoration of a variable (or of its block type) does to the
// front-end variable and to the data of its IR variable or block members, and the translation
// of built-ins into system values, varying slots and fragment results.
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// System values the IR enumeration has no name for.
constexpr uint32_t SYSTEM_VALUE_BARYCENTRIC_PERSP_COORD = 67;
constexpr uint32_t SYSTEM_VALUE_BARYCENTRIC_LINEAR_COORD = 68;
constexpr uint32_t SYSTEM_VALUE_RAY_INSTANCE_CUSTOM_INDEX = 82;

// One row of the table that apply_builtin searches once its switch has found no case. Several
// built-ins may share a system value, as VertexId and VertexIndex do. A row does not mean the
// built-in is accepted: set_system_value still refuses reserved values.
struct builtin_sysval {
  uint32_t builtin;
  uint32_t sysval;
};

// Built-ins that become plain system values.
constexpr builtin_sysval BUILTIN_SYSVALS[] = {
  {SpvBuiltInVertexId, SYSTEM_VALUE_VERTEX_ID},
  {SpvBuiltInVertexIndex, SYSTEM_VALUE_VERTEX_ID},
  {SpvBuiltInInstanceId, SYSTEM_VALUE_INSTANCE_ID},
  {SpvBuiltInInvocationId, SYSTEM_VALUE_INVOCATION_ID},
  {SpvBuiltInTessCoord, SYSTEM_VALUE_TESS_COORD},
  {SpvBuiltInPatchVertices, SYSTEM_VALUE_VERTICES_IN},
  {SpvBuiltInFrontFacing, SYSTEM_VALUE_FRONT_FACE},
  {SpvBuiltInSampleId, SYSTEM_VALUE_SAMPLE_ID},
  {SpvBuiltInSamplePosition, SYSTEM_VALUE_SAMPLE_POS},
  {SpvBuiltInHelperInvocation, SYSTEM_VALUE_HELPER_INVOCATION},
  {SpvBuiltInNumWorkgroups, SYSTEM_VALUE_NUM_WORKGROUPS},
  {SpvBuiltInWorkgroupSize, SYSTEM_VALUE_WORKGROUP_SIZE},
  {SpvBuiltInEnqueuedWorkgroupSize, SYSTEM_VALUE_WORKGROUP_SIZE},
  {SpvBuiltInWorkgroupId, SYSTEM_VALUE_WORKGROUP_ID},
  {SpvBuiltInLocalInvocationId, SYSTEM_VALUE_LOCAL_INVOCATION_ID},
  {SpvBuiltInGlobalInvocationId, SYSTEM_VALUE_GLOBAL_INVOCATION_ID},
  {SpvBuiltInLocalInvocationIndex, SYSTEM_VALUE_LOCAL_INVOCATION_INDEX},
  {SpvBuiltInWorkDim, SYSTEM_VALUE_WORK_DIM},
  {SpvBuiltInGlobalSize, SYSTEM_VALUE_GLOBAL_GROUP_SIZE},
  {SpvBuiltInGlobalOffset, SYSTEM_VALUE_BASE_GLOBAL_INVOCATION_ID},
  {SpvBuiltInGlobalLinearId, SYSTEM_VALUE_GLOBAL_INVOCATION_INDEX},
  {SpvBuiltInSubgroupSize, SYSTEM_VALUE_SUBGROUP_SIZE},
  {SpvBuiltInSubgroupMaxSize, SYSTEM_VALUE_SUBGROUP_SIZE},
  {SpvBuiltInNumSubgroups, SYSTEM_VALUE_NUM_SUBGROUPS},
  {SpvBuiltInNumEnqueuedSubgroups, SYSTEM_VALUE_NUM_SUBGROUPS},
  {SpvBuiltInSubgroupId, SYSTEM_VALUE_SUBGROUP_ID},
  {SpvBuiltInSubgroupLocalInvocationId, SYSTEM_VALUE_SUBGROUP_INVOCATION},
  {SpvBuiltInInstanceIndex, SYSTEM_VALUE_INSTANCE_INDEX},
  {SpvBuiltInCoreIDARM, SYSTEM_VALUE_CORE_ID},
  {SpvBuiltInCoreCountARM, SYSTEM_VALUE_CORE_COUNT_RESERVED},
  {SpvBuiltInCoreMaxIDARM, SYSTEM_VALUE_CORE_MAX_ID_RESERVED},
  {SpvBuiltInWarpIDARM, SYSTEM_VALUE_WARP_COUNT_RESERVED},
  {SpvBuiltInWarpMaxIDARM, SYSTEM_VALUE_WARP_MAX_ID_RESERVED},
  {SpvBuiltInSubgroupEqMask, SYSTEM_VALUE_SUBGROUP_EQ_MASK},
  {SpvBuiltInSubgroupGeMask, SYSTEM_VALUE_SUBGROUP_GE_MASK},
  {SpvBuiltInSubgroupGtMask, SYSTEM_VALUE_SUBGROUP_GT_MASK},
  {SpvBuiltInSubgroupLeMask, SYSTEM_VALUE_SUBGROUP_LE_MASK},
  {SpvBuiltInSubgroupLtMask, SYSTEM_VALUE_SUBGROUP_LT_MASK},
  {SpvBuiltInBaseInstance, SYSTEM_VALUE_BASE_INSTANCE},
  {SpvBuiltInDrawIndex, SYSTEM_VALUE_DRAW_ID},
  {SpvBuiltInDeviceIndex, SYSTEM_VALUE_DEVICE_INDEX},
  {SpvBuiltInViewIndex, SYSTEM_VALUE_VIEW_INDEX},
  {SpvBuiltInShadingRateKHR, SYSTEM_VALUE_FRAG_SHADING_RATE},
  {SpvBuiltInBaryCoordNoPerspAMD, SYSTEM_VALUE_BARYCENTRIC_LINEAR_PIXEL},
  {SpvBuiltInBaryCoordNoPerspCentroidAMD, SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID},
  {SpvBuiltInBaryCoordNoPerspSampleAMD, SYSTEM_VALUE_BARYCENTRIC_LINEAR_SAMPLE},
  {SpvBuiltInBaryCoordSmoothAMD, SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL},
  {SpvBuiltInBaryCoordSmoothCentroidAMD, SYSTEM_VALUE_BARYCENTRIC_PERSP_CENTROID},
  {SpvBuiltInBaryCoordSmoothSampleAMD, SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE},
  {SpvBuiltInBaryCoordPullModelAMD, SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL},
  {SpvBuiltInShaderIndexAMDX, SYSTEM_VALUE_SHADER_INDEX},
  {SpvBuiltInFullyCoveredEXT, SYSTEM_VALUE_FULLY_COVERED},
  {SpvBuiltInMeshViewCountNV, SYSTEM_VALUE_MESH_VIEW_COUNT},
  {SpvBuiltInMeshViewIndicesNV, SYSTEM_VALUE_MESH_VIEW_INDICES},
  {SpvBuiltInBaryCoordKHR, SYSTEM_VALUE_BARYCENTRIC_PERSP_COORD},
  {SpvBuiltInBaryCoordNoPerspKHR, SYSTEM_VALUE_BARYCENTRIC_LINEAR_COORD},
  {SpvBuiltInFragSizeEXT, SYSTEM_VALUE_FRAG_SIZE},
  {SpvBuiltInFragInvocationCountEXT, SYSTEM_VALUE_FRAG_INVOCATION_COUNT},
  {SpvBuiltInLaunchIdKHR, SYSTEM_VALUE_RAY_LAUNCH_ID},
  {SpvBuiltInLaunchSizeKHR, SYSTEM_VALUE_RAY_LAUNCH_SIZE},
  {SpvBuiltInWorldRayOriginKHR, SYSTEM_VALUE_RAY_WORLD_ORIGIN},
  {SpvBuiltInWorldRayDirectionKHR, SYSTEM_VALUE_RAY_WORLD_DIRECTION},
  {SpvBuiltInObjectRayOriginKHR, SYSTEM_VALUE_RAY_OBJECT_ORIGIN},
  {SpvBuiltInObjectRayDirectionKHR, SYSTEM_VALUE_RAY_OBJECT_DIRECTION},
  {SpvBuiltInRayTminKHR, SYSTEM_VALUE_RAY_T_MIN},
  {SpvBuiltInRayTmaxKHR, SYSTEM_VALUE_RAY_T_MAX},
  {SpvBuiltInHitTNV, SYSTEM_VALUE_RAY_T_MAX},
  {SpvBuiltInInstanceCustomIndexKHR, SYSTEM_VALUE_RAY_INSTANCE_CUSTOM_INDEX},
  {SpvBuiltInObjectToWorldKHR, SYSTEM_VALUE_RAY_OBJECT_TO_WORLD},
  {SpvBuiltInWorldToObjectKHR, SYSTEM_VALUE_RAY_WORLD_TO_OBJECT},
  {SpvBuiltInHitKindKHR, SYSTEM_VALUE_RAY_HIT_KIND},
  {SpvBuiltInHitTriangleVertexPositionsKHR, SYSTEM_VALUE_RAY_TRIANGLE_VERTEX_POSITIONS},
  {SpvBuiltInIncomingRayFlagsKHR, SYSTEM_VALUE_RAY_FLAGS},
  {SpvBuiltInRayGeometryIndexKHR, SYSTEM_VALUE_RAY_GEOMETRY_INDEX},
  {SpvBuiltInWarpsPerSMNV, SYSTEM_VALUE_WARPS_PER_SM_RESERVED},
  {SpvBuiltInSMCountNV, SYSTEM_VALUE_SM_COUNT_RESERVED},
  {SpvBuiltInWarpIDNV, SYSTEM_VALUE_WARP_ID_RESERVED},
  {SpvBuiltInSMIDNV, SYSTEM_VALUE_SM_ID_RESERVED},
  {SpvBuiltInCullMaskKHR, SYSTEM_VALUE_CULL_MASK},
};

// The mode shares its word with flags such as patch and centroid, so only the mode bits are
// replaced. The new mode is not masked and must lie within NIR_VAR_MODE_MASK.
void set_mode(nir_var_data *data, uint32_t mode)
{
  data->mode_word = (data->mode_word & ~NIR_VAR_MODE_MASK) | mode;
}

// Replaces the interpolation field and keeps the other qualifiers, among them the precision bits
// that RelaxedPrecision sets. The last interpolation decoration applied wins.
void set_interpolation(nir_var_data *data, uint32_t interp)
{
  data->qualifiers =
    (uint16_t)((data->qualifiers & ~NIR_VAR_INTERP_MASK) | (interp << NIR_VAR_INTERP_SHIFT));
}

constexpr bool names_a_reserved_value(const char *name)
{
  // The array includes the terminating zero, so k is one less than its size, which is 9. For a
  // name of 20 characters the comparison starts at index 11.
  const char suffix[] = "_RESERVED";
  size_t n = 0, k = sizeof(suffix) - 1;
  while (name[n])
    n++;
  // Without this test n - k would wrap around for a short name and index far outside it.
  if (n < k)
    return false;
  for (size_t i = 0; i < k; i++)
    if (name[n - k + i] != suffix[i])
      return false;
  return true;
}

// Whether the system value belongs to other GPUs' back ends: nothing here reads it.
bool reserved_system_value(uint32_t sysval)
{
  switch (sysval) {
// Each entry of the system value list becomes a case whose answer depends on the entry's name
// alone. Adding or dropping the suffix in that list therefore changes which built-ins are refused.
// A number that is not in the list counts as not reserved.
#define ZORN_RESERVED_CASE(n, name) \
  case n: \
    return names_a_reserved_value(#name);
    ZORN_SYSTEM_VALUES(ZORN_RESERVED_CASE)
#undef ZORN_RESERVED_CASE
  default:
    return false;
  }
}

// A built-in that is a system value: it must be read as an input-like variable. One that only
// other GPUs have is refused here, so that every module the front end accepts translates
// whole (its IR is stored in and read back from pipeline caches like any other).
void set_system_value(vtn_translator *b, nir_var_data *data, uint32_t sysval)
{
  vtn_fail_if(b, reserved_system_value(sysval), "Unsupported built-in: the system value %s",
              glsl_system_value_label(sysval));
  // The mode is checked before it is overwritten below. A variable that is already a system value
  // passes, so a second built-in decoration simply replaces the first.
  const uint32_t mode = nir_var_mode(data);
  vtn_assert(b, mode == nir_var_system_value || mode == nir_var_shader_in ||
                  mode == nir_var_mem_task_payload || mode == nir_var_mem_global);
  set_mode(data, nir_var_system_value);
  // The location field now holds the system value's number. If a Location decoration came earlier,
  // this overwrites it; if one comes later on a variable without members, apply_location ignores
  // it.
  data->location = (int32_t)sysval;
}

// Asks what the translator's options support, not what the module has enabled; var_decoration_cb
// reads the enabled set for its own test.
bool viewport_layer_supported(vtn_translator *b)
{
  return spirv_capabilities_get(&b->supported_caps, SpvCapabilityShaderViewportIndexLayerEXT);
}

bool vs_tes_or_mesh(unsigned stage)
{
  return stage == ZORN_SHADER_VERTEX || stage == ZORN_SHADER_TESS_EVAL || stage == ZORN_SHADER_MESH;
}

// Turns a built-in into one of three things: a varying slot or fragment result in the location
// field, a system value, or, for the heaps, just a mode. The switch handles those that depend on
// stage or mode or need extra flags; the rest come from the table. Data may belong to a whole
// variable or to one block member.
void apply_builtin(vtn_translator *b, nir_var_data *data, uint32_t builtin)
{
  const unsigned stage = b->shader->info.stage;
  const uint32_t mode = nir_var_mode(data);
  // This sets the location and leaves the mode alone, so cases that must be outputs whatever the
  // declared mode call set_mode as well.
  auto slot = [&](int32_t location) { data->location = location; };
  // The sample inputs and the helper flag come from a fragment shader's thread payload, which
  // no other stage has.
  const bool sample_input = builtin == SpvBuiltInSampleId || builtin == SpvBuiltInSamplePosition ||
                            builtin == SpvBuiltInHelperInvocation ||
                            (builtin == SpvBuiltInSampleMask && mode != nir_var_shader_out);
  // The test sits ahead of the switch because these built-ins are resolved in two places:
  // SampleMask in the switch, the others through the table. SampleMask as an output is exempt,
  // since it is a fragment result and not an input.
  vtn_fail_if(b, sample_input && stage != ZORN_SHADER_FRAGMENT, "invalid stage for %s",
              spirv_builtin_name(builtin));
  switch (builtin) {
  case SpvBuiltInPosition: case SpvBuiltInPositionPerViewNV: slot(VARYING_SLOT_POS); return;
  case SpvBuiltInPointSize: slot(VARYING_SLOT_PSIZ); return;
  // Clip and cull distances are arrays of floats. The compact flag marks them as packed four to a
  // slot, so six clip distances take two slots instead of six.
  case SpvBuiltInClipDistance: case SpvBuiltInClipDistancePerViewNV:
    slot(VARYING_SLOT_CLIP_DIST0);
    data->layout_flags |= NIR_VAR_COMPACT;
    return;
  case SpvBuiltInCullDistance: case SpvBuiltInCullDistancePerViewNV:
    slot(VARYING_SLOT_CULL_DIST0);
    data->layout_flags |= NIR_VAR_COMPACT;
    return;
  case SpvBuiltInPrimitiveId:
    // A stage that writes the primitive id passes it on as a varying, while one that reads it gets
    // the system value.
    if (mode == nir_var_shader_out)
      slot(VARYING_SLOT_PRIMITIVE_ID);
    else
      set_system_value(b, data, SYSTEM_VALUE_PRIMITIVE_ID);
    return;
  case SpvBuiltInLayer: case SpvBuiltInLayerPerViewNV:
    // A fragment shader reads the layer, so it becomes a system value there. The other accepted
    // stages write it: geometry shaders always may, while vertex, tessellation evaluation and mesh
    // shaders need the viewport and layer capability.
    if (stage == ZORN_SHADER_FRAGMENT) {
      set_system_value(b, data, SYSTEM_VALUE_LAYER_ID);
    } else if (stage == ZORN_SHADER_GEOMETRY ||
               (vs_tes_or_mesh(stage) && viewport_layer_supported(b))) {
      slot(VARYING_SLOT_LAYER);
      set_mode(data, nir_var_shader_out);
    } else {
      vtn_fail(b, "invalid stage for SpvBuiltInLayer");
    }
    return;
  case SpvBuiltInViewportIndex:
    slot(VARYING_SLOT_VIEWPORT);
    // The order of these branches matters. Geometry needs no capability, the stages after mesh are
    // rejected when the capability is there, and fragment is the one stage that reads the value.
    // Unlike the layer, it stays a varying input there.
    if (stage == ZORN_SHADER_GEOMETRY) {
      set_mode(data, nir_var_shader_out);
    } else if (viewport_layer_supported(b) && vs_tes_or_mesh(stage)) {
      set_mode(data, nir_var_shader_out);
    } else if (viewport_layer_supported(b) && stage > ZORN_SHADER_MESH) {
      vtn_fail(b, "invalid stage for SpvBuiltInViewportIndex");
    } else if (stage == ZORN_SHADER_FRAGMENT) {
      set_mode(data, nir_var_shader_in);
      // This is the same interpolation value that the Flat decoration sets. A viewport index is an
      // integer and must not be interpolated.
      set_interpolation(data, 2);
    } else {
      vtn_fail(b, "invalid stage for SpvBuiltInViewportIndex");
    }
    return;
  case SpvBuiltInTessLevelOuter:
    slot(VARYING_SLOT_TESS_LEVEL_OUTER);
    data->layout_flags |= NIR_VAR_COMPACT;
    return;
  case SpvBuiltInTessLevelInner:
    slot(VARYING_SLOT_TESS_LEVEL_INNER);
    data->layout_flags |= NIR_VAR_COMPACT;
    return;
  case SpvBuiltInFragCoord:
    // The assertion has to come first, because set_system_value replaces the mode it looks at.
    vtn_assert(b, mode == nir_var_shader_in);
    set_system_value(b, data, SYSTEM_VALUE_FRAG_COORD);
    return;
  case SpvBuiltInPointCoord:
    vtn_assert(b, mode == nir_var_shader_in);
    set_system_value(b, data, SYSTEM_VALUE_POINT_COORD);
    return;
  case SpvBuiltInSampleMask:
    // As an output this is the coverage the shader writes. Otherwise it is the incoming coverage,
    // and the stage check above has already limited that to fragment shaders.
    if (mode == nir_var_shader_out)
      slot(FRAG_RESULT_SAMPLE_MASK);
    else
      set_system_value(b, data, SYSTEM_VALUE_SAMPLE_MASK_IN);
    return;
  case SpvBuiltInFragDepth:
    slot(FRAG_RESULT_DEPTH);
    vtn_assert(b, mode == nir_var_shader_out);
    return;
  case SpvBuiltInFragStencilRefEXT:
    slot(FRAG_RESULT_STENCIL);
    vtn_assert(b, mode == nir_var_shader_out);
    return;
  case SpvBuiltInPrimitiveShadingRateKHR:
    vtn_fail_if(b, stage != ZORN_SHADER_VERTEX && stage != ZORN_SHADER_GEOMETRY &&
                     stage != ZORN_SHADER_MESH,
                "invalid stage for SpvBuiltInPrimitiveShadingRateKHR");
    slot(VARYING_SLOT_PRIMITIVE_SHADING_RATE);
    set_mode(data, nir_var_shader_out);
    return;
  case SpvBuiltInViewportMaskNV: case SpvBuiltInViewportMaskPerViewNV:
    slot(VARYING_SLOT_VIEWPORT_MASK);
    set_mode(data, nir_var_shader_out);
    return;
  case SpvBuiltInTaskCountNV:
    slot(VARYING_SLOT_TASK_COUNT);
    set_mode(data, nir_var_shader_out);
    return;
  case SpvBuiltInPrimitiveCountNV: slot(VARYING_SLOT_PRIMITIVE_COUNT); return;
  case SpvBuiltInPrimitiveIndicesNV: slot(VARYING_SLOT_PRIMITIVE_INDICES); return;
  // These arrays hold one element for each primitive, so they get the same flag bit as
  // PerPrimitiveEXT. PrimitiveIndicesNV uses the same slot without the bit.
  case SpvBuiltInPrimitivePointIndicesEXT: case SpvBuiltInPrimitiveLineIndicesEXT:
  case SpvBuiltInPrimitiveTriangleIndicesEXT:
    slot(VARYING_SLOT_PRIMITIVE_INDICES);
    data->vertex_flags |= 0x1;
    return;
  case SpvBuiltInCullPrimitiveEXT: slot(VARYING_SLOT_CULL_PRIMITIVE); return;
  // The heaps are recognised by mode alone, and the location is left as it was.
  case SpvBuiltInSamplerHeapEXT: set_mode(data, nir_var_sampler_heap); return;
  case SpvBuiltInResourceHeapEXT: set_mode(data, nir_var_resource_heap); return;
  case SpvBuiltInBaseVertex:
    // The two APIs disagree on draws without an index buffer. Vulkan's BaseVertex then holds the
    // first vertex, so a draw starting at vertex 10 reads 10, whereas OpenGL's base vertex reads
    // 0.
    set_system_value(b, data, b->options->environment == NIR_SPIRV_OPENGL
                                ? SYSTEM_VALUE_BASE_VERTEX
                                : SYSTEM_VALUE_FIRST_VERTEX);
    return;
  default:
    break;
  }
  // Built-ins with a case above have returned by now, so a table row for one of them would have no
  // effect.
  for (const builtin_sysval &e : BUILTIN_SYSVALS) {
    if (e.builtin == builtin) {
      set_system_value(b, data, e.sysval);
      return;
    }
  }
  // A built-in found in neither place stops the translation, so supporting a new one takes a case
  // or a table row.
  vtn_fail(b, "Unsupported builtin: %s (%u)", spirv_builtin_name(builtin), builtin);
}

void add_access(nir_var_data *data, uint32_t bits)
{
  data->access = (uint16_t)(data->access | bits);
}

// This warns and nothing more: the decoration is accepted and leaves the variable's data
// unchanged.
void kernel_only_decoration(vtn_translator *b, uint32_t decoration)
{
  if (b->shader->info.stage != ZORN_SHADER_KERNEL)
    vtn_warn(b, "Decoration only allowed for CL-style kernels: %s",
             spirv_decoration_name(decoration));
}

uint32_t lowest_set_bit(uint32_t v)
{
  // The bracket is the two's complement negation of v, which shares only the lowest set bit with
  // it. For 24, binary 11000, the result is 8; for 0 it is 0.
  return v & (~v + 1);
}

// The variable's alignment from Alignment or AlignmentId.
void apply_alignment(vtn_translator *b, vtn_variable *v, const vtn_decoration *dec)
{
  // Alignment carries the number itself, while AlignmentId carries the id of a constant. That
  // constant must already be in the value table, and vtn_constant_as_uint fails if it is not an
  // integer.
  uint32_t align = dec->decoration == SpvDecorationAlignment
                     ? vtn_dec_operand(b, dec, 0)
                     : (uint32_t)vtn_constant_as_uint(b, vtn_dec_operand(b, dec, 0));
  // Zero would pass the power of two test below, so it is caught here. The variable keeps whatever
  // alignment it had.
  if (align == 0) {
    vtn_warn(b, "Specified alignment is zero, ignoring");
    return;
  }
  // A power of two has a single set bit, so and-ing it with the number below gives zero. For 24,
  // 24 & 23 is 16, and the alignment drops to 8. Rounding down is the sound direction, as a
  // multiple of 24 is also a multiple of 8.
  if (align & (align - 1)) {
    const uint32_t fixed = lowest_set_bit(align);
    vtn_warn(b, "Alignment of %u specified, which not a power of two, using %u instead", align,
             fixed);
    align = fixed;
  }
  v->var->data.requested_alignment = align;
}

// The location a Location decoration gives, or false when the variable takes none.
bool location_of(vtn_translator *b, const vtn_variable *v, uint32_t literal, int32_t *location)
{
  const unsigned stage = b->shader->info.stage;
  // The sum is formed in 64 bits so that the range check below sees its true value. In 32 bits a
  // huge literal could wrap around into a valid-looking location.
  int64_t base = 0;
  switch (v->mode) {
  // SPIR-V numbers locations from 0 in each interface, while the IR puts them after its fixed
  // slots. Location 3 on a fragment output becomes FRAG_RESULT_DATA0 + 3, and on an output of
  // another stage VARYING_SLOT_VAR0 + 3.
  case vtn_variable_mode_output:
    base = stage == ZORN_SHADER_FRAGMENT ? (int64_t)FRAG_RESULT_DATA0 : (int64_t)VARYING_SLOT_VAR0;
    break;
  case vtn_variable_mode_input:
    base = stage == ZORN_SHADER_VERTEX ? (int64_t)VERT_ATTRIB_GENERIC0 : (int64_t)VARYING_SLOT_VAR0;
    break;
  // These modes have no fixed slots ahead of them, so the literal is used unchanged.
  case vtn_variable_mode_uniform: case vtn_variable_mode_image: case vtn_variable_mode_call_data:
  case vtn_variable_mode_ray_payload:
    break;
  default:
    vtn_warn(b, "Location must be on input, output, uniform, sampler or image variable");
    return false;
  }
  // The IR numbers locations with signed 32-bit values.
  vtn_fail_if(b, (int64_t)literal + base > INT32_MAX, "Location %u is out of range", literal);
  *location = (int32_t)(literal + base);
  return true;
}

// The location ends up in one of three places: the variable's own data when it has no members, the
// front-end variable when the decoration covers a whole block, or the data of the one member it
// names.
void apply_location(vtn_translator *b, vtn_variable *v, int member, const vtn_decoration *dec)
{
  int32_t location = 0;
  if (!location_of(b, v, vtn_dec_operand(b, dec, 0), &location))
    return;
  nir_variable *var = v->var;
  // A system value's location field holds which system value it is: a Location decoration on
  // the built-in (which the variable must not carry) would turn that into a number no table of
  // system values has.
  if (!var->members && nir_var_mode(&var->data) == nir_var_system_value) {
    vtn_warn(b, "Location %u on a built-in variable is ignored", vtn_dec_operand(b, dec, 0));
    return;
  }
  if (!var->members) {
    var->data.location = location;
  } else if (member == -1) {
    // A location on the whole block is the start for its members, not the location of each one, so
    // it is kept apart and no member is changed here.
    v->first_location = location;
  } else {
    vtn_fail_if(b, member < 0 || (uint32_t)member >= var->num_members,
                "Member %d of a block of %u members", member, var->num_members);
    var->members[member].location = location;
  }
}

// Applies a decoration to the variable's data, or to the data of its members.
// The tessellation levels are arrays of 32-bit floats, four outer and two inner: the stages
// that read and write them, and the passes that turn them into vectors, take that shape for
// granted, so a module declaring them otherwise is refused here.
void check_tess_level_type(vtn_translator *b, const nir_variable *var, int member, const vtn_decoration *dec)
{
  // This runs for each decoration about to be applied to an IR variable, and it returns at once
  // for anything but the two tessellation level built-ins.
  if (dec->decoration != SpvDecorationBuiltIn)
    return;
  const uint32_t builtin = vtn_dec_operand(b, dec, 0);
  if (builtin != SpvBuiltInTessLevelOuter && builtin != SpvBuiltInTessLevelInner)
    return;
  // A block may be declared as an array of blocks, so the arrays are stripped before the member is
  // looked up. A built-in on the variable itself is checked against the full type, whose array is
  // the very thing to test.
  const glsl_type *block = glsl_type_strip_arrays(var->type);
  const glsl_type *t = member < 0 ? var->type
                       : glsl_type_is_struct_or_interface(block) && (uint32_t)member < glsl_type_length(block)
                         ? glsl_type_member_type(block, (uint32_t)member)
                         : nullptr;
  const uint32_t length = builtin == SpvBuiltInTessLevelOuter ? 4 : 2;
  const glsl_type *element = t && glsl_type_is_array(t) ? glsl_type_element_of(t) : nullptr;
  // A null element covers both a member that does not exist and a type that is not an array, and
  // testing it first keeps the calls after it from seeing null. For the outer levels float[4]
  // passes, while float[3] and a four-component vector are refused.
  vtn_fail_if(b, !element || glsl_type_length(t) != length || !glsl_type_is_scalar(element) ||
                   glsl_get_base_kind(element) != GLSL_TYPE_FLOAT,
              "%s must be an array of %u 32-bit floats", builtin == SpvBuiltInTessLevelOuter ? "TessLevelOuter" : "TessLevelInner",
              length);
}

void apply_to_data(vtn_translator *b, vtn_variable *v, int member, const vtn_decoration *dec)
{
  nir_variable *var = v->var;
  // Buffer and push constant blocks may have no IR variable. What matters for them has already
  // been stored on the front-end variable by var_decoration_cb.
  if (!var) {
    vtn_assert(b, v->mode == vtn_variable_mode_ubo || v->mode == vtn_variable_mode_ssbo ||
                    v->mode == vtn_variable_mode_push_constant);
    return;
  }
  check_tess_level_type(b, var, member, dec);
  if (!var->members) {
    // Without separate data for its members, a variable has nowhere to keep a member's decoration,
    // so that is dropped.
    if (member == -1)
      vtn_apply_var_data_decoration(b, v, &var->data, dec);
    return;
  }
  if (member >= 0) {
    vtn_fail_if(b, (uint32_t)member >= var->num_members, "Member %d of a block of %u members",
                member, var->num_members);
    vtn_apply_var_data_decoration(b, v, &var->members[member], dec);
    return;
  }
  // A decoration on the whole block is applied to its members one by one, so Flat on a block of
  // three members sets three records. The arrays around the block are stripped first, otherwise n
  // would be the array's length.
  const uint32_t n = glsl_type_length(glsl_type_strip_arrays(var->type));
  for (uint32_t i = 0; i < n && i < var->num_members; i++)
    vtn_apply_var_data_decoration(b, v, &var->members[i], dec);
}

} // namespace

// Applies one decoration to one data record, which is either a variable's own or a block member's;
// apply_to_data chooses which. Each decoration is stored, ignored, warned about or refused.
// Location must not get this far, because its meaning depends on the variable and not on the
// record alone.
void vtn_apply_var_data_decoration(vtn_translator *b, vtn_variable *vtn_var, nir_var_data *data,
                                   const vtn_decoration *dec)
{
  const unsigned stage = b->shader->info.stage;
  const uint32_t d = dec->decoration;
  switch (d) {
  case SpvDecorationRelaxedPrecision:
    // Clears the two precision bits and writes 2 into them, keeping the rest: qualifiers of 0x7
    // become 0x5.
    data->qualifiers = (uint16_t)((data->qualifiers & ~0x6u) | (2u << 1));
    return;
  // These leave the variable's data untouched. AlignmentId is among them because var_decoration_cb
  // has already stored its value.
  case SpvDecorationSpecId: case SpvDecorationBlock: case SpvDecorationBufferBlock:
  case SpvDecorationRowMajor: case SpvDecorationColMajor: case SpvDecorationArrayStride:
  case SpvDecorationMatrixStride: case SpvDecorationGLSLShared: case SpvDecorationGLSLPacked:
  case SpvDecorationUniform: case SpvDecorationUniformId: case SpvDecorationFPFastMathMode:
  case SpvDecorationLinkageAttributes: case SpvDecorationWeightTextureQCOM:
  case SpvDecorationBlockMatchTextureQCOM: case SpvDecorationArrayStrideIdEXT:
  case SpvDecorationRestrictPointer: case SpvDecorationAliasedPointer:
  case SpvDecorationUserSemantic: case SpvDecorationUserTypeGOOGLE: case SpvDecorationAlignmentId:
    return;
  // Alignment has been stored by var_decoration_cb before it gets here, so this adds no more than
  // the warning for stages other than kernels.
  case SpvDecorationCPacked: case SpvDecorationSaturatedConversion:
  case SpvDecorationFuncParamAttr: case SpvDecorationFPRoundingMode: case SpvDecorationAlignment:
    kernel_only_decoration(b, d);
    return;
  case SpvDecorationBuiltIn: apply_builtin(b, data, vtn_dec_operand(b, dec, 0)); return;
  case SpvDecorationNoPerspective: set_interpolation(data, 3); return;
  case SpvDecorationFlat: set_interpolation(data, 2); return;
  case SpvDecorationExplicitInterpAMD: set_interpolation(data, 4); return;
  // These flags sit beside the mode in one word. They are or-ed in, and set_mode preserves them,
  // so it does not matter whether BuiltIn is applied before or after.
  case SpvDecorationPatch: data->mode_word |= NIR_VAR_PATCH; return;
  case SpvDecorationCentroid: data->mode_word |= NIR_VAR_CENTROID; return;
  case SpvDecorationSample: data->mode_word |= NIR_VAR_SAMPLE; return;
  case SpvDecorationInvariant: data->mode_word |= NIR_VAR_INVARIANT; return;
  case SpvDecorationRestrict: add_access(data, ACCESS_RESTRICT); return;
  // Undoes Restrict, so when both are present the one applied last decides.
  case SpvDecorationAliased: data->access = (uint16_t)(data->access & ~ACCESS_RESTRICT); return;
  case SpvDecorationVolatile: add_access(data, ACCESS_VOLATILE); return;
  case SpvDecorationCoherent: add_access(data, ACCESS_COHERENT); return;
  case SpvDecorationNonReadable: add_access(data, ACCESS_NON_WRITEABLE_ONLY); return;
  case SpvDecorationConstant: data->mode_word |= NIR_VAR_READ_ONLY; return;
  case SpvDecorationNonWritable:
    data->mode_word |= NIR_VAR_READ_ONLY;
    add_access(data, ACCESS_NON_WRITEABLE);
    return;
  case SpvDecorationStream: data->stream = (uint16_t)(vtn_dec_operand(b, dec, 0) & 0x1ff); return;
  case SpvDecorationLocation: vtn_fail(b, "Should be handled earlier by var_decoration_cb()");
  case SpvDecorationComponent:
    data->set_location_frac(vtn_dec_operand(b, dec, 0));
    return;
  case SpvDecorationIndex: data->index = (int8_t)vtn_dec_operand(b, dec, 0); return;
  // For variables, var_decoration_cb takes the binding, the descriptor set and the attachment
  // index and returns, so they do not reach this warning by that path.
  case SpvDecorationBinding: case SpvDecorationDescriptorSet: case SpvDecorationNoContraction:
  case SpvDecorationInputAttachmentIndex:
    vtn_warn(b, "Decoration not allowed for variable or structure member: %s",
             spirv_decoration_name(d));
    return;
  case SpvDecorationOffset: {
    const uint32_t offset = vtn_dec_operand(b, dec, 0);
    data->offset = offset;
    data->xfb_offset = (uint16_t)offset;
    data->io_flags |= NIR_VAR_IO_HAS_XFB_OFFSET;
    return;
  }
  // The mask limits the buffer to 0 through 3. The output is also marked as always kept, since
  // transform feedback can capture it even if no later stage reads it.
  case SpvDecorationXfbBuffer:
    data->xfb_buffer = (uint8_t)(vtn_dec_operand(b, dec, 0) & 3);
    data->io_flags |= NIR_VAR_IO_HAS_XFB_BUFFER | NIR_VAR_IO_ALWAYS_KEPT;
    return;
  case SpvDecorationXfbStride: data->xfb_stride = (uint16_t)vtn_dec_operand(b, dec, 0); return;
  // Nothing is stored for these; they are merely refused outside compute shaders.
  case SpvDecorationNodeSharesPayloadLimitsWithAMDX: case SpvDecorationNodeMaxPayloadsAMDX:
  case SpvDecorationTrackFinishWritingAMDX:
    vtn_fail_if(b, stage != ZORN_SHADER_COMPUTE,
                "NodeMaxPayloadsAMDX decoration only allowed in compute shaders");
    return;
  case SpvDecorationPayloadNodeNameAMDX: {
    vtn_fail_if(b, stage != ZORN_SHADER_COMPUTE,
                "NodeMaxPayloadsAMDX decoration only allowed in compute shaders");
    uint32_t words = 0;
    // The name is spread over the decoration's operand words. It belongs to the variable as a
    // whole, so it goes to the front-end variable even when data is a member's.
    vtn_var->node_name = vtn_read_string_literal(b, dec->operands, dec->num_operands, &words);
    return;
  }
  case SpvDecorationPerPrimitiveEXT: {
    // The mode is read from the record being decorated, so a member is judged by its own mode and
    // not by that of the block's variable.
    const uint32_t mode = nir_var_mode(data);
    vtn_fail_if(b, !(stage == ZORN_SHADER_MESH && mode == nir_var_shader_out) &&
                     !(stage == ZORN_SHADER_FRAGMENT && mode == nir_var_shader_in),
                "PerPrimitiveNV decoration only allowed for Mesh shader outputs or Fragment "
                "shader inputs");
    data->vertex_flags |= 0x1;
    return;
  }
  case SpvDecorationPerViewNV:
    vtn_fail_if(b, stage != ZORN_SHADER_MESH, "PerViewNV decoration only allowed in Mesh shaders");
    data->view_flags |= 0x80;
    return;
  // There is nothing to record, as the payload mode already says what the decoration does. The
  // case exists to check the stage and mode.
  case SpvDecorationPerTaskNV:
    vtn_fail_if(b, (stage != ZORN_SHADER_TASK && stage != ZORN_SHADER_MESH) ||
                     nir_var_mode(data) != nir_var_mem_task_payload,
                "PerTaskNV decoration only allowed on Task/Mesh payload variables.");
    return;
  case SpvDecorationPerVertexKHR:
    vtn_fail_if(b, stage != ZORN_SHADER_FRAGMENT,
                "PerVertexKHR decoration only allowed in Fragment shaders");
    data->vertex_flags |= 0x2;
    return;
  // An unlisted decoration stops the translation. A new one needs a case here, or a return in
  // var_decoration_cb as CounterBuffer has.
  default:
    vtn_fail(b, "%s: %s (%u)\n", "Unhandled decoration", spirv_decoration_name(d), d);
  }
}

// Takes one decoration of a variable, with data pointing to its vtn_variable. A case that breaks
// goes on to apply_to_data, so the decoration also reaches the IR variable or its members. A case
// that returns is finished, and passing it on would at best give a warning and at worst, as for
// Location, a failure.
void var_decoration_cb(vtn_translator *b, vtn_value *, int member, const vtn_decoration *dec,
                       void *data)
{
  auto *v = static_cast<vtn_variable *>(data);
  switch (dec->decoration) {
  case SpvDecorationBuiltIn:
    // Once an invocation can be demoted, it may become a helper partway through the shader.
    // Volatile access keeps an earlier read of the flag from standing in for a later one. Turning
    // discards into demotes has the same effect, even if the module did not enable the capability.
    if (vtn_dec_operand(b, dec, 0) == SpvBuiltInHelperInvocation &&
        (spirv_capabilities_get(&b->enabled_caps, SpvCapabilityDemoteToHelperInvocation) ||
         b->convert_discard_to_demote))
      v->access |= ACCESS_VOLATILE;
    break;
  // For a variable with members, apply_to_data writes to the members' records and not to the
  // variable's own, so the flag is set on the variable here as well.
  case SpvDecorationPatch:
    if (v->var)
      v->var->data.mode_word |= NIR_VAR_PATCH;
    break;
  // Workgroup blocks decorated this way may share the same memory, so the variable is flagged. The
  // decoration then continues to apply_to_data, which clears the restrict bit.
  case SpvDecorationAliased:
    if (v->var && v->mode == vtn_variable_mode_workgroup && glsl_type_is_interface(v->var->type))
      v->var->data.layout_flags |= NIR_VAR_SHARED_BLOCK_ALIAS;
    break;
  // Access bits are kept on the front-end variable as well as in the IR data, because a buffer
  // block without an IR variable has no other place for them.
  case SpvDecorationVolatile: v->access |= ACCESS_VOLATILE; break;
  case SpvDecorationCoherent: v->access |= ACCESS_COHERENT; break;
  case SpvDecorationNonWritable: v->access |= ACCESS_NON_WRITEABLE; break;
  case SpvDecorationNonReadable: v->access |= ACCESS_NON_WRITEABLE_ONLY; break;
  case SpvDecorationBinding:
    v->binding = vtn_dec_operand(b, dec, 0);
    // Binding 0 is valid, so a separate flag tells it apart from no binding at all.
    v->binding_given = true;
    return;
  case SpvDecorationDescriptorSet:
    v->desc_set = vtn_dec_operand(b, dec, 0);
    return;
  case SpvDecorationOffset:
    v->byte_offset = vtn_dec_operand(b, dec, 0);
    break;
  // Input attachments can only be read, so the index brings the non-writeable bit with it.
  case SpvDecorationInputAttachmentIndex:
    v->attachment_index = (int32_t)vtn_dec_operand(b, dec, 0);
    v->access |= ACCESS_NON_WRITEABLE;
    return;
  case SpvDecorationAlignment:
  case SpvDecorationAlignmentId:
    if (v->var)
      apply_alignment(b, v, dec);
    break;
  // This returns even when there is no IR variable, because vtn_apply_var_data_decoration treats a
  // Location as an error.
  case SpvDecorationLocation:
    if (v->var)
      apply_location(b, v, member, dec);
    return;
  // The return is needed: vtn_apply_var_data_decoration has no case for this decoration and would
  // stop the translation.
  case SpvDecorationCounterBuffer:
    return;
  default:
    break;
  }
  apply_to_data(b, v, member, dec);
}
