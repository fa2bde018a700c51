// The capability tables of a physical device: the supported device extensions, the features
// and the properties, filled once at the end of the probe and answered by the runtime's
// generic queries. Anything not set here stays false or zero.

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "korva/devinfo/korva_debug.h"
#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"
#include "korva/vulkan_quarn/instance/ozk_perf.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/config/debug_options.h"
#include "vulkan/runtime/device/extensions.h"
#include "vulkan/runtime/resources/format.h"

#ifndef KORVA_PCI_VENDOR_ID
#error "KORVA_PCI_VENDOR_ID is a build setting"
#endif
#ifndef ZORN_PRODUCT_VERSION
#error "ZORN_PRODUCT_VERSION is a build setting"
#endif

// The driver's name, spelled as it has always been reported.
static const char ozk_driver_name[] = "Korva open-sourcrce Zorn driver";

// Extensions offered on every physical device, whatever its generation or kernel. A name whose
// support depends on either belongs in ozk_fill_extensions() with its condition instead. Names are
// matched as strings at run time, so a misspelled entry does not fail the build: the lookup finds
// no row and the extension is left unset.
static const char *const ozk_unconditional_extensions[] = {
   "VK_KHR_8bit_storage", "VK_KHR_bind_memory2", "VK_KHR_copy_commands2",
   "VK_KHR_create_renderpass2", "VK_KHR_dedicated_allocation", "VK_KHR_deferred_host_operations",
   "VK_KHR_depth_clamp_zero_one", "VK_KHR_depth_stencil_resolve",
   "VK_KHR_descriptor_update_template", "VK_KHR_device_group", "VK_KHR_draw_indirect_count",
   "VK_KHR_driver_properties", "VK_KHR_dynamic_rendering", "VK_KHR_external_memory",
   "VK_KHR_external_memory_fd", "VK_KHR_external_semaphore", "VK_KHR_external_semaphore_fd",
   "VK_KHR_format_feature_flags2", "VK_KHR_get_memory_requirements2", "VK_KHR_image_format_list",
   "VK_KHR_imageless_framebuffer", "VK_KHR_incremental_present", "VK_KHR_index_type_uint8",
   "VK_KHR_internally_synchronized_queues", "VK_KHR_line_rasterization",
   "VK_KHR_load_store_op_none", "VK_KHR_maintenance1", "VK_KHR_maintenance2",
   "VK_KHR_maintenance3", "VK_KHR_maintenance4", "VK_KHR_maintenance5", "VK_KHR_maintenance6",
   "VK_KHR_map_memory2", "VK_KHR_multiview", "VK_KHR_pipeline_executable_properties",
   "VK_KHR_present_id", "VK_KHR_present_wait", "VK_KHR_push_descriptor",
   "VK_KHR_relaxed_block_layout", "VK_KHR_robustness2", "VK_KHR_sampler_mirror_clamp_to_edge",
   "VK_KHR_sampler_ycbcr_conversion", "VK_KHR_separate_depth_stencil_layouts",
   "VK_KHR_shader_clock", "VK_KHR_shader_draw_parameters", "VK_KHR_shader_expect_assume",
   "VK_KHR_shader_float_controls", "VK_KHR_shader_float_controls2",
   "VK_KHR_shader_integer_dot_product", "VK_KHR_shader_non_semantic_info",
   "VK_KHR_shader_relaxed_extended_instruction", "VK_KHR_shader_subgroup_rotate",
   "VK_KHR_shader_subgroup_uniform_control_flow", "VK_KHR_shader_terminate_invocation",
   "VK_KHR_spirv_1_4", "VK_KHR_storage_buffer_storage_class", "VK_KHR_swapchain",
   "VK_KHR_swapchain_maintenance1", "VK_KHR_swapchain_mutable_format", "VK_KHR_synchronization2",
   "VK_KHR_timeline_semaphore", "VK_KHR_unified_image_layouts",
   "VK_KHR_uniform_buffer_standard_layout", "VK_KHR_variable_pointers",
   "VK_KHR_vertex_attribute_divisor", "VK_KHR_video_decode_h264", "VK_KHR_video_decode_queue",
   "VK_KHR_video_encode_h264", "VK_KHR_video_encode_intra_refresh", "VK_KHR_video_encode_queue",
   "VK_KHR_video_maintenance1", "VK_KHR_video_maintenance2", "VK_KHR_video_queue",
   "VK_KHR_vulkan_memory_model", "VK_KHR_workgroup_memory_explicit_layout",
   "VK_KHR_zero_initialize_workgroup_memory", "VK_EXT_4444_formats", "VK_EXT_color_write_enable",
   "VK_EXT_debug_marker", "VK_EXT_depth_clamp_control", "VK_EXT_depth_clamp_zero_one",
   "VK_EXT_depth_clip_control", "VK_EXT_depth_clip_enable", "VK_EXT_display_control",
   "VK_EXT_dynamic_rendering_unused_attachments", "VK_EXT_extended_dynamic_state",
   "VK_EXT_extended_dynamic_state2", "VK_EXT_external_memory_dma_buf", "VK_EXT_host_image_copy",
   "VK_EXT_host_query_reset", "VK_EXT_image_2d_view_of_3d", "VK_EXT_image_drm_format_modifier",
   "VK_EXT_image_robustness", "VK_EXT_image_view_min_lod", "VK_EXT_index_type_uint8",
   "VK_EXT_inline_uniform_block", "VK_EXT_line_rasterization", "VK_EXT_load_store_op_none",
   "VK_EXT_multi_draw", "VK_EXT_mutable_descriptor_type", "VK_EXT_non_seamless_cube_map",
   "VK_EXT_pci_bus_info", "VK_EXT_physical_device_drm", "VK_EXT_pipeline_creation_cache_control",
   "VK_EXT_pipeline_creation_feedback", "VK_EXT_pipeline_robustness",
   "VK_EXT_primitive_topology_list_restart", "VK_EXT_primitives_generated_query",
   "VK_EXT_private_data", "VK_EXT_provoking_vertex", "VK_EXT_queue_family_foreign",
   "VK_EXT_robustness2", "VK_EXT_sample_locations", "VK_EXT_scalar_block_layout",
   "VK_EXT_separate_stencil_usage", "VK_EXT_shader_atomic_float",
   "VK_EXT_shader_demote_to_helper_invocation", "VK_EXT_shader_module_identifier",
   "VK_EXT_shader_replicated_composites", "VK_EXT_shader_subgroup_ballot",
   "VK_EXT_shader_subgroup_vote", "VK_EXT_shader_viewport_index_layer",
   "VK_EXT_subgroup_size_control", "VK_EXT_swapchain_maintenance1",
   "VK_EXT_texel_buffer_alignment", "VK_EXT_tooling_info", "VK_EXT_transform_feedback",
   "VK_EXT_vertex_attribute_divisor", "VK_EXT_vertex_input_dynamic_state",
   "VK_EXT_ycbcr_image_arrays", "VK_GOOGLE_decorate_string", "VK_GOOGLE_hlsl_functionality1",
   "VK_GOOGLE_user_type", "VK_NV_compute_shader_derivatives", "VK_VALVE_mutable_descriptor_type",
};

// What the conditions of the tables read.
struct ozk_caps_inputs {
   // Borrowed for the length of one fill. The helpers read device facts through this pointer, so
   // what they test must be stored in the physical device before the tables are filled.
   const ozk_physdev *pdev;
   // The whole generation number, used where a condition holds for a full generation, as in ver >=
   // 8.
   int ver;
   // Ten times the generation, for conditions that fall between whole numbers: verx10 >= 75 admits
   // 7.5 and refuses 7.0, a split that ver cannot express.
   int verx10;
   // Copied from the instance. It turns off 16-bit storage and also shaderInt8 and
   // VK_KHR_shader_float16_int8, since that one extension covers both small types.
   bool no_16bit;
   // The raw request from the environment. Conditions should call ozk_fake_descriptor_buffer()
   // rather than read this field, because the request counts in softpin mode alone.
   bool fake_descriptor_buffer;
   // Forces vertexPipelineStoresAndAtomics on even when the compiler's stages would not grant it.
   bool force_vertex_stores;
   // True when the application named its engine exactly "idTech"; depthBounds is the one feature
   // that depends on it.
   bool idtech;
};

// Writes one extension's flag by name. A later call for the same name overwrites an earlier one,
// so a name must have its condition in one place.
static void ozk_set_extension(ozk_physdev *pdev, const char *name, bool supported)
{
   // A negative row means the runtime's table does not know the name. The test keeps that value
   // from being used as an index in front of the array.
   const int32_t row = vk_device_extension_row(name);
   if (row >= 0)
      pdev->vk.supported_extensions[row] = supported;
}

// Buffer device addresses are GPU addresses only where buffer objects have fixed ones; with
// relocations they would be buffer-object offsets. So the fake descriptor buffer, which locates
// descriptors by device address, and the address features it brings are offered in softpin
// mode only.
static bool ozk_fake_descriptor_buffer(const ozk_caps_inputs &in)
{
   // Both halves are needed: with the option set but softpin off, the result is false, and
   // VK_EXT_descriptor_buffer and its feature stay off together.
   return in.fake_descriptor_buffer && in.pdev->use_softpin;
}

// Device addresses come from either of two sources: 64-bit buffer access, or the fake descriptor
// buffer. The KHR extension and the bufferDeviceAddress feature both ask this function, so they
// cannot disagree. The EXT extension and capture-replay test 64-bit access alone, so the fake
// descriptor buffer does not bring them.
static bool ozk_buffer_device_address(const ozk_caps_inputs &in)
{
   return in.pdev->has_64bit_buffer_access || ozk_fake_descriptor_buffer(in);
}

// Sets the fixed list first and then the extensions with a condition. No name is in both groups;
// if one were, the conditional call would win because it runs later. Reads the sync kind, the
// metrics configuration, the context priority and the available system memory, all of which the
// probe must have settled by now.
static void ozk_fill_extensions(ozk_physdev *pdev, const ozk_caps_inputs &in)
{
   for (const char *name : ozk_unconditional_extensions)
      ozk_set_extension(pdev, name, true);

   // The external fence extensions need a sync kind that the CPU can wait on. The external
   // semaphore ones carry no such condition and sit in the fixed list.
   const bool cpu_wait = pdev->sync_syncobj_kind.features & sync_feat_cpu_wait;
   const korva_perf_config *perf = pdev->perf;
   const bool perf_kernel = ozk_perf_kernel_supported(perf);
   ozk_set_extension(pdev, "VK_KHR_16bit_storage", in.ver >= 8 && !in.no_16bit);
   ozk_set_extension(pdev, "VK_KHR_buffer_device_address", ozk_buffer_device_address(in));
   ozk_set_extension(pdev, "VK_EXT_buffer_device_address", pdev->has_64bit_buffer_access);
   ozk_set_extension(pdev, "VK_KHR_external_fence", cpu_wait);
   ozk_set_extension(pdev, "VK_KHR_external_fence_fd", cpu_wait);
   // Four things must hold together: no relocations, a metrics configuration, kernel support for
   // it, and secondaries run by call. The debug flag can stand in for the kernel support but for
   // none of the others, and it has no effect on VK_KORVA_performance_query below.
   ozk_set_extension(pdev, "VK_KHR_performance_query",
                     !pdev->use_relocations && perf &&
                        (perf_kernel || korva_debug_flag_test(KORVA_DEBUG_NO_OACONFIG)) &&
                        pdev->use_call_secondary);
   ozk_set_extension(pdev, "VK_KORVA_performance_query", perf_kernel);
   ozk_set_extension(pdev, "VK_KHR_shader_float16_int8", !in.no_16bit);
   ozk_set_extension(pdev, "VK_KHR_shader_subgroup_extended_types", in.ver >= 8);
   ozk_set_extension(pdev, "VK_KORVA_shader_integer_functions2", in.ver >= 8);
   ozk_set_extension(pdev, "VK_EXT_border_color_swizzle", in.ver >= 7);
   ozk_set_extension(pdev, "VK_EXT_custom_border_color", in.ver >= 7);
   ozk_set_extension(pdev, "VK_EXT_calibrated_timestamps", pdev->has_reg_timestamp);
   ozk_set_extension(pdev, "VK_EXT_conditional_rendering", in.verx10 >= 70);
   ozk_set_extension(pdev, "VK_EXT_descriptor_buffer", ozk_fake_descriptor_buffer(in));
   ozk_set_extension(pdev, "VK_EXT_external_memory_host", pdev->info.config_bit5_flag);
   // A negative max_context_priority means that no context priority can be offered. Zero is a
   // valid level and keeps both extensions on.
   ozk_set_extension(pdev, "VK_EXT_global_priority", pdev->max_context_priority >= 0);
   ozk_set_extension(pdev, "VK_EXT_global_priority_query", pdev->max_context_priority >= 0);
   // Zero available memory counts as not known, and a budget could not be worked out from it, so
   // the extension is withheld rather than reporting an empty heap.
   ozk_set_extension(pdev, "VK_EXT_memory_budget", pdev->sys.available != 0);
}

// Fills the feature table, which the caller has zeroed: a feature without a line here is reported
// as unsupported. A new feature normally needs its extension in ozk_fill_extensions() too, under a
// condition that fits, because the two tables are filled independently.
static void ozk_fill_features(const ozk_caps_inputs &in, vk_feature_table *f)
{
   const ozk_physdev *pdev = in.pdev;
   const int ver = in.ver;

   // Vulkan 1.0.
   f->robustBufferAccess = true;
   f->fullDrawIndexUint32 = true;
   f->imageCubeArray = true;
   f->independentBlend = true;
   f->geometryShader = true;
   f->tessellationShader = true;
   f->sampleRateShading = true;
   f->dualSrcBlend = true;
   f->logicOp = true;
   f->multiDrawIndirect = true;
   f->drawIndirectFirstInstance = true;
   f->depthClamp = true;
   f->depthBiasClamp = true;
   f->fillModeNonSolid = true;
   f->depthBounds = in.idtech; // an application workaround
   f->wideLines = true;
   f->largePoints = true;
   f->alphaToOne = true;
   f->multiViewport = true;
   f->samplerAnisotropy = true;
   // Generation 8 and later have ETC2; the LWD platform is let in by name because the generation
   // test alone would leave it out.
   f->textureCompressionETC2 = ver >= 8 || pdev->info.platform == KORVA_PLATFORM_LWD;
   // One format stands for the whole LDR family: if the 4x4 block format can be sampled, all the
   // ASTC LDR formats are reported.
   f->textureCompressionASTC_LDR =
      qsf_format_can_sample(&pdev->info, QSF_FORMAT_ASTC_LDR_2D_4X4_FLT16);
   f->textureCompressionBC = true;
   f->occlusionQueryPrecise = true;
   f->pipelineStatisticsQuery = true;
   // Indices 0 and 3 are the vertex and geometry stages, in the order of stage_bits in
   // ozk_fill_properties(). Both must be compiled as scalar; one alone is not enough unless the
   // environment option forces the feature.
   f->vertexPipelineStoresAndAtomics =
      (pdev->compiler->scalar_stage[0] && pdev->compiler->scalar_stage[3]) ||
      in.force_vertex_stores;
   f->fragmentStoresAndAtomics = true;
   f->shaderTessellationAndGeometryPointSize = true;
   f->shaderImageGatherExtended = true;
   f->shaderStorageImageExtendedFormats = true;
   f->shaderStorageImageWriteWithoutFormat = true;
   f->shaderUniformBufferArrayDynamicIndexing = true;
   f->shaderSampledImageArrayDynamicIndexing = true;
   f->shaderStorageBufferArrayDynamicIndexing = true;
   f->shaderStorageImageArrayDynamicIndexing = true;
   f->shaderClipDistance = true;
   f->shaderCullDistance = true;
   f->shaderFloat64 = pdev->info.has_64bit_float;
   f->shaderInt64 = true;
   f->shaderInt16 = true;
   f->variableMultisampleRate = true;
   f->inheritedQueries = true;

   // Vulkan 1.1.
   f->storageBuffer16BitAccess = !in.no_16bit;
   f->uniformAndStorageBuffer16BitAccess = !in.no_16bit;
   f->storagePushConstant16 = ver >= 8;
   f->multiview = true;
   f->multiviewGeometryShader = true;
   f->multiviewTessellationShader = true;
   f->variablePointersStorageBuffer = true;
   f->variablePointers = true;
   f->samplerYcbcrConversion = true;
   f->shaderDrawParameters = true;

   // Vulkan 1.2.
   f->samplerMirrorClampToEdge = true;
   f->drawIndirectCount = true;
   f->storageBuffer8BitAccess = true;
   f->uniformAndStorageBuffer8BitAccess = true;
   f->storagePushConstant8 = ver >= 8;
   // Stricter than shaderInt8 below: half floats also need generation 8, so a generation 7 device
   // without the 16-bit override reports shaderInt8 but not shaderFloat16.
   f->shaderFloat16 = ver >= 8 && !in.no_16bit;
   f->shaderInt8 = !in.no_16bit;
   f->scalarBlockLayout = true;
   f->imagelessFramebuffer = true;
   f->uniformBufferStandardLayout = true;
   f->shaderSubgroupExtendedTypes = true;
   f->separateDepthStencilLayouts = true;
   f->hostQueryReset = true;
   f->timelineSemaphore = true;
   f->bufferDeviceAddress = ozk_buffer_device_address(in);
   // Replaying captured addresses needs real 64-bit buffer access; the fake descriptor buffer does
   // not bring it, unlike the plain feature above.
   f->bufferDeviceAddressCaptureReplay = pdev->has_64bit_buffer_access;
   f->vulkanMemoryModel = true;
   f->vulkanMemoryModelDeviceScope = true;
   f->vulkanMemoryModelAvailabilityVisibilityChains = true;
   f->shaderOutputViewportIndex = true;
   f->shaderOutputLayer = true;
   f->subgroupBroadcastDynamicId = true;

   // Vulkan 1.3: everything but ASTC HDR.
   f->robustImageAccess = true;
   f->inlineUniformBlock = true;
   f->descriptorBindingInlineUniformBlockUpdateAfterBind = true;
   f->pipelineCreationCacheControl = true;
   f->privateData = true;
   f->shaderDemoteToHelperInvocation = true;
   f->shaderTerminateInvocation = true;
   f->subgroupSizeControl = true;
   f->computeFullSubgroups = true;
   f->synchronization2 = true;
   f->shaderZeroInitializeWorkgroupMemory = true;
   f->dynamicRendering = true;
   f->shaderIntegerDotProduct = true;
   f->maintenance4 = true;

   // Extension features.
   f->presentId = true;
   f->presentWait = true;
   f->multiDraw = true;
   f->maintenance5 = true;
   f->maintenance6 = true;
   f->globalPriorityQuery = true;
   f->conditionalRendering = true;
   // Conditions inherited by secondary command buffers need generation 7.5, while the extension
   // itself is offered from 7.0. A 7.0 device therefore has conditional rendering without
   // inheritance.
   f->inheritedConditionalRendering = in.verx10 >= 75;
   f->shaderBufferFloat32Atomics = true;
   f->shaderSharedFloat32Atomics = true;
   f->shaderImageFloat32Atomics = true;
   // The newer data-port messages exist from generation 12.5 only.
   const bool newer_dataport = pdev->info.table_flag_9;
   f->shaderBufferFloat32AtomicAdd = newer_dataport;
   // 64-bit float atomics need both the newer messages and 64-bit floats in the hardware. A device
   // with the messages but no doubles still gets the 32-bit atomic add above.
   f->shaderBufferFloat64Atomics = newer_dataport && pdev->info.has_64bit_float;
   f->vertexAttributeInstanceRateDivisor = true;
   f->vertexAttributeInstanceRateZeroDivisor = true;
   f->transformFeedback = true;
   f->geometryStreams = true;
   f->computeDerivativeGroupQuads = true;
   f->computeDerivativeGroupLinear = true;
   f->depthClipEnable = true;
   f->ycbcrImageArrays = true;
   f->performanceCounterQueryPools = true;
   f->shaderIntegerFunctions2 = true;
   f->shaderSubgroupClock = true;
   f->indexTypeUint8 = true;
   f->primitiveTopologyListRestart = true;
   f->primitiveTopologyPatchListRestart = true;
   f->pipelineExecutableInfo = true;
   f->texelBufferAlignment = true;
   f->bresenhamLines = true;
   f->stippledBresenhamLines = true;
   // An upper bound, unlike the other generation tests here: smooth lines are offered up to
   // generation 9 and dropped after it.
   f->smoothLines = ver <= 9;
   f->shaderSubgroupRotate = true;
   f->shaderSubgroupRotateClustered = true;
   f->shaderFloatControls2 = true;
   f->shaderExpectAssume = true;
   f->pipelineRobustness = true;
   f->hostImageCopy = true;
   f->customBorderColors = ver >= 7;
   f->customBorderColorWithoutFormat = ver >= 7;
   f->borderColorSwizzle = true;
   f->borderColorSwizzleFromImage = true;
   f->extendedDynamicState = true;
   f->extendedDynamicState2 = true;
   f->extendedDynamicState2LogicOp = true;
   f->shaderSubgroupUniformControlFlow = true;
   f->robustBufferAccess2 = true;
   f->robustImageAccess2 = true;
   f->nullDescriptor = true;
   f->workgroupMemoryExplicitLayout = true;
   f->workgroupMemoryExplicitLayoutScalarBlockLayout = true;
   f->workgroupMemoryExplicitLayout8BitAccess = true;
   f->workgroupMemoryExplicitLayout16BitAccess = true;
   f->formatA4R4G4B4 = true;
   f->image2DViewOf3D = true;
   f->mutableDescriptorType = true;
   f->depthClipControl = true;
   f->depthClampControl = true;
   f->vertexInputDynamicState = true;
   f->shaderRelaxedExtendedInstruction = true;
   f->colorWriteEnable = true;
   f->unifiedImageLayouts = true;
   f->unifiedImageLayoutsVideo = true;
   f->primitivesGeneratedQuery = true;
   f->videoMaintenance1 = true;
   f->videoMaintenance2 = true;
   f->provokingVertexLast = true;
   f->transformFeedbackPreservesProvokingVertex = true;
   f->videoEncodeIntraRefresh = true;
   f->minLod = true;
   f->shaderModuleIdentifier = true;
   f->nonSeamlessCubeMap = true;
   f->dynamicRenderingUnusedAttachments = true;
   f->internallySynchronizedQueues = true;
   f->swapchainMaintenance1 = true;
   f->shaderReplicatedComposites = true;
   f->depthClampZeroOne = true;
   // Uses the same helper as the extension, so the feature and VK_EXT_descriptor_buffer switch
   // together.
   f->descriptorBuffer = ozk_fake_descriptor_buffer(in);
}

// The image layouts that host image copies accept, used for both sources and destinations. The
// property table stores a pointer to this array and not a copy, so it must have static lifetime.
// VK_IMAGE_LAYOUT_UNDEFINED is absent, so an image has to be moved to a listed layout before a
// host copy touches it.
static const VkImageLayout ozk_host_copy_layouts[] = {
   VK_IMAGE_LAYOUT_GENERAL,
   VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
   VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
   VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
   VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
   VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
   VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
   VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
   VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL,
   VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL,
   VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL,
   VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL,
   VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL,
   VK_IMAGE_LAYOUT_VIDEO_DECODE_DST_KHR,
   VK_IMAGE_LAYOUT_VIDEO_DECODE_SRC_KHR,
   VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR,
   VK_IMAGE_LAYOUT_VIDEO_ENCODE_DST_KHR,
   VK_IMAGE_LAYOUT_VIDEO_ENCODE_SRC_KHR,
   VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR,
};

// The system's page size, used for the alignment of mapped memory and of imported host pointers.
// sysconf() returns -1 on failure, which would become a huge value once cast to unsigned; 4096 is
// used then.
static uint64_t ozk_page_size(void)
{
   const long page = sysconf(_SC_PAGESIZE);
   return page > 0 ? (uint64_t)page : 4096;
}

// Works out the few limits that vary with the device first, then writes the table. Several entries
// are derived from the same local value, so change the local and not a single entry, or the
// per-stage, per-set and combined limits will drift apart.
static void ozk_fill_limits(const ozk_caps_inputs &in, VkPhysicalDeviceLimits *l)
{
   const ozk_physdev *pdev = in.pdev;
   const int ver = in.ver;
   const uint32_t samples = qsf_device_sample_count_mask(&pdev->qsf_dev);
   // Bindless samplers give 65535; otherwise generation 7.5 and later give 128 and older ones 16.
   // The per-set limit is six times this, one share for each shader stage: 128 per stage becomes
   // 768 per set.
   const uint32_t max_samplers = pdev->supports_bindless_samplers ? 65535
                                 : in.verx10 >= 75              ? 128
                                                                : 16;
   // Storage buffers reach 65535 per stage where shaders can use 64-bit buffer addresses, and 64
   // otherwise.
   const uint32_t max_ssbos = pdev->has_64bit_buffer_access ? 65535 : 64;
   const uint64_t max_buffer = pdev->qsf_dev.max_buffer_size;
   // Counts 32 invocations for each hardware thread, the widest subgroup reported, and caps the
   // result at 1024. With 16 threads the limit is 512; with 64 threads the product is 2048 and the
   // cap applies.
   uint32_t max_workgroup = 32 * (uint32_t)pdev->info.max_cs_workgroup_threads;
   if (max_workgroup > 1024)
      max_workgroup = 1024;

   l->maxImageDimension1D = 16384;
   l->maxImageDimension2D = ver >= 8 ? 16384 : 8192;
   l->maxImageDimension3D = 2048;
   l->maxImageDimensionCube = 16384;
   l->maxImageArrayLayers = 2048;
   l->maxTexelBufferElements = 1u << 27;
   l->maxUniformBufferRange = 1u << 27;
   // The limit is a 32-bit field while the buffer size is 64-bit, so it is clamped and not just
   // cast. A maximum of 4 GiB would be cut to 0 by a plain cast; here it becomes UINT32_MAX.
   // maxBufferSize in ozk_fill_properties() carries the full value.
   l->maxStorageBufferRange = max_buffer < UINT32_MAX ? (uint32_t)max_buffer : UINT32_MAX;
   l->maxPushConstantsSize = 128;
   l->maxMemoryAllocationCount = UINT32_MAX;
   l->maxSamplerAllocationCount = 65536;
   l->bufferImageGranularity = 1;
   // Zero agrees with the feature table, which sets no sparse feature.
   l->sparseAddressSpaceSize = 0;
   l->maxBoundDescriptorSets = 32;
   l->maxPerStageDescriptorSamplers = max_samplers;
   l->maxPerStageDescriptorUniformBuffers = 64;
   l->maxPerStageDescriptorStorageBuffers = max_ssbos;
   l->maxPerStageDescriptorSampledImages = 128;
   l->maxPerStageDescriptorStorageImages = 64;
   l->maxPerStageDescriptorInputAttachments = 64;
   l->maxPerStageResources = 231;
   l->maxDescriptorSetSamplers = 6 * max_samplers;
   // Six stages at 64 each. The sampled images (6 * 128 = 768) and storage images (6 * 64 = 384)
   // below follow the same rule, so a per-stage change must be carried over here by hand.
   l->maxDescriptorSetUniformBuffers = 384;
   l->maxDescriptorSetUniformBuffersDynamic = 8;
   // Six times 65535 is 393210, so the product stays well inside 32 bits.
   l->maxDescriptorSetStorageBuffers = 6 * max_ssbos;
   l->maxDescriptorSetStorageBuffersDynamic = 8;
   l->maxDescriptorSetSampledImages = 768;
   l->maxDescriptorSetStorageImages = 384;
   l->maxDescriptorSetInputAttachments = 256;
   l->maxVertexInputAttributes = 29;
   l->maxVertexInputBindings = 31;
   l->maxVertexInputAttributeOffset = 2047;
   l->maxVertexInputBindingStride = 2048;
   l->maxVertexOutputComponents = 128;
   l->maxTessellationGenerationLevel = 64;
   l->maxTessellationPatchSize = 32;
   l->maxTessellationControlPerVertexInputComponents = 128;
   l->maxTessellationControlPerVertexOutputComponents = 128;
   l->maxTessellationControlPerPatchOutputComponents = 128;
   l->maxTessellationControlTotalOutputComponents = 2048;
   l->maxTessellationEvaluationInputComponents = 128;
   l->maxTessellationEvaluationOutputComponents = 128;
   l->maxGeometryShaderInvocations = 32;
   l->maxGeometryInputComponents = ver >= 8 ? 128 : 64;
   l->maxGeometryOutputComponents = 128;
   l->maxGeometryOutputVertices = 256;
   l->maxGeometryTotalOutputComponents = 1024;
   l->maxFragmentInputComponents = 116;
   l->maxFragmentOutputAttachments = 8;
   l->maxFragmentDualSrcAttachments = 1;
   // The 72 equals the 64 storage images per stage plus the 8 colour attachments of this table.
   // With 64 storage buffers the sum is 136, and with 65535 it is 65607.
   l->maxFragmentCombinedOutputResources = max_ssbos + 72;
   l->maxComputeSharedMemorySize = 65536;
   for (int i = 0; i < 3; i++) {
      l->maxComputeWorkGroupCount[i] = 65535;
      // Each dimension may reach the full limit on its own, but the invocation limit below bounds
      // their product. At 1024, a group of 1024x1x1 is accepted, while 32x32x2 makes 2048
      // invocations and is over.
      l->maxComputeWorkGroupSize[i] = max_workgroup;
   }
   l->maxComputeWorkGroupInvocations = max_workgroup;
   l->subPixelPrecisionBits = 8;
   l->subTexelPrecisionBits = 8;
   l->mipmapPrecisionBits = 8;
   l->maxDrawIndexedIndexValue = UINT32_MAX;
   l->maxDrawIndirectCount = UINT32_MAX;
   l->maxSamplerLodBias = 16.0f;
   l->maxSamplerAnisotropy = 16.0f;
   l->maxViewports = 16;
   l->maxViewportDimensions[0] = l->maxViewportDimensions[1] = 16384;
   // The range follows from the 16384 viewport size: Vulkan asks for at least -2 * 16384 to 2 *
   // 16384 - 1. Raising the viewport size means widening this range as well.
   l->viewportBoundsRange[0] = -32768.0f;
   l->viewportBoundsRange[1] = 32767.0f;
   l->viewportSubPixelBits = 13;
   l->minMemoryMapAlignment = (size_t)ozk_page_size();
   l->minTexelBufferOffsetAlignment = 16;
   l->minUniformBufferOffsetAlignment = 64;
   l->minStorageBufferOffsetAlignment = 4;
   l->minTexelOffset = -8;
   l->maxTexelOffset = 7;
   l->minTexelGatherOffset = -32;
   l->maxTexelGatherOffset = 31;
   l->minInterpolationOffset = -0.5f;
   // One step below 0.5 at the 4 sub-pixel bits reported next: 0.5 - 1/16 = 0.4375. The three
   // interpolation limits must change together.
   l->maxInterpolationOffset = 0.4375f;
   l->subPixelInterpolationOffsetBits = 4;
   l->maxFramebufferWidth = 16384;
   l->maxFramebufferHeight = 16384;
   l->maxFramebufferLayers = 2048;
   l->framebufferColorSampleCounts = samples;
   l->framebufferDepthSampleCounts = samples;
   l->framebufferStencilSampleCounts = samples;
   l->framebufferNoAttachmentsSampleCounts = samples;
   l->maxColorAttachments = 8;
   l->sampledImageColorSampleCounts = samples;
   // Integer textures can be multisampled from generation 8 on; older devices report one sample.
   // The integer colour attachments in ozk_fill_properties() follow the same rule. The cast gives
   // both arms of the choice one type.
   l->sampledImageIntegerSampleCounts = ver >= 8 ? samples : uint32_t(VK_SAMPLE_COUNT_1_BIT);
   l->sampledImageDepthSampleCounts = samples;
   l->sampledImageStencilSampleCounts = samples;
   l->storageImageSampleCounts = VK_SAMPLE_COUNT_1_BIT;
   l->maxSampleMaskWords = 1;
   // Promises timestamps on every graphics and compute queue, which holds as long as each such
   // queue family reports non-zero timestampValidBits.
   l->timestampComputeAndGraphics = true;
   // Nanoseconds per tick: a 12.5 MHz counter gives 1000000000 / 12500000 = 80. A frequency of
   // zero yields a period of 0 instead of a division by zero.
   l->timestampPeriod =
      pdev->info.timestamp_frequency ? 1000000000.0f / (float)pdev->info.timestamp_frequency : 0;
   l->maxClipDistances = 8;
   l->maxCullDistances = 8;
   l->maxCombinedClipAndCullDistances = 8;
   l->discreteQueuePriorities = 2;
   l->pointSizeRange[0] = 0.125f;
   // The top of the range is a whole number of granularity steps: 255.875 = 2047 * 0.125. The line
   // width below does the same with 1023 * 0.0078125 = 7.9921875. A new bound should stay on its
   // grid.
   l->pointSizeRange[1] = 255.875f;
   l->lineWidthRange[0] = 0.0f;
   l->lineWidthRange[1] = 7.9921875f;
   l->pointSizeGranularity = 0.125f;
   l->lineWidthGranularity = 0.0078125f;
   l->strictLines = false;
   l->standardSampleLocations = true;
   l->optimalBufferCopyOffsetAlignment = 128;
   l->optimalBufferCopyRowPitchAlignment = 128;
   // Applications must round the ranges they flush or invalidate on non-coherent memory to 64
   // bytes. A smaller value would let them pass ranges that split a 64-byte unit.
   l->nonCoherentAtomSize = 64;
}

// Fills the property table from the device description, the compiler and the UUIDs that the probe
// stored. Values are copied, apart from the host-copy layout lists, which are kept as pointers to
// static data. A property left out reads as zero, which for a limit means "none".
static void ozk_fill_properties(const ozk_caps_inputs &in, vk_property_table *p)
{
   const ozk_physdev *pdev = in.pdev;
   const int ver = in.ver;
   const uint32_t samples = qsf_device_sample_count_mask(&pdev->qsf_dev);

   p->apiVersion = OZK_API_VERSION;
   p->driverVersion = vk_driver_version_pack();
   p->vendorID = KORVA_PCI_VENDOR_ID;
   p->deviceID = pdev->info.pci_device_id;
   p->deviceType = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
   snprintf(p->deviceName, sizeof(p->deviceName), "%s", pdev->info.name);
   // The three UUIDs are copied now, so ozk_physdev_compute_uuids() must have run before;
   // computing them later would leave zeros or stale bytes in the table.
   memcpy(p->pipelineCacheUUID, pdev->pipeline_cache_uuid, VK_UUID_SIZE);
   ozk_fill_limits(in, &p->limits);

   // Vulkan 1.1.
   memcpy(p->deviceUUID, pdev->device_uuid, VK_UUID_SIZE);
   memcpy(p->driverUUID, pdev->driver_uuid, VK_UUID_SIZE);
   p->deviceLUIDValid = false;
   p->deviceNodeMask = 0;
   VkShaderStageFlags scalar_stages = 0;
   // The order is a contract with the compiler: entry s must be the stage that scalar_stage[s]
   // describes. Swapping two entries would report subgroup support for the wrong stage without any
   // build error.
   static const VkShaderStageFlagBits stage_bits[6] = {
      VK_SHADER_STAGE_VERTEX_BIT,   VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
      VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
      VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_COMPUTE_BIT,
   };
   for (int s = 0; s < 6; s++) {
      // Subgroup operations are reported just for the stages compiled as scalar. If vertex and
      // geometry are not scalar but the other four are, the mask holds the two tessellation
      // stages, fragment and compute.
      if (pdev->compiler->scalar_stage[s])
         scalar_stages |= stage_bits[s];
   }
   // Arithmetic and clustered operations join the set from generation 8. The cast and the 0u give
   // both arms of the choice an integer type that can be combined with the rest of the mask.
   const VkSubgroupFeatureFlags ops =
      VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
      VK_SUBGROUP_FEATURE_BALLOT_BIT | VK_SUBGROUP_FEATURE_SHUFFLE_BIT |
      VK_SUBGROUP_FEATURE_SHUFFLE_RELATIVE_BIT | VK_SUBGROUP_FEATURE_QUAD_BIT |
      VK_SUBGROUP_FEATURE_ROTATE_BIT | VK_SUBGROUP_FEATURE_ROTATE_CLUSTERED_BIT |
      (ver >= 8 ? VkSubgroupFeatureFlags(VK_SUBGROUP_FEATURE_ARITHMETIC_BIT | VK_SUBGROUP_FEATURE_CLUSTERED_BIT) : 0u);
   p->subgroupSize = 32;
   // Vulkan has this property under two names, one in the 1.1 structure and one in the older
   // subgroup structure. The table holds both, and the chained assignment keeps them equal, here
   // and on the next two lines.
   p->subgroupSupportedStages = p->supportedStages = scalar_stages;
   p->subgroupSupportedOperations = p->supportedOperations = ops;
   p->subgroupQuadOperationsInAllStages = p->quadOperationsInAllStages = ver >= 8;
   p->pointClippingBehavior = VK_POINT_CLIPPING_BEHAVIOR_USER_CLIP_PLANES_ONLY;
   p->maxMultiviewViewCount = 16;
   p->maxMultiviewInstanceIndex = (1u << 28) - 1;
   p->protectedNoFault = false;
   p->maxPerSetDescriptors = 1024;
   // 2 GiB. The ull suffix matters: shifting a plain int by 31 would not give this positive value.
   p->maxMemoryAllocationSize = 1ull << 31;

   // Vulkan 1.2.
   p->driverID = VK_DRIVER_ID_KORVA_OPEN_SOURCE_ZORN;
   snprintf(p->driverName, sizeof(p->driverName), "%s", ozk_driver_name);
   snprintf(p->driverInfo, sizeof(p->driverInfo), "%s", ZORN_PRODUCT_VERSION);
   if (ver >= 8)
      p->conformanceVersion = {1, 3, 0, 0};
   else
      p->conformanceVersion = {0, 0, 0, 0};
   // Denormal behaviour can be chosen separately for each float width, while the rounding mode has
   // to be the same for all widths.
   p->denormBehaviorIndependence = VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_ALL;
   p->roundingModeIndependence = VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_NONE;
   p->shaderSignedZeroInfNanPreserveFloat16 = true;
   p->shaderSignedZeroInfNanPreserveFloat32 = true;
   p->shaderSignedZeroInfNanPreserveFloat64 = true;
   p->shaderDenormPreserveFloat16 = false;
   p->shaderDenormPreserveFloat32 = ver >= 8;
   p->shaderDenormPreserveFloat64 = true;
   p->shaderDenormFlushToZeroFloat16 = false;
   p->shaderDenormFlushToZeroFloat32 = true;
   p->shaderDenormFlushToZeroFloat64 = true;
   p->shaderRoundingModeRTEFloat16 = p->shaderRoundingModeRTEFloat32 =
      p->shaderRoundingModeRTEFloat64 = true;
   p->shaderRoundingModeRTZFloat16 = p->shaderRoundingModeRTZFloat32 =
      p->shaderRoundingModeRTZFloat64 = true;
   // Update-after-bind pools get raised limits, mostly 2^20 or UINT32_MAX. Uniform buffers,
   // dynamic buffers and input attachments are not raised: they repeat the ordinary limits (64 per
   // stage and 384, 8 and 256 per set), so a change there belongs here too.
   p->maxUpdateAfterBindDescriptorsInAllPools = 1u << 20;
   p->robustBufferAccessUpdateAfterBind = true;
   p->quadDivergentImplicitLod = false;
   p->maxPerStageDescriptorUpdateAfterBindSamplers = 1u << 20;
   p->maxPerStageDescriptorUpdateAfterBindUniformBuffers = 64;
   p->maxPerStageDescriptorUpdateAfterBindStorageBuffers = UINT32_MAX;
   p->maxPerStageDescriptorUpdateAfterBindSampledImages = 1u << 20;
   p->maxPerStageDescriptorUpdateAfterBindStorageImages = 1u << 20;
   p->maxPerStageDescriptorUpdateAfterBindInputAttachments = 64;
   p->maxPerStageUpdateAfterBindResources = UINT32_MAX;
   p->maxDescriptorSetUpdateAfterBindSamplers = 1u << 20;
   p->maxDescriptorSetUpdateAfterBindUniformBuffers = 384;
   p->maxDescriptorSetUpdateAfterBindUniformBuffersDynamic = 8;
   p->maxDescriptorSetUpdateAfterBindStorageBuffers = UINT32_MAX;
   p->maxDescriptorSetUpdateAfterBindStorageBuffersDynamic = 8;
   p->maxDescriptorSetUpdateAfterBindSampledImages = 1u << 20;
   p->maxDescriptorSetUpdateAfterBindStorageImages = 1u << 20;
   p->maxDescriptorSetUpdateAfterBindInputAttachments = 256;
   p->supportedDepthResolveModes = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT |
                                   VK_RESOLVE_MODE_AVERAGE_BIT | VK_RESOLVE_MODE_MIN_BIT |
                                   VK_RESOLVE_MODE_MAX_BIT;
   // Averaging is missing because Vulkan does not allow it for stencil values. Minimum and maximum
   // need generation 8; older devices can resolve stencil from sample zero alone.
   p->supportedStencilResolveModes =
      VK_RESOLVE_MODE_SAMPLE_ZERO_BIT |
      (ver >= 8 ? VkResolveModeFlags(VK_RESOLVE_MODE_MIN_BIT | VK_RESOLVE_MODE_MAX_BIT) : 0u);
   p->independentResolveNone = true;
   p->independentResolve = true;
   p->filterMinmaxSingleComponentFormats = false;
   p->filterMinmaxImageComponentMapping = false;
   p->maxTimelineSemaphoreValueDifference = UINT64_MAX;
   p->framebufferIntegerColorSampleCounts = ver >= 8 ? samples : uint32_t(VK_SAMPLE_COUNT_1_BIT);

   // Vulkan 1.3.
   p->minSubgroupSize = 8;
   p->maxSubgroupSize = 32;
   // The raw thread count, without the cap of 1024 invocations that the work-group limits apply.
   // With 64 threads this reports 64 subgroups although the invocation limit has already been
   // capped.
   p->maxComputeWorkgroupSubgroups = (uint32_t)pdev->info.max_cs_workgroup_threads;
   p->requiredSubgroupSizeStages = VK_SHADER_STAGE_COMPUTE_BIT;
   p->maxInlineUniformBlockSize = 4096;
   p->maxPerStageDescriptorInlineUniformBlocks = 32;
   p->maxPerStageDescriptorUpdateAfterBindInlineUniformBlocks = 32;
   p->maxDescriptorSetInlineUniformBlocks = 32;
   p->maxDescriptorSetUpdateAfterBindInlineUniformBlocks = 32;
   p->maxInlineUniformTotalSize = 65535;
   p->storageTexelBufferOffsetAlignmentBytes = 16;
   p->storageTexelBufferOffsetSingleTexelAlignment = true;
   p->uniformTexelBufferOffsetAlignmentBytes = 1;
   p->uniformTexelBufferOffsetSingleTexelAlignment = true;
   // The full 64-bit size, which can be larger than maxStorageBufferRange: a buffer over 4 GiB can
   // exist, but one storage binding cannot cover all of it.
   p->maxBufferSize = pdev->qsf_dev.max_buffer_size;

   // Vulkan 1.4 and extensions.
   p->maxPushDescriptors = 32;
   p->maxMultiDrawCount = 2048;
   // Custom sample locations are offered for multisampling alone, so the single-sample bit is
   // removed: a mask of 1, 4 and 8 samples (13) becomes 4 and 8 (12).
   p->sampleLocationSampleCounts = samples & ~(uint32_t)VK_SAMPLE_COUNT_1_BIT;
   // A grid of one pixel means that every pixel uses the same pattern; locations cannot vary
   // between neighbouring pixels.
   p->maxSampleLocationGridSize = {1, 1};
   p->sampleLocationCoordinateRange[0] = 0.0f;
   // The last position on a grid of 4 sub-pixel bits: 15/16 = 0.9375. It has to move with
   // sampleLocationSubPixelBits.
   p->sampleLocationCoordinateRange[1] = 0.9375f;
   p->sampleLocationSubPixelBits = 4;
   p->variableSampleLocations = true;
   p->copySrcLayoutCount = sizeof(ozk_host_copy_layouts) / sizeof(ozk_host_copy_layouts[0]);
   p->pCopySrcLayouts = ozk_host_copy_layouts;
   // The destinations share the list and its count. A layout that suits one direction only would
   // need a second array here.
   p->copyDstLayoutCount = p->copySrcLayoutCount;
   p->pCopyDstLayouts = ozk_host_copy_layouts;
   // Applications compare this UUID to decide whether raw optimal-tiling data copied out on the
   // host can be copied into another device's images. Using the driver UUID limits that exchange
   // to devices that report the same one.
   memcpy(p->optimalTilingLayoutUUID, pdev->driver_uuid, VK_UUID_SIZE);
   p->identicalMemoryTypeRequirements = true;
   p->minImportedHostPointerAlignment = ozk_page_size();
   // The master node is reported as primary and the local node as render. The flags tell whether
   // the numbers mean anything, so a missing node needs no special device number.
   p->hasPrimary = pdev->has_master;
   p->primaryMajor = pdev->master_major;
   p->primaryMinor = pdev->master_minor;
   p->hasRender = pdev->has_local;
   p->renderMajor = pdev->local_major;
   p->renderMinor = pdev->local_minor;
   static const char algorithm[] = "ZORN-BLAKE3";
   // The name is shorter than the UUID: its 11 characters are copied without the terminator, and
   // the remaining 5 of the 16 bytes stay zero. A replacement name must not exceed 16 characters,
   // or the copy would run past the field.
   memset(p->shaderModuleIdentifierAlgorithmUUID, 0, VK_UUID_SIZE);
   memcpy(p->shaderModuleIdentifierAlgorithmUUID, algorithm, sizeof(algorithm) - 1);
   p->pciDomain = pdev->info.pci_domain;
   p->pciBus = pdev->info.pci_bus;
   p->pciDevice = pdev->info.pci_dev;
   p->pciFunction = pdev->info.pci_func;
   p->maxTransformFeedbackStreams = 4;
   p->maxTransformFeedbackBuffers = 4;
   // 4 GiB, which needs the 64-bit constant: a 32-bit shift by 32 has no defined result.
   p->maxTransformFeedbackBufferSize = 1ull << 32;
   p->maxTransformFeedbackStreamDataSize = 512;
   p->maxTransformFeedbackBufferDataSize = 512;
   p->maxTransformFeedbackBufferDataStride = 2048;
   p->transformFeedbackQueries = true;
   p->transformFeedbackStreamsLinesTriangles = false;
   p->transformFeedbackRasterizationStreamSelect = false;
   // Drawing with a vertex count taken from a stream-output counter needs generation 7.5; on 7.0
   // transform feedback works without it.
   p->transformFeedbackDraw = in.verx10 >= 75;
   p->lineSubPixelPrecisionBits = 4;
   p->maxCustomBorderColorSamplers = 4096;
   p->provokingVertexModePerPipeline = true;
   p->transformFeedbackPreservesTriangleFanProvokingVertex = false;
   p->maxVertexAttribDivisor = (1u << 28) - 1;
   p->supportsNonZeroFirstInstance = false;
   p->robustStorageBufferAccessSizeAlignment = 4;
   p->robustUniformBufferAccessSizeAlignment = 64;
   // The behaviour of pipelines that ask for no particular robustness: storage and uniform buffer
   // accesses are not bounds-checked, while vertex inputs and images get the strictest level. An
   // application that wants checked buffers has to enable them.
   p->defaultRobustnessStorageBuffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_DISABLED;
   p->defaultRobustnessUniformBuffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_DISABLED;
   p->defaultRobustnessVertexInputs = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS_2;
   p->defaultRobustnessImages = VK_PIPELINE_ROBUSTNESS_IMAGE_BEHAVIOR_ROBUST_IMAGE_ACCESS_2;
   p->earlyFragmentMultisampleCoverageAfterSampleCounting = false;
   p->earlyFragmentSampleMaskTestBeforeSampleCounting = false;
   p->depthStencilSwizzleOneSupport = true;
   p->polygonModePointSize = true;
   p->nonStrictSinglePixelWideLinesUseParallelogram = false;
   p->nonStrictWideLinesUseParallelogram = false;
   p->blockTexelViewCompatibleMultipleLayers = false;
   p->maxCombinedImageSamplerDescriptorCount = 3;
   p->fragmentShadingRateClampCombinerInputs = false;
   p->dynamicRenderingLocalReadDepthStencilAttachments = false;
   p->dynamicRenderingLocalReadMultisampledAttachments = false;
}

// Gathers the conditions once, then clears and fills the three tables in turn: extensions,
// features, properties. None of the fillers reads another's table, so the conditions they share
// come from the inputs and the two address helpers. It must run after the probe has stored the
// device description, compiler, surface-format device, sync kind, metrics configuration, UUIDs,
// node numbers and memory sizes, since later changes to those do not reach the tables.
void ozk_physdev_fill_capabilities(ozk_physdev *pdev)
{
   const ozk_driver_instance *instance = pdev->instance;
   ozk_caps_inputs in;
   in.pdev = pdev;
   in.ver = pdev->info.ver;
   in.verx10 = pdev->info.verx10;
   in.no_16bit = instance->no_16bit;
   // Both options default to off and are read here for each physical device, so setting them after
   // the probe changes nothing.
   in.fake_descriptor_buffer = util_debug_option_bool("QUARN_FAKE_DESCRIPTOR_BUFFER", false);
   in.force_vertex_stores = util_debug_option_bool("QUARN_FORCE_VERTEX_STORES", false);
   // The engine name is optional, and strcmp() must not be given a null pointer, so that is tested
   // first. The match is exact and case-sensitive: "idTech 7" or "idtech" would not count.
   in.idtech = instance->vk.engine_name && strcmp(instance->vk.engine_name, "idTech") == 0;

   // Clearing comes before filling because the fillers write just what they know. Without it,
   // entries they leave out would keep whatever the memory held, and the same goes for the other
   // two tables.
   memset(pdev->vk.supported_extensions, 0, sizeof(pdev->vk.supported_extensions));
   ozk_fill_extensions(pdev, in);
   memset(&pdev->vk.supported_features, 0, sizeof(pdev->vk.supported_features));
   ozk_fill_features(in, &pdev->vk.supported_features);
   memset(&pdev->vk.properties, 0, sizeof(pdev->vk.properties));
   ozk_fill_properties(in, &pdev->vk.properties);
}
