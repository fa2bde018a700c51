// Transfers, clears, resolves and auxiliary-surface operations on the blit engine, and the
// per-generation execution of blits. The operation records the engine hands to the device's
// execution are recorded (with the pending pipe-flush bits in force at each and the kernel keys
// looked up for it); the execution runs for real and korva-sim walks it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "blit_exec_recorder.h"
#include "genx_fixture.h"
#include "korva/backend/pav_program_info.h"
#include "korva/blit/blorp_clear.h"
#include "korva/qsf/qsf_format.h"
#include "korva/sim/korva_sim_execute.h"
#include "korva/vulkan_quarn/genX/genX_blit.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"

namespace {

// Puts a recorder in front of the device's blit callbacks, records transfers, clears and
// compression passes into a command buffer, and compares what the engine was asked to do with what
// korva-sim finds in the batch. Helpers create images, buffers and views and hold their handles
// until TearDown. A test records commands, reads the operations back through calls or of_op,
// clears calls between cases where it has several, and in many tests ends with run(), whose record
// holds the walked draws. Packet contents come from recorded_packets(), which splits the batch
// itself. The last two tests check plain functions without a device.
class Blit : public genx_fixture {
 protected:
   // Kernels stored by one test process must not be found on disk by the next.
   scoped_env no_disk_cache{"ZORN_SHADER_CACHE_DISABLE", "true"};
   blit_exec_recorder rec;
   // An alias of the recorder's own list, so calls.clear() also empties what of_ops walks. The
   // reference binds to a member of rec, which is why rec is declared first.
   std::vector<blit_exec_op> &calls = rec.ops;
   std::vector<VkImage> images;
   std::vector<VkBuffer> buffers;
   std::vector<VkDeviceMemory> memories;
   std::vector<VkImageView> views;
   // Made by the first begin_condition and reused after that. It stays out of buffers, so TearDown
   // destroys it separately, and only if it exists.
   VkBuffer condition_buffer = VK_NULL_HANDLE;
   blorp_exec_fn original_exec = nullptr; // the device's own callbacks, under the recorder's
   blorp_lookup_kernel_fn original_lookup = nullptr;

   void SetUp() override
   {
      genx_fixture::SetUp();
      // Saved before the recorder takes their place. DeviceBlitContextTakesTheGenerationsHooks
      // compares these two pointers with the driver's functions, which it could no longer read
      // from the context after install().
      original_exec = device->blorp.exec;
      original_lookup = device->blorp.lookup_kernel;
      rec.install(device);
   }

   // Waits for the simulator first, because Vulkan does not allow destroying an object that
   // submitted work still uses. Views go before their images, and memory goes after the images and
   // buffers bound to it. The recorder is taken out while the device still exists, and the base
   // class's TearDown runs last. Without a device there is nothing to undo here, so the whole
   // block is passed over.
   void TearDown() override
   {
      korva_sim_wait_idle();
      if (device) {
         rec.uninstall();
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(vk_device, v, nullptr);
         if (condition_buffer)
            dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, condition_buffer, nullptr);
         for (VkImage i : images)
            dfn<PFN_vkDestroyImage>("vkDestroyImage")(vk_device, i, nullptr);
         for (VkBuffer b : buffers)
            dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, b, nullptr);
         for (VkDeviceMemory m : memories)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, m, nullptr);
      }
      genx_fixture::TearDown();
   }

   // Makes a separate allocation on each call and remembers it for TearDown. The memory type index
   // stays 0 from the initialiser. A failed allocation is reported by EXPECT, which does not stop
   // the test, so the caller goes on with a null handle.
   VkDeviceMemory memory(uint64_t size)
   {
      VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      ai.allocationSize = size;
      VkDeviceMemory mem = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &mem), VK_SUCCESS);
      memories.push_back(mem);
      return mem;
   }

   // Creates an image, gives it memory of its own and returns the driver's object rather than the
   // handle, so that tests can read its planes and auxiliary usage. Transfer and sampled usage are
   // added to whatever extra_usage asks for. The defaults make a single-sampled, one-level,
   // optimally tiled 2D image. samples is cast straight to the Vulkan flag, where 4 is
   // VK_SAMPLE_COUNT_4_BIT.
   ozk_image_obj *image(VkFormat format, VkExtent3D extent, uint32_t layers = 1,
                        VkImageType type = VK_IMAGE_TYPE_2D,
                        VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL, uint32_t levels = 1,
                        uint32_t samples = 1, VkImageUsageFlags extra_usage = 0)
   {
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ci.imageType = type;
      ci.format = format;
      ci.extent = extent;
      ci.mipLevels = levels;
      ci.arrayLayers = layers;
      ci.samples = (VkSampleCountFlagBits)samples;
      ci.tiling = tiling;
      ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                 VK_IMAGE_USAGE_SAMPLED_BIT | extra_usage;
      VkImage img = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(vk_device, &ci, nullptr, &img), VK_SUCCESS);
      images.push_back(img);
      // The size to allocate is read from the object's main binding, so this has to follow
      // vkCreateImage. The 4096 bytes added to it are slack beyond the bound range.
      ozk_image_obj *obj = ozk_image_from_handle(img);
      VkBindImageMemoryInfo b = {VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, nullptr, img,
                                 memory(obj->bindings[OZK_IMAGE_BINDING_MAIN].memory_range.size + 4096), 0};
      EXPECT_EQ(dfn<PFN_vkBindImageMemory2>("vkBindImageMemory2")(vk_device, 1, &b), VK_SUCCESS);
      return obj;
   }

   // Works like image(): create, remember, bind at offset 0, return the driver's object. Tests
   // take the BO and the base offset from the returned object's address, so the bind has to come
   // before the return.
   ozk_buffer_obj *buffer(uint64_t size)
   {
      VkBufferCreateInfo ci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      ci.size = size;
      ci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      VkBuffer buf = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &ci, nullptr, &buf), VK_SUCCESS);
      buffers.push_back(buf);
      VkBindBufferMemoryInfo b = {VK_STRUCTURE_TYPE_BIND_BUFFER_MEMORY_INFO, nullptr, buf, memory(size + 4096), 0};
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory2>("vkBindBufferMemory2")(vk_device, 1, &b), VK_SUCCESS);
      return ozk_buffer_from_handle(buf);
   }

   // A view of all layers of a fresh 64 x 64 image that renderings draw into.
   VkImageView attachment(VkFormat format, VkImageAspectFlags aspects, uint32_t layers = 1)
   {
      // Exactly the colour aspect selects colour usage. Depth, stencil or both together select
      // depth/stencil usage.
      const VkImageUsageFlags usage = aspects == VK_IMAGE_ASPECT_COLOR_BIT
                                         ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                                         : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
      ozk_image_obj *img = image(format, {64, 64, 1}, layers, VK_IMAGE_TYPE_2D,
                                 VK_IMAGE_TILING_OPTIMAL, 1, 1, usage);
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = h(img);
      // More than one layer needs an array view: 3 layers give a 2D array, 1 layer gives a plain
      // 2D view.
      vi.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
      vi.format = format;
      vi.subresourceRange = {aspects, 0, 1, 0, layers};
      VkImageView v = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(vk_device, &vi, nullptr, &v), VK_SUCCESS);
      views.push_back(v);
      return v;
   }

   // Load and store keep the attachment's contents, so beginning the rendering asks for no clear
   // of its own. The view may be VK_NULL_HANDLE: the depth and stencil cases build such a
   // description and then pass a null pointer instead of it.
   static VkRenderingAttachmentInfo loaded(VkImageView v, VkImageLayout layout)
   {
      VkRenderingAttachmentInfo a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      a.imageView = v;
      a.imageLayout = layout;
      a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      return a;
   }

   // Begins a 64 x 64 rendering into the given attachments (null ones stay absent).
   void begin_rendering(std::vector<VkRenderingAttachmentInfo> colours,
                        const VkRenderingAttachmentInfo *depth,
                        const VkRenderingAttachmentInfo *stencil, uint32_t layers,
                        uint32_t view_mask = 0)
   {
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      ri.renderArea.extent = {64, 64};
      ri.layerCount = layers;
      ri.viewMask = view_mask;
      ri.colorAttachmentCount = (uint32_t)colours.size();
      ri.pColorAttachments = colours.data();
      ri.pDepthAttachment = depth;
      ri.pStencilAttachment = stencil;
      dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb(), &ri);
      // Operations that beginning the rendering may have caused are dropped here, so that what a
      // test finds afterwards comes from its own clears.
      calls.clear();
   }

   void end_rendering() { dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb()); }

   void clear_attachments(const std::vector<VkClearAttachment> &atts,
                          const std::vector<VkClearRect> &rects)
   {
      dfn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(
         cb(), (uint32_t)atts.size(), atts.data(), (uint32_t)rects.size(), rects.data());
   }

   // Conditional rendering on a word of the data BO.
   void begin_condition(uint64_t offset)
   {
      if (!condition_buffer) {
         VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
         bi.size = 4096;
         bi.usage = VK_BUFFER_USAGE_CONDITIONAL_RENDERING_BIT_EXT;
         EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &bi, nullptr, &condition_buffer),
                   VK_SUCCESS);
         // No memory is bound to this buffer. Its driver-side address is pointed straight at the
         // fixture's data BO, so the offset passed to begin_condition counts bytes from the start
         // of that BO, and a test sets the condition by writing a word there.
         ozk_buffer_from_handle(condition_buffer)->address = {data, 0};
      }
      VkConditionalRenderingBeginInfoEXT info = {VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_EXT};
      info.buffer = condition_buffer;
      info.offset = offset;
      ((PFN_vkCmdBeginConditionalRenderingEXT)
          device->vk.dispatch.slots[VK_DEVICE_SLOT_CmdBeginConditionalRenderingEXT])(cb(), &info);
   }

   void end_condition()
   {
      ((PFN_vkCmdEndConditionalRenderingEXT)
          device->vk.dispatch.slots[VK_DEVICE_SLOT_CmdEndConditionalRenderingEXT])(cb());
   }

   // The handles are the object pointers themselves, so a cast through uintptr_t undoes the
   // _from_handle calls.
   static VkImage h(ozk_image_obj *i) { return (VkImage)(uintptr_t)i; }
   static VkBuffer h(ozk_buffer_obj *b) { return (VkBuffer)(uintptr_t)b; }
   VkCommandBuffer cb() { return handle(cmd); }

   std::vector<blit_exec_op> of_op(uint32_t op) const { return rec.of_op(op); }
   // The first layer of a clear of bound attachments (its per-vertex input).
   static uint32_t vs_layer(const blit_exec_op &o)
   {
      // The layer is the first four bytes of the vertex inputs. memcpy reads them without assuming
      // a type or an alignment.
      uint32_t layer;
      memcpy(&layer, o.params.vs_inputs, 4);
      return layer;
   }
   // The bytes an operation writes: its rectangle over its layers in the destination's format.
   static uint64_t op_bytes(const blit_exec_op &o)
   {
      // The first factor is widened to 64 bits before the multiplication. For example, a 4 x 2
      // rectangle on one layer in a format of 64 bits per block gives 4 * 2 * 1 * 64 / 8 = 64
      // bytes. The fill and update tests add these sizes up to check that a range is covered
      // without gaps.
      return (uint64_t)(o.rect(2) - o.rect(0)) * (o.rect(3) - o.rect(1)) * o.params.num_layers *
             qsf_format_get_layout(o.params.dst.view.format)->bpb / 8;
   }
   // The recorded operations that are one of the given ones.
   std::vector<blit_exec_op> of_ops(std::initializer_list<uint32_t> wanted) const
   {
      std::vector<blit_exec_op> out;
      // The outer loop runs over the operations, so the result keeps the recorded order whatever
      // the order of the wanted list.
      for (const blit_exec_op &o : rec.ops)
         for (uint32_t w : wanted)
            if (o.op() == w)
               out.push_back(o);
      return out;
   }

   // The returned pointers lead into r.draws, so the record has to outlive the result. The form
   // draws_of(run(), ...) works only where the size is taken in the same expression, since the
   // temporary record is gone after it.
   std::vector<const korva_sim_cs_draw *> draws_of(const korva_sim_exec_record &r, const char *name)
   {
      std::vector<const korva_sim_cs_draw *> out;
      for (const korva_sim_cs_draw &d : r.draws)
         if (strcmp(d.name, name) == 0)
            out.push_back(&d);
      return out;
   }

   // The packets recorded so far in the command buffer's first batch block, read on the CPU
   // (addresses not yet patched), as the command streamer would split them.
   std::vector<std::pair<std::string, std::vector<uint32_t>>> recorded_packets()
   {
      std::vector<std::pair<std::string, std::vector<uint32_t>>> out;
      const auto *p = static_cast<const uint32_t *>(ozk_cmdbuf_first_block(cmd)->bo->map);
      // Reading starts at the first block and ends at batch.next, which makes sense only while
      // both lie in the same block. A batch that has moved on to a second block fails here.
      EXPECT_EQ((const void *)p, (const void *)cmd->batch.start) << "one batch block only";
      const auto *end = reinterpret_cast<const uint32_t *>(cmd->batch.next);
      while (p < end) {
         const char *name = nullptr;
         std::string error;
         const uint32_t n = korva_sim_cs_packet_length(verx10, 0, *p, &name, &error);
         // A length of 0 means that the header was not understood. The loop has to stop then,
         // because p would not advance.
         EXPECT_NE(n, 0u) << error;
         if (n == 0)
            break;
         out.push_back({name, std::vector<uint32_t>(p, p + n)});
         if (*p == 0x05000000)
            break; // the batch ends here
         p += n;
      }
      return out;
   }

   // Finds the nth packet of that name, counting from 0, and splits the batch anew on each call.
   // nth is decremented only on a name match, because && stops early: with nth 1 the first match
   // compares 1 with 0 and leaves 0, and the second match is returned. An absent packet gives an
   // empty vector, which must not be indexed.
   std::vector<uint32_t> packet(const char *name, uint32_t nth = 0)
   {
      for (const auto &pk : recorded_packets())
         if (pk.first == name && nth-- == 0)
            return pk.second;
      return {};
   }
};

using BlitAll = Blit;

TEST_P(Blit, DeviceBlitContextTakesTheGenerationsHooks)
{
   const blorp_context &ctx = device->blorp;
   EXPECT_EQ(ctx.driver, device);
   EXPECT_EQ(ctx.qsf_device, &device->qsf_dev);
   ASSERT_NE(ctx.compiler, nullptr);
   EXPECT_EQ(ctx.compiler->compiler, device->physical->compiler);
   EXPECT_EQ(ctx.config.unrestricted_depth, 0);
   // The lookup and execution hooks are compared through the pointers saved in SetUp, since the
   // recorder now stands in their place. Upload and address resolution are read from the context
   // directly.
   EXPECT_EQ(original_lookup, &ozk_blit_shader_find_cb);
   EXPECT_EQ(ctx.upload_kernel, &ozk_blit_shader_store_cb);
   EXPECT_EQ(ctx.resolve_address, &ozk_blit_null_cb);
   const blorp_exec_fn want = verx10 == 80 ? gfx8_blit_engine_execute
                              : verx10 == 75 ? gfx75_blit_engine_execute
                                             : gfx7_blit_engine_execute;
   EXPECT_EQ(original_exec, want);

   // A kernel stored under a key is found under it again, with its program data.
   blorp_batch batch;
   blorp_batch_open(&device->blorp, &batch, cmd, 0);
   pav_fragment_program_info fs = {};
   fs.base.stage = 4;
   fs.num_varying_inputs = 3;
   uint32_t code[16] = {};
   // sizeof counts the terminating zero, so the key is 22 bytes long. The store and both lookups
   // pass the same length, as the key is compared as bytes and not as a string.
   const char key[] = "blorp test kernel key";
   uint32_t kernel = ~0u, found = ~0u;
   const void *data = nullptr, *found_data = nullptr;
   // The lookup before the store has to miss; otherwise the hit after it would prove nothing.
   EXPECT_FALSE(ozk_blit_shader_find_cb(&batch, key, sizeof(key), &found, &found_data));
   ASSERT_TRUE(ozk_blit_shader_store_cb(&batch, 4, key, sizeof(key), code, sizeof(code), &fs,
                                        sizeof(fs), &kernel, &data));
   ASSERT_TRUE(ozk_blit_shader_find_cb(&batch, key, sizeof(key), &found, &found_data));
   EXPECT_EQ(found, kernel);
   // The lookup returns the address that the store reported, not a second copy. The 3 varying
   // inputs read through it show that the contents of fs were stored along with the code.
   EXPECT_EQ(found_data, data);
   EXPECT_EQ(static_cast<const pav_fragment_program_info *>(found_data)->num_varying_inputs, 3u);
   blorp_batch_close(&batch);
   // Closing a batch detaches it from its context, so it has to be opened again before further
   // use.
   EXPECT_EQ(batch.context, nullptr);
}

// The engine's compile hooks reach the back end's entries while the device has the built-in
// table: a kernel the engine builds is compiled, stored with its relocations and found again
// by its key.
TEST_P(Blit, EngineKernelsCompileThroughThePipelinesEntriesAndAreCached)
{
   const blorp_context &ctx = device->blorp;
   // The context points at a table embedded in the device. The entries checked below have to be
   // the very functions of the built-in back end, stage by stage, so that the engine's kernels go
   // through the same compiler entries.
   ASSERT_EQ(ctx.backend, &device->blorp_backend);
   const ozk_backend_ops *be = ozk_device_backend(device);
   ASSERT_EQ(be, &ozk_builtin_backend);
   EXPECT_EQ(ctx.backend->pav_compile_vertex_program, be->compile[OZK_STAGE_VS]);
   EXPECT_EQ(ctx.backend->pav_compile_fragment_program, be->compile[OZK_STAGE_FS]);
   EXPECT_EQ(ctx.backend->pav_compile_compute_program, be->compile[OZK_STAGE_CS]);
   EXPECT_EQ(ctx.backend->pav_vue_map_build, be->vue_map_build);
   EXPECT_EQ(ctx.compiler->get_nir_options(&ctx, 4), device->physical->compiler->nir_options[4]);

   blorp_batch batch;
   blorp_batch_open(&device->blorp, &batch, cmd, 0);
   blorp_params params;
   blorp_params_reset(&params);
   ASSERT_TRUE(ctx.compiler->build_layer_offset_vs(&batch, &params));
   ASSERT_NE(params.vs_prog_data, nullptr);
   const auto *vs = static_cast<const pav_vs_program_info *>(params.vs_prog_data);
   EXPECT_EQ(vs->base.base.stage, 0u);
   EXPECT_NE(vs->base.base.program_size, 0u);

   // A second build into fresh parameters has to give the first kernel's offset and data pointer.
   // Equal pointers show that the stored kernel was found by its key and not stored a second time.
   blorp_params again;
   blorp_params_reset(&again);
   ASSERT_TRUE(ctx.compiler->build_layer_offset_vs(&batch, &again));
   EXPECT_EQ(again.vs_prog_kernel, params.vs_prog_kernel);
   EXPECT_EQ(again.vs_prog_data, params.vs_prog_data);
   blorp_batch_close(&batch);
}

// A blit binding table that does not fit the current block starts a new block, points the
// state base address at it, and is carved from it.
TEST_P(Blit, FullBindingTableBlockIsReplacedBeforeTheRetry)
{
   const uint32_t blocks = util_growarray_count<ozk_state_slice>(&cmd->bt_blocks);
   // Leaves no room in the current table space, so that even two entries do not fit and a new
   // block has to be taken.
   cmd->next_bt.size = 0;
   uint32_t base = 1;
   ozk_state_slice table = {};
   ASSERT_EQ(ozk_cmdbuf_reserve_blit_binding_table(cmd, 2, &base, &table), VK_SUCCESS);
   EXPECT_NE(table.map, nullptr);
   EXPECT_EQ(util_growarray_count<ozk_state_slice>(&cmd->bt_blocks), blocks + 1);
   // blocks is the count from before the call, so it is now the index of the element that was
   // appended.
   const ozk_state_slice newest = *util_growarray_element<ozk_state_slice>(&cmd->bt_blocks, blocks);
   // The base is the negated offset of the new block: a block at offset -65536 gives 65536. Table
   // entries are relative to the block, so a surface state's offset plus this base is the value an
   // entry holds, which is the subtraction the attachment tests below write out. base starts at 1
   // so that a value left untouched would be noticed.
   EXPECT_EQ((int32_t)base, -newest.offset);
   bool sba = false;
   for (const auto &pk : recorded_packets())
      sba |= pk.first == "STATE_BASE_ADDRESS";
   EXPECT_TRUE(sba);
   EXPECT_EQ(run().walk.error, "");
}

// ---------------------------------------------------------------------------------------------
// Region arithmetic, as the engine's operation records.

TEST_P(Blit, BlitMirrorsAnAxisGivenBackwardsOnOneSideOnly)
{
   ozk_image_obj *src = image(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1});
   ozk_image_obj *dst = image(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1});
   // Source and destination x ranges with the expected outcome. Reversing one side mirrors the
   // blit; reversing both cancels out, as in the third case.
   struct {
      int32_t sx0, sx1, dx0, dx1;
      bool mirror;
   } cases[] = {{0, 32, 0, 32, false}, {32, 0, 0, 32, true}, {32, 0, 32, 0, false}, {0, 32, 32, 0, true}};
   for (const auto &c : cases) {
      calls.clear();
      VkImageBlit2 region = {VK_STRUCTURE_TYPE_IMAGE_BLIT_2};
      region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.dstSubresource = region.srcSubresource;
      region.srcOffsets[0] = {c.sx0, 0, 0};
      region.srcOffsets[1] = {c.sx1, 16, 1};
      region.dstOffsets[0] = {c.dx0, 0, 0};
      region.dstOffsets[1] = {c.dx1, 16, 1};
      VkBlitImageInfo2 info = {VK_STRUCTURE_TYPE_BLIT_IMAGE_INFO_2};
      info.srcImage = h(src);
      info.dstImage = h(dst);
      info.srcImageLayout = info.dstImageLayout = VK_IMAGE_LAYOUT_GENERAL;
      info.regionCount = 1;
      info.pRegions = &region;
      info.filter = VK_FILTER_LINEAR;
      dfn<PFN_vkCmdBlitImage2>("vkCmdBlitImage2")(cb(), &info);
      // The destination's pixel centres map onto source 0 to 32, backwards when mirrored.
      const auto blits = of_op(BLORP_OP_BLIT);
      ASSERT_EQ(blits.size(), 1u);
      // The transform is a scale and an offset applied to whole destination pixels, with the half
      // pixel already in the offset. Mirrored, pixel 0 reads 0 * -1 + 31.5 = 31.5 and pixel 31
      // reads 31 * -1 + 31.5 = 0.5. Unmirrored, pixel 0 reads 0.5 and pixel 31 reads 31.5.
      const blorp_blit_inputs in = blits[0].blit_inputs();
      EXPECT_EQ(in.coord_transform[0], c.mirror ? -1.0f : 1.0f) << c.sx0 << " " << c.dx0;
      EXPECT_EQ(in.coord_transform[1], c.mirror ? 31.5f : 0.5f) << c.sx0 << " " << c.dx0;
      EXPECT_EQ(in.coord_transform[2], 1.0f) << "y is not mirrored";
      EXPECT_EQ(in.coord_transform[3], 0.5f);
      // The rectangle is normalised: it runs from 0 to 32 even where dstOffsets runs from 32 to 0,
      // so the direction lives in the transform alone.
      EXPECT_EQ(blits[0].rect(0), 0u);
      EXPECT_EQ(blits[0].rect(2), 32u);
      EXPECT_EQ(blits[0].blit_key().filter, (uint32_t)BLORP_FILTER_BILINEAR);
   }
   EXPECT_EQ(run().walk.error, "");
}

TEST_P(Blit, ThreeDimensionalSourceIsSampledAtSliceCentres)
{
   ozk_image_obj *src = image(VK_FORMAT_R8G8B8A8_UNORM, {16, 16, 4}, 1, VK_IMAGE_TYPE_3D);
   ozk_image_obj *dst = image(VK_FORMAT_R8G8B8A8_UNORM, {16, 16, 1}, 2);
   VkImageBlit2 region = {VK_STRUCTURE_TYPE_IMAGE_BLIT_2};
   region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2};
   region.srcOffsets[1] = {16, 16, 4};
   region.dstOffsets[1] = {16, 16, 1};
   VkBlitImageInfo2 info = {VK_STRUCTURE_TYPE_BLIT_IMAGE_INFO_2};
   info.srcImage = h(src);
   info.dstImage = h(dst);
   info.srcImageLayout = info.dstImageLayout = VK_IMAGE_LAYOUT_GENERAL;
   info.regionCount = 1;
   info.pRegions = &region;
   dfn<PFN_vkCmdBlitImage2>("vkCmdBlitImage2")(cb(), &info);
   // Four slices onto two layers: each layer samples the centre of its pair of slices, the
   // shader picking the slice itself.
   const auto blits = of_op(BLORP_OP_BLIT);
   // Depth 4 over 2 layers is 2 slices per layer, and layer i reads at (i + 0.5) * 2, which is 1.0
   // for layer 0 and 3.0 for layer 1. The two destination layers are separate operations.
   ASSERT_EQ(blits.size(), 2u);
   EXPECT_EQ(blits[0].blit_inputs().src_z, 1.0f);
   EXPECT_EQ(blits[1].blit_inputs().src_z, 3.0f);
   EXPECT_EQ(blits[0].first_layer(), 0u);
   EXPECT_EQ(blits[1].first_layer(), 1u);
   // info.filter was left at zero, which is VK_FILTER_NEAREST.
   EXPECT_EQ(blits[0].blit_key().filter, (uint32_t)BLORP_FILTER_NEAREST);
}

TEST_P(Blit, CompressedImageToBufferCopiesBlocks)
{
   ozk_image_obj *src = image(VK_FORMAT_BC1_RGB_UNORM_BLOCK, {64, 64, 1});
   ozk_buffer_obj *dst = buffer(4096);
   VkBufferImageCopy2 region = {VK_STRUCTURE_TYPE_BUFFER_IMAGE_COPY_2};
   // The buffer row length and image height stay 0, which Vulkan takes as tightly packed. A row of
   // 16 texels is 4 blocks of 8 bytes, hence the pitch of 32 bytes below.
   region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   region.imageOffset = {8, 4, 0};
   region.imageExtent = {16, 8, 1};
   VkCopyImageToBufferInfo2 info = {VK_STRUCTURE_TYPE_COPY_IMAGE_TO_BUFFER_INFO_2};
   info.srcImage = h(src);
   info.srcImageLayout = VK_IMAGE_LAYOUT_GENERAL;
   info.dstBuffer = h(dst);
   info.regionCount = 1;
   info.pRegions = &region;
   dfn<PFN_vkCmdCopyImageToBuffer2>("vkCmdCopyImageToBuffer2")(cb(), &info);
   // 16 x 8 texels from (8, 4) are 4 x 2 blocks of 8 bytes from block (2, 1), written into a
   // linear buffer layout 32 bytes wide (the copy may move them in wider elements).
   const auto copies = of_op(BLORP_OP_COPY);
   ASSERT_EQ(copies.size(), 1u) << rec.describe();
   const blorp_params &p = copies[0].params;
   const qsf_surf &buf = p.dst.surf;
   EXPECT_EQ(buf.tiling, QSF_TILING_LINEAR);
   EXPECT_EQ(buf.row_pitch_bytes, 32u);
   // Widths and positions are compared in bytes, because the engine may pick a wider element. With
   // 8-byte elements the rectangle is 4 wide and starts at source column 2; with 16-byte elements
   // it is 2 wide and starts at column 1. Both come to 32 bytes of width, 16 bytes in.
   const uint32_t element = qsf_format_get_layout(p.dst.view.format)->bpb / 8;
   EXPECT_EQ(qsf_format_get_layout(p.src.view.format)->bpb / 8, element);
   EXPECT_EQ((p.x1 - p.x0) * element, 32u);
   EXPECT_EQ(p.y1 - p.y0, 2u);
   const blorp_blit_inputs in = copies[0].blit_inputs();
   EXPECT_EQ((in.coord_transform[1] - 0.5f) * element, 16.0f) << "from source block column 2";
   EXPECT_EQ(in.coord_transform[3], 1.5f) << "from source block row 1";
   // The copy leaves its buffer write noted on the command buffer, as a pending bit that outlasts
   // the operation.
   EXPECT_TRUE(cmd->state.pending_pipe_bits & OZK_PIPE_RENDER_TARGET_BUFFER_WRITES);
}

TEST_P(Blit, FillRoundsDownAndCoversTheWholeRest)
{
   // 102 is not a multiple of 4, so the whole-size case has something to round: from offset 8
   // there are 94 bytes left, of which 92 are filled. A size of 10 becomes 8, and 64 stays as it
   // is.
   ozk_buffer_obj *dst = buffer(102);
   struct {
      VkDeviceSize offset, size, filled;
   } cases[] = {{0, 10, 8}, {8, VK_WHOLE_SIZE, 92}, {4, 64, 64}};
   for (const auto &c : cases) {
      calls.clear();
      dfn<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(cb(), h(dst), c.offset, c.size, 0x12345678);
      uint64_t total = 0;
      uint64_t at = dst->address.offset + c.offset;
      // A fill may be split into several operations, and each has to begin where the one before it
      // ended. The fill word is looked for in the first and the last colour channel, so that it is
      // written whichever channels the element format has.
      for (const blit_exec_op &f : of_op(BLORP_OP_LINEAR_SURFACE_CLEAR)) {
         EXPECT_EQ(f.params.dst.addr.offset, at);
         EXPECT_EQ(f.color().u32[0], 0x12345678u);
         EXPECT_EQ(f.color().u32[3], 0x12345678u);
         const uint64_t bytes = op_bytes(f);
         total += bytes;
         at += bytes;
      }
      EXPECT_EQ(total, c.filled) << c.offset;
   }
}

TEST_P(Blit, UpdateGoesThroughDynamicStateInChunks)
{
   ozk_buffer_obj *dst = buffer(65536);
   std::vector<uint8_t> data(65536);
   for (size_t i = 0; i < data.size(); i++)
      data[i] = (uint8_t)(i * 7);
   dfn<PFN_vkCmdUpdateBuffer>("vkCmdUpdateBuffer")(cb(), h(dst), 0, data.size(), data.data());
   // Chunks of 16320 bytes from dynamic state, then the last 256: every byte of the range is
   // copied once, in order.
   const auto copies = of_op(BLORP_OP_COPY);
   ASSERT_FALSE(copies.empty());
   // 65536 is 4 * 16320 = 65280 plus 256. The loop follows the running destination address and not
   // the number of copies, so a chunk may also be split further.
   uint64_t at = dst->address.offset;
   for (const blit_exec_op &c : copies) {
      EXPECT_EQ(c.params.dst.addr.offset, at);
      EXPECT_NE(c.params.src.addr.buffer, dst->address.bo) << "read from dynamic state";
      at += op_bytes(c);
   }
   EXPECT_EQ(at, dst->address.offset + data.size());
   // The first copy reads data that has just been written into dynamic state, so a texture cache
   // invalidation has to be pending when it runs.
   EXPECT_TRUE(calls[0].pending & OZK_PIPE_TEXTURE_CACHE_INVALIDATE);
   EXPECT_TRUE(cmd->state.pending_pipe_bits & OZK_PIPE_RENDER_TARGET_BUFFER_WRITES);
   EXPECT_EQ(run().walk.error, "");
}

TEST_P(Blit, UpdateRecordsAFailedStateAllocationOnTheCommandBuffer)
{
   ozk_buffer_obj *dst = buffer(4096);
   // No more dynamic-state blocks: the current one is used up and the heap cannot grow.
   // The next block the stream asks for is larger than the heap can ever hold.
   ozk_state_linear_alloc &stream = cmd->dynamic_state_alloc;
   const uint32_t block_size = stream.block_size;
   stream.block_size = 1u << 31;
   stream.next = stream.block.size;
   const uint8_t data[64] = {1};
   dfn<PFN_vkCmdUpdateBuffer>("vkCmdUpdateBuffer")(cb(), h(dst), 0, sizeof(data), data);
   // The real block size is put back before the command buffer is ended, so that the failure stays
   // confined to this one update.
   stream.block_size = block_size;
   EXPECT_TRUE(of_op(BLORP_OP_COPY).empty());
   // vkCmdUpdateBuffer returns void, so the failure is kept in the batch status and comes out as
   // the result of vkEndCommandBuffer.
   EXPECT_NE(cmd->batch.status, VK_SUCCESS);
   EXPECT_NE(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb()), VK_SUCCESS);
}

// A kernel the device cannot store drops the engine's operation; the command buffer reports it.
TEST_P(Blit, AKernelThatCannotBeStoredFailsTheCommandBuffer)
{
   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, 0);
   blorp_params params;
   blorp_params_reset(&params);
   const VkAllocationCallbacks saved = device->vk.alloc;
   // The replacement refuses whatever is asked of it. The lambda captures nothing, which is what
   // lets it convert to the Vulkan function pointer. Only pfnAllocation changes, so frees still
   // reach the real callback.
   device->vk.alloc.pfnAllocation = [](void *, size_t, size_t, VkSystemAllocationScope) -> void * {
      return nullptr;
   };
   // A fast-clear kernel with the replicated-data write: no earlier command stored it.
   const bool stored = blorp_find_or_build_clear_kernel(&batch, &params, true, true, true);
   // Restored before the batch is ended, so that nothing after the kernel build meets the failing
   // allocator.
   device->vk.alloc = saved;
   ozk_blit_batch_end(&batch);
   EXPECT_FALSE(stored);
   // The exact error has to survive from the failed store to the end of the command buffer, where
   // the test above accepts any failure.
   EXPECT_EQ(cmd->batch.status, VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb()), VK_ERROR_OUT_OF_HOST_MEMORY);
}

TEST_P(Blit, ClearOfThreeDimensionalLevelsCoversEverySlice)
{
   ozk_image_obj *img = image(VK_FORMAT_R8G8B8A8_UNORM, {32, 32, 8}, 1, VK_IMAGE_TYPE_3D,
                              VK_IMAGE_TILING_OPTIMAL, 3);
   const VkClearColorValue color = {{0.25f, 0.5f, 0.75f, 1.0f}};
   // The range names layer 2 with a count of 1, yet on a 3D image the expected operations start at
   // slice 0 and cover the full depth. VK_REMAINING_MIP_LEVELS resolves to the image's 3 levels.
   const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 2, 1};
   dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb(), h(img), VK_IMAGE_LAYOUT_GENERAL,
                                                          &color, 1, &range);
   const auto fills = of_op(BLORP_OP_SLOW_COLOR_CLEAR);
   ASSERT_EQ(fills.size(), 3u);
   // The extent halves from level to level: widths 32, 16 and 8, and depths 8, 4 and 2.
   for (uint32_t l = 0; l < 3; l++) {
      EXPECT_EQ(fills[l].params.dst.view.base_level, l);
      EXPECT_EQ(fills[l].first_layer(), 0u);
      EXPECT_EQ(fills[l].layer_count(), 8u >> l);
      EXPECT_EQ(fills[l].rect(2), 32u >> l);
      EXPECT_EQ(fills[l].color().f32[2], 0.75f);
   }
   const korva_sim_exec_record r = run();
   EXPECT_EQ(draws_of(r, "3DPRIMITIVE").size(), 3u);
}

TEST_P(Blit, ResolveFilterFollowsTheFormat)
{
   // The average of integer samples is not a meaningful value, so the integer format takes sample
   // 0, while the normalised format takes the average of its samples.
   struct {
      VkFormat format;
      uint32_t filter;
   } cases[] = {{VK_FORMAT_R32_UINT, BLORP_FILTER_SAMPLE_0}, {VK_FORMAT_R8G8B8A8_UNORM, BLORP_FILTER_AVERAGE}};
   for (const auto &c : cases) {
      calls.clear();
      // The source has 4 samples; the destination below keeps the default of one.
      ozk_image_obj *src = image(c.format, {16, 16, 1}, 1, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 1, 4);
      ozk_image_obj *dst = image(c.format, {16, 16, 1});
      VkImageResolve2 region = {VK_STRUCTURE_TYPE_IMAGE_RESOLVE_2};
      region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.dstSubresource = region.srcSubresource;
      region.extent = {16, 16, 1};
      VkResolveImageInfo2 info = {VK_STRUCTURE_TYPE_RESOLVE_IMAGE_INFO_2};
      info.srcImage = h(src);
      info.dstImage = h(dst);
      info.srcImageLayout = info.dstImageLayout = VK_IMAGE_LAYOUT_GENERAL;
      info.regionCount = 1;
      info.pRegions = &region;
      dfn<PFN_vkCmdResolveImage2>("vkCmdResolveImage2")(cb(), &info);
      const auto blits = of_op(BLORP_OP_BLIT);
      ASSERT_EQ(blits.size(), 1u);
      EXPECT_EQ(blits[0].blit_key().filter, c.filter) << c.format;
   }
}

TEST_P(Blit, ComputeOnlyQueuesOpenComputeBatches)
{
   ozk_buffer_obj *a = buffer(256), *b = buffer(256);
   const ozk_queue_family compute_only = {VK_QUEUE_COMPUTE_BIT, 1, 0};
   const ozk_queue_family *family = cmd->queue_family;
   // The command buffer holds just a pointer to this local. The real family is put back before the
   // second copy, which lets one test compare the same copy in both forms.
   cmd->queue_family = &compute_only;
   const VkBufferCopy2 region = {VK_STRUCTURE_TYPE_BUFFER_COPY_2, nullptr, 0, 0, 128};
   VkCopyBufferInfo2 info = {VK_STRUCTURE_TYPE_COPY_BUFFER_INFO_2, nullptr, h(a), h(b), 1, &region};
   dfn<PFN_vkCmdCopyBuffer2>("vkCmdCopyBuffer2")(cb(), &info);
   cmd->queue_family = family;
   dfn<PFN_vkCmdCopyBuffer2>("vkCmdCopyBuffer2")(cb(), &info);
   const auto copies = of_op(BLORP_OP_COPY);
   ASSERT_EQ(copies.size(), 2u);
   // On the compute-only family the copy carries the compute flag and a compute kernel. With the
   // original family it has no flag and a fragment kernel instead.
   EXPECT_EQ(copies[0].batch_flags, BLORP_BATCH_USE_COMPUTE);
   EXPECT_TRUE(copies[0].compute());
   EXPECT_NE(copies[0].params.cs_prog_data, nullptr) << "a compute kernel";
   EXPECT_EQ(copies[1].batch_flags, 0u);
   EXPECT_FALSE(copies[1].compute());
   EXPECT_NE(copies[1].params.wm_prog_data, nullptr) << "a fragment kernel";
   EXPECT_EQ(copies[0].params.src.addr.offset, a->address.offset);
   EXPECT_EQ(copies[0].params.dst.addr.offset, b->address.offset);
   EXPECT_EQ(run().walk.error, "");
}

TEST_P(Blit, BlitSurfacesCarryTheirAuxAndClearAddress)
{
   ozk_image_obj *img = image(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 1, VK_IMAGE_TYPE_2D,
                              VK_IMAGE_TILING_OPTIMAL, 1, 4);
   // With an explicit auxiliary usage of none, the description leaves out the auxiliary surface
   // and the clear address, whether or not the image has them.
   blorp_surf none;
   ozk_blit_surface_for_image(device, img, VK_IMAGE_ASPECT_COLOR_BIT, OZK_BLIT_USAGE_SOURCE,
                              OZK_SPECIAL_LAYOUT_EXPLICIT_AUX, QSF_AUX_USAGE_NONE, &none);
   EXPECT_EQ(none.aux_surf, nullptr);
   EXPECT_EQ(none.clear_color_addr.buffer, nullptr);
   EXPECT_EQ(none.aux_usage, 0u);
   // The main surface is referenced and not copied, so the description is good only as long as the
   // image exists.
   EXPECT_EQ(none.surf, &img->planes[0].primary_surface.surf);
   // The MCS half applies only where the driver chose that usage for the image, so it is
   // conditional and not asserted.
   if (img->planes[0].aux_usage == QSF_AUX_USAGE_MCS) {
      blorp_surf mcs;
      ozk_blit_surface_for_image(device, img, VK_IMAGE_ASPECT_COLOR_BIT, OZK_BLIT_USAGE_DEST,
                                 OZK_SPECIAL_LAYOUT_EXPLICIT_AUX, QSF_AUX_USAGE_MCS, &mcs);
      EXPECT_EQ(mcs.aux_surf, &img->planes[0].aux_surface.surf);
      EXPECT_NE(mcs.aux_addr.buffer, nullptr);
      EXPECT_EQ(mcs.clear_color.u32[0], 0u);
   }
}

TEST_P(Blit, CompressionPassesBracketTheirWork)
{
   ozk_image_obj *img = image(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 3);
   // Zeroed so that the bits seen below come from the pass and not from creating the image or
   // earlier commands.
   cmd->state.pending_pipe_bits = 0;
   ozk_image_color_compression_pass(cmd, img, QSF_FORMAT_R8G8B8A8_UNORM, 0x7654,
                                    VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 3, QSF_AUX_OP_PARTIAL_RESOLVE,
                                    nullptr, true);
   auto ops = of_op(BLORP_OP_CCS_PARTIAL_RESOLVE);
   // A single operation covers the 3 layers, and the true passed as the last argument turns up as
   // the predicated batch flag.
   ASSERT_EQ(ops.size(), 1u);
   EXPECT_EQ(ops[0].batch_flags, (uint32_t)OZK_BLIT_BATCH_PREDICATED);
   EXPECT_EQ(ops[0].params.fast_clear_op, 3u);
   EXPECT_EQ(ops[0].layer_count(), 3u);
   // The bracket shows as the 0x209000 bits pending when the operation runs and pending again
   // after it. 0x40 is required before the operation and is not looked for afterwards.
   EXPECT_EQ(calls[0].pending & 0x209040u, 0x209040u);
   EXPECT_EQ(cmd->state.pending_pipe_bits & 0x209000u, 0x209000u);

   // Ambiguation runs through the one-layer entry, once per layer: each draws zeros over its
   // layer's part of the CCS (nothing without one).
   calls.clear();
   ozk_image_color_compression_pass(cmd, img, QSF_FORMAT_R8G8B8A8_UNORM, 0x7654,
                                    VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 2, QSF_AUX_OP_AMBIGUATE,
                                    nullptr, false);
   const auto layers = of_op(BLORP_OP_CCS_AMBIGUATE);
   if (img->planes[0].aux_usage == QSF_AUX_USAGE_NONE) {
      EXPECT_TRUE(calls.empty()) << rec.describe();
   } else {
      // The pass was asked for 2 layers from layer 1 on, so two operations follow with one layer
      // each.
      ASSERT_EQ(layers.size(), 2u) << rec.describe();
      EXPECT_EQ(layers[0].layer_count(), 1u);
      EXPECT_EQ(layers[0].params.dst.view.format, (uint32_t)QSF_FORMAT_R32G32B32A32_UINT);
      EXPECT_EQ(layers[0].color().u32[0], 0u);
      // The CCS of two layers may differ in address or, where the address is the same, in the
      // origin of the rectangle. Either is enough to show that the same layer was not cleared
      // twice.
      EXPECT_TRUE(layers[0].params.dst.addr.offset != layers[1].params.dst.addr.offset ||
                  layers[0].params.y0 != layers[1].params.y0 ||
                  layers[0].params.x0 != layers[1].params.x0)
         << "layer 1's CCS, then layer 2's: " << rec.describe();
      EXPECT_EQ(layers[0].batch_flags, 0u);
   }

   // An MCS fast clear clears level 0 of a multisampled image.
   ozk_image_obj *msaa = image(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 1, VK_IMAGE_TYPE_2D,
                               VK_IMAGE_TILING_OPTIMAL, 1, 4);
   calls.clear();
   ozk_image_msaa_compression_pass(cmd, msaa, QSF_FORMAT_R8G8B8A8_UNORM, 0x7654,
                                   VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, QSF_AUX_OP_FAST_CLEAR, nullptr, false);
   const auto fc = of_op(BLORP_OP_MCS_COLOR_CLEAR);
   ASSERT_EQ(fc.size(), 1u) << rec.describe();
   EXPECT_EQ(fc[0].params.dst.view.base_level, 0u);
   EXPECT_EQ(fc[0].params.fast_clear_op, (uint32_t)QSF_AUX_OP_FAST_CLEAR);
   EXPECT_EQ(fc[0].params.dst.aux_usage, (uint32_t)QSF_AUX_USAGE_MCS);
   EXPECT_EQ(fc[0].params.num_samples, 4u);
}

// Each operation for the per-generation code: the engine operation it makes, its batch flags,
// and the pending bits in force at the call and after it. Fast clears, resolves, ambiguates and
// HiZ operations have no compute form: on a queue without graphics (whose engine is still the
// render engine) they run in render batches all the same, and draw.
TEST_P(Blit, AuxiliaryOperationsBracketTheirCalls)
{
   ozk_image_obj *color = image(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 2);
   ozk_image_obj *msaa = image(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 1, VK_IMAGE_TYPE_2D,
                               VK_IMAGE_TILING_OPTIMAL, 1, 4);
   ozk_image_obj *ds = image(VK_FORMAT_D24_UNORM_S8_UINT, {64, 64, 1});
   const VkImageAspectFlags both = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
   // Where an image has a range for its clear colour, 0x4 joins the bits expected before its
   // operations. The expectation is worked out from the image and not from the generation.
   const bool mcs_clear_address = msaa->planes[0].fast_clear_memory_range.size != 0;
   const bool ccs_clear_address = color->planes[0].aux_usage != QSF_AUX_USAGE_NONE &&
                                  color->planes[0].fast_clear_memory_range.size != 0;
   // A stencil shadow is cleared after the depth/stencil clear, which applies the bits pending.
   const bool ds_shadow = ds->planes[1].shadow_surface.surf.size_bytes != 0;
   // One row per pass. before must equal the bits pending at the first operation, while after is a
   // mask of bits that must be among those pending at the end, so a 0 there checks nothing.
   // render_only marks the rows that are repeated on a compute-only queue. applies comes last with
   // a default, so that rows which hold for their image in any case can leave it out.
   struct {
      const char *name;
      std::function<void()> run;
      uint32_t op;
      uint32_t flags, before, after;
      bool render_only;
      bool applies = true;
   } cases[] = {
      {"slow colour clear",
       [&] { ozk_image_blit_clear_color(cmd, color, VK_IMAGE_ASPECT_COLOR_BIT, 0, QSF_FORMAT_R8G8B8A8_UNORM,
                                        0x0654, 0, 0, 2, 0, 0, 64, 64, qsf_color_value{}); },
       BLORP_OP_SLOW_COLOR_CLEAR, 0, 0, 0, false},
      {"depth/stencil clear",
       [&] { ozk_image_blit_clear_depth_stencil(cmd, ds, both, 0, 0, 0, 1, 0, 0, 64, 64, 1.0f, 7); },
       BLORP_OP_SLOW_DEPTH_STENCIL_CLEAR, 0, 0x200001, ds_shadow ? 0u : 0x201000u, false},
      {"HiZ resolve", [&] { ozk_image_depth_aux_pass(cmd, ds, VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1, 2); },
       BLORP_OP_HIZ_RESOLVE, 0, 0, 0, true},
      {"HiZ fast clear",
       [&] { ozk_image_depth_aux_fast_clear(cmd, ds, both, 0, 0, 1, 0, 0, 64, 64, 3); },
       BLORP_OP_HIZ_STENCIL_CLEAR, 0, 0x2001, 0x2001, true},
      {"MCS partial resolve",
       [&] { ozk_image_msaa_compression_pass(cmd, msaa, QSF_FORMAT_R8G8B8A8_UNORM, 0x7654,
                                             VK_IMAGE_ASPECT_COLOR_BIT, 0, 1,
                                             QSF_AUX_OP_PARTIAL_RESOLVE, nullptr, true); },
       BLORP_OP_MCS_PARTIAL_RESOLVE, OZK_BLIT_BATCH_PREDICATED,
       0x209040u | (mcs_clear_address ? 0x4u : 0u), 0x209000, true},
      {"MCS fast clear",
       [&] { ozk_image_msaa_compression_pass(cmd, msaa, QSF_FORMAT_R8G8B8A8_UNORM, 0x7654,
                                             VK_IMAGE_ASPECT_COLOR_BIT, 0, 1,
                                             QSF_AUX_OP_FAST_CLEAR, nullptr, false); },
       BLORP_OP_MCS_COLOR_CLEAR, 0, 0x209040u | (mcs_clear_address ? 0x4u : 0u), 0x209000, true},
      {"CCS fast clear",
       [&] { ozk_image_color_compression_pass(cmd, color, QSF_FORMAT_R8G8B8A8_UNORM, 0x7654,
                                              VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2,
                                              QSF_AUX_OP_FAST_CLEAR, nullptr, false); },
       BLORP_OP_CCS_COLOR_CLEAR, 0, 0x209040u | (ccs_clear_address ? 0x4u : 0u), 0x209000, true,
       color->planes[0].aux_usage != QSF_AUX_USAGE_NONE},
      {"CCS full resolve",
       [&] { ozk_image_color_compression_pass(cmd, color, QSF_FORMAT_R8G8B8A8_UNORM, 0x7654,
                                              VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2,
                                              QSF_AUX_OP_FULL_RESOLVE, nullptr, false); },
       BLORP_OP_CCS_RESOLVE, 0, 0x209040u | (ccs_clear_address ? 0x4u : 0u), 0x209000, true},
   };
   for (const auto &c : cases) {
      if (!c.applies)
         continue;
      calls.clear();
      // Zeroed for each row, since before is compared exactly and bits left by the previous row
      // would break the match.
      cmd->state.pending_pipe_bits = 0;
      c.run();
      ASSERT_FALSE(calls.empty()) << c.name;
      EXPECT_EQ(calls[0].op(), c.op) << c.name;
      EXPECT_EQ(calls[0].batch_flags, c.flags) << c.name;
      EXPECT_EQ(calls[0].pending, c.before) << c.name;
      EXPECT_EQ(cmd->state.pending_pipe_bits & c.after, c.after) << c.name;
      if (c.op == BLORP_OP_SLOW_COLOR_CLEAR) {
         // The row passes 0x0654 and the record holds 0x7654: the three lower selects are kept and
         // the top one is replaced.
         EXPECT_EQ(calls[0].params.dst.view.swizzle, 0x7654u) << "the alpha select is forced to alpha";
      }
   }

   const ozk_queue_family compute_only = {VK_QUEUE_COMPUTE_BIT, 1, 0};
   const ozk_queue_family *family = cmd->queue_family;
   cmd->queue_family = &compute_only;
   // Shows that an ordinary blit would be a compute one on this queue, so the render batches found
   // below are the passes' own choice.
   ASSERT_EQ(ozk_blit_batch_flags(cmd), BLORP_BATCH_USE_COMPUTE);
   for (const auto &c : cases) {
      if (!c.render_only || !c.applies)
         continue;
      calls.clear();
      // The pending bits are not reset in this second round, and before and after are not
      // compared. What counts here is the operation, its flags and its render form.
      c.run();
      ASSERT_FALSE(calls.empty()) << c.name << " on a compute queue";
      EXPECT_EQ(calls[0].op(), c.op) << c.name << " on a compute queue";
      // The first round looks at the first operation of a pass; here each recorded one has to be a
      // render operation, so that a later layer or step cannot slip into compute.
      for (const blit_exec_op &o : calls) {
         EXPECT_EQ(o.batch_flags, c.flags) << c.name << " on a compute queue";
         EXPECT_FALSE(o.compute()) << c.name << " on a compute queue";
      }
   }
   // compute_only is a local, so its address must not stay in the command buffer, and the batch is
   // walked with the real family in force.
   cmd->queue_family = family;
   EXPECT_EQ(run().walk.error, "");
}

// Inside a rendering the depth and stencil buffers are the rendering's: a stencil-shadow copy
// recorded there leaves them alone; outside one it may program its own.
TEST_P(Blit, StencilShadowCopyInsideARenderingKeepsItsDepthBuffers)
{
   ozk_image_obj *ds = image(VK_FORMAT_D24_UNORM_S8_UINT, {64, 64, 1});
   if (ds->planes[1].shadow_surface.surf.size_bytes == 0)
      GTEST_SKIP() << "no stencil shadow on this generation";
   // 0 samples stands for no rendering in progress, 1 and 4 for a rendering with that many
   // samples. The field is set directly instead of beginning a rendering, and goes back to 0
   // before the batch is run.
   for (const uint32_t samples : {0u, 1u, 4u}) {
      calls.clear();
      cmd->state.rendering.samples = samples;
      ozk_image_refresh_stencil_shadow(cmd, ds, VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1);
      ASSERT_FALSE(calls.empty()) << samples;
      EXPECT_EQ((calls[0].batch_flags & OZK_BLIT_BATCH_NO_DEPTH_STENCIL) != 0, samples != 0)
         << samples;
   }
   cmd->state.rendering.samples = 0;
   EXPECT_EQ(run().walk.error, "");
}

TEST_P(Blit, DepthOnlyClearLeavesStencilAlone)
{
   ozk_image_obj *img = image(VK_FORMAT_D24_UNORM_S8_UINT, {32, 32, 1});
   cmd->state.pending_pipe_bits = 0;
   ozk_image_blit_clear_depth_stencil(cmd, img, VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 0, 1, 0, 0, 32,
                                      32, 0.5f, 0);
   // The image has both aspects but the request names depth, so one operation follows with stencil
   // disabled and a write mask of 0. The clear depth of 0.5 arrives unchanged as z.
   ASSERT_EQ(calls.size(), 1u);
   const blit_exec_op &fill = calls[0];
   EXPECT_EQ(fill.op(), (uint32_t)BLORP_OP_SLOW_DEPTH_CLEAR);
   EXPECT_FALSE(fill.params.stencil.enabled);
   EXPECT_TRUE(fill.params.depth.enabled);
   EXPECT_EQ(fill.params.z, 0.5f);
   EXPECT_EQ(fill.params.stencil_mask, 0u);
   EXPECT_EQ(calls[0].pending & 0x200001u, 0x200001u);
   EXPECT_EQ(run().walk.error, "");
}

// Clears inside a rendering: each colour attachment with a view gets a one-entry binding table
// of its surface state and one bound-attachment clear per rect over the rect's layers; absent
// attachments are skipped. The clears draw into the rendering's own buffers (no depth buffer of
// their own), one instance per layer.
TEST_P(Blit, ClearAttachmentsDrawIntoTheBoundColourAttachment)
{
   const VkImageView colour = attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 3);
   const VkRenderingAttachmentInfo absent = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
   begin_rendering({loaded(colour, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL), absent}, nullptr,
                   nullptr, 3);
   const ozk_rendering_state &rs = cmd->state.rendering;
   // Remembered before the clears. The attachment's one-entry table is carved from the front of
   // next_bt, so its entry can be read through this pointer later and its offset is known in
   // advance.
   const uint32_t *table = static_cast<const uint32_t *>(cmd->next_bt.map);
   const int32_t table_offset = cmd->next_bt.offset;
   const ozk_state_slice newest = *util_growarray_element<ozk_state_slice>(
      &cmd->bt_blocks, util_growarray_count<ozk_state_slice>(&cmd->bt_blocks) - 1);
   // A byte position in the batch that separates the packets of the rendering's setup from those
   // of the clears.
   const uint32_t record_before = (uint32_t)(cmd->batch.next - cmd->batch.start);

   VkClearAttachment ca = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
   ca.clearValue.color = {{0.25f, 0.5f, 0.75f, 1.0f}};
   VkClearAttachment null_view = ca, out_of_range = ca;
   // Attachment 1 is bound without a view, and 5 lies beyond the two that are bound. Neither may
   // record an operation.
   null_view.colorAttachment = 1;
   out_of_range.colorAttachment = 5;
   clear_attachments({ca, null_view, out_of_range},
                     {{{{4, 8}, {16, 10}}, 1, 2}, {{{0, 0}, {64, 64}}, 0, 1}});
   const auto clears = of_op(BLORP_OP_SLOW_COLOR_CLEAR);
   // One usable attachment times two rects gives two clears. The total in calls is checked as
   // well, so that a skipped attachment cannot show up as some other operation.
   ASSERT_EQ(clears.size(), 2u);
   EXPECT_EQ(calls.size(), 2u);
   // A table entry is relative to its binding-table block, hence the subtraction of the newest
   // block's offset.
   EXPECT_EQ(table[0], (uint32_t)(rs.color_atts[0].surface_state.state.offset - newest.offset));
   for (const blit_exec_op &c : clears) {
      EXPECT_EQ(c.batch_flags, OZK_BLIT_BATCH_NO_DEPTH_STENCIL);
      EXPECT_TRUE(c.params.has_binding_table);
      EXPECT_EQ(c.params.binding_table, (uint32_t)table_offset);
      EXPECT_FALSE(c.params.depth.enabled);
      EXPECT_FALSE(c.params.stencil.enabled);
      EXPECT_EQ(c.params.num_samples, 1u);
      EXPECT_EQ(c.color().f32[2], 0.75f);
   }
   // Offset (4, 8) plus extent (16, 10) gives the far corner (20, 18).
   EXPECT_EQ(std::vector<uint32_t>({clears[0].rect(0), clears[0].rect(1), clears[0].rect(2),
                                    clears[0].rect(3)}),
             std::vector<uint32_t>({4, 8, 20, 18}));
   EXPECT_EQ(vs_layer(clears[0]), 1u);
   EXPECT_EQ(clears[0].layer_count(), 2u);
   EXPECT_EQ(clears[1].rect(2), 64u);
   EXPECT_EQ(vs_layer(clears[1]), 0u);
   EXPECT_EQ(clears[1].layer_count(), 1u);

   // The clears' own packets: no depth buffer, and the fragment binding table is the attachment's.
   uint32_t depth_buffers = 0;
   std::vector<uint32_t> bt_pointers;
   const auto packets = recorded_packets();
   uint32_t at = 0;
   for (const auto &pk : packets) {
      // at is the byte position of the current packet, advanced by 4 per dword. Packets below the
      // mark belong to the rendering's setup, which may program a depth buffer without failing the
      // test.
      if (at >= record_before) {
         depth_buffers += pk.first == "3DSTATE_DEPTH_BUFFER";
         if (pk.first == "3DSTATE_BINDING_TABLE_POINTERS_PS")
            bt_pointers.push_back(pk.second[1]);
      }
      at += (uint32_t)pk.second.size() * 4;
   }
   EXPECT_EQ(depth_buffers, 0u);
   // Both draws point at the same table, since it is built per attachment and not per rect.
   EXPECT_EQ(bt_pointers, std::vector<uint32_t>(2, (uint32_t)table_offset));
   end_rendering();
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.walk.error, "");
   const auto prims = draws_of(r, "3DPRIMITIVE");
   ASSERT_EQ(prims.size(), 2u);
   // The instance counts are the layer counts of the two rects. The second is 1 although the
   // rendering has 3 layers.
   EXPECT_EQ(prims[0]->instance_count, 2u);
   EXPECT_EQ(prims[1]->instance_count, 1u);
}

// With multiview every view bit, lowest first, clears the layer of its index for every rect,
// whatever layers the rects name.
TEST_P(Blit, ClearAttachmentsWithMultiviewClearEachViewsLayer)
{
   const VkImageView colour = attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 3);
   // View mask 0x5 has bits 0 and 2 set, so the views are layers 0 and 2 of the three. Vulkan
   // ignores the layer count when a view mask is given.
   begin_rendering({loaded(colour, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL)}, nullptr, nullptr, 1,
                   0x5);
   VkClearAttachment ca = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
   clear_attachments({ca}, {{{{0, 0}, {8, 8}}, 1, 2}, {{{8, 8}, {8, 8}}, 0, 1}});
   const auto clears = of_op(BLORP_OP_SLOW_COLOR_CLEAR);
   ASSERT_EQ(clears.size(), 4u);
   // Rects are the outer loop and views the inner one: layers 0 and 2 for the rect at x 0, then 0
   // and 2 for the rect at x 8. The first rect names layers 1 and 2, which play no part.
   const uint32_t want_layer[4] = {0, 2, 0, 2}, want_x0[4] = {0, 0, 8, 8};
   for (uint32_t i = 0; i < 4; i++) {
      EXPECT_EQ(vs_layer(clears[i]), want_layer[i]) << i;
      EXPECT_EQ(clears[i].layer_count(), 1u) << i;
      EXPECT_EQ(clears[i].rect(0), want_x0[i]) << i;
   }
   end_rendering();
   EXPECT_EQ(draws_of(run(), "3DPRIMITIVE").size(), 4u);
}

// Depth and stencil clears take the rendering's depth attachment format (none without one: then
// only the stencil is cleared, and only when the aspect asks for it) and the null surface state.
TEST_P(Blit, ClearAttachmentsOfDepthAndStencilFollowTheRendering)
{
   const VkImageView ds = attachment(VK_FORMAT_D24_UNORM_S8_UINT,
                                     VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
   const VkImageView s8 = attachment(VK_FORMAT_S8_UINT, VK_IMAGE_ASPECT_STENCIL_BIT);
   const VkImageView colour = attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
   const VkImageLayout dsl = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
   const VkImageAspectFlags D = VK_IMAGE_ASPECT_DEPTH_BIT, S = VK_IMAGE_ASPECT_STENCIL_BIT;
   // Each row gives the attachments, the aspects asked for and the outcome. An aspect without its
   // attachment is dropped: asking for both on a stencil-only rendering clears stencil alone, and
   // asking for depth there draws nothing. stencil_mask is 0xff where stencil is cleared and 0
   // elsewhere.
   const struct {
      const char *name;
      VkImageView depth, stencil;
      VkImageAspectFlags aspects;
      bool depth_enabled;
      uint8_t stencil_mask;
      uint32_t draws;
      uint32_t depth_code; // the depth-buffer format the draw states (generations 7 and 7.5)
   } cases[] = {
      {"depth of depth/stencil", ds, ds, D, true, 0, 1, 3},
      {"both of depth/stencil", ds, ds, D | S, true, 0xff, 1, 3},
      {"stencil of depth/stencil", ds, ds, S, false, 0xff, 1, 0},
      {"depth of stencil only", VK_NULL_HANDLE, s8, D, false, 0, 0, 0},
      {"both of stencil only", VK_NULL_HANDLE, s8, D | S, false, 0xff, 1, 0},
      {"depth without either", VK_NULL_HANDLE, VK_NULL_HANDLE, D | S, false, 0, 0, 0},
   };
   for (const auto &k : cases) {
      // Starts over for each row, so that the packet search and the draw count do not meet the
      // previous row's commands.
      restart();
      const VkRenderingAttachmentInfo d = loaded(k.depth, dsl), st = loaded(k.stencil, dsl);
      begin_rendering({loaded(colour, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL)},
                      k.depth ? &d : nullptr, k.stencil ? &st : nullptr, 1);
      // Read while the rendering is in force, because the comparison comes after end_rendering().
      const int32_t null_state = cmd->state.rendering.null_surface_state.offset;
      const uint32_t *table = static_cast<const uint32_t *>(cmd->next_bt.map);
      const ozk_state_slice newest = *util_growarray_element<ozk_state_slice>(
         &cmd->bt_blocks, util_growarray_count<ozk_state_slice>(&cmd->bt_blocks) - 1);
      const uint32_t record_before = (uint32_t)(cmd->batch.next - cmd->batch.start);
      VkClearAttachment ca = {k.aspects, 0, {}};
      ca.clearValue.depthStencil = {0.5f, 7};
      clear_attachments({ca}, {{{{0, 0}, {64, 64}}, 0, 1}});
      // A copy and not a reference: ending the rendering or running the batch may still change the
      // recorder's list.
      const auto clears = rec.ops;
      ASSERT_EQ(clears.size(), k.draws) << k.name << ": " << rec.describe();
      uint32_t sf_depth = 0;
      uint32_t at = 0;
      for (const auto &pk : recorded_packets()) {
         // The format sits in bits 12 to 14 of the packet's second dword, so 0x3000 >> 12 & 7
         // gives 3. If several such packets follow the mark, the last one counts. Without one the
         // value stays 0.
         if (at >= record_before && pk.first == "3DSTATE_SF")
            sf_depth = pk.second[1] >> 12 & 7;
         at += (uint32_t)pk.second.size() * 4;
      }
      end_rendering();
      const korva_sim_exec_record r = run();
      EXPECT_EQ(r.walk.error, "") << k.name;
      EXPECT_EQ(draws_of(r, "3DPRIMITIVE").size(), k.draws) << k.name;
      // Nothing was drawn, so there is no operation to index and no table entry to compare.
      if (!k.draws)
         continue;
      // These clears write no colour. The table entry therefore leads to the null surface even
      // though a colour attachment is bound, and the operation's destination is disabled.
      EXPECT_EQ(table[0], (uint32_t)(null_state - newest.offset)) << k.name;
      const blorp_params &p = clears[0].params;
      // Depth and stencil together have a combined operation, and either one alone has its own. A
      // mask of 0 is how a row says that stencil is not cleared.
      EXPECT_EQ(clears[0].op(), (uint32_t)(k.depth_enabled ? (k.stencil_mask ? BLORP_OP_SLOW_DEPTH_STENCIL_CLEAR
                                                                           : BLORP_OP_SLOW_DEPTH_CLEAR)
                                                          : BLORP_OP_SLOW_STENCIL_CLEAR))
         << k.name;
      EXPECT_EQ((bool)p.depth.enabled, k.depth_enabled) << k.name;
      EXPECT_FALSE(p.dst.enabled) << k.name;
      if (k.depth_enabled) {
         EXPECT_EQ(p.z, 0.5f) << k.name;
      }
      EXPECT_EQ(p.stencil_mask, k.stencil_mask) << k.name;
      // The clear value holds stencil 7 in each row, but it is passed on only where stencil is
      // really cleared.
      EXPECT_EQ(p.stencil_ref, k.stencil_mask ? 7u : 0u) << k.name;
      if (verx10 < 80 && k.draws) {
         EXPECT_EQ(sf_depth, k.depth_code) << k.name;
      }
   }
}

// Under conditional rendering the predicate is loaded first and the clears' draws are
// predicated: they run only when the condition holds.
TEST_P(Blit, ClearAttachmentsUnderConditionalRenderingArePredicated)
{
   const VkImageView colour = attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
   for (uint32_t value : {0u, 1u}) {
      restart();
      // Word 16 lies at byte offset 64, the offset given to begin_condition below.
      words()[16] = value;
      // The condition encloses the rendering: it is begun before it and ended after it.
      begin_condition(64);
      begin_rendering({loaded(colour, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL)}, nullptr, nullptr, 1);
      VkClearAttachment ca = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
      clear_attachments({ca}, {{{{0, 0}, {64, 64}}, 0, 1}});
      const auto clears = of_op(BLORP_OP_SLOW_COLOR_CLEAR);
      ASSERT_EQ(clears.size(), 1u);
      EXPECT_EQ(clears[0].batch_flags, OZK_BLIT_BATCH_NO_DEPTH_STENCIL | OZK_BLIT_BATCH_PREDICATED);
      end_rendering();
      end_condition();
      const korva_sim_exec_record r = run();
      ASSERT_EQ(r.walk.error, "");
      const auto prims = draws_of(r, "3DPRIMITIVE");
      // The draw is in the batch for both values. The predicate decides whether it executes, so
      // the test looks at executed and not at the number of draws.
      ASSERT_EQ(prims.size(), 1u);
      EXPECT_EQ(prims[0]->executed, value != 0);
   }
}

// ---------------------------------------------------------------------------------------------
// Execution on each generation, walked by korva-sim.

TEST_P(Blit, ColourClearIsOneRectangleDrawPerLayerRange)
{
   ozk_image_obj *img = image(VK_FORMAT_R8G8B8A8_UNORM, {40, 24, 1}, 2);
   // The dirty masks are zeroed so that the bits set after the clear are exactly those the blit
   // marked, that is, the state that has to be emitted again for the next draw.
   cmd->state.gfx_dirty = 0;
   cmd->state.vb_dirty = 0;
   memset(&cmd->vk.dynamic_state.dirty, 0, sizeof(cmd->vk.dynamic_state.dirty));
   const VkClearColorValue color = {{1.0f, 0.0f, 0.0f, 1.0f}};
   const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 2};
   dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb(), h(img), VK_IMAGE_LAYOUT_GENERAL,
                                                          &color, 1, &range);
   // The zeros in these masks are state the blit does not mark: bits 1 and 3 here, bits 4, 10 and
   // 11 of the first dynamic word, and bits 1, 2 and 8 of the second.
   EXPECT_EQ(cmd->state.gfx_dirty, 0xfffffff5u);
   EXPECT_EQ(cmd->state.vb_dirty, ~0ull);
   EXPECT_EQ(cmd->vk.dynamic_state.dirty.words[0], 0xfffff3efu);
   EXPECT_EQ(cmd->vk.dynamic_state.dirty.words[1], 0xfffffef9u); // with a fragment program
   EXPECT_EQ(cmd->vk.dynamic_state.dirty.words[2], ~0u);

   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.walk.error, "");
   const auto prims = draws_of(r, "3DPRIMITIVE");
   // Two layers make one draw with two instances, not two draws. A rectangle needs just three
   // vertices.
   ASSERT_EQ(prims.size(), 1u);
   EXPECT_EQ(prims[0]->topology, 0xfu);
   EXPECT_EQ(prims[0]->vertex_count, 3u);
   EXPECT_EQ(prims[0]->instance_count, 2u);
   // The clear kernel reads its colour as a flat input: three vertex elements (the header, the
   // position and the colour), one attribute read from the URB entry's second pair of slots and
   // interpolated as a constant, and the blend state of its render target.
   EXPECT_EQ(packet("3DSTATE_VERTEX_ELEMENTS").size(), 7u);
   EXPECT_EQ(count_of(r, "3DSTATE_BLEND_STATE_POINTERS"), 1u);
   const std::vector<uint32_t> sbe = packet("3DSTATE_SBE");
   // A missing packet comes back as an empty vector, so the size is asserted before the dwords are
   // read.
   ASSERT_GE(sbe.size(), 2u);
   EXPECT_EQ(sbe[1], verx10 >= 80 ? 0x30400820u : 0x400810u);
   // The packet is laid out differently by generation: the constant-interpolation mask is dword 3
   // on generation 8 and dword 11 before it, so the required length differs too.
   ASSERT_GE(sbe.size(), verx10 >= 80 ? 4u : 12u);
   EXPECT_EQ(sbe[verx10 >= 80 ? 3 : 11], 1u) << "the colour's constant interpolation";
   EXPECT_EQ(packet("3DSTATE_BINDING_TABLE_POINTERS_PS").size(), 2u);
   EXPECT_EQ(count_of(r, verx10 >= 80 ? "3DSTATE_WM_DEPTH_STENCIL" : "3DSTATE_DEPTH_STENCIL_STATE_POINTERS"), 1u);
   EXPECT_EQ(count_of(r, "3DSTATE_DEPTH_BUFFER"), 1u);
   EXPECT_EQ(count_of(r, "3DSTATE_VF_TOPOLOGY"), verx10 >= 80 ? 1u : 0u);
}

TEST_P(Blit, ExecuteHonoursBatchFlagsAndProgramData)
{
   ozk_image_obj *img = image(VK_FORMAT_R8G8B8A8_UNORM, {64, 32, 1});
   blorp_surf surf;
   ozk_blit_dest_surface_for_image(device, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL, 0, &surf);
   // The program data is filled in by hand instead of being compiled, so that each value can be
   // traced into the packets below.
   pav_fragment_program_info fs = {};
   fs.num_varying_inputs = 1;
   // -1 marks a varying that the program does not read. Zero initialisation would have mapped each
   // slot to attribute 0, so the array is filled first and VAR0 is set after it.
   for (int32_t &s : fs.urb_setup)
      s = -1;
   fs.urb_setup[VARYING_SLOT_VAR0] = 0;
   fs.dispatch_8 = fs.dispatch_16 = 1;
   // The SIMD16 code lies 0x100 after the kernel's start: 0x1000 + 0x100 = 0x1100, the value
   // looked for in 3DSTATE_PS.
   fs.prog_offset_16 = 0x100;
   fs.base.dispatch_grf_start_reg = 2;
   fs.dispatch_grf_start_reg_16 = 3;

   blorp_batch batch;
   blorp_batch_open(&device->blorp, &batch, cmd, OZK_BLIT_BATCH_NO_DEPTH_STENCIL | OZK_BLIT_BATCH_PREDICATED);
   blorp_params p;
   blorp_params_reset(&p);
   blorp_surf_info_prepare(&batch, &p.dst, &surf, 0, 0.0f, 0xffff, true);
   p.x1 = 64;
   p.y1 = 32;
   // Marks the operation as a fast clear. This is what takes SIMD8 away on generation 8, although
   // dispatch_8 is set.
   p.fast_clear_op = 1;
   p.wm_prog_kernel = 0x1000;
   p.wm_prog_data = &fs;
   const uint32_t colour[4] = {0x11, 0x22, 0x33, 0x44};
   memcpy(p.inputs, colour, 16);
   memset(&cmd->vk.dynamic_state.dirty, 0, sizeof(cmd->vk.dynamic_state.dirty));
   // Calls the context's execution hook directly, so that the hand-made parameters reach the
   // packets without an engine operation choosing kernels in between.
   device->blorp.exec(&batch, &p);
   blorp_batch_close(&batch);

   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.walk.error, "");
   // The flag against depth and stencil shows as the absence of this packet; the plain clear in
   // the test above has one.
   EXPECT_EQ(count_of(r, "3DSTATE_DEPTH_BUFFER"), 0u);
   const std::vector<uint32_t> prim = packet("3DPRIMITIVE");
   ASSERT_FALSE(prim.empty());
   EXPECT_EQ(prim[0], 0x7b000105u);
   EXPECT_EQ(packet("3DSTATE_VERTEX_ELEMENTS").size(), 7u);
   EXPECT_EQ(count_of(r, "3DSTATE_BLEND_STATE_POINTERS"), 1u);
   const std::vector<uint32_t> ps = packet("3DSTATE_PS");
   if (verx10 >= 80) {
      // A fast clear drops SIMD8: SIMD16 alone, in kernel 0.
      ASSERT_EQ(ps.size(), 12u);
      EXPECT_EQ(ps[1], 0x1100u);
      EXPECT_EQ(ps[6] & 0x1ffu, 0x2u | 1u << 8);
      // The start register of SIMD16, 3, moves into the field of kernel 0 together with its code.
      EXPECT_EQ(ps[7], 3u << 16);
   } else {
      // Before generation 8 both widths stay. The enable bits are 3, SIMD8 keeps kernel 0 at
      // 0x1000 with start register 2, and SIMD16 goes to the last kernel dword at 0x1100 with
      // start register 3.
      ASSERT_EQ(ps.size(), 8u);
      EXPECT_EQ(ps[1], 0x1000u);
      EXPECT_EQ(ps[4] & 0x7u, 0x3u);
      EXPECT_EQ(ps[7], 0x1100u);
      EXPECT_EQ(ps[5], 2u << 16 | 3u);
   }
   EXPECT_EQ(cmd->vk.dynamic_state.dirty.words[1], 0xfffffef9u); // with a fragment program
}

TEST_P(Blit, GenerationEightRunsHizOperationsWithoutADraw)
{
   ozk_image_obj *img = image(VK_FORMAT_D16_UNORM, {30, 10, 1});
   blorp_surf surf;
   ozk_blit_dest_surface_for_image(device, img, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_GENERAL, 0, &surf);
   blorp_batch batch;
   blorp_batch_open(&device->blorp, &batch, cmd, 0);
   blorp_run_hiz_op(&batch, &surf, 0, 0, 1, QSF_AUX_OP_FULL_RESOLVE);
   blorp_batch_close(&batch);
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.walk.error, "");
   if (verx10 >= 80) {
      EXPECT_EQ(draws_of(r, "3DPRIMITIVE").size(), 0u);
      // The first packet requests the operation and the second, with a zero payload, ends it. The
      // 30 x 10 level is covered as 32 x 12, rounded up in both directions, which gives 12 << 16 |
      // 32 in the first packet.
      ASSERT_EQ(count_of(r, "3DSTATE_WM_HZ_OP"), 2u);
      const std::vector<uint32_t> op = packet("3DSTATE_WM_HZ_OP");
      EXPECT_EQ(op[1], 1u << 28);
      EXPECT_EQ(op[3], 12u << 16 | 32u);
      EXPECT_EQ(packet("3DSTATE_WM_HZ_OP", 1), (std::vector<uint32_t>{0x78520003, 0, 0, 0, 0}));
   } else {
      // Before generation 8 the operation needs a rectangle draw to carry it, and a bit in
      // 3DSTATE_WM selects it.
      EXPECT_EQ(draws_of(r, "3DPRIMITIVE").size(), 1u);
      const std::vector<uint32_t> wm = packet("3DSTATE_WM");
      ASSERT_EQ(wm.size(), 3u);
      EXPECT_EQ(wm[1] & 0x10000000u, 0x10000000u);
   }
}

TEST_P(Blit, ComputeBlitWalksTheRectangleInGroups)
{
   ozk_image_obj *img = image(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 4);
   blorp_surf surf;
   ozk_blit_dest_surface_for_image(device, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL, 0, &surf);
   pav_compute_program_info cs = {};
   // A group of 16 x 4 x 1 = 64 invocations takes 64 / 16 = 4 threads at SIMD16, the count checked
   // below.
   cs.local_size[0] = 16;
   cs.local_size[1] = 4;
   cs.local_size[2] = 1;
   cs.prog_mask = 0x2; // SIMD16
   // The threads share the first 4 dwords (16 bytes) of the constants, and each has 8 dwords (32
   // bytes) of its own. The CURBE indices at the end of the test follow from these two sizes.
   cs.cross_thread = {4, 1, 16};
   cs.per_thread = {8, 1, 32};
   blorp_batch batch;
   ozk_cmdbuf_reemit_state_base(cmd); // korva-sim reads the CURBE through the dynamic base
   blorp_batch_open(&device->blorp, &batch, cmd, BLORP_BATCH_USE_COMPUTE);
   blorp_params p;
   blorp_params_reset(&p);
   blorp_surf_info_prepare(&batch, &p.dst, &surf, 0, 0.0f, 0xffff, true);
   p.dst.z_offset = 2.0f;
   p.num_layers = 2;
   // The rectangle starts on a group boundary in x and y (16 and 4) but does not end on one, so
   // the end is rounded up: 50 / 16 becomes 4 groups.
   p.x0 = 16;
   p.y0 = 4;
   p.x1 = 50;
   p.y1 = 30;
   // Byte i holds i, so a dword tells where it came from: bytes 0 to 3 read as 0x03020100, and
   // bytes 16 to 19, the first after the shared part, as 0x13121110.
   for (uint32_t i = 0; i < BLORP_INPUTS_SIZE; i++)
      p.inputs[i] = (uint8_t)i;
   p.cs_prog_kernel = 0x2000; // a placeholder: korva-sim records the walker without running it
   p.cs_prog_data = &cs;
   ASSERT_TRUE(korva_sim_set_execute(0, false));
   p.shader_pipeline = BLORP_SHADER_PIPELINE_COMPUTE;
   device->blorp.exec(&batch, &p);
   blorp_batch_close(&batch);
   // The blit has loaded constants of its own into the CURBE, so bit 0x20 of the dirty mask has to
   // be set afterwards.
   EXPECT_TRUE(cmd->state.push_constants_dirty & 0x20);

   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.walk.error, "");
   const auto walkers = draws_of(r, "GPGPU_WALKER");
   ASSERT_EQ(walkers.size(), 1u);
   const std::vector<uint32_t> w = packet("GPGPU_WALKER");
   // The dword index of the walker's first x bound. The x start, x end and y start are dwords 5, 7
   // and 8 on generation 8 and dwords 3, 4 and 5 before it. The third index takes 1 off on
   // generation 8 because the y start follows the x end directly.
   const uint32_t base = verx10 >= 80 ? 5 : 3;
   const uint32_t step = verx10 >= 80 ? 2 : 1; // generation 8 has a zero dword between the bounds
   EXPECT_EQ(w[base], 1u);                     // 16 / 16
   EXPECT_EQ(w[base + step], 4u);              // ceil(50 / 16)
   EXPECT_EQ(w[base + 2 * step - (verx10 >= 80 ? 1 : 0)], 1u); // 4 / 4
   EXPECT_EQ(walkers[0]->groups[2], 4u);       // z up to 2 + 2
   EXPECT_EQ(walkers[0]->simd_size, 16u);
   EXPECT_EQ(walkers[0]->threads, 4u);
   // The CURBE holds the cross-thread bytes once, then each thread's copy with its index last.
   const std::vector<uint32_t> &curbe = walkers[0]->curbe;
   // 4 shared dwords and 4 threads of 8 dwords make 36. Thread t starts at dword 4 + 8 * t, and
   // its index is the last of its 8 dwords, so thread 2 has its index at dword 27.
   ASSERT_GE(curbe.size(), 4u + 4 * 8u);
   EXPECT_EQ(curbe[0], 0x03020100u);
   for (uint32_t t = 0; t < 4; t++) {
      EXPECT_EQ(curbe[4 + 8 * t], 0x13121110u) << t;
      EXPECT_EQ(curbe[4 + 8 * t + 7], t);
   }
}

// Runs the Blit tests once per entry of genx_cases. The two tests after it take no parameter and
// run once.
INSTANTIATE_TEST_SUITE_P(Generations, Blit, ::testing::ValuesIn(genx_cases), genx_case_name);

// Widths 8, 16 and 32 set the enable bits 1, 2 and 4. A single width goes into kernel 0. With
// several, kernel 0 is the place of SIMD8, kernel 1 of SIMD32 and kernel 2 of SIMD16, even if
// SIMD8 itself is off. Places without a program hold the base address 0x1000.
TEST(BlitState, DispatchWidthTable)
{
   struct {
      bool w8, w16, w32, per_sample, drop8;
      uint32_t enables;
      uint32_t kernel[3];
   } cases[] = {
      {true, false, false, false, false, 1, {0x1000, 0x1000, 0x1000}},
      {false, true, false, false, false, 2, {0x1100, 0x1000, 0x1000}},
      {false, false, true, false, false, 4, {0x1200, 0x1000, 0x1000}},
      {true, true, false, false, false, 3, {0x1000, 0x1000, 0x1100}},
      {true, false, true, false, false, 5, {0x1000, 0x1200, 0x1000}},
      {false, true, true, false, false, 6, {0x1000, 0x1200, 0x1100}},
      {true, true, true, false, false, 7, {0x1000, 0x1200, 0x1100}},
      {true, true, true, true, false, 4, {0x1200, 0x1000, 0x1000}},
      {true, true, false, false, true, 2, {0x1100, 0x1000, 0x1000}},
   };
   for (const auto &c : cases) {
      pav_fragment_program_info fs = {};
      fs.dispatch_8 = c.w8;
      fs.dispatch_16 = c.w16;
      fs.dispatch_32 = c.w32;
      fs.persample_dispatch = c.per_sample;
      // With a base of 0x1000, SIMD16 code is expected at 0x1100 and SIMD32 code at 0x1200. The
      // last two rows narrow the set first: per-sample dispatch leaves SIMD32 alone out of three,
      // and dropping SIMD8 from a pair leaves SIMD16, which then moves to kernel 0.
      fs.prog_offset_16 = 0x100;
      fs.prog_offset_32 = 0x200;
      const ozk_blit_ps_dispatch d = ozk_blit_ps_dispatch_for(&fs, 0x1000, c.drop8);
      EXPECT_EQ(d.enables, c.enables);
      for (uint32_t k = 0; k < 3; k++)
         EXPECT_EQ(d.kernel[k], c.kernel[k]) << c.enables << " " << k;
   }
}

TEST(BlitOps, NamesAndSnapshotTypes)
{
   // An operation number without a name gives null, so the result has to be checked before it is
   // printed. One without a snapshot type gives 0.
   EXPECT_EQ(blorp_op_name(2), nullptr);
   EXPECT_EQ(blorp_op_to_snapshot_type(3), 0u);
   EXPECT_STREQ(blorp_op_name(BLORP_OP_LINEAR_SURFACE_CLEAR), "LINEAR_SURFACE_CLEAR");
   EXPECT_EQ(blorp_op_to_snapshot_type(BLORP_OP_LINEAR_SURFACE_CLEAR), 19u);
   EXPECT_EQ(blorp_op_to_snapshot_type(BLORP_OP_SLOW_COLOR_CLEAR), 18u);
   EXPECT_EQ(blorp_op_to_snapshot_type(BLORP_OP_HIZ_STENCIL_CLEAR), 14u);
}

} // namespace
