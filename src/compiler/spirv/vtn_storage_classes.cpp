// Storage classes: the front end's variable mode and the IR's variable mode of each class, and
// the address format that pointers of each mode use.
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

// Both modes are picked in one switch so that they cannot drift apart: vtn_mode_addr_format()
// takes the front end's mode that is returned here, while the IR's mode goes out through
// nir_mode_out. Only UniformConstant and Uniform look at interface_type, which may be null, and
// only UniformConstant, Input and Output depend on the stage.
uint32_t vtn_storage_class_mode(vtn_translator *b, uint32_t storage_class,
                                const vtn_type *interface_type, uint32_t *nir_mode_out)
{
  // Before a shader object exists the stage comes from the translator itself, so classes can be
  // resolved that early.
  const unsigned stage = b->shader ? b->shader->info.stage : b->stage;
  uint32_t mode, nir_mode;
  switch (storage_class) {
  case SpvStorageClassUniformConstant:
    // The image test comes before the kernel test, so a storage image keeps the image mode in a
    // kernel too. A sampled texture is also vtn_base_type_image but has another GLSL base kind, so
    // it falls through to the later branches.
    if (interface_type && interface_type->base_type == vtn_base_type_image &&
        glsl_get_base_kind(interface_type->glsl_image) == GLSL_TYPE_IMAGE) {
      mode = vtn_variable_mode_image, nir_mode = nir_var_image;
    } else if (stage == ZORN_SHADER_KERNEL) {
      mode = vtn_variable_mode_constant, nir_mode = nir_var_mem_constant;
    } else if (interface_type && interface_type->base_type == vtn_base_type_accel_struct) {
      mode = vtn_variable_mode_accel_struct, nir_mode = nir_var_uniform;
    } else {
      mode = vtn_variable_mode_uniform, nir_mode = nir_var_uniform;
    }
    break;
  case SpvStorageClassInput:
    // In the mesh stage an Input variable is treated as the payload handed over by the task stage.
    // It must get the same mode as Output in the task stage and as TaskPayloadWorkgroupEXT, or the
    // two sides would address different memory.
    if (stage == ZORN_SHADER_MESH)
      mode = vtn_variable_mode_task_payload, nir_mode = nir_var_mem_task_payload;
    else
      mode = vtn_variable_mode_input, nir_mode = nir_var_shader_in;
    break;
  case SpvStorageClassUniform:
    // Without a type the class is taken to be a UBO. Otherwise the struct's decoration decides:
    // block gives a UBO, buffer_block an SSBO, and a type with neither is a plain uniform outside
    // any block.
    if (!interface_type || (interface_type->base_type == vtn_base_type_struct &&
                            interface_type->block))
      mode = vtn_variable_mode_ubo, nir_mode = nir_var_mem_ubo;
    else if (interface_type->base_type == vtn_base_type_struct && interface_type->buffer_block)
      mode = vtn_variable_mode_ssbo, nir_mode = nir_var_mem_ssbo;
    else
      mode = vtn_variable_mode_uniform, nir_mode = nir_var_uniform;
    break;
  case SpvStorageClassOutput:
    if (stage == ZORN_SHADER_TASK)
      mode = vtn_variable_mode_task_payload, nir_mode = nir_var_mem_task_payload;
    else
      mode = vtn_variable_mode_output, nir_mode = nir_var_shader_out;
    break;
  case SpvStorageClassWorkgroup: mode = vtn_variable_mode_workgroup, nir_mode = nir_var_mem_shared; break;
  case SpvStorageClassCrossWorkgroup:
    mode = vtn_variable_mode_cross_workgroup, nir_mode = nir_var_mem_global;
    break;
  case SpvStorageClassPrivate: mode = vtn_variable_mode_private, nir_mode = nir_var_shader_temp; break;
  case SpvStorageClassFunction: mode = vtn_variable_mode_function, nir_mode = nir_var_function_temp; break;
  case SpvStorageClassGeneric: mode = vtn_variable_mode_generic, nir_mode = nir_var_mem_generic; break;
  case SpvStorageClassPushConstant:
    mode = vtn_variable_mode_push_constant, nir_mode = nir_var_mem_push_const;
    break;
  case SpvStorageClassAtomicCounter:
    mode = vtn_variable_mode_atomic_counter, nir_mode = nir_var_uniform;
    break;
  case SpvStorageClassImage: mode = vtn_variable_mode_image, nir_mode = nir_var_image; break;
  case SpvStorageClassStorageBuffer: mode = vtn_variable_mode_ssbo, nir_mode = nir_var_mem_ssbo; break;
  case SpvStorageClassNodePayloadAMDX:
    mode = vtn_variable_mode_node_payload, nir_mode = nir_var_mem_node_payload_in;
    break;
  // Outgoing callable data and ray payloads are the caller's own variables, hence shader_temp. The
  // incoming classes name storage that belongs to the calling shader, hence shader_call_data. The
  // front end's mode keeps the two directions apart as well.
  case SpvStorageClassCallableDataKHR:
    mode = vtn_variable_mode_call_data, nir_mode = nir_var_shader_temp;
    break;
  case SpvStorageClassIncomingCallableDataKHR:
    mode = vtn_variable_mode_call_data_in, nir_mode = nir_var_shader_call_data;
    break;
  case SpvStorageClassRayPayloadKHR:
    mode = vtn_variable_mode_ray_payload, nir_mode = nir_var_shader_temp;
    break;
  case SpvStorageClassHitAttributeKHR:
    mode = vtn_variable_mode_hit_attrib, nir_mode = nir_var_ray_hit_attrib;
    break;
  case SpvStorageClassIncomingRayPayloadKHR:
    mode = vtn_variable_mode_ray_payload_in, nir_mode = nir_var_shader_call_data;
    break;
  case SpvStorageClassShaderRecordBufferKHR:
    mode = vtn_variable_mode_shader_record, nir_mode = nir_var_mem_constant;
    break;
  // Pointers of this class are raw addresses without a descriptor, so the IR sees global memory
  // and not nir_var_mem_ssbo, which is kept for StorageBuffer and for buffer blocks.
  case SpvStorageClassPhysicalStorageBuffer:
    mode = vtn_variable_mode_phys_ssbo, nir_mode = nir_var_mem_global;
    break;
  case SpvStorageClassTaskPayloadWorkgroupEXT:
    mode = vtn_variable_mode_task_payload, nir_mode = nir_var_mem_task_payload;
    break;
  // mode and nir_mode have no value on this path; the code after the switch relies on vtn_fail()
  // not returning.
  default:
    vtn_fail(b, "Unhandled variable storage class: %s (%u)",
             spirv_storage_class_name(storage_class), storage_class);
  }
  if (nir_mode_out)
    *nir_mode_out = nir_mode;
  return mode;
}

// Fills in a default set of formats: binding index plus 32-bit offset for buffers, a bare 32-bit
// offset for push constants, shared memory and task payload, and 64-bit addresses for the rest of
// memory. It overwrites these fields unconditionally, so a caller with its own formats has to set
// them afterwards.
void vtn_options_use_plain_formats(spirv_to_nir_options *o)
{
  o->temp_addr_format = nir_addr_format_logical;
  o->ubo_addr_format = nir_addr_format_index_offset32;
  o->ssbo_addr_format = nir_addr_format_index_offset32;
  o->push_const_addr_format = nir_addr_format_offset32;
  o->shared_addr_format = nir_addr_format_offset32;
  o->task_payload_addr_format = nir_addr_format_offset32;
  o->phys_ssbo_addr_format = nir_addr_format_global64;
  o->global_addr_format = nir_addr_format_global64;
  o->constant_addr_format = nir_addr_format_global64;
  o->min_ubo_alignment = 16;
  o->min_ssbo_alignment = 4;
}

uint32_t vtn_mode_addr_format(vtn_translator *b, uint32_t mode)
{
  const spirv_to_nir_options *o = b->options;
  switch (mode) {
  case vtn_variable_mode_function:
    // Function variables have a real address only under physical addressing. Otherwise they stay
    // logical whatever temp_addr_format says.
    return b->physical_addressing ? o->temp_addr_format : nir_addr_format_logical;
  case vtn_variable_mode_ubo: return o->ubo_addr_format;
  case vtn_variable_mode_ssbo: return o->ssbo_addr_format;
  case vtn_variable_mode_phys_ssbo: return o->phys_ssbo_addr_format;
  case vtn_variable_mode_push_constant: return o->push_const_addr_format;
  case vtn_variable_mode_workgroup: return o->shared_addr_format;
  // Generic pointers can stand for cross-workgroup ones, so both share one format and a cast
  // between them needs no conversion.
  case vtn_variable_mode_cross_workgroup: case vtn_variable_mode_generic:
    return o->global_addr_format;
  case vtn_variable_mode_task_payload: return o->task_payload_addr_format;
  // These two are 64-bit addresses regardless of the options.
  case vtn_variable_mode_accel_struct: case vtn_variable_mode_node_payload:
    return nir_addr_format_global64;
  case vtn_variable_mode_constant: case vtn_variable_mode_shader_record:
    return o->constant_addr_format;
  // Inputs, outputs, private variables, images and the other remaining modes are reached through
  // variable dereferences, not through computed addresses.
  default:
    return nir_addr_format_logical;
  }
}

