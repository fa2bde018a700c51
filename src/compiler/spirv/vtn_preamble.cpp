// The module preamble: capabilities, extended instruction set imports, the memory model, entry
// points, debug names and sources, and the routing of annotations to the decoration handler.
#include <cstdlib>
#include <cstring>

#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// Capabilities of the grammar that the front end cannot translate.
constexpr uint32_t unimplemented_caps[] = {
  17, 19, 58, 59, 60, 4166, 4167, 4168, 4174, 4175, 4176, 4191, 4201, 4445, 4471, 4495, 4496,
  4498, 5008, 5112, 5114, 5156, 5181, 5249, 5251, 5259, 5282, 5297, 5340, 5341, 5353, 5357,
  5372, 5380, 5381, 5383, 5388, 5390, 5394, 5404, 5409, 5414, 5418, 5419, 5423, 5425, 5426,
  5433, 5434, 5435, 5437, 5439, 5447, 5570, 5579, 5582, 5583, 5603, 5604, 5606, 5617, 5619,
  5696, 5697, 5698, 5817, 5821, 5837, 5886, 5892, 5897, 5910, 6032, 6089, 6114, 6115, 6141,
  6144, 6161, 6169, 6187, 6220, 6228, 6229, 6230, 6236, 6241, 6243, 6245, 6246, 6257, 6265,
  6425, 6427, 6441, 6460, 6528,
  // The FPGA extensions.
  5824, 5844, 5845, 5888, 5898, 5904, 5906, 5908, 5916, 5920, 5922, 5935, 5939, 5943, 5945,
  5948, 6150, 6162, 6171, 6174, 6189,
};

// Starts from everything implemented and clears only the listed numbers, so a capability added to
// the grammar counts as implemented until it is entered in unimplemented_caps.
spirv_capabilities make_implemented_caps()
{
  spirv_capabilities caps;
  for (bool &c : caps.has)
    c = true;
  for (uint32_t c : unimplemented_caps)
    spirv_capabilities_set(&caps, c, false);
  return caps;
}

// The handler of an extended instruction set whose instructions are not translated yet.
bool vtn_ext_set_not_translated(vtn_translator *b, uint32_t ext_opcode, const uint32_t *,
                                uint32_t)
{
  // vtn_fail does not return, which is why a bool function can end here. Importing such a set
  // succeeds; the translation fails only when this handler runs for one of its instructions.
  vtn_fail(b, "Extended instruction %u of an imported set is not translated yet", ext_opcode);
}

struct ext_set_row {
  const char *name;
  // Otherwise the number of leading characters compared: 12 covers exactly "NonSemantic.", so any
  // name that starts with it matches.
  size_t prefix;                          // 0: the whole name must match
  bool spirv_to_nir_options::*condition;  // null: always
  vtn_instruction_handler handler;
};

// The first row that matches and whose option is on wins, so exact names must stay above the
// prefix row that covers them. With printf off, "NonSemantic.DebugPrintf" skips its own row and
// reaches "NonSemantic.", where its instructions are ignored.
const ext_set_row ext_sets[] = {
  {"GLSL.std.450", 0, nullptr, vtn_glsl450_handle_instruction},
  {"SPV_AMD_gcn_shader", 0, &spirv_to_nir_options::amd_gcn_shader, vtn_amd_gcn_shader_handler},
  {"SPV_AMD_shader_ballot", 0, &spirv_to_nir_options::amd_shader_ballot,
   vtn_amd_shader_ballot_handler},
  {"SPV_AMD_shader_trinary_minmax", 0, &spirv_to_nir_options::amd_trinary_minmax,
   vtn_amd_trinary_minmax_handler},
  {"SPV_AMD_shader_explicit_vertex_parameter", 0,
   &spirv_to_nir_options::amd_shader_explicit_vertex_parameter, vtn_amd_explicit_vertex_handler},
  {"OpenCL.std", 0, nullptr, vtn_opencl_handle_instruction},
  {"NonSemantic.DebugBreak", 0, &spirv_to_nir_options::emit_debug_break,
   vtn_ext_set_not_translated},
  {"NonSemantic.Shader.DebugInfo.100", 0, &spirv_to_nir_options::debug_info,
   vtn_handle_debug_info},
  {"NonSemantic.DebugPrintf", 0, &spirv_to_nir_options::printf, vtn_ext_set_not_translated},
  {"NonSemantic.", 12, nullptr, vtn_ignore_instruction},
  {"ZornInternal", 12, nullptr, vtn_ext_set_not_translated},
};

void handle_ext_inst_import(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_value *val = vtn_push_value(b, w[1], vtn_value_type_extension);
  const char *name = vtn_string_operand(b, w, count, 2);
  for (const ext_set_row &row : ext_sets) {
    const bool match = row.prefix ? strncmp(name, row.name, row.prefix) == 0
                                  : strcmp(name, row.name) == 0;
    // A switched-off option skips the row instead of failing at once. A name that no later row
    // covers, such as "SPV_AMD_gcn_shader", then runs out of rows and is refused below.
    if (!match || (row.condition && !(b->options->*row.condition)))
      continue;
    val->ext_handler = row.handler;
    return;
  }
  vtn_fail(b, "Unsupported extension: %s", name);
}

const char *source_language_name(uint32_t lang)
{
  static const char *const names[] = {"unknown", "ESSL", "GLSL", "OpenCL C", "OpenCL C++",
                                      "HLSL"};
  // The bound keeps a language number from the module inside the table: 2 gives "GLSL", while 6
  // and above give "unknown".
  return lang < 6 ? names[lang] : "unknown";
}

void handle_source(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  const char *file = "";
  // The file operand is optional. With three words the instruction holds only its header, language
  // and version, and w[3] would belong to the next instruction.
  if (count > 3)
    file = vtn_value_of_kind(b, w[3], vtn_value_type_string)->str;
  b->source_lang = w[1];
  vtn_report_info(b, NIR_SPIRV_DEBUG_LEVEL_INFO, 0, "Parsing SPIR-V from %s %u source file %s",
                  source_language_name(w[1]), w[2], file);
}

// Two separate tests: whether the front end can translate the capability, which is fatal if not,
// and whether the driver reports it, which is fatal only on request. A capability that gets past
// both is recorded as enabled.
void handle_capability(vtn_translator *b, uint32_t cap)
{
  const char *name = spirv_capability_name(cap);
  // This capability and the next are only reported: they bypass the vtn_implemented_caps test but
  // still go through the driver test below.
  if (cap == SpvCapabilitySubgroupDispatch)
    vtn_warn(b, "Not fully supported capability: %s", name);
  else if (cap == SpvCapabilityOptNoneEXT)
    vtn_report_info(b, NIR_SPIRV_DEBUG_LEVEL_INFO, 0, "Not fully supported capability: %s", name);
  else
    vtn_fail_if(b, !spirv_capabilities_get(vtn_implemented_caps(), cap),
                "Unimplemented SPIR-V capability: %s (%u)", name, cap);
  // A driver may ask for the refusal of a capability its device does not report: its passes
  // and back end are built for what the device reports (a sparse-residency load on a device
  // without sparse residency has no lowering to go to).
  if (!spirv_capabilities_get(&b->supported_caps, cap)) {
    vtn_fail_if(b, b->options->refuse_unsupported_capabilities,
                "Unsupported SPIR-V capability: %s (%u)", name, cap);
    vtn_warn(b, "Unsupported SPIR-V capability: %s (%u)", name, cap);
  }
  // Also reached after the warning above, so enabled_caps can hold capabilities that
  // supported_caps lacks.
  spirv_capabilities_set(&b->enabled_caps, cap, true);
}

// Checks the addressing model against the stage, then the memory model against the driver. Logical
// addressing is for shaders and the two plain physical models are for kernels, so a mismatch ends
// the translation.
void handle_memory_model(vtn_translator *b, uint32_t addressing, uint32_t model)
{
  const bool kernel = b->stage == ZORN_SHADER_KERNEL;
  switch (addressing) {
  case SpvAddressingModelLogical:
    vtn_fail_if(b, kernel, "AddressingModelLogical only supported for shaders");
    b->physical_addressing = false;
    break;
  case SpvAddressingModelPhysical32:
    vtn_fail_if(b, !kernel, "AddressingModelPhysical32 only supported for kernels");
    // The pointer size is in bits. The shader must already exist when the memory model is read, as
    // this writes into its info.
    b->shader->info.cs.ptr_size = 32;
    b->physical_addressing = true;
    break;
  case SpvAddressingModelPhysical64:
    vtn_fail_if(b, !kernel, "AddressingModelPhysical64 only supported for kernels");
    b->shader->info.cs.ptr_size = 64;
    b->physical_addressing = true;
    break;
  case SpvAddressingModelPhysicalStorageBuffer64:
    // Tests what the driver supports, not what the module has declared.
    vtn_fail_if(b, !spirv_capabilities_get(&b->supported_caps,
                                           SpvCapabilityPhysicalStorageBufferAddresses),
                "AddressingModelPhysicalStorageBuffer64 not supported");
    // Unlike the other accepted models, this one leaves physical_addressing as it was.
    break;
  default:
    vtn_fail(b, "Unknown addressing model: %s (%u)", spirv_addressing_model_name(addressing),
             addressing);
  }

  b->mem_model = model;
  switch (model) {
  case SpvMemoryModelSimple: case SpvMemoryModelGLSL450: case SpvMemoryModelOpenCL:
    break;
  case SpvMemoryModelVulkan:
    vtn_fail_if(b, !spirv_capabilities_get(&b->supported_caps, SpvCapabilityVulkanMemoryModel),
                "Vulkan memory model is unsupported by this driver");
    break;
  default:
    vtn_fail(b, "Unsupported memory model: %s", spirv_memory_model_name(model));
  }
}

} // namespace

const spirv_capabilities *vtn_implemented_caps(void)
{
  // Built on the first call and shared by all later ones; initialisation of a local static is
  // thread-safe in C++.
  static const spirv_capabilities caps = make_implemented_caps();
  return &caps;
}

bool spirv_capabilities_get(const spirv_capabilities *caps, uint32_t capability)
{
  const int32_t i = spirv_capability_index(capability);
  // A number the grammar does not know has a negative index and reads as absent, so
  // handle_capability refuses it as unimplemented.
  return i >= 0 && caps->has[i];
}

void spirv_capabilities_set(spirv_capabilities *caps, uint32_t capability, bool value)
{
  const int32_t i = spirv_capability_index(capability);
  // Unknown numbers are dropped silently; without the test a negative index would write in front
  // of the array.
  if (i >= 0)
    caps->has[i] = value;
}

const char *vtn_string_operand(vtn_translator *b, const uint32_t *w, uint32_t count,
                               uint32_t first)
{
  // Must come before the subtraction: with count 1 and first 2, count - first would wrap to a huge
  // unsigned length.
  vtn_fail_if(b, first >= count, "String is not null-terminated");
  return vtn_read_string_literal(b, w + first, count - first, nullptr);
}

// Returns -1 for a model without a stage, leaving the error to the caller. The NV and EXT forms of
// task and mesh share one stage.
int vtn_stage_for_execution_model(uint32_t model)
{
  switch (model) {
  case SpvExecutionModelVertex: return ZORN_SHADER_VERTEX;
  case SpvExecutionModelTessellationControl: return ZORN_SHADER_TESS_CTRL;
  case SpvExecutionModelTessellationEvaluation: return ZORN_SHADER_TESS_EVAL;
  case SpvExecutionModelGeometry: return ZORN_SHADER_GEOMETRY;
  case SpvExecutionModelFragment: return ZORN_SHADER_FRAGMENT;
  case SpvExecutionModelGLCompute: return ZORN_SHADER_COMPUTE;
  case SpvExecutionModelKernel: return ZORN_SHADER_KERNEL;
  case SpvExecutionModelTaskNV: case SpvExecutionModelTaskEXT: return ZORN_SHADER_TASK;
  case SpvExecutionModelMeshNV: case SpvExecutionModelMeshEXT: return ZORN_SHADER_MESH;
  case SpvExecutionModelRayGenerationKHR: return ZORN_SHADER_RAYGEN;
  case SpvExecutionModelAnyHitKHR: return ZORN_SHADER_ANY_HIT;
  case SpvExecutionModelClosestHitKHR: return ZORN_SHADER_CLOSEST_HIT;
  case SpvExecutionModelMissKHR: return ZORN_SHADER_MISS;
  case SpvExecutionModelIntersectionKHR: return ZORN_SHADER_INTERSECTION;
  case SpvExecutionModelCallableKHR: return ZORN_SHADER_CALLABLE;
  default: return -1;
  }
}

int vtn_compare_ids(const void *a, const void *b)
{
  const uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
  // Compares instead of subtracting, because ids use the full unsigned range: 1 - 0xffffffff wraps
  // to 2 and would sort 1 after the larger id.
  return x < y ? -1 : x > y ? 1 : 0;
}

// Runs for each OpEntryPoint. Every one marks and names its function, but only the one matching
// both the requested name and stage becomes b->entry_point and supplies the interface ids.
void vtn_entry_point_insn_handler(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  uint32_t name_words = 0;
  vtn_fail_if(b, count <= 3, "String is not null-terminated");
  const char *name = vtn_read_string_literal(b, w + 3, count - 3, &name_words);
  vtn_value *func = vtn_value_at(b, w[2]);
  func->flags |= VTN_VALUE_IS_ENTRY_POINT;
  func->name = name;

  const int stage = vtn_stage_for_execution_model(w[1]);
  // Comes before the name comparison, so an unsupported model fails the module even on an entry
  // point that was not asked for. It also makes the unsigned cast of stage below valid.
  vtn_fail_if(b, stage < 0, "Unsupported execution model: %s (%u)",
              spirv_execution_model_name(w[1]), w[1]);
  // The name alone is not enough: a module may hold a vertex and a fragment entry point both
  // called "main".
  if (strcmp(name, b->entry_point_name) != 0 || (uint32_t)stage != b->stage)
    return;

  // A second entry point with the same name and stage is refused instead of replacing the first.
  vtn_fail_if(b, b->entry_point, "%s", "b->entry_point == NULL");
  b->entry_point = func;

  // The interface ids follow the padded name. "main" with its NUL fills two words, so first is 5,
  // and an instruction of 7 words has two ids, w[5] and w[6].
  const uint32_t first = 3 + name_words;
  b->interface_count = count > first ? count - first : 0;
  b->interface_ids =
    (uint32_t *)linalloc_alloc_array(b->lin_ctx, sizeof(uint32_t), b->interface_count);
  vtn_fail_if(b, b->interface_count && !b->interface_ids, "Out of memory");
  if (b->interface_count)
    memcpy(b->interface_ids, w + first, b->interface_count * sizeof(uint32_t));
  // Sorts the translator's own copy, so the module's words stay untouched.
  qsort(b->interface_ids, b->interface_count, sizeof(uint32_t), vtn_compare_ids);

  if (b->stage == ZORN_SHADER_KERNEL) {
    // Touches only the first three of the six slots, and the OR keeps bits that are already set.
    for (uint32_t i = 0; i < 3; i++)
      b->fp_fast_math_defaults[i] |= 0x7;
  }
}

// Its address also serves as a marker: the preamble handler compares ext_handler with it to skip
// an instruction without a call.
bool vtn_ignore_instruction(vtn_translator *, uint32_t, const uint32_t *, uint32_t)
{
  return true;
}

bool vtn_handle_debug_info(vtn_translator *b, uint32_t, const uint32_t *w, uint32_t count)
{
  constexpr uint32_t DebugSource = 35, DebugLine = 103;
  // The instruction number is taken from the words and the opcode parameter is ignored, so the
  // preamble handler can pass the plain SPIR-V opcode.
  const uint32_t ext_opcode = w[4];
  if (ext_opcode == DebugSource) {
    vtn_fail_if(b, count < 6, "DebugSource needs a file operand");
    const char *text = vtn_value_of_kind(b, w[5], vtn_value_type_string)->str;
    // The result id becomes a string value with the file's text, which lets DebugLine look its
    // source operand up as a string.
    vtn_value *val = vtn_push_value(b, w[2], vtn_value_type_string);
    val->str = text;
  } else if (ext_opcode == DebugLine) {
    vtn_fail_if(b, count < 9, "DebugLine needs its source, line and column operands");
    const char *file = vtn_value_of_kind(b, w[5], vtn_value_type_string)->str;
    // Line and column are ids of constants here, not literals. w[7] is not read.
    const uint64_t line = vtn_constant_as_uint(b, w[6]);
    const uint64_t col = vtn_constant_as_uint(b, w[8]);
    // The position is written only after all three operands were read, so an aborted lookup leaves
    // the previous one whole.
    b->file = file;
    b->line = (int32_t)line;
    b->col = (int32_t)col;
  }
  return true;
}

// Returns true to continue the walk; the first instruction that does not belong to the preamble
// returns false and stops it.
bool vtn_preamble_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                               uint32_t count)
{
  switch (opcode) {
  case SpvOpSourceContinued: case SpvOpSourceExtension: case SpvOpModuleProcessed:
  case SpvOpExtension:
    return true;
  case SpvOpSource:
    handle_source(b, w, count);
    return true;
  case SpvOpString: {
    vtn_value *val = vtn_push_value(b, w[1], vtn_value_type_string);
    val->str = vtn_string_operand(b, w, count, 2);
    return true;
  }
  case SpvOpName: {
    // Looks the record up without pushing it, since a name may precede the definition of its id.
    // On an entry-point function it replaces the name that OpEntryPoint stored.
    vtn_value *val = vtn_value_at(b, w[1]);
    val->name = vtn_string_operand(b, w, count, 2);
    return true;
  }
  case SpvOpMemberName: case SpvOpExecutionMode: case SpvOpDecorate: case SpvOpMemberDecorate:
  case SpvOpDecorationGroup: case SpvOpGroupDecorate: case SpvOpGroupMemberDecorate:
  case SpvOpExecutionModeId: case SpvOpDecorateId: case SpvOpMemberDecorateIdEXT:
  case SpvOpDecorateString: case SpvOpMemberDecorateString:
    return vtn_decoration_insn_handler(b, opcode, w, count);
  case SpvOpExtInstImport:
    handle_ext_inst_import(b, w, count);
    return true;
  case SpvOpExtInst: case SpvOpExtInstWithForwardRefsKHR: {
    vtn_value *set = vtn_value_of_kind(b, w[3], vtn_value_type_extension);
    if (set->ext_handler == vtn_ignore_instruction)
      return true;
    if (set->ext_handler == vtn_handle_debug_info)
      return vtn_handle_debug_info(b, opcode, w, count);
    // An instruction of a set with real semantics ends the preamble instead of being an error.
    return false;
  }
  case SpvOpMemoryModel:
    handle_memory_model(b, w[1], w[2]);
    return true;
  case SpvOpEntryPoint:
    vtn_entry_point_insn_handler(b, w, count);
    return true;
  case SpvOpCapability:
    handle_capability(b, w[1]);
    return true;
  default:
    return false;
  }
}
