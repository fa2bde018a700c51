// The H.264 encode recording on each generation, on korva-sim's video engine: the command
// sequence of a picture without and with references (every generation programs the picture and
// scratch buffer addresses), the slice state, header insert and per-macroblock PAK objects, the
// quantisers derived from the same lists, the rate-control QP reaching the engine and the
// header, the failures that stop the recording, and the feedback read back after the command
// streamer ran the batch.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cmdbuf_fixture.h"
#include "korva/sim/korva_sim.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/genX/genX_video_encode.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/video/ozk_h264_enc.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/resources/ozk_image_view.h"
#include "korva/vulkan_quarn/video/ozk_video.h"

namespace {

struct gen_case {
   const char *name;
   const char *scenario;
   int verx10;
};

constexpr uint32_t kVideoEngine = 2; // the engine class korva-sim runs the encode family on

// The bitstream byte count the engine reports, scripted in the simulated device.
constexpr uint32_t kBytesWritten = 0x1234;

const gen_case gen_cases[] = {
   {"gfx7", "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\nregister.0x128a0 = 4660\n", 70},
   {"gfx75", "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\nregister.0x128a0 = 4660\n", 75},
   {"gfx8", "[device]\ndescription = vmr_gt2\nregister.0x128a0 = 4660\n", 80},
};

// A recorded command as the video engine reads it.
struct packet {
   std::string name;
   std::vector<uint32_t> dw;
};

class H264EncRecord : public cmdbuf_fixture, public ::testing::WithParamInterface<gen_case> {
 protected:
   static constexpr uint32_t kWidth = 64, kHeight = 48; // 4 x 3 macroblocks
   int verx10 = 0;
   std::vector<VkImage> images;
   std::vector<VkImageView> views;
   std::vector<VkDeviceMemory> memories;
   VkBuffer dst = VK_NULL_HANDLE;
   VkVideoSessionKHR session = VK_NULL_HANDLE;
   VkVideoSessionParametersKHR params = VK_NULL_HANDLE;
   VkQueryPool pool = VK_NULL_HANDLE;
   VkImageView src_view = VK_NULL_HANDLE, recon_view = VK_NULL_HANDLE, ref_view = VK_NULL_HANDLE;
   ozk_cmdbuf *cmd = nullptr;
   StdVideoH264SequenceParameterSet sps = {};
   StdVideoH264PictureParameterSet pps = {};

   void SetUp() override
   {
      verx10 = GetParam().verx10;
      open_encode_device(GetParam().scenario);
      ASSERT_NE(vk_device, nullptr);
      src_view = picture();
      recon_view = picture();
      ref_view = picture();
      dst = buffer(1 << 16);
      make_session();
      sps.profile_idc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
      sps.level_idc = STD_VIDEO_H264_LEVEL_IDC_4_1;
      sps.chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
      sps.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_0;
      sps.max_num_ref_frames = 1;
      sps.pic_width_in_mbs_minus1 = kWidth / 16 - 1;
      sps.pic_height_in_map_units_minus1 = kHeight / 16 - 1;
      sps.flags.frame_mbs_only_flag = 1;
      sps.flags.direct_8x8_inference_flag = 1;
      make_params();
      VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      profile_chain profile;
      qi.pNext = &profile.profile;
      qi.queryType = VK_QUERY_TYPE_VIDEO_ENCODE_FEEDBACK_KHR;
      qi.queryCount = 8;
      ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(vk_device, &qi, nullptr, &pool), VK_SUCCESS);
      cmd = allocate();
      begin(cmd);
      korva_sim_exec_log_clear();
   }

   void TearDown() override
   {
      korva_sim_wait_idle();
      if (vk_device) {
         dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(vk_device, pool, nullptr);
         ozk_DestroyVideoSessionParametersKHR(vk_device, params, nullptr);
         ozk_DestroyVideoSessionKHR(vk_device, session, nullptr);
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(vk_device, v, nullptr);
         for (VkImage i : images)
            dfn<PFN_vkDestroyImage>("vkDestroyImage")(vk_device, i, nullptr);
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, dst, nullptr);
         for (VkDeviceMemory m : memories)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, m, nullptr);
      }
      cmdbuf_fixture::TearDown();
   }

   struct profile_chain {
      VkVideoEncodeH264ProfileInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR};
      VkVideoProfileInfoKHR profile = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR};
      profile_chain()
      {
         h264.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
         profile.pNext = &h264;
         profile.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
         profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
         profile.lumaBitDepth = profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
      }
   };

   // The device with one queue of the encode family, which submits to the video engine.
   void open_encode_device(const char *scenario)
   {
      start(scenario);
      ASSERT_FALSE(pdevs.empty());
      uint32_t n = 0;
      auto families = fn<PFN_vkGetPhysicalDeviceQueueFamilyProperties>("vkGetPhysicalDeviceQueueFamilyProperties");
      families(pdevs[0], &n, nullptr);
      std::vector<VkQueueFamilyProperties> props(n);
      families(pdevs[0], &n, props.data());
      uint32_t family = n;
      for (uint32_t i = 0; i < n; i++)
         if (props[i].queueFlags & VK_QUEUE_VIDEO_ENCODE_BIT_KHR)
            family = i;
      ASSERT_LT(family, n);
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo queue_info = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      queue_info.queueFamilyIndex = family;
      queue_info.queueCount = 1;
      queue_info.pQueuePriorities = &priority;
      const char *exts[] = {"VK_KHR_video_queue", "VK_KHR_video_encode_queue", "VK_KHR_video_encode_h264",
                            "VK_KHR_video_encode_intra_refresh"};
      VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      info.enabledExtensionCount = 4;
      info.ppEnabledExtensionNames = exts;
      info.queueCreateInfoCount = 1;
      info.pQueueCreateInfos = &queue_info;
      ASSERT_EQ(fn<PFN_vkCreateDevice>("vkCreateDevice")(pdevs[0], &info, nullptr, &vk_device), VK_SUCCESS);
      device = ozk_logical_device_from_handle(vk_device);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
      pi.queueFamilyIndex = family;
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &pi, nullptr, &this->pool_cmd()),
                VK_SUCCESS);
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(vk_device, family, 0, &queue);
   }
   VkCommandPool &pool_cmd() { return cmdbuf_fixture::pool; }

   VkDeviceMemory bound_memory(VkDeviceSize size)
   {
      VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      info.allocationSize = size;
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &info, nullptr, &m), VK_SUCCESS);
      memories.push_back(m);
      return m;
   }

   // A two-plane 4:2:0 picture of the session's size, with memory, and its view.
   VkImageView picture()
   {
      VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      info.imageType = VK_IMAGE_TYPE_2D;
      info.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      info.extent = {kWidth, kHeight, 1};
      info.mipLevels = info.arrayLayers = 1;
      info.samples = VK_SAMPLE_COUNT_1_BIT;
      info.tiling = VK_IMAGE_TILING_OPTIMAL;
      info.usage = VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;
      VkImage image = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(vk_device, &info, nullptr, &image), VK_SUCCESS);
      images.push_back(image);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(vk_device, image, &req);
      EXPECT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(vk_device, image, bound_memory(req.size), 0),
                VK_SUCCESS);
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = image;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = info.format;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VkImageView view = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(vk_device, &vi, nullptr, &view), VK_SUCCESS);
      views.push_back(view);
      return view;
   }

   VkBuffer buffer(VkDeviceSize size)
   {
      VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      info.size = size;
      info.usage = VK_BUFFER_USAGE_VIDEO_ENCODE_DST_BIT_KHR;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &info, nullptr, &b), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(vk_device, b, bound_memory(size), 0), VK_SUCCESS);
      return b;
   }

   void make_session(uint32_t intra_refresh_mode = 0)
   {
      profile_chain profile;
      VkVideoEncodeSessionIntraRefreshCreateInfoKHR refresh = {
         VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_INTRA_REFRESH_CREATE_INFO_KHR};
      refresh.intraRefreshMode = (VkVideoEncodeIntraRefreshModeFlagBitsKHR)intra_refresh_mode;
      VkVideoSessionCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR};
      info.pNext = intra_refresh_mode ? &refresh : nullptr;
      info.pVideoProfile = &profile.profile;
      info.pictureFormat = info.referencePictureFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      info.maxCodedExtent = {kWidth, kHeight};
      info.maxDpbSlots = 4;
      info.maxActiveReferencePictures = 2;
      static const VkExtensionProperties encode_std = {VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME,
                                                       VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_SPEC_VERSION};
      info.pStdHeaderVersion = &encode_std;
      if (session)
         ozk_DestroyVideoSessionKHR(vk_device, session, nullptr);
      ASSERT_EQ(ozk_CreateVideoSessionKHR(vk_device, &info, nullptr, &session), VK_SUCCESS);
      uint32_t n = 0;
      ASSERT_EQ(ozk_GetVideoSessionMemoryRequirementsKHR(vk_device, session, &n, nullptr), VK_SUCCESS);
      std::vector<VkVideoSessionMemoryRequirementsKHR> reqs(n, {VK_STRUCTURE_TYPE_VIDEO_SESSION_MEMORY_REQUIREMENTS_KHR});
      ASSERT_EQ(ozk_GetVideoSessionMemoryRequirementsKHR(vk_device, session, &n, reqs.data()), VK_SUCCESS);
      std::vector<VkBindVideoSessionMemoryInfoKHR> binds;
      for (const auto &r : reqs) {
         VkBindVideoSessionMemoryInfoKHR b = {VK_STRUCTURE_TYPE_BIND_VIDEO_SESSION_MEMORY_INFO_KHR};
         b.memoryBindIndex = r.memoryBindIndex;
         b.memory = bound_memory(r.memoryRequirements.size);
         b.memorySize = r.memoryRequirements.size;
         binds.push_back(b);
      }
      ASSERT_EQ(ozk_BindVideoSessionMemoryKHR(vk_device, session, (uint32_t)binds.size(), binds.data()), VK_SUCCESS);
   }

   void make_params()
   {
      if (params)
         ozk_DestroyVideoSessionParametersKHR(vk_device, params, nullptr);
      VkVideoEncodeH264SessionParametersAddInfoKHR add = {
         VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
      add.stdSPSCount = 1;
      add.pStdSPSs = &sps;
      add.stdPPSCount = 1;
      add.pStdPPSs = &pps;
      VkVideoEncodeH264SessionParametersCreateInfoKHR h264 = {
         VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
      h264.maxStdSPSCount = 1;
      h264.maxStdPPSCount = 1;
      h264.pParametersAddInfo = &add;
      VkVideoSessionParametersCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h264};
      info.videoSession = session;
      ASSERT_EQ(ozk_CreateVideoSessionParametersKHR(vk_device, &info, nullptr, &params), VK_SUCCESS);
   }

   // Opens the coding scope with the given rate control (mode 0: none).
   void begin_coding(const ozk_video_rate_control &rc = {})
   {
      cmd->state.video_session = ozk_video_session_from_handle(session);
      cmd->state.video_params = vk_video_params_from_handle(params);
      cmd->state.video_rc = rc;
      if (!rc.frame_rate_denominator)
         cmd->state.video_rc.frame_rate_denominator = 1;
   }

   // One encode of a picture with the given slices; with a reference, slot 1 is named.
   struct encode_input {
      std::vector<StdVideoEncodeH264SliceHeader> headers;
      std::vector<int32_t> qps;
      StdVideoEncodeH264PictureInfo picture = {};
      bool reference = false;
      std::vector<int32_t> ref_slots = {1}; // the DPB slots of the references, all of one picture
      VkVideoInlineQueryInfoKHR *inline_query = nullptr;
      const void *extra = nullptr; // more of the picture's chain
   };

   encode_input i_picture(uint32_t slices = 1)
   {
      encode_input in;
      in.picture.flags.IdrPicFlag = 1;
      for (uint32_t i = 0; i < slices; i++) {
         StdVideoEncodeH264SliceHeader h = {};
         h.slice_type = STD_VIDEO_H264_SLICE_TYPE_I;
         in.headers.push_back(h);
         in.qps.push_back(30);
      }
      return in;
   }

   encode_input p_picture()
   {
      encode_input in;
      in.picture.flags.is_reference = 1;
      in.picture.frame_num = 1;
      StdVideoEncodeH264SliceHeader h = {};
      h.slice_type = STD_VIDEO_H264_SLICE_TYPE_P;
      in.headers.push_back(h);
      in.qps.push_back(28);
      in.reference = true;
      return in;
   }

   void encode(const encode_input &in)
   {
      std::vector<VkVideoEncodeH264NaluSliceInfoKHR> slices;
      for (size_t i = 0; i < in.headers.size(); i++) {
         VkVideoEncodeH264NaluSliceInfoKHR s = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_NALU_SLICE_INFO_KHR};
         s.constantQp = in.qps[i];
         s.pStdSliceHeader = &in.headers[i];
         slices.push_back(s);
      }
      VkVideoEncodeH264PictureInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PICTURE_INFO_KHR};
      h264.pNext = in.extra;
      h264.naluSliceEntryCount = (uint32_t)slices.size();
      h264.pNaluSliceEntries = slices.data();
      h264.pStdPictureInfo = &in.picture;
      if (in.inline_query) {
         in.inline_query->pNext = h264.pNext;
         h264.pNext = in.inline_query;
      }
      VkVideoPictureResourceInfoKHR src = {VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR};
      src.imageViewBinding = src_view;
      VkVideoPictureResourceInfoKHR recon = src, ref = src;
      recon.imageViewBinding = recon_view;
      ref.imageViewBinding = ref_view;
      VkVideoReferenceSlotInfoKHR setup = {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR};
      setup.slotIndex = 0;
      setup.pPictureResource = &recon;
      std::vector<VkVideoReferenceSlotInfoKHR> ref_slots;
      for (int32_t slot : in.ref_slots) {
         VkVideoReferenceSlotInfoKHR r = setup;
         r.slotIndex = slot;
         r.pPictureResource = &ref;
         ref_slots.push_back(r);
      }
      VkVideoEncodeInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_INFO_KHR, &h264};
      info.dstBuffer = dst;
      info.dstBufferOffset = 256;
      info.dstBufferRange = 32768;
      info.srcPictureResource = src;
      info.pSetupReferenceSlot = &setup;
      info.referenceSlotCount = in.reference ? (uint32_t)ref_slots.size() : 0;
      info.pReferenceSlots = ref_slots.data();
      dfn<PFN_vkCmdEncodeVideoKHR>("vkCmdEncodeVideoKHR")(handle(cmd), &info);
   }

   // The commands recorded since begin, as the video engine's description reads them.
   std::vector<packet> recorded()
   {
      std::vector<packet> out;
      const uint32_t *dw = (const uint32_t *)ozk_cmdbuf_first_block(cmd)->bo->map;
      const uint32_t *end = (const uint32_t *)cmd->batch.next;
      // Past what begin wrote for the render engine's sake: the first video command.
      while (dw < end && (*dw >> 29) != 3u)
         dw += 1;
      while (dw < end) {
         const char *name = nullptr;
         std::string error;
         const uint32_t n = korva_sim_cs_packet_length(verx10, kVideoEngine, *dw, &name, &error);
         EXPECT_GT(n, 0u) << error;
         if (n == 0)
            break;
         if (strcmp(name, "MI_BATCH_BUFFER_END") == 0)
            break; // what follows the end of an ended batch is padding
         out.push_back({name, std::vector<uint32_t>(dw, dw + n)});
         dw += n;
      }
      return out;
   }

   static std::vector<std::string> names(const std::vector<packet> &p)
   {
      std::vector<std::string> out;
      for (const packet &k : p)
         out.push_back(k.name);
      return out;
   }

   static std::vector<packet> named(const std::vector<packet> &p, const char *name)
   {
      std::vector<packet> out;
      for (const packet &k : p)
         if (k.name == name)
            out.push_back(k);
      return out;
   }

   uint64_t *pool_words() { return (uint64_t *)ozk_query_pool_from_handle(pool)->pool_bo->map; }

   // The feedback slot begun on the command buffer, as the query commands leave it.
   void begin_feedback_query(uint32_t query)
   {
      dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(handle(cmd), pool, 0, 8);
      dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(handle(cmd), pool, query, 0);
   }
};

// The picture-level sequence every generation writes, then the slice, then the feedback.
std::vector<std::string> expected_sequence(int verx10, bool references, uint32_t macroblocks)
{
   std::vector<std::string> s = {"MFX_PIPE_MODE_SELECT", "MFX_SURFACE_STATE", "MFX_IND_OBJ_BASE_ADDR_STATE"};
   if (references)
      s.insert(s.end(), 4, "MI_FLUSH_DW");
   s.insert(s.end(), {"MFX_PIPE_BUF_ADDR_STATE", "MFX_BSP_BUF_BASE_ADDR_STATE", "MFX_AVC_IMG_STATE", "MFX_QM_STATE",
                      "MFX_QM_STATE", "MFX_FQM_STATE", "MFX_FQM_STATE", "MFX_AVC_DIRECTMODE_STATE",
                      "MFX_AVC_REF_IDX_STATE", "MFX_AVC_REF_IDX_STATE", "MFX_AVC_SLICE_STATE",
                      "MFX_PAK_INSERT_OBJECT"});
   s.insert(s.end(), macroblocks, "MFC_AVC_PAK_OBJECT");
   s.push_back("MFX_PAK_INSERT_OBJECT");
   s.push_back("MI_FLUSH_DW");
   if (verx10 < 80)
      s.push_back("MFX_WAIT");
   s.insert(s.end(), {"MI_STORE_REGISTER_MEM", "MI_STORE_DATA_IMM", "MI_FLUSH_DW", "MI_FLUSH_DW"});
   return s;
}

TEST_P(H264EncRecord, CommandSequence)
{
   for (bool references : {false, true}) {
      SCOPED_TRACE(references ? "P picture" : "I picture");
      begin_coding();
      begin_feedback_query(2);
      const size_t before = recorded().size();
      encode(references ? p_picture() : i_picture());
      EXPECT_EQ(cmd->batch.status, VK_SUCCESS);
      std::vector<packet> all = recorded();
      const std::vector<packet> got(all.begin() + (long)before, all.end());
      EXPECT_EQ(names(got), expected_sequence(verx10, references, 12));
      // One PAK object per macroblock: 11 dwords on generation 7, 12 later.
      for (const packet &p : named(got, "MFC_AVC_PAK_OBJECT"))
         ASSERT_EQ(p.dw.size(), verx10 == 70 ? 11u : 12u);
      cmd = allocate();
      begin(cmd);
   }
}

// An I picture of 4 x 3 macroblocks in one slice: the slice state, the header insert carrying the
// writer's bytes, the PAK objects' neighbour flags and the closing insert.
TEST_P(H264EncRecord, IntraSlice)
{
   begin_coding();
   encode(i_picture());
   const std::vector<packet> got = recorded();
   const std::vector<packet> state = named(got, "MFX_AVC_SLICE_STATE");
   ASSERT_EQ(state.size(), 1u);
   EXPECT_EQ(state[0].dw, (std::vector<uint32_t>{0x71030009, 2, 0, (30u << 16) | (1u << 27), 0, (3u << 16),
                                                 0x4403a000 | 1u << 19, 256, 0, 0, 0}));
   // The header as the writer makes it for the engine's slice: QP 30 from the initial 26.
   StdVideoEncodeH264SliceHeader app = {};
   app.slice_type = STD_VIDEO_H264_SLICE_TYPE_I;
   const StdVideoEncodeH264SliceHeader rec = ozk_h264_enc_slice_record(&app, &pps, 0, 30);
   EXPECT_EQ(rec.slice_qp_delta, 4);
   uint8_t header[64];
   StdVideoH264PictureParameterSet stored = pps;
   stored.flags.deblocking_filter_control_present_flag = 1; // as the session stores it
   StdVideoEncodeH264PictureInfo pic = {};
   pic.flags.IdrPicFlag = 1;
   const uint32_t bits = ozk_h264_write_slice_nal(header, 64, &sps, &stored, &pic, &rec);
   ASSERT_GT(bits, 0u);
   const std::vector<packet> inserts = named(got, "MFX_PAK_INSERT_OBJECT");
   ASSERT_EQ(inserts.size(), 2u);
   const uint32_t n = (bits + 31) / 32;
   ASSERT_EQ(inserts[0].dw.size(), n + 2);
   EXPECT_EQ(inserts[0].dw[1], (bits % 32 ? bits % 32 : 32) << 8 | 0x5c);
   EXPECT_EQ(memcmp(&inserts[0].dw[2], header, 4 * n), 0);
   EXPECT_EQ(inserts[1].dw, (std::vector<uint32_t>{0x70480002, 0x826, 0, 0}));

   const std::vector<packet> mbs = named(got, "MFC_AVC_PAK_OBJECT");
   ASSERT_EQ(mbs.size(), 12u);
   const uint32_t flags[12] = {0x00, 0xE0, 0xE0, 0xE0, 0x18, 0xFC, 0xFC, 0xF4, 0x18, 0xFC, 0xFC, 0xF4};
   for (uint32_t i = 0; i < 12; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(mbs[i].dw[1], 0u);
      EXPECT_EQ(mbs[i].dw[3], 0x000E3700u);
      EXPECT_EQ(mbs[i].dw[4], (i % 4) | (i / 4) << 8 | 0xFFFF0000u);
      EXPECT_EQ(mbs[i].dw[6], 30u | (i == 11 ? 1u << 26 : 0));
      EXPECT_EQ(mbs[i].dw[9], flags[i]);
   }
}

// One slice per row: each slice's macroblocks carry their own column and row, and none predicts
// from the row above, which belongs to another slice.
TEST_P(H264EncRecord, SlicesOnRowsPlaceTheirMacroblocks)
{
   begin_coding();
   encode(i_picture(3));
   const std::vector<packet> mbs = named(recorded(), "MFC_AVC_PAK_OBJECT");
   ASSERT_EQ(mbs.size(), 12u);
   for (uint32_t i = 0; i < 12; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(mbs[i].dw[4], (i % 4) | (i / 4) << 8 | 0xFFFF0000u);
      EXPECT_EQ(mbs[i].dw[9], i % 4 ? 0xE0u : 0u);
   }
}

// With references: the zeroed motion-vector record, the reference in its slot's address and in
// the lists, the inter macroblocks pointing at the record, one reference in the slice state.
TEST_P(H264EncRecord, PictureWithReference)
{
   begin_coding();
   encode(p_picture());
   const std::vector<packet> got = recorded();
   const std::vector<packet> flushes = named(got, "MI_FLUSH_DW");
   ASSERT_GE(flushes.size(), 4u);
   for (int i = 0; i < 4; i++)
      EXPECT_EQ(flushes[i].dw[0], verx10 == 80 ? 0x13004003u : 0x13004002u);
   const std::vector<packet> refs = named(got, "MFX_AVC_REF_IDX_STATE");
   ASSERT_EQ(refs.size(), 2u);
   EXPECT_EQ(refs[0].dw[2], 0x80808022u); // slot 1 as a frame, then empty entries
   EXPECT_EQ(refs[1].dw[2], 0x80808080u);
   const std::vector<packet> img = named(got, "MFX_AVC_IMG_STATE");
   ASSERT_EQ(img.size(), 1u);
   EXPECT_EQ(img[0].dw[13], (1u << 8) | (1u << 24));
   EXPECT_EQ(img[0].dw[1], 11u);
   EXPECT_EQ(img[0].dw[6], 0x0bb80ee8u);
   const std::vector<packet> slice = named(got, "MFX_AVC_SLICE_STATE");
   ASSERT_EQ(slice.size(), 1u);
   EXPECT_EQ(slice[0].dw[1], 0u);
   EXPECT_EQ(slice[0].dw[2], 0x10000u);
   for (const packet &p : named(got, "MFC_AVC_PAK_OBJECT")) {
      EXPECT_EQ(p.dw[1], 32u);
      EXPECT_EQ(p.dw[3], 0x004C0100u);
      EXPECT_EQ(p.dw[5], 0x000F000Fu);
   }
}

// The reference lists from the picture's lists: list 0 stops at the first entry that names no
// used slot; without lists, list 0 is the first reference slot.
TEST_P(H264EncRecord, ReferenceLists)
{
   StdVideoEncodeH264ReferenceListsInfo lists = {};
   lists.num_ref_idx_l0_active_minus1 = 2;
   lists.RefPicList0[0] = 3;
   lists.RefPicList0[1] = 17;
   lists.RefPicList0[2] = 1;
   struct {
      const char *what;
      const StdVideoEncodeH264ReferenceListsInfo *lists;
      std::vector<int32_t> slots;
      uint32_t entries0;
   } cases[] = {
      {"{3, 17, 1} over slots 1 and 3", &lists, {1, 3}, 0x80808026},
      {"no lists, first slot 5", nullptr, {5, 3}, 0x8080802a},
      {"a slot above 15 skipped", nullptr, {1, 16}, 0x80808022},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      begin_coding();
      encode_input in = p_picture();
      in.picture.pRefLists = c.lists;
      in.ref_slots = c.slots;
      encode(in);
      const std::vector<packet> refs = named(recorded(), "MFX_AVC_REF_IDX_STATE");
      ASSERT_EQ(refs.size(), 2u);
      EXPECT_EQ(refs[0].dw[2], c.entries0);
      EXPECT_EQ(refs[1].dw[2], 0x80808080u);
      const std::vector<packet> img = named(recorded(), "MFX_AVC_IMG_STATE");
      EXPECT_EQ((img[0].dw[13] >> 8) & 0x3f, 1u);
      cmd = allocate();
      begin(cmd);
   }
}

// Row-based intra refresh in a P picture: the refreshed row is intra-coded, with constrained
// intra prediction its neighbours above (not refreshed) do not count; the other rows are inter.
TEST_P(H264EncRecord, IntraRefreshRows)
{
   make_session(VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_ROW_BASED_BIT_KHR);
   pps.flags.constrained_intra_pred_flag = 1;
   make_params();
   VkVideoEncodeIntraRefreshInfoKHR refresh = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_INTRA_REFRESH_INFO_KHR};
   refresh.intraRefreshCycleDuration = 3;
   refresh.intraRefreshIndex = 1;
   begin_coding();
   encode_input in = p_picture();
   in.extra = &refresh;
   encode(in);
   const std::vector<packet> mbs = named(recorded(), "MFC_AVC_PAK_OBJECT");
   ASSERT_EQ(mbs.size(), 12u);
   for (uint32_t i = 0; i < 12; i++) {
      SCOPED_TRACE(i);
      const bool intra = i / 4 == 1;
      EXPECT_EQ(mbs[i].dw[3], intra ? 0x000E3700u : 0x004C0100u);
      EXPECT_EQ(mbs[i].dw[9], intra && i % 4 ? 0xE0u : 0u);
   }
}

// The buffer addresses of every generation: the reference slot holds its picture, the others the
// reconstructed picture, the row stores and stream-out their session memory.
TEST_P(H264EncRecord, BufferAddressesOnEveryGeneration)
{
   begin_coding();
   encode(p_picture());
   // Run it, so that relocated addresses are in place in the batch.
   end(cmd);
   ASSERT_EQ(submit({cmd}), VK_SUCCESS);
   korva_sim_wait_idle();
   const std::vector<packet> got = recorded();
   const std::vector<packet> buf = named(got, "MFX_PIPE_BUF_ADDR_STATE");
   ASSERT_EQ(buf.size(), 1u);
   ASSERT_EQ(buf[0].dw.size(), verx10 == 70 ? 24u : 61u);
   ASSERT_EQ(named(got, "MFX_BSP_BUF_BASE_ADDR_STATE").size(), 1u);
   // Reference picture i: gfx7 dword 7 + i, later generations dword 19 + 2i.
   auto ref = [&](uint32_t i) { return buf[0].dw[verx10 == 70 ? 7 + i : 19 + 2 * i] & ~0x3fu; };
   const uint32_t pre = buf[0].dw[1] & ~0x3fu;
   EXPECT_NE(pre, 0u);
   EXPECT_NE(ref(1), pre);
   EXPECT_NE(ref(1), 0u);
   for (uint32_t i = 0; i < 16; i++) {
      if (i != 1) {
         EXPECT_EQ(ref(i), pre) << i;
      }
   }
   // Source, stream-out and both row stores are programmed.
   const uint32_t src = buf[0].dw[verx10 == 70 ? 3 : 7], stream_out = buf[0].dw[verx10 == 70 ? 4 : 10];
   EXPECT_NE(src & ~0x3fu, 0u);
   EXPECT_NE(stream_out & ~0x3fu, 0u);
   if (verx10 == 70) {
      EXPECT_EQ(src & 3, 2u); // in LLC, not MLC
   }
}

// Forward quantisers from the lists the quantiser matrices carry: a non-flat 4x4 intra list.
TEST_P(H264EncRecord, ForwardQuantisersFollowTheLists)
{
   StdVideoH264ScalingLists lists = {};
   lists.scaling_list_present_mask = 1;
   for (uint32_t k = 0; k < 16; k++)
      lists.ScalingList4x4[0][k] = (uint8_t)(8 + 2 * k);
   pps.flags.pic_scaling_matrix_present_flag = 1;
   pps.pScalingLists = &lists;
   make_params();
   begin_coding();
   encode(i_picture());
   const std::vector<packet> got = recorded();
   const std::vector<packet> qm = named(got, "MFX_QM_STATE"), fqm = named(got, "MFX_FQM_STATE");
   ASSERT_EQ(qm.size(), 2u);
   ASSERT_EQ(fqm.size(), 2u);
   const uint8_t *q = (const uint8_t *)&qm[0].dw[2];
   const uint16_t *f = (const uint16_t *)&fqm[0].dw[2];
   // Raster position 4 holds scan position 2 (8 + 4); its forward entry is 65536 / 12.
   EXPECT_EQ(q[0], 8u);
   EXPECT_EQ(q[4], 12u);
   EXPECT_EQ(f[0], 0x2000u);
   EXPECT_EQ(f[4], 65536u / 12);
   // Both types, the intra lists given and the inter lists fallen back to the default ones:
   // each forward entry from its matrix entry, the unused last 16 entries flat.
   for (uint32_t type = 0; type < 2; type++) {
      q = (const uint8_t *)&qm[type].dw[2];
      f = (const uint16_t *)&fqm[type].dw[2];
      for (uint32_t i = 0; i < 48; i++)
         EXPECT_EQ(f[i], 65536u / q[i]) << type << " " << i;
      for (uint32_t i = 48; i < 64; i++)
         EXPECT_EQ(f[i], 0x1000u) << type << " " << i;
   }
   EXPECT_NE(fqm[1].dw[2], 0x10001000u); // the default inter list is not flat
}

// Flat lists: every forward quantiser entry is 0x1000.
TEST_P(H264EncRecord, FlatListsGiveFlatForwardQuantisers)
{
   begin_coding();
   encode(i_picture());
   for (const packet &p : named(recorded(), "MFX_FQM_STATE"))
      for (uint32_t d = 2; d < 34; d++)
         EXPECT_EQ(p.dw[d], 0x10001000u) << d;
   for (const packet &p : named(recorded(), "MFX_QM_STATE")) {
      for (uint32_t d = 2; d < 14; d++)
         EXPECT_EQ(p.dw[d], 0x10101010u) << d;
      for (uint32_t d = 14; d < 18; d++)
         EXPECT_EQ(p.dw[d], 0u) << d;
   }
}

// The rate control's QP reaches the slice state, the PAK objects and the header's QP delta.
TEST_P(H264EncRecord, RateControlQp)
{
   ozk_video_rate_control rc = {};
   rc.mode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR;
   rc.min_qp = 35;
   rc.max_qp = 40;
   begin_coding(rc); // no bitrate: the middle QP clamped into 35..40
   encode(i_picture());
   const std::vector<packet> got = recorded();
   const std::vector<packet> state = named(got, "MFX_AVC_SLICE_STATE");
   ASSERT_EQ(state.size(), 1u);
   EXPECT_EQ((state[0].dw[3] >> 16) & 0x3f, 35u);
   EXPECT_EQ(named(got, "MFC_AVC_PAK_OBJECT")[0].dw[6] & 0x3f, 35u);
   StdVideoEncodeH264SliceHeader app = {};
   app.slice_type = STD_VIDEO_H264_SLICE_TYPE_I;
   const StdVideoEncodeH264SliceHeader rec = ozk_h264_enc_slice_record(&app, &pps, 0, 35);
   uint8_t header[64];
   StdVideoH264PictureParameterSet stored = pps;
   stored.flags.deblocking_filter_control_present_flag = 1;
   StdVideoEncodeH264PictureInfo pic = {};
   pic.flags.IdrPicFlag = 1;
   const uint32_t bits = ozk_h264_write_slice_nal(header, 64, &sps, &stored, &pic, &rec);
   EXPECT_EQ(memcmp(&named(got, "MFX_PAK_INSERT_OBJECT")[0].dw[2], header, 4 * ((bits + 31) / 32)), 0);
}

// Three slices on three rows, then a refused fourth: the error is kept, the picture commands
// and the earlier slices stay, and no feedback follows.
TEST_P(H264EncRecord, FailuresStopTheRecording)
{
   struct failure {
      const char *what;
      encode_input in;
      uint32_t slices_written;
   };
   encode_input too_many = i_picture(4);
   encode_input bad_qp = i_picture(2);
   bad_qp.qps[1] = 52;
   encode_input negative_qp = i_picture(1);
   negative_qp.qps[0] = -1;
   const failure cases[] = {
      {"4 slices on 3 rows", too_many, 0},
      {"QP 52 on the second slice", bad_qp, 1},
      {"QP -1", negative_qp, 0},
   };
   for (const failure &f : cases) {
      SCOPED_TRACE(f.what);
      begin_coding();
      begin_feedback_query(0);
      encode(f.in);
      EXPECT_EQ(cmd->batch.status, VK_ERROR_INITIALIZATION_FAILED);
      const std::vector<packet> got = recorded();
      EXPECT_EQ(named(got, "MFX_PIPE_MODE_SELECT").size(), 1u);
      EXPECT_EQ(named(got, "MFX_AVC_SLICE_STATE").size(), f.slices_written);
      EXPECT_TRUE(named(got, "MI_STORE_REGISTER_MEM").empty());
      cmd = allocate();
      begin(cmd);
   }
   // Outside a coding scope nothing is recorded.
   encode(i_picture());
   EXPECT_EQ(cmd->batch.status, VK_ERROR_INITIALIZATION_FAILED);
   EXPECT_TRUE(named(recorded(), "MFX_PIPE_MODE_SELECT").empty());
}

// The feedback after the video engine ran the batch: the byte count the engine reports, offset 0,
// then the availability; an inline query's slot wins over the active query's.
TEST_P(H264EncRecord, FeedbackReadBack)
{
   memset(pool_words(), 0xee, 8 * 3 * 8);
   begin_coding();
   begin_feedback_query(2);
   VkVideoInlineQueryInfoKHR inline_query = {VK_STRUCTURE_TYPE_VIDEO_INLINE_QUERY_INFO_KHR};
   inline_query.queryPool = pool;
   inline_query.firstQuery = 5;
   inline_query.queryCount = 1;
   encode(i_picture());
   encode_input second = i_picture();
   second.inline_query = &inline_query;
   encode(second);
   end(cmd);
   ASSERT_EQ(submit({cmd}), VK_SUCCESS);
   korva_sim_wait_idle();
   const auto log = korva_sim_exec_log();
   ASSERT_FALSE(log.empty());
   EXPECT_FALSE(log.back().hung) << log.back().walk.error;
   for (uint32_t slot : {2u, 5u}) {
      const uint64_t *w = pool_words() + 3 * slot;
      EXPECT_EQ(w[0], 1u) << slot;
      EXPECT_EQ(w[1], 0u) << slot;
      EXPECT_EQ(w[2], kBytesWritten) << slot;
   }
   VkQueryResultFlags flags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
   uint64_t results[3] = {};
   ASSERT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(vk_device, pool, 5, 1, sizeof(results), results,
                                                                     sizeof(results), flags),
             VK_SUCCESS);
   EXPECT_EQ(results[0], 0u);
   EXPECT_EQ(results[1], kBytesWritten);
   EXPECT_EQ(results[2], 1u);
}

// In the batch, the count and the offset are written before the availability word.
TEST_P(H264EncRecord, FeedbackWritesTheCountFirst)
{
   begin_coding();
   begin_feedback_query(1);
   encode(i_picture());
   const std::vector<packet> got = recorded();
   size_t store = got.size(), available = got.size();
   for (size_t i = 0; i < got.size(); i++) {
      if (got[i].name == "MI_STORE_REGISTER_MEM")
         store = i;
      if (got[i].name == "MI_FLUSH_DW" && (got[i].dw[0] & 0xc000) && got[i].dw.back() == 0 &&
          got[i].dw[got[i].dw.size() - 2] == 1)
         available = i;
   }
   ASSERT_LT(store, got.size());
   ASSERT_LT(available, got.size());
   EXPECT_LT(store, available);
   EXPECT_EQ(got[store].dw[1], 0x128A0u);
}

INSTANTIATE_TEST_SUITE_P(Generations, H264EncRecord, ::testing::ValuesIn(gen_cases),
                         [](const ::testing::TestParamInfo<gen_case> &info) { return info.param.name; });

} // namespace
