// Video sessions, their memory and parameter objects, and the physical device's video queries.
// The driver decodes and encodes H.264 of 4:2:0 8-bit content only: sessions and profiles of any
// other codec, chroma format or depth are refused where they enter.

#include "korva/vulkan_quarn/video/ozk_video.h"

#include <cstring>

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_device_memory.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/video/video_h264_write.h"

namespace {

// Answers the video capability queries and manages the objects a video application creates.
// ozk_video_check_profile guards both the capability query and session creation. A session's
// memory needs follow from its largest coded size, and the requirement query and the bind call use
// the same two functions for them, so the sizes reported are the sizes enforced. Parameter objects
// of encode sessions have their picture sets rewritten to match the encoder; the pps_overridden
// bits remember which sets changed, and ozk_GetEncodedVideoSessionParametersKHR reports them
// beside the written bytes.
constexpr const char kSource[] = __FILE__;

// A macro rather than a function so that __LINE__ names the line of the failing call.
#define ozk_video_report(obj, result, ...)                                                     \
   vk_report_result_error((obj), (result), kSource, __LINE__, __VA_ARGS__)

bool is_h264(uint32_t op)
{
   return op == VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR ||
          op == VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
}

// Divides instead of masking, so the alignment need not be a power of two, but it must not be 0.
// For example 7700 aligned to 128 gives 61 * 128 = 7808.
uint64_t align_up(uint64_t v, uint64_t a)
{
   return (v + a - 1) / a * a;
}

// The first H.264 profile structure of a profile's chain, or null.
const StdVideoH264ProfileIdc *h264_profile_idc(const VkVideoProfileInfoKHR *profile)
{
   // Any operation other than decode is looked up as encode, so the caller has to rule out other
   // codecs first, as ozk_video_check_profile does.
   if (profile->videoCodecOperation == VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR) {
      const auto *p = vk_chain_find<VkVideoDecodeH264ProfileInfoKHR>(
         profile->pNext, VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PROFILE_INFO_KHR);
      return p ? &p->stdProfileIdc : nullptr;
   }
   const auto *p = vk_chain_find<VkVideoEncodeH264ProfileInfoKHR>(
      profile->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR);
   return p ? &p->stdProfileIdc : nullptr;
}

void set_header_version(VkExtensionProperties *v, const char *name)
{
   memset(v->extensionName, 0, sizeof(v->extensionName));
   // Copying one byte less than the array holds, after clearing it, keeps the name terminated even
   // if it had to be cut.
   strncpy(v->extensionName, name, sizeof(v->extensionName) - 1);
   v->specVersion = VK_MAKE_VIDEO_STD_VERSION(1, 0, 0);
}

// Fills the base structure, then the decode structures the application chained to it. Structures
// of other types in the chain are left untouched.
void decode_capabilities(VkVideoCapabilitiesKHR *caps)
{
   caps->flags = VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR;
   caps->minBitstreamBufferOffsetAlignment = 32;
   caps->minBitstreamBufferSizeAlignment = 32;
   caps->pictureAccessGranularity = {16, 16};
   caps->minCodedExtent = {16, 16};
   // The decode programs at most 256 macroblock columns and 255 rows.
   caps->maxCodedExtent = {4096, 4080};
   // As many slots as active references: a picture may refer to every slot of the session.
   caps->maxDpbSlots = 16;
   caps->maxActiveReferencePictures = 16;
   set_header_version(&caps->stdHeaderVersion, VK_STD_VULKAN_VIDEO_CODEC_H264_DECODE_EXTENSION_NAME);
   bool decode = false, h264 = false;
   for (auto *s = (VkBaseOutStructure *)caps->pNext; s; s = s->pNext) {
      // The two flags limit the writes to the first structure of each type; a repeated one is
      // passed over. Coinciding DPB and output means the decoded picture is its own reference
      // image, which is why ozk_GetPhysicalDeviceVideoFormatPropertiesKHR gives both usages
      // together.
      if (s->sType == VK_STRUCTURE_TYPE_VIDEO_DECODE_CAPABILITIES_KHR && !decode) {
         ((VkVideoDecodeCapabilitiesKHR *)s)->flags =
            VK_VIDEO_DECODE_CAPABILITY_DPB_AND_OUTPUT_COINCIDE_BIT_KHR;
         decode = true;
      } else if (s->sType == VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_CAPABILITIES_KHR && !h264) {
         auto *c = (VkVideoDecodeH264CapabilitiesKHR *)s;
         c->maxLevelIdc = STD_VIDEO_H264_LEVEL_IDC_5_1;
         c->fieldOffsetGranularity = {0, 0};
         h264 = true;
      }
   }
}

// Works like decode_capabilities, with the encoder's own limits and chained structures. The
// bitstream alignments are much coarser than the decoder's: 4096 bytes against 32.
void encode_capabilities(VkVideoCapabilitiesKHR *caps)
{
   caps->flags = VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR;
   caps->minBitstreamBufferOffsetAlignment = 4096;
   caps->minBitstreamBufferSizeAlignment = 4096;
   caps->pictureAccessGranularity = {16, 16};
   caps->minCodedExtent = {16, 16};
   caps->maxCodedExtent = {4096, 4096};
   caps->maxDpbSlots = 16;
   // Two in total: one reference in list 0 and one in list 1, in step with the per-list counts
   // reported in the H.264 structure below and with the single reference per list that the slice
   // header writer codes.
   caps->maxActiveReferencePictures = 2;
   set_header_version(&caps->stdHeaderVersion, VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME);
   bool encode = false, refresh = false, h264 = false;
   for (auto *s = (VkBaseOutStructure *)caps->pNext; s; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_VIDEO_ENCODE_CAPABILITIES_KHR && !encode) {
         auto *c = (VkVideoEncodeCapabilitiesKHR *)s;
         c->flags = 0;
         c->rateControlModes = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DISABLED_BIT_KHR |
                               VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR |
                               VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR;
         c->maxRateControlLayers = 1;
         c->maxBitrate = 62500000;
         c->maxQualityLevels = 1;
         c->encodeInputPictureGranularity = {16, 16};
         c->supportedEncodeFeedbackFlags =
            VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BUFFER_OFFSET_BIT_KHR |
            VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR;
         encode = true;
      } else if (s->sType == VK_STRUCTURE_TYPE_VIDEO_ENCODE_INTRA_REFRESH_CAPABILITIES_KHR &&
                 !refresh) {
         auto *c = (VkVideoEncodeIntraRefreshCapabilitiesKHR *)s;
         c->intraRefreshModes = 0xf;
         c->maxIntraRefreshCycleDuration = 65536;
         c->maxIntraRefreshActiveReferencePictures = 1;
         c->partitionIndependentIntraRefreshRegions = VK_TRUE;
         c->nonRectangularIntraRefreshRegions = VK_TRUE;
         refresh = true;
      } else if (s->sType == VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_CAPABILITIES_KHR && !h264) {
         auto *c = (VkVideoEncodeH264CapabilitiesKHR *)s;
         // Each slice may have its own constant QP; ozk_h264_enc_slice_record turns it into the
         // slice's slice_qp_delta.
         c->flags = VK_VIDEO_ENCODE_H264_CAPABILITY_PER_SLICE_CONSTANT_QP_BIT_KHR;
         c->maxLevelIdc = STD_VIDEO_H264_LEVEL_IDC_4_1;
         c->maxSliceCount = 68;
         // ozk_h264_write_slice_nal writes exactly one active reference per list and no list
         // modification, so raising these counts needs a change there as well.
         c->maxPPictureL0ReferenceCount = 1;
         c->maxBPictureL0ReferenceCount = 1;
         c->maxL1ReferenceCount = 1;
         c->maxTemporalLayerCount = 1;
         c->expectDyadicTemporalLayerPattern = VK_FALSE;
         c->minQp = 0;
         c->maxQp = 51;
         c->prefersGopRemainingFrames = VK_FALSE;
         c->requiresGopRemainingFrames = VK_FALSE;
         c->stdSyntaxFlags = 0;
         h264 = true;
      }
   }
}

// An encode session's picture parameter sets describe what the engine codes, in every stored set,
// at creation and after every update: never the 8x8 transform, which the encoder does not use,
// and always the deblocking control in the slice headers, which turn off the filter the engine
// never runs (without it a decoder would filter pictures the encoder predicts from unfiltered).
// A set whose written fields this changes is marked overridden under its key; sets stored
// earlier were adjusted before and change nothing now, so their marks stay.
uint32_t pps_key(const StdVideoH264PictureParameterSet &pps)
{
   // The sequence set's id sits above the 8 bits of the picture set's id, so picture sets with
   // equal ids under different sequence sets keep separate marks.
   return (uint32_t)pps.seq_parameter_set_id << 8 | pps.pic_parameter_set_id;
}

// One bit per key, 8 keys to a byte: sequence set 1 with picture set 3 gives key 259, which is bit
// 3 of byte 32.
bool pps_overridden(const ozk_video_params_obj *params, const StdVideoH264PictureParameterSet &pps)
{
   const uint32_t key = pps_key(pps);
   return params->pps_overridden[key / 8] >> (key % 8) & 1;
}

void adjust_encode_pps(ozk_video_params_obj *params)
{
   // Decode sets stay as the application gave them, since they describe a stream that is already
   // coded.
   if (params->vk.op != VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR)
      return;
   // The 8x8 transform flag is part of a High-profile set only.
   const bool high = params->vk.h264_enc_or_dec.profile_idc == STD_VIDEO_H264_PROFILE_IDC_HIGH;
   for (uint32_t i = 0; i < params->vk.h264_enc_or_dec.std_pps_count; i++) {
      StdVideoH264PictureParameterSet &pps = params->vk.h264_enc_or_dec.std_pps[i].base;
      StdVideoH264PpsFlags &flags = pps.flags;
      // Has to be tested before the two assignments below, which erase the evidence. In a session
      // that is not High profile, a set with the transform flag on and deblocking control already
      // present is changed but not marked, because the flag would not be written anyway.
      if ((high && flags.transform_8x8_mode_flag) || !flags.deblocking_filter_control_present_flag) {
         const uint32_t key = pps_key(pps);
         params->pps_overridden[key / 8] |= (uint8_t)(1u << (key % 8));
      }
      flags.transform_8x8_mode_flag = 0;
      // ozk_h264_write_slice_nal writes disable_deblocking_filter_idc only under this flag; with
      // it clear, the "off" that ozk_h264_enc_slice_record puts into the record would not reach
      // the stream.
      flags.deblocking_filter_control_present_flag = 1;
   }
}

// The marks of the sets a new object takes from its template: the template's, except under the
// keys of the sets the creation gives itself, which replace the template's and are judged when
// they are adjusted.
void inherit_overrides(ozk_video_params_obj *params, const VkVideoSessionParametersCreateInfoKHR *info)
{
   // Without a template there are no marks to take over, and adjust_encode_pps alone decides.
   if (params->vk.op != VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR || !info->videoSessionParametersTemplate)
      return;
   const ozk_video_params_obj *templ = ozk_video_params_from_handle(info->videoSessionParametersTemplate);
   memcpy(params->pps_overridden, templ->pps_overridden, sizeof(params->pps_overridden));
   const auto *h264 = vk_chain_find<VkVideoEncodeH264SessionParametersCreateInfoKHR>(
      info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR);
   const VkVideoEncodeH264SessionParametersAddInfoKHR *add = h264 ? h264->pParametersAddInfo : nullptr;
   // A creation that adds no picture sets of its own keeps all of the template's marks.
   if (!add || !add->pStdPPSs)
      return;
   for (uint32_t i = 0; i < add->stdPPSCount; i++) {
      const uint32_t key = pps_key(add->pStdPPSs[i]);
      // adjust_encode_pps sets bits but does not clear them, so a stale one has to go here. If the
      // template's set 0/0 was overridden and the creation gives a 0/0 that needs no change, the
      // bit ends up clear and no override is reported.
      params->pps_overridden[key / 8] &= (uint8_t)~(1u << (key % 8));
   }
}

// The override feedback of an encoded-parameters query: whether a picture set the query writes
// was changed by the driver (sequence sets never are).
void write_override_feedback(VkVideoEncodeSessionParametersFeedbackInfoKHR *feedback, bool pps_overrides)
{
   // The feedback structure is optional for the caller.
   if (!feedback)
      return;
   feedback->hasOverrides = pps_overrides ? VK_TRUE : VK_FALSE;
   // The chain search returns a pointer to const, but this structure is an output the application
   // wants filled, so the cast is needed to write it.
   auto *h264 = const_cast<VkVideoEncodeH264SessionParametersFeedbackInfoKHR *>(
      vk_chain_find<VkVideoEncodeH264SessionParametersFeedbackInfoKHR>(
         feedback->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_FEEDBACK_INFO_KHR));
   if (h264) {
      h264->hasStdSPSOverrides = VK_FALSE;
      h264->hasStdPPSOverrides = pps_overrides ? VK_TRUE : VK_FALSE;
   }
}

} // namespace

// Sessions are either decode or encode, as the profile check admits nothing else, so the second
// value is the encoder's. The requirement query and the bind call both take their index range from
// here.
uint32_t ozk_video_binding_count(const vk_video_session_obj *session)
{
   return session->op == VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR ? OZK_VIDEO_DECODE_BINDINGS
                                                                       : OZK_VIDEO_MAX_BINDINGS;
}

// Sizes grow with the picture width for the row stores and with the macroblock count for the rest.
// At 1920x1080 there are 120 * 68 = 8160 macroblocks, so index 0 needs 7680 bytes, index 1 needs
// 30720, index 4 needs 130560 and index 7 needs 522240.
ozk_video_binding_need ozk_video_binding_requirement(uint32_t index, uint32_t width,
                                                     uint32_t height)
{
   // Both dimensions round up to whole macroblocks, so 1080 rows count as 68. The product is taken
   // in 64 bits, as are the sizes derived from it.
   const uint64_t w = width, mbs = (uint64_t)((width + 15) / 16) * ((height + 15) / 16);
   switch (index) {
   case 0: return {align_up(4 * w, 64), 64};   // intra row store
   case 1: return {align_up(w, 16) * 16, 64};  // deblocking-filter row store
   case 2:                                      // BSD/MPC row store
   case 3: return {align_up(8 * w, 128), 64};  // MPR row store
   case 4: return {mbs * 16, 64};
   case 5:
   case 6: return {mbs * 68, 64};
   case 7: return {mbs * 64, 4096};            // the encoder's motion-vector objects
   // An alignment of 0 must not reach ozk_BindVideoSessionMemoryKHR, which takes the offset modulo
   // it. A binding count raised past index 7 therefore needs a case of its own here.
   default: return {0, 0};
   }
}

// The checks run from operation to format to codec profile, and the result names the first
// mismatch. The operation comes first because h264_profile_idc tells only decode from encode.
VkResult ozk_video_check_profile(const VkVideoProfileInfoKHR *profile)
{
   if (!is_h264(profile->videoCodecOperation))
      return VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR;
   if (profile->chromaSubsampling != VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR ||
       profile->lumaBitDepth != VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR ||
       profile->chromaBitDepth != VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR)
      return VK_ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR;
   const StdVideoH264ProfileIdc *idc = h264_profile_idc(profile);
   // A chain without an H.264 profile structure passes; the profile is judged only when one is
   // given.
   if (idc && *idc != STD_VIDEO_H264_PROFILE_IDC_BASELINE &&
       *idc != STD_VIDEO_H264_PROFILE_IDC_MAIN && *idc != STD_VIDEO_H264_PROFILE_IDC_HIGH)
      return VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPhysicalDeviceVideoCapabilitiesKHR(
   VkPhysicalDevice, const VkVideoProfileInfoKHR *pVideoProfile,
   VkVideoCapabilitiesKHR *pCapabilities)
{
   // A refused profile leaves pCapabilities untouched. After this check the operation is H.264
   // decode or encode, so the plain else below is enough.
   const VkResult result = ozk_video_check_profile(pVideoProfile);
   if (result != VK_SUCCESS)
      return result;
   if (pVideoProfile->videoCodecOperation == VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR)
      decode_capabilities(pCapabilities);
   else
      encode_capabilities(pCapabilities);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPhysicalDeviceVideoFormatPropertiesKHR(
   VkPhysicalDevice, const VkPhysicalDeviceVideoFormatInfoKHR *pVideoFormatInfo,
   uint32_t *pVideoFormatPropertyCount, VkVideoFormatPropertiesKHR *pVideoFormatProperties)
{
   // The usual two-call query: without an output array only the count is returned, which is 1 as
   // there is a single format.
   if (!pVideoFormatProperties) {
      *pVideoFormatPropertyCount = 1;
      return VK_SUCCESS;
   }
   // With an array but no room in it, the one format cannot be delivered.
   if (*pVideoFormatPropertyCount == 0)
      return VK_INCOMPLETE;
   const VkImageUsageFlags dst = VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR;
   const VkImageUsageFlags dpb = VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR;
   VkImageUsageFlags usage = pVideoFormatInfo->imageUsage;
   // True as soon as either decode usage is asked for. A request for DPB alone comes back with
   // DPB, decode output, transfer source and sampled, since one image serves as both output and
   // reference. Other usages, such as those for encode, are returned as requested.
   if (((usage & dst) != 0) != ((usage & dpb) != 0) || (usage & dst))
      usage |= dst | dpb | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
   VkVideoFormatPropertiesKHR &p = *pVideoFormatProperties;
   p.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
   p.componentMapping = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                         VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
   // A mutable format allows views of a single plane, and extended usage allows the image usages
   // that only such a view's format supports.
   p.imageCreateFlags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT |
                        VK_IMAGE_CREATE_ALIAS_BIT;
   p.imageType = VK_IMAGE_TYPE_2D;
   p.imageTiling = VK_IMAGE_TILING_OPTIMAL;
   p.imageUsageFlags = usage;
   *pVideoFormatPropertyCount = 1;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPhysicalDeviceVideoEncodeQualityLevelPropertiesKHR(
   VkPhysicalDevice, const VkPhysicalDeviceVideoEncodeQualityLevelInfoKHR *pQualityLevelInfo,
   VkVideoEncodeQualityLevelPropertiesKHR *pQualityLevelProperties)
{
   // Stored before the operation is checked, so it is filled in on the error return as well.
   pQualityLevelProperties->preferredRateControlMode =
      VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR;
   if (pQualityLevelInfo->pVideoProfile->videoCodecOperation !=
       VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR)
      return VK_ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR;
   for (auto *s = (VkBaseOutStructure *)pQualityLevelProperties->pNext; s; s = s->pNext) {
      // Only the first H.264 structure of the chain is filled; the break below ends the walk
      // there.
      if (s->sType != VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_QUALITY_LEVEL_PROPERTIES_KHR)
         continue;
      auto *q = (VkVideoEncodeH264QualityLevelPropertiesKHR *)s;
      q->preferredGopFrameCount = 60;
      q->preferredIdrPeriod = 60;
      // The same QP for I, P and B pictures. With a pic_init_qp_minus26 of 0 it makes
      // ozk_h264_enc_slice_record compute a slice_qp_delta of 26 - 26 - 0 = 0.
      q->preferredConstantQp = {26, 26, 26};
      q->preferredMaxL0ReferenceCount = 0;
      q->preferredMaxL1ReferenceCount = 0;
      // False prefers CAVLC over CABAC.
      q->preferredStdEntropyCodingModeFlag = VK_FALSE;
      break;
   }
   return VK_SUCCESS;
}

// The handle is written only once everything has succeeded; each failure path returns with nothing
// left allocated by this function.
VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateVideoSessionKHR(VkDevice _device,
                                                         const VkVideoSessionCreateInfoKHR *pCreateInfo,
                                                         const VkAllocationCallbacks *pAllocator,
                                                         VkVideoSessionKHR *pVideoSession)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   // Only what the video engine decodes or encodes makes a session.
   const VkResult supported = ozk_video_check_profile(pCreateInfo->pVideoProfile);
   if (supported != VK_SUCCESS)
      return ozk_video_report(&device->vk, supported, "video profile not supported");
   // The application's allocator wins over the device's. ozk_DestroyVideoSessionKHR makes the same
   // choice, so that memory goes back to where it came from.
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &device->vk.alloc;
   // Zeroed memory leaves the bindings without memory until ozk_BindVideoSessionMemoryKHR fills
   // them.
   auto *session = (ozk_video_session_obj *)vk_zalloc(alloc, sizeof(ozk_video_session_obj), 8,
                                                      VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!session)
      return ozk_video_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   const VkResult result = vk_video_session_init(&device->vk, &session->vk, pCreateInfo);
   if (result != VK_SUCCESS) {
      // The session was not initialised, so it is freed directly, without vk_video_session_finish.
      vk_free(alloc, session);
      return result;
   }
   session->vk.base.client_visible = 1;
   *pVideoSession = vk_obj_to_handle<VkVideoSessionKHR>(&session->vk);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyVideoSessionKHR(VkDevice _device, VkVideoSessionKHR videoSession,
                                                      const VkAllocationCallbacks *pAllocator)
{
   // Destroying a null handle is allowed and does nothing.
   if (!videoSession)
      return;
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   ozk_video_session_obj *session = ozk_video_session_from_handle(videoSession);
   // No queued work may still use the session's scratch memory.
   vk_generic_DeviceWaitIdle(_device);
   // Follows the wait and precedes the free: the runtime part lies inside the memory released
   // next.
   vk_video_session_finish(&session->vk);
   vk_free(pAllocator ? pAllocator : &device->vk.alloc, session);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetVideoSessionMemoryRequirementsKHR(
   VkDevice _device, VkVideoSessionKHR videoSession, uint32_t *pMemoryRequirementsCount,
   VkVideoSessionMemoryRequirementsKHR *pMemoryRequirements)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   const ozk_video_session_obj *session = ozk_video_session_from_handle(videoSession);
   // The count depends on the session's operation, so a decode session is not asked for the memory
   // that only the encoder uses.
   const uint32_t count = ozk_video_binding_count(&session->vk);
   if (!pMemoryRequirements) {
      *pMemoryRequirementsCount = count;
      return VK_SUCCESS;
   }
   const uint32_t types = device->physical->memory.type_count;
   // Every memory type of the device is acceptable; 3 types give the mask 0b111. A shift by 32
   // would be undefined, hence the separate case.
   const uint32_t type_bits = types >= 32 ? ~0u : (1u << types) - 1;
   // A short array receives the first entries and VK_INCOMPLETE, the array's real count being
   // available from a call without an array.
   const uint32_t n = *pMemoryRequirementsCount < count ? *pMemoryRequirementsCount : count;
   for (uint32_t i = 0; i < n; i++) {
      // Sized for the largest picture the session may code, so memory bound once serves smaller
      // pictures too.
      const ozk_video_binding_need need = ozk_video_binding_requirement(
         i, session->vk.max_coded.width, session->vk.max_coded.height);
      pMemoryRequirements[i].memoryBindIndex = i;
      pMemoryRequirements[i].memoryRequirements.size = need.size;
      pMemoryRequirements[i].memoryRequirements.alignment = need.alignment;
      pMemoryRequirements[i].memoryRequirements.memoryTypeBits = type_bits;
   }
   *pMemoryRequirementsCount = n;
   return n < count ? VK_INCOMPLETE : VK_SUCCESS;
}

// Each binding is checked against what the session needs of it and against the memory it names:
// an index the session does not have is skipped, and a binding that is too small, misaligned or
// runs past its memory is refused, leaving that binding as it was.
VKAPI_ATTR VkResult VKAPI_CALL ozk_BindVideoSessionMemoryKHR(
   VkDevice _device, VkVideoSessionKHR videoSession, uint32_t bindSessionMemoryInfoCount,
   const VkBindVideoSessionMemoryInfoKHR *pBindSessionMemoryInfos)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   ozk_video_session_obj *session = ozk_video_session_from_handle(videoSession);
   const uint32_t count = ozk_video_binding_count(&session->vk);
   VkResult result = VK_SUCCESS;
   // A refused binding does not stop the loop: the others in the same call are still stored, and
   // the error is returned at the end. If an index appears twice, the last entry that passes wins.
   for (uint32_t i = 0; i < bindSessionMemoryInfoCount; i++) {
      const VkBindVideoSessionMemoryInfoKHR &b = pBindSessionMemoryInfos[i];
      // Must stay ahead of the requirement lookup and the store, as it bounds the index into the
      // session's bindings.
      if (b.memoryBindIndex >= count)
         continue;
      auto *memory = vk_obj_from_handle<ozk_device_memory_obj>(b.memory);
      const ozk_video_binding_need need = ozk_video_binding_requirement(
         b.memoryBindIndex, session->vk.max_coded.width, session->vk.max_coded.height);
      // A memory object without a buffer counts as 0 bytes, so it cannot satisfy a binding that
      // needs any.
      const uint64_t memory_size = memory && memory->bo ? memory->bo->size : 0;
      // The offset is compared with the memory's size before it is subtracted from it, which keeps
      // the unsigned difference from wrapping. With 65536 bytes of memory, an offset of 61440
      // leaves 4096, so a binding of 8192 is refused.
      if (!memory || b.memorySize < need.size || b.memoryOffset % need.alignment ||
          b.memoryOffset > memory_size || b.memorySize > memory_size - b.memoryOffset) {
         result = ozk_video_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                   "video session binding %u: %llu bytes at %llu do not hold the "
                                   "%llu bytes it needs",
                                   b.memoryBindIndex, (unsigned long long)b.memorySize,
                                   (unsigned long long)b.memoryOffset,
                                   (unsigned long long)need.size);
         continue;
      }
      session->bindings[b.memoryBindIndex] = {memory, b.memoryOffset, b.memorySize};
   }
   return result;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateVideoSessionParametersKHR(
   VkDevice _device, const VkVideoSessionParametersCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkVideoSessionParametersKHR *pVideoSessionParameters)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   // The runtime allocates the size passed here, which makes room for the driver's own fields; the
   // cast relies on the runtime object lying at the start of ozk_video_params_obj.
   auto *params = (ozk_video_params_obj *)vk_video_params_create(&device->vk, pCreateInfo, pAllocator,
                                                                 sizeof(ozk_video_params_obj));
   if (!params)
      return ozk_video_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   // Inheriting comes first: it clears the marks of the sets given at creation, which the
   // adjustment may then set. In the other order, marks just set would be lost.
   inherit_overrides(params, pCreateInfo);
   adjust_encode_pps(params);
   params->vk.base.client_visible = 1;
   *pVideoSessionParameters = vk_obj_to_handle<VkVideoSessionParametersKHR>(params);
   return VK_SUCCESS;
}

// Stored sets may grow here, so the encode adjustment is repeated over all of them. It runs
// whatever the update returned, which does no harm because a set already adjusted is not changed
// again.
VKAPI_ATTR VkResult VKAPI_CALL ozk_UpdateVideoSessionParametersKHR(
   VkDevice, VkVideoSessionParametersKHR videoSessionParameters,
   const VkVideoSessionParametersUpdateInfoKHR *pUpdateInfo)
{
   ozk_video_params_obj *params = ozk_video_params_from_handle(videoSessionParameters);
   const VkResult result = vk_video_params_update(&params->vk, pUpdateInfo);
   adjust_encode_pps(params); // sets added by the update too
   return result;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyVideoSessionParametersKHR(
   VkDevice _device, VkVideoSessionParametersKHR videoSessionParameters,
   const VkAllocationCallbacks *pAllocator)
{
   // As with sessions, a null handle is ignored.
   if (!videoSessionParameters)
      return;
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   vk_video_params_destroy(&device->vk, pAllocator, vk_video_params_from_handle(videoSessionParameters));
}

// Writes the requested sequence set and then the picture set as one run of bytes, or only their
// total size when pData is null. The feedback is filled in either case.
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetEncodedVideoSessionParametersKHR(
   VkDevice, const VkVideoEncodeSessionParametersGetInfoKHR *pVideoSessionParametersInfo,
   VkVideoEncodeSessionParametersFeedbackInfoKHR *pFeedbackInfo, size_t *pDataSize, void *pData)
{
   const ozk_video_params_obj *driver_params =
      ozk_video_params_from_handle(pVideoSessionParametersInfo->videoSessionParameters);
   const vk_video_params_obj *params = &driver_params->vk;
   // Only encode parameters have an encoded form; for a decode object the answer is a success with
   // 0 bytes.
   if (params->op != VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR) {
      write_override_feedback(pFeedbackInfo, false);
      *pDataSize = 0;
      return VK_SUCCESS;
   }
   const auto *get = vk_chain_find<VkVideoEncodeH264SessionParametersGetInfoKHR>(
      pVideoSessionParametersInfo->pNext,
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_GET_INFO_KHR);
   // Without the H.264 structure nothing says which sets are wanted, so again nothing is written.
   if (!get) {
      write_override_feedback(pFeedbackInfo, false);
      *pDataSize = 0;
      return VK_SUCCESS;
   }
   bool pps_overrides = false;
   // Overrides count only if the picture set is requested, and only for the set with the requested
   // id. A query for the sequence set alone reports none.
   if (get->writeStdPPS) {
      for (uint32_t i = 0; i < params->h264_enc_or_dec.std_pps_count; i++) {
         const StdVideoH264PictureParameterSet &pps = params->h264_enc_or_dec.std_pps[i].base;
         if (pps.pic_parameter_set_id == get->stdPPSId && pps_overridden(driver_params, pps))
            pps_overrides = true;
      }
   }
   // Done before any bytes are written, so the feedback is valid even when the call ends with
   // VK_INCOMPLETE.
   write_override_feedback(pFeedbackInfo, pps_overrides);
   auto *out = (uint8_t *)pData;
   // The writers take a 32-bit capacity, so a larger size_t is cut to UINT32_MAX instead of losing
   // its upper bits.
   const uint32_t capacity = out ? (uint32_t)(*pDataSize < UINT32_MAX ? *pDataSize : UINT32_MAX) : 0;
   const auto &h = params->h264_enc_or_dec;
   uint32_t sps_bytes = 0, pps_bytes = 0;
   if (get->writeStdSPS) {
      for (uint32_t i = 0; i < h.std_sps_count; i++) {
         if (h.std_sps[i].base.seq_parameter_set_id != get->stdSPSId)
            continue;
         const VkResult r = vk_video_h264_write_sps(&h.std_sps[i].base, capacity, &sps_bytes, out);
         if (r != VK_SUCCESS)
            return r;
      }
   }
   if (get->writeStdPPS) {
      const bool high = h.profile_idc == STD_VIDEO_H264_PROFILE_IDC_HIGH;
      // The picture set goes right behind the sequence set: with a capacity of 100 and 30 bytes
      // used, it starts at byte 30 with 70 left. The comparison keeps the remainder from wrapping
      // below 0.
      const uint32_t left = capacity > sps_bytes ? capacity - sps_bytes : 0;
      for (uint32_t i = 0; i < h.std_pps_count; i++) {
         if (h.std_pps[i].base.pic_parameter_set_id != get->stdPPSId)
            continue;
         // The profile is passed on because the 8x8 transform part of a picture set belongs to
         // High profile only. With no room left the output pointer is null, as in a size query.
         const VkResult r = vk_video_h264_write_pps(&h.std_pps[i].base, high, left, &pps_bytes,
                                                    out && left ? out + sps_bytes : nullptr);
         if (r != VK_SUCCESS)
            return r;
      }
   }
   const uint64_t total = (uint64_t)sps_bytes + pps_bytes;
   // When both sets do not fit, the reported size is 0, so the caller must not use whatever part
   // already reached the buffer.
   if (out && *pDataSize < total) {
      *pDataSize = 0;
      return VK_INCOMPLETE;
   }
   *pDataSize = (size_t)total;
   return VK_SUCCESS;
}
