// Variables: what OpVariable, OpUntypedVariableKHR and OpConstantSampler declare. Each gets a
// front-end record, the pointer that becomes the value of its result id, and one IR variable
// whose data receives what the variable's decorations say; interface blocks get one data
// record per member.
#include <algorithm>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// Returns null for an environment without a name; the caller asserts on that before it prints the
// result.
const char *environment_name(vtn_translator *b)
{
  switch (b->options->environment) {
  case NIR_SPIRV_VULKAN: return "Vulkan";
  case NIR_SPIRV_OPENCL: return "OpenCL";
  case NIR_SPIRV_OPENGL: return "OpenGL";
  default: return nullptr;
  }
}

// The flag is checked as well as the value type, so a value marked undefined is recognized
// whatever type it is stored under.
bool is_undef_constant(const vtn_value *v)
{
  return v->value_type == vtn_value_type_undef || (v->flags & VTN_VALUE_IS_UNDEF_CONSTANT);
}

// This goes by the flag, not by the contents: a constant whose components all happen to be zero
// does not pass unless it was marked as null.
bool is_null_constant(const vtn_value *v)
{
  return v->value_type == vtn_value_type_constant && (v->flags & VTN_VALUE_IS_NULL_CONSTANT);
}

// A constant initializer, or the IR variable a pointer initializer names.
void set_constant_or_pointer_initializer(vtn_translator *b, nir_variable *var, vtn_value *init,
                                         uint32_t init_id)
{
  if (init->value_type == vtn_value_type_constant) {
    // The clone is allocated from the shader, so the variable's initializer does not depend on the
    // translator's own constant.
    var->constant_initializer = nir_constant_clone(init->constant, b->shader);
    vtn_fail_if(b, !var->constant_initializer, "Out of memory");
  } else if (init->value_type == vtn_value_type_pointer && init->pointer->var &&
             init->pointer->var->var) {
    var->pointer_initializer = init->pointer->var->var;
  } else {
    vtn_fail(b, "SPIR-V variable initializer %u must be constant or pointer", init_id);
  }
}

// Decides by storage class and environment whether an initializer is allowed and which form it may
// take. The early returns come before these checks, so an initializer that is ignored is not
// validated either.
void apply_initializer(vtn_translator *b, vtn_value *val, nir_variable *var,
                       uint32_t storage_class, vtn_value *init)
{
  // Value ids are indexes into b->values, so the distance from the start of the array gives back
  // the id for messages. Both pointers must be elements of that array.
  const uint32_t var_id = (uint32_t)(val - b->values);
  const uint32_t init_id = (uint32_t)(init - b->values);
  // With this workaround active, Workgroup variables stay uninitialized, even where the
  // initializer would be rejected below.
  if (b->wa_ignore_workgroup_initializer && storage_class == SpvStorageClassWorkgroup)
    return;
  // An undefined initializer promises no value, so leaving the variable uninitialized satisfies it
  // in any storage class.
  if (is_undef_constant(init))
    return;
  const uint32_t env = b->options->environment;
  switch (storage_class) {
  case SpvStorageClassPrivate:
  case SpvStorageClassOutput:
    vtn_assert(b, b->options->environment != NIR_SPIRV_OPENCL);
    [[fallthrough]];
  case SpvStorageClassFunction:
    set_constant_or_pointer_initializer(b, var, init, init_id);
    return;
  case SpvStorageClassWorkgroup:
    vtn_fail_if(b, env != NIR_SPIRV_VULKAN,
                "Only Vulkan supports variable initializer for Workgroup variable %u", var_id);
    // Workgroup memory can only be zeroed, not filled with chosen values, so just the null
    // constant is accepted.
    vtn_fail_if(b, !is_null_constant(init),
                "Workgroup variable %u can only have OpConstantNull as initializer, but have %u "
                "instead",
                var_id, init_id);
    // The request is recorded for the shader as a whole, in addition to the initializer on the
    // variable itself.
    b->shader->info.zero_initialize_shared_memory = 1;
    set_constant_or_pointer_initializer(b, var, init, init_id);
    return;
  case SpvStorageClassUniformConstant:
    vtn_fail_if(b, env == NIR_SPIRV_VULKAN,
                "Only OpenGL and OpenCL support variable initializer for UniformConstant variable "
                "%u\n",
                var_id);
    vtn_fail_if(b, init->value_type != vtn_value_type_constant,
                "UniformConstant variable %u can only have a constant initializer, but have %u "
                "instead",
                var_id, init_id);
    set_constant_or_pointer_initializer(b, var, init, init_id);
    return;
  case SpvStorageClassCrossWorkgroup:
    vtn_assert(b, b->options->environment == NIR_SPIRV_OPENCL);
    vtn_fail(b, "Initializer for CrossWorkgroup variable %u not yet supported in Zorn.", var_id);
  default: {
    const char *env_name = environment_name(b);
    vtn_assert(b, env_name);
    // At most one of the three lists is non-empty, depending on the environment. For Vulkan the
    // text reads "must have Private, Output, Workgroup, or Function".
    vtn_fail(b,
             "In %s, any OpVariable with an Initializer operand must have %s%s%s, or Function as "
             "its Storage Class operand.  Variable %u has an Initializer but its Storage Class "
             "is %s.",
             env_name, env == NIR_SPIRV_VULKAN ? "Private, Output, Workgroup" : "",
             env == NIR_SPIRV_OPENCL ? "CrossWorkgroup, UniformConstant" : "",
             env == NIR_SPIRV_OPENGL ? "Private, Output, UniformConstant" : "", var_id,
             spirv_storage_class_name(storage_class));
  }
  }
}

// Works out which kind of descriptor a variable needs. Opaque types are checked first, because the
// mode alone cannot tell a sampler from a texture; buffers are then told apart by mode, and 0
// means no resource. It reads the access bits of the IR variable, so it must run after the
// decorations have been applied.
uint32_t resource_type_of(const vtn_variable *v, const vtn_type *iface)
{
  if (iface) {
    switch (iface->base_type) {
    case vtn_base_type_image:
      // Images and sampled textures share one front-end base type; only the kind of the IR type
      // separates them.
      if (glsl_get_base_kind(iface->glsl_image) == GLSL_TYPE_IMAGE)
        return (v->var->data.access & ACCESS_NON_WRITEABLE) ? VTN_RESOURCE_READ_ONLY_IMAGE
                                                            : VTN_RESOURCE_IMAGE;
      return VTN_RESOURCE_TEXTURE;
    case vtn_base_type_sampler: return VTN_RESOURCE_SAMPLER;
    case vtn_base_type_sampled_image: return VTN_RESOURCE_COMBINED_SAMPLER;
    case vtn_base_type_accel_struct: return VTN_RESOURCE_ACCEL_STRUCT;
    default: break;
    }
  }
  if (v->mode == vtn_variable_mode_ubo)
    return VTN_RESOURCE_UNIFORM_BUFFER;
  if (v->mode == vtn_variable_mode_ssbo)
    return (v->var->data.access & ACCESS_NON_WRITEABLE) ? VTN_RESOURCE_READ_ONLY_STORAGE_BUFFER
                                                        : VTN_RESOURCE_STORAGE_BUFFER;
  return 0;
}

bool is_block_struct(const vtn_type *t)
{
  return t && t->base_type == vtn_base_type_struct && t->block;
}

// Input and output variables: the pre-pass flags, the member data records of a block, and the
// decorations of the block type.
void setup_interface_block(vtn_translator *b, vtn_value *val, vtn_variable *v, vtn_type *pointee,
                           const vtn_type *iface)
{
  nir_variable *var = v->var;
  // These flags must be in place before nir_io_var_is_per_vertex_array is asked below, since a
  // patch or per-primitive variable has no per-vertex array level to remove.
  vtn_for_each_decoration(b, val, vtn_var_kind_prepass_cb, v);
  // For an array of blocks, the same decorations may sit on the block type instead of the
  // variable, so that type is scanned too.
  if (glsl_type_is_array(var->type) && iface && iface->base_type == vtn_base_type_struct) {
    vtn_value *iface_val = vtn_value_at(b, iface->id);
    vtn_for_each_decoration(b, iface_val, vtn_var_kind_prepass_cb, v);
  }

  const unsigned stage = b->shader->info.stage;
  vtn_type *first = pointee;
  // Removes the outer per-vertex array level, so that a block repeated for each vertex is treated
  // as the block itself.
  if (nir_io_var_is_per_vertex_array(var, stage) && pointee->base_type == vtn_base_type_array)
    first = pointee->array_element;
  const vtn_type *block = nullptr;
  const bool strip_output_arrays =
    v->mode == vtn_variable_mode_output &&
    (stage == ZORN_SHADER_VERTEX || stage == ZORN_SHADER_TESS_EVAL || stage == ZORN_SHADER_GEOMETRY);
  // In these stages an output can be an array of blocks. The block is then found through the
  // arrays but differs from first, so the variable gets its interface type and no member records.
  if (strip_output_arrays && first->base_type == vtn_base_type_array) {
    const vtn_type *inner = vtn_type_strip_arrays(first);
    if (is_block_struct(inner))
      block = inner;
  } else if (is_block_struct(first)) {
    block = first;
  }
  if (block) {
    var->interface_type = vtn_variable_ir_type(b, block, v->mode);
    if (block == first) {
      const uint32_t n = block->length;
      var->num_members = (uint16_t)n;
      var->members = (nir_var_data *)memctx_zalloc_array(b->shader, sizeof(nir_var_data), n);
      vtn_fail_if(b, n && !var->members, "Out of memory");
      for (uint32_t i = 0; i < n; i++) {
        // Each member starts with the variable's mode and patch flag. Location -1 means not yet
        // assigned; assign_member_locations later fills in those that no decoration has set.
        var->members[i].mode_word = nir_var_mode(&var->data) | (var->data.mode_word & NIR_VAR_PATCH);
        var->members[i].location = -1;
      }
    }
  }
  // The decorations of the type are applied last, when the member records they may refer to have
  // been allocated.
  vtn_value *first_val = vtn_value_at(b, first->id);
  vtn_for_each_decoration(b, first_val, var_decoration_cb, v);
}

// Member locations of an input or output block, in order from the block's own location.
void assign_member_locations(vtn_translator *b, vtn_variable *v)
{
  nir_variable *var = v->var;
  const glsl_type *t = glsl_type_strip_arrays(var->type);
  // The running location is 64 bits wide, so adding a slot count cannot overflow before the range
  // check.
  int64_t location = v->first_location;
  for (uint32_t i = 0; i < var->num_members; i++) {
    // A member with its own location keeps it, and counting goes on from there. For a vec4, a mat4
    // and a vec4 starting at 2, the locations are 2, 3 and 7, as a mat4 takes four slots. If the
    // mat4 is given location 10, they become 2, 10 and 14.
    if (var->members[i].location == -1)
      var->members[i].location = (int32_t)location;
    const glsl_type *mt = glsl_type_member_type(t, i);
    // Members follow each other slot by slot; a location past what the IR can number is
    // refused instead of wrapping around.
    location = (int64_t)var->members[i].location + glsl_type_slot_count(mt, false, true);
    vtn_fail_if(b, location > INT32_MAX, "Member %u of a block runs past the last location", i);
  }
}

// Patch inputs and outputs of the tessellation stages live in the patch slots.
void remap_patch_location(vtn_translator *b, nir_var_data *d)
{
  // A location that is already in the patch range would be shifted a second time, so it is
  // refused.
  vtn_fail_if(b, d->location >= VARYING_SLOT_PATCH0, "%s", "data[i].location < VARYING_SLOT_PATCH0");
  const uint32_t mode = nir_var_mode(d);
  // Built-in slots lie below VARYING_SLOT_VAR0 and stay where they are. VARYING_SLOT_VAR0 + 3
  // becomes VARYING_SLOT_PATCH0 + 3.
  if ((d->mode_word & NIR_VAR_PATCH) && (mode == nir_var_shader_in || mode == nir_var_shader_out) &&
      d->location >= VARYING_SLOT_VAR0)
    d->location += VARYING_SLOT_PATCH0 - VARYING_SLOT_VAR0;
}

void remap_patch_locations(vtn_translator *b, vtn_variable *v)
{
  const unsigned stage = b->shader->info.stage;
  // Patch data passes from the control stage's outputs to the evaluation stage's inputs, so both
  // ends need the same shift to keep matching.
  const bool patch_io = (stage == ZORN_SHADER_TESS_CTRL && v->mode == vtn_variable_mode_output) ||
                        (stage == ZORN_SHADER_TESS_EVAL && v->mode == vtn_variable_mode_input);
  if (!patch_io)
    return;
  nir_variable *var = v->var;
  // A block with member records has its locations there, so each one is shifted separately; other
  // variables have a single location.
  if (var->members) {
    for (uint32_t i = 0; i < var->num_members; i++)
      remap_patch_location(b, &var->members[i]);
  } else {
    remap_patch_location(b, &var->data);
  }
}

// Lists the modes whose set, binding, index and offset are copied to the IR variable at the end of
// vtn_make_variable.
bool keeps_binding(uint32_t mode)
{
  return mode == vtn_variable_mode_uniform || mode == vtn_variable_mode_atomic_counter ||
         mode == vtn_variable_mode_ubo || mode == vtn_variable_mode_ssbo ||
         mode == vtn_variable_mode_image;
}

} // namespace

// Called once for each decoration, with data pointing to the vtn_pointer. It only adds the access
// bit and never clears it, so the order of the decorations does not matter.
void vtn_ptr_nonuniform_cb(vtn_translator *b, vtn_value *, int, const vtn_decoration *dec,
                           void *data)
{
  auto *ptr = static_cast<vtn_pointer *>(data);
  if (dec->decoration == SpvDecorationNonUniform ||
      (dec->decoration != SpvDecorationUniform &&
       spirv_capabilities_get(&b->enabled_caps, SpvCapabilityDescriptorHeapEXT)))
    ptr->access |= ACCESS_NON_UNIFORM;
}

// The patch, per-primitive and per-view flags, before anything looks at the variable's arrays.
void vtn_var_kind_prepass_cb(vtn_translator *, vtn_value *, int, const vtn_decoration *dec,
                             void *data)
{
  // Bits are only added, so it does no harm that setup_interface_block may run this on both the
  // variable and its block type. Other decorations are left for the later pass.
  nir_variable *var = static_cast<vtn_variable *>(data)->var;
  switch (dec->decoration) {
  case SpvDecorationPerPrimitiveEXT: var->data.vertex_flags |= 0x1; break;
  case SpvDecorationPerViewNV: var->data.view_flags |= 0x80; break;
  case SpvDecorationPatch: var->data.mode_word |= NIR_VAR_PATCH; break;
  default: break;
  }
}

namespace {

// No stage's interface holds more than a few thousand array elements in one variable (at most
// 32 vertices of at most 64 locations each). A run-time index into a shader input or output
// becomes a tree of branches over every element it can select, so a variable beyond this many
// elements is refused rather than expanded.
constexpr uint64_t MAX_INTERFACE_ELEMENTS = 4096;

// How many elements one run-time-indexed path through the type can select among: the product
// of the array lengths along the path, through the largest member of a structure; it stops
// counting once past the bound.
uint64_t selectable_elements(const glsl_type *t)
{
  // Clamping at each level keeps the product within 64 bits however deep the nesting. For 40
  // arrays of 200 elements, the inner call returns 200, and 8000 is cut to 4097, which is still
  // over the limit.
  if (glsl_type_is_array(t)) {
    const uint64_t inner = selectable_elements(glsl_type_element_of(t));
    return std::min<uint64_t>(inner * glsl_type_length(t), MAX_INTERFACE_ELEMENTS + 1);
  }
  // One path enters a single member of a structure, so the largest member counts and not the sum:
  // arrays of 10 and 30 elements give 30.
  uint64_t most = 1;
  if (glsl_type_is_struct_or_interface(t))
    for (uint32_t i = 0; i < glsl_type_length(t); i++)
      most = std::max(most, selectable_elements(glsl_type_member_type(t, i)));
  return most;
}

} // namespace

// Validates the storage class, creates the records, and applies the initializer and decorations.
// The later steps read what the decorations wrote, so resource type, member locations, patch shift
// and binding must stay after them. The variable joins its list last.
void vtn_make_variable(vtn_translator *b, vtn_value *val, vtn_type *ptr_type, vtn_type *pointee,
                       uint32_t storage_class, vtn_value *initializer)
{
  vtn_assert(b, ptr_type->base_type == vtn_base_type_pointer);
  const vtn_type *iface = vtn_type_strip_arrays(pointee);
  uint32_t nir_mode = 0;
  const uint32_t mode = vtn_storage_class_mode(b, storage_class, iface, &nir_mode);

  switch (mode) {
  case vtn_variable_mode_ubo:
    vtn_fail_if(b, !iface || !iface->block, "%s", "without_array->block");
    break;
  case vtn_variable_mode_ssbo:
    // Modules with a variable pointers capability only get a warning for a missing Block; for
    // others this is an error.
    if (storage_class == SpvStorageClassStorageBuffer && !(iface && iface->block)) {
      static const char msg[] = "Variables in the StorageBuffer storage class must have a struct "
                                "type with the Block decoration";
      if (spirv_capabilities_get(&b->enabled_caps, SpvCapabilityVariablePointers) ||
          spirv_capabilities_get(&b->enabled_caps, SpvCapabilityVariablePointersStorageBuffer))
        vtn_warn(b, "%s", msg);
      else
        vtn_fail(b, "%s", msg);
    }
    break;
  case vtn_variable_mode_phys_ssbo:
    vtn_fail(b, "Cannot create a variable with the PhysicalStorageBuffer storage class");
  case vtn_variable_mode_generic:
    vtn_fail(b, "Cannot create a variable with the Generic storage class");
  case vtn_variable_mode_image:
    vtn_fail_if(b, storage_class == SpvStorageClassImage,
                "Cannot create a variable with the Image storage class");
    vtn_assert(b, storage_class == SpvStorageClassUniformConstant);
    break;
  default:
    break;
  }

  auto *v = (vtn_variable *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_variable));
  auto *ptr = (vtn_pointer *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_pointer));
  vtn_fail_if(b, !v || !ptr, "Out of memory");
  v->mode = mode;
  v->type = pointee;
  // 0 is a valid index and a valid location, so -1 stands for not given.
  v->attachment_index = -1;
  v->first_location = -1;
  ptr->mode = mode;
  ptr->type = ptr_type;
  ptr->var = v;
  // The pointer starts with the qualifiers of its type; those of the variable are added once the
  // decorations have been read.
  ptr->access = pointee->access;
  val->pointer = ptr;

  nir_variable *var = nir_var_record_alloc(b->shader);
  v->var = var;
  nir_var_set_name(b->shader, var, val->name);
  var->type = vtn_variable_ir_type(b, pointee, mode);
  vtn_fail_if(b, !var->type, "Variable of type %u has no data representation", pointee->id);
  var->data.mode_word = nir_mode & NIR_VAR_MODE_MASK;
  var->data.location = -1;

  switch (mode) {
  case vtn_variable_mode_workgroup:
    // An interface type on a Workgroup variable means that its members have explicit offsets,
    // which is recorded for the shader's whole shared memory.
    if (glsl_type_is_interface(var->type))
      b->shader->info.shared_memory_explicit_layout = 1;
    break;
  case vtn_variable_mode_cross_workgroup:
  case vtn_variable_mode_task_payload:
    break;
  case vtn_variable_mode_ubo:
  case vtn_variable_mode_ssbo:
  case vtn_variable_mode_push_constant:
  case vtn_variable_mode_accel_struct:
  case vtn_variable_mode_shader_record:
    var->interface_type = var->type;
    var->data.access = (uint16_t)(pointee->access & 0x1ff);
    break;
  case vtn_variable_mode_input:
  case vtn_variable_mode_output:
    vtn_fail_if(b, selectable_elements(var->type) > MAX_INTERFACE_ELEMENTS,
                "An input or output variable of type %u has more than %u array elements", pointee->id,
                (unsigned)MAX_INTERFACE_ELEMENTS);
    setup_interface_block(b, val, v, pointee, iface);
    break;
  default:
    if (iface && iface->base_type == vtn_base_type_ray_query)
      var->data.qualifiers |= 0x1;
    // Marks only the payloads that this shader passes to a call, not the incoming ones.
    // vtn_find_call_payload depends on this mark.
    v->call_payload = storage_class == SpvStorageClassCallableDataKHR ||
                      storage_class == SpvStorageClassRayPayloadKHR;
    break;
  }

  if (initializer)
    apply_initializer(b, val, var, storage_class, initializer);

  // Outside OpenCL, these resources are taken not to alias by default. The bit is set before the
  // decorations are applied, so that they work on top of this default.
  if ((mode == vtn_variable_mode_uniform || mode == vtn_variable_mode_ssbo ||
       mode == vtn_variable_mode_image) &&
      b->mem_model != SpvMemoryModelOpenCL)
    v->access |= ACCESS_RESTRICT;

  vtn_for_each_decoration(b, val, var_decoration_cb, v);
  vtn_for_each_decoration(b, val, vtn_ptr_nonuniform_cb, ptr);
  ptr->access |= v->access;

  v->resource_type = resource_type_of(v, iface);

  // Explicit member locations come from the decorations, so the gaps can be filled only now. The
  // patch shift follows, because it works on final locations.
  if ((mode == vtn_variable_mode_input || mode == vtn_variable_mode_output) && var->members)
    assign_member_locations(b, v);
  remap_patch_locations(b, v);

  if (keeps_binding(mode)) {
    var->data.descriptor_set = (int32_t)v->desc_set;
    var->data.binding = v->binding;
    // The flag tells a binding of 0 that the module gave from one that is merely the zero default.
    if (v->binding_given)
      var->data.io_flags |= NIR_VAR_IO_BINDING_EXPLICIT;
    var->data.index = (int8_t)v->attachment_index;
    var->data.offset = v->byte_offset;
    const glsl_type *bare = glsl_type_strip_arrays(var->type);
    // The field is shared with the inline sampler state, so the format is written just for storage
    // images. handle_constant_sampler stores its own value there after this function returns.
    if (glsl_get_base_kind(bare) == GLSL_TYPE_IMAGE && iface && iface->base_type == vtn_base_type_image)
      var->data.format_or_sampler = iface->image_format;
  }

  // Function variables go into the locals of the function being built, so there must be one at
  // this point. Others join the shader's list, the one vtn_find_call_payload walks. Member records
  // are created only for inputs and outputs, hence the assertion.
  if (mode == vtn_variable_mode_function) {
    vtn_assert(b, var != NULL && var->members == NULL);
    vtn_assert(b, b->nb.impl);
    nir_seq_list_push_tail(&b->nb.impl->locals, &var->link);
  } else {
    nir_shader_append_var(b->shader, var);
  }
}
