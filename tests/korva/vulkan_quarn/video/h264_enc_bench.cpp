// Recording one 1920 x 1088 encode picture (an I picture of 8160 macroblocks in four slices)
// with the generation 7 recording against the generation 8 one, and against the plain copy of
// the dwords the generation 8 recording writes. Each run reports the batch bytes one picture
// takes. Nothing is allocated while recording.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_cmdbuf.h"
#include "bench_allocations.h"
#include "korva/vulkan_quarn/genX/genX_video_encode.h"
#include "korva/vulkan_quarn/resources/ozk_image_view.h"
#include "korva/vulkan_quarn/video/ozk_video.h"

namespace {

// Both sides are multiples of 16, which the divisions in make_session rely on: 1920 / 16 = 120
// columns and 1088 / 16 = 68 rows make the 8160 macroblocks.
constexpr uint32_t kWidth = 1920, kHeight = 1088, kSlices = 4;

// The objects of one encode on the benchmark device: source and reconstructed pictures, the
// destination buffer, a session with its memory and parameters, and the encode's description.
struct bench_encode {
   // Declared first, so it is destroyed last: the destructor body still needs its device and entry
   // points.
   bench_cmdbuf c;
   VkImage images[2] = {};
   VkImageView views[2] = {};
   VkBuffer dst = VK_NULL_HANDLE;
   // Every allocation made through memory(), for pictures, buffer and session alike; the
   // destructor frees them from here.
   std::vector<VkDeviceMemory> memories;
   VkVideoSessionKHR session = VK_NULL_HANDLE;
   VkVideoSessionParametersKHR params = VK_NULL_HANDLE;
   StdVideoH264SequenceParameterSet sps = {};
   StdVideoH264PictureParameterSet pps = {};
   // From here to info the structures point at one another inside this object, and the batch keeps
   // this as its callback argument. An instance must therefore stay where it was built and not be
   // copied or moved.
   StdVideoEncodeH264PictureInfo picture = {};
   StdVideoEncodeH264SliceHeader header = {};
   VkVideoEncodeH264NaluSliceInfoKHR slices[kSlices] = {};
   VkVideoEncodeH264PictureInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PICTURE_INFO_KHR};
   VkVideoPictureResourceInfoKHR src = {VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR};
   VkVideoPictureResourceInfoKHR recon = {VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR};
   VkVideoReferenceSlotInfoKHR setup = {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR};
   VkVideoEncodeInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_INFO_KHR};
   uint64_t bytes = 0; // batch bytes written since the last take

   VkDevice device() { return the_device().device; }

   VkDeviceMemory memory(VkDeviceSize size)
   {
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = size;
      VkDeviceMemory m = VK_NULL_HANDLE;
      c.fn<PFN_vkAllocateMemory>("vkAllocateMemory")(device(), &mi, nullptr, &m);
      memories.push_back(m);
      return m;
   }

   void make_picture(int i)
   {
      // Index 0 becomes the source and 1 the reconstructed picture. Both usages are set on each
      // image so that one function can make either; i must stay below 2, the size of both arrays.
      VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ii.imageType = VK_IMAGE_TYPE_2D;
      ii.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      ii.extent = {kWidth, kHeight, 1};
      ii.mipLevels = ii.arrayLayers = 1;
      ii.samples = VK_SAMPLE_COUNT_1_BIT;
      ii.usage = VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;
      c.fn<PFN_vkCreateImage>("vkCreateImage")(device(), &ii, nullptr, &images[i]);
      VkMemoryRequirements req;
      c.fn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device(), images[i], &req);
      // The size comes from the driver because tiling and alignment can take more than the bare
      // 4:2:0 samples, which are 1920 * 1088 * 3 / 2 = 3133440 bytes.
      c.fn<PFN_vkBindImageMemory>("vkBindImageMemory")(device(), images[i], memory(req.size), 0);
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = images[i];
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = ii.format;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      c.fn<PFN_vkCreateImageView>("vkCreateImageView")(device(), &vi, nullptr, &views[i]);
   }

   void make_session()
   {
      // The profile structures are locals: they only have to live until the session has been
      // created.
      VkVideoEncodeH264ProfileInfoKHR h264_profile = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR};
      h264_profile.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
      VkVideoProfileInfoKHR profile = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR, &h264_profile};
      profile.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
      profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
      profile.lumaBitDepth = profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
      static const VkExtensionProperties std_version = {VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME,
                                                        VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_SPEC_VERSION};
      VkVideoSessionCreateInfoKHR si = {VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR};
      si.pVideoProfile = &profile;
      si.pictureFormat = si.referencePictureFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      si.maxCodedExtent = {kWidth, kHeight};
      si.maxDpbSlots = 2;
      si.maxActiveReferencePictures = 1;
      si.pStdHeaderVersion = &std_version;
      ozk_CreateVideoSessionKHR(device(), &si, nullptr, &session);
      // The usual two calls: the first, with a null array, yields the count, and the second fills
      // that many entries. Each entry needs its sType set beforehand, hence the filled vector.
      uint32_t n = 0;
      ozk_GetVideoSessionMemoryRequirementsKHR(device(), session, &n, nullptr);
      std::vector<VkVideoSessionMemoryRequirementsKHR> reqs(n, {VK_STRUCTURE_TYPE_VIDEO_SESSION_MEMORY_REQUIREMENTS_KHR});
      ozk_GetVideoSessionMemoryRequirementsKHR(device(), session, &n, reqs.data());
      std::vector<VkBindVideoSessionMemoryInfoKHR> binds;
      for (const auto &r : reqs) {
         // Each requirement gets an allocation of its own, bound whole from offset 0 under the
         // index the session reported.
         VkBindVideoSessionMemoryInfoKHR b = {VK_STRUCTURE_TYPE_BIND_VIDEO_SESSION_MEMORY_INFO_KHR};
         b.memoryBindIndex = r.memoryBindIndex;
         b.memory = memory(r.memoryRequirements.size);
         b.memorySize = r.memoryRequirements.size;
         binds.push_back(b);
      }
      ozk_BindVideoSessionMemoryKHR(device(), session, (uint32_t)binds.size(), binds.data());

      sps.profile_idc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
      sps.chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
      // H.264 stores these sizes less one: 1920 / 16 - 1 = 119 and 1088 / 16 - 1 = 67. With
      // frame_mbs_only_flag set, a map unit is one macroblock high, so the second value counts
      // plain macroblock rows.
      sps.pic_width_in_mbs_minus1 = kWidth / 16 - 1;
      sps.pic_height_in_map_units_minus1 = kHeight / 16 - 1;
      sps.flags.frame_mbs_only_flag = 1;
      VkVideoEncodeH264SessionParametersAddInfoKHR add = {
         VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
      add.stdSPSCount = add.stdPPSCount = 1;
      add.pStdSPSs = &sps;
      // The PPS stays all zero, so its id and the SPS id it names are 0, matching the zeroed ids
      // in the SPS, the picture info and the slice header.
      add.pStdPPSs = &pps;
      VkVideoEncodeH264SessionParametersCreateInfoKHR ph = {
         VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
      ph.maxStdSPSCount = ph.maxStdPPSCount = 1;
      ph.pParametersAddInfo = &add;
      VkVideoSessionParametersCreateInfoKHR pi = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &ph};
      pi.videoSession = session;
      ozk_CreateVideoSessionParametersKHR(device(), &pi, nullptr, &params);
   }

   // Counts what the batch held before rewinding.
   static VkResult count_and_rewind(ozk_batch_cursor *cursor, void *user)
   {
      // The batch calls this when it needs more room. Rewinding to the start reuses the same
      // memory, so a long run overwrites its earlier commands and needs no new block; the count
      // must be taken first, since the rewind loses it.
      static_cast<bench_encode *>(user)->bytes += (uint64_t)(cursor->next - cursor->start);
      cursor->next = cursor->start;
      return VK_SUCCESS;
   }

   bench_encode()
   {
      make_picture(0);
      make_picture(1);
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = 1 << 22;
      bi.usage = VK_BUFFER_USAGE_VIDEO_ENCODE_DST_BIT_KHR;
      c.fn<PFN_vkCreateBuffer>("vkCreateBuffer")(device(), &bi, nullptr, &dst);
      c.fn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device(), dst, memory(bi.size), 0);
      make_session();
      // The coding scope is opened by setting the state directly. The session and parameters must
      // exist by now, as the recording refuses to encode without a scope.
      c.cmd->state.video_session = ozk_video_session_from_handle(session);
      c.cmd->state.video_params = vk_video_params_from_handle(params);
      c.cmd->state.video_rc = {};
      // The zeroed rate control leaves mode 0, so the slices' own constantQp applies; the
      // denominator becomes 1 to keep the frame rate from being a fraction over zero.
      c.cmd->state.video_rc.frame_rate_denominator = 1;
      c.cmd->batch.extend = count_and_rewind;
      c.cmd->batch.extend_user = this;

      picture.flags.IdrPicFlag = 1;
      header.slice_type = STD_VIDEO_H264_SLICE_TYPE_I;
      for (auto &s : slices) {
         s = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_NALU_SLICE_INFO_KHR};
         // The PPS leaves the initial QP at 26, so a slice QP of 30 gives a delta of 4 in the
         // header.
         s.constantQp = 30;
         s.pStdSliceHeader = &header;
      }
      h264.naluSliceEntryCount = kSlices;
      h264.pNaluSliceEntries = slices;
      h264.pStdPictureInfo = &picture;
      src.imageViewBinding = views[0];
      src.codedExtent = {kWidth, kHeight};
      // Copied after src is filled, so that the structure type and extent carry over and just the
      // view changes.
      recon = src;
      recon.imageViewBinding = views[1];
      setup.slotIndex = 0;
      setup.pPictureResource = &recon;
      info.pNext = &h264;
      info.dstBuffer = dst;
      info.dstBufferRange = bi.size;
      info.srcPictureResource = src;
      // No reference slots are listed: an IDR picture predicts from no other picture, and slot 0
      // merely receives the reconstruction.
      info.pSetupReferenceSlot = &setup;
   }

   ~bench_encode()
   {
      // Users go before what they use: parameters before their session, views before their images,
      // and the memory last, once nothing bound to it remains.
      ozk_DestroyVideoSessionParametersKHR(device(), params, nullptr);
      ozk_DestroyVideoSessionKHR(device(), session, nullptr);
      for (int i = 0; i < 2; i++) {
         c.fn<PFN_vkDestroyImageView>("vkDestroyImageView")(device(), views[i], nullptr);
         c.fn<PFN_vkDestroyImage>("vkDestroyImage")(device(), images[i], nullptr);
      }
      c.fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device(), dst, nullptr);
      for (VkDeviceMemory m : memories)
         c.fn<PFN_vkFreeMemory>("vkFreeMemory")(device(), m, nullptr);
   }

   // Batch bytes of the pictures recorded since the last call, and a fresh batch.
   uint64_t take()
   {
      // Adds what the callback counted to what still lies in the batch. Two rewinds at 4000 bytes
      // each with 500 bytes pending give 8500.
      const uint64_t total = bytes + (uint64_t)(c.cmd->batch.next - c.cmd->batch.start);
      bytes = 0;
      c.cmd->batch.next = c.cmd->batch.start;
      ozk_reloc_table_clear(c.cmd->batch.relocations);
      return total;
   }
};

template <VkResult (*Record)(ozk_cmdbuf *, const VkVideoEncodeInfoKHR *)>
void BM_EncodePicture(benchmark::State &state)
{
   bench_encode b;
   // Drops whatever the batch already held, so that the next take() measures exactly one picture.
   b.take();
   Record(b.c.cmd, &b.info);
   const uint64_t per_picture = b.take();
   // Read after the measuring picture, so anything allocated by that first recording stays out of
   // the count.
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      // The batch is not rewound per picture; the callback does that whenever it fills up.
      Record(b.c.cmd, &b.info);
      benchmark::DoNotOptimize(b.c.cmd->batch.next);
      // Addresses keep being recorded against the table; it starts over with every picture.
      ozk_reloc_table_clear(b.c.cmd->batch.relocations);
   }
   bench_report_allocations(state, before, (double)state.iterations());
   state.counters["batch_bytes"] = (double)per_picture;
   state.SetLabel(std::to_string(per_picture) + " batch bytes per picture");
}
BENCHMARK_TEMPLATE(BM_EncodePicture, gfx7_video_encode_picture)->Name("BM_EncodePicture/gfx7");
BENCHMARK_TEMPLATE(BM_EncodePicture, gfx8_video_encode_picture)->Name("BM_EncodePicture/gfx8");

// The baseline: as many dwords as the generation 8 picture writes, copied into the batch in
// reservations of a PAK object's size.
void BM_CopyPictureDwords(benchmark::State &state)
{
   bench_encode b;
   b.take();
   gfx8_video_encode_picture(b.c.cmd, &b.info);
   const uint64_t per_picture = b.take();
   const std::vector<uint32_t> image(per_picture / 4, 0x7149000a); // the size is what counts
   for (auto _ : state) {
      for (size_t at = 0; at < image.size(); at += 12) {
         // The last piece may be shorter: 100 dwords go as eight pieces of 12 and one of 4. The
         // loop ends at the exact size, so n is never 0.
         const uint32_t n = (uint32_t)(image.size() - at < 12 ? image.size() - at : 12);
         uint32_t *p = ozk_batch_reserve_dwords(&b.c.cmd->batch, n);
         memcpy(p, image.data() + at, 4 * n);
      }
      benchmark::DoNotOptimize(b.c.cmd->batch.next);
   }
   state.counters["batch_bytes"] = (double)per_picture;
}
BENCHMARK(BM_CopyPictureDwords);

} // namespace

BENCHMARK_MAIN();
