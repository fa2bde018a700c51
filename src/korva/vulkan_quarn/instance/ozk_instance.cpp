// The driver instance: instance version, extensions and layers, the driver's options and debug
// flags, creation and destruction, and the instance-level proc-address lookup.

#include "korva/vulkan_quarn/instance/ozk_instance.h"

#include <cstring>

#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/ozk_entrypoints.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/config/debug_options.h"
#include "util/os/env.h"
#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/device/extensions.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/wsi/wsi_entrypoints.h"

// Sets up the driver's Vulkan instance and answers the queries an application can make before it
// has one. Creation allocates the object, merges the driver's and the window system's entry
// points, runs the shared runtime's setup, then loads the driconf options and copies some of them
// into instance fields. One extension table serves both the listing and the setup, so the two
// cannot disagree. Destruction releases the options before the runtime part, because their memory
// comes from the instance's own allocator. The debug flags are shared by the whole process, and
// each successful creation writes them again.
uint32_t ozk_debug_flags;

// The names accepted in QUARN_DEBUG with the bit each one sets. The null entry ends the table and
// must stay last.
static const util_flag_name_entry ozk_debug_flag_names[] = {
   {"video-decode", OZK_DEBUG_VIDEO_DECODE},
   {"video-debug", OZK_DEBUG_VIDEO_DEBUG},
   {"video-encode", OZK_DEBUG_VIDEO_ENCODE},
   {nullptr, 0},
};

// Builds a heading for the option list. It has no name or default, so it cannot be looked up as an
// option; the options after it belong under it.
static constexpr driconf_option_desc ozk_section(const char *title)
{
   driconf_option_desc d = {};
   d.desc = title;
   d.type = DRICONF_SECTION;
   return d;
}

// The zeroed descriptor leaves the range unset, as a boolean has no use for one.
static constexpr driconf_option_desc ozk_bool_option(const char *name, bool def, const char *desc)
{
   driconf_option_desc d = {};
   d.desc = desc;
   d.name = name;
   d.type = DRICONF_BOOL;
   d.default_value._bool = def;
   return d;
}

// lo and hi are the bounds of the accepted values, and def should lie within them. The _int
// members must be the ones filled, to agree with the type tag.
static constexpr driconf_option_desc ozk_int_option(const char *name, int32_t def, int32_t lo,
                                                    int32_t hi, const char *desc)
{
   driconf_option_desc d = {};
   d.desc = desc;
   d.name = name;
   d.type = DRICONF_INT;
   d.range_start._int = lo;
   d.range_end._int = hi;
   d.default_value._int = def;
   return d;
}

static constexpr driconf_option_desc ozk_float_option(const char *name, float def, float lo,
                                                      float hi, const char *desc)
{
   driconf_option_desc d = {};
   d.desc = desc;
   d.name = name;
   d.type = DRICONF_FLOAT;
   d.range_start._float = lo;
   d.range_end._float = hi;
   d.default_value._float = def;
   return d;
}

// The names are the lookup keys used by ozk_instance_read_options, so renaming an option means
// changing both places. OZK_DRI_OPTION_COUNT must equal the number of entries, headings included:
// too many entries do not compile, while too few leave zeroed descriptors at the end that are
// still handed to driconf.
const driconf_option_desc ozk_dri_option_list[OZK_DRI_OPTION_COUNT] = {
   ozk_section("Performance"),
   ozk_bool_option("adaptive_sync", true,
                   "Adapt the monitor sync to the application performance (when possible)"),
   ozk_int_option("vk_x11_override_min_image_count", 0, 0, 999,
                  "Override the VkSurfaceCapabilitiesKHR::minImageCount (0 = no override)"),
   ozk_bool_option("vk_x11_strict_image_count", false,
                   "Force the X11 WSI to create exactly the number of image specified by the "
                   "application in VkSwapchainCreateInfoKHR::minImageCount"),
   ozk_bool_option("vk_xwayland_wait_ready", true,
                   "Wait for fences before submitting buffers to Xwayland"),
   ozk_int_option("ozk_assume_full_subgroups", 0, 0, 32,
                  "Allow assuming full subgroups requirement even when it's not specified "
                  "explicitly and set the given size"),
   ozk_bool_option("ozk_sample_mask_out_opengl_behaviour", false,
                   "Ignore sample mask out when having single sampled target"),
   ozk_bool_option("no_16bit", false, "Disable 16-bit instructions"),
   ozk_bool_option("quarn_report_vk_1_3_version", false, "Override korva_quarn API version"),
   ozk_section("Debugging"),
   ozk_bool_option("always_flush_cache", false, "Enable flushing GPU caches with each draw call"),
   ozk_bool_option("vk_wsi_force_bgra8_unorm_first", false,
                   "Force vkGetPhysicalDeviceSurfaceFormatsKHR to return "
                   "VK_FORMAT_B8G8R8A8_UNORM as the first format"),
   ozk_bool_option("vk_wsi_force_swapchain_to_current_extent", false,
                   "Force VkSwapchainCreateInfoKHR::imageExtent to be "
                   "VkSurfaceCapabilities2KHR::currentExtent"),
   ozk_bool_option("vk_x11_ignore_suboptimal", false,
                   "Force the X11 WSI to never report VK_SUBOPTIMAL_KHR"),
   ozk_bool_option("limit_trig_input_range", false,
                   "Limit trig input range to [-2p : 2p] to improve sin/cos calculation "
                   "precision on Korva"),
   ozk_section("Image Quality"),
   ozk_float_option("lower_depth_range_rate", 1.0f, 0.0f, 1.0f,
                    "Lower depth range for fixing misrendering issues due to z coordinate float "
                    "point interpolation accuracy"),
};

// To offer another instance extension, add its name here. The spelling must match the runtime's
// own table exactly, because a name without a row there is skipped silently.
static const char *const ozk_instance_extension_names[] = {
   "VK_KHR_device_group_creation",
   "VK_KHR_display",
   "VK_KHR_external_fence_capabilities",
   "VK_KHR_external_memory_capabilities",
   "VK_KHR_external_semaphore_capabilities",
   "VK_KHR_get_display_properties2",
   "VK_KHR_get_physical_device_properties2",
   "VK_KHR_get_surface_capabilities2",
   "VK_KHR_surface",
   "VK_KHR_surface_maintenance1",
   "VK_KHR_surface_protected_capabilities",
   "VK_KHR_wayland_surface",
   "VK_KHR_xcb_surface",
   "VK_KHR_xlib_surface",
   "VK_EXT_acquire_drm_display",
   "VK_EXT_acquire_xlib_display",
   "VK_EXT_debug_report",
   "VK_EXT_debug_utils",
   "VK_EXT_direct_mode_display",
   "VK_EXT_display_surface_counter",
   "VK_EXT_headless_surface",
   "VK_EXT_surface_maintenance1",
};

// Turns the name list into one flag byte per row of the runtime's extension table. The static is
// built on the first call, which C++ makes thread-safe, and it lives until the process ends, so
// callers may keep the pointer but must not free it.
const uint8_t *ozk_supported_instance_extensions(void)
{
   static const auto table = [] {
      struct flags {
         uint8_t f[VK_INSTANCE_EXTENSION_COUNT] = {};
      } t;
      for (const char *name : ozk_instance_extension_names) {
         // A negative row means the runtime does not know the name; using it as an index would
         // write outside the array.
         const int32_t row = vk_instance_extension_row(name);
         if (row >= 0)
            t.f[row] = 1;
      }
      return t;
   }();
   return table.f;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_EnumerateInstanceVersion(uint32_t *pApiVersion)
{
   *pApiVersion = OZK_API_VERSION;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_EnumerateInstanceExtensionProperties(
   const char *pLayerName, uint32_t *pPropertyCount, VkExtensionProperties *pProperties)
{
   // No layer exists, so any layer name is an error. No instance is available at this point, hence
   // the null first argument.
   if (pLayerName)
      return ozk_report(nullptr, VK_ERROR_LAYER_NOT_PRESENT, nullptr);
   return vk_instance_list_extensions(ozk_supported_instance_extensions(), pPropertyCount,
                                      pProperties);
}

// The driver has no layers: every query, with or without an array, lists none. (The command
// may not return VK_ERROR_LAYER_NOT_PRESENT.)
VKAPI_ATTR VkResult VKAPI_CALL ozk_EnumerateInstanceLayerProperties(uint32_t *pPropertyCount,
                                                                    VkLayerProperties *)
{
   *pPropertyCount = 0;
   return VK_SUCCESS;
}

// The options' tables live in the instance's callbacks; out of host memory when they refuse.
static VkResult ozk_instance_read_options(ozk_driver_instance *instance)
{
   // Copies no options yet, but needs the instance's callbacks, so the runtime setup must have
   // finished first. The same holds for the application and engine fields read below.
   vk_memctx_allocator_init(&instance->options_alloc, &instance->vk.alloc,
                            VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!driconf_declare_options_with(&instance->available_dri_options, ozk_dri_option_list,
                                     OZK_DRI_OPTION_COUNT, &instance->options_alloc.base))
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   // Zeroed first, so that fields not assigned here are null or 0. The application and engine
   // names and versions let configuration entries apply to particular programs.
   driconf_load_params params = {};
   params.screen = 0;
   params.driver_name = "quarn";
   params.application_name = instance->vk.app_name;
   params.application_version = instance->vk.app_version;
   params.engine_name = instance->vk.engine_name;
   params.engine_version = instance->vk.engine_version;
   // The declared table is released here because the caller's failure path frees only the runtime
   // part and the instance, not the options.
   if (!driconf_load_config(&instance->dri_options, &instance->available_dri_options, &params)) {
      driconf_info_destroy(&instance->available_dri_options);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }

   // Each getter must match the type its option was declared with. Options not copied into fields,
   // such as adaptive_sync, stay readable in dri_options.
   const driconf_option_cache *o = &instance->dri_options;
   // The declared range of 0 to 32 fits in the eight-bit field.
   instance->assume_full_subgroups = (uint8_t)driconf_get_int(o, "ozk_assume_full_subgroups");
   instance->limit_trig_input_range = driconf_get_bool(o, "limit_trig_input_range");
   instance->sample_mask_out_opengl_behaviour =
      driconf_get_bool(o, "ozk_sample_mask_out_opengl_behaviour");
   instance->lower_depth_range_rate = driconf_get_float(o, "lower_depth_range_rate");
   instance->no_16bit = driconf_get_bool(o, "no_16bit");
   instance->report_vk_1_3 = driconf_get_bool(o, "quarn_report_vk_1_3_version");
   return VK_SUCCESS;
}

// Each failure undoes just the steps that succeeded before it, and the handle is written only on
// success.
VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateInstance(const VkInstanceCreateInfo *pCreateInfo,
                                                  const VkAllocationCallbacks *pAllocator,
                                                  VkInstance *pInstance)
{
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : vk_default_alloc_callbacks();
   // Zeroed memory gives every field that no later step sets a defined start of 0 or null.
   auto *instance = (ozk_driver_instance *)vk_zalloc(alloc, sizeof(ozk_driver_instance), 8,
                                                     VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!instance)
      return ozk_report(nullptr, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);

   vk_instance_dispatch_table dispatch;
   vk_instance_dispatch_build(&dispatch, &ozk_instance_entries, true);
   // The order and the last argument matter: the driver's entries go in first, and this call fills
   // only the slots they left empty.
   vk_instance_dispatch_build(&dispatch, &wsi_instance_entries, false); // under the driver's own
   VkResult result = vk_instance_setup(&instance->vk, ozk_supported_instance_extensions(),
                                       &dispatch, pCreateInfo, alloc);
   // Setup failed, so there is nothing to tear down and only the allocation is released.
   if (result != VK_SUCCESS) {
      vk_free(alloc, instance);
      return ozk_report(nullptr, result, nullptr);
   }

   // These hooks are in place before the application receives the handle, so physical devices are
   // created and destroyed by the driver's own functions.
   instance->vk.physical_devices.try_create_for_drm = ozk_physdev_try_create;
   instance->vk.physical_devices.destroy = ozk_physdev_destroy;

   result = ozk_instance_read_options(instance);
   if (result != VK_SUCCESS) {
      // The runtime part is set up by now and needs its teardown before the memory goes. The local
      // alloc is used for the free, not the copy inside the instance.
      vk_instance_teardown(&instance->vk);
      vk_free(alloc, instance);
      return ozk_report(nullptr, result, nullptr);
   }

   korva_debug_init_once();
   ozk_debug_flags = (uint32_t)util_parse_flag_list(util_env_get("QUARN_DEBUG"),
                                                    ozk_debug_flag_names);
   // Reads a flag that korva_debug_init_once prepares, so it has to come after that call.
   instance->vk.common_logger = korva_debug_flag_test(KORVA_DEBUG_PERF);
   korva_tracepoints_init_once();

   instance->vk.base.client_visible = 1;
   *pInstance = (VkInstance)&instance->vk;
   return VK_SUCCESS;
}

// The allocator argument is ignored in favour of the callbacks stored at creation, which are the
// ones that allocated the instance. A null handle does nothing.
VKAPI_ATTR void VKAPI_CALL ozk_DestroyInstance(VkInstance _instance, const VkAllocationCallbacks *)
{
   if (!_instance)
      return;
   ozk_driver_instance *instance = ozk_driver_instance_from_handle(_instance);
   // The loaded values go before the table that describes them, and both before the teardown,
   // while the allocator they came from is still usable.
   driconf_cache_destroy(&instance->dri_options);
   driconf_info_destroy(&instance->available_dri_options);
   // Copied to the stack because the original lies inside the memory that the last call frees.
   const VkAllocationCallbacks alloc = instance->vk.alloc;
   vk_instance_teardown(&instance->vk);
   vk_free(&alloc, instance);
}

// Looks names up in the same driver table that creation puts first into the dispatch table.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL ozk_GetInstanceProcAddr(VkInstance instance,
                                                                 const char *pName)
{
   return vk_instance_lookup_proc(vk_instance_from_handle(instance), &ozk_instance_entries,
                                  pName);
}
