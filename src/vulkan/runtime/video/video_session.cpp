// Video sessions, and session parameters with deep copies of the standard parameter sets.
#include "vulkan/runtime/video/video_session.h"

#include <cstring>

#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"

namespace {

// T and type are given separately, so each call has to name a structure together with its own
// sType value; nothing here checks that they match.
template <typename T> const T *find(const void *chain, VkStructureType type) { return vk_chain_find<T>(chain, type); }

// Decode and encode share one storage layout for the sets, so most code asks for the codec and not
// for the direction.
bool is_h264(uint32_t op)
{
   return op == VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR || op == VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
}
bool is_h265(uint32_t op)
{
   return op == VK_VIDEO_CODEC_OPERATION_DECODE_H265_BIT_KHR || op == VK_VIDEO_CODEC_OPERATION_ENCODE_H265_BIT_KHR;
}
bool is_av1(uint32_t op)
{
   return op == VK_VIDEO_CODEC_OPERATION_DECODE_AV1_BIT_KHR || op == VK_VIDEO_CODEC_OPERATION_ENCODE_AV1_BIT_KHR;
}

// Collects the encode settings from two chains: usage and the RGB conversion switch hang off the
// video profile, while intra refresh and the conversion details hang off the session create info.
// A structure that is not found leaves its fields of the session untouched.
void init_encode_session(vk_video_session_obj *s, const VkVideoSessionCreateInfoKHR *info)
{
   const VkVideoProfileInfoKHR *profile = info->pVideoProfile;
   if (auto *usage = find<VkVideoEncodeUsageInfoKHR>(profile->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_USAGE_INFO_KHR)) {
      s->enc_usage.video_usage_hints = usage->videoUsageHints;
      s->enc_usage.video_content_hints = usage->videoContentHints;
      s->enc_usage.tuning_mode = usage->tuningMode;
   }
   if (auto *refresh = find<VkVideoEncodeSessionIntraRefreshCreateInfoKHR>(
          info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_INTRA_REFRESH_CREATE_INFO_KHR))
      s->intra_refresh_mode = refresh->intraRefreshMode;
   auto *rgb = find<VkVideoEncodeProfileRgbConversionInfoVALVE>(
      profile->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_PROFILE_RGB_CONVERSION_INFO_VALVE);
   // The conversion details are read just when the profile asks for the conversion; otherwise a
   // details structure in the chain is ignored.
   if (rgb && rgb->performEncodeRgbConversion) {
      s->rgb_conv.enabled = 1;
      if (auto *conv = find<VkVideoEncodeSessionRgbConversionCreateInfoVALVE>(
             info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_RGB_CONVERSION_CREATE_INFO_VALVE)) {
         s->rgb_conv.rgb_model = conv->rgbModel;
         s->rgb_conv.rgb_range = conv->rgbRange;
         s->rgb_conv.x_chroma_offset = conv->xChromaOffset;
         s->rgb_conv.y_chroma_offset = conv->yChromaOffset;
      }
   }
}

// The standard profile from the codec's profile structure (a missing one leaves 0).
template <typename T, typename M> uint32_t profile_of(const void *chain, VkStructureType type, M T::*member)
{
   // The member pointer lets one helper read enum fields and the film-grain boolean alike, all
   // returned as uint32_t.
   const T *p = find<T>(chain, type);
   return p ? (uint32_t)(p->*member) : 0;
}

// Deep copies. Each returns the copy with its pointers redirected to the record, or cleared where
// nothing was copied.

void copy_h264_sps(vk_video_h264_sps_rec *rec, const StdVideoH264SequenceParameterSet *src)
{
   // Clears the storage of optional parts as well, so those that are not copied read as zero. For
   // this reason src must not lie inside rec.
   memset(rec, 0, sizeof(*rec));
   rec->base = *src;
   StdVideoH264SequenceParameterSet &s = rec->base;
   // The struct copy above brought in the caller's pointers, which may dangle once the call
   // returns. They are cleared first and set again just for parts that get copied, so a non-null
   // pointer in a stored set leads into its own record.
   s.pOffsetForRefFrame = nullptr;
   s.pScalingLists = nullptr;
   s.pSequenceParameterSetVui = nullptr;
   if (src->num_ref_frames_in_pic_order_cnt_cycle && src->pOffsetForRefFrame) {
      // The count is in entries and the copy in bytes: 3 offsets copy 12 bytes.
      memcpy(rec->offsets_for_ref_frame, src->pOffsetForRefFrame,
             src->num_ref_frames_in_pic_order_cnt_cycle * sizeof(int32_t));
      s.pOffsetForRefFrame = rec->offsets_for_ref_frame;
   }
   if (src->flags.seq_scaling_matrix_present_flag && src->pScalingLists) {
      rec->scaling_lists = *src->pScalingLists;
      s.pScalingLists = &rec->scaling_lists;
   }
   // Both the flag and the pointer are required, since the pointer may be meaningless while the
   // flag is clear.
   if (src->flags.vui_parameters_present_flag && src->pSequenceParameterSetVui) {
      rec->vui = *src->pSequenceParameterSetVui;
      // The VUI copy carries a caller's pointer of its own, so the same clear-then-redirect step
      // is repeated one level down.
      rec->vui.pHrdParameters = nullptr;
      if (src->pSequenceParameterSetVui->pHrdParameters) {
         rec->hrd = *src->pSequenceParameterSetVui->pHrdParameters;
         rec->vui.pHrdParameters = &rec->hrd;
      }
      s.pSequenceParameterSetVui = &rec->vui;
   }
}

// As with the SPS, the finished record points into itself. Copying a record with a plain
// assignment would leave the new one pointing into the old; copy_set() must be used instead.
void copy_h264_pps(vk_video_h264_pps_rec *rec, const StdVideoH264PictureParameterSet *src)
{
   memset(rec, 0, sizeof(*rec));
   rec->base = *src;
   rec->base.pScalingLists = nullptr;
   if (src->flags.pic_scaling_matrix_present_flag && src->pScalingLists) {
      rec->scaling_lists = *src->pScalingLists;
      rec->base.pScalingLists = &rec->scaling_lists;
   }
}

// A sub-structure that the record always points at: copied when given, zero otherwise.
template <typename T> const T *always(T *storage, const T *src)
{
   // Without a source the storage keeps its present content, which is zero because the callers
   // clear the whole record first.
   if (src)
      *storage = *src;
   return storage;
}

// An H.265 HRD record with its two sub-layer records.
const StdVideoH265HrdParameters *copy_h265_hrd(StdVideoH265HrdParameters *hrd, StdVideoH265SubLayerHrdParameters *nal,
                                               StdVideoH265SubLayerHrdParameters *vcl,
                                               const StdVideoH265HrdParameters *src)
{
   // A missing HRD stays a null pointer, unlike the parts handled by always(), so readers have to
   // test for it.
   if (!src)
      return nullptr;
   *hrd = *src;
   // The two sub-layer pointers are handled separately: either can be absent while the other is
   // copied.
   hrd->pSubLayerHrdParametersNal = nullptr;
   hrd->pSubLayerHrdParametersVcl = nullptr;
   if (src->pSubLayerHrdParametersNal) {
      *nal = *src->pSubLayerHrdParametersNal;
      hrd->pSubLayerHrdParametersNal = nal;
   }
   if (src->pSubLayerHrdParametersVcl) {
      *vcl = *src->pSubLayerHrdParametersVcl;
      hrd->pSubLayerHrdParametersVcl = vcl;
   }
   return hrd;
}

// The decoded-picture-buffer and profile-tier-level pointers of the stored VPS are never null,
// even if the caller gave none; the HRD pointer can be.
void copy_h265_vps(vk_video_h265_vps_rec *rec, const StdVideoH265VideoParameterSet *src)
{
   memset(rec, 0, sizeof(*rec));
   rec->base = *src;
   rec->base.pDecPicBufMgr = always(&rec->dec_pic_buf_mgr, src->pDecPicBufMgr);
   rec->base.pProfileTierLevel = always(&rec->tier_level, src->pProfileTierLevel);
   rec->base.pHrdParameters = copy_h265_hrd(&rec->hrd, &rec->hrd_nal, &rec->hrd_vcl, src->pHrdParameters);
}

// Mixes three policies: some parts are pointed at in every case and read as zero when missing,
// scaling lists and palette entries need their flag and pointer, and the VUI needs its pointer
// alone.
void copy_h265_sps(vk_video_h265_sps_rec *rec, const StdVideoH265SequenceParameterSet *src)
{
   memset(rec, 0, sizeof(*rec));
   rec->base = *src;
   StdVideoH265SequenceParameterSet &s = rec->base;
   s.pProfileTierLevel = always(&rec->tier_level, src->pProfileTierLevel);
   s.pDecPicBufMgr = always(&rec->dec_pic_buf_mgr, src->pDecPicBufMgr);
   if (src->pShortTermRefPicSet) {
      uint32_t n = src->num_short_term_ref_pic_sets;
      // Limits the copy to the maximum that the standard allows, so a count of 70 copies 64
      // entries.
      if (n > STD_VIDEO_H265_MAX_SHORT_TERM_REF_PIC_SETS)
         n = STD_VIDEO_H265_MAX_SHORT_TERM_REF_PIC_SETS;
      memcpy(rec->short_term_ref_pic_set, src->pShortTermRefPicSet, n * sizeof(StdVideoH265ShortTermRefPicSet));
   }
   // Set even when the caller passed no sets, in which case the array reads as zeros.
   s.pShortTermRefPicSet = rec->short_term_ref_pic_set;
   s.pLongTermRefPicsSps = always(&rec->long_term_ref_pics_sps, src->pLongTermRefPicsSps);
   s.pScalingLists = nullptr;
   if (src->flags.sps_scaling_list_data_present_flag && src->pScalingLists) {
      rec->scaling_lists = *src->pScalingLists;
      s.pScalingLists = &rec->scaling_lists;
   }
   s.pSequenceParameterSetVui = nullptr;
   if (src->pSequenceParameterSetVui) {
      rec->vui = *src->pSequenceParameterSetVui;
      // The SPS record has one HRD with its sub-layer storage, and the VUI is what refers to it,
      // so the VUI's pointer is redirected before the VUI itself is published.
      rec->vui.pHrdParameters =
         copy_h265_hrd(&rec->hrd, &rec->hrd_nal, &rec->hrd_vcl, src->pSequenceParameterSetVui->pHrdParameters);
      s.pSequenceParameterSetVui = &rec->vui;
   }
   s.pPredictorPaletteEntries = nullptr;
   if (src->flags.sps_palette_predictor_initializers_present_flag && src->pPredictorPaletteEntries) {
      rec->palette_entries = *src->pPredictorPaletteEntries;
      s.pPredictorPaletteEntries = &rec->palette_entries;
   }
}

// Scaling lists and palette entries are each kept when flag and pointer agree; otherwise the
// stored pointer is null.
void copy_h265_pps(vk_video_h265_pps_rec *rec, const StdVideoH265PictureParameterSet *src)
{
   memset(rec, 0, sizeof(*rec));
   rec->base = *src;
   rec->base.pScalingLists = nullptr;
   rec->base.pPredictorPaletteEntries = nullptr;
   if (src->flags.pps_scaling_list_data_present_flag && src->pScalingLists) {
      rec->scaling_lists = *src->pScalingLists;
      rec->base.pScalingLists = &rec->scaling_lists;
   }
   if (src->flags.pps_palette_predictor_initializers_present_flag && src->pPredictorPaletteEntries) {
      rec->palette_entries = *src->pPredictorPaletteEntries;
      rec->base.pPredictorPaletteEntries = &rec->palette_entries;
   }
}

// An AV1 parameters object holds one sequence header, so this record needs no key and no array.
// Both sub-structures can be read without a null test.
void copy_av1_seq(vk_video_av1_seq_rec *rec, const StdVideoAV1SequenceHeader *src)
{
   memset(rec, 0, sizeof(*rec));
   rec->base = *src;
   rec->base.pColorConfig = always(&rec->color_config, src->pColorConfig);
   rec->base.pTimingInfo = always(&rec->timing_info, src->pTimingInfo);
}

// The keys of the standards: an H.264 PPS belongs to its SPS, an H.265 SPS to its VPS and an
// H.265 PPS to its SPS and VPS.
uint32_t key_of(const StdVideoH264SequenceParameterSet &s) { return s.seq_parameter_set_id; }
// The owning SPS id sits above the PPS id, so equal PPS ids under different SPSs are different
// sets: SPS 2 with PPS 5 gives 0x205.
uint32_t key_of(const StdVideoH264PictureParameterSet &p)
{
   return (uint32_t)p.seq_parameter_set_id << 8 | p.pic_parameter_set_id;
}
uint32_t key_of(const StdVideoH265VideoParameterSet &v) { return v.vps_video_parameter_set_id; }
uint32_t key_of(const StdVideoH265SequenceParameterSet &s)
{
   return (uint32_t)s.sps_video_parameter_set_id << 8 | s.sps_seq_parameter_set_id;
}
// One byte for each id, outermost owner highest: VPS 1, SPS 2, PPS 3 gives 0x010203. The find
// functions must build their keys in the same layout.
uint32_t key_of(const StdVideoH265PictureParameterSet &p)
{
   return (uint32_t)p.sps_video_parameter_set_id << 16 | (uint32_t)p.pps_seq_parameter_set_id << 8 |
          p.pps_pic_parameter_set_id;
}

// These overloads give the five copy functions one name, so that set_array can pick the right one
// from its record type.
void copy_set(vk_video_h264_sps_rec *r, const StdVideoH264SequenceParameterSet *s) { copy_h264_sps(r, s); }
void copy_set(vk_video_h264_pps_rec *r, const StdVideoH264PictureParameterSet *s) { copy_h264_pps(r, s); }
void copy_set(vk_video_h265_vps_rec *r, const StdVideoH265VideoParameterSet *s) { copy_h265_vps(r, s); }
void copy_set(vk_video_h265_sps_rec *r, const StdVideoH265SequenceParameterSet *s) { copy_h265_sps(r, s); }
void copy_set(vk_video_h265_pps_rec *r, const StdVideoH265PictureParameterSet *s) { copy_h265_pps(r, s); }

// One array of stored sets with its count and maximum.
template <typename Rec> struct set_array {
   // A view and not an owner: the array and its count belong to a parameters object. The count is
   // held by pointer so that adding through a temporary view still updates that object.
   Rec *recs;
   uint32_t *count;
   uint32_t max;

   // Scans from the front, so the set with the lowest index is returned if a key occurs twice.
   // With a count of zero recs is not touched and may be null.
   Rec *find(uint32_t key) const
   {
      for (uint32_t i = 0; i < *count; i++)
         if (key_of(recs[i].base) == key)
            return &recs[i];
      return nullptr;
   }

   // Add-or-replace (replace true) or add-if-absent; false when a new set finds no room.
   template <typename Std> bool add(const Std *src, bool replace)
   {
      // A match is looked for before the room check, so replacing or keeping an existing set
      // succeeds even in a full array.
      Rec *same = find(key_of(*src));
      if (same) {
         if (replace)
            copy_set(same, src);
         return true;
      }
      if (*count >= max)
         return false;
      // The count is raised after the copy, so it covers complete records.
      copy_set(&recs[*count], src);
      ++*count;
      return true;
   }

   // Appends every set after the stored ones; the check cannot wrap however large n is.
   template <typename Std> VkResult append(const Std *srcs, uint32_t n)
   {
      // The first test keeps max - *count from wrapping. With a maximum of 4 and 3 stored, n = 2
      // exceeds the 1 free place and is refused before anything is copied, so an array takes
      // either all the new sets or none.
      if (*count > max || n > max - *count)
         return VK_ERROR_TOO_MANY_OBJECTS;
      for (uint32_t i = 0; i < n; i++)
         copy_set(&recs[(*count)++], &srcs[i]);
      return VK_SUCCESS;
   }
};

// Merges the sets given at creation with those of a template. The given ones go in first and
// replace earlier ones of the same key; template sets then fill in keys that are still absent.
// With room for 2, a new set 0 and a template holding 0 and 1, the result is the new 0 and the
// template's 1.
template <typename Rec> bool fill(set_array<Rec> a, const decltype(Rec::base) *add, uint32_t add_count,
                                  set_array<Rec> template_sets)
{
   for (uint32_t i = 0; i < add_count; i++)
      if (!a.add(&add[i], true))
         return false;
   // recs is tested first because no_template() has a null count pointer. Template records pass
   // through the same deep copy, so the new object keeps no pointer into the template.
   for (uint32_t i = 0; template_sets.recs && i < *template_sets.count; i++)
      if (!a.add(&template_sets.recs[i].base, false))
         return false;
   return true;
}

// Creation and destruction both choose the allocator here, so a caller that passes the same
// argument to both gets its arrays freed by the allocator that made them.
const VkAllocationCallbacks *array_alloc(vk_device_obj *device, const VkAllocationCallbacks *alloc)
{
   return alloc ? alloc : &device->alloc;
}

template <typename Rec> bool alloc_array(const VkAllocationCallbacks *alloc, Rec **out, uint32_t count)
{
   // A zero maximum is an empty array, not a failure.
   if (count == 0)
      return true;
   *out = (Rec *)vk_zalloc(alloc, sizeof(Rec) * (size_t)count, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   // A successful allocation is zeroed and holds no sets yet; the counts start at zero because the
   // whole parameters object is zeroed.
   return *out != nullptr;
}

// Builds the view from the object's current fields, so it has to be made after the maximum is set
// and the array allocated. A view made earlier would keep the old pointer and maximum.
auto h264_sps(vk_video_params_obj *p)
{
   auto &h = p->h264_enc_or_dec;
   return set_array<vk_video_h264_sps_rec>{h.std_sps, &h.std_sps_count, h.max_std_sps_count};
}
auto h264_pps(vk_video_params_obj *p)
{
   auto &h = p->h264_enc_or_dec;
   return set_array<vk_video_h264_pps_rec>{h.std_pps, &h.std_pps_count, h.max_std_pps_count};
}
auto h265_vps(vk_video_params_obj *p)
{
   auto &h = p->h265_enc_or_dec;
   return set_array<vk_video_h265_vps_rec>{h.std_vps, &h.std_vps_count, h.max_std_vps_count};
}
auto h265_sps(vk_video_params_obj *p)
{
   auto &h = p->h265_enc_or_dec;
   return set_array<vk_video_h265_sps_rec>{h.std_sps, &h.std_sps_count, h.max_std_sps_count};
}
auto h265_pps(vk_video_params_obj *p)
{
   auto &h = p->h265_enc_or_dec;
   return set_array<vk_video_h265_pps_rec>{h.std_pps, &h.std_pps_count, h.max_std_pps_count};
}
// Stands for the absence of a template. Its count pointer is null, so find(), add() and append()
// must not be called on it.
template <typename Rec> set_array<Rec> no_template() { return {nullptr, nullptr, 0}; }

// One form for the sets to add, whatever direction they come from. The defaults describe an empty
// request; the pointers refer to the caller's memory and are used before the call returns.
struct h264_add {
   uint32_t n_sps = 0, n_pps = 0;
   const StdVideoH264SequenceParameterSet *sps = nullptr;
   const StdVideoH264PictureParameterSet *pps = nullptr;
};

// The decode and encode add infos carry the same members.
template <typename Add> h264_add h264_add_of(const Add *a)
{
   h264_add out;
   if (a) {
      out.n_sps = a->stdSPSCount, out.sps = a->pStdSPSs;
      out.n_pps = a->stdPPSCount, out.pps = a->pStdPPSs;
   }
   return out;
}

// Works in a fixed order: read the maxima, allocate arrays of that size, then fill them from the
// create info and the template. On failure it returns without undoing anything, because
// vk_video_params_create() destroys the object.
VkResult create_h264(vk_device_obj *device, vk_video_params_obj *p, const VkVideoSessionParametersCreateInfoKHR *info,
                     const VkAllocationCallbacks *alloc, const vk_video_session_obj *session,
                     const vk_video_params_obj *templ)
{
   auto &h = p->h264_enc_or_dec;
   h264_add add;
   // The decode structure is looked for first, and the encode one if it is missing. With neither,
   // the maxima stay zero and the arrays empty, so a template that holds sets makes the fill fail
   // for lack of room.
   if (auto *dec = find<VkVideoDecodeH264SessionParametersCreateInfoKHR>(
          info->pNext, VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR)) {
      h.max_std_sps_count = dec->maxStdSPSCount;
      h.max_std_pps_count = dec->maxStdPPSCount;
      add = h264_add_of(dec->pParametersAddInfo);
   } else if (auto *enc = find<VkVideoEncodeH264SessionParametersCreateInfoKHR>(
                 info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR)) {
      h.max_std_sps_count = enc->maxStdSPSCount;
      h.max_std_pps_count = enc->maxStdPPSCount;
      add = h264_add_of(enc->pParametersAddInfo);
   }
   if (p->op == VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR)
      h.profile_idc = session->codec.profile;
   const VkAllocationCallbacks *a = array_alloc(device, alloc);
   if (!alloc_array(a, &h.std_sps, h.max_std_sps_count) || !alloc_array(a, &h.std_pps, h.max_std_pps_count))
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   // set_array has non-const members, so the const is cast away to build views of the template.
   // fill() just reads through them.
   vk_video_params_obj *t = (vk_video_params_obj *)templ;
   // A template's sets count against the new object's maxima and not the template's own, so a
   // smaller object can be refused here.
   if (!fill(h264_sps(p), add.sps, add.n_sps, t ? h264_sps(t) : no_template<vk_video_h264_sps_rec>()) ||
       !fill(h264_pps(p), add.pps, add.n_pps, t ? h264_pps(t) : no_template<vk_video_h264_pps_rec>()))
      return VK_ERROR_TOO_MANY_OBJECTS;
   return VK_SUCCESS;
}

struct h265_add {
   uint32_t n_vps = 0, n_sps = 0, n_pps = 0;
   const StdVideoH265VideoParameterSet *vps = nullptr;
   const StdVideoH265SequenceParameterSet *sps = nullptr;
   const StdVideoH265PictureParameterSet *pps = nullptr;
};

// Same role as h264_add_of(), with the VPS added; a null add info gives an empty request.
template <typename Add> h265_add h265_add_of(const Add *a)
{
   h265_add out;
   if (a) {
      out.n_vps = a->stdVPSCount, out.vps = a->pStdVPSs;
      out.n_sps = a->stdSPSCount, out.sps = a->pStdSPSs;
      out.n_pps = a->stdPPSCount, out.pps = a->pStdPPSs;
   }
   return out;
}

// Follows the steps of create_h264() for three arrays. It takes no session, since nothing from the
// session's profile is stored for H.265.
VkResult create_h265(vk_device_obj *device, vk_video_params_obj *p, const VkVideoSessionParametersCreateInfoKHR *info,
                     const VkAllocationCallbacks *alloc, const vk_video_params_obj *templ)
{
   auto &h = p->h265_enc_or_dec;
   h265_add add;
   if (auto *dec = find<VkVideoDecodeH265SessionParametersCreateInfoKHR>(
          info->pNext, VK_STRUCTURE_TYPE_VIDEO_DECODE_H265_SESSION_PARAMETERS_CREATE_INFO_KHR)) {
      h.max_std_vps_count = dec->maxStdVPSCount;
      h.max_std_sps_count = dec->maxStdSPSCount;
      h.max_std_pps_count = dec->maxStdPPSCount;
      add = h265_add_of(dec->pParametersAddInfo);
   } else if (auto *enc = find<VkVideoEncodeH265SessionParametersCreateInfoKHR>(
                 info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H265_SESSION_PARAMETERS_CREATE_INFO_KHR)) {
      h.max_std_vps_count = enc->maxStdVPSCount;
      h.max_std_sps_count = enc->maxStdSPSCount;
      h.max_std_pps_count = enc->maxStdPPSCount;
      add = h265_add_of(enc->pParametersAddInfo);
   }
   const VkAllocationCallbacks *a = array_alloc(device, alloc);
   // Stops at the first failed allocation. The pointers not reached are still null from the zeroed
   // object, and the arrays already made are released by vk_video_params_destroy().
   if (!alloc_array(a, &h.std_vps, h.max_std_vps_count) || !alloc_array(a, &h.std_sps, h.max_std_sps_count) ||
       !alloc_array(a, &h.std_pps, h.max_std_pps_count))
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   vk_video_params_obj *t = (vk_video_params_obj *)templ;
   if (!fill(h265_vps(p), add.vps, add.n_vps, t ? h265_vps(t) : no_template<vk_video_h265_vps_rec>()) ||
       !fill(h265_sps(p), add.sps, add.n_sps, t ? h265_sps(t) : no_template<vk_video_h265_sps_rec>()) ||
       !fill(h265_pps(p), add.pps, add.n_pps, t ? h265_pps(t) : no_template<vk_video_h265_pps_rec>()))
      return VK_ERROR_TOO_MANY_OBJECTS;
   return VK_SUCCESS;
}

// Cannot fail: the record is embedded in the object, so nothing is allocated. Without a sequence
// header it stays zeroed, and a template is not consulted for AV1.
void create_av1(vk_video_params_obj *p, const VkVideoSessionParametersCreateInfoKHR *info)
{
   const StdVideoAV1SequenceHeader *seq = nullptr;
   if (auto *dec = find<VkVideoDecodeAV1SessionParametersCreateInfoKHR>(
          info->pNext, VK_STRUCTURE_TYPE_VIDEO_DECODE_AV1_SESSION_PARAMETERS_CREATE_INFO_KHR))
      seq = dec->pStdSequenceHeader;
   else if (auto *enc = find<VkVideoEncodeAV1SessionParametersCreateInfoKHR>(
               info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_AV1_SESSION_PARAMETERS_CREATE_INFO_KHR))
      seq = enc->pStdSequenceHeader;
   if (seq)
      copy_av1_seq(&p->av1_seq, seq);
}

} // namespace

// Fills in a session whose storage the caller provides. A video profile is required, as it is read
// without a null test, and both the profile's chain and the create info's chain are used.
VkResult vk_video_session_init(vk_device_obj *device, vk_video_session_obj *s, const VkVideoSessionCreateInfoKHR *info)
{
   vk_obj_base_setup(device, &s->base, VK_OBJECT_TYPE_VIDEO_SESSION_KHR);
   const VkVideoProfileInfoKHR *profile = info->pVideoProfile;
   s->flags = info->flags;
   s->op = profile->videoCodecOperation;
   s->luma_bit_depth = profile->lumaBitDepth;
   s->chroma_bit_depth = profile->chromaBitDepth;
   s->chroma_subsampling = profile->chromaSubsampling;
   s->max_coded = info->maxCodedExtent;
   s->picture_format = info->pictureFormat;
   s->ref_format = info->referencePictureFormat;
   s->max_dpb_slots = info->maxDpbSlots;
   s->max_active_ref_pics = info->maxActiveReferencePictures;

   const void *chain = profile->pNext;
   // Each operation has its own profile structure in the chain. The encode cases also read the
   // usage, refresh and conversion settings.
   switch (s->op) {
   case VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR:
      s->codec.profile = profile_of(chain, VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PROFILE_INFO_KHR,
                                    &VkVideoDecodeH264ProfileInfoKHR::stdProfileIdc);
      break;
   case VK_VIDEO_CODEC_OPERATION_DECODE_H265_BIT_KHR:
      s->codec.profile = profile_of(chain, VK_STRUCTURE_TYPE_VIDEO_DECODE_H265_PROFILE_INFO_KHR,
                                    &VkVideoDecodeH265ProfileInfoKHR::stdProfileIdc);
      break;
   case VK_VIDEO_CODEC_OPERATION_DECODE_AV1_BIT_KHR:
      s->codec.profile = profile_of(chain, VK_STRUCTURE_TYPE_VIDEO_DECODE_AV1_PROFILE_INFO_KHR,
                                    &VkVideoDecodeAV1ProfileInfoKHR::stdProfile);
      // Not a profile, but the same lookup fits: the film-grain switch is another member of the
      // AV1 profile structure, and a missing structure gives 0.
      s->codec.av1_film_grain_support = profile_of(chain, VK_STRUCTURE_TYPE_VIDEO_DECODE_AV1_PROFILE_INFO_KHR,
                                                   &VkVideoDecodeAV1ProfileInfoKHR::filmGrainSupport);
      break;
   case VK_VIDEO_CODEC_OPERATION_DECODE_VP9_BIT_KHR:
      s->codec.profile = profile_of(chain, VK_STRUCTURE_TYPE_VIDEO_DECODE_VP9_PROFILE_INFO_KHR,
                                    &VkVideoDecodeVP9ProfileInfoKHR::stdProfile);
      break;
   case VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR:
      s->codec.profile = profile_of(chain, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR,
                                    &VkVideoEncodeH264ProfileInfoKHR::stdProfileIdc);
      init_encode_session(s, info);
      break;
   case VK_VIDEO_CODEC_OPERATION_ENCODE_H265_BIT_KHR:
      s->codec.profile = profile_of(chain, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H265_PROFILE_INFO_KHR,
                                    &VkVideoEncodeH265ProfileInfoKHR::stdProfileIdc);
      init_encode_session(s, info);
      break;
   case VK_VIDEO_CODEC_OPERATION_ENCODE_AV1_BIT_KHR:
      s->codec.profile = profile_of(chain, VK_STRUCTURE_TYPE_VIDEO_ENCODE_AV1_PROFILE_INFO_KHR,
                                    &VkVideoEncodeAV1ProfileInfoKHR::stdProfile);
      init_encode_session(s, info);
      break;
   // An unknown operation is reported after the object base and common fields have been set.
   default:
      return VK_ERROR_FEATURE_NOT_PRESENT;
   }
   return VK_SUCCESS;
}

void vk_video_session_finish(vk_video_session_obj *session) { vk_obj_base_teardown(&session->base); }

// Allocates and fills a parameters object, or returns null with the reason in *result. obj_size
// lets a caller reserve room for a larger structure that begins with vk_video_params_obj, so it
// must be at least that size.
vk_video_params_obj *vk_video_params_create(vk_device_obj *device, const VkVideoSessionParametersCreateInfoKHR *info,
                                            const VkAllocationCallbacks *alloc, size_t obj_size, VkResult *result)
{
   VkResult ignored;
   // Points a null result at a local, so that the code below can write and test *result without
   // further checks.
   if (!result)
      result = &ignored;
   auto *p = (vk_video_params_obj *)vk_obj_new_zeroed(device, alloc, obj_size,
                                                       VK_OBJECT_TYPE_VIDEO_SESSION_PARAMETERS_KHR);
   if (!p) {
      *result = VK_ERROR_OUT_OF_HOST_MEMORY;
      return nullptr;
   }
   const vk_video_session_obj *session = vk_video_session_from_handle(info->videoSession);
   const vk_video_params_obj *templ = vk_video_params_from_handle(info->videoSessionParametersTemplate);
   // Has to be set before the codec step can fail, because vk_video_params_destroy() uses op to
   // decide which arrays to free.
   p->op = session->op;
   p->luma_bit_depth = session->luma_bit_depth;
   p->chroma_bit_depth = session->chroma_bit_depth;

   *result = VK_SUCCESS;
   // An operation of another codec, such as VP9 decode, gets an object without any sets and still
   // succeeds.
   if (is_h264(p->op))
      *result = create_h264(device, p, info, alloc, session, templ);
   else if (is_h265(p->op))
      *result = create_h265(device, p, info, alloc, templ);
   else if (is_av1(p->op))
      create_av1(p, info);
   if (*result != VK_SUCCESS) {
      vk_video_params_destroy(device, alloc, p);
      return nullptr;
   }
   return p;
}

// Adds sets to an existing object within the maxima fixed at creation; the arrays never grow.
// Unlike creation, it appends without looking for sets of the same key. For codecs other than
// H.264 and H.265 it does nothing and returns success.
VkResult vk_video_params_update(vk_video_params_obj *p, const VkVideoSessionParametersUpdateInfoKHR *update)
{
   VkResult r = VK_SUCCESS;
   if (is_h264(p->op)) {
      h264_add add;
      // The object's direction decides which add structure is looked for; one of the other
      // direction is ignored. If none is found, the request is empty and appending nothing
      // succeeds.
      if (p->op == VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR)
         add = h264_add_of(find<VkVideoEncodeH264SessionParametersAddInfoKHR>(
            update->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR));
      else
         add = h264_add_of(find<VkVideoDecodeH264SessionParametersAddInfoKHR>(
            update->pNext, VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR));
      r = h264_sps(p).append(add.sps, add.n_sps);
      // PPSs are added once the SPSs have found room, so the first error is the one returned.
      if (r == VK_SUCCESS)
         r = h264_pps(p).append(add.pps, add.n_pps);
   } else if (is_h265(p->op)) {
      h265_add add;
      if (p->op == VK_VIDEO_CODEC_OPERATION_ENCODE_H265_BIT_KHR)
         add = h265_add_of(find<VkVideoEncodeH265SessionParametersAddInfoKHR>(
            update->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H265_SESSION_PARAMETERS_ADD_INFO_KHR));
      else
         add = h265_add_of(find<VkVideoDecodeH265SessionParametersAddInfoKHR>(
            update->pNext, VK_STRUCTURE_TYPE_VIDEO_DECODE_H265_SESSION_PARAMETERS_ADD_INFO_KHR));
      r = h265_vps(p).append(add.vps, add.n_vps);
      if (r == VK_SUCCESS)
         r = h265_sps(p).append(add.sps, add.n_sps);
      if (r == VK_SUCCESS)
         r = h265_pps(p).append(add.pps, add.n_pps);
   }
   return r;
}

// Frees the arrays of the object's codec and then the object, in that order because the array
// pointers are stored in it. alloc must match the one given at creation. It also accepts the
// partly built objects that a failed creation leaves.
void vk_video_params_destroy(vk_device_obj *device, const VkAllocationCallbacks *alloc, vk_video_params_obj *p)
{
   const VkAllocationCallbacks *a = array_alloc(device, alloc);
   if (is_h264(p->op)) {
      vk_free(a, p->h264_enc_or_dec.std_sps);
      vk_free(a, p->h264_enc_or_dec.std_pps);
   } else if (is_h265(p->op)) {
      vk_free(a, p->h265_enc_or_dec.std_vps);
      vk_free(a, p->h265_enc_or_dec.std_sps);
      vk_free(a, p->h265_enc_or_dec.std_pps);
   }
   vk_obj_delete(device, alloc, p);
}

// The result points into the object's own array, so it is valid until the object is destroyed.
// Null means a different codec or no such id.
const StdVideoH264SequenceParameterSet *vk_video_params_find_h264_sps(const vk_video_params_obj *p, uint32_t sps_id)
{
   if (!is_h264(p->op))
      return nullptr;
   auto *rec = h264_sps((vk_video_params_obj *)p).find(sps_id);
   return rec ? &rec->base : nullptr;
}

const StdVideoH264PictureParameterSet *vk_video_params_find_h264_pps(const vk_video_params_obj *p, uint32_t sps_id,
                                                                    uint32_t pps_id)
{
   // Ids above one byte would spill into the neighbouring part of the key. SPS 1 with PPS 0x100
   // would give 0x100, which is the key of SPS 1 with PPS 0, so the wrong set would be returned.
   if (!is_h264(p->op) || sps_id > 0xff || pps_id > 0xff)
      return nullptr;
   auto *rec = h264_pps((vk_video_params_obj *)p).find(sps_id << 8 | pps_id);
   return rec ? &rec->base : nullptr;
}

const StdVideoH265VideoParameterSet *vk_video_params_find_h265_vps(const vk_video_params_obj *p, uint32_t vps_id)
{
   // No range check is needed, since the id alone is the key and a too large one matches nothing.
   if (!is_h265(p->op))
      return nullptr;
   auto *rec = h265_vps((vk_video_params_obj *)p).find(vps_id);
   return rec ? &rec->base : nullptr;
}

const StdVideoH265SequenceParameterSet *vk_video_params_find_h265_sps(const vk_video_params_obj *p, uint32_t vps_id,
                                                                     uint32_t sps_id)
{
   // The VPS id forms the upper byte here, so both ids are limited to one byte before they are
   // combined.
   if (!is_h265(p->op) || vps_id > 0xff || sps_id > 0xff)
      return nullptr;
   auto *rec = h265_sps((vk_video_params_obj *)p).find(vps_id << 8 | sps_id);
   return rec ? &rec->base : nullptr;
}

// All three ids are needed, because a PPS id is unique just within its SPS and VPS. The shifts
// must agree with key_of() for the H.265 PPS.
const StdVideoH265PictureParameterSet *vk_video_params_find_h265_pps(const vk_video_params_obj *p, uint32_t vps_id,
                                                                    uint32_t sps_id, uint32_t pps_id)
{
   if (!is_h265(p->op) || vps_id > 0xff || sps_id > 0xff || pps_id > 0xff)
      return nullptr;
   auto *rec = h265_pps((vk_video_params_obj *)p).find(vps_id << 16 | sps_id << 8 | pps_id);
   return rec ? &rec->base : nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateVideoSessionParametersKHR(
   VkDevice device_handle, const VkVideoSessionParametersCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkVideoSessionParametersKHR *pVideoSessionParameters)
{
   vk_device_obj *device = vk_device_from_handle(device_handle);
   VkResult result;
   // The plain object size is passed, so objects made here have no extra data behind them.
   vk_video_params_obj *p =
      vk_video_params_create(device, pCreateInfo, pAllocator, sizeof(vk_video_params_obj), &result);
   if (!p) {
      // The report names the runtime's video source, as every runtime report does.
      return vk_report_result_error(device, result, __FILE__, __LINE__, nullptr);
   }
   // Set once creation has succeeded, just before the handle is given to the application.
   p->base.client_visible = 1;
   *pVideoSessionParameters = vk_obj_to_handle<VkVideoSessionParametersKHR>(p);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_UpdateVideoSessionParametersKHR(
   VkDevice, VkVideoSessionParametersKHR videoSessionParameters, const VkVideoSessionParametersUpdateInfoKHR *pUpdateInfo)
{
   return vk_video_params_update(vk_video_params_from_handle(videoSessionParameters), pUpdateInfo);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyVideoSessionParametersKHR(
   VkDevice device_handle, VkVideoSessionParametersKHR videoSessionParameters, const VkAllocationCallbacks *pAllocator)
{
   vk_video_params_obj *p = vk_video_params_from_handle(videoSessionParameters);
   // A null handle is allowed by Vulkan and leaves nothing to do.
   if (p)
      vk_video_params_destroy(vk_device_from_handle(device_handle), pAllocator, p);
}
