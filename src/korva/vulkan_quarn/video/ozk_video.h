// Video sessions of the driver: the runtime's session followed by its eight memory bindings, the
// scratch memory each binding needs for a session's coded extent, and the video entry points that
// record no commands (capabilities, format properties, quality levels, sessions and their
// parameter objects).
#pragma once

#include <cstdint>

#include "vulkan/runtime/video/video_session.h"
#include "vulkan/vulkan.h"

struct ozk_device_memory_obj;

inline constexpr uint32_t OZK_VIDEO_MAX_BINDINGS = 8;
inline constexpr uint32_t OZK_VIDEO_DECODE_BINDINGS = 4;

struct ozk_video_mem_binding {
   ozk_device_memory_obj *memory; // null until bound
   uint64_t offset;
   uint64_t size;
};

// The encoder's rate control of a video coding scope: the mode, and from the first layer the
// average bitrate, the frame rate (the denominator never 0) and the P-frame QP bounds (0: none).
struct ozk_video_rate_control {
   uint32_t mode; // VkVideoEncodeRateControlModeFlagBitsKHR; 0: none given
   uint64_t average_bitrate;
   uint32_t frame_rate_numerator;
   uint32_t frame_rate_denominator;
   uint32_t min_qp;
   uint32_t max_qp;
};

struct ozk_video_session_obj {
   vk_video_session_obj vk;
   ozk_video_mem_binding bindings[OZK_VIDEO_MAX_BINDINGS];
};

inline ozk_video_session_obj *ozk_video_session_from_handle(VkVideoSessionKHR handle)
{
   return (ozk_video_session_obj *)vk_video_session_from_handle(handle);
}

// The driver's session parameters: the runtime's object, and for every H.264 picture-set key
// (bit sequence id x 256 + picture id) whether the driver changed a field of the set the
// application gave, which the encoded-parameters query reports as an override.
inline constexpr uint32_t OZK_VIDEO_H264_PPS_KEYS = 256 * 256;

struct ozk_video_params_obj {
   vk_video_params_obj vk;
   uint8_t pps_overridden[OZK_VIDEO_H264_PPS_KEYS / 8];
};

inline ozk_video_params_obj *ozk_video_params_from_handle(VkVideoSessionParametersKHR handle)
{
   return (ozk_video_params_obj *)vk_video_params_from_handle(handle);
}

// The size and alignment of one binding of a session.
struct ozk_video_binding_need {
   uint64_t size;
   uint64_t alignment;
};

// The number of bindings of a session: 4 for a decode session, 8 for an encode session.
uint32_t ozk_video_binding_count(const vk_video_session_obj *session);
// What binding index needs for a session whose coded extent is width x height.
ozk_video_binding_need ozk_video_binding_requirement(uint32_t index, uint32_t width,
                                                     uint32_t height);
// The profile check of the capability query and of session creation: H.264 decode or encode of
// 4:2:0 8-bit content in the Baseline, Main or High profile.
VkResult ozk_video_check_profile(const VkVideoProfileInfoKHR *profile);

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPhysicalDeviceVideoCapabilitiesKHR(
   VkPhysicalDevice physicalDevice, const VkVideoProfileInfoKHR *pVideoProfile,
   VkVideoCapabilitiesKHR *pCapabilities);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPhysicalDeviceVideoFormatPropertiesKHR(
   VkPhysicalDevice physicalDevice, const VkPhysicalDeviceVideoFormatInfoKHR *pVideoFormatInfo,
   uint32_t *pVideoFormatPropertyCount, VkVideoFormatPropertiesKHR *pVideoFormatProperties);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPhysicalDeviceVideoEncodeQualityLevelPropertiesKHR(
   VkPhysicalDevice physicalDevice,
   const VkPhysicalDeviceVideoEncodeQualityLevelInfoKHR *pQualityLevelInfo,
   VkVideoEncodeQualityLevelPropertiesKHR *pQualityLevelProperties);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateVideoSessionKHR(VkDevice device,
                                                         const VkVideoSessionCreateInfoKHR *pCreateInfo,
                                                         const VkAllocationCallbacks *pAllocator,
                                                         VkVideoSessionKHR *pVideoSession);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyVideoSessionKHR(VkDevice device, VkVideoSessionKHR videoSession,
                                                      const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetVideoSessionMemoryRequirementsKHR(
   VkDevice device, VkVideoSessionKHR videoSession, uint32_t *pMemoryRequirementsCount,
   VkVideoSessionMemoryRequirementsKHR *pMemoryRequirements);
VKAPI_ATTR VkResult VKAPI_CALL ozk_BindVideoSessionMemoryKHR(
   VkDevice device, VkVideoSessionKHR videoSession, uint32_t bindSessionMemoryInfoCount,
   const VkBindVideoSessionMemoryInfoKHR *pBindSessionMemoryInfos);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateVideoSessionParametersKHR(
   VkDevice device, const VkVideoSessionParametersCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkVideoSessionParametersKHR *pVideoSessionParameters);
VKAPI_ATTR VkResult VKAPI_CALL ozk_UpdateVideoSessionParametersKHR(
   VkDevice device, VkVideoSessionParametersKHR videoSessionParameters,
   const VkVideoSessionParametersUpdateInfoKHR *pUpdateInfo);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyVideoSessionParametersKHR(
   VkDevice device, VkVideoSessionParametersKHR videoSessionParameters,
   const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetEncodedVideoSessionParametersKHR(
   VkDevice device, const VkVideoEncodeSessionParametersGetInfoKHR *pVideoSessionParametersInfo,
   VkVideoEncodeSessionParametersFeedbackInfoKHR *pFeedbackInfo, size_t *pDataSize, void *pData);
