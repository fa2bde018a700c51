// Image configuration, memory-type selection, the blit and timestamp command buffers, modifier
// choice, the sync-file probe, the release wait and present timing, on a recording device behind
// the layer's command table.

#include <cerrno>
#include <memory>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "util/threads/syncobj_provider.h"
#include "vulkan/runtime/device/device.h"
#include "recording_device.h"
#include "vulkan/wsi/wsi_common.h"
#include "vulkan/wsi/wsi_entrypoints.h"

namespace {

// Gives the image and timing code a swapchain record that was never created through Vulkan, with a
// recording device behind the command table, so tests can compare the exact commands issued. SetUp
// fills in the device limits, installs the recorder and links the chain to both. A test then sets
// the blit type or the recorder's answers, calls one internal function and inspects
// chain.image_info or rec.log. The release-wait and timing fixtures build on this one, adding a
// fake sync-object provider and a request sink. Nothing reaches a GPU.
struct chain_fixture : ::testing::Test {
   wsi_device_state state{};
   wsi_swapchain_obj chain{};
   recording_device rec;
   VkCommandPool pools[3] = {(VkCommandPool)(uintptr_t)0xA0, VK_NULL_HANDLE,
                             (VkCommandPool)(uintptr_t)0xA2};

   void SetUp() override
   {
      state.queue_family_count = 3;
      state.buffer_row_pitch_align = 64;
      state.timestamp_period = 1.0f;
      state.timestamp_valid_bits = 64;
      rec.install(&state);
      // The chain points at the fixture's own state, so a test can change limits through state
      // after SetUp.
      chain.wsi = &state;
      chain.alloc = *vk_default_alloc_callbacks();
      // A made-up handle that works as long as the code under test merely passes it on to the
      // recorder. ReleaseWait replaces it with a real object.
      chain.device = (VkDevice)(uintptr_t)0x10;
      // One pool per queue family, with none for family 1, so per-family loops have to skip that
      // entry. The other handles appear in the log as a0 and a2.
      chain.cmd_pools = pools;
   }
   void TearDown() override
   {
      // The pool array is a member of the fixture, so the chain just drops its pointer to it.
      chain.cmd_pools = nullptr;
      // Runs after every test, including those that already freed the info or configured none, so
      // the function has to accept a cleared record.
      wsi_image_info_free(&chain, &chain.image_info);
   }

   // The smallest request the image code can work from: format, extent, usage and sharing mode.
   // There is no surface; tests add flags or a pNext chain themselves.
   static VkSwapchainCreateInfoKHR info(VkFormat format, uint32_t w, uint32_t h)
   {
      VkSwapchainCreateInfoKHR i = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
      i.imageFormat = format;
      i.imageExtent = {w, h};
      i.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      i.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
      return i;
   }
};

using ImageConfig = chain_fixture;

TEST_F(ImageConfig, CpuImagesWithABufferBlitHaveAlignedRowStrides)
{
   // The stride is width times bytes per pixel, rounded up to the alignment: 1001 * 3 = 3003
   // becomes 47 * 64 = 3008, and 1001 * 4 = 4004 becomes 63 * 64 = 4032. Alignments of 1 and 0
   // both leave the stride as it is, 33 * 2 = 66 in the last row.
   struct row {
      VkFormat format;
      uint32_t width, height, align, stride;
   } rows[] = {
      {VK_FORMAT_R8G8B8_UNORM, 1001, 7, 64, 3008}, // 24 bits per pixel
      {VK_FORMAT_B8G8R8A8_UNORM, 1001, 7, 64, 4032},
      {VK_FORMAT_R8G8B8A8_UNORM, 16, 3, 1, 64},
      {VK_FORMAT_R5G6B5_UNORM_PACK16, 33, 2, 0, 66},
   };
   for (const row &r : rows) {
      state.buffer_row_pitch_align = r.align;
      // The blit type has to be set before configuring, because it decides the usage flags and
      // which creation functions are installed.
      chain.blit_type = WSI_BLIT_BUFFER;
      const VkSwapchainCreateInfoKHR ci = info(r.format, r.width, r.height);
      const wsi_cpu_image_params params = {WSI_IMAGE_CPU, nullptr};
      ASSERT_EQ(wsi_configure_cpu_image(&chain, &ci, &params, &chain.image_info), VK_SUCCESS);
      const wsi_image_info &ii = chain.image_info;
      EXPECT_EQ(ii.linear_stride, r.stride) << r.format;
      EXPECT_EQ(ii.linear_size, (uint64_t)r.stride * r.height) << r.format;
      EXPECT_TRUE(ii.create.usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
      EXPECT_TRUE(ii.wsi.blit_src);
      // These two hooks do the later work: create_mem allocates the image with its linear buffer,
      // and finish_create records the copy between them.
      EXPECT_EQ(ii.create_mem, wsi_buffer_blit_create_mem);
      EXPECT_EQ(ii.finish_create, wsi_record_blit_cmd_buffers);
      // Releases this row's allocations before the next configuration overwrites the record.
      wsi_image_info_free(&chain, &chain.image_info);
   }
}

TEST_F(ImageConfig, LinearCpuImagesWithoutABlit)
{
   chain.blit_type = WSI_BLIT_NONE;
   const VkSwapchainCreateInfoKHR ci = info(VK_FORMAT_B8G8R8A8_UNORM, 10, 10);
   const wsi_cpu_image_params params = {WSI_IMAGE_CPU, nullptr};
   ASSERT_EQ(wsi_configure_cpu_image(&chain, &ci, &params, &chain.image_info), VK_SUCCESS);
   // Without a blit the CPU reads the image itself, so it has to be linear, and there is no copy
   // to record: finish_create stays null.
   EXPECT_EQ(chain.image_info.create.tiling, VK_IMAGE_TILING_LINEAR);
   EXPECT_EQ(chain.image_info.create_mem, wsi_cpu_image_create_mem);
   EXPECT_EQ(chain.image_info.finish_create, nullptr);
}

TEST_F(ImageConfig, MutableFormatSwapchainsCopyTheViewFormats)
{
   VkFormat views[2] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB};
   VkImageFormatListCreateInfo list = {VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO, nullptr, 2,
                                       views};
   VkSwapchainCreateInfoKHR ci = info(VK_FORMAT_B8G8R8A8_UNORM, 8, 8);
   ci.pNext = &list;
   ci.flags = VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR;
   ASSERT_EQ(wsi_image_info_setup(&chain, &ci, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT,
                                  &chain.image_info),
             VK_SUCCESS);
   const wsi_image_info &ii = chain.image_info;
   EXPECT_EQ(ii.create.flags, VK_IMAGE_CREATE_ALIAS_BIT | VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT |
                                 VK_IMAGE_CREATE_EXTENDED_USAGE_BIT);
   // The pointer must differ from the caller's array. The application has to keep that array valid
   // just for the duration of the call, while the image info is used again later.
   ASSERT_NE(ii.format_list.pViewFormats, views);
   EXPECT_EQ(ii.format_list.viewFormatCount, 2u);
   EXPECT_EQ(ii.format_list.pViewFormats[1], VK_FORMAT_B8G8R8A8_SRGB);
   // Chain order: the private record, then the external-memory record, the format list last.
   const auto *s = (const VkBaseInStructure *)ii.create.pNext;
   std::vector<int> order;
   // Walks the chain through the common header of Vulkan structures and collects the types, so
   // both order and completeness are compared at once.
   for (; s; s = s->pNext)
      order.push_back((int)s->sType);
   EXPECT_EQ(order, (std::vector<int>{(int)WSI_STYPE_IMAGE_CREATE,
                                      (int)VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO,
                                      (int)VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO}));
}

TEST_F(ImageConfig, MemoryTypeSelectors)
{
   const VkMemoryPropertyFlags L = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                               V = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                               C = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                               K = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
   // bits is the mask of allowed types, bit i for type i. The selectors prefer a kind of memory
   // but fall back to an allowed type when there is none: in the third row 0x6 excludes type 0,
   // the only device-local one, so the device-local selector returns 1.
   struct row {
      std::vector<VkMemoryPropertyFlags> types;
      uint32_t bits;
      bool sw;
      uint32_t device_local, host_coherent, non_local;
   } rows[] = {
      {{L, V | C, V | C | K}, 0x7, false, 0, 1, 1},
      {{L, V | C, V | C | K}, 0x7, true, 0, 2, 1},   // software wants cached memory
      {{L, V | C, V | C | K}, 0x6, false, 1, 1, 1},  // only host types allowed
      {{L | V | C, L | V | C | K}, 0x3, false, 0, 0, 0}, // every type device-local
      {{V | C, V | C | K}, 0x3, false, 0, 0, 0},          // no device-local type at all
      {{L | V | C, L | V | C | K}, 0x3, true, 0, 1, 0},
   };
   for (const row &r : rows) {
      state.memory_props.memoryTypeCount = (uint32_t)r.types.size();
      for (size_t i = 0; i < r.types.size(); i++)
         state.memory_props.memoryTypes[i].propertyFlags = r.types[i];
      // Changes the host-coherent choice alone: with the same types it moves from 1 to 2 in the
      // second row, while the other two columns stay equal.
      state.sw = r.sw;
      EXPECT_EQ(wsi_select_device_local_type(&state, r.bits), r.device_local);
      EXPECT_EQ(wsi_select_host_coherent_type(&state, r.bits), r.host_coherent);
      EXPECT_EQ(wsi_select_non_local_type(&state, r.bits), r.non_local);
   }
}

TEST_F(ImageConfig, BlitCommandBuffersCopyIntoTheLinearBuffer)
{
   chain.blit_type = WSI_BLIT_BUFFER;
   const VkSwapchainCreateInfoKHR ci = info(VK_FORMAT_R8G8B8_UNORM, 1001, 5);
   const wsi_cpu_image_params params = {WSI_IMAGE_CPU, nullptr};
   ASSERT_EQ(wsi_configure_cpu_image(&chain, &ci, &params, &chain.image_info), VK_SUCCESS);
   // The same image info is recorded twice, for memory that stays in the process and for exported
   // memory; the final barrier is where the two differ.
   for (bool exported : {false, true}) {
      // The log accumulates, so it has to be emptied for each comparison to cover a single
      // recording.
      rec.log.clear();
      wsi_image_obj image{};
      image.exported = exported;
      ASSERT_EQ(wsi_record_blit_cmd_buffers(&chain, &chain.image_info, &image), VK_SUCCESS);
      // Pools exist for families 0 and 2: one command buffer each, family 1 has none.
      std::vector<std::string> want;
      for (uint32_t family : {0u, 2u}) {
         const std::string pool = family == 0 ? "a0" : "a2";
         // Exported memory passes to the foreign queue family and waits at the bottom of the
         // pipe; otherwise the host reads it.
         const std::string dst = exported ? "8192" : "16384";
         // Two equal family numbers mean that no ownership transfer takes place. For exported
         // memory the recording family is the source, so the text differs between the two command
         // buffers.
         const std::string families =
            exported ? std::to_string(family) + "->4294967293" : "4294967295->4294967295";
         want.push_back("AllocateCommandBuffers pool=" + pool);
         want.push_back("Begin");
         want.push_back("Name 6 wsi blit");
         // The image moves from its present layout to a transfer source and, after the copy, back
         // again, so it is ready for presentation each time the buffer has run.
         want.push_back("Barrier 1->4096 image 1000001002->6 access 0->2048");
         want.push_back("CopyImageToBuffer layout=6 rowLength=1002 extent=1001x5");
         want.push_back("Barrier 4096->" + dst +
                        " image 6->1000001002 access 2048->0 buffer access 4096->8192 family " +
                        families);
         want.push_back("End");
      }
      EXPECT_EQ(rec.log, want);
      // The array is indexed by queue family, so the entry of family 1 exists but stays null
      // instead of the others moving up.
      EXPECT_NE(image.blit_cmd_buffers[0], nullptr);
      EXPECT_EQ(image.blit_cmd_buffers[1], nullptr);
      EXPECT_NE(image.blit_cmd_buffers[2], nullptr);
      // The image is a local that no destroy function sees, so the test returns the array to the
      // allocator it came from.
      vk_free(&chain.alloc, image.blit_cmd_buffers);
   }
}

TEST_F(ImageConfig, TimestampCommandBuffersWriteQueryZero)
{
   wsi_image_obj image{};
   ASSERT_EQ(wsi_image_timing_setup(&chain, &image), VK_SUCCESS);
   // A single pool with a single query serves the command buffers of both families. Each buffer
   // resets the query before writing it, which Vulkan requires before a query is used again, so
   // the buffer can be submitted once per present.
   const std::vector<std::string> want = {
      "CreateQueryPool type=2 count=1 alloc=null", "AllocateCommandBuffers pool=a0", "Begin",
      "ResetQueryPool 0 1", "WriteTimestamp stage=10000 query=0", "End",
      "AllocateCommandBuffers pool=a2", "Begin", "ResetQueryPool 0 1",
      "WriteTimestamp stage=10000 query=0", "End"};
   EXPECT_EQ(rec.log, want);
   vk_free(&chain.alloc, image.timing_cmd_buffers);
}

// ---------------------------------------------------------------------------------------------
// DRM images

using DrmImages = chain_fixture;

TEST_F(DrmImages, BufferBlitChoice)
{
   const uint32_t count = 1;
   const uint64_t mods[1] = {0};
   const uint64_t *lists[1] = {mods};
   // A blit is needed for another GPU, for the debug switch, or when there is neither a modifier
   // list nor a scanout layout to fall back on. The third row differs from the second in
   // supports_scanout alone.
   struct row {
      bool same_gpu, debug_buffer;
      uint32_t lists;
      bool supports_scanout, blit;
   } rows[] = {
      {true, false, 1, true, false},  // native with modifiers
      {true, false, 0, true, false},  // native with the scanout layout
      {true, false, 0, false, true},
      {false, false, 1, true, true},  // another GPU: prime
      {true, true, 1, true, true},    // debug "buffer"
   };
   for (const row &r : rows) {
      // A global that outlives the test, which is why it is put back to 0 after the loop;
      // otherwise later tests would be forced onto the buffer path.
      wsi_debug_flags = r.debug_buffer ? WSI_DEBUG_BUFFER : 0;
      state.supports_scanout = r.supports_scanout;
      const wsi_drm_image_params p = {WSI_IMAGE_DRM, r.same_gpu, false, r.lists, &count, lists};
      EXPECT_EQ(wsi_drm_needs_buffer_blit(&state, &p), r.blit);
   }
   wsi_debug_flags = 0;
}

TEST_F(DrmImages, PrimeImagesForAnotherGpuUseNonLocalLinearMemory)
{
   chain.blit_type = WSI_BLIT_BUFFER;
   const VkSwapchainCreateInfoKHR ci = info(VK_FORMAT_B8G8R8A8_UNORM, 100, 10);
   const uint32_t count = 1;
   const uint64_t mods[1] = {0};
   const uint64_t *lists[1] = {mods};
   // The first boolean says that the display is not on the same GPU, which sends the configuration
   // down the prime path even though a modifier list is given.
   const wsi_drm_image_params p = {WSI_IMAGE_DRM, false, false, 1, &count, lists};
   ASSERT_EQ(wsi_configure_drm_image(&chain, &ci, &p, &chain.image_info), VK_SUCCESS);
   const wsi_image_info &ii = chain.image_info;
   EXPECT_EQ(ii.create_mem, wsi_prime_image_create_mem);
   // The buffer the other GPU reads goes to non-local memory, while the image rendered to stays
   // device-local with optimal tiling. The blit connects the two.
   EXPECT_EQ(ii.select_blit_dst_memory_type, wsi_select_non_local_type);
   EXPECT_EQ(ii.select_image_memory_type, wsi_select_device_local_type);
   EXPECT_TRUE(ii.prime_use_linear_modifier);
   EXPECT_EQ(ii.linear_stride, 512u); // 400 rounded to 256, then to 64
   EXPECT_EQ(ii.linear_size, 8192u);  // 5120 rounded to 4096
   EXPECT_EQ(ii.create.tiling, VK_IMAGE_TILING_OPTIMAL);
}

TEST_F(DrmImages, TheFirstListWithAUsableModifierDecides)
{
   const uint64_t m1 = 0x100000000000001, m2 = 0x100000000000002, m3 = 0x100000000000003;
   rec.modifiers = {0, m1, m2, m3};
   // These two are listed for the format, but the recorder refuses them when asked whether such an
   // image can be created.
   rec.refused = {m1, m2};
   // Lists are tried in order. Both entries of the first are refused, so the second is used;
   // entries of different lists are not mixed.
   const uint64_t list1[2] = {m1, m2}, list2[1] = {m3};
   const uint64_t *lists[2] = {list1, list2};
   const uint32_t counts[2] = {2, 1};
   const wsi_drm_image_params p = {WSI_IMAGE_DRM, true, false, 2, counts, lists};
   const VkSwapchainCreateInfoKHR ci = info(VK_FORMAT_B8G8R8A8_UNORM, 64, 64);
   ASSERT_EQ(wsi_configure_drm_image(&chain, &ci, &p, &chain.image_info), VK_SUCCESS);
   const wsi_image_info &ii = chain.image_info;
   EXPECT_EQ(ii.create.tiling, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT);
   ASSERT_EQ(ii.drm_mod_list.drmFormatModifierCount, 1u);
   EXPECT_EQ(ii.drm_mod_list.pDrmFormatModifiers[0], m3);
   // create.pNext points into the same structure, so a plain copy of the image info would still
   // refer to the original's modifier list.
   EXPECT_EQ(ii.create.pNext, &ii.drm_mod_list);
   // The usable modifiers are kept apart from the chosen ones: linear counts here although neither
   // list asks for it.
   EXPECT_EQ(ii.modifier_prop_count, 2u); // linear and m3 are usable
   EXPECT_EQ(ii.create_mem, wsi_native_image_create_mem);
}

TEST_F(DrmImages, NoUsableModifierIsAnInitializationFailureNotOutOfMemory)
{
   // 0x10 would be usable, but the list asks for 0x20 alone, which is refused. A usable modifier
   // that nobody asked for does not help.
   rec.modifiers = {0x10, 0x20};
   rec.refused = {0x20};
   const uint64_t list[1] = {0x20};
   const uint64_t *lists[1] = {list};
   const uint32_t counts[1] = {1};
   const wsi_drm_image_params p = {WSI_IMAGE_DRM, true, false, 1, counts, lists};
   const VkSwapchainCreateInfoKHR ci = info(VK_FORMAT_B8G8R8A8_UNORM, 64, 64);
   EXPECT_EQ(wsi_configure_drm_image(&chain, &ci, &p, &chain.image_info),
             VK_ERROR_INITIALIZATION_FAILED);
   // The failure path has to leave null pointers behind, because TearDown frees the same record
   // again.
   EXPECT_EQ(chain.image_info.modifier_props, nullptr); // everything freed
   EXPECT_EQ(chain.image_info.create.pQueueFamilyIndices, nullptr);
}

TEST_F(DrmImages, TheSyncFileProbeRunsOncePerDevice)
{
   // A plain shared-memory file takes no dma-buf requests: the kernel answers ENOTTY.
   rec.memory_fd = memfd_create("not-a-dma-buf", MFD_CLOEXEC);
   ASSERT_GE(rec.memory_fd, 0);
   // The probe needs semaphores that can be exported as sync files; with this bit missing it gives
   // up before allocating anything, as the end of the test shows.
   state.binary_sem_export_types = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
   EXPECT_FALSE(wsi_sync_file_usable(&state, chain.device));
   // The result is stored minus one. The field starts at zero and the probe still ran, so a stored
   // VK_SUCCESS becomes -1 and cannot be mistaken for a device that has not been probed.
   EXPECT_EQ(state.sync_file_probe.load(), VK_ERROR_FEATURE_NOT_PRESENT - 1);
   EXPECT_FALSE(wsi_sync_file_usable(&state, chain.device));
   // The second call answered from the stored result: there is still one allocation, and the log
   // shows that its memory was released.
   EXPECT_EQ(rec.allocations, 1u);
   EXPECT_EQ(rec.log, std::vector<std::string>{"FreeMemory"});
   // Without sync-file semaphores nothing is even tried.
   wsi_device_state other{};
   // A fresh state with the same recorder, so a further allocation would raise the same counter.
   rec.install(&other);
   EXPECT_FALSE(wsi_sync_file_usable(&other, chain.device));
   EXPECT_EQ(rec.allocations, 1u);
   close(rec.memory_fd);
}

// ---------------------------------------------------------------------------------------------
// The release wait of explicit-sync swapchains, on a fake kernel sync-object provider.

struct fake_provider {
   // Must remain the first member: self() casts the provider pointer straight to the enclosing
   // object.
   util_syncobj_provider p{};
   // Handle h is stored at index h - 1.
   std::vector<uint64_t> values; // current point per handle (handles 1, 2, ...)
   std::vector<uint32_t> available; // handles whose release is submitted
   // The scripted outcome of a real wait: 0 or a negative errno value.
   int wait_result = -ETIME;
   // The index reported as the first signalled entry of a successful wait.
   uint32_t wait_first = 0;
   // The deadline last passed to a real wait, kept for tests to inspect.
   int64_t wait_deadline = 0;

   static fake_provider *self(util_syncobj_provider *p) { return (fake_provider *)p; }
   // Copies the current points for the handles asked for. at() throws on a handle that does not
   // exist, so a wrong handle fails loudly instead of reading other memory.
   static int query(util_syncobj_provider *p, uint32_t *h, uint64_t *points, uint32_t n, uint32_t)
   {
      for (uint32_t i = 0; i < n; i++)
         points[i] = self(p)->values.at(h[i] - 1);
      return 0;
   }
   // Plays two roles. One handle with a deadline of 0 is a poll that asks whether a release has
   // been submitted, answered from available. Anything else is the real wait, answered from the
   // scripted fields.
   static int timeline_wait(util_syncobj_provider *p, uint32_t *h, uint64_t *, uint32_t n,
                            int64_t deadline, uint32_t, uint32_t *first)
   {
      fake_provider *f = self(p);
      if (n == 1 && deadline == 0) {
         for (uint32_t a : f->available) {
            if (a == h[0])
               return 0;
         }
         // Both errno and the return value carry the error, so callers may look at either.
         errno = ETIME;
         return -ETIME;
      }
      f->wait_deadline = deadline;
      if (first)
         *first = f->wait_first;
      if (f->wait_result)
         errno = -f->wait_result;
      return f->wait_result;
   }
   fake_provider()
   {
      // Guards the cast in self(): placing a member before p would stop the build.
      static_assert(offsetof(fake_provider, p) == 0);
      p.query = query;
      p.timeline_wait = timeline_wait;
   }
};

// Three images, each with an acquire and a release timeline on the fake provider. presented() puts
// an image into a chosen state, and wait() asks which of the three can be reused.
struct ReleaseWait : chain_fixture {
   std::unique_ptr<vk_device_obj> dev = std::make_unique<vk_device_obj>();
   fake_provider provider;
   wsi_image_obj images[3] = {};

   void SetUp() override
   {
      chain_fixture::SetUp();
      dev->syncobj_provider = &provider.p;
      // The wait looks up the provider through the device, so the made-up handle of the base
      // fixture has to be replaced by a real device object.
      chain.device = (VkDevice)dev.get();
      // Two points for each of the three images, all starting at 0.
      provider.values.assign(6, 0);
      for (uint32_t i = 0; i < 3; i++) {
         // Image i uses handle 2i + 1 for acquire and 2i + 2 for release, so image 1 has 3 and 4,
         // found at values[2] and values[3].
         images[i].explicit_sync[WSI_ES_ACQUIRE].handle = 2 * i + 1;
         images[i].explicit_sync[WSI_ES_RELEASE].handle = 2 * i + 2;
      }
   }
   // Presented n times; the window system has released it r times, rendering done d times.
   void presented(uint32_t i, uint64_t n, uint64_t rendered, uint64_t released, uint64_t serial)
   {
      // Both timelines expect point n. A fence counts as reached when the provider's value is at
      // least n, so a lower rendered or released number means that work is still pending.
      images[i].explicit_sync[WSI_ES_ACQUIRE].timeline = n;
      images[i].explicit_sync[WSI_ES_RELEASE].timeline = n;
      provider.values[2 * i] = rendered;
      provider.values[2 * i + 1] = released;
      images[i].present_serial = serial;
   }
   // Offers all three images in order, so the chosen index is also the index into images.
   VkResult wait(uint64_t timeout, uint32_t *chosen)
   {
      wsi_image_obj *list[3] = {&images[0], &images[1], &images[2]};
      return wsi_drm_wait_image_release(&chain, 3, list, timeout, chosen);
   }
};

TEST_F(ReleaseWait, NeverPresentedImagesGoOldestFirst)
{
   // Timeline point 0 marks an image that was never presented, so nothing has to be waited for and
   // the lowest serial wins. Image 2 has serial 0, lower still, but is held by the application and
   // left out.
   images[0].present_serial = 9;
   images[1].present_serial = 4;
   images[2].acquired = true;
   // A value no image has, so an index left unwritten would be noticed.
   uint32_t chosen = 99;
   EXPECT_EQ(wait(0, &chosen), VK_SUCCESS);
   EXPECT_EQ(chosen, 1u);
}

TEST_F(ReleaseWait, MasksDecideInOrder)
{
   // Image 0: released but still rendering (3); image 1: rendered, release only submitted (5);
   // image 2: rendered and released (7) but acquired by the application.
   presented(0, 2, 1, 2, 1);
   presented(1, 2, 2, 1, 2);
   // Handle 4 is the release of image 1. Its point is still 1 of 2, but a fence for it exists, so
   // the GPU can wait for it.
   provider.available = {4};
   presented(2, 2, 2, 2, 0);
   images[2].acquired = true;
   uint32_t chosen = 99;
   EXPECT_EQ(wait(0, &chosen), VK_SUCCESS);
   // The masks add up from 1 for a submitted release, 2 for a finished one and 4 for finished
   // rendering. Image 0 has the lower serial, so the mask outranks age here.
   EXPECT_EQ(chosen, 1u); // mask 5 before mask 3
   // Without the submitted release, image 1 no longer qualifies and image 0 is taken although its
   // rendering goes on.
   provider.available = {};
   EXPECT_EQ(wait(0, &chosen), VK_SUCCESS);
   EXPECT_EQ(chosen, 0u); // only mask 3 is left
}

TEST_F(ReleaseWait, WaitingOutcomes)
{
   // Rendering is finished but the release stands at 2 of 3 and none is submitted, so no image
   // qualifies and the code has to wait.
   for (uint32_t i = 0; i < 3; i++)
      presented(i, 3, 3, 2, i);
   uint32_t chosen = 99;
   provider.wait_result = -ETIME;
   // The same expired wait is reported in two ways: VK_NOT_READY if the caller did not want to
   // block, VK_TIMEOUT if it gave a timeout.
   EXPECT_EQ(wait(0, &chosen), VK_NOT_READY);
   EXPECT_EQ(wait(1000, &chosen), VK_TIMEOUT);
   provider.wait_result = 0;
   provider.wait_first = 2;
   EXPECT_EQ(wait(UINT64_MAX, &chosen), VK_SUCCESS);
   EXPECT_EQ(chosen, 2u);
   // Adding the current time to UINT64_MAX would overflow the signed deadline, so it is held at
   // the largest value.
   EXPECT_EQ(provider.wait_deadline, INT64_MAX); // the deadline saturates
   provider.wait_result = -EINVAL;
   // An error other than an expired wait means the fences cannot be relied on any more, and the
   // swapchain is reported as out of date.
   EXPECT_EQ(wait(1000, &chosen), VK_ERROR_OUT_OF_DATE_KHR);
   // Every image held by the application: nothing to wait for.
   for (wsi_image_obj &image : images)
      image.acquired = true;
   // The provider is still set to fail with -EINVAL, yet the answers are the ordinary ones, so no
   // wait was made.
   EXPECT_EQ(wait(0, &chosen), VK_NOT_READY);
   EXPECT_EQ(wait(5, &chosen), VK_TIMEOUT);
}

// ---------------------------------------------------------------------------------------------
// Present timing

struct Timing : chain_fixture {
   std::vector<wsi_timing_request> requests;
   wsi_image_obj images[2] = {};

   // The callback gets no user pointer of its own, so the running test's vector is reached through
   // a static, which SetUp points at requests.
   static std::vector<wsi_timing_request> *sink;
   // Stores a copy of the request, so tests can read it after the enqueue call has returned.
   static void sink_request(wsi_swapchain_obj *, const wsi_timing_request *r) { sink->push_back(*r); }

   void SetUp() override
   {
      chain_fixture::SetUp();
      sink = &requests;
      chain.timing.enabled = true;
      // The timing functions take this lock, so it has to exist before any of them is called.
      ASSERT_EQ(mtx_init(&chain.timing.mutex, mtx_plain), thrd_success);
      chain.timing.supported_stages = VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT |
                                      VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_VISIBLE_BIT_EXT;
      // Stands in for the window-system back-end: each accepted entry arrives here instead of at a
      // display server.
      chain.set_timing_request = sink_request;
   }
   void TearDown() override
   {
      mtx_destroy(&chain.timing.mutex);
      // The queue's storage, allocated when its size was set. The base TearDown does not release
      // it, so it is freed here while chain.alloc is still valid.
      vk_free(&chain.alloc, chain.timing.entries);
      chain_fixture::TearDown();
   }
   // The target time is derived from the id, 1002 for id 2, so a test can tell which entry a
   // request belongs to. ts receives whether the present also needs a GPU timestamp.
   VkResult enqueue(wsi_image_obj *image, uint64_t id, uint32_t stages, bool *ts)
   {
      VkPresentTimingInfoEXT t = {VK_STRUCTURE_TYPE_PRESENT_TIMING_INFO_EXT};
      t.targetTime = 1000 + id;
      t.presentStageQueries = stages;
      return wsi_timing_enqueue(&chain, image, id, &t, ts);
   }
   VkSwapchainKHR handle() { return vk_obj_to_handle<VkSwapchainKHR>(&chain); }
   // Fetches finished entries into room slots, each with space for four stage times in the
   // caller's array, and trims out to the number written. room may not exceed the rows of stages,
   // four in these tests. Reported entries leave the queue.
   VkResult past(uint32_t flags, std::vector<VkPastPresentationTimingEXT> *out, uint32_t room,
                 VkPresentStageTimeEXT (*stages)[4])
   {
      VkPastPresentationTimingInfoEXT info = {VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_INFO_EXT,
                                              nullptr, flags, handle()};
      out->assign(room, {VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_EXT});
      for (uint32_t i = 0; i < room; i++) {
         (*out)[i].presentStageCount = 4;
         (*out)[i].pPresentStages = stages[i];
      }
      VkPastPresentationTimingPropertiesEXT props = {
         VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_PROPERTIES_EXT};
      props.presentationTimingCount = room;
      props.pPresentationTimings = out->data();
      const VkResult r = wsi_GetPastPresentationTimingEXT(VK_NULL_HANDLE, &info, &props);
      out->resize(props.presentationTimingCount);
      return r;
   }
   // Without an output array the call counts the entries that could be reported and leaves the
   // queue as it is.
   uint32_t count(uint32_t flags)
   {
      VkPastPresentationTimingInfoEXT info = {VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_INFO_EXT,
                                              nullptr, flags, handle()};
      VkPastPresentationTimingPropertiesEXT props = {
         VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_PROPERTIES_EXT};
      EXPECT_EQ(wsi_GetPastPresentationTimingEXT(VK_NULL_HANDLE, &info, &props), VK_SUCCESS);
      return props.presentationTimingCount;
   }
};
std::vector<wsi_timing_request> *Timing::sink = nullptr;

TEST_F(Timing, AQueueMustBeSizedFirst)
{
   bool ts = false;
   const uint32_t visible = VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_VISIBLE_BIT_EXT;
   // The capacity starts at 0, so even the first entry finds the queue full, and no request
   // reaches the back-end.
   EXPECT_EQ(enqueue(&images[0], 1, visible, &ts), VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT);
   EXPECT_TRUE(requests.empty());
   EXPECT_EQ(wsi_SetSwapchainPresentTimingQueueSizeEXT(VK_NULL_HANDLE, handle(), 2), VK_SUCCESS);
   EXPECT_EQ(enqueue(&images[0], 1, visible, &ts), VK_SUCCESS);
   EXPECT_FALSE(ts); // no queue-operations-end stage asked for
   EXPECT_EQ(enqueue(&images[1], 2, visible, &ts), VK_SUCCESS);
   // Two entries fill a queue of two. The refused third leaves no request behind, which the size
   // check confirms.
   EXPECT_EQ(enqueue(&images[0], 3, visible, &ts), VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT);
   ASSERT_EQ(requests.size(), 2u);
   EXPECT_EQ(requests[1].serial, 2u);
   EXPECT_EQ(requests[1].time, 1002u);
   // Shrinking below what is queued changes nothing.
   EXPECT_EQ(wsi_SetSwapchainPresentTimingQueueSizeEXT(VK_NULL_HANDLE, handle(), 1), VK_NOT_READY);
   EXPECT_EQ(chain.timing.capacity, 2u);
}

TEST_F(Timing, ReportsInOrderUnlessOutOfOrderIsAllowed)
{
   ASSERT_EQ(wsi_SetSwapchainPresentTimingQueueSizeEXT(VK_NULL_HANDLE, handle(), 4), VK_SUCCESS);
   bool ts = false;
   const uint32_t stages = VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT |
                           VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_VISIBLE_BIT_EXT;
   // Entries 1 and 3 use image 1 and entry 2 uses image 0; the completions below name the same
   // images, since a GPU time is read from the image.
   for (uint64_t id = 1; id <= 3; id++)
      ASSERT_EQ(enqueue(&images[id % 2], id, stages, &ts), VK_SUCCESS);
   EXPECT_TRUE(ts);
   // Has to be set before the completions, which read the GPU time of the queue-operations-end
   // stage.
   rec.query_ticks = 500;
   // Entries 2 and 3 reach the screen at the same time; entry 1 not yet.
   wsi_timing_complete(&chain, 2, 7000, &images[0]);
   wsi_timing_complete(&chain, 3, 7000, &images[1]);
   EXPECT_EQ(count(0), 0u); // behind an incomplete entry
   EXPECT_EQ(count(VK_PAST_PRESENTATION_TIMING_ALLOW_OUT_OF_ORDER_RESULTS_BIT_EXT), 2u);

   VkPresentStageTimeEXT stage_out[4][4];
   std::vector<VkPastPresentationTimingEXT> out;
   // Entry 1 is the oldest and incomplete, so an in-order read returns nothing although two later
   // entries are ready.
   EXPECT_EQ(past(0, &out, 4, stage_out), VK_SUCCESS);
   EXPECT_TRUE(out.empty());
   EXPECT_EQ(past(VK_PAST_PRESENTATION_TIMING_ALLOW_OUT_OF_ORDER_RESULTS_BIT_EXT, &out, 4,
                  stage_out),
             VK_SUCCESS);
   ASSERT_EQ(out.size(), 2u);
   EXPECT_EQ(out[0].presentId, 2u);
   EXPECT_EQ(out[0].timeDomain, VK_TIME_DOMAIN_PRESENT_STAGE_LOCAL_EXT);
   ASSERT_EQ(out[0].presentStageCount, 2u);
   EXPECT_EQ(stage_out[0][0].stage, (uint32_t)VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT);
   EXPECT_EQ(stage_out[0][0].time, 500u); // 500 ticks of 1 ns
   EXPECT_EQ(stage_out[0][1].time, 7000u);
   // Both entries finished with identical times. The second is moved on by one, in both stages, so
   // reported times keep increasing.
   EXPECT_EQ(stage_out[1][0].time, 501u); // equal times come out as t and t + 1
   EXPECT_EQ(stage_out[1][1].time, 7001u);
   EXPECT_EQ(chain.timing.count, 1u); // entry 1 stays queued
}

TEST_F(Timing, AShortOutputArrayStillDrainsTheReportedEntries)
{
   ASSERT_EQ(wsi_SetSwapchainPresentTimingQueueSizeEXT(VK_NULL_HANDLE, handle(), 4), VK_SUCCESS);
   bool ts = false;
   for (uint64_t id = 1; id <= 2; id++) {
      ASSERT_EQ(enqueue(&images[0], id, VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_VISIBLE_BIT_EXT, &ts),
                VK_SUCCESS);
      // No image is passed: these entries did not ask for the queue-operations-end stage, so there
      // is no GPU time to read.
      wsi_timing_complete(&chain, id, 100 * id, nullptr);
   }
   VkPresentStageTimeEXT stage_out[4][4];
   std::vector<VkPastPresentationTimingEXT> out;
   // Both entries are complete but there is room for one. VK_INCOMPLETE reports the shortfall, and
   // the count below shows that both have left the queue.
   EXPECT_EQ(past(0, &out, 1, stage_out), VK_INCOMPLETE);
   EXPECT_EQ(out.size(), 1u);
   EXPECT_EQ(chain.timing.count, 0u);
}

TEST_F(Timing, RefreshUpdatesAboveTheThresholdOnly)
{
   struct row {
      uint64_t duration, interval;
      uint64_t want_duration, want_counter;
   } rows[] = {
      {16000, 16000, 16000, 1}, // the first value is always stored
      {16100, 16000, 16000, 1}, // exactly the threshold: ignored
      {15899, 16000, 15899, 2},
      {15899, 15700, 15899, 3},
   };
   // The rows build on each other, since the chain keeps the stored values. The threshold is 100:
   // 16100 is exactly 100 away from 16000 and is ignored, 15899 is 101 away and stored. In the
   // last row the duration stays but the interval moves by 300, which alone raises the counter.
   for (const row &r : rows) {
      wsi_timing_update_refresh(&chain, r.duration, r.interval, 100);
      VkSwapchainTimingPropertiesEXT props = {VK_STRUCTURE_TYPE_SWAPCHAIN_TIMING_PROPERTIES_EXT};
      uint64_t counter = 0;
      ASSERT_EQ(wsi_GetSwapchainTimingPropertiesEXT(VK_NULL_HANDLE, handle(), &props, &counter),
                VK_SUCCESS);
      EXPECT_EQ(props.refreshDuration, r.want_duration);
      EXPECT_EQ(counter, r.want_counter);
   }
}

TEST_F(Timing, GpuTimestampsConvertIntoTheSwapchainDomain)
{
   state.timestamp_period = 80.0f;
   state.timestamp_valid_bits = 36;
   // The calibration pair: tick 0x10 and domain time 1000000 denote the same moment, and other
   // ticks are converted by their distance from it.
   rec.gpu_now = 0x10;
   rec.domain_now = 1000000;
   // A timestamp of 0 means that none was written and is passed on as 0 instead of being
   // converted.
   EXPECT_EQ(wsi_convert_gpu_timestamp(&chain, 0, false), 0u);
   // 0x20 is 16 ticks after the calibration tick, at 80 ns each, which gives 1001280.
   EXPECT_EQ(wsi_convert_gpu_timestamp(&chain, 0x20, false), 1000000u + 16 * 80);
   // A time before the counter wrapped: the delta is sign-extended from 36 bits.
   EXPECT_EQ(wsi_convert_gpu_timestamp(&chain, 0xFFFFFFFF8ull, false), 1000000u - 24 * 80);
   // With the last argument true the value is already in nanoseconds, so just the calibration tick
   // is scaled: 5000 - 1280 + 1000000 = 1003720.
   EXPECT_EQ(wsi_convert_gpu_timestamp(&chain, 5000, true), 5000u - 0x10 * 80 + 1000000u);
   rec.calibrate_result = VK_ERROR_OUT_OF_HOST_MEMORY;
   // A failed calibration gives 0, the same value as for a missing timestamp.
   EXPECT_EQ(wsi_convert_gpu_timestamp(&chain, 0x20, false), 0u);
}

TEST_F(Timing, OneTimeDomain)
{
   VkTimeDomainKHR domain;
   uint64_t id = 7, counter = 0;
   // The capacity is 0 although both arrays are given, so the call has to report VK_INCOMPLETE and
   // leave them alone; id keeps its 7.
   VkSwapchainTimeDomainPropertiesEXT props = {
      VK_STRUCTURE_TYPE_SWAPCHAIN_TIME_DOMAIN_PROPERTIES_EXT, nullptr, 0, &domain, &id};
   EXPECT_EQ(wsi_GetSwapchainTimeDomainPropertiesEXT(VK_NULL_HANDLE, handle(), &props, &counter),
             VK_INCOMPLETE);
   EXPECT_EQ(id, 7u);
   // Room for three although both arrays hold one element. That is enough, as the swapchain has a
   // single domain and the count comes back as 1.
   props.timeDomainCount = 3;
   EXPECT_EQ(wsi_GetSwapchainTimeDomainPropertiesEXT(VK_NULL_HANDLE, handle(), &props, &counter),
             VK_SUCCESS);
   EXPECT_EQ(props.timeDomainCount, 1u);
   EXPECT_EQ(domain, VK_TIME_DOMAIN_PRESENT_STAGE_LOCAL_EXT);
   EXPECT_EQ(id, 0u);
   EXPECT_EQ(counter, 1u);
}

} // namespace
