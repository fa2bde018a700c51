// Values and declarations of the generated Vulkan header, checked against the numbers the API
// fixes for applications (they appear in every application binary, so they never change).
// Most checks are compile-time; the bit-field check runs.

#include "vulkan/vulkan.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// Version macros.
static_assert(VK_HEADER_VERSION == 352);
static_assert(VK_HEADER_VERSION_COMPLETE == VK_MAKE_API_VERSION(0, 1, 4, VK_HEADER_VERSION));
// The major number starts at bit 22 and the minor at bit 12, leaving the low 12 bits for the
// patch, so 1.1 is 0x401000.
static_assert(VK_API_VERSION_1_0 == (1u << 22));
static_assert(VK_API_VERSION_1_1 == ((1u << 22) | (1u << 12)));
static_assert(VK_API_VERSION_1_4 == ((1u << 22) | (4u << 12)));
// The variant has the top three bits, so 7 is its largest value and sets bit 31; the arithmetic
// has to stay unsigned for it to read back as 7.
static_assert(VK_API_VERSION_VARIANT(VK_MAKE_API_VERSION(7, 1, 2, 3)) == 7);
static_assert(VK_API_VERSION_MAJOR(VK_API_VERSION_1_3) == 1);
static_assert(VK_API_VERSION_MINOR(VK_API_VERSION_1_3) == 3);
static_assert(VK_API_VERSION_PATCH(VK_HEADER_VERSION_COMPLETE) == 352);
static_assert(VK_MAKE_VERSION(1, 2, 3) == ((1u << 22) | (2u << 12) | 3u));

// Handles: dispatchable ones are pointers, non-dispatchable ones 64 bits on every target.
static_assert(sizeof(VkInstance) == sizeof(void*) && sizeof(VkCommandBuffer) == sizeof(void*));
static_assert(sizeof(VkBuffer) == 8 && sizeof(VkSwapchainKHR) == 8 && sizeof(VkSurfaceKHR) == 8);
// On 64-bit targets a non-dispatchable handle is a pointer to an opaque struct. Elsewhere a
// pointer would be too narrow, so it is a plain 64-bit integer, and different handle types are
// then the same C++ type.
static_assert(std::is_pointer_v<VkBuffer> == (sizeof(void*) == 8));

// API constants.
static_assert(VK_UUID_SIZE == 16 && VK_LUID_SIZE == 8);
static_assert(VK_MAX_EXTENSION_NAME_SIZE == 256 && VK_MAX_MEMORY_TYPES == 32);
// The widths matter as much as the bits: a 32-bit ~0u widens to 0xFFFFFFFF and would not equal
// ~0ull.
static_assert(VK_WHOLE_SIZE == ~0ull && VK_REMAINING_MIP_LEVELS == ~0u);
static_assert(VK_QUEUE_FAMILY_EXTERNAL == ~1u && VK_TRUE == 1 && VK_FALSE == 0);
// Without its F suffix the constant would be a double.
static_assert(std::is_same_v<decltype(VK_LOD_CLAMP_NONE), float>);

// Enum values: core, added by extensions (offset arithmetic, dir="-", extnumber), aliases,
// bit positions, and the range markers.
static_assert(VK_STRUCTURE_TYPE_APPLICATION_INFO == 0);
// An extension's values start at 1000000000 + (extension number - 1) * 1000, plus an offset.
// VK_KHR_swapchain is number 2, so its offset 0 gives 1000001000.
static_assert(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR == 1000001000);
// Error codes use the same sum negated: extension 2 with offset 4 gives -1000001004.
static_assert(VK_ERROR_OUT_OF_DATE_KHR == -1000001004);
static_assert(VK_ERROR_SURFACE_LOST_KHR == -1000000000);
// A value promoted to core keeps the number of the extension it came from, here number 60, and the
// suffixed name becomes an alias of it.
static_assert(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2 == 1000059000);
static_assert(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2_KHR == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
static_assert(VK_STRUCTURE_TYPE_BIND_BUFFER_MEMORY_INFO == 1000157000);
// This value is numbered in the block of extension 61, offset 7, although the swapchain extension
// also provides it.
static_assert(VK_STRUCTURE_TYPE_DEVICE_GROUP_PRESENT_CAPABILITIES_KHR == 1000060007);
static_assert(VK_ERROR_OUT_OF_POOL_MEMORY == -1000069000);
static_assert(VK_ERROR_OUT_OF_POOL_MEMORY_KHR == VK_ERROR_OUT_OF_POOL_MEMORY);
// Plane 0 is given as bit position 4, so its value is 1 << 4 = 0x10.
static_assert(VK_IMAGE_ASPECT_COLOR_BIT == 0x1 && VK_IMAGE_ASPECT_PLANE_0_BIT == 0x10);
static_assert(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR == 0);
// The marker makes the enum need 31 value bits, which holds it at four bytes. For a type with a
// vendor suffix, the suffix goes after MAX_ENUM.
static_assert(VK_STRUCTURE_TYPE_MAX_ENUM == 0x7FFFFFFF);
static_assert(VK_IMAGE_ASPECT_FLAG_BITS_MAX_ENUM == 0x7FFFFFFF);
static_assert(VK_COLOR_SPACE_MAX_ENUM_KHR == 0x7FFFFFFF);
static_assert(sizeof(VkStructureType) == 4);

// 64-bit flags are plain 64-bit constants.
static_assert(sizeof(VkAccessFlags2) == 8 && sizeof(VkPipelineStageFlagBits2) == 8);
static_assert(VK_PIPELINE_STAGE_2_NONE == 0);
// This is bit 32, the first that a 32-bit flag type would lose.
static_assert(VK_ACCESS_2_SHADER_SAMPLED_READ_BIT == 0x100000000ull);
static_assert(VK_ACCESS_2_SHADER_SAMPLED_READ_BIT_KHR == VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
// The flag values are const objects, not enumerators, so decltype includes the const, which has to
// be removed before comparing.
static_assert(std::is_same_v<std::remove_cv_t<decltype(VK_ACCESS_2_NONE)>, VkAccessFlagBits2>);

// Extension guards and names.
static_assert(VK_KHR_swapchain == 1 && VK_KHR_display == 1 && VK_KHR_xcb_surface == 1);
// A comparison usable in static_assert, which strcmp is not guaranteed to be. The loop stops at
// the first difference or at the end of a, so the last test is true just when both strings end
// together: "ab" against "abc" compares the terminator with 'c' and fails.
constexpr bool same_text(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
static_assert(same_text(VK_KHR_SWAPCHAIN_EXTENSION_NAME, "VK_KHR_swapchain"));
static_assert(same_text(VK_EXT_ACQUIRE_XLIB_DISPLAY_EXTENSION_NAME, "VK_EXT_acquire_xlib_display"));

// Prototypes and function-pointer types agree, aliases included.
static_assert(std::is_same_v<decltype(&vkCreateInstance), PFN_vkCreateInstance>);
static_assert(std::is_same_v<decltype(&vkGetInstanceProcAddr), PFN_vkGetInstanceProcAddr>);
static_assert(std::is_same_v<decltype(&vkCmdDraw), PFN_vkCmdDraw>);
// The suffixed function is compared with the core pointer type on purpose: an alias must be
// callable through either.
static_assert(std::is_same_v<decltype(&vkGetPhysicalDeviceFeatures2KHR), PFN_vkGetPhysicalDeviceFeatures2>);
static_assert(std::is_same_v<decltype(&vkGetPhysicalDeviceDisplayPropertiesKHR), PFN_vkGetPhysicalDeviceDisplayPropertiesKHR>);
static_assert(std::is_same_v<decltype(&vkCreateXcbSurfaceKHR), PFN_vkCreateXcbSurfaceKHR>);
static_assert(std::is_same_v<decltype(&vkCreateXlibSurfaceKHR), PFN_vkCreateXlibSurfaceKHR>);
static_assert(std::is_same_v<decltype(&vkCreateWaylandSurfaceKHR), PFN_vkCreateWaylandSurfaceKHR>);
static_assert(std::is_same_v<decltype(&vkAcquireXlibDisplayEXT), PFN_vkAcquireXlibDisplayEXT>);
static_assert(std::is_same_v<PFN_vkAllocationFunction,
                             void* (*)(void*, size_t, size_t, VkSystemAllocationScope)>);

// Window-system members keep the native types.
static_assert(std::is_same_v<decltype(VkXcbSurfaceCreateInfoKHR::window), xcb_window_t>);
static_assert(std::is_same_v<decltype(VkXlibSurfaceCreateInfoKHR::window), Window>);
static_assert(std::is_same_v<decltype(VkWaylandSurfaceCreateInfoKHR::surface), wl_surface*>);

// Video std types.
static_assert(STD_VIDEO_H264_PROFILE_IDC_HIGH == 100);
static_assert(VK_STD_VULKAN_VIDEO_CODEC_H264_DECODE_SPEC_VERSION == VK_MAKE_VIDEO_STD_VERSION(1, 0, 0));
// The one-bit flags and their padding must share a single 32-bit word.
static_assert(sizeof(StdVideoH264SpsVuiFlags) == 4);

// The instance record's packed word: the custom index in the low 24 bits, the mask above it,
// as the acceleration-structure builders read it.
static int instance_bitfields_pack()
{
    VkAccelerationStructureInstanceKHR inst;
    // Clears every byte first, so the words compared below hold nothing but what the assignments
    // put there.
    std::memset(&inst, 0, sizeof(inst));
    inst.instanceCustomIndex = 0x123456;
    inst.mask = 0xAB;
    inst.instanceShaderBindingTableRecordOffset = 0xFEDCBA;
    inst.flags = VK_GEOMETRY_INSTANCE_FORCE_OPAQUE_BIT_KHR;
    inst.accelerationStructureReference = 0x1122334455667788ull;
    uint32_t words[2];
    uint64_t ref;
    // The two packed words follow the 48-byte transform and the 64-bit reference follows them at
    // byte 56. Copying the bytes out reads the layout as stored, without going through the
    // bit-fields being tested.
    std::memcpy(words, reinterpret_cast<const char*>(&inst) + sizeof(VkTransformMatrixKHR), sizeof(words));
    std::memcpy(&ref, reinterpret_cast<const char*>(&inst) + sizeof(VkTransformMatrixKHR) + 8, sizeof(ref));
    int failures = 0;
    // The mask 0xAB lands in bits 24 to 31 above the index 0x123456. The second word has the same
    // split, with the flags (4) above the offset: 0x04FEDCBA.
    failures += words[0] != 0xAB123456u;
    failures += words[1] != ((uint32_t{VK_GEOMETRY_INSTANCE_FORCE_OPAQUE_BIT_KHR} << 24) | 0xFEDCBAu);
    failures += ref != 0x1122334455667788ull;
    return failures;
}

int main()
{
    return instance_bitfields_pack() == 0 ? 0 : 1;
}
