// The physical-device probe: which render nodes are GPUs this driver drives, the kernel
// features it needs, and the physical-device record with everything the probe fills in.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>

#include <xf86drm.h>

#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/devinfo/korva_gem.h"
#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"
#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/devinfo/korva_uuid.h"
#include "korva/vulkan_quarn/ozk_entrypoints.h"
#include "korva/vulkan_quarn/device/ozk_gem.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"
#include "korva/vulkan_quarn/instance/ozk_perf.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "util/os/blake3_digest.h"
#include "util/os/build_id.h"
#include "util/config/debug_options.h"
#include "util/cache/disk_cache.h"
#include "util/os/env.h"
#include "util/log/log.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/device/extensions.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/wsi/wsi_entrypoints.h"

#ifndef KORVA_PCI_VENDOR_ID
#error "KORVA_PCI_VENDOR_ID is a build setting"
#endif

// The warning for the platforms whose support is incomplete, or null for a platform that gets
// none; *known is false for a platform this driver does not take at all.
static const char *ozk_support_warning(int32_t platform, bool *known)
{
   *known = true;
   switch (platform) {
   case KORVA_PLATFORM_TFL: return "Tarnfell Vulkan support is incomplete";
   case KORVA_PLATFORM_MGT: return "Mossgate Vulkan support is incomplete";
   case KORVA_PLATFORM_LWD: return "Lurnwold Vulkan support is incomplete";
   case KORVA_PLATFORM_VMR:
   case KORVA_PLATFORM_SMR: return nullptr;
   default: *known = false; return nullptr;
   }
}

// One kernel parameter the driver needs: it must read as non-zero (or above zero).
struct ozk_kernel_check {
   int32_t param;
   bool positive; // > 0 rather than != 0
   const char *message;
};

static bool ozk_kernel_has(int fd, const ozk_kernel_check &c)
{
   int32_t value = 0;
   if (!korva_gem_get_param(fd, c.param, &value))
      return false;
   return c.positive ? value > 0 : value != 0;
}

// The kernel checks of the probe; a failure's message, or null. use_relocations is decided
// on the way. Every check asks the older kernel driver, the only one this driver submits
// through: a device on the newer one is refused before any of them is asked.
static const char *ozk_check_kernel(ozk_physdev *pdev, int fd)
{
   const korva_device_info &info = pdev->info;
   if (info.kmd_type != KORVA_KMD_TYPE_VEXA)
      return "kernel driver zq: this driver submits through vexa only";
   if (info.ver < 8) {
      int32_t v = -1;
      if (!korva_gem_get_param(fd, KORVA_VEXA_PARAM_CMD_PARSER_VERSION, &v) || v == -1)
         return "failed to get command parser version";
      pdev->cmd_parser_version = v;
   }
   if (!ozk_kernel_has(fd, {KORVA_VEXA_PARAM_HAS_WAIT_TIMEOUT, false, "kernel missing gem wait"}))
      return "kernel missing gem wait";
   if (!ozk_kernel_has(fd, {KORVA_VEXA_PARAM_HAS_EXECBUF2, false, ""}))
      return "kernel missing execbuf2";
   if (!info.has_llc && !ozk_kernel_has(fd, {KORVA_VEXA_PARAM_MMAP_VERSION, true, ""}))
      return "kernel missing wc mmap";
   if (info.ver < 8 || info.platform == KORVA_PLATFORM_SMR) {
      pdev->use_relocations = true;
   } else {
      pdev->use_relocations = false;
      if (!ozk_kernel_has(fd, {KORVA_VEXA_PARAM_HAS_EXEC_SOFTPIN, false, ""}))
         return "kernel missing softpin";
   }
   static const ozk_kernel_check checks[] = {
      {KORVA_VEXA_PARAM_HAS_EXEC_FENCE_ARRAY, false, "kernel missing syncobj support"},
      {KORVA_VEXA_PARAM_HAS_EXEC_ASYNC, false, "kernel missing exec async support"},
      {KORVA_VEXA_PARAM_HAS_EXEC_CAPTURE, false, "kernel missing exec capture support"},
      {KORVA_VEXA_PARAM_HAS_EXEC_TIMELINE_FENCES, false,
       "kernel missing exec timeline fence support"},
   };
   for (const ozk_kernel_check &c : checks) {
      if (!ozk_kernel_has(fd, c))
         return c.message;
   }
   return nullptr;
}

// The highest of the priorities 0, 512 and 1023 the kernel accepts on the default context, in
// that order up to the first refusal; INT32_MIN when even 0 is refused.
static int32_t ozk_probe_max_priority(int fd)
{
   int32_t max = INT32_MIN;
   for (int32_t prio : {0, 512, 1023}) {
      if (!ozk_gem_probe_context_priority(fd, prio))
         break;
      max = prio;
   }
   return max;
}

// The Linux encoding of a 64-bit device number.
static void ozk_split_dev(uint64_t dev, int64_t *major, int64_t *minor)
{
   *major = (int64_t)(((dev >> 8) & 0xfffu) | ((dev >> 32) & ~0xfffull));
   *minor = (int64_t)((dev & 0xffu) | ((dev >> 12) & ~0xffull));
}

static void ozk_stat_node(const char *path, bool *has, int64_t *major, int64_t *minor)
{
   struct stat st;
   *has = false;
   *major = *minor = 0;
   if (!path || stat(path, &st) != 0)
      return;
   *has = true;
   ozk_split_dev((uint64_t)st.st_rdev, major, minor);
}

static void ozk_compiler_debug_log_noop(void *, unsigned *, const char *, ...) {}

// The compiler's performance notes (spilling, a width given up, an optimisation loop stopped at
// its round limit) go to the log while KORVA_DEBUG "perf" is set.
static void ozk_compiler_perf_log(void *, unsigned *, const char *format, ...)
{
   korva_debug_init_once();
   if (!korva_debug_flag_test(KORVA_DEBUG_PERF))
      return;
   va_list args;
   va_start(args, format);
   util_log_emit_v(UTIL_LOG_INFO, "korva-compiler", format, args);
   va_end(args);
}

static uint32_t ozk_count_engines(const korva_engine_info *engines, uint32_t engine_class)
{
   return engines ? (uint32_t)korva_engines_count_class(engines, engine_class) : 0;
}

VkResult ozk_physdev_compute_uuids(ozk_physdev *pdev)
{
   const util_build_id_note *note = util_build_id_find((const void *)&ozk_physdev_compute_uuids);
   if (!note)
      return ozk_report(pdev, VK_ERROR_INITIALIZATION_FAILED, "Failed to find build-id");
   const unsigned size = util_build_id_size(note);
   if (size < 20)
      return ozk_report(pdev, VK_ERROR_INITIALIZATION_FAILED,
                        "build-id too short.  It needs to be a SHA");
   util_build_id_copy32(pdev->driver_build_sha, note);

   // BLAKE3 over the build-id, the PCI device id and the three switches that change shaders.
   uint8_t key[32 + 2 + 3];
   const unsigned id_bytes = size < 32 ? size : 32;
   memcpy(key, util_build_id_bytes(note), id_bytes);
   size_t n = id_bytes;
   const uint16_t device_id = pdev->info.pci_device_id;
   memcpy(key + n, &device_id, 2);
   n += 2;
   key[n++] = pdev->always_bindless;
   key[n++] = pdev->has_64bit_buffer_access;
   key[n++] = pdev->supports_bindless_samplers;
   uint8_t digest[32];
   util_blake3_digest(key, n, digest);
   memcpy(pdev->pipeline_cache_uuid, digest, VK_UUID_SIZE);

   korva_driver_uuid(pdev->driver_uuid, &pdev->info, VK_UUID_SIZE);
   korva_device_uuid(pdev->device_uuid, &pdev->info, VK_UUID_SIZE);
   return VK_SUCCESS;
}

static void ozk_physdev_open_disk_cache(ozk_physdev *pdev)
{
   char name[16];
   snprintf(name, sizeof(name), "ozk_%04x", pdev->info.pci_device_id);
   char timestamp[UTIL_HASH32_HEX_SIZE];
   util_hash32_to_hex(timestamp, pdev->driver_build_sha);
   pdev->vk.disk_cache = disk_cache_open(name, timestamp, pav_compiler_config_value(pdev->compiler),
                                         &pdev->mem_alloc.base);
}

// The kernel's list of engines, copied into the instance's callbacks (null where the kernel
// gives none); out of host memory when the copy cannot be made.
static VkResult ozk_physdev_query_engines(ozk_physdev *pdev, int fd)
{
   pdev->engine_info = nullptr;
   korva_engine_info *listed = korva_query_engine_info(fd, (korva_kmd_type)pdev->info.kmd_type);
   if (!listed)
      return VK_SUCCESS;
   const size_t size =
      sizeof(korva_engine_info) + (size_t)listed->num_engines * sizeof(korva_engine_info_entry);
   pdev->engine_info = (korva_engine_info *)vk_alloc(&pdev->vk.instance->alloc, size,
                                                     alignof(korva_engine_info),
                                                     VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (pdev->engine_info)
      memcpy(pdev->engine_info, listed, size);
   free(listed);
   return pdev->engine_info ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}

static void ozk_physdev_open_master(ozk_physdev *pdev, const char *primary)
{
   pdev->master_fd = -1;
   const int32_t row = vk_instance_extension_row("VK_KHR_display");
   if (!primary || row < 0 || !pdev->vk.instance->enabled_extensions[row])
      return;
   const int fd = open(primary, O_RDWR | O_CLOEXEC);
   if (fd < 0)
      return;
   if (korva_kmd_responds(fd, (korva_kmd_type)pdev->info.kmd_type))
      pdev->master_fd = fd;
   else
      close(fd);
}

// What the probe made, released in reverse order; stage says how far it got.
enum ozk_probe_stage {
   OZK_PROBE_RUNTIME = 1,  // the runtime part is set up
   OZK_PROBE_MEMORY = 2,   // the heaps count into the process's use of the node
   OZK_PROBE_COMPILER = 3, // the compiler exists
   OZK_PROBE_SERVICES = 4, // disk cache, display fd, engines, perf
};

static void ozk_probe_unwind(ozk_physdev *pdev, int stage)
{
   if (stage >= OZK_PROBE_SERVICES) {
      ozk_perf_physdev_finish(pdev);
      vk_free(&pdev->vk.instance->alloc, pdev->engine_info);
      pdev->engine_info = nullptr;
      if (pdev->vk.disk_cache)
         disk_cache_close(pdev->vk.disk_cache);
      pdev->vk.disk_cache = nullptr;
      if (pdev->master_fd >= 0)
         close(pdev->master_fd);
   }
   if (stage >= OZK_PROBE_COMPILER)
      memctx_free(pdev->compiler_ctx);
   if (stage >= OZK_PROBE_MEMORY)
      ozk_physdev_release_heap_usage(pdev);
   if (stage >= OZK_PROBE_RUNTIME)
      vk_physical_device_teardown(&pdev->vk);
   const VkAllocationCallbacks *alloc = &pdev->vk.instance->alloc;
   close(pdev->local_fd);
   vk_free(alloc, pdev);
}

VkResult ozk_physdev_try_create(vk_instance_obj *vk_instance, _drmDevice *drm,
                                vk_physical_device_obj **out)
{
   auto *instance = (ozk_driver_instance *)vk_instance;
   if (!(drm->available_nodes & (1 << DRM_NODE_RENDER)) || drm->bustype != DRM_BUS_PCI ||
       drm->deviceinfo.pci->vendor_id != KORVA_PCI_VENDOR_ID)
      return VK_ERROR_INCOMPATIBLE_DRIVER;

   const char *path = drm->nodes[DRM_NODE_RENDER];
   const char *primary =
      (drm->available_nodes & (1 << DRM_NODE_PRIMARY)) ? drm->nodes[DRM_NODE_PRIMARY] : nullptr;
   const int fd = open(path, O_RDWR | O_CLOEXEC);
   if (fd < 0) {
      if (errno == ENOMEM)
         return ozk_report(vk_instance, VK_ERROR_OUT_OF_HOST_MEMORY,
                           "Unable to open device %s: out of memory", path);
      return ozk_report(vk_instance, VK_ERROR_INCOMPATIBLE_DRIVER, "Unable to open device %s: %m",
                        path);
   }

   korva_device_info info;
   if (!korva_device_info_from_fd(fd, &info, 7, 8)) {
      close(fd);
      return VK_ERROR_INCOMPATIBLE_DRIVER;
   }

   bool known = false;
   const char *warning = ozk_support_warning(info.platform, &known);
   if (!known) {
      close(fd);
      return VK_ERROR_INCOMPATIBLE_DRIVER;
   }
   if (warning && !util_debug_option_bool("ZORN_VK_IGNORE_CONFORMANCE_WARNING", false))
      util_log_emit(UTIL_LOG_WARNING, OZK_LOG_TAG, "%s", warning);

   auto *pdev = (ozk_physdev *)vk_zalloc(&vk_instance->alloc, sizeof(ozk_physdev), 8,
                                         VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!pdev) {
      close(fd);
      return ozk_report(vk_instance, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   }
   pdev->local_fd = fd;
   pdev->master_fd = -1;
   pdev->vk.instance = vk_instance; // for the unwinding before setup
   vk_memctx_allocator_init(&pdev->mem_alloc, &vk_instance->alloc,
                            VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);

   vk_physdev_dispatch_table dispatch;
   vk_physdev_dispatch_build(&dispatch, &ozk_physdev_entries, true);
   vk_physdev_dispatch_build(&dispatch, &wsi_physdev_entries, false); // under the driver's own
   VkResult result = vk_physical_device_setup(&pdev->vk, vk_instance, nullptr, nullptr, nullptr,
                                              &dispatch);
   if (result != VK_SUCCESS) {
      ozk_report(vk_instance, result, nullptr);
      ozk_probe_unwind(pdev, 0);
      return result;
   }

   pdev->instance = instance;
   snprintf(pdev->path, sizeof(pdev->path), "%s", path);
   pdev->info = info;
   pdev->support_incomplete = warning != nullptr;
   pdev->cmd_parser_version = -1;

   // A device whose kernel lacks a feature is left out with a warning, so that the devices
   // beside it are still listed: a failure here would fail the enumeration of them all.
   if (const char *message = ozk_check_kernel(pdev, fd)) {
      ozk_report(pdev, VK_ERROR_INCOMPATIBLE_DRIVER, "%s; %s is not listed", message, path);
      ozk_probe_unwind(pdev, OZK_PROBE_RUNTIME);
      return VK_ERROR_INCOMPATIBLE_DRIVER;
   }
   if (!korva_vexa_probe_dmabuf_sync_file(fd)) {
      ozk_report(vk_instance, VK_ERROR_INCOMPATIBLE_DRIVER,
                 "kernel missing dma-buf sync file import/export");
      ozk_probe_unwind(pdev, OZK_PROBE_RUNTIME);
      return VK_ERROR_INCOMPATIBLE_DRIVER;
   }

   pdev->sync_syncobj_kind = vk_syncobj_kind_for_fd(fd);
   // Fences and semaphores are sync objects that the CPU waits on: a device without them could
   // make neither, so a probe that failed fails the physical device (enumeration tries again).
   if (!pdev->sync_syncobj_kind.init) {
      ozk_report(pdev, VK_ERROR_INITIALIZATION_FAILED, "failed to probe DRM sync objects");
      ozk_probe_unwind(pdev, OZK_PROBE_RUNTIME);
      return VK_ERROR_INITIALIZATION_FAILED;
   }
   if (!(pdev->sync_syncobj_kind.features & sync_feat_cpu_wait)) {
      ozk_report(vk_instance, VK_ERROR_INCOMPATIBLE_DRIVER, "kernel missing sync object waits");
      ozk_probe_unwind(pdev, OZK_PROBE_RUNTIME);
      return VK_ERROR_INCOMPATIBLE_DRIVER;
   }

   pdev->max_context_priority = ozk_probe_max_priority(fd);
   pdev->gtt_size = info.gtt_size ? info.gtt_size : info.aperture_size;
   pdev->supports_48bit_addresses = info.ver >= 8 && pdev->gtt_size > (4ull << 30);

   ozk_physdev_init_memory(pdev);
   result = ozk_physdev_share_heap_usage(pdev);
   if (result != VK_SUCCESS) {
      ozk_report(vk_instance, result, nullptr);
      ozk_probe_unwind(pdev, OZK_PROBE_RUNTIME);
      return result;
   }

   pdev->use_softpin = !pdev->use_relocations;
   pdev->sync_types[0] = &pdev->sync_syncobj_kind;
   pdev->sync_types[1] = nullptr;
   pdev->vk.supported_sync_kinds = pdev->sync_types;
   pdev->pipeline_cache_imports[0] = &ozk_kernel_bin_ops;
   pdev->pipeline_cache_imports[1] = nullptr;
   pdev->vk.pipeline_cache_import_ops = pdev->pipeline_cache_imports;

   pdev->always_bindless = util_debug_option_bool("QUARN_ALWAYS_BINDLESS", false);
   pdev->use_call_secondary =
      pdev->use_softpin && !util_debug_option_bool("QUARN_DISABLE_SECONDARY_CMD_BUFFER_CALLS",
                                                   false);
   pdev->has_64bit_buffer_access = info.ver >= 8 && pdev->use_softpin;
   pdev->supports_bindless_samplers = info.ver >= 8;
   uint64_t timestamp;
   pdev->has_reg_timestamp = korva_gpu_read_timestamp(fd, (korva_kmd_type)info.kmd_type,
                                                      &timestamp);
   pdev->always_flush_cache = korva_debug_flag_test(KORVA_DEBUG_STALL) ||
                              driconf_get_bool(&instance->dri_options, "always_flush_cache");

   pdev->compiler_ctx = memctx_create_with(&pdev->mem_alloc.base);
   pdev->compiler = pdev->compiler_ctx ? pav_compiler_create(pdev->compiler_ctx, &pdev->info)
                                       : nullptr;
   if (!pdev->compiler) {
      memctx_free(pdev->compiler_ctx);
      ozk_report(vk_instance, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
      ozk_probe_unwind(pdev, OZK_PROBE_MEMORY);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   pdev->compiler->shader_debug_log = ozk_compiler_debug_log_noop;
   pdev->compiler->shader_perf_log = ozk_compiler_perf_log;
   pdev->compiler->push_range_slot_reserved = info.ver < 8 || !info.context_isolation;
   // The constant-data slot also serves the constants the back end moves out of the code.
   pdev->compiler->supports_shader_constants = true;
   pdev->compiler->early_lowering_extra_pass = true;
   // Once 8 registers are spilled, each further colouring attempt spills an eighth more: a
   // shader spilling hundreds of values is coloured tens of times rather than hundreds, for at
   // most an eighth more spills.
   pdev->compiler->spilling_rate = 8;

   qsf_device_setup_for_gpu(&pdev->qsf_dev, &pdev->info);

   result = ozk_physdev_compute_uuids(pdev);
   if (result != VK_SUCCESS) {
      ozk_probe_unwind(pdev, OZK_PROBE_COMPILER);
      return result;
   }

   ozk_physdev_open_disk_cache(pdev);
   ozk_physdev_open_master(pdev, primary);

   result = ozk_physdev_query_engines(pdev, fd);
   if (result != VK_SUCCESS) {
      ozk_report(vk_instance, result, nullptr);
      ozk_probe_unwind(pdev, OZK_PROBE_SERVICES);
      return result;
   }
   ozk_physdev_build_queue_families(
      pdev, pdev->engine_info != nullptr,
      (int)ozk_count_engines(pdev->engine_info, KORVA_ENGINE_CLASS_RENDER),
      (int)ozk_count_engines(pdev->engine_info, KORVA_ENGINE_CLASS_VIDEO),
      util_env_get("QUARN_QUEUE_OVERRIDE"));

   ozk_perf_physdev_init(pdev, fd);

   ozk_stat_node(primary, &pdev->has_master, &pdev->master_major, &pdev->master_minor);
   ozk_stat_node(path, &pdev->has_local, &pdev->local_major, &pdev->local_minor);

   ozk_physdev_fill_capabilities(pdev);

   result = ozk_physdev_wsi_init(pdev);
   if (result != VK_SUCCESS) {
      ozk_probe_unwind(pdev, OZK_PROBE_SERVICES);
      return result;
   }

   ozk_measure_physdev_init(pdev);

   switch (info.verx10) {
   case 75: gfx75_setup_physical_device_hooks(pdev); break;
   case 80: gfx8_setup_physical_device_hooks(pdev); break;
   default: gfx7_setup_physical_device_hooks(pdev); break;
   }

   *out = &pdev->vk;
   return VK_SUCCESS;
}

void ozk_physdev_destroy(vk_physical_device_obj *vk_pdev)
{
   auto *pdev = (ozk_physdev *)vk_pdev;
   ozk_physdev_wsi_finish(pdev);
   ozk_measure_physdev_destroy(pdev);
   vk_free(&pdev->vk.instance->alloc, pdev->engine_info);
   pdev->engine_info = nullptr;
   if (pdev->vk.disk_cache)
      disk_cache_close(pdev->vk.disk_cache);
   pdev->vk.disk_cache = nullptr;
   memctx_free(pdev->compiler_ctx);
   ozk_perf_physdev_finish(pdev);
   ozk_physdev_release_heap_usage(pdev);
   close(pdev->local_fd);
   if (pdev->master_fd >= 0)
      close(pdev->master_fd);
   const VkAllocationCallbacks *alloc = &pdev->vk.instance->alloc;
   vk_physical_device_teardown(&pdev->vk);
   vk_free(alloc, pdev);
}
