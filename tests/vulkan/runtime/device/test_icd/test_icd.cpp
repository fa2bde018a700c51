// A test-only installable client driver built from the runtime's instance, physical-device and
// device records. The driver's own part is a STUB: it takes the render nodes of the build's GPU
// vendor that the device probing accepts (generations 7 to 8), answers the queries the runtime
// leaves to a driver with fixed values (one queue family, one memory heap, no formats), and
// makes plain queue records. Fences and semaphores are the runtime's, over the DRM sync-object
// kind built from the render node, with an emulated timeline over it where the kernel has no
// timeline sync objects.

#include "test_icd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <type_traits>

#include <xf86drm.h>

#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/devinfo/korva_gem.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/device/extensions.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/queue/queue.h"
#include "util/threads/syncobj_provider.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/queue/command_pool.h"
#include "vulkan/runtime/sync/drm_syncobj.h"
#include "vulkan/runtime/sync/fence.h"
#include "vulkan/runtime/sync/semaphore.h"
#include "vulkan/runtime/sync/sync_timeline.h"

#ifndef KORVA_PCI_VENDOR_ID
// Used when the build gives no vendor ID. The same value filters DRM devices in
// ticd_physdev_try_create and is reported as vendorID, so both change together.
#define KORVA_PCI_VENDOR_ID TICD_VENDOR_ID_FALLBACK
#endif

namespace {

// Driver-side record of one physical device. The runtime object must stay the first member,
// because the hooks receive a vk_physical_device_obj pointer and cast it straight back to this
// type.
struct ticd_physical_device {
   vk_physical_device_obj vk;
   // Render node descriptor, owned by this record from a successful ticd_physdev_try_create until
   // ticd_physdev_destroy closes it. Devices borrow it for timestamp reads and for their syncobj
   // provider, so it has to outlive them.
   int fd;
   korva_device_info info;
   vk_sync_kind drm_kind;
   // Filled only when drm_kind lacks sync_feat_timeline; otherwise it stays zeroed and nothing in
   // sync_kinds points at it.
   vk_timeline_kind emulated_kind;
   // Null-terminated list of pointers to the two kinds above, so it points into this same record,
   // which therefore must not be moved or copied by value. At most two slots are used, and the
   // third remains null as the terminator.
   const vk_sync_kind *sync_kinds[3];
};

struct ticd_queue {
   vk_queue_obj vk;
};

// As with the physical device, the runtime object comes first so that a vk_device_obj pointer can
// be cast to this type, as ticd_get_timestamp and ticd_DestroyDevice do.
struct ticd_device {
   vk_device_obj vk;
   ticd_physical_device *pdev;
   // Number of queues whose setup has succeeded, not the number requested. ticd_CreateDevice
   // raises it one queue at a time, so ticd_DestroyDevice can also be used on a device that is
   // only partly built.
   uint32_t queue_count;
   ticd_queue *queues;
};

const uint8_t *ticd_supported_instance_extensions()
{
   // Built once on first use and kept for the life of the process, so the pointer returned below
   // stays valid. The array is wrapped in a struct because a lambda cannot return a plain array by
   // value.
   static const auto flags = [] {
      struct table {
         uint8_t f[VK_INSTANCE_EXTENSION_COUNT] = {};
      } t;
      for (const char *name : TICD_INSTANCE_EXTENSIONS)
         t.f[vk_instance_extension_row(name)] = 1;
      return t;
   }();
   return flags.f;
}

// ---------------------------------------------------------------------------------------------
// Instance

VKAPI_ATTR VkResult VKAPI_CALL ticd_CreateInstance(const VkInstanceCreateInfo *info,
                                                   const VkAllocationCallbacks *pAllocator,
                                                   VkInstance *pInstance);
VKAPI_ATTR void VKAPI_CALL ticd_DestroyInstance(VkInstance instance,
                                                const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL ticd_GetInstanceProcAddr(VkInstance instance,
                                                                  const char *pName);

VKAPI_ATTR VkResult VKAPI_CALL ticd_EnumerateInstanceVersion(uint32_t *pApiVersion)
{
   *pApiVersion = TICD_API_VERSION;
   return VK_SUCCESS;
}

// The properties array is never written: with a count of zero, the sizing call and the filling
// call of the usual two-call pattern give the same answer.
VKAPI_ATTR VkResult VKAPI_CALL ticd_EnumerateInstanceLayerProperties(uint32_t *pPropertyCount,
                                                                     VkLayerProperties *)
{
   *pPropertyCount = 0;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ticd_EnumerateInstanceExtensionProperties(
   const char *pLayerName, uint32_t *pPropertyCount, VkExtensionProperties *pProperties)
{
   // No layers are reported by this driver, so whatever layer name is asked for cannot be present.
   // There is no object to attach the error to at this point, hence the null first argument.
   if (pLayerName)
      return vk_error(nullptr, VK_ERROR_LAYER_NOT_PRESENT);
   return vk_instance_list_extensions(ticd_supported_instance_extensions(), pPropertyCount,
                                      pProperties);
}

const vk_instance_entry_table *ticd_instance_entries()
{
   // Maps the driver's own instance functions to their slots, and slots not named here stay null.
   // The table serves both ticd_CreateInstance, which builds the dispatch table from it, and
   // ticd_GetInstanceProcAddr. Create, destroy and lookup are declared ahead of it because their
   // bodies come at the end and two of them use this table.
   static const vk_instance_entry_table table = [] {
      vk_instance_entry_table t = {};
      t.entries[VK_INSTANCE_ENTRY_CreateInstance] = (PFN_vkVoidFunction)ticd_CreateInstance;
      t.entries[VK_INSTANCE_ENTRY_DestroyInstance] = (PFN_vkVoidFunction)ticd_DestroyInstance;
      t.entries[VK_INSTANCE_ENTRY_GetInstanceProcAddr] =
         (PFN_vkVoidFunction)ticd_GetInstanceProcAddr;
      t.entries[VK_INSTANCE_ENTRY_EnumerateInstanceVersion] =
         (PFN_vkVoidFunction)ticd_EnumerateInstanceVersion;
      t.entries[VK_INSTANCE_ENTRY_EnumerateInstanceLayerProperties] =
         (PFN_vkVoidFunction)ticd_EnumerateInstanceLayerProperties;
      t.entries[VK_INSTANCE_ENTRY_EnumerateInstanceExtensionProperties] =
         (PFN_vkVoidFunction)ticd_EnumerateInstanceExtensionProperties;
      return t;
   }();
   return &table;
}

// ---------------------------------------------------------------------------------------------
// Physical devices

void ticd_fill_features(vk_feature_table *f)
{
   // Sets only the supported features. The caller has to pass a zeroed table, since everything not
   // named here is left as it was and is meant to read as unsupported.
   f->robustBufferAccess = 1;
   f->fullDrawIndexUint32 = 1;
   f->imageCubeArray = 1;
   f->independentBlend = 1;
   f->geometryShader = 1;
   f->sampleRateShading = 1;
   f->samplerAnisotropy = 1;
   f->shaderInt16 = 1;
   f->shaderDrawParameters = 1;
   f->storageBuffer16BitAccess = 1;
   // Can be set without looking at the kernel's abilities, because ticd_physdev_try_create adds
   // the emulated timeline kind whenever the DRM kind has no timeline support.
   f->timelineSemaphore = 1;
   f->hostQueryReset = 1;
   f->privateData = 1;
}

// Fills the property table from constants and the probed device info. Like the feature table it
// must arrive zeroed, because limits and properties not assigned here keep their incoming value.
void ticd_fill_properties(vk_property_table *p, const korva_device_info *info)
{
   p->apiVersion = TICD_API_VERSION;
   p->driverVersion = VK_MAKE_API_VERSION(0, 0, 1, 0);
   p->vendorID = KORVA_PCI_VENDOR_ID;
   p->deviceID = info->pci_device_id;
   p->deviceType = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
   snprintf(p->deviceName, sizeof(p->deviceName), "%s", info->name);
   for (uint32_t i = 0; i < VK_UUID_SIZE; i++) {
      // Repeats the low and high byte of the PCI device ID over the whole UUID. An ID of 0x1234
      // gives 34 12 34 12 and so on, so the value is stable between runs and differs between
      // device models.
      p->pipelineCacheUUID[i] = (uint8_t)(info->pci_device_id >> (8 * (i % 2)));
      // Mixes the byte index with the PCI bus number, which lets two equal GPUs on different buses
      // differ. Bus 2 gives 02 03 00 01 06 07 and so on.
      p->deviceUUID[i] = (uint8_t)(i ^ info->pci_bus);
      // Fixed bytes 0x40 to 0x4f, the same for every device this driver exposes.
      p->driverUUID[i] = (uint8_t)(0x40 + i);
   }

   VkPhysicalDeviceLimits *l = &p->limits;
   l->maxImageDimension1D = TICD_MAX_IMAGE_DIMENSION_2D;
   l->maxImageDimension2D = TICD_MAX_IMAGE_DIMENSION_2D;
   l->maxImageDimension3D = 2048;
   l->maxImageDimensionCube = TICD_MAX_IMAGE_DIMENSION_2D;
   l->maxImageArrayLayers = 2048;
   l->maxTexelBufferElements = 1u << 27;
   l->maxUniformBufferRange = 1u << 27;
   l->maxStorageBufferRange = 1u << 30;
   l->maxPushConstantsSize = 128;
   l->maxMemoryAllocationCount = 4096;
   l->maxSamplerAllocationCount = 65536;
   l->bufferImageGranularity = 64;
   l->maxBoundDescriptorSets = 8;
   l->maxPerStageDescriptorSamplers = 64;
   l->maxPerStageDescriptorUniformBuffers = 64;
   l->maxPerStageDescriptorStorageBuffers = 64;
   l->maxPerStageDescriptorSampledImages = 64;
   l->maxPerStageDescriptorStorageImages = 64;
   l->maxPerStageDescriptorInputAttachments = 64;
   l->maxPerStageResources = 250;
   l->maxVertexInputAttributes = 28;
   l->maxVertexInputBindings = 28;
   l->maxVertexOutputComponents = 128;
   l->maxFragmentInputComponents = 116;
   l->maxFragmentOutputAttachments = 8;
   l->maxComputeSharedMemorySize = 64 * 1024;
   l->maxComputeWorkGroupCount[0] = l->maxComputeWorkGroupCount[1] =
      l->maxComputeWorkGroupCount[2] = 65535;
   l->maxComputeWorkGroupInvocations = 1024;
   l->maxComputeWorkGroupSize[0] = l->maxComputeWorkGroupSize[1] = 1024;
   l->maxComputeWorkGroupSize[2] = 64;
   l->subPixelPrecisionBits = 8;
   l->maxSamplerAnisotropy = 16.0f;
   l->maxViewports = 16;
   l->maxViewportDimensions[0] = l->maxViewportDimensions[1] = 1u << 14;
   l->viewportBoundsRange[0] = -32768.0f;
   l->viewportBoundsRange[1] = 32767.0f;
   l->minMemoryMapAlignment = 4096;
   l->minUniformBufferOffsetAlignment = 32;
   l->minStorageBufferOffsetAlignment = 4;
   l->maxFramebufferWidth = l->maxFramebufferHeight = 1u << 14;
   l->maxFramebufferLayers = 2048;
   l->framebufferColorSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
   l->framebufferDepthSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
   l->maxColorAttachments = 8;
   l->timestampComputeAndGraphics = VK_TRUE;
   // Nanoseconds per timestamp tick: a frequency of 12500000 Hz gives 1000000000 / 12500000 =
   // 80.0. A frequency of zero falls back to 1.0, which avoids a division by zero.
   l->timestampPeriod = info->timestamp_frequency
                           ? (float)(1000000000.0 / (double)info->timestamp_frequency)
                           : 1.0f;
   l->maxClipDistances = 8;
   l->maxCullDistances = 8;
   l->pointSizeRange[0] = 1.0f;
   l->pointSizeRange[1] = 255.875f;
   l->lineWidthRange[0] = 0.0f;
   l->lineWidthRange[1] = 7.9921875f;
   l->optimalBufferCopyOffsetAlignment = 128;
   l->optimalBufferCopyRowPitchAlignment = 128;
   l->nonCoherentAtomSize = 64;

   p->subgroupSize = TICD_SUBGROUP_SIZE;
   p->subgroupSupportedStages = VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
   p->subgroupSupportedOperations = VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
                                    VK_SUBGROUP_FEATURE_BALLOT_BIT;
   // VkPhysicalDeviceSubgroupProperties names these differently, so they are entries of their
   // own.
   p->supportedStages = p->subgroupSupportedStages;
   // Has to stay equal to subgroupSupportedOperations, just as the line above mirrors the stages;
   // otherwise the answer would depend on which structure the application queries.
   p->supportedOperations = p->subgroupSupportedOperations;
   p->pointClippingBehavior = VK_POINT_CLIPPING_BEHAVIOR_ALL_CLIP_PLANES;
   p->maxMultiviewViewCount = 16;
   p->maxMultiviewInstanceIndex = (1u << 27) - 1;
   p->maxPerSetDescriptors = 1024;
   p->maxMemoryAllocationSize = 1ull << 31;
   p->driverID = VK_DRIVER_ID_KORVA_OPEN_SOURCE_ZORN;
   snprintf(p->driverName, sizeof(p->driverName), "%s", TICD_DRIVER_NAME);
   // verx10 is the generation times ten, so 75 is printed as "generation 7.5" and 80 as
   // "generation 8.0".
   snprintf(p->driverInfo, sizeof(p->driverInfo), "generation %d.%d", info->verx10 / 10,
            info->verx10 % 10);
   p->maxTimelineSemaphoreValueDifference = UINT64_MAX;
   p->framebufferIntegerColorSampleCounts = VK_SAMPLE_COUNT_1_BIT;
   p->minSubgroupSize = 8;
   p->maxSubgroupSize = 32;
   p->maxComputeWorkgroupSubgroups = 64;
   p->maxInlineUniformBlockSize = 4096;
}

VkResult ticd_physdev_try_create(vk_instance_obj *instance, _drmDevice *drm,
                                 vk_physical_device_obj **out);
void ticd_physdev_destroy(vk_physical_device_obj *pdev);

VKAPI_ATTR void VKAPI_CALL ticd_GetPhysicalDeviceQueueFamilyProperties2(
   VkPhysicalDevice, uint32_t *pCount, VkQueueFamilyProperties2 *pProps)
{
   // Sizing call of the two-call pattern: without an array only the count is reported.
   if (!pProps) {
      *pCount = 1;
      return;
   }
   // A caller with room for no entries gets none, and the count stays zero. With any larger
   // capacity one entry is written and the count is lowered to 1, so an application passing 4
   // learns that only the first is valid.
   if (*pCount == 0)
      return;
   // Only the inner structure is written. sType and pNext belong to the caller and are left alone.
   VkQueueFamilyProperties *q = &pProps[0].queueFamilyProperties;
   q->queueFlags = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
   // ticd_CreateDevice enforces this family's shape: it refuses a family index other than 0 and
   // more than one queue in a create record.
   q->queueCount = 1;
   q->timestampValidBits = 36;
   q->minImageTransferGranularity = {1, 1, 1};
   *pCount = 1;
}

VKAPI_ATTR void VKAPI_CALL ticd_GetPhysicalDeviceMemoryProperties2(
   VkPhysicalDevice, VkPhysicalDeviceMemoryProperties2 *pProps)
{
   // Clears the whole structure first, so that the heap and type slots beyond the single ones
   // filled below read as zero instead of stale caller memory.
   VkPhysicalDeviceMemoryProperties *m = &pProps->memoryProperties;
   *m = {};
   m->memoryHeapCount = 1;
   m->memoryHeaps[0].size = 1ull << 30;
   m->memoryHeaps[0].flags = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
   m->memoryTypeCount = 1;
   m->memoryTypes[0].heapIndex = 0;
   // The single type is both device-local and host-visible, as fits an integrated GPU sharing
   // system memory. Being coherent as well, it needs no explicit flush or invalidate of mapped
   // ranges.
   m->memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT |
                                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                     VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
}

VKAPI_ATTR void VKAPI_CALL ticd_GetPhysicalDeviceFormatProperties2(VkPhysicalDevice, VkFormat,
                                                                   VkFormatProperties2 *pProps)
{
   // Zero feature flags for linear, optimal and buffer use are how Vulkan says that a format is
   // unsupported.
   pProps->formatProperties = {};
}

VKAPI_ATTR VkResult VKAPI_CALL ticd_GetPhysicalDeviceImageFormatProperties2(
   VkPhysicalDevice, const VkPhysicalDeviceImageFormatInfo2 *, VkImageFormatProperties2 *pProps)
{
   // Cleared as well as refused, so a caller that looks at the result despite the error finds
   // zeros and not leftovers.
   pProps->imageFormatProperties = {};
   return VK_ERROR_FORMAT_NOT_SUPPORTED;
}

VKAPI_ATTR void VKAPI_CALL ticd_GetPhysicalDeviceSparseImageFormatProperties2(
   VkPhysicalDevice, const VkPhysicalDeviceSparseImageFormatInfo2 *, uint32_t *pCount,
   VkSparseImageFormatProperties2 *)
{
   *pCount = 0;
}

VKAPI_ATTR VkResult VKAPI_CALL ticd_CreateDevice(VkPhysicalDevice physicalDevice,
                                                 const VkDeviceCreateInfo *pCreateInfo,
                                                 const VkAllocationCallbacks *pAllocator,
                                                 VkDevice *pDevice);

const vk_physdev_entry_table *ticd_physdev_entries()
{
   // Holds the physical-device queries with a driver answer, plus device creation. Slots not named
   // stay null. ticd_physdev_try_create builds each physical device's dispatch table from it.
   static const vk_physdev_entry_table table = [] {
      vk_physdev_entry_table t = {};
      t.entries[VK_PHYSDEV_ENTRY_GetPhysicalDeviceQueueFamilyProperties2] =
         (PFN_vkVoidFunction)ticd_GetPhysicalDeviceQueueFamilyProperties2;
      t.entries[VK_PHYSDEV_ENTRY_GetPhysicalDeviceMemoryProperties2] =
         (PFN_vkVoidFunction)ticd_GetPhysicalDeviceMemoryProperties2;
      t.entries[VK_PHYSDEV_ENTRY_GetPhysicalDeviceFormatProperties2] =
         (PFN_vkVoidFunction)ticd_GetPhysicalDeviceFormatProperties2;
      t.entries[VK_PHYSDEV_ENTRY_GetPhysicalDeviceImageFormatProperties2] =
         (PFN_vkVoidFunction)ticd_GetPhysicalDeviceImageFormatProperties2;
      t.entries[VK_PHYSDEV_ENTRY_GetPhysicalDeviceSparseImageFormatProperties2] =
         (PFN_vkVoidFunction)ticd_GetPhysicalDeviceSparseImageFormatProperties2;
      t.entries[VK_PHYSDEV_ENTRY_CreateDevice] = (PFN_vkVoidFunction)ticd_CreateDevice;
      return t;
   }();
   return &table;
}

// Called through the try_create_for_drm hook that ticd_CreateInstance installs. A device that does
// not suit this driver gives VK_ERROR_INCOMPATIBLE_DRIVER without going through vk_error, since
// that is an ordinary outcome of probing; running out of memory is reported as a real error. On
// failure nothing stays open or allocated and the output is not written.
VkResult ticd_physdev_try_create(vk_instance_obj *instance, _drmDevice *drm,
                                 vk_physical_device_obj **out)
{
   // The order of the tests matters. deviceinfo is a union in libdrm, so its pci member may be
   // read only once the bus type is known to be PCI. The render bit is tested before the node path
   // is used, because a device may have only a primary node.
   if (drm->bustype != DRM_BUS_PCI || drm->deviceinfo.pci->vendor_id != KORVA_PCI_VENDOR_ID ||
       !(drm->available_nodes & (1 << DRM_NODE_RENDER)))
      return VK_ERROR_INCOMPATIBLE_DRIVER;
   // Close-on-exec keeps the GPU descriptor from leaking into programs that the test process
   // starts.
   const int fd = open(drm->nodes[DRM_NODE_RENDER], O_RDWR | O_CLOEXEC);
   if (fd < 0)
      return VK_ERROR_INCOMPATIBLE_DRIVER;
   korva_device_info info;
   // The last two arguments are the lowest and highest generation accepted. From here on, each
   // failing path has to close the descriptor itself, until the record takes it over.
   if (!korva_device_info_from_fd(fd, &info, 7, 8)) {
      close(fd);
      return VK_ERROR_INCOMPATIBLE_DRIVER;
   }
   // The zeroed allocation is relied on: unused sync_kinds slots must be null to end the list, and
   // emulated_kind is left untouched when the kernel has timelines.
   auto *pd = (ticd_physical_device *)vk_zalloc(&instance->alloc, sizeof(ticd_physical_device),
                                                8, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!pd) {
      close(fd);
      return vk_error(instance, VK_ERROR_OUT_OF_HOST_MEMORY);
   }
   uint8_t exts[VK_DEVICE_EXTENSION_COUNT] = {};
   // Turns the name list into one flag per extension row, the form that vk_physical_device_setup
   // takes.
   for (const char *name : TICD_DEVICE_EXTENSIONS)
      exts[vk_device_extension_row(name)] = 1;
   vk_feature_table features = {};
   ticd_fill_features(&features);
   vk_property_table props = {};
   ticd_fill_properties(&props, &info);
   vk_physdev_dispatch_table dispatch;
   vk_physdev_dispatch_build(&dispatch, ticd_physdev_entries(), true);
   vk_physical_device_setup(&pd->vk, instance, exts, &features, &props, &dispatch);
   // Ownership of the descriptor passes to the record here. Nothing below can fail, so no cleanup
   // path is needed after this point.
   pd->fd = fd;
   pd->info = info;

   // The kind is stored in the record before its address is taken, because both the list and the
   // emulated kind are built from that address.
   pd->drm_kind = vk_syncobj_kind_for_fd(fd);
   pd->sync_kinds[0] = &pd->drm_kind;
   // With kernel timelines the list is the DRM kind, then null. Without them it is the DRM kind,
   // the emulated timeline, then null. The DRM kind comes first in both cases.
   if (!(pd->drm_kind.features & sync_feat_timeline)) {
      pd->emulated_kind = vk_timeline_kind_build(&pd->drm_kind);
      pd->sync_kinds[1] = &pd->emulated_kind.sync;
   }
   pd->vk.supported_sync_kinds = pd->sync_kinds;
   *out = &pd->vk;
   return VK_SUCCESS;
}

void ticd_physdev_destroy(vk_physical_device_obj *pdev)
{
   auto *pd = (ticd_physical_device *)pdev;
   // Read before the teardown, because the instance's allocator is still needed afterwards to free
   // the record that holds this pointer.
   vk_instance_obj *instance = pdev->instance;
   close(pd->fd);
   vk_physical_device_teardown(pdev);
   vk_free(&instance->alloc, pd);
}

// ---------------------------------------------------------------------------------------------
// Devices

VkResult ticd_get_timestamp(vk_device_obj *device, uint64_t *timestamp)
{
   const ticd_physical_device *pd = ((ticd_device *)device)->pdev;
   // Reads the GPU clock through the physical device's render node. A failed read is reported as a
   // lost device.
   return korva_gpu_read_timestamp(pd->fd, (korva_kmd_type)pd->info.kmd_type, timestamp)
             ? VK_SUCCESS
             : VK_ERROR_DEVICE_LOST;
}

// The driver's submission, stood in for: the GPU runs a record's work at once after its waits
// and signals its signals.
VkResult ticd_queue_submit(vk_queue_obj *queue, vk_queue_submit_rec *record)
{
   vk_device_obj *device = queue->base.device;
   // Blocks the calling thread with no timeout until every wait has completed, so a wait that is
   // never signalled stalls the submission for good. If the wait fails, the signals are left
   // unsignalled and the error is returned. The record's command buffers are not looked at.
   VkResult result = vk_sync_wait_many(device, record->wait_count, record->waits,
                                       sync_wait_complete, VK_SYNC_NO_TIMEOUT);
   if (result == VK_SUCCESS)
      result = vk_sync_signal_many(device, record->signal_count, record->signals);
   return result;
}

// Command buffers that are the runtime's part alone.
VkResult ticd_cmd_create(vk_command_pool_obj *pool, VkCommandBufferLevel level,
                         vk_command_buffer_obj **out)
{
   // This memory is not zeroed, so vk_command_buffer_setup has to run before the object is used or
   // handed out. It comes from the pool's allocator, which ticd_cmd_destroy uses again to free it.
   auto *cmd = (vk_command_buffer_obj *)vk_alloc(&pool->alloc, sizeof(vk_command_buffer_obj), 8,
                                                 VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!cmd)
      return vk_error(pool, VK_ERROR_OUT_OF_HOST_MEMORY);
   vk_command_buffer_setup(pool, cmd, pool->ops, level);
   *out = cmd;
   return VK_SUCCESS;
}

void ticd_cmd_reset(vk_command_buffer_obj *cmd, VkCommandBufferResetFlags)
{
   vk_command_buffer_reset_state(cmd);
}

void ticd_cmd_destroy(vk_command_buffer_obj *cmd)
{
   // Copied by value first: the allocator is reached through the command buffer's pool pointer,
   // which should not be relied on once the teardown has run.
   const VkAllocationCallbacks alloc = cmd->pool->alloc;
   vk_command_buffer_teardown(cmd);
   vk_free(&alloc, cmd);
}

// Positional initialisers: the order must match the create, reset and destroy members of
// vk_command_buffer_ops. Each device points at this table, so it needs static lifetime.
const vk_command_buffer_ops ticd_cmd_ops = {ticd_cmd_create, ticd_cmd_reset, ticd_cmd_destroy};

VKAPI_ATTR void VKAPI_CALL ticd_DestroyDevice(VkDevice device,
                                              const VkAllocationCallbacks *pAllocator);

const vk_device_entry_table *ticd_device_entries()
{
   // Destruction is the only device-level function that the driver supplies itself, because it
   // must also free the queue array that the runtime's device object does not know about.
   static const vk_device_entry_table table = [] {
      vk_device_entry_table t = {};
      t.entries[VK_DEVICE_ENTRY_DestroyDevice] = (PFN_vkVoidFunction)ticd_DestroyDevice;
      return t;
   }();
   return &table;
}

VKAPI_ATTR VkResult VKAPI_CALL ticd_CreateDevice(VkPhysicalDevice physicalDevice,
                                                 const VkDeviceCreateInfo *pCreateInfo,
                                                 const VkAllocationCallbacks *pAllocator,
                                                 VkDevice *pDevice)
{
   auto *pd = (ticd_physical_device *)vk_physical_device_from_handle(physicalDevice);
   // The application's allocator wins and the instance's is the fallback. The same choice has to
   // serve both allocations and their release on the failure paths below.
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &pd->vk.instance->alloc;
   uint32_t queue_count = 0;
   for (uint32_t i = 0; i < pCreateInfo->queueCreateInfoCount; i++) {
      const VkDeviceQueueCreateInfo *q = &pCreateInfo->pQueueCreateInfos[i];
      // Validates every create record before anything is allocated, so this return has nothing to
      // undo. A record with a queue count of zero passes and adds nothing to the total.
      if (q->queueFamilyIndex != 0 || q->queueCount > 1)
         return vk_error(&pd->vk, VK_ERROR_INITIALIZATION_FAILED);
      queue_count += q->queueCount;
   }
   auto *dev = (ticd_device *)vk_zalloc(alloc, sizeof(ticd_device), 8,
                                        VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   // The extra element keeps the size above zero when no queues are requested, so a null result
   // can only mean that the allocation failed.
   ticd_queue *queues = (ticd_queue *)vk_zalloc(alloc, sizeof(ticd_queue) * (queue_count + 1), 8,
                                                VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   // Both allocations are checked together. One may have succeeded while the other failed, so both
   // pointers are handed back.
   if (!dev || !queues) {
      vk_free(alloc, dev);
      vk_free(alloc, queues);
      return vk_error(&pd->vk, VK_ERROR_OUT_OF_HOST_MEMORY);
   }
   vk_device_dispatch_table dispatch;
   vk_device_dispatch_build(&dispatch, ticd_device_entries(), true);
   const VkResult result = vk_device_setup(&dev->vk, &pd->vk, &dispatch, pCreateInfo, pAllocator);
   // Up to here only the two memory blocks exist, and no runtime teardown is called for a device
   // whose setup failed. Once setup has succeeded, failures go through ticd_DestroyDevice instead.
   if (result != VK_SUCCESS) {
      vk_free(alloc, queues);
      vk_free(alloc, dev);
      return result;
   }
   dev->pdev = pd;
   dev->vk.get_timestamp = ticd_get_timestamp;
   dev->vk.syncobj_provider = util_syncobj_provider_create(pd->fd);
   dev->vk.copy_sync_payloads = vk_drm_syncobj_copy_payloads;
   dev->vk.command_buffer_ops = &ticd_cmd_ops;
   // Must be stored before the loop below, because a failing queue setup calls ticd_DestroyDevice,
   // which walks and frees the array through this field.
   dev->queues = queues;
   for (uint32_t i = 0; i < pCreateInfo->queueCreateInfoCount; i++) {
      const VkDeviceQueueCreateInfo *info = &pCreateInfo->pQueueCreateInfos[i];
      for (uint32_t j = 0; j < info->queueCount; j++) {
         // queue_count doubles as the next free index, so queues from several create records end
         // up packed one after another, while j is the index within its own record.
         vk_queue_obj *q = &queues[dev->queue_count].vk;
         if (vk_queue_setup(q, &dev->vk, info, j) != VK_SUCCESS) {
            // queue_count has not been raised for the failing queue, so only the earlier ones are
            // torn down. If the very first queue fails, the teardown loop runs zero times and just
            // the device and the two blocks are released.
            ticd_DestroyDevice(vk_device_to_handle(&dev->vk), pAllocator);
            return VK_ERROR_INITIALIZATION_FAILED;
         }
         q->driver_submit = ticd_queue_submit;
         dev->queue_count++;
      }
   }
   *pDevice = vk_device_to_handle(&dev->vk);
   return VK_SUCCESS;
}

// The allocator argument is ignored in favour of the one kept in the device. A null handle is
// accepted and does nothing, as Vulkan requires.
VKAPI_ATTR void VKAPI_CALL ticd_DestroyDevice(VkDevice device, const VkAllocationCallbacks *)
{
   if (!device)
      return;
   auto *dev = (ticd_device *)vk_device_from_handle(device);
   // Queues go before the device, since each was set up against it and refers back to it.
   for (uint32_t i = 0; i < dev->queue_count; i++)
      vk_queue_teardown(&dev->queues[i].vk);
   // The copy is needed because the allocator lives inside the device object, which is torn down
   // and then freed with it. The queue array is freed before dev, as its pointer is read from
   // there.
   const VkAllocationCallbacks alloc = dev->vk.alloc;
   vk_device_teardown(&dev->vk);
   vk_free(&alloc, dev->queues);
   vk_free(&alloc, dev);
}

// ---------------------------------------------------------------------------------------------
// Instance creation

VKAPI_ATTR VkResult VKAPI_CALL ticd_CreateInstance(const VkInstanceCreateInfo *info,
                                                   const VkAllocationCallbacks *pAllocator,
                                                   VkInstance *pInstance)
{
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : vk_default_alloc_callbacks();
   auto *instance = (vk_instance_obj *)vk_zalloc(alloc, sizeof(vk_instance_obj), 8,
                                                 VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   // A plain return without vk_error, because there is no instance yet to report the error
   // against.
   if (!instance)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   vk_instance_dispatch_table dispatch;
   vk_instance_dispatch_build(&dispatch, ticd_instance_entries(), true);
   const VkResult result = vk_instance_setup(instance, ticd_supported_instance_extensions(),
                                             &dispatch, info, alloc);
   if (result != VK_SUCCESS) {
      vk_free(alloc, instance);
      return result;
   }
   // Connects the runtime's device enumeration to this driver: the first hook builds a record for
   // a DRM device it accepts, the second undoes it. Both are set before the handle is given out,
   // so the application cannot enumerate without them.
   instance->physical_devices.try_create_for_drm = ticd_physdev_try_create;
   instance->physical_devices.destroy = ticd_physdev_destroy;
   instance->base.client_visible = 1;
   *pInstance = (VkInstance)instance;
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ticd_DestroyInstance(VkInstance _instance, const VkAllocationCallbacks *)
{
   if (!_instance)
      return;
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   // Taken by value because the allocator is stored in the very object being torn down and freed.
   const VkAllocationCallbacks alloc = instance->alloc;
   vk_instance_teardown(instance);
   vk_free(&alloc, instance);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL ticd_GetInstanceProcAddr(VkInstance instance,
                                                                  const char *pName)
{
   return vk_instance_lookup_proc(vk_instance_from_handle(instance), ticd_instance_entries(),
                                  pName);
}

} // namespace

extern "C" {

// The entry point by which the Vulkan loader finds a driver. C linkage and default visibility keep
// the name unmangled and exported, while the ticd_ functions in the anonymous namespace stay
// private and are reached only through pointers.
__attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vk_icdGetInstanceProcAddr(VkInstance instance, const char *pName)
{
   return ticd_GetInstanceProcAddr(instance, pName);
}

__attribute__((visibility("default"))) void ticd_test_device_modes(VkDevice device,
                                                                   uint32_t *timeline,
                                                                   uint32_t *submit)
{
   // Lets a test see which timeline and submit modes the runtime chose for this device. Both
   // output pointers must be valid.
   const vk_device_obj *dev = vk_device_from_handle(device);
   *timeline = dev->timeline_mode;
   *submit = dev->submit_mode;
}

__attribute__((visibility("default"))) VkResult ticd_test_declare_lost(VkDevice device,
                                                                       const char *message)
{
   // The message is passed as an argument to a "%s" format, so percent signs in a test's text are
   // printed and not interpreted.
   return vk_device_declare_lost(vk_device_from_handle(device), "test_icd.cpp", __LINE__, "%s",
                                 message);
}

// What the driver does with a signal of a submission once the GPU work has run.
static VkResult ticd_submit_signal(vk_device_obj *dev, vk_sync_obj *sync, uint64_t value)
{
   // Covers all commands, so the signal is not limited to an earlier pipeline stage. The value
   // matters for timeline payloads; binary callers pass 0.
   vk_sync_wait_item item = {sync, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, value};
   vk_timeline_point *point = nullptr;
   // May replace the item with the sync object behind a timeline point and hand that point back.
   // For a payload that needs no such step, point stays null and the item is signalled directly.
   VkResult result = vk_sync_unwrap_signal(dev, &item, &point);
   if (result == VK_SUCCESS)
      result = vk_sync_signal_many(dev, 1, &item);
   // A returned point is owned here and must be either installed or released. For an emulated
   // timeline signalled to 5, the sync object is signalled first and the point is then installed
   // so that waiters can find it. If an earlier step failed, the point is released without being
   // installed, so the failed signal is not published.
   if (point) {
      if (result == VK_SUCCESS)
         result = vk_timeline_point_install(dev, point);
      else
         vk_timeline_point_release(dev, point);
   }
   return result;
}

__attribute__((visibility("default"))) VkResult ticd_test_submit_signal_fence(VkDevice device,
                                                                              VkFence fence)
{
   return ticd_submit_signal(vk_device_from_handle(device),
                             vk_fence_active_payload(vk_fence_from_handle(fence)), 0);
}

__attribute__((visibility("default"))) VkResult
ticd_test_submit_signal_semaphore(VkDevice device, VkSemaphore semaphore, uint64_t value)
{
   vk_semaphore_obj *sem = vk_semaphore_from_handle(semaphore);
   // A binary semaphore has no counter, so the caller's value is replaced by 0 and tests can use
   // one function for both types.
   return ticd_submit_signal(vk_device_from_handle(device), vk_semaphore_active_payload(sem),
                             sem->type == VK_SEMAPHORE_TYPE_TIMELINE ? value : 0);
}

__attribute__((visibility("default"))) uint32_t ticd_test_negotiated_version(void)
{
   // Exposes the loader interface version held by the runtime, so a test can check what the
   // negotiation settled on.
   return vk_negotiated_icd_version;
}

// Tests that look these functions up by name see only the pointer types from the header. These
// checks stop the build when a definition and its type drift apart, which would otherwise show up
// as a call with the wrong arguments at run time.
static_assert(std::is_same_v<decltype(&ticd_test_negotiated_version),
                             PFN_ticd_test_negotiated_version>);
static_assert(std::is_same_v<decltype(&ticd_test_device_modes), PFN_ticd_test_device_modes>);
static_assert(std::is_same_v<decltype(&ticd_test_declare_lost), PFN_ticd_test_declare_lost>);
static_assert(std::is_same_v<decltype(&ticd_test_submit_signal_fence),
                             PFN_ticd_test_submit_signal_fence>);
static_assert(std::is_same_v<decltype(&ticd_test_submit_signal_semaphore),
                             PFN_ticd_test_submit_signal_semaphore>);
}
