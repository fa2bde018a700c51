// Shader objects and the shader-binary format (see the header).
#include "vulkan/runtime/pipeline/shader_object.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "blake3.h"
#include "compiler/ir/nir.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/config/debug_options.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/rendering/dynamic_state.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

namespace {

// Linked groups hold at most the five graphics stages of one pipeline.
constexpr uint32_t MAX_LINKED_STAGES = 5;

// Null when the driver installed no table; the create and bind commands test for that before they
// use it.
const vk_device_shader_ops *shader_ops_of(const vk_device_obj *device)
{
   return device->shader_ops;
}

// The IR stage is the position of the lowest set bit: VK_SHADER_STAGE_FRAGMENT_BIT (0x10) gives 4
// and VK_SHADER_STAGE_COMPUTE_BIT (0x20) gives 5. An empty mask gives -1, because __builtin_ctz is
// undefined for 0.
int32_t ir_stage_of(uint32_t stage_bits)
{
   return stage_bits ? __builtin_ctz(stage_bits) : -1;
}

void fill_header(const vk_physical_device_obj *pdev, vk_shader_binary_header *h)
{
   // Size and checksum stay zero here. vk_shader_serialize_binary fills them in once the shader's
   // bytes are written.
   memset(h, 0, sizeof(*h));
   memcpy(h->magic, VK_SHADER_BINARY_MAGIC, sizeof(h->magic));
   h->driver_id = (uint32_t)pdev->properties.driverID;
   memcpy(h->uuid, pdev->properties.shaderBinaryUUID, VK_UUID_SIZE);
   h->version = pdev->properties.shaderBinaryVersion;
}

// BLAKE3 of the header with a zero checksum, then the shader's bytes.
void binary_checksum(const vk_shader_binary_header *header, const void *body, size_t body_size,
                     uint8_t out[32])
{
   // Working on a copy leaves the caller's header, with the checksum it may hold, untouched.
   // Clearing the field gives the same digest when a blob is written, with no checksum yet, and
   // when it is checked, with one stored. The other header fields are hashed too, so they must be
   // final before this is called.
   vk_shader_binary_header h = *header;
   memset(h.checksum, 0, sizeof(h.checksum));
   blake3_hasher hasher;
   blake3_hasher_init(&hasher);
   blake3_hasher_update(&hasher, &h, sizeof(h));
   blake3_hasher_update(&hasher, body, body_size);
   blake3_hasher_finalize(&hasher, out, 32);
}

// The line is a number chosen by the caller, different for each check, so a report tells which
// check refused the blob.
VkResult incompatible(vk_device_obj *device, int line)
{
   return vk_report_result_error(device, VK_ERROR_INCOMPATIBLE_SHADER_BINARY_EXT,
                                 VK_SHADER_REPORT_FILE, line, nullptr);
}

bool validate_binaries()
{
   // The static is initialised once, on the first call, so later changes of the option have no
   // effect in a running process.
   static const bool on = util_debug_option_bool("ZORN_VK_VALIDATE_SHADER_BINARIES", false);
   return on;
}

// Sends a freshly compiled shader through its binary; any failure keeps the compiled one.
void round_trip(vk_device_obj *device, const VkAllocationCallbacks *alloc, vk_shader_obj **shader)
{
   blob_buffer blob;
   blob_buffer_init(&blob);
   vk_shader_obj *copy = nullptr;
   // The shader's bytes go through the driver's operations directly, without the blob header, so
   // this tests serialize and deserialize but not vk_shader_binary_check. A buffer that ran out of
   // memory is not parsed even if serialize returned true.
   if ((*shader)->ops->serialize(device, *shader, &blob) && !blob.out_of_memory) {
      blob_cursor cursor;
      blob_cursor_init(&cursor, blob.data, blob.size);
      if (shader_ops_of(device)->deserialize(device, &cursor,
                                             device->physical->properties.shaderBinaryVersion,
                                             alloc, &copy) == VK_SUCCESS &&
          copy) {
         (*shader)->ops->destroy(device, *shader, alloc);
         *shader = copy;
      }
   }
   // Runs on every path. A shader that replaced the original outlives these bytes, so deserialize
   // must not leave pointers into them.
   free(blob.data);
}

// The set layouts of a create info as runtime records; false when there are more than a
// pipeline layout can hold.
bool take_set_layouts(const VkShaderCreateInfoEXT &info, vk_set_layout_obj **layouts)
{
   // The destination is a member's fixed array of VK_PIPELINE_LAYOUT_MAX_SETS entries, so the
   // count has to be checked before the loop writes to it.
   if (info.setLayoutCount > VK_PIPELINE_LAYOUT_MAX_SETS)
      return false;
   for (uint32_t i = 0; i < info.setLayoutCount; i++)
      layouts[i] = vk_obj_from_handle<vk_set_layout_obj>(info.pSetLayouts[i]);
   return true;
}

// One shader being created from SPIR-V: its IR and what compiling it needs.
struct spirv_member {
   uint32_t index; // of its create info
   nir_shader_ir *nir;
   vk_embedded_sampler_list samplers;
   vk_set_layout_obj *layouts[VK_PIPELINE_LAYOUT_MAX_SETS];
};

// The result borrows from the member and the create info: set_layouts, the samplers, the push
// ranges and the robustness state are pointers, not copies. The member must neither move nor be
// released until the compile has returned.
vk_shader_compile_info compile_info_of(const VkShaderCreateInfoEXT &info, spirv_member &m,
                                       const vk_robustness_state *robustness)
{
   vk_shader_compile_info c = {};
   // The stage comes from the translated IR when there is one, and from the create info's stage
   // bit otherwise.
   c.stage = m.nir ? (int32_t)m.nir->info.stage : ir_stage_of(info.stage);
   c.flags = info.flags;
   c.next_stage_mask = info.nextStage;
   c.nir = m.nir;
   c.robustness = robustness;
   c.set_layout_count = info.setLayoutCount;
   c.set_layouts = m.layouts;
   c.embedded_sampler_count = m.samplers.count;
   c.embedded_samplers = m.samplers.samplers;
   c.push_range_count = info.pushConstantRangeCount;
   c.push_ranges = info.pPushConstantRanges;
   return c;
}

// Translates a create info into a member; VK_SUCCESS or the reported failure.
VkResult prepare_member(vk_device_obj *device, const VkShaderCreateInfoEXT &info,
                        const vk_robustness_state *robustness, spirv_member &m, int line)
{
   // Both fields are reset before anything can fail, so the caller can pass the member to
   // release_member whatever the result.
   m.samplers = {};
   m.nir = nullptr;
   if (!take_set_layouts(info, m.layouts))
      return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_SHADER_REPORT_FILE, line,
                                    "%u set layouts is more than %u", info.setLayoutCount,
                                    VK_PIPELINE_LAYOUT_MAX_SETS);
   m.nir = vk_shader_info_to_nir(device, &info, robustness, &m.samplers);
   if (!m.nir)
      return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_SHADER_REPORT_FILE, line,
                                    "Failed to compile shader to NIR");
   return VK_SUCCESS;
}

// Frees the sampler list only. The IR is not touched, since it passes to the compile operation;
// where no compile happens, create_linked frees it itself. Clearing the list makes a second call
// harmless.
void release_member(spirv_member &m)
{
   free(m.samplers.samplers);
   m.samplers = {};
}

// Called only for shaders that were really made, so the handle of a failed one keeps the
// VK_NULL_HANDLE that vk_generic_CreateShadersEXT stored first.
void hand_out(vk_shader_obj *shader, VkShaderEXT *handle)
{
   shader->base.client_visible = 1;
   *handle = (VkShaderEXT)(uintptr_t)shader;
}

VkResult create_from_binary(vk_device_obj *device, const VkShaderCreateInfoEXT &info,
                            const VkAllocationCallbacks *alloc, VkShaderEXT *handle)
{
   uint32_t version = 0;
   // The check must come first: it guarantees at least VK_SHADER_BINARY_HEADER_SIZE bytes, without
   // which the subtraction below would wrap around. A blob of 1000 bytes leaves 920 for the
   // driver, starting at offset 80.
   VkResult r = vk_shader_binary_check(device, info.pCode, info.codeSize, &version);
   if (r != VK_SUCCESS)
      return r;
   blob_cursor cursor;
   blob_cursor_init(&cursor, (const uint8_t *)info.pCode + VK_SHADER_BINARY_HEADER_SIZE,
                    info.codeSize - VK_SHADER_BINARY_HEADER_SIZE);
   vk_shader_obj *shader = nullptr;
   // The driver gets the blob's own version, which may be older than the device's, so that it can
   // choose how to read the bytes.
   r = shader_ops_of(device)->deserialize(device, &cursor, version, alloc, &shader);
   if (r == VK_SUCCESS && shader)
      hand_out(shader, handle);
   return r;
}

VkResult create_linked(vk_device_obj *device, const VkShaderCreateInfoEXT *infos,
                       vk_stage_index *group, uint32_t count, const vk_robustness_state *robustness,
                       const VkAllocationCallbacks *alloc, VkShaderEXT *handles)
{
   // Sorting puts the group into linking order, while each entry keeps the index of its create
   // info. With a fragment shader at index 0 and a vertex shader at index 1, the group becomes
   // {vertex, 1}, {fragment, 0}; shaders[0] is then the vertex shader and goes to handles[1].
   qsort(group, count, sizeof(group[0]), vk_stage_index_compare);
   spirv_member members[MAX_LINKED_STAGES];
   vk_shader_compile_info compile[MAX_LINKED_STAGES];
   VkResult r = VK_SUCCESS;
   uint32_t made = 0;
   // When a member fails, made stays at its position; when all succeed, made equals count. The
   // cleanup below relies on this.
   for (; made < count; made++) {
      r = prepare_member(device, infos[group[made].index], robustness, members[made], 681);
      if (r != VK_SUCCESS)
         break;
   }
   if (r == VK_SUCCESS) {
      for (uint32_t i = 0; i < count; i++)
         compile[i] = compile_info_of(infos[group[i].index], members[i], robustness);
      vk_shader_obj *shaders[MAX_LINKED_STAGES] = {};
      // There is no pipeline here, hence no graphics state and no feature table. The IR of all
      // members passes to the compile operation, so it is not freed here even when the compile
      // fails.
      r = vk_shader_compile(device, count, compile, nullptr, nullptr, alloc, shaders);
      if (r == VK_SUCCESS) {
         for (uint32_t i = 0; i < count; i++)
            hand_out(shaders[i], &handles[group[i].index]);
      }
   } else {
      // Nothing of the group is created: the IR made so far goes.
      for (uint32_t i = 0; i < made; i++)
         memctx_free(members[i].nir);
      if (made < count)
         memctx_free(members[made].nir);
   }
   // The failed member is included, because its sampler list may already have been filled; members
   // after it were never prepared and must not be touched. With count 3 and a failure at position
   // 1, members 0 and 1 are released and 2 is skipped.
   for (uint32_t i = 0; i < count && i <= made; i++)
      release_member(members[i]);
   return r;
}

} // namespace

int vk_stage_order_compare(int32_t a, int32_t b)
{
   // Indexed by IR stage 0 to 7.
   static const int order[8] = {1, 2, 3, 4, 7, 0, 5, 6};
   // The table turns a stage into its place: fragment (4) has place 7 and mesh (7) has place 6, so
   // comparing them gives 1 and fragment sorts later. Stages from 8 up get 8 plus their number,
   // which puts them behind all table entries in numeric order.
   const int oa = a >= 0 && a < 8 ? order[a] : 8 + a;
   const int ob = b >= 0 && b < 8 ? order[b] : 8 + b;
   return oa - ob;
}

// Adapter for qsort. It looks at the stage alone, so two entries of the same stage compare equal
// and their relative order is unspecified.
int vk_stage_index_compare(const void *a, const void *b)
{
   return vk_stage_order_compare(static_cast<const vk_stage_index *>(a)->stage,
                                 static_cast<const vk_stage_index *>(b)->stage);
}

VkResult vk_shader_binary_check(vk_device_obj *device, const void *code, size_t size,
                                uint32_t *version)
{
   // Has to precede the copy of the header, which reads 80 bytes from the blob.
   if (!code || size < VK_SHADER_BINARY_HEADER_SIZE)
      return incompatible(device, 407);
   vk_shader_binary_header h;
   // The header is copied out because the blob is plain caller memory; reading it through a struct
   // pointer would demand a suitable alignment.
   memcpy(&h, code, sizeof(h));
   const vk_property_table &p = device->physical->properties;
   if (memcmp(h.magic, VK_SHADER_BINARY_MAGIC, sizeof(h.magic)) != 0)
      return incompatible(device, 413);
   if (h.driver_id != (uint32_t)p.driverID)
      return incompatible(device, 416);
   if (memcmp(h.uuid, p.shaderBinaryUUID, VK_UUID_SIZE) != 0)
      return incompatible(device, 419);
   // A device at version 5 accepts a blob of version 3 and refuses one of version 6.
   if (h.version > p.shaderBinaryVersion)
      return incompatible(device, 439);
   // The size must match exactly, so a truncated blob and one with extra bytes behind it are both
   // refused.
   if (h.size != (uint64_t)size)
      return incompatible(device, 443);
   uint8_t sum[32];
   // Comes last because it reads the whole blob; a blob with the wrong driver, UUID or size is
   // refused without hashing.
   binary_checksum(&h, (const uint8_t *)code + VK_SHADER_BINARY_HEADER_SIZE,
                   size - VK_SHADER_BINARY_HEADER_SIZE, sum);
   if (memcmp(sum, h.checksum, 32) != 0)
      return incompatible(device, 462);
   *version = h.version;
   return VK_SUCCESS;
}

VkResult vk_shader_serialize_binary(vk_device_obj *device, const vk_shader_obj *shader,
                                    blob_buffer *blob)
{
   vk_shader_binary_header h;
   fill_header(device->physical, &h);
   // The header's room is reserved first and filled last, since its size and checksum are known
   // only after the shader's bytes are written. The place is kept as an offset because the
   // buffer's memory may move while it grows.
   const uint32_t at = blob_buffer_reserve(blob, VK_SHADER_BINARY_HEADER_SIZE);
   if (at == BLOB_RESERVE_FAILED)
      return VK_INCOMPLETE;
   if (!shader->ops->serialize(device, shader, blob) || blob->out_of_memory)
      return VK_INCOMPLETE;
   // Counted from this blob's header, so the buffer may already hold other data. If the header
   // starts at 100 and the buffer ends at 500, the size is 400 and 320 bytes of it are the
   // shader's. It is set before the checksum, which covers it.
   h.size = blob->size - at;
   // A counting buffer has no memory behind it, so there is nothing to hash; only its size matters
   // to the caller.
   if (blob->data) {
      binary_checksum(&h, blob->data + at + VK_SHADER_BINARY_HEADER_SIZE,
                      h.size - VK_SHADER_BINARY_HEADER_SIZE, h.checksum);
   }
   blob_buffer_patch_bytes(blob, at, &h, sizeof(h));
   return VK_SUCCESS;
}

nir_shader_ir *vk_shader_info_to_nir(vk_device_obj *device, const VkShaderCreateInfoEXT *info,
                                     const vk_robustness_state *robustness,
                                     vk_embedded_sampler_list *samplers)
{
   const vk_device_shader_ops *ops = shader_ops_of(device);
   const int32_t stage = ir_stage_of(info->stage);
   // Both option sets depend on stage and robustness, so they are asked for anew for each shader.
   const nir_compiler_options *nir_options = ops->nir_options(device->physical, stage, robustness);
   const spirv_to_nir_options spirv_options = ops->spirv_options(device->physical, stage, robustness);
   const uint32_t *code = static_cast<const uint32_t *>(info->pCode);
   nir_shader_ir *nir = vk_spirv_translate(device, code, info->codeSize, stage, info->pName,
                                           info->pSpecializationInfo, &spirv_options, nir_options,
                                           false, nullptr);
   if (!nir)
      return nullptr;
   const auto *required = vk_chain_find<VkShaderRequiredSubgroupSizeCreateInfoEXT>(
      info->pNext, VK_STRUCTURE_TYPE_SHADER_REQUIRED_SUBGROUP_SIZE_CREATE_INFO_EXT);
   const vk_subgroup_limits limits = vk_device_subgroup_limits(device);
   // A required size of 0 stands for no requirement in the create info's chain.
   vk_subgroup_size_apply(nir, &limits, vk_spirv_version_word(code, info->codeSize),
                          required ? required->requiredSubgroupSize : 0,
                          info->flags & VK_SHADER_CREATE_ALLOW_VARYING_SUBGROUP_SIZE_BIT_EXT,
                          info->flags & VK_SHADER_CREATE_REQUIRE_FULL_SUBGROUPS_BIT_EXT);
   // This slot of the table is optional, unlike the two option slots called above.
   if (ops->preprocess)
      ops->preprocess(device->physical, nir, robustness);
   const auto *mapping = vk_chain_find<VkShaderDescriptorSetAndBindingMappingInfoEXT>(
      info->pNext, VK_STRUCTURE_TYPE_SHADER_DESCRIPTOR_SET_AND_BINDING_MAPPING_INFO_EXT);
   // The lowering runs even when no mapping is chained, and it fills the sampler list that the
   // caller later frees. Only when it reports true are the variables and code that it may have
   // left unused removed.
   if (vk_lower_descriptor_heap_mappings(nir, mapping, nullptr, samplers)) {
      nir_pass_remove_unused_variables(nir, nir_var_uniform | nir_var_image, nullptr);
      nir_pass_remove_dead_code(nir);
   }
   return nir;
}

VkResult vk_shader_compile(vk_device_obj *device, uint32_t count, vk_shader_compile_info *infos,
                           const vk_gfx_pipeline_state *state, const vk_feature_table *features,
                           const VkAllocationCallbacks *alloc, vk_shader_obj **out)
{
   const VkResult r = shader_ops_of(device)->compile(device, count, infos, state, features, alloc, out);
   // On failure the entries of out are not looked at, so the round trip only sees shaders from a
   // successful compile.
   if (r != VK_SUCCESS)
      return r;
   if (validate_binaries()) {
      for (uint32_t i = 0; i < count; i++)
         round_trip(device, alloc, &out[i]);
   }
   return VK_SUCCESS;
}

// Writes at most seven entries, so eight are enough. Vertex and fragment are present in every
// result; a device with tessellation but no geometry, task or mesh shaders yields vertex, control,
// evaluation, fragment and the count 4.
uint32_t vk_gfx_supported_stages(const vk_physical_device_obj *pdev, int32_t stages[8])
{
   const vk_feature_table &f = pdev->supported_features;
   uint32_t n = 0;
   stages[n++] = ZORN_SHADER_VERTEX;
   if (f.tessellationShader) {
      stages[n++] = ZORN_SHADER_TESS_CTRL;
      stages[n++] = ZORN_SHADER_TESS_EVAL;
   }
   if (f.geometryShader)
      stages[n++] = ZORN_SHADER_GEOMETRY;
   if (f.taskShaderEXT)
      stages[n++] = ZORN_SHADER_TASK;
   if (f.meshShaderEXT)
      stages[n++] = ZORN_SHADER_MESH;
   stages[n++] = ZORN_SHADER_FRAGMENT;
   return n;
}

void vk_gfx_unbind_stages(vk_command_buffer_obj *cmd)
{
   int32_t stages[8];
   // One null per possible stage, paired by position with stages in the bind call.
   vk_shader_obj *none[8] = {};
   const uint32_t n = vk_gfx_supported_stages(cmd->base.device->physical, stages);
   shader_ops_of(cmd->base.device)->bind_shaders(cmd, n, stages, none);
   // Without this, a later vk_cmd_unbind_pipeline_stages would still see the stages as bound by a
   // pipeline and unbind them again.
   for (uint32_t i = 0; i < n; i++)
      cmd->bound_stages &= ~(1u << stages[i]);
}

void vk_cmd_unbind_pipeline_stages(vk_command_buffer_obj *cmd, uint32_t stage_mask)
{
   // Stages that no pipeline bound drop out here, so shader objects bound there are not disturbed.
   // With a mask of vertex and compute (0x21) and bound stages vertex and fragment (0x11), m is
   // 0x01: graphics is unbound and compute is left alone.
   const uint32_t m = stage_mask & cmd->bound_stages;
   const uint32_t compute = 1u << ZORN_SHADER_COMPUTE;
   if (m & ~compute)
      vk_gfx_unbind_stages(cmd);
   if (m & compute) {
      const int32_t stage = ZORN_SHADER_COMPUTE;
      vk_shader_obj *none = nullptr;
      shader_ops_of(cmd->base.device)->bind_shaders(cmd, 1, &stage, &none);
      cmd->bound_stages &= ~compute;
   }
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateShadersEXT(VkDevice _device, uint32_t createInfoCount,
                                                           const VkShaderCreateInfoEXT *pCreateInfos,
                                                           const VkAllocationCallbacks *pAllocator,
                                                           VkShaderEXT *pShaders)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   // Every handle is cleared before the first possible return, so after a failure the application
   // can tell the created shaders from the missing ones.
   for (uint32_t i = 0; i < createInfoCount; i++)
      pShaders[i] = VK_NULL_HANDLE;
   if (!shader_ops_of(device))
      return vk_report_result_error(device, VK_ERROR_FEATURE_NOT_PRESENT, VK_SHADER_REPORT_FILE,
                                    __LINE__, "the device has no shader operations");
   // Shader objects take the robustness of the features the device enabled.
   vk_robustness_state robustness;
   // Compile infos point at this local, so it has to live until the last compile below has
   // finished.
   vk_device_robustness_defaults(device, &robustness);
   // The operations are handed a usable allocator in each case. vk_generic_DestroyShaderEXT
   // applies the same fallback, so a shader made without an allocator is also freed with the
   // device's.
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &device->alloc;

   vk_stage_index linked[MAX_LINKED_STAGES];
   uint32_t linked_count = 0;
   bool too_many_linked = false;
   VkResult first = VK_SUCCESS;
   for (uint32_t i = 0; i < createInfoCount; i++) {
      const VkShaderCreateInfoEXT &info = pCreateInfos[i];
      const bool link = info.flags & VK_SHADER_CREATE_LINK_STAGE_BIT_EXT;
      VkResult r = VK_SUCCESS;
      if (info.codeType == VK_SHADER_CODE_TYPE_SPIRV_EXT && link) {
         // Linked SPIR-V stages are only collected here, with their index, and compiled together
         // after the loop. The array is fixed, so a sixth stage sets a flag instead of being
         // stored.
         if (linked_count < MAX_LINKED_STAGES)
            linked[linked_count++] = {ir_stage_of(info.stage), i};
         else
            too_many_linked = true;
         continue;
      }
      if (info.codeType == VK_SHADER_CODE_TYPE_SPIRV_EXT) {
         spirv_member m;
         r = prepare_member(device, info, &robustness, m, 627);
         if (r == VK_SUCCESS) {
            vk_shader_compile_info c = compile_info_of(info, m, &robustness);
            vk_shader_obj *shader = nullptr;
            r = vk_shader_compile(device, 1, &c, nullptr, nullptr, alloc, &shader);
            if (r == VK_SUCCESS)
               hand_out(shader, &pShaders[i]);
         }
         // Needed after success and failure alike, and only after the compile, which reads the
         // sampler list through a pointer.
         release_member(m);
      } else if (link && linked_count) {
         r = vk_report_result_error(device, VK_ERROR_INCOMPATIBLE_SHADER_BINARY_EXT,
                                    VK_SHADER_REPORT_FILE, __LINE__, "Cannot mix linked binary and SPIR-V");
      } else {
         r = create_from_binary(device, info, alloc, &pShaders[i]);
      }
      // The first failure is what the call returns, but the loop goes on, so later shaders are
      // still created.
      if (first == VK_SUCCESS)
         first = r;
   }
   // A group's infos come before its binaries are looked at, so a linked group is made last.
   if (too_many_linked) {
      // None of the linked stages is created in this case, while unlinked shaders already made
      // keep their handles.
      const VkResult r = vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_SHADER_REPORT_FILE, __LINE__,
                                                "more than %u linked stages", MAX_LINKED_STAGES);
      if (first == VK_SUCCESS)
         first = r;
   } else if (linked_count) {
      const VkResult r =
         create_linked(device, pCreateInfos, linked, linked_count, &robustness, alloc, pShaders);
      if (first == VK_SUCCESS)
         first = r;
   }
   return first;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyShaderEXT(VkDevice _device, VkShaderEXT _shader,
                                                       const VkAllocationCallbacks *pAllocator)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   vk_shader_obj *shader = vk_shader_from_handle(_shader);
   if (!shader)
      return;
   // Destruction goes through the shader's own table rather than the device's, as the operations
   // belong to the kind of shader.
   shader->ops->destroy(device, shader, pAllocator ? pAllocator : &device->alloc);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetShaderBinaryDataEXT(VkDevice _device, VkShaderEXT _shader,
                                                                 size_t *pDataSize, void *pData)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   const vk_shader_obj *shader = vk_shader_from_handle(_shader);
   blob_buffer counting;
   // A first pass with no memory and the largest 32-bit capacity only measures the blob. It runs
   // for size queries and for real reads, so a read serializes the shader twice.
   blob_buffer_init_fixed(&counting, nullptr, UINT32_MAX);
   if (vk_shader_serialize_binary(device, shader, &counting) != VK_SUCCESS) {
      *pDataSize = 0;
      return VK_INCOMPLETE;
   }
   if (!pData) {
      *pDataSize = counting.size;
      return VK_SUCCESS;
   }
   // A buffer that is too small gets no partial data: the size is set to 0 and pData stays
   // unwritten.
   if (*pDataSize < counting.size) {
      *pDataSize = 0;
      return VK_INCOMPLETE;
   }
   blob_buffer out;
   // Blob sizes are 32-bit, so a larger size_t is clamped instead of being cut to its low bits; 4
   // GiB would otherwise become 0.
   blob_buffer_init_fixed(&out, pData, *pDataSize > UINT32_MAX ? UINT32_MAX : (uint32_t)*pDataSize);
   const VkResult r = vk_shader_serialize_binary(device, shader, &out);
   *pDataSize = out.size;
   return r;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindShadersEXT(VkCommandBuffer commandBuffer,
                                                        uint32_t stageCount,
                                                        const VkShaderStageFlagBits *pStages,
                                                        const VkShaderEXT *pShaders)
{
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(commandBuffer);
   const vk_device_shader_ops *ops = shader_ops_of(cmd->base.device);
   if (!ops)
      return;
   // At most one shader per IR stage; more are beyond the API's rules and are not passed on.
   int32_t stages[ZORN_SHADER_STAGE_COUNT];
   vk_shader_obj *shaders[ZORN_SHADER_STAGE_COUNT];
   // Both local arrays have ZORN_SHADER_STAGE_COUNT entries, so the count is limited to that
   // before they are filled.
   const uint32_t count = stageCount < ZORN_SHADER_STAGE_COUNT ? stageCount : ZORN_SHADER_STAGE_COUNT;
   uint32_t mask = 0;
   for (uint32_t i = 0; i < count; i++) {
      stages[i] = ir_stage_of(pStages[i]);
      // A null pShaders array unbinds every listed stage, as does a null handle for a single one.
      shaders[i] = pShaders ? vk_shader_from_handle(pShaders[i]) : nullptr;
      // Vulkan stage bits serve directly as IR-stage bits, because ir_stage_of takes the bit's
      // position as the stage.
      mask |= pStages[i];
   }
   // Must come before the bind at the end: unbinding one graphics stage binds null to all of them,
   // which would wipe out shaders bound just before.
   vk_cmd_unbind_pipeline_stages(cmd, mask);
   // Skipped when only compute is bound, which does not concern the attachments.
   if (mask & ~VK_SHADER_STAGE_COMPUTE_BIT)
      vk_cmd_set_rp_attachments(cmd, 0xffffffffu);
   ops->bind_shaders(cmd, count, stages, shaders);
}
