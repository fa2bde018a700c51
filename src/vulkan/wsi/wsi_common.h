// The window-system layer's shared records: the per-physical-device state, the surface base and
// the back-end operation table, the common swapchain and its images, and the routines every
// back-end builds on. The layer reaches the driver only through the Vulkan commands it resolves
// by name when the state is set up.
#pragma once

#include <atomic>
#include <cstdint>

#include "util/threads/threads.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

// Declares what links the Vulkan surface and swapchain commands to the windowing back-ends.
// wsi_device_setup resolves the commands into a wsi_device_state, whose backends table leads from
// a surface's platform code to the functions that answer queries and create swapchains. Each
// swapchain keeps a pointer to that state, so the state must stay in place until its swapchains
// are gone. Image creation is driven by a wsi_image_info, whose callbacks let one shared path
// serve CPU, native DRM and blitted images. After creation, acquire, present and timing go through
// the function pointers in wsi_swapchain_obj.
struct driconf_option_cache;
struct vk_sync_obj;
struct wsi_surface_backend;
struct wsi_swapchain_obj;
struct wsi_image_obj;
struct wsi_image_info;

// The loader's platform codes, the first word of every surface record.
enum wsi_platform : uint32_t {
   WSI_PLATFORM_WAYLAND = 1,
   WSI_PLATFORM_XCB = 3,
   WSI_PLATFORM_XLIB = 4,
   WSI_PLATFORM_DISPLAY = 8,
   WSI_PLATFORM_HEADLESS = 9,
   // Sizes the backends array in wsi_device_state. The codes are sparse, so indices such as 0, 2
   // and 10 have no named platform here, and a code of 11 or more would lie past the array's end.
   WSI_PLATFORM_COUNT = 11,
};

// Private structure types of the layer, recognised in pNext chains.
inline constexpr VkStructureType WSI_STYPE_IMAGE_CREATE = (VkStructureType)1000001002;
// Structures in a pNext chain are recognised by sType alone, so these values must differ from each
// other and from the Vulkan structure types that can appear in the same chain.
inline constexpr VkStructureType WSI_STYPE_MEMORY_ALLOCATE = (VkStructureType)1000001003;
inline constexpr VkStructureType WSI_STYPE_SURFACE_COUNTERS = (VkStructureType)1000001005;

// Linear is zero, so a zeroed modifier field means linear layout, not "no modifier"; the latter
// has to be written explicitly as WSI_DRM_FORMAT_MOD_INVALID.
inline constexpr uint64_t WSI_DRM_FORMAT_MOD_LINEAR = 0;
inline constexpr uint64_t WSI_DRM_FORMAT_MOD_INVALID = 0x00FFFFFFFFFFFFFFull;

// Debug flags of ZORN_VK_WSI_DEBUG.
inline constexpr uint64_t WSI_DEBUG_BUFFER = 0x1;
// Each flag is a separate bit so that flags can be combined: WSI_DEBUG_BUFFER with
// WSI_DEBUG_LINEAR is 0x1 | 0x8 = 0x9. A new flag needs an unused bit.
inline constexpr uint64_t WSI_DEBUG_SW = 0x2;
inline constexpr uint64_t WSI_DEBUG_NOSHM = 0x4;
inline constexpr uint64_t WSI_DEBUG_LINEAR = 0x8;
inline constexpr uint64_t WSI_DEBUG_DXGI = 0x10;
inline constexpr uint64_t WSI_DEBUG_NOWLTS = 0x20;

// Process-wide; rewritten at every set-up and read by any thread that creates a swapchain.
extern std::atomic<uint64_t> wsi_debug_flags;

struct wsi_image_create_record {
   // The sType and pNext pair must stay first in this order, as in Vulkan's own structures,
   // because chain walkers read both before they know the concrete type.
   VkStructureType sType; // WSI_STYPE_IMAGE_CREATE
   const void *pNext;
   bool scanout;
   bool blit_src;
};

struct wsi_memory_allocate_record {
   VkStructureType sType; // WSI_STYPE_MEMORY_ALLOCATE
   const void *pNext;
   bool implicit_sync;
   bool sync_file_semaphore;
};

struct wsi_surface_counters_record {
   VkStructureType sType; // WSI_STYPE_SURFACE_COUNTERS
   const void *pNext;
   uint32_t supported_surface_counters;
};

// The image usages every back-end offers.
inline constexpr VkImageUsageFlags wsi_supported_usage_flags = 0x9F;

// The Vulkan commands the layer calls, resolved by name at set-up.
struct wsi_device_cmds {
   // Each pointer keeps its exact PFN type, so the calling convention and arguments are checked by
   // the compiler. The resolver returns an untyped function pointer, so a wrong name paired with a
   // field would go unnoticed until the call.
   PFN_vkAllocateMemory AllocateMemory;
   PFN_vkAllocateCommandBuffers AllocateCommandBuffers;
   PFN_vkBindBufferMemory BindBufferMemory;
   PFN_vkBindImageMemory BindImageMemory;
   PFN_vkBeginCommandBuffer BeginCommandBuffer;
   PFN_vkCmdPipelineBarrier CmdPipelineBarrier;
   PFN_vkCmdCopyImage CmdCopyImage;
   PFN_vkCmdCopyImageToBuffer CmdCopyImageToBuffer;
   PFN_vkCmdResetQueryPool CmdResetQueryPool;
   PFN_vkCmdWriteTimestamp CmdWriteTimestamp;
   PFN_vkCreateBuffer CreateBuffer;
   PFN_vkCreateCommandPool CreateCommandPool;
   PFN_vkCreateFence CreateFence;
   PFN_vkCreateImage CreateImage;
   PFN_vkCreateQueryPool CreateQueryPool;
   PFN_vkCreateSemaphore CreateSemaphore;
   PFN_vkDestroyBuffer DestroyBuffer;
   PFN_vkDestroyCommandPool DestroyCommandPool;
   PFN_vkDestroyFence DestroyFence;
   PFN_vkDestroyImage DestroyImage;
   PFN_vkDestroyQueryPool DestroyQueryPool;
   PFN_vkDestroySemaphore DestroySemaphore;
   PFN_vkEndCommandBuffer EndCommandBuffer;
   PFN_vkFreeMemory FreeMemory;
   PFN_vkFreeCommandBuffers FreeCommandBuffers;
   PFN_vkGetBufferMemoryRequirements GetBufferMemoryRequirements;
   PFN_vkGetCalibratedTimestampsKHR GetCalibratedTimestampsKHR;
   PFN_vkGetFenceStatus GetFenceStatus;
   PFN_vkGetImageDrmFormatModifierPropertiesEXT GetImageDrmFormatModifierPropertiesEXT;
   PFN_vkGetImageMemoryRequirements GetImageMemoryRequirements;
   PFN_vkGetImageSubresourceLayout GetImageSubresourceLayout;
   PFN_vkGetMemoryFdKHR GetMemoryFdKHR; // null with software presentation
   PFN_vkGetPhysicalDeviceCalibrateableTimeDomainsKHR GetPhysicalDeviceCalibrateableTimeDomainsKHR;
   PFN_vkGetPhysicalDeviceProperties GetPhysicalDeviceProperties;
   PFN_vkGetPhysicalDeviceFormatProperties GetPhysicalDeviceFormatProperties;
   PFN_vkGetPhysicalDeviceFormatProperties2 GetPhysicalDeviceFormatProperties2;
   PFN_vkGetPhysicalDeviceImageFormatProperties2 GetPhysicalDeviceImageFormatProperties2;
   PFN_vkGetPhysicalDeviceQueueFamilyProperties GetPhysicalDeviceQueueFamilyProperties;
   PFN_vkGetQueryPoolResults GetQueryPoolResults;
   PFN_vkGetSemaphoreFdKHR GetSemaphoreFdKHR;
   PFN_vkResetFences ResetFences;
   PFN_vkQueueSubmit2 QueueSubmit2;
   PFN_vkSetDebugUtilsObjectNameEXT SetDebugUtilsObjectNameEXT;
   PFN_vkWaitForFences WaitForFences;
   PFN_vkMapMemory MapMemory;
   PFN_vkUnmapMemory UnmapMemory;
   PFN_vkWaitSemaphores WaitSemaphores; // null without present waits
};

// The result has to be cast to the command's real type before it is called.
typedef PFN_vkVoidFunction (*wsi_proc_addr_fn)(VkPhysicalDevice physical_device, const char *name);

// Handed in by the driver; read only during set-up.
struct wsi_device_options {
   bool sw_device;
   bool x11_extra_xwayland_images;
   bool wl_pad_rgb_formats;
};

// The window-system layer's view of one physical device.
struct wsi_device_state {
   // The state contains a std::atomic, so the language forbids copying or assigning it; it is
   // filled in place and shared by address.
   VkAllocationCallbacks alloc;
   VkPhysicalDevice pdevice;
   VkPhysicalDeviceMemoryProperties memory_props;
   uint32_t queue_family_count;
   uint64_t blit_queue_families;
   uint64_t timestamp_queue_families;
   float timestamp_period;
   // Counters narrower than 64 bits wrap. With 36 valid bits and a period of 1 ns per tick, the
   // counter starts again after 2^36 ns, about 69 seconds, so raw values cannot simply be compared
   // across longer spans.
   uint32_t timestamp_valid_bits;
   VkPhysicalDeviceDrmPropertiesEXT drm_props;
   VkPhysicalDevicePCIBusInfoPropertiesEXT pci_bus_info;
   uint32_t binary_sem_export_types;
   uint32_t timeline_sem_export_types;
   bool has_host_memory_import;
   // What an imported host allocation's address and size must be multiples of (a page).
   uint32_t host_pointer_align;
   bool has_timeline_semaphore;
   bool wl_pad_rgb_formats;
   bool supports_scanout;
   bool supports_modifiers;
   uint32_t max_image_dimension_2d;
   uint32_t buffer_row_pitch_align;
   // Zero is VK_PRESENT_MODE_IMMEDIATE_KHR, a real mode, so a zeroed field cannot stand for "no
   // override".
   VkPresentModeKHR present_mode_override;
   bool force_bgra8_unorm_first;
   // 0 not yet probed, VK_SUCCESS - 1 usable, VK_ERROR_FEATURE_NOT_PRESENT - 1 unusable. Two
   // swapchains may probe at once from different threads.
   std::atomic<int32_t> sync_file_probe;
   bool enable_adaptive_sync;
   vk_list_link device_event_fences;
   bool force_headless_swapchain;
   bool force_current_extent;
   bool disable_unordered_submits;
   uint32_t x11_override_min_image_count;
   bool x11_strict_image_count;
   bool x11_ensure_min_image_count;
   bool x11_xwayland_wait_ready;
   bool x11_extra_xwayland_images;
   bool x11_ignore_suboptimal;
   bool sw;
   bool wants_linear;
   bool has_present_wait;
   bool wl_no_timestamps;
   // These three hooks are not Vulkan commands and have no counterpart among the parameters of
   // wsi_device_setup or in wsi_device_options; they sit outside cmds for that reason.
   void (*set_memory_ownership)(VkDevice device, VkDeviceMemory memory, VkBool32 owned);
   bool (*can_present_on_device)(VkPhysicalDevice pdevice, int drm_fd);
   VkQueue (*get_blit_queue)(VkDevice device);
   wsi_device_cmds cmds;
   // Indexed by wsi_platform. The entries point to const tables, so many surfaces and threads can
   // share one table without locking.
   const wsi_surface_backend *backends[WSI_PLATFORM_COUNT];
   // The display back-end's kernel sync-object descriptor (set by wsi_set_display_fd).
   int display_syncobj_fd;
};

// Takes the display descriptor up front; wsi_set_display_fd can supply one later. The options and
// the proc_addr resolver are separate arguments because the resolver only yields commands, while
// the options carry choices that have no Vulkan query.
VkResult wsi_device_setup(wsi_device_state *state, VkPhysicalDevice pdevice,
                          wsi_proc_addr_fn proc_addr, const VkAllocationCallbacks *alloc,
                          int display_fd, const driconf_option_cache *driconf,
                          const wsi_device_options *options);
// Must run after the last swapchain made from this state is destroyed, since swapchains reach
// their commands through their wsi pointer.
VkResult wsi_device_teardown(wsi_device_state *state, const VkAllocationCallbacks *alloc);
void wsi_set_display_fd(wsi_device_state *state, int fd);

// The back-ends' initialisation and teardown, in set-up order.
struct wsi_backend_lifecycle {
   // The parameters are the union of what the individual initialisers take: X11 needs driconf,
   // Wayland and headless need the physical device, and display needs the descriptor. One shared
   // signature lets them be called from a table.
   VkResult (*init)(wsi_device_state *state, const VkAllocationCallbacks *alloc,
                    const driconf_option_cache *driconf, VkPhysicalDevice pdevice,
                    int display_fd);
   // Returns nothing, so a back-end has no way to report a failure during teardown through this
   // table.
   void (*finish)(wsi_device_state *state, const VkAllocationCallbacks *alloc);
};
// The wsi_backend_lifecycles pointer carries no length, so a replacement table needs this many
// entries too. Adding a back-end means changing this count together with the default table.
inline constexpr uint32_t WSI_BACKEND_LIFECYCLE_COUNT = 4;
// X11, Wayland, display, headless. Tests may point this at a table of their own.
extern const wsi_backend_lifecycle *wsi_backend_lifecycles;
extern const wsi_backend_lifecycle wsi_default_backend_lifecycles[WSI_BACKEND_LIFECYCLE_COUNT];

VkResult wsi_x11_init(wsi_device_state *state, const VkAllocationCallbacks *alloc,
                      const driconf_option_cache *driconf);
void wsi_x11_finish(wsi_device_state *state, const VkAllocationCallbacks *alloc);
VkResult wsi_wl_init(wsi_device_state *state, const VkAllocationCallbacks *alloc,
                     VkPhysicalDevice pdevice);
void wsi_wl_finish(wsi_device_state *state, const VkAllocationCallbacks *alloc);
VkResult wsi_headless_init(wsi_device_state *state, const VkAllocationCallbacks *alloc,
                           VkPhysicalDevice pdevice);
void wsi_headless_finish(wsi_device_state *state, const VkAllocationCallbacks *alloc);
VkResult wsi_display_init(wsi_device_state *state, const VkAllocationCallbacks *alloc, int fd);
void wsi_display_finish(wsi_device_state *state, const VkAllocationCallbacks *alloc);
void wsi_display_set_syncobj_fd(wsi_device_state *state, int fd);

// ---------------------------------------------------------------------------------------------
// Surfaces and back-ends

struct wsi_surface_base {
   // Must remain the first member of every surface record: it is read through this base type to
   // find out which larger record the surface really is.
   uint32_t platform; // wsi_platform
};

// Surface records start with the platform word and have no vk_obj_header, unlike swapchains. Check
// platform before casting the result to a back-end's own record.
inline wsi_surface_base *wsi_surface_from_handle(VkSurfaceKHR surface)
{
   return vk_obj_from_handle<wsi_surface_base>(surface);
}

// Destroys a Wayland surface record and what its swapchains left on it.
void wsi_wl_surface_destroy(wsi_surface_base *surface, VkInstance instance,
                            const VkAllocationCallbacks *alloc);

struct wsi_surface_backend {
   // The answer goes into *supported, while the VkResult reports whether the query itself worked;
   // a caller has to look at both.
   VkResult (*get_support)(wsi_surface_base *surface, wsi_device_state *wsi, uint32_t family,
                           VkBool32 *supported);
   // The table has no entry for the older capabilities query, so that one also has to be answered
   // through a VkSurfaceCapabilities2KHR. info_next is the input chain; extra outputs hang off
   // caps->pNext.
   VkResult (*get_capabilities2)(wsi_surface_base *surface, wsi_device_state *wsi,
                                 const void *info_next, VkSurfaceCapabilities2KHR *caps);
   // List queries follow the count rules of wsi_fill_count. With 3 formats and room for 2, *fill
   // is 2 and the result is VK_INCOMPLETE; with a null array, *count becomes 3 and nothing is
   // written.
   VkResult (*get_formats)(wsi_surface_base *surface, wsi_device_state *wsi, uint32_t *count,
                           VkSurfaceFormatKHR *formats);
   // VkSurfaceFormat2KHR elements carry their own sType and pNext, so the array cannot be treated
   // as one of plain VkSurfaceFormatKHR and needs a separate entry.
   VkResult (*get_formats2)(wsi_surface_base *surface, wsi_device_state *wsi,
                            const void *info_next, uint32_t *count, VkSurfaceFormat2KHR *formats);
   VkResult (*get_present_modes)(wsi_surface_base *surface, wsi_device_state *wsi,
                                 uint32_t *count, VkPresentModeKHR *modes);
   VkResult (*get_present_rectangles)(wsi_surface_base *surface, wsi_device_state *wsi,
                                      uint32_t *count, VkRect2D *rects);
   // Hands back the common base of a back-end's swapchain. It is later destroyed through its own
   // destroy pointer, because only the back-end knows the full record.
   VkResult (*create_swapchain)(wsi_surface_base *surface, VkDevice device,
                                wsi_device_state *wsi, const VkSwapchainCreateInfoKHR *info,
                                const VkAllocationCallbacks *alloc, wsi_swapchain_obj **out);
};

// The two-call form of list queries: a null array asks for the count (*fill 0), a short one is
// filled as far as it goes (*fill entries) and gives VK_INCOMPLETE.
VkResult wsi_fill_count(uint32_t *count, bool have_array, uint32_t total, uint32_t *fill);
// The capabilities of a surface whose swapchain decides its size (headless, Wayland): no image
// limit, any extent up to the device's 2D limit, identity transform, opaque or pre-multiplied
// alpha and the supported usages; the minimum image count is left to the caller.
void wsi_fill_unsized_capabilities(const wsi_device_state *wsi, VkSurfaceCapabilitiesKHR *caps);
// Fills the capability output structures every back-end answers alike (no protected content,
// no present scaling, no present timing); false for any other structure.
bool wsi_fill_common_capability(VkBaseOutStructure *s, const VkSurfaceCapabilitiesKHR &caps);

// The state of the physical device behind a handle (published by the driver after set-up).
wsi_device_state *wsi_state_of_physdev(VkPhysicalDevice pdevice);
// Swapchain and device-level commands receive a VkDevice, not the physical device, and use this
// route to the same state.
wsi_device_state *wsi_state_of_device(VkDevice device);
const wsi_surface_backend *wsi_backend_of(const wsi_device_state *wsi,
                                          const wsi_surface_base *surface);

// ---------------------------------------------------------------------------------------------
// Images

enum wsi_image_type : uint32_t {
   // The value is the discriminator for the untyped image_params of wsi_swapchain_setup. A zeroed
   // parameter record therefore reads as a CPU image.
   WSI_IMAGE_CPU = 0,
   WSI_IMAGE_DRM = 1,
};

enum wsi_blit_type : uint32_t {
   WSI_BLIT_NONE = 0,
   WSI_BLIT_BUFFER = 1,
};

struct wsi_image_info {
   // Where its pNext chain links to the sibling structures below, the record is tied to its
   // address: a plain copy would keep pointing into the original.
   VkImageCreateInfo create;
   wsi_image_create_record wsi;
   VkExternalMemoryImageCreateInfo ext_mem;
   VkImageFormatListCreateInfo format_list;
   VkImageDrmFormatModifierListCreateInfoEXT drm_mod_list;
   VkImageCompressionControlEXT compression;
   VkColorSpaceKHR color_space;
   wsi_image_type image_type;
   bool explicit_sync;
   bool prime_use_linear_modifier;
   // Number of entries in modifier_props; the two must be changed together.
   uint32_t modifier_prop_count;
   VkDrmFormatModifierPropertiesEXT *modifier_props;
   uint32_t linear_stride;
   // 64 bits because a product of stride and rows can exceed 32: 32768 pixels of 4 bytes give a
   // stride of 131072, and 32768 such rows are 2^32 bytes. alloc_shm takes a 32-bit size, so the
   // value must fit before it is passed there.
   uint64_t linear_size;
   // Returns a memory type index for a mask in which bit i allows type i.
   // wsi_select_device_local_type, wsi_select_host_coherent_type and wsi_select_non_local_type all
   // have this signature.
   uint32_t (*select_image_memory_type)(const wsi_device_state *wsi, uint32_t type_bits);
   uint32_t (*select_blit_dst_memory_type)(const wsi_device_state *wsi, uint32_t type_bits);
   uint8_t *(*alloc_shm)(wsi_image_obj *image, uint32_t size);
   // The point where image kinds differ. The CPU, buffer-blit, native and prime create_mem
   // routines below share this signature, so wsi_image_new need not know which kind it is making.
   VkResult (*create_mem)(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                          wsi_image_obj *image);
   // Separate from create_mem so that work needing finished memory can follow it;
   // wsi_record_blit_cmd_buffers has a matching signature.
   VkResult (*finish_create)(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                             wsi_image_obj *image);
};

struct wsi_explicit_sync_rec {
   VkSemaphore semaphore;
   uint64_t timeline;
   // Zero is a valid file descriptor, so a zeroed record does not by itself say that the
   // descriptor is unset.
   int fd;
   uint32_t handle;
};

// Indices into wsi_image_obj::explicit_sync. A third kind would need a larger array there.
enum { WSI_ES_ACQUIRE = 0, WSI_ES_RELEASE = 1 };

struct wsi_image_obj {
   VkImage image;
   VkDeviceMemory memory;
   VkBuffer blit_buffer;
   VkImage blit_image;
   VkDeviceMemory blit_memory;
   // An array, not one handle, because a command buffer can only be submitted to queues of the
   // family its pool was created for.
   VkCommandBuffer *blit_cmd_buffers;
   bool exported;
   bool acquired;
   uint64_t present_serial;
   wsi_explicit_sync_rec explicit_sync[2];
   uint64_t drm_modifier;
   // Entries 0 to num_planes - 1 of sizes, offsets and row_pitches are meaningful, so the count
   // must not exceed 4.
   uint32_t num_planes;
   uint32_t sizes[4];
   uint32_t offsets[4];
   uint32_t row_pitches[4];
   // One descriptor serves the whole image; planes are told apart by their offsets within it.
   int dma_buf_fd;
   void *cpu_map;
   VkQueryPool timing_query_pool;
   VkCommandBuffer *timing_cmd_buffers;
};

struct wsi_cpu_image_params {
   // Must stay the first member, as in wsi_drm_image_params, because the type is read through an
   // untyped pointer before the rest is interpreted.
   wsi_image_type image_type; // WSI_IMAGE_CPU
   uint8_t *(*alloc_shm)(wsi_image_obj *image, uint32_t size);
};

struct wsi_drm_image_params {
   wsi_image_type image_type; // WSI_IMAGE_DRM
   bool same_gpu;
   bool explicit_sync;
   // Counts the lists, not the modifiers. With 2 lists and num_modifiers {3, 1}, the valid entries
   // are modifiers[0][0] to modifiers[0][2] and modifiers[1][0].
   uint32_t num_modifier_lists;
   const uint32_t *num_modifiers;
   const uint64_t *const *modifiers;
};

// First step for every image kind: the result is then specialised by a configure routine, used for
// each image by wsi_image_new, and given up with wsi_image_info_free.
VkResult wsi_image_info_setup(const wsi_swapchain_obj *chain,
                              const VkSwapchainCreateInfoKHR *info,
                              VkExternalMemoryHandleTypeFlags handle_types,
                              wsi_image_info *out);
void wsi_image_info_free(const wsi_swapchain_obj *chain, wsi_image_info *info);
VkResult wsi_configure_cpu_image(const wsi_swapchain_obj *chain,
                                 const VkSwapchainCreateInfoKHR *info,
                                 const wsi_cpu_image_params *params, wsi_image_info *out);
// Works on an info that is already set up and returns nothing, so it cannot report failure; both
// alignments come from the caller because they depend on who will read the buffer.
void wsi_configure_linear_buffer(const wsi_swapchain_obj *chain,
                                 const VkSwapchainCreateInfoKHR *info, uint32_t stride_align,
                                 uint32_t size_align, wsi_image_info *info_out);
VkResult wsi_create_blit_buffer_memory(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                       wsi_image_obj *image,
                                       VkExternalMemoryHandleTypeFlags handle_types);
VkResult wsi_cpu_image_create_mem(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                  wsi_image_obj *image);
VkResult wsi_buffer_blit_create_mem(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                    wsi_image_obj *image);
VkResult wsi_record_blit_cmd_buffers(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                     wsi_image_obj *image);
VkResult wsi_image_timing_setup(const wsi_swapchain_obj *chain, wsi_image_obj *image);
VkResult wsi_image_new(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                       wsi_image_obj *image);
// Counterpart of wsi_image_new. It takes the chain because the device and the commands for
// destroying the handles are reached through it.
void wsi_image_release(const wsi_swapchain_obj *chain, wsi_image_obj *image);

// Bytes per pixel of a format for the linear copies: its block size, 1 when not described.
uint32_t wsi_format_bytes_per_pixel(VkFormat format, bool *described);

// A type qualifies if its bit is set in type_bits, it has all the required flags and none of the
// denied ones. With type_bits 0x6, only types 1 and 2 are considered.
uint32_t wsi_select_memory_type(const wsi_device_state *wsi, VkMemoryPropertyFlags required,
                                VkMemoryPropertyFlags denied, uint32_t type_bits);
uint32_t wsi_select_device_local_type(const wsi_device_state *wsi, uint32_t type_bits);
uint32_t wsi_select_host_coherent_type(const wsi_device_state *wsi, uint32_t type_bits);
uint32_t wsi_select_non_local_type(const wsi_device_state *wsi, uint32_t type_bits);

// DRM images and their synchronisation.
bool wsi_drm_needs_buffer_blit(const wsi_device_state *wsi, const wsi_drm_image_params *params);
// The DRM counterpart of wsi_configure_cpu_image. The choice between direct and blitted images is
// the one wsi_drm_needs_buffer_blit answers from the same parameters.
VkResult wsi_configure_drm_image(const wsi_swapchain_obj *chain,
                                 const VkSwapchainCreateInfoKHR *info,
                                 const wsi_drm_image_params *params, wsi_image_info *out);
VkResult wsi_native_image_create_mem(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                     wsi_image_obj *image);
VkResult wsi_prime_image_create_mem(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                    wsi_image_obj *image);
// Runs the dma-buf sync-file probe once per device state; true when sync files work.
bool wsi_sync_file_usable(wsi_device_state *wsi, VkDevice device);
VkResult wsi_swapchain_sync_file_setup(wsi_swapchain_obj *chain);
VkResult wsi_image_import_render_sync(const wsi_swapchain_obj *chain, wsi_image_obj *image);
VkResult wsi_image_export_implicit_sync(const wsi_swapchain_obj *chain, const wsi_image_obj *image,
                                        uint32_t required_features, vk_sync_obj **out);
VkResult wsi_image_merged_acquire_sync(const wsi_swapchain_obj *chain, const wsi_image_obj *image,
                                       uint32_t required_features, vk_sync_obj **out);
VkResult wsi_image_explicit_sync_setup(const wsi_swapchain_obj *chain, wsi_image_obj *image);
void wsi_image_explicit_sync_release(const wsi_swapchain_obj *chain, wsi_image_obj *image);
bool wsi_explicit_sync_available(const wsi_device_state *wsi);
// images is a list picked by the caller, and *chosen is a position in that list, so it must be
// mapped back if the list leaves out some of the swapchain's images.
VkResult wsi_drm_wait_image_release(wsi_swapchain_obj *chain, uint32_t count,
                                    wsi_image_obj *const *images, uint64_t timeout,
                                    uint32_t *chosen);
// Has the signature of the can_present_on_device hook, so it can be used as one.
bool wsi_drm_fd_same_device(VkPhysicalDevice pdevice, int drm_fd);

// The dma-buf and sync-file requests (their numbers are the kernel's).
struct wsi_dma_buf_sync_file {
   // Shared with the kernel, so field order and sizes are fixed. Both requests below encode the
   // 8-byte size of this record.
   uint32_t flags;
   int32_t fd;
};
// Linux encodes direction, argument size, type and number in a request: here 0xC0 is read and
// write, 0x08 the size, 0x62 the type and 0x02 the number. Import is write-only, hence 0x40,
// because the kernel returns nothing in the record.
inline constexpr unsigned long WSI_DMA_BUF_IOCTL_EXPORT_SYNC_FILE = 0xC0086202ul;
inline constexpr unsigned long WSI_DMA_BUF_IOCTL_IMPORT_SYNC_FILE = 0x40086203ul;
// The read bit (1) and the write bit (2) together.
inline constexpr uint32_t WSI_DMA_BUF_SYNC_RW = 3;
struct wsi_sync_merge_data {
   char name[32];
   int32_t fd2;
   // Filled by the kernel with a new descriptor for the merged fence; the two input descriptors
   // stay open and still belong to the caller.
   int32_t fence;
   uint32_t flags;
   // The kernel rejects the merge unless both flags and pad are zero, so clear the whole record
   // before use.
   uint32_t pad;
};
// The size field is 0x30, or 48 bytes: 32 for the name and four 4-byte fields. Changing
// wsi_sync_merge_data would break the match.
inline constexpr unsigned long WSI_SYNC_IOC_MERGE = 0xC0303E03ul;

// ---------------------------------------------------------------------------------------------
// Swapchains

struct wsi_timing_entry {
   uint64_t present_id;
   uint64_t target_time;
   uint64_t serial;
   uint64_t queue_done_time;
   uint64_t present_time;
   wsi_image_obj *image;
   uint32_t requested_stages;
   uint32_t complete;
};

struct wsi_timing_request {
   uint64_t serial;
   uint64_t time;
   uint32_t flags; // VkPresentTimingInfoFlagsEXT
};

struct wsi_timing_state {
   // Needs mtx_init before the first lock and must not be copied, which also ties the enclosing
   // swapchain to its address.
   mtx_t mutex;
   bool enabled;
   wsi_timing_entry *entries;
   uint32_t capacity;
   // Entries in use; it must never exceed capacity, the allocated length of entries.
   uint32_t count;
   uint32_t serial;
   // In nanoseconds, as in Vulkan's present timing: a 60 Hz display has a duration of about
   // 16,666,667.
   uint64_t refresh_duration;
   uint64_t refresh_interval;
   uint64_t properties_counter;
   VkTimeDomainKHR time_domain;
   uint32_t supported_stages;
   uint64_t last_queue_done;
   uint64_t last_present;
};

struct wsi_swapchain_obj {
   vk_obj_header base;
   wsi_device_state *wsi;
   VkSwapchainCreateFlagsKHR create_flags;
   VkDevice device;
   // Held by value, so the application's callbacks structure need not outlive the create call; the
   // functions and user data it names must.
   VkAllocationCallbacks alloc;
   VkFence *fences;
   VkPresentModeKHR present_mode;
   // A timeline semaphore's value may only grow, so signalling an ID also satisfies waits for
   // every smaller one.
   VkSemaphore present_id_timeline;
   bool present_wait_enabled;
   VkSemaphore dma_buf_semaphore;
   wsi_image_info image_info;
   uint32_t image_count;
   uint64_t present_serial;
   wsi_blit_type blit_type;
   VkSemaphore *blit_semaphores;
   // Null when there is no dedicated blit queue. It decides how many command pool slots exist, so
   // it must be set before the pools are created and left unchanged until they are freed.
   VkQueue blit_queue;
   wsi_timing_state timing;
   bool trace_key_down;
   VkCommandPool *cmd_pools;

   VkResult (*destroy)(wsi_swapchain_obj *chain, const VkAllocationCallbacks *alloc);
   // Back-ends may embed wsi_image_obj in larger records, so shared code must ask for an image by
   // index instead of stepping through an array itself.
   wsi_image_obj *(*get_wsi_image)(wsi_swapchain_obj *chain, uint32_t index);
   VkResult (*acquire_next_image)(wsi_swapchain_obj *chain, const VkAcquireNextImageInfoKHR *info,
                                  uint32_t *index);
   // A present_id of 0 means that the application gave no ID, as in Vulkan.
   VkResult (*queue_present)(wsi_swapchain_obj *chain, uint32_t index, uint64_t present_id,
                             const VkPresentRegionKHR *damage);
   VkResult (*wait_for_present)(wsi_swapchain_obj *chain, uint64_t present_id, uint64_t timeout);
   VkResult (*wait_for_present2)(wsi_swapchain_obj *chain, uint64_t present_id,
                                 uint64_t timeout);
   VkResult (*release_images)(wsi_swapchain_obj *chain, uint32_t count, const uint32_t *indices);
   void (*set_present_mode)(wsi_swapchain_obj *chain, VkPresentModeKHR mode);
   void (*set_hdr_metadata)(wsi_swapchain_obj *chain, const VkHdrMetadataEXT *metadata);
   void (*set_timing_request)(wsi_swapchain_obj *chain, const wsi_timing_request *request);
   void (*poll_timing)(wsi_swapchain_obj *chain);
   uint64_t (*get_timing_properties)(wsi_swapchain_obj *chain, uint64_t *refresh_interval);
};

inline wsi_swapchain_obj *wsi_swapchain_from_handle(VkSwapchainKHR swapchain)
{
   return vk_obj_from_handle<wsi_swapchain_obj>(swapchain);
}

// With a dedicated blit queue all copies go to one family, so one slot is enough. Otherwise a
// present may come from any family and each needs its own pool: 3 families give 3 slots, or 1 once
// blit_queue is set. Allocation and release must both use this count.
inline uint32_t wsi_cmd_pool_slot_count(const wsi_swapchain_obj *chain)
{
   return chain->blit_queue ? 1 : chain->wsi->queue_family_count;
}

// image_params: a wsi_cpu_image_params or a wsi_drm_image_params, told apart by the first word.
VkResult wsi_swapchain_setup(wsi_device_state *wsi, wsi_swapchain_obj *chain, VkDevice device,
                             const VkSwapchainCreateInfoKHR *info, const void *image_params,
                             const VkAllocationCallbacks *alloc);
// Covers the shared part set up by wsi_swapchain_setup; a back-end's own resources are reached
// through its destroy function.
void wsi_swapchain_teardown(wsi_swapchain_obj *chain);
VkPresentModeKHR wsi_present_mode_override(const wsi_device_state *wsi,
                                           const VkSwapchainCreateInfoKHR *info);
// WaitSemaphores is null without present waits, so this needs a device that has them and a chain
// with a present_id_timeline.
VkResult wsi_swapchain_wait_present_id(wsi_swapchain_obj *chain, uint64_t value, uint64_t timeout);

// The calibrateable domains include device, monotonic and raw monotonic time.
bool wsi_timing_stage_support(const wsi_device_state *wsi);

// Driver hooks.
VkResult wsi_image_create_for_swapchain(wsi_device_state *wsi, const VkImageCreateInfo *info,
                                        VkImage *out);
// Returns the memory handle directly, with no VkResult, so the index must be below the swapchain's
// image count.
VkDeviceMemory wsi_swapchain_image_memory(VkSwapchainKHR swapchain, uint32_t index);

// Acquire and present.
VkResult wsi_acquire_image_common(wsi_device_state *wsi, VkDevice device,
                                  const VkAcquireNextImageInfoKHR *info, uint32_t *index);
// One present can name several swapchains, each with its own result in pResults when that array is
// given.
VkResult wsi_queue_present_common(wsi_device_state *wsi, VkQueue queue,
                                  const VkPresentInfoKHR *info);
// vkQueueSubmit2 accepts one fence per call, so signalling more than one fence takes further
// submissions after the one that carries the work.
VkResult wsi_queue_submit(const wsi_device_state *wsi, VkQueue queue, const VkSubmitInfo2 *submit,
                          uint32_t fence_count, const VkFence *fences);

// Present timing.
VkResult wsi_timing_enqueue(wsi_swapchain_obj *chain, wsi_image_obj *image, uint64_t present_id,
                            const VkPresentTimingInfoEXT *timing, bool *needs_timestamp);
// The serial, not the present ID, identifies the entry: an application may present without an ID,
// which would leave several entries with 0.
void wsi_timing_complete(wsi_swapchain_obj *chain, uint64_t serial, uint64_t present_time,
                         wsi_image_obj *image);
void wsi_timing_update_refresh(wsi_swapchain_obj *chain, uint64_t duration, uint64_t interval,
                               int32_t threshold);
// With a timestamp_period of 10.0, a raw value of 1,000 ticks is 10,000 ns. already_nanoseconds
// marks a value that must not be scaled again.
uint64_t wsi_convert_gpu_timestamp(wsi_swapchain_obj *chain, uint64_t time,
                                   bool already_nanoseconds);
