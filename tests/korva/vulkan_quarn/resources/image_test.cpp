// Images with auxiliary surfaces, fast-clear state and the decoder's private ranges, their
// subresource layouts and swapchain binding, and image and buffer views with their surface
// states, on devices made through the driver in the test's process.
#include <dirent.h>
#include <xf86drm.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/qsf/qsf_drm_modifier.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device_memory.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/resources/ozk_image_view.h"

namespace {

// A stand-in swapchain: the hooks record what the driver asks of them.
VkDeviceMemory g_swapchain_memory = VK_NULL_HANDLE;
// Holds the caller's pointer, not a copy, so it is good for comparing addresses but must not be
// read through once the create info has gone out of scope.
const VkImageCreateInfo *g_swapchain_create_info = nullptr;

} // namespace

// Defined outside the unnamed namespace because the driver's own code has to link against it. It
// makes no image and leaves the output handle alone; the surface-lost error is distinctive enough
// to show that a result came from this hook.
VkResult wsi_image_create_for_swapchain(wsi_device_state *, const VkImageCreateInfo *info, VkImage *) {
  g_swapchain_create_info = info;
  return VK_ERROR_SURFACE_LOST_KHR;
}

// Answers the same memory for whatever swapchain and image index it is given, so a test must set
// g_swapchain_memory before it binds through a swapchain.
VkDeviceMemory wsi_swapchain_image_memory(VkSwapchainKHR, uint32_t) {
  return g_swapchain_memory;
}

namespace {

// Scenario texts for make_device, which decide the device the driver finds. Tests that loop over
// kGen8 and kGen7 exercise both outcomes of their verx10 == 70 expectations.
const char kGen8[] = "[device]\ndescription = vmr_gt2\n";
const char kGen75[] = "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n";
const char kGen7[] = "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n";

// Counts directory entries, so the result includes "." and ".." and the descriptor that opendir
// itself holds. These are the same on each call, which makes the difference between two calls
// meaningful but not the number itself.
int open_fds() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d))
      n++;
    closedir(d);
  }
  return n;
}

// Base fixture that owns what its helpers create: make() and bind() append to the two vectors and
// TearDown releases them. Objects a test creates directly must be pushed onto a vector or
// destroyed by the test.
class Images : public device_fixture {
 protected:
  PFN_vkCreateImage create = nullptr;
  PFN_vkDestroyImage destroy = nullptr;
  std::vector<VkImage> images;
  std::vector<VkDeviceMemory> memories;

  // Call this before any other helper, and again after each manual TearDown, since the entry
  // points are looked up for the current device. A failed ASSERT in here returns from open()
  // alone; the calling test carries on.
  void open(const char *scenario) {
    ASSERT_EQ(VK_SUCCESS, make_device(scenario));
    create = dfn<PFN_vkCreateImage>("vkCreateImage");
    destroy = dfn<PFN_vkDestroyImage>("vkDestroyImage");
  }

  // Baseline create info: a 256 x 256 2D image with one layer and optimal tiling, whose flags and
  // pNext stay zero. It is returned by value, so tests adjust their copy before passing it to
  // make().
  static VkImageCreateInfo info(VkFormat format, VkImageUsageFlags usage, uint32_t samples = 1,
                                uint32_t levels = 1) {
    VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {256, 256, 1};
    ci.mipLevels = levels;
    ci.arrayLayers = 1;
    ci.samples = static_cast<VkSampleCountFlagBits>(samples);
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    return ci;
  }

  // Creates the image, queues it for TearDown and returns the driver's object so that tests can
  // read its internal layout. A failure is recorded without stopping the test, so callers about to
  // dereference the result in a risky case assert on it first.
  ozk_image_obj *make(const VkImageCreateInfo &ci) {
    VkImage image = VK_NULL_HANDLE;
    EXPECT_EQ(VK_SUCCESS, create(vk_device, &ci, nullptr, &image));
    if (image)
      images.push_back(image);
    return ozk_image_from_handle(image);
  }

  // Binds the image's main binding to fresh memory.
  ozk_kernel_bo *bind(ozk_image_obj *image) {
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // Asks for one 4096-byte page more than the main binding needs; the image is then bound at
    // offset 0, so offsets inside the binding are also offsets inside the BO.
    ai.allocationSize = image->bindings[OZK_IMAGE_BINDING_MAIN].memory_range.size + 4096;
    VkDeviceMemory mem;
    EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &mem));
    memories.push_back(mem);
    // The handle is the object's address. Going through uintptr_t lets the same cast work whether
    // VkImage is a pointer type or a 64-bit integer, which depends on the platform.
    VkBindImageMemoryInfo b = {VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, nullptr, (VkImage)(uintptr_t)image, mem, 0};
    EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkBindImageMemory2>("vkBindImageMemory2")(vk_device, 1, &b));
    // Read back from the image rather than from the memory object, so a caller that checks the
    // result also checks that the bind took effect.
    return image->bindings[OZK_IMAGE_BINDING_MAIN].address.bo;
  }

  // Images go before the memory they are bound to, and both before the base class takes the device
  // away. Clearing the vectors matters because tests that loop over scenarios call this by hand
  // and the framework calls it once more at the end; the second pass must find nothing to destroy.
  void TearDown() override {
    for (VkImage i : images)
      destroy(vk_device, i, nullptr);
    for (VkDeviceMemory m : memories)
      dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, m, nullptr);
    images.clear();
    memories.clear();
    device_fixture::TearDown();
  }
};

constexpr VkImageUsageFlags kRender = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;

// Absurd sizes: too many levels fail at once instead of walking four billion of them, sizes
// past 32 bits fail instead of wrapping to a small requirement, and no image is made larger than
// the image-format query's maxResourceSize.
TEST_F(Images, AbsurdSizesFailOrStayWithinTheResourceLimit) {
  // A 16 x 16 image has 5 levels (16, 8, 4, 2, 1), so 6 is the first invalid count; likewise 65536
  // allows 17 and 16384 allows 15. The RGBA8 volume would need 2^48 texels x 4 bytes = 2^50 bytes,
  // far past 32 bits, while 16384^2 RGBA16F needs exactly 2^31 before padding.
  struct row {
    const char *what;
    VkImageType type;
    VkFormat format;
    VkExtent3D extent;
    uint32_t levels;
  } rows[] = {
      {"four billion levels", VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {16, 16, 1}, 0xffffffffu},
      {"one level past the extent", VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {16, 16, 1}, 6},
      {"a 65536^3 volume", VK_IMAGE_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM, {65536, 65536, 65536}, 1},
      {"a 65536^3 volume with its levels", VK_IMAGE_TYPE_3D, VK_FORMAT_R8_UNORM, {65536, 65536, 65536}, 17},
      {"16384^2 RGBA16F", VK_IMAGE_TYPE_2D, VK_FORMAT_R16G16B16A16_SFLOAT, {16384, 16384, 1}, 1},
      {"16384^2 RGBA16F with its levels", VK_IMAGE_TYPE_2D, VK_FORMAT_R16G16B16A16_SFLOAT, {16384, 16384, 1}, 15},
      {"16384^2 RGBA32F", VK_IMAGE_TYPE_2D, VK_FORMAT_R32G32B32A32_SFLOAT, {16384, 16384, 1}, 1},
  };
  for (const char *scenario : {kGen8, kGen7}) {
    open(scenario);
    auto props = fn<PFN_vkGetPhysicalDeviceImageFormatProperties>("vkGetPhysicalDeviceImageFormatProperties");
    auto requirements = dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements");
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(scenario) + r.what);
      VkImageCreateInfo ci = info(r.format, kRender, 1, r.levels);
      ci.imageType = r.type;
      ci.extent = r.extent;
      VkImageFormatProperties limits = {};
      // The limits are queried with the same format, type, tiling and usage as the image, so the
      // maxResourceSize compared below is the one that applies to it.
      ASSERT_EQ(VK_SUCCESS, props(pdevs[0], r.format, r.type, VK_IMAGE_TILING_OPTIMAL, kRender, 0, &limits));
      VkImage image = VK_NULL_HANDLE;
      const VkResult result = create(vk_device, &ci, nullptr, &image);
      if (result != VK_SUCCESS) {
        // Refusing a row is acceptable, but just with this error; a different failure code means
        // that the size check was not what stopped it.
        EXPECT_EQ(result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
        continue;
      }
      // Queued by hand because make() expects success, whereas here either outcome is allowed.
      images.push_back(image);
      VkMemoryRequirements req = {};
      requirements(vk_device, image, &req);
      EXPECT_GT(req.size, 0u);
      EXPECT_LE(req.size, limits.maxResourceSize);
      // Evaluated in 64 bits so the check itself cannot wrap. With 8 bytes assumed per texel,
      // 65536^3 gives 2^51 and must have been refused, while 16384^2 gives exactly 2^31 and may be
      // made. For the 16-byte format the tighter bound is the maxResourceSize comparison above.
      EXPECT_LE(uint64_t(r.extent.width) * r.extent.height * r.extent.depth * 8, uint64_t(1) << 31)
          << "only an image that fits the limit is made";
    }
    // Ends this scenario's device before the next open() makes another in the same fixture.
    TearDown();
  }
}

// Checks how image creation picks the auxiliary surface and places it. From the single-sampled
// case on, one create info is reused and changed step by step, so the order of the assignments to
// flags and pNext decides what each make() tests.
TEST_F(Images, AuxiliarySurfacesAndFastClearState) {
  open(kGen8);
  // A multisampled colour attachment: resolved from, so a transfer source, with an MCS and its
  // fast-clear state after it in the main binding.
  const ozk_image_obj *msaa = make(info(VK_FORMAT_R8G8B8A8_UNORM, kRender, 4));
  EXPECT_TRUE(msaa->vk.usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  const ozk_image_plane &mp = msaa->planes[0];
  EXPECT_EQ(QSF_AUX_USAGE_MCS, mp.aux_usage);
  EXPECT_EQ(OZK_IMAGE_BINDING_MAIN, mp.aux_surface.memory_range.binding);
  // The primary surface starts the binding, so an auxiliary offset at or past the primary's size
  // means that the two do not overlap.
  EXPECT_GE(mp.aux_surface.memory_range.offset, mp.primary_surface.memory_range.size);
  EXPECT_EQ(OZK_IMAGE_BINDING_MAIN, mp.fast_clear_memory_range.binding);
  // The fast-clear state starts on a page of its own, after the end of the auxiliary surface.
  EXPECT_EQ(0u, mp.fast_clear_memory_range.offset % 4096);
  EXPECT_GE(mp.fast_clear_memory_range.offset,
            mp.aux_surface.memory_range.offset + mp.aux_surface.memory_range.size);
  EXPECT_GT(mp.fast_clear_memory_range.size, 4u);
  // Holds exactly when the alignment is a multiple of 4096: 65536 leaves 0 and gives 4096, whereas
  // 64 would give 4160.
  EXPECT_EQ(4096u, msaa->bindings[OZK_IMAGE_BINDING_MAIN].memory_range.alignment % 4096 + 4096);
  // The fast-clear state is the last thing in the main binding, so its end is the size an
  // application is told to allocate. Anything placed after it would break this equality.
  EXPECT_EQ(mp.fast_clear_memory_range.offset + mp.fast_clear_memory_range.size,
            msaa->bindings[OZK_IMAGE_BINDING_MAIN].memory_range.size);
  EXPECT_TRUE(mp.can_fast_clear_non_zero);

  // A single-sampled colour attachment gets a CCS_D.
  VkImageCreateInfo ci = info(VK_FORMAT_R8G8B8A8_UNORM, kRender);
  EXPECT_EQ(QSF_AUX_USAGE_CCS_D, make(ci)->planes[0].aux_usage);
  // Aliased images get none unless they come from the window system; neither do shared ones.
  ci.flags = VK_IMAGE_CREATE_ALIAS_BIT;
  EXPECT_EQ(QSF_AUX_USAGE_NONE, make(ci)->planes[0].aux_usage);
  // The window system's private image record: type, chain, scan-out and blit-source flags.
  struct {
    VkStructureType sType;
    const void *pNext;
    // The driver recognises the record by its sType while walking the pNext chain and reads these
    // members in place, so their order and types must match its own declaration.
    bool scanout, blit_src;
  } from_wsi = {static_cast<VkStructureType>(1000001002), nullptr, false, false};
  // The alias flag is still set, so the chained record is the sole difference from the image just
  // made and must be what brings the CCS_D back.
  ci.pNext = &from_wsi;
  EXPECT_EQ(QSF_AUX_USAGE_CCS_D, make(ci)->planes[0].aux_usage);
  ci.pNext = nullptr;
  // Alias flag and chain are both dropped, so that the next image loses its auxiliary surface
  // because of the external handle type and for no other reason.
  ci.flags = 0;
  VkExternalMemoryImageCreateInfo ext = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO, nullptr,
                                         VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
  ci.pNext = &ext;
  const ozk_image_obj *shared = make(ci);
  EXPECT_EQ(QSF_AUX_USAGE_NONE, shared->planes[0].aux_usage);
  // With no auxiliary surface there is no driver-owned state to keep outside the shared memory, so
  // the private binding stays empty.
  EXPECT_EQ(0u, shared->bindings[OZK_IMAGE_BINDING_PRIVATE].memory_range.size);
  ci.pNext = nullptr;

  // Mutable formats keep non-zero clears only for view formats of the same channels.
  ci.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  // Without a format list a view may use any compatible format, so a non-zero clear colour could
  // be read back through different channels and is not kept.
  EXPECT_FALSE(make(ci)->planes[0].can_fast_clear_non_zero);
  // UNORM and SRGB share channel order, widths and the kind of number closely enough for one clear
  // colour to serve both.
  VkFormat same[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB};
  VkImageFormatListCreateInfo list = {VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO, nullptr, 2, same};
  ci.pNext = &list;
  EXPECT_TRUE(make(ci)->planes[0].can_fast_clear_non_zero);
  // Both formats are 32 bits per texel, which makes them compatible for views, but the bits split
  // into 8-bit channels in one and 16-bit channels in the other.
  VkFormat other[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16_UNORM};
  // The list is still chained to ci and its count is still 2, so swapping the array is enough; a
  // replacement array must have two entries as well.
  list.pViewFormats = other;
  EXPECT_FALSE(make(ci)->planes[0].can_fast_clear_non_zero);
  // Same channel widths, different kind of number: a clear to 1.0 in UNORM is stored as 255 and
  // would have to mean the integer 255 in UINT.
  VkFormat kinds[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT};
  list.pViewFormats = kinds;
  EXPECT_FALSE(make(ci)->planes[0].can_fast_clear_non_zero);
}

TEST_F(Images, DepthKeepsItsHizLayoutWithoutAnAuxUsage) {
  open(kGen8);
  // The warnings counted below are reported just while this flag is set. It is turned off again
  // before the counting so that it does not affect later work.
  set_debug_flag(KORVA_DEBUG_PERF, true);
  const VkImageUsageFlags ds = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  const ozk_image_obj *one = make(info(VK_FORMAT_D32_SFLOAT, ds));
  EXPECT_EQ(QSF_AUX_USAGE_NONE, one->planes[0].aux_usage);
  // A HiZ surface has been computed, as its size is not zero, yet it has no memory range. The main
  // binding therefore ends with the depth surface, as the next checks show.
  EXPECT_NE(0u, one->planes[0].aux_surface.surf.size_bytes);
  EXPECT_EQ(0u, one->planes[0].aux_surface.memory_range.size);
  EXPECT_EQ(one->planes[0].primary_surface.memory_range.size,
            one->bindings[OZK_IMAGE_BINDING_MAIN].memory_range.size);
  // Several levels, or samples on these generations: a performance warning, once per process.
  messages.clear();
  // Two images of each kind are made so that a warning repeated per image would be counted twice.
  // As the warnings come once per process, an earlier test that triggered them would make the
  // counts below 0.
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(0u, make(info(VK_FORMAT_D32_SFLOAT, ds, 1, 2))->planes[0].aux_surface.surf.size_bytes);
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(0u, make(info(VK_FORMAT_D32_SFLOAT, ds, 4))->planes[0].aux_surface.surf.size_bytes);
  set_debug_flag(KORVA_DEBUG_PERF, false);
  int multi_lod = 0, msaa = 0;
  for (const std::string &m : messages) {
    // Adds the bool result of the search, so the totals count matching messages and other messages
    // do not disturb them.
    multi_lod += m.find("Enable multi-LOD HiZ") != std::string::npos;
    msaa += m.find("Enable gfx8 multisampled HiZ") != std::string::npos;
  }
  EXPECT_EQ(1, multi_lod);
  EXPECT_EQ(1, msaa);
}

// Video usage bits require a profile at image creation. This one is 8-bit 4:2:0 H.264 decode,
// which agrees with the two-plane 4:2:0 format used by the callers.
VkVideoProfileInfoKHR h264_decode_profile() {
  VkVideoProfileInfoKHR p = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR};
  p.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR;
  p.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
  p.lumaBitDepth = p.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
  return p;
}

TEST_F(Images, VideoImagesInterleaveTheirPlanesAndOwnAPrivateBuffer) {
  for (const char *scenario : {kGen8, kGen7}) {
    SCOPED_TRACE(scenario);
    open(scenario);
    const VkVideoProfileInfoKHR profile = h264_decode_profile();
    // The list keeps a pointer to profile and ci will point at the list, so both must outlive the
    // create-info queries further down and not just the make() call.
    VkVideoProfileListInfoKHR profiles = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR, nullptr, 1, &profile};
    VkImageCreateInfo ci = info(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
                                VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR);
    // 64 x 48 pixels are 4 x 3 macroblocks of 16 x 16, the numbers behind the expected buffer
    // sizes. Three layers then show how the per-layer strides add up.
    ci.extent = {64, 48, 1};
    ci.arrayLayers = 3;
    ci.flags = VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT | VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT |
               VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
    ci.pNext = &profiles;
    ozk_image_obj *image = make(ci);
    ASSERT_NE(nullptr, image);
    // Y-major tiles for the video engine, both planes in the main binding, no linear copy for
    // block views.
    for (uint32_t p = 0; p < 2; p++) {
      EXPECT_EQ(QSF_TILING_Y0, image->planes[p].primary_surface.surf.tiling);
      EXPECT_EQ(OZK_IMAGE_BINDING_MAIN, image->planes[p].primary_surface.memory_range.binding);
      EXPECT_EQ(0u, image->planes[p].shadow_surface.memory_range.size);
    }
    EXPECT_NE(image->planes[0].primary_surface.memory_range.offset,
              image->planes[1].primary_surface.memory_range.offset);
    // 4 x 3 macroblocks: 1536 bytes a layer, or generation 7.0's (3 + 1) x 128 x 64.
    const uint32_t size = device->info->verx10 == 70 ? 4 * 128 * 64 : 4 * 3 * 128;
    // Rounds up to a multiple of 64. Both sizes already are multiples (1536 and 32768), so stride
    // equals size on either device.
    const uint32_t stride = (size + 63) / 64 * 64;
    for (uint32_t i = 0; i < 2; i++) {
      EXPECT_EQ(OZK_IMAGE_BINDING_PRIVATE, image->video_ranges[i].binding);
      // Each range starts on a 64 KiB boundary after the one before. With 1536-byte layers a range
      // takes 4608 bytes, rounded to one 64 KiB unit, so range 1 starts at 65536; with 32768-byte
      // layers it takes 98304 bytes, two units, and range 1 starts at 131072.
      EXPECT_EQ(i * 64 * 1024u * ((size + 2 * stride + 65535) / 65536), image->video_ranges[i].offset);
      // Three layers take two full strides plus the size of the last one, which needs no padding
      // after it.
      EXPECT_EQ(size + 2u * stride, image->video_ranges[i].size);
      EXPECT_EQ(stride, image->video_strides[i]);
    }
    // Checked before bind(): the private buffer is allocated by image creation itself, not by the
    // application's memory.
    EXPECT_NE(nullptr, image->bindings[OZK_IMAGE_BINDING_PRIVATE].address.bo);
    // Binding hands the surface's tiling to the kernel.
    EXPECT_NE(nullptr, bind(image));

    // The create-info queries lay the same image out and keep nothing of it.
    auto get = dfn<PFN_vkGetDeviceImageMemoryRequirements>("vkGetDeviceImageMemoryRequirements");
    // Points at the very create info the image was made from, profile chain included, so the two
    // layouts have to agree.
    VkDeviceImageMemoryRequirements q = {VK_STRUCTURE_TYPE_DEVICE_IMAGE_MEMORY_REQUIREMENTS, nullptr, &ci};
    VkMemoryRequirements2 out = {VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
    // Taken just before the loop. Eight queries make a descriptor leaked per query stand out as a
    // difference of eight.
    const int fds = open_fds();
    for (int i = 0; i < 8; i++)
      get(vk_device, &q, &out);
    EXPECT_EQ(fds, open_fds());
    // The application is told the size of the main binding; the private buffer is the driver's own
    // and is not part of the requirement.
    EXPECT_EQ(image->bindings[OZK_IMAGE_BINDING_MAIN].memory_range.size, out.memoryRequirements.size);
    TearDown();
    images.clear();
    memories.clear();
  }
}

// A dedicated allocation for an image scanned out by an older window system, or written by the
// video decoder, gives the kernel the main surface's tiling and row pitch; other images leave the
// BO untiled. A kernel that refuses the tiling fails the allocation and leaves the heap as it was.
TEST_F(Images, DedicatedMemoryCarriesTheImagesTiling) {
  const VkImageUsageFlags decode = VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR;
  // The tiled column says whether the kernel should be told of a tiling at all. Which tiling it is
  // gets derived later from the surface the driver chose.
  const struct {
    const char *what;
    VkFormat format;
    VkImageUsageFlags usage;
    bool legacy_scanout;
    bool tiled;
  } cases[] = {
      {"sampled", VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT, false, false},
      {"legacy scanout", VK_FORMAT_B8G8R8A8_UNORM, kRender, true, true},
      {"video decode", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, decode, false, true},
  };
  for (const char *scenario : {kGen8, kGen7}) {
    open(scenario);
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(scenario) + c.what);
      VkImageCreateInfo ci = info(c.format, c.usage);
      const VkVideoProfileInfoKHR profile = h264_decode_profile();
      VkVideoProfileListInfoKHR profiles = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR, nullptr, 1, &profile};
      // True if either decode bit is set. The profile list lives in the loop body, so it is still
      // valid when make() reads it.
      if (c.usage & decode)
        ci.pNext = &profiles;
      ozk_image_obj *image = make(ci);
      ASSERT_NE(nullptr, image);
      // Set on the object directly in place of a window system. It has to happen before the
      // allocation, since that is when the driver decides whether to pass on a tiling.
      image->vk.wsi_legacy_scanout = c.legacy_scanout;
      VkMemoryDedicatedAllocateInfo dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO, nullptr,
                                                 (VkImage)(uintptr_t)image, VK_NULL_HANDLE};
      // Uses the exact size of the main binding with no slack, as a dedicated allocation must
      // match its image's requirement.
      VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &dedicated,
                                 image->bindings[OZK_IMAGE_BINDING_MAIN].memory_range.size, 0};
      VkDeviceMemory mem = VK_NULL_HANDLE;
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &mem));
      memories.push_back(mem);
      const auto *obj = reinterpret_cast<const ozk_device_memory_obj *>(mem);
      EXPECT_EQ(image, obj->dedicated_image);
      // Asks the kernel interface about the BO instead of trusting the driver's record, so the
      // check covers what was really handed over.
      korva_vexa_get_tiling get = {obj->bo->handle, 0, 0, 0};
      ASSERT_EQ(0, drmIoctl(device->fd, KORVA_VEXA_IOCTL_GET_TILING, &get));
      const qsf_surf &surf = image->planes[0].primary_surface.surf;
      // Guards the sampled row: that surface is tiled too, so finding its BO untiled proves that
      // the driver chose not to tell the kernel, not that there was nothing to tell.
      ASSERT_NE(QSF_TILING_LINEAR, surf.tiling);
      // The kernel interface knows X and Y here, so a tiled surface that is not X is expected to
      // be reported as Y. The video row, laid out in Y0 tiles, takes that path.
      const uint32_t expected = !c.tiled ? KORVA_VEXA_TILING_NONE
                                : surf.tiling == QSF_TILING_X ? KORVA_VEXA_TILING_X
                                                              : KORVA_VEXA_TILING_Y;
      EXPECT_EQ(expected, get.tiling_mode);
    }
    TearDown();
    images.clear();
    memories.clear();
  }

  // A kernel that refuses the tiling request.
  open("[device]\ndescription = vmr_gt2\n[fault]\nrequest = SET_TILING\nerrno = EINVAL\n");
  // Creation succeeds even in this scenario because the tiling request is made when memory is
  // allocated, not when the image is laid out.
  ozk_image_obj *image = make(info(VK_FORMAT_B8G8R8A8_UNORM, kRender));
  ASSERT_NE(nullptr, image);
  image->vk.wsi_legacy_scanout = true;
  // Sampled after the image exists, so that the comparison at the end measures the failed
  // allocation and nothing else.
  const uint64_t used = *device->physical->memory.heaps[0].used;
  VkMemoryDedicatedAllocateInfo dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO, nullptr,
                                             (VkImage)(uintptr_t)image, VK_NULL_HANDLE};
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &dedicated,
                             image->bindings[OZK_IMAGE_BINDING_MAIN].memory_range.size, 0};
  VkDeviceMemory mem = VK_NULL_HANDLE;
  // The kernel's EINVAL must surface as a Vulkan memory error. By then the driver may already have
  // a BO and have charged the heap, so both the null handle and the unchanged heap counter are
  // checked as proof that it backed out.
  EXPECT_EQ(VK_ERROR_OUT_OF_DEVICE_MEMORY,
            dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &mem));
  EXPECT_EQ(VK_NULL_HANDLE, mem);
  EXPECT_EQ(used, *device->physical->memory.heaps[0].used);
}

// Compares three routes to the same answer: the first layout query, its extensible successor, and
// the query that takes a create info and needs no image.
TEST_F(Images, SubresourceLayoutsByImageAndByCreateInfo) {
  open(kGen8);
  VkImageCreateInfo ci = info(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT, 1, 3);
  ci.tiling = VK_IMAGE_TILING_LINEAR;
  ci.extent = {64, 32, 1};
  const VkImage image = (VkImage)(uintptr_t)make(ci);
  auto layout1 = dfn<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout");
  // The device enables no extension that would expose these two; they are called directly.
  auto layout2 = ozk_GetImageSubresourceLayout2KHR;
  auto by_info = ozk_GetDeviceImageSubresourceLayoutKHR;
  // The levels are 64 x 32, 32 x 16 and 16 x 8 texels.
  for (uint32_t level = 0; level < 3; level++) {
    SCOPED_TRACE(level);
    VkImageSubresource sub = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0};
    VkSubresourceLayout l1;
    layout1(vk_device, image, &sub, &l1);
    // Chained behind the layout as an extra output; the driver fills in its size during the same
    // call.
    VkSubresourceHostMemcpySize copy = {VK_STRUCTURE_TYPE_SUBRESOURCE_HOST_MEMCPY_SIZE};
    VkSubresourceLayout2 l2 = {VK_STRUCTURE_TYPE_SUBRESOURCE_LAYOUT_2, &copy};
    VkImageSubresource2 sub2 = {VK_STRUCTURE_TYPE_IMAGE_SUBRESOURCE_2, nullptr, sub};
    layout2(vk_device, image, &sub2, &l2);
    // VkSubresourceLayout is five 64-bit values with no padding, so comparing bytes compares the
    // fields. As l1 starts uninitialised, this also relies on the driver writing each of them.
    EXPECT_EQ(0, std::memcmp(&l1, &l2.subresourceLayout, sizeof(l1)));
    // The tightly packed texel size is the lower bound: 64 x 4 x 32 = 8192 bytes at level 0, 2048
    // at level 1 and 512 at level 2. The upper bound is the same number of rows at full pitch.
    EXPECT_GE(copy.size, uint64_t(64 >> level) * 4 * (32 >> level));
    EXPECT_LE(copy.size, l1.rowPitch * (32 >> level));
    if (level) {
      // Below level 0, the reported size is the row pitch times the level's rows, with no extra
      // rows counted.
      EXPECT_EQ(l1.rowPitch * (32 >> level), l1.size);
    }
    VkSubresourceHostMemcpySize copy_by_info = {VK_STRUCTURE_TYPE_SUBRESOURCE_HOST_MEMCPY_SIZE};
    VkSubresourceLayout2 l3 = {VK_STRUCTURE_TYPE_SUBRESOURCE_LAYOUT_2, &copy_by_info};
    // Uses the unchanged ci and the same subresource, so the result must match the real image byte
    // for byte.
    VkDeviceImageSubresourceInfo q = {VK_STRUCTURE_TYPE_DEVICE_IMAGE_SUBRESOURCE_INFO, nullptr, &ci, &sub2};
    by_info(vk_device, &q, &l3);
    EXPECT_EQ(0, std::memcmp(&l1, &l3.subresourceLayout, sizeof(l1)));
    EXPECT_EQ(copy.size, copy_by_info.size);
  }
  // A create info that cannot be laid out answers zeros.
  VkImageCreateInfo bad = ci;
  bad.format = VK_FORMAT_R8G8_SRGB;
  VkImageSubresource2 sub2 = {VK_STRUCTURE_TYPE_IMAGE_SUBRESOURCE_2, nullptr, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0}};
  // The 77 here and in rowPitch are markers: a driver that returned early without writing would
  // leave them in place, and the zero check below would catch it.
  VkSubresourceHostMemcpySize copy = {VK_STRUCTURE_TYPE_SUBRESOURCE_HOST_MEMCPY_SIZE, nullptr, 77};
  VkSubresourceLayout2 l = {VK_STRUCTURE_TYPE_SUBRESOURCE_LAYOUT_2, &copy};
  l.subresourceLayout.rowPitch = 77;
  VkDeviceImageSubresourceInfo q = {VK_STRUCTURE_TYPE_DEVICE_IMAGE_SUBRESOURCE_INFO, nullptr, &bad, &sub2};
  by_info(vk_device, &q, &l);
  // The OR is zero only if the three values are.
  EXPECT_EQ(0u, l.subresourceLayout.rowPitch | l.subresourceLayout.size | copy.size);

  // A modifier image names its memory planes.
  VkSubresourceLayout plane = {4096, 0, 1024, 0, 0};
  // The modifier and its plane layout come from the application, so the driver must lay the image
  // out to fit them; the offset and pitch are read back below to confirm it.
  VkImageDrmFormatModifierExplicitCreateInfoEXT ex = {
      VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT, nullptr, qsf_drm_vendor_modifier(2), 1,
      &plane};
  VkImageCreateInfo mod = info(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT);
  mod.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
  mod.pNext = &ex;
  const ozk_image_obj *y = make(mod);
  EXPECT_EQ(QSF_AUX_USAGE_NONE, y->planes[0].aux_usage);
  // Images with modifier tiling are queried by memory plane and not by the colour aspect.
  VkImageSubresource msub = {VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT, 0, 0};
  VkSubresourceLayout ml;
  layout1(vk_device, (VkImage)(uintptr_t)y, &msub, &ml);
  EXPECT_EQ(4096u, ml.offset);
  EXPECT_EQ(1024u, ml.rowPitch);
}

// Sparse residency is not offered: all three queries answer no requirements.
TEST_F(Images, NoImageHasSparseRequirements) {
  open(kGen8);
  VkImageCreateInfo ci = info(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT);
  const VkImage image = (VkImage)(uintptr_t)make(ci);
  // Starts at a non-zero value so that a query which leaves the count untouched fails the check. A
  // null output array asks for the count alone. The value is reset before each of the other two
  // queries.
  uint32_t count = 5;
  dfn<PFN_vkGetImageSparseMemoryRequirements>("vkGetImageSparseMemoryRequirements")(vk_device, image, &count,
                                                                                     nullptr);
  EXPECT_EQ(0u, count);
  count = 5;
  const VkImageSparseMemoryRequirementsInfo2 i2 = {VK_STRUCTURE_TYPE_IMAGE_SPARSE_MEMORY_REQUIREMENTS_INFO_2, nullptr,
                                                   image};
  dfn<PFN_vkGetImageSparseMemoryRequirements2>("vkGetImageSparseMemoryRequirements2")(vk_device, &i2, &count,
                                                                                       nullptr);
  EXPECT_EQ(0u, count);
  count = 5;
  const VkDeviceImageMemoryRequirements by_info = {VK_STRUCTURE_TYPE_DEVICE_IMAGE_MEMORY_REQUIREMENTS, nullptr, &ci,
                                                   VK_IMAGE_ASPECT_COLOR_BIT};
  dfn<PFN_vkGetDeviceImageSparseMemoryRequirements>("vkGetDeviceImageSparseMemoryRequirements")(vk_device, &by_info,
                                                                                                 &count, nullptr);
  EXPECT_EQ(0u, count);
}

TEST_F(Images, ModifiersWithAnAuxiliaryPlaneNeedItsLayout) {
  open(kGen8);
  // The CCS modifier's auxiliary plane is the application's second layout; one layout alone is
  // refused instead of read past.
  VkSubresourceLayout planes[2] = {{0, 0, 1024, 0, 0}, {1 << 20, 0, 128, 0, 0}};
  // The array holds two layouts but the count says one, which is what the driver has to notice.
  VkImageDrmFormatModifierExplicitCreateInfoEXT ex = {
      VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT, nullptr, qsf_drm_vendor_modifier(4), 1,
      planes};
  VkImageCreateInfo ci = info(VK_FORMAT_R8G8B8A8_UNORM, kRender);
  ci.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
  ci.pNext = &ex;
  VkImage image;
  EXPECT_EQ(VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT, create(vk_device, &ci, nullptr, &image));
  EXPECT_TRUE(has_message("gives 1 plane layouts for 2 planes"));
  // Changing the count in place is enough, as ci still points at ex and ex at both layouts.
  ex.drmFormatModifierPlaneCount = 2;
  const ozk_image_obj *ccs = make(ci);
  ASSERT_NE(nullptr, ccs);
  const ozk_image_plane &p = ccs->planes[0];
  EXPECT_EQ(QSF_AUX_USAGE_CCS_D, p.aux_usage);
  // The CCS is in the private binding at the given offset; the fast-clear state there too.
  EXPECT_EQ(OZK_IMAGE_BINDING_PRIVATE, p.aux_surface.memory_range.binding);
  // The offset given by the application is kept as it is, even though the plane is placed in the
  // private binding.
  EXPECT_EQ(uint64_t(1) << 20, p.aux_surface.memory_range.offset);
  EXPECT_EQ(OZK_IMAGE_BINDING_PRIVATE, p.fast_clear_memory_range.binding);
  // The image has not been bound to memory, so this BO comes from creation itself.
  EXPECT_NE(nullptr, ccs->bindings[OZK_IMAGE_BINDING_PRIVATE].address.bo);
  // Memory plane 1 is the auxiliary plane, so an application can read back the offset it supplied.
  VkImageSubresource aux = {VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT, 0, 0};
  VkSubresourceLayout l;
  dfn<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout")(vk_device, (VkImage)(uintptr_t)ccs, &aux, &l);
  EXPECT_EQ(uint64_t(1) << 20, l.offset);
}

TEST_F(Images, SwapchainImagesGoToTheWindowSystem) {
  open(kGen8);
  VkImageCreateInfo ci = info(VK_FORMAT_B8G8R8A8_UNORM, kRender);
  // The swapchain handle is an arbitrary number. That works because the hooks at the top of the
  // file ignore it.
  VkImageSwapchainCreateInfoKHR sc = {VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR, nullptr,
                                      (VkSwapchainKHR)(uintptr_t)0x1234};
  ci.pNext = &sc;
  VkImage image = VK_NULL_HANDLE;
  // The error is the one the creation hook returns, which shows that the driver handed the request
  // over and passed the result back unchanged.
  EXPECT_EQ(VK_ERROR_SURFACE_LOST_KHR, create(vk_device, &ci, nullptr, &image));
  // Comparing addresses shows that the hook received the application's own create info and not a
  // rebuilt one.
  EXPECT_EQ(&ci, g_swapchain_create_info);
  // An image bound to a swapchain image takes that image's memory.
  ci.pNext = nullptr;
  // An ordinary image with no swapchain in its chain; the link to the swapchain is made at bind
  // time alone.
  ozk_image_obj *alias = make(ci);
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 1 << 20, 0};
  ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &g_swapchain_memory));
  // Queued so that TearDown frees it, after the image that is bound to it.
  memories.push_back(g_swapchain_memory);
  VkBindImageMemorySwapchainInfoKHR bs = {VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_SWAPCHAIN_INFO_KHR, nullptr,
                                          (VkSwapchainKHR)(uintptr_t)0x1234, 2};
  // Starts as an error so that the later check proves the driver wrote the per-bind status, in
  // addition to returning success from the call.
  VkResult status = VK_ERROR_UNKNOWN;
  VkBindMemoryStatus st = {VK_STRUCTURE_TYPE_BIND_MEMORY_STATUS, &bs, &status};
  // The memory handle is null because the memory has to come from the swapchain record at the end
  // of the chain, through wsi_swapchain_image_memory.
  VkBindImageMemoryInfo b = {VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, &st, (VkImage)(uintptr_t)alias, VK_NULL_HANDLE, 0};
  EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkBindImageMemory2>("vkBindImageMemory2")(vk_device, 1, &b));
  EXPECT_EQ(VK_SUCCESS, status);
  EXPECT_NE(nullptr, alias->bindings[OZK_IMAGE_BINDING_MAIN].address.bo);
  EXPECT_EQ(0u, alias->bindings[OZK_IMAGE_BINDING_MAIN].address.offset);
  // The global outlives this test while the memory does not, so the handle must not be left for a
  // later test to pick up.
  g_swapchain_memory = VK_NULL_HANDLE;
}

// ---------------------------------------------------------------------------------------------
// Views

class Views : public Images {
 protected:
  PFN_vkCreateImageView create_view = nullptr;
  PFN_vkDestroyImageView destroy_view = nullptr;
  std::vector<VkImageView> views;

  // Hides the base version, which is not virtual. Tests of this class must reach this one, or
  // create_view and destroy_view stay null.
  void open(const char *scenario) {
    Images::open(scenario);
    create_view = dfn<PFN_vkCreateImageView>("vkCreateImageView");
    destroy_view = dfn<PFN_vkDestroyImageView>("vkDestroyImageView");
  }

  // Makes a 2D view of level 0, layer 0 in the image's own format and queues it for TearDown. With
  // usage 0 nothing is chained and the view takes the image's usage; the default mapping is zero,
  // which is the identity swizzle. Bind the image first if the test looks at addresses.
  ozk_image_view_obj *view_of(const ozk_image_obj *image, VkImageAspectFlags aspect, VkImageUsageFlags usage = 0,
                              VkComponentMapping mapping = {}) {
    VkImageViewUsageCreateInfo u = {VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO, nullptr, usage};
    VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, usage ? &u : nullptr};
    vi.image = (VkImage)(uintptr_t)image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = image->vk.format;
    vi.components = mapping;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    EXPECT_EQ(VK_SUCCESS, create_view(vk_device, &vi, nullptr, &view));
    if (view)
      views.push_back(view);
    return ozk_image_view_from_handle(view);
  }

  // The state the view's routine packs for the plane with another aux usage, into a slot of
  // its own.
  std::vector<uint8_t> packed(const ozk_image_obj *image, VkImageAspectFlagBits aspect, const qsf_view &view,
                              uint64_t usage, qsf_aux_usage aux, uint32_t flags) {
    ozk_surface_state_record rec = {};
    EXPECT_EQ(VK_SUCCESS, ozk_state_heap_take(&device->surface_state_pool, 64, 64, &rec.state));
    EXPECT_EQ(VK_SUCCESS,
              ozk_image_view_surface_state_write(device, image, aspect, &view, usage, aux, nullptr, flags, &rec, nullptr));
    // Copied out before the slot goes back to the pool, because a later take may hand out the same
    // memory and overwrite it.
    std::vector<uint8_t> bytes((uint8_t *)rec.state.map, (uint8_t *)rec.state.map + device->qsf_dev.ss_size);
    ozk_state_pool_release(&device->surface_state_pool, rec.state);
    return bytes;
  }

  // Copies the state as it stands in the pool's mapping, with the same length as packed(), so that
  // the two results can be compared directly.
  std::vector<uint8_t> bytes(const ozk_surface_state_record &r) {
    return std::vector<uint8_t>((uint8_t *)r.state.map, (uint8_t *)r.state.map + device->qsf_dev.ss_size);
  }

  // Views refer to images, so they go first; the base then destroys the images, the memory and the
  // device.
  void TearDown() override {
    for (VkImageView v : views)
      destroy_view(vk_device, v, nullptr);
    views.clear();
    Images::TearDown();
  }
};

TEST_F(Views, SamplerStatesFollowTheAuxUsageOfTheirLayouts) {
  open(kGen8);
  // CCS_D: GENERAL and SHADER_READ_ONLY_OPTIMAL are pass-through, so neither state has an aux.
  ozk_image_obj *ccs = make(info(VK_FORMAT_R8G8B8A8_UNORM, kRender));
  ASSERT_EQ(QSF_AUX_USAGE_CCS_D, ccs->planes[0].aux_usage);
  // Bound before the view is created, since the view's surface states carry the address of the
  // memory.
  bind(ccs);
  const ozk_image_view_obj *cv = view_of(ccs, VK_IMAGE_ASPECT_COLOR_BIT);
  for (const ozk_surface_state_record *r : {&cv->planes[0].optimal_sampler_state, &cv->planes[0].general_sampler_state}) {
    EXPECT_EQ(nullptr, r->aux_address.bo);
    EXPECT_EQ(0u, r->aux_address.offset);
    EXPECT_NE(nullptr, r->address.bo);
    // Equality with a state packed for no auxiliary usage shows that the packed bytes, and not
    // just the recorded address, are free of the CCS.
    EXPECT_EQ(bytes(*r), packed(ccs, VK_IMAGE_ASPECT_COLOR_BIT, cv->planes[0].view, QSF_USAGE_TEX,
                                QSF_AUX_USAGE_NONE, 0));
  }
  // The image has no storage usage, so no slot was taken for a storage state and its size stays 0.
  EXPECT_EQ(0u, cv->planes[0].storage_state.state.size);
  // MCS: used in both.
  ozk_image_obj *mcs = make(info(VK_FORMAT_R8G8B8A8_UNORM, kRender, 4));
  ozk_kernel_bo *bo = bind(mcs);
  const ozk_image_view_obj *mv = view_of(mcs, VK_IMAGE_ASPECT_COLOR_BIT);
  for (const ozk_surface_state_record *r : {&mv->planes[0].optimal_sampler_state, &mv->planes[0].general_sampler_state}) {
    EXPECT_EQ(bo, r->aux_address.bo);
    // Leaves the low 12 bits out of the comparison and checks the page that the address points to.
    EXPECT_EQ(mcs->planes[0].aux_surface.memory_range.offset, r->aux_address.offset & ~0xfffull);
    // The reverse of the CCS_D check: if the MCS were dropped while packing, the bytes would equal
    // this state.
    EXPECT_NE(bytes(*r), packed(mcs, VK_IMAGE_ASPECT_COLOR_BIT, mv->planes[0].view, QSF_USAGE_TEX,
                                QSF_AUX_USAGE_NONE, 0));
  }
}

TEST_F(Views, StencilViewsSampleTheShadowSurface) {
  open(kGen75);
  ozk_image_obj *image = make(info(VK_FORMAT_D24_UNORM_S8_UINT,
                                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
  bind(image);
  // Plane 0 of this format is depth and plane 1 is stencil.
  const ozk_image_plane &stencil = image->planes[1];
  // Asserted first, as the address checks below would mean nothing without a shadow surface.
  ASSERT_NE(0u, stencil.shadow_surface.memory_range.size);
  const ozk_image_view_obj *v = view_of(image, VK_IMAGE_ASPECT_STENCIL_BIT);
  // View planes and image planes are numbered separately: a stencil-only view has one plane,
  // number 0, which refers to image plane 1.
  EXPECT_EQ(1u, v->planes[0].image_plane);
  // bind() uses memory offset 0, so the offset within the binding is also the one in the surface
  // state.
  EXPECT_EQ(stencil.shadow_surface.memory_range.offset, v->planes[0].optimal_sampler_state.address.offset);
  EXPECT_EQ(stencil.shadow_surface.memory_range.offset, v->planes[0].general_sampler_state.address.offset);
  const ozk_image_view_obj *d = view_of(image, VK_IMAGE_ASPECT_DEPTH_BIT);
  EXPECT_EQ(image->planes[0].primary_surface.memory_range.offset, d->planes[0].optimal_sampler_state.address.offset);
}

// A format storage may use whose typed access needs a fallback.
VkFormat format_without_native_storage(const korva_device_info *info) {
  // Walks the core format values, which run without gaps from 1 to this ASTC format; 0 is
  // VK_FORMAT_UNDEFINED, which doubles as the answer when nothing matches.
  for (uint32_t v = 1; v <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; v++) {
    const auto f = static_cast<VkFormat>(v);
    const ozk_format_plane p = ozk_plane_format(info, f, 0, VK_IMAGE_TILING_OPTIMAL);
    // Skips formats the device cannot use with optimal tiling, and those whose first plane is not
    // colour, before the storage questions are asked.
    if (p.format == OZK_FORMAT_NONE || p.aspect != VK_IMAGE_ASPECT_COLOR_BIT)
      continue;
    if (qsf_format_allowed_for_storage_image(p.format) && !qsf_format_has_native_typed_storage(info, p.format))
      return f;
  }
  return VK_FORMAT_UNDEFINED;
}

TEST_F(Views, StorageViewsFallBackToUntypedAccess) {
  open(kGen75);
  const VkFormat f = format_without_native_storage(device->info);
  ASSERT_NE(VK_FORMAT_UNDEFINED, f);
  ozk_image_obj *image = make(info(f, VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT));
  bind(image);
  const ozk_image_view_obj *v = view_of(image, VK_IMAGE_ASPECT_COLOR_BIT);
  const ozk_image_view_plane &p = v->planes[0];
  ozk_state_slice raw_slice;
  ASSERT_EQ(VK_SUCCESS, ozk_state_heap_take(&device->surface_state_pool, 64, 64, &raw_slice));
  // Builds the expected fallback independently: a raw buffer surface at the view's own address
  // that spans the whole primary surface with a stride of 1.
  ASSERT_TRUE(ozk_write_buffer_surface_state(device, raw_slice, QSF_FORMAT_RAW, QSF_SWIZZLE_IDENTITY, QSF_USAGE_STORAGE,
                                             p.lowered_storage_state.address,
                                             image->planes[0].primary_surface.surf.size_bytes, 1));
  const std::vector<uint8_t> raw((uint8_t *)raw_slice.map, (uint8_t *)raw_slice.map + device->qsf_dev.ss_size);
  ozk_state_pool_release(&device->surface_state_pool, raw_slice);
  EXPECT_EQ(raw, bytes(p.lowered_storage_state));
  // The typed state is still written beside the raw one and must differ from it.
  EXPECT_NE(raw, bytes(p.storage_state));
  EXPECT_EQ(bytes(p.storage_state), packed(image, VK_IMAGE_ASPECT_COLOR_BIT, p.view, QSF_USAGE_STORAGE,
                                           QSF_AUX_USAGE_NONE, 0));
  // Raw access addresses the surface as plain bytes, so the shader needs layout parameters such as
  // this stride to find a texel.
  EXPECT_NE(0u, p.lowered_storage_image_param.stride[0]);
}

TEST_F(Views, GenerationSevenSamplesWithTheIdentitySwizzle) {
  const VkComponentMapping swap = {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R,
                                   VK_COMPONENT_SWIZZLE_ONE};
  for (const char *scenario : {kGen7, kGen8}) {
    SCOPED_TRACE(scenario);
    open(scenario);
    ozk_image_obj *image = make(info(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT));
    bind(image);
    const ozk_image_view_obj *plain = view_of(image, VK_IMAGE_ASPECT_COLOR_BIT);
    const ozk_image_view_obj *swapped = view_of(image, VK_IMAGE_ASPECT_COLOR_BIT, 0, swap);
    // The identity is R = 4, G = 5, B = 6 and constant one = 1, so the mapping B, G, R, ONE
    // becomes 6, 5, 4, 1. The view records it on both devices, whatever the packed state holds.
    EXPECT_EQ(qsf_swizzle_make(6, 5, 4, 1), swapped->planes[0].view.swizzle);
    // Both views cover the same image and differ in swizzle alone, so equal bytes mean that the
    // swizzle was left out of the state. That is expected on generation 7.0 and not on the other
    // device.
    const bool same = bytes(plain->planes[0].general_sampler_state) == bytes(swapped->planes[0].general_sampler_state);
    EXPECT_EQ(device->info->verx10 == 70, same);
    TearDown();
    images.clear();
    memories.clear();
  }
}

TEST_F(Views, BufferViewsTruncateToWholeTexels) {
  open(kGen8);
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // 100 is a multiple of 4 but not of 16, so whether the whole buffer is usable depends on the
  // texel size.
  bi.size = 100;
  bi.usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
  VkBuffer buffer;
  ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &bi, nullptr, &buffer));
  auto create_bv = dfn<PFN_vkCreateBufferView>("vkCreateBufferView");
  auto destroy_bv = dfn<PFN_vkDestroyBufferView>("vkDestroyBufferView");
  struct row {
    VkFormat format;
    // Expected range is what remains, rounded down to whole texels: from offset 0, 100 / 16 gives
    // 6 texels or 96 bytes; from offset 8, 92 / 16 gives 5 or 80; an explicit 50 with 4-byte
    // texels gives 12 or 48.
    VkDeviceSize offset, range, want;
    VkBufferUsageFlags2KHR usage; // 0: the buffer's
  } rows[] = {
      {VK_FORMAT_R32G32B32A32_SFLOAT, 0, VK_WHOLE_SIZE, 96, 0},
      {VK_FORMAT_R32G32B32A32_SFLOAT, 8, VK_WHOLE_SIZE, 80, 0},
      {VK_FORMAT_R8G8B8A8_UNORM, 4, 50, 48, 0},
      {VK_FORMAT_R32_UINT, 0, VK_WHOLE_SIZE, 100, VK_BUFFER_USAGE_2_UNIFORM_TEXEL_BUFFER_BIT_KHR},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.format);
    VkBufferUsageFlags2CreateInfoKHR u2 = {VK_STRUCTURE_TYPE_BUFFER_USAGE_FLAGS_2_CREATE_INFO_KHR, nullptr, r.usage};
    VkBufferViewCreateInfo vi = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO, r.usage ? &u2 : nullptr, 0, buffer,
                                 r.format, r.offset, r.range};
    VkBufferView view;
    ASSERT_EQ(VK_SUCCESS, create_bv(vk_device, &vi, nullptr, &view));
    const ozk_buffer_view_obj *v = ozk_buffer_view_from_handle(view);
    EXPECT_EQ(r.want, v->range);
    // The buffer is not bound to memory in this test, so the address offset is the view's offset
    // alone.
    EXPECT_EQ(r.offset, v->address.offset);
    EXPECT_NE(0u, v->uniform_state.size);
    // Rows with usage 0 inherit both usages from the buffer. The last row narrows the view to
    // uniform texels, so neither storage state may take a slot.
    EXPECT_EQ(r.usage == 0, v->storage_state.size != 0);
    EXPECT_EQ(r.usage == 0, v->lowered_storage_state.size != 0);
    // Buffer views are not tracked by the fixture, so each is destroyed here, before the buffer it
    // refers to.
    destroy_bv(vk_device, view, nullptr);
  }
  dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, buffer, nullptr);
}

TEST_F(Views, AFullSurfaceStatePoolIsAnErrorAndLeavesNothingTaken) {
  open(kGen8);
  // Storage usage is added to make the view need storage states on top of its sampler states,
  // which raises the number of slots it takes.
  ozk_image_obj *image = make(info(VK_FORMAT_R8G8B8A8_UNORM, kRender | VK_IMAGE_USAGE_STORAGE_BIT));
  bind(image);
  // The pool may not grow: take what is left, then give back one state fewer than a view needs.
  ozk_state_heap &pool = device->surface_state_pool;
  const uint64_t max_size = pool.arena.max_size;
  // Lowering the limit to the present size stops the pool from growing. The old limit is kept so
  // that it can be restored at the end.
  pool.arena.max_size = pool.arena.size;
  std::vector<ozk_state_slice> held;
  ozk_state_slice s;
  // Takes slots until the pool refuses. The cap of 100000 keeps the loop finite should the pool go
  // on growing.
  while (held.size() < 100000 && ozk_state_heap_take(&pool, 64, 64, &s) == VK_SUCCESS)
    held.push_back(s);
  // Three slots are free again, so view creation gets part of the way and then fails, which
  // exercises its clean-up path.
  for (int i = 0; i < 3 && !held.empty(); i++) {
    ozk_state_pool_release(&pool, held.back());
    held.pop_back();
  }
  // Written out here because view_of() expects success and this create info is used twice, first
  // to fail and later to succeed.
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = (VkImage)(uintptr_t)image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = VK_FORMAT_R8G8B8A8_UNORM;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  EXPECT_EQ(VK_ERROR_OUT_OF_DEVICE_MEMORY, create_view(vk_device, &vi, nullptr, &view));
  EXPECT_EQ(VK_NULL_HANDLE, view);
  // The three states the failed view took are back: three takes succeed again.
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(VK_SUCCESS, ozk_state_heap_take(&pool, 64, 64, &s));
    // Holding these slots empties the pool again, which the buffer view below depends on in order
    // to fail.
    held.push_back(s);
  }
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = 256;
  // A single usage is enough, since with no slot left even the first state cannot be taken.
  bi.usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
  VkBuffer buffer;
  ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &bi, nullptr, &buffer));
  VkBufferViewCreateInfo bvi = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO, nullptr, 0, buffer,
                                VK_FORMAT_R8G8B8A8_UNORM, 0, VK_WHOLE_SIZE};
  VkBufferView bview = VK_NULL_HANDLE;
  EXPECT_EQ(VK_ERROR_OUT_OF_DEVICE_MEMORY, dfn<PFN_vkCreateBufferView>("vkCreateBufferView")(vk_device, &bvi, nullptr, &bview));
  EXPECT_EQ(VK_NULL_HANDLE, bview);
  // Every slot taken by the test goes back before the limit is restored, so the last view starts
  // from a pool with room.
  for (const ozk_state_slice &h : held)
    ozk_state_pool_release(&pool, h);
  pool.arena.max_size = max_size;
  // With room again, the same view is made.
  EXPECT_EQ(VK_SUCCESS, create_view(vk_device, &vi, nullptr, &view));
  // This view was created directly and is not in the views list, so it has to be destroyed here.
  destroy_view(vk_device, view, nullptr);
  dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, buffer, nullptr);
}

} // namespace
