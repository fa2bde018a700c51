// The module driver of the SPIR-V front end: the header check and the translator, the
// instruction walk, the order of the module's sections, the clean-up before the shader is
// returned, and the module dump and replacement hooks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/lower/nir_structurize.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"
#include "util/os/blake3_digest.h"
#include "util/os/env.h"
#include "util/mem/memctx.h"

namespace {

// Generators named by the upper half of header word 2.
constexpr uint32_t GENERATOR_KHRONOS_GLSLANG = 8;
constexpr uint32_t GENERATOR_KHRONOS_SPIRV_TOOLS_LINKER = 13; // also glslang-derived
constexpr uint32_t GENERATOR_SPIRV_TOOLS_OPT = 14;
constexpr uint32_t GENERATOR_CLANG = 17;
constexpr uint32_t GENERATOR_SHADERC_OVER_GLSLANG = 19;

// A replacement module shorter than this (a header and one instruction) is not used.
constexpr long MIN_REPLACEMENT_BYTES = 24;
// SPIR-V's universal limit on the result-id bound (4,194,303).
constexpr uint32_t vtn_max_id_bound = 0x3fffff;

bool is_preamble_opcode(uint32_t op)
{
  switch (op) {
  case SpvOpSourceContinued: case SpvOpSource: case SpvOpSourceExtension: case SpvOpName:
  case SpvOpMemberName: case SpvOpString: case SpvOpExtension: case SpvOpExtInstImport:
  case SpvOpMemoryModel: case SpvOpEntryPoint: case SpvOpExecutionMode: case SpvOpCapability:
  case SpvOpDecorate: case SpvOpMemberDecorate: case SpvOpDecorationGroup:
  case SpvOpGroupDecorate: case SpvOpGroupMemberDecorate: case SpvOpDecorateId:
  case SpvOpMemberDecorateIdEXT: case SpvOpDecorateString: case SpvOpMemberDecorateString:
    return true;
  default:
    return false;
  }
}

bool is_type_opcode(uint32_t op)
{
  return (op >= SpvOpTypeVoid && op <= SpvOpTypeForwardPointer) ||
         op == SpvOpTypeUntypedPointerKHR || op == SpvOpTypeCooperativeMatrixKHR ||
         op == SpvOpTypeRayQueryKHR || op == SpvOpTypeBufferEXT ||
         op == SpvOpTypeAccelerationStructureKHR;
}

bool is_constant_opcode(uint32_t op)
{
  switch (op) {
  case SpvOpConstantTrue: case SpvOpConstantFalse: case SpvOpConstant:
  case SpvOpConstantComposite: case SpvOpConstantNull: case SpvOpSpecConstantTrue:
  case SpvOpSpecConstantFalse: case SpvOpSpecConstant: case SpvOpSpecConstantComposite:
  case SpvOpSpecConstantOp: case SpvOpConstantCompositeReplicateEXT:
  case SpvOpSpecConstantCompositeReplicateEXT: case SpvOpConstantSizeOfEXT:
  case SpvOpConstantDataKHR: case SpvOpSpecConstantDataKHR:
    return true;
  default:
    return false;
  }
}

// What an OpExtInst of the types section does: true when it was handled or skipped, false
// when it ends the section.
bool types_section_ext_inst(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                            uint32_t count)
{
  vtn_value *set = vtn_value_of_kind(b, w[3], vtn_value_type_extension);
  if (set->ext_handler == vtn_handle_debug_info)
    return vtn_handle_debug_info(b, opcode, w, count);
  return set->ext_handler == vtn_ignore_instruction;
}

bool types_section_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                           uint32_t count)
{
  if (is_preamble_opcode(opcode))
    vtn_fail(b, "Invalid opcode in the types and variables section: %s",
             spirv_opcode_name(opcode));
  if (is_type_opcode(opcode)) {
    vtn_set_instruction_result_type(b, opcode, w, count);
    return vtn_type_insn_handler(b, opcode, w, count);
  }
  if (is_constant_opcode(opcode)) {
    vtn_set_instruction_result_type(b, opcode, w, count);
    return vtn_constant_insn_handler(b, opcode, w, count);
  }
  switch (opcode) {
  case SpvOpUndef: case SpvOpConstantSampler: case SpvOpVariable:
  case SpvOpUntypedVariableKHR:
    vtn_set_instruction_result_type(b, opcode, w, count);
    return vtn_handle_variable_insn(b, opcode, w, count);
  case SpvOpExtInst: case SpvOpExtInstWithForwardRefsKHR:
    return types_section_ext_inst(b, opcode, w, count);
  default:
    return false;
  }
}

// The path "<dir>/0x<digest>.<ext>" in a 4096-byte buffer; false when it does not fit.
bool module_path(char path[4096], const char *dir, const char *digest, unsigned stage)
{
  const int n = snprintf(path, 4096, "%s/0x%s.%s", dir, digest, vtn_stage_file_extension(stage));
  return n >= 0 && n < 4096;
}

// The replacement module named by ZORN_SPIRV_READ_PATH, read whole into a heap buffer; null
// (with the message the case asks for) when there is none to use.
uint32_t *read_replacement(vtn_translator *b, const char *dir, const char *digest,
                           uint32_t *word_count)
{
  char path[4096];
  if (!module_path(path, dir, digest, b->stage)) {
    vtn_report_error(b, __FILE__, __LINE__,
                     "Invalid replacement SPIR-V shader file path length: %s/%s.%s", dir, digest,
                     vtn_stage_file_extension(b->stage));
    return nullptr;
  }
  FILE *f = fopen(path, "rb");
  if (!f) {
    vtn_report_info(b, NIR_SPIRV_DEBUG_LEVEL_INFO, 0,
                    "Replacement SPIR-V shader file %s not found.", path);
    return nullptr;
  }
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0)
    size = ftell(f);
  if (size <= 0 || fseek(f, 0, SEEK_SET) != 0) {
    vtn_report_info(b, NIR_SPIRV_DEBUG_LEVEL_INFO, 0,
                    "Replacement SPIR-V shader file %s is empty.", path);
    fclose(f);
    return nullptr;
  }
  if (size < MIN_REPLACEMENT_BYTES) {
    vtn_report_info(b, NIR_SPIRV_DEBUG_LEVEL_INFO, 0,
                    "Replacement SPIR-V shader file %s is too short to hold a module.", path);
    fclose(f);
    return nullptr;
  }
  if ((unsigned long)size / 4 > UINT32_MAX) {
    vtn_report_error(b, __FILE__, __LINE__, "Failed to read replacement SPIR-V shader file %s",
                     path);
    fclose(f);
    return nullptr;
  }
  auto *words = (uint32_t *)malloc((size_t)size);
  if (!words) {
    vtn_report_error(b, __FILE__, __LINE__,
                     "Failed to allocate memory for replacement SPIR-V shader %s", path);
    fclose(f);
    return nullptr;
  }
  const bool complete = fread(words, 1, (size_t)size, f) == (size_t)size;
  fclose(f);
  if (!complete) {
    vtn_report_error(b, __FILE__, __LINE__, "Failed to read replacement SPIR-V shader file %s",
                     path);
    free(words);
    return nullptr;
  }
  vtn_report_info(b, NIR_SPIRV_DEBUG_LEVEL_INFO, 0, "Replacing shader 0x%s with contents of %s",
                  digest, path);
  *word_count = (uint32_t)(size / 4);
  return words;
}

// Phase 10: the bodies of the referenced functions (of every function in library mode); a
// call met on the way references its callee, which a later pass emits.
void vtn_emit_referenced_bodies(vtn_translator *b)
{
  if (!b->options->create_library) {
    vtn_fail_if(b, b->entry_point->value_type != vtn_value_type_function,
                "The entry point must be a function");
    b->entry_point->func->is_referenced = true;
  }
  bool progress;
  do {
    progress = false;
    for (nir_seq_link *l = nir_seq_list_first(&b->function_list); l; l = nir_seq_link_next(l)) {
      vtn_function *func = nir_link_owner<vtn_function>(l);
      if (func->is_emitted || (!func->is_referenced && !b->options->create_library))
        continue;
      if (b->debug_file_names)
        util_hashmap_clear(b->debug_file_names, nullptr);
      vtn_emit_function_body(b, func, vtn_body_insn_dispatch);
      progress = true;
    }
  } while (progress);
  b->func = nullptr;
  // The inliner would follow a cycle of calls for ever. Without a call there is none.
  vtn_fail_if(b, b->made_call && nir_shader_has_call_cycle(b->shader),
              "Recursive function calls are not supported");
}

// Phase 11: the entry point's IR function.
void vtn_finish_entry_point(vtn_translator *b)
{
  if (b->options->create_library)
    return;
  vtn_value *val = b->entry_point;
  vtn_fail_if(b, val->value_type != vtn_value_type_function || !val->func->nir_func,
              "The entry point must be a function");
  nir_func_record *nf = val->func->nir_func;
  nf->dont_inline = 0;
  if (b->stage == ZORN_SHADER_KERNEL && nf->num_params)
    nf = vtn_emit_kernel_entry_wrapper(b, nf);
  nf->is_entrypoint = 1;
}

// A fragment shader runs per sample when an input (or a member of one) is qualified per sample
// or it reads the sample's index or position.
bool vtn_samples_qualify(const nir_var_data *d, uint32_t mode)
{
  if (mode == nir_var_shader_in)
    return d->mode_word & NIR_VAR_SAMPLE;
  return mode == nir_var_system_value &&
         (d->location == SYSTEM_VALUE_SAMPLE_ID || d->location == SYSTEM_VALUE_SAMPLE_POS);
}

bool vtn_uses_sample_shading(nir_shader_ir *shader)
{
  for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
    const nir_variable *var = nir_link_owner<nir_variable>(l);
    const uint32_t mode = nir_var_mode(&var->data);
    if (vtn_samples_qualify(&var->data, mode))
      return true;
    for (unsigned m = 0; var->members && m < var->num_members; m++)
      if (vtn_samples_qualify(&var->members[m], mode))
        return true;
  }
  return false;
}

// Whether a function body was emitted unstructured (goto jumps between blocks).
bool has_unstructured_body(const nir_shader_ir *shader)
{
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    const nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
    if (impl && !impl->structured)
      return true;
  }
  return false;
}

// Phase 13: what is left to do on the whole shader before it is returned.
void vtn_cleanup_shader(vtn_translator *b)
{
  nir_shader_ir *shader = b->shader;
  // Bodies emitted unstructured (kernels, or every body when forced) become structured.
  if (has_unstructured_body(shader)) {
    nir_pass_structurize_gotos(shader);
    // A flow graph the structurisation could not follow leaves no shader to return.
    vtn_fail_if(b, shader->internal_error, "The control flow of a function could not be structured");
  }
  const uint32_t ray_stages = (1u << ZORN_SHADER_RAYGEN) | (1u << ZORN_SHADER_MISS);
  const uint32_t call_data_stages = ray_stages | (1u << ZORN_SHADER_ANY_HIT) |
                                    (1u << ZORN_SHADER_CLOSEST_HIT) |
                                    (1u << ZORN_SHADER_INTERSECTION) | (1u << ZORN_SHADER_CALLABLE);
  if (ray_stages & (1u << b->stage))
    nir_pass_remove_unused_variables(shader, nir_var_ray_hit_attrib, nullptr);
  if (call_data_stages & (1u << b->stage))
    nir_pass_remove_unused_variables(shader, nir_var_shader_call_data, nullptr);
  // The if-jump clean-up (nir_pass_if_jump_cleanup): the ifs whose branches end in jumps are
  // what folding the continue constructs into the loop bodies rewrites.
  nir_pass_inline_continue_constructs(shader);
  // Before SPIR-V 1.4 the entry point's interface lists only inputs and outputs, so every other
  // variable of the module was created; those nothing uses go (but not the ones reached only
  // through resource indices, which the pass does not see as uses).
  if (!b->options->create_library && b->version <= 0x103ff) {
    const uint32_t modes = nir_var_shader_scope_modes &
                           ~(uint32_t)(nir_var_system_value | nir_var_shader_in | nir_var_shader_out);
    nir_remove_vars_options keep_indexed = {vtn_var_not_resource_indexed, b->resource_index_vars};
    nir_pass_remove_unused_variables(shader, modes, b->resource_index_vars ? &keep_indexed : nullptr);
  }
  for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
    nir_variable *var = nir_link_owner<nir_variable>(l);
    switch (nir_var_mode(&var->data)) {
    case nir_var_mem_push_const:
      vtn_assert(b, shader->num_uniforms == 0);
      shader->num_uniforms = glsl_type_explicit_size(glsl_type_strip_arrays(var->type), false);
      break;
    case nir_var_mem_ubo: shader->info.num_ubos++; break;
    case nir_var_mem_ssbo: shader->info.num_ssbos++; break;
    default: break;
    }
  }
  nir_pass_remove_dead_code(shader);
  if (b->stage == ZORN_SHADER_FRAGMENT)
    shader->info.fs.uses_sample_shading = vtn_uses_sample_shading(shader);
}


} // namespace

bool vtn_var_not_resource_indexed(nir_variable *var, void *set)
{
  return !util_hashset_search(static_cast<util_hashset *>(set), var);
}

void vtn_translate_bodies(vtn_translator *b, const uint32_t *functions)
{
  const uint32_t *end = b->spirv + b->spirv_word_count;
  // Every result id of the function section learns its type before any body is read.
  vtn_walk_instructions(b, functions, end, vtn_set_instruction_result_type);
  vtn_prepare_functions(b, functions, end);
  vtn_emit_referenced_bodies(b);
  vtn_finish_entry_point(b);
}

const char *vtn_stage_file_extension(unsigned stage)
{
  static const char *const ext[ZORN_SHADER_STAGE_COUNT] = {
    "vert", "tesc", "tese", "geom", "frag", "comp", "task", "mesh",
    "rgen", "rahit", "rchit", "rmiss", "rint", "rcall", "kernel",
  };
  return stage < ZORN_SHADER_STAGE_COUNT ? ext[stage] : "unknown";
}

uint32_t *vtn_fp_math_slot(vtn_translator *b, uint32_t base_kind)
{
  switch (base_kind) {
  case GLSL_TYPE_FLOAT16: return &b->fp_fast_math_defaults[0];
  case GLSL_TYPE_FLOAT: return &b->fp_fast_math_defaults[1];
  case GLSL_TYPE_DOUBLE: return &b->fp_fast_math_defaults[2];
  case GLSL_TYPE_BFLOAT16: return &b->fp_fast_math_defaults[3];
  case GLSL_TYPE_FLOAT_E4M3FN: return &b->fp_fast_math_defaults[4];
  case GLSL_TYPE_FLOAT_E5M2: return &b->fp_fast_math_defaults[5];
  default: return nullptr;
  }
}

const uint32_t *vtn_walk_instructions(vtn_translator *b, const uint32_t *start,
                                      const uint32_t *end, vtn_instruction_handler handler)
{
  const uint32_t *w = start;
  while (w < end) {
    b->spirv_offset = (uint32_t)((w - b->spirv) * 4);
    const uint32_t opcode = w[0] & 0xffff;
    const uint32_t count = w[0] >> 16;
    vtn_fail_if(b, count == 0, "SPIR-V instruction %s has a word count of 0",
                spirv_opcode_name(opcode));
    vtn_fail_if(b, count > (size_t)(end - w),
                "SPIR-V instruction %s of %u words runs past the end of the module",
                spirv_opcode_name(opcode), count);
    const uint32_t min_words = spirv_opcode_min_words(opcode);
    vtn_fail_if(b, count < min_words, "SPIR-V instruction %s has %u words, fewer than the %u it needs",
                spirv_opcode_name(opcode), count, min_words);

    switch (opcode) {
    case SpvOpNop:
      break;
    case SpvOpLine: {
      vtn_value *file = vtn_value_of_kind(b, w[1], vtn_value_type_string);
      b->file = file->str;
      b->line = (int32_t)w[2];
      b->col = (int32_t)w[3];
      break;
    }
    case SpvOpNoLine:
      b->file = nullptr;
      b->line = -1;
      b->col = -1;
      break;
    default:
      if (!handler(b, opcode, w, count))
        return w;
      break;
    }
    w += count;
  }
  return end;
}

vtn_translator *vtn_create_translator(const uint32_t *words, uint32_t word_count,
                                      unsigned stage, const char *entry_point_name,
                                      const spirv_to_nir_options *options)
{
  auto *b = (vtn_translator *)memctx_zalloc(nullptr, sizeof(vtn_translator));
  if (!b)
    return nullptr;
  b->spirv = words;
  b->spirv_word_count = word_count;
  b->stage = stage;
  b->entry_point_name = entry_point_name;
  b->file = nullptr;
  b->line = -1;
  b->col = -1;
  nir_seq_list_init(&b->function_list);
  // Messages of the header check already go to the caller's callback.
  b->options = options;

  if (word_count <= 5)
    goto fail;
  if (words[0] != SpvMagicNumber) {
    vtn_report_error(b, __FILE__, __LINE__, "words[0] was 0x%x, want 0x%x", words[0],
                     SpvMagicNumber);
    goto fail;
  }
  b->version = words[1];
  if (b->version < 0x10000) {
    vtn_report_error(b, __FILE__, __LINE__, "version was 0x%x, want >= 0x10000", b->version);
    goto fail;
  }
  b->generator_id = words[2] >> 16;
  if (words[4] != 0) {
    vtn_report_error(b, __FILE__, __LINE__, "words[4] was %u, want 0", words[4]);
    goto fail;
  }

  {
    b->value_id_bound = words[3];
    // The header's id bound sizes the value table and the allocator's reservation (80 bytes
    // per id) before any instruction is read, so it is held to SPIR-V's universal limit on
    // result ids: a module cannot make a gigabyte allocation with one header word.
    if (b->value_id_bound > vtn_max_id_bound) {
      vtn_report_error(b, __FILE__, __LINE__, "id bound was %u, want at most %u", b->value_id_bound,
                       vtn_max_id_bound);
      goto fail;
    }
    const uint64_t reserve = (uint64_t)b->value_id_bound * 80;
    linalloc_options lin_opts = {(uint32_t)reserve};
    b->lin_ctx = linalloc_create_with_options(b, &lin_opts);
    if (!b->lin_ctx)
      goto fail;
    auto *opts = (spirv_to_nir_options *)linalloc_alloc(b->lin_ctx, sizeof(spirv_to_nir_options));
    b->values = (vtn_value *)linalloc_zalloc_array(b->lin_ctx, sizeof(vtn_value),
                                                   b->value_id_bound);
    if (!opts || (!b->values && b->value_id_bound))
      goto fail;
    *opts = *options;
    b->options = opts;
  }

  if (options->capabilities)
    b->supported_caps = *options->capabilities;
  else
    b->supported_caps = *vtn_implemented_caps();
  spirv_capabilities_set(&b->supported_caps, SpvCapabilityLinkage, options->create_library);

  {
    const uint32_t gen = b->generator_id, gen_version = words[2] & 0xffff;
    const bool glslang =
      gen == GENERATOR_KHRONOS_GLSLANG || gen == GENERATOR_KHRONOS_SPIRV_TOOLS_LINKER;
    b->wa_glslang_barrier = glslang && gen_version <= 2;
    b->wa_ignore_workgroup_initializer =
      (options->environment == NIR_SPIRV_OPENCL && gen == GENERATOR_CLANG) ||
      (gen == 0 && gen_version == 17);
    b->skip_return_without_block = (glslang && gen_version <= 10) ||
                                   (gen == GENERATOR_SHADERC_OVER_GLSLANG && gen_version <= 17);
  }

  if (options->environment == NIR_SPIRV_VULKAN && b->version <= 0x103ff)
    b->resource_index_vars = util_hashset_create_pointer_keyed(b);
  if (options->debug_info)
    b->debug_file_names = util_hashmap_create_pointer_keyed(b);
  return b;

fail:
  memctx_free(b);
  return nullptr;
}

void vtn_create_shader(vtn_translator *b, const nir_compiler_options *nir_options)
{
  nir_shader_ir *shader = nir_shader_ir_create(b, b->stage, nir_options);
  b->shader = shader;
  b->nb.shader = shader;
  shader->info.float_controls_execution_mode = b->options->float_controls_execution_mode;
  if (b->stage == ZORN_SHADER_COMPUTE || b->stage == ZORN_SHADER_TASK ||
      b->stage == ZORN_SHADER_MESH || b->stage == ZORN_SHADER_KERNEL)
    shader->info.workgroup_size_variable = 1;
  shader->has_debug_info = b->options->debug_info;
  if (b->options->source_blake3)
    memcpy(shader->info.source_blake3, b->options->source_blake3, sizeof(shader->info.source_blake3));
  else
    util_blake3_digest(b->spirv, (size_t)b->spirv_word_count * 4, shader->info.source_blake3);
}

const uint32_t *vtn_parse_module_sections(vtn_translator *b, const spirv_spec_list *spec_list)
{
  const uint32_t *end = b->spirv + b->spirv_word_count;

  // The preamble.
  const uint32_t *w = vtn_walk_instructions(b, b->spirv + 5, end, vtn_preamble_insn_handler);

  const uint8_t subgroup_size = b->options->subgroup_size;
  if (spirv_capabilities_get(&b->enabled_caps, SpvCapabilityGroupNonUniform) && subgroup_size) {
    b->shader->info.api_subgroup_size = subgroup_size;
    b->shader->info.max_subgroup_size = subgroup_size;
  }
  const bool demote_enabled =
    spirv_capabilities_get(&b->enabled_caps, SpvCapabilityDemoteToHelperInvocation);
  const bool wants_demote =
    (b->shader->options && (b->shader->options->flags & 1)) ||
    (b->generator_id == GENERATOR_SPIRV_TOOLS_OPT && !demote_enabled) ||
    ((b->generator_id == GENERATOR_KHRONOS_GLSLANG ||
      b->generator_id == GENERATOR_KHRONOS_SPIRV_TOOLS_LINKER) &&
     b->source_lang == 5);
  b->convert_discard_to_demote =
    wants_demote &&
    spirv_capabilities_get(&b->supported_caps, SpvCapabilityDemoteToHelperInvocation);
  b->shader->info.mesh.nv = spirv_capabilities_get(&b->enabled_caps, SpvCapabilityMeshShadingNV);

  if (!b->options->create_library && !b->entry_point)
    vtn_fail(b, "Entry point not found for %s shader \"%s\"", glsl_stage_long_name(b->stage),
             b->entry_point_name);
  if (b->stage == ZORN_SHADER_GEOMETRY)
    b->shader->info.gs.invocations = 1;
  if (!b->options->create_library)
    vtn_apply_execution_modes(b, false);

  // Types, constants and variables.
  b->spec_list = spec_list;
  const uint32_t *functions = vtn_walk_instructions(b, w, end, types_section_handler);
  if (!b->options->create_library) {
    vtn_apply_execution_modes(b, true);
    vtn_apply_workgroup_size_builtin(b);
  }
  return functions;
}

nir_shader_ir *spirv_to_nir(const uint32_t *words, uint32_t word_count,
                            const spirv_spec_list *spec_list, unsigned stage,
                            const char *entry_point_name, const spirv_to_nir_options *options,
                            const nir_compiler_options *nir_options)
{
  vtn_debug_flags_init_once();
  if (vtn_debug_flags & VTN_DEBUG_ASM)
    vtn_dump_spirv_assembly(stderr, words, word_count);

  vtn_translator *b = vtn_create_translator(words, word_count, stage, entry_point_name, options);
  if (!b)
    return nullptr;
  if (setjmp(b->jmp)) {
    memctx_free(b);
    return nullptr;
  }
  vtn_create_shader(b, nir_options);

  // Dump and replacement hooks: both read through the getter that refuses set-id processes.
  // They name the module by its digest, written out only for them.
  {
    char digest[UTIL_HASH32_HEX_SIZE] = {};
    const auto name = [&]() -> const char * {
      if (!digest[0])
        util_hash32_to_hex(digest, b->shader->info.source_blake3);
      return digest;
    };
    const char *dump_dir = util_env_get_secure("ZORN_SPIRV_DUMP_PATH");
    if (dump_dir)
      vtn_dump_module(b, dump_dir, name());
    const char *read_dir = util_env_get_secure("ZORN_SPIRV_READ_PATH");
    if (read_dir && options->module_replaced != 1) {
      uint32_t replaced_count = 0;
      uint32_t *replaced = read_replacement(b, read_dir, name(), &replaced_count);
      if (replaced) {
        spirv_to_nir_options replaced_options = *options;
        replaced_options.module_replaced = 1;
        replaced_options.source_blake3 = nullptr; // the digest is the replacement's own
        memctx_free(b);
        nir_shader_ir *shader = spirv_to_nir(replaced, replaced_count, spec_list, stage,
                                             entry_point_name, &replaced_options, nir_options);
        free(replaced);
        return shader;
      }
    }
  }

  vtn_translate_bodies(b, vtn_parse_module_sections(b, spec_list));

  if (vtn_debug_flags & VTN_DEBUG_VALUES)
    vtn_dump_value_table(b, stdout);

  vtn_cleanup_shader(b);

  nir_shader_ir *shader = b->shader;
  memctx_reparent(nullptr, shader);
  memctx_free(b);
  return shader;
}
