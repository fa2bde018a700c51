// Fragment shaders calling interpolateAtOffset, interpolateAtSample and interpolateAtCentroid
// (the pixel interpolator's messages) drawn through the real Vulkan loader on korva-sim with 1,
// 4 and 8 samples, shading each pixel or each sample: every fragment writes what it computed
// into a storage buffer, which is compared with a host reference of the hardware's arithmetic.
// The triangle's varyings are its vertices' pixel positions and its corners' w differ, so that
// a linear varying interpolated at a point gives the point and a perspective one the point
// through the corners' 1 / w weights; offsets are taken in sixteenths of a pixel rounded toward
// zero, sample positions are the standard ones, and a partly covered pixel's centroid lies at
// one of its covered samples.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interpolate_frag.spv.h"
#include "interpolate_per_sample_frag.spv.h"
#include "interpolate_vert.spv.h"
#include "korva/sim/korva_sim.h"
#include "loader_device.h"
#include "loader_kit.h"

namespace {

// The target is N by N pixels. W is below N, so the pixels beyond the slanted edge are never
// covered and must stay unwritten. A fragment owns RECORDS records of four floats.
constexpr uint32_t N = 16, RECORDS = 4, MAX_SAMPLES = 8;
// The triangle (0, 0), (W, 0), (0, W) in pixels, W on the 1/256 grid but off every sample's.
constexpr double W = 3405.0 / 256.0;
// The corners' w, all exact in binary, so the vertex floats and the doubles of perspective_at use
// the same values. Were they equal, perspective and linear interpolation would agree and mixing
// them up would go unseen.
constexpr double CORNER_W[3] = {1.0, 2.0, 0.5};

// The pipeline reads this struct directly: draw() gives its size as the stride and places screen
// at byte 16, right after the four position floats. A change here needs the same change in the
// attribute table.
struct vertex {
   float position[4];
   float screen[2];
};

// Vulkan's standard sample positions, in pixels from the upper-left corner.
struct sample_pos {
   double x, y;
};
const std::vector<sample_pos> &positions(uint32_t samples)
{
   // The order within each list is the sample number: fragment_fault takes entry 0 and entry
   // samples - 1, and the test matches entry k with fragment k. With one sample the position is
   // the pixel's centre.
   static const std::vector<sample_pos> one = {{0.5, 0.5}};
   static const std::vector<sample_pos> four = {{0.375, 0.125}, {0.875, 0.375}, {0.125, 0.625}, {0.625, 0.875}};
   static const std::vector<sample_pos> eight = {{0.5625, 0.3125}, {0.4375, 0.6875}, {0.8125, 0.5625},
                                                 {0.3125, 0.1875}, {0.1875, 0.8125}, {0.0625, 0.4375},
                                                 {0.6875, 0.9375}, {0.9375, 0.0625}};
   return samples == 8 ? eight : samples == 4 ? four : one;
}

// The varyings at a point of the screen: linear gives the point itself, perspective weighs the
// screen weights of the corners by their 1 / w.
struct value {
   double x, y;
};
value linear_at(double qx, double qy)
{
   return {qx, qy};
}
value perspective_at(double qx, double qy)
{
   // Screen-space barycentric weights, which add up to 1. Halfway along the top edge, at (W / 2,
   // 0), they are 0.5, 0.5, 0; dividing by w gives 0.5, 0.25, 0 with sum 0.75, so x is 0.25 W /
   // 0.75 = W / 3, where linear gives W / 2. A point outside the triangle gets a negative weight
   // and is extrapolated by the same formula.
   const double b[3] = {1 - qx / W - qy / W, qx / W, qy / W};
   const double s[3][2] = {{0, 0}, {W, 0}, {0, W}};
   double sum = 0, x = 0, y = 0;
   for (int i = 0; i < 3; i++) {
      const double p = b[i] / CORNER_W[i];
      sum += p;
      x += p * s[i][0];
      y += p * s[i][1];
   }
   return {x / sum, y / sum};
}
// The change expected of the record 3 values in pixels with odd x: (4, 5) becomes (9, 13). The two
// added constants differ, so the components cannot be exchanged unnoticed.
value doubled(value v)
{
   return {2 * v.x + 1, 2 * v.y + 3};
}

// Only the slanted edge needs a test, since every sample has positive x and y. Sample sums are
// multiples of 1/16 and W is not, so no sample lies on the edge and no tie rule matters. Only
// pixels with x + y = 12 can be partly covered: there a sample's own x + y must be below
// 1.30078125, which holds for 3 of 4 samples and 6 of 8.
bool covered(int x, int y, const sample_pos &s)
{
   return x + s.x + y + s.y < W;
}

// The offsets the shader computes for pixel (x, y), as the hardware takes them: sixteenths
// of a pixel, rounded toward zero, at most 7.
void offset_of(int x, int y, double *ox, double *oy)
{
   // 5 and 3 have no factor in common with 16, so the 16 columns and the 16 rows each go through
   // all 16 remainders. The fractions 7.7 and 7.4 keep the products away from whole numbers, so
   // float error cannot change the truncated result.
   const float fx = ((float)((x * 5) % 16) - 7.7f) / 16.0f, fy = ((float)((y * 3) % 16) - 7.4f) / 16.0f;
   // Truncation, not floor or nearest: x = 0 gives -7.7 and so -7/16, where both others would give
   // -8/16. x = 3 gives 7.3 and so 7/16.
   const float ix = std::trunc(fx * 16.0f), iy = std::trunc(fy * 16.0f);
   *ox = (ix > 7 ? 7 : ix) / 16.0;
   *oy = (iy > 7 ? 7 : iy) / 16.0;
}

// Fixture that keeps what all draws share: pool, descriptor set, pipeline layout and the two
// mapped buffers. Whatever depends on the sample count or the fragment shader is made and
// destroyed within draw(), so one device serves all combinations.
class Interpolator : public loader_device {
protected:
   // A member, not a local, because device_features() returns its address and the struct has to
   // outlive that call.
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   VkCommandPool pool = VK_NULL_HANDLE;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkDescriptorPool set_pool = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkBuffer vertices = VK_NULL_HANDLE, records = VK_NULL_HANDLE;
   void *vertex_map = nullptr, *record_map = nullptr;
   // Sized for the largest case, 8 samples each with a fragment of its own: 16 * 16 * 8 * 4 * 16 =
   // 131072 bytes. Smaller cases use only the front of the buffer.
   static constexpr size_t RECORD_BYTES = N * N * MAX_SAMPLES * RECORDS * 16;

   const void *device_features() override
   {
      // Vulkan ties the interpolateAt functions to sampleRateShading, and writes to a storage
      // buffer from a fragment shader to fragmentStoresAndAtomics.
      features.features.sampleRateShading = VK_TRUE;
      features.features.fragmentStoresAndAtomics = VK_TRUE;
      return &features;
   }

   void SetUp() override
   {
      // The base class goes first, since everything below needs its device. A failed ASSERT leaves
      // SetUp early with the later handles still null, which TearDown copes with.
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::storage_buffer_set_layout(device, VK_SHADER_STAGE_FRAGMENT_BIT, &set_layout), VK_SUCCESS);
      ASSERT_EQ(loader_kit::storage_buffer_pool(device, &set_pool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, set_pool, set_layout, &set), VK_SUCCESS);
      // Eight bytes for the two int32_t that draw() pushes; size and stage must match that call.
      const VkPushConstantRange range = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, 8};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                VK_SUCCESS);
      vertices = mapped_buffer(3 * sizeof(vertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vertex_map);
      records = mapped_buffer(RECORD_BYTES, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &record_map);
      ASSERT_NE(record_map, nullptr);
      loader_kit::write_storage_buffer(device, set, records);
      // These corners must stay the same as those in perspective_at, or the reference describes
      // another triangle.
      const double s[3][2] = {{0, 0}, {W, 0}, {0, W}};
      vertex v[3];
      for (int i = 0; i < 3; i++) {
         const double w = CORNER_W[i];
         // Clip coordinates are multiplied by w so that the perspective division brings each
         // corner back to its pixel. For the corner at x = W with w = 2: (13.30078125 / 8 - 1) * 2
         // = 1.3251953125, divided by 2 is 0.66259765625, and the viewport maps that to
         // 13.30078125. z = 0.5 w puts the whole triangle at depth 0.5.
         v[i] = {{(float)((s[i][0] / (N / 2.0) - 1) * w), (float)((s[i][1] / (N / 2.0) - 1) * w), 0.5f * (float)w,
                  (float)w},
                 {(float)s[i][0], (float)s[i][1]}};
      }
      memcpy(vertex_map, v, sizeof(v));
   }

   void TearDown() override
   {
      // The device is null when the base set-up failed. Otherwise handles never created are still
      // VK_NULL_HANDLE, which the destroy calls ignore. All of this must precede the base
      // TearDown, as it uses the device.
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, set_pool, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
      }
      loader_device::TearDown();
   }

   // Draws the triangle into an N x N target of `samples` samples with the fragment shader
   // (per_sample: the one that shades each sample); the records are left in record_map.
   void draw(uint32_t samples, bool per_sample)
   {
      // All-ones bytes mark a record as unwritten. Read as a float the pattern is a NaN, so a
      // covered fragment that wrote nothing fails every comparison, and results of an earlier draw
      // cannot pass for this one's.
      memset(record_map, 0xff, RECORD_BYTES);
      // The flag bits of VkSampleCountFlagBits have the value of the count they stand for, so the
      // cast is exact for 1, 4 and 8.
      const VkSampleCountFlagBits count = (VkSampleCountFlagBits)samples;
      VkImageCreateInfo ici = loader_kit::target_64_image();
      ici.extent = {N, N, 1};
      // The image, the render pass attachment and the pipeline's rasterizationSamples must all
      // have the same count.
      ici.samples = count;
      VkImage image = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
      ASSERT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, allocate_memory(req, 0), 0), VK_SUCCESS);
      const VkImageViewCreateInfo vci = loader_kit::colour_view(image, ici.format);
      VkImageView view = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);
      // The colour contents are never read back; the target is there to give the draw its size and
      // sample count.
      loader_kit::colour_pass_state rp(ici.format, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
      rp.attachment.samples = count;
      VkRenderPass pass = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = pass;
      fbi.attachmentCount = 1;
      fbi.pAttachments = &view;
      fbi.width = fbi.height = N;
      fbi.layers = 1;
      VkFramebuffer framebuffer = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer),
                VK_SUCCESS);
      VkShaderModule modules[2];
      ASSERT_EQ(loader_kit::shader_module(device, interpolate_vert, sizeof(interpolate_vert), &modules[0]), VK_SUCCESS);
      ASSERT_EQ(per_sample ? loader_kit::shader_module(device, interpolate_per_sample_frag,
                                                       sizeof(interpolate_per_sample_frag), &modules[1])
                           : loader_kit::shader_module(device, interpolate_frag, sizeof(interpolate_frag), &modules[1]),
                VK_SUCCESS);
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      const VkVertexInputBindingDescription binding = {0, sizeof(vertex), VK_VERTEX_INPUT_RATE_VERTEX};
      const VkVertexInputAttributeDescription attrs[2] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                          {1, 0, VK_FORMAT_R32G32_SFLOAT, 16}};
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      vi.vertexBindingDescriptionCount = 1;
      vi.pVertexBindingDescriptions = &binding;
      vi.vertexAttributeDescriptionCount = 2;
      vi.pVertexAttributeDescriptions = attrs;
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      loader_kit::target_64_state fixed;
      // The viewport spans N pixels, matching the N / 2 scale with which SetUp computed the clip
      // positions.
      fixed.viewport = {0, 0, (float)N, (float)N, 0, 1};
      fixed.scissor = {{0, 0}, {N, N}};
      fixed.multisample.rasterizationSamples = count;
      VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
      info.stageCount = 2;
      info.pStages = stages;
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      fixed.apply(&info);
      info.layout = layout;
      info.renderPass = pass;
      VkPipeline pipeline = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &info,
                                                                                nullptr, &pipeline),
                VK_SUCCESS);
      // A pipeline no longer needs its shader modules once it has been created.
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
      const VkCommandBuffer cb = begin_commands(pool);
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {N, N}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
      // The last sample's index, then the count. The first agrees with pos[samples - 1] in
      // fragment_fault; with one sample the pair is 0 and 1.
      const int32_t push[2] = {(int32_t)samples - 1, (int32_t)samples};
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 8, push);
      const VkDeviceSize offset = 0;
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vertices, &offset);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      EXPECT_EQ(submit_for_draws(cb).size(), 1u);
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
      dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
      dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
      dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
   }

   // Record `k` of a pixel's or sample's slot.
   const float *record(uint32_t slot, uint32_t k) const
   {
      // Four floats to a record, RECORDS records to a slot: record 2 of slot 17 starts at float 4
      // * (4 * 17 + 2) = 280.
      return (const float *)record_map + 4 * (RECORDS * slot + k);
   }
};

// The tolerance is absolute and far below one offset step of 0.0625 pixel, so a linear value taken
// a step away is caught. A NaN compares false and so is never near.
bool near(float got, double want)
{
   return std::fabs((double)got - want) <= 2e-3;
}

// What is wrong with what one fragment of pixel (x, y) wrote (empty when nothing is): the
// offset, sample and centroid forms. A fully covered pixel's centroid is its centre; a partly
// covered one's is one of its covered samples, tried in turn.
std::string fragment_fault(const float *const rec[RECORDS], int x, int y, uint32_t samples)
{
   const std::vector<sample_pos> &pos = positions(samples);
   double ox, oy;
   offset_of(x, y, &ox, &oy);
   // Offsets count from the pixel's centre, sample positions from its upper-left corner. Pixel (3,
   // 5) has offsets 7/16 and 7/16, so its offset point is (3.9375, 5.9375).
   const double cx = x + 0.5, cy = y + 0.5;
   const value at_offset = perspective_at(cx + ox, cy + oy), at_offset_linear = linear_at(cx + ox, cy + oy);
   // 4/16 and -6/16 are whole sixteenths, so rounding leaves this offset unchanged.
   const value at_fixed = perspective_at(cx + 0.25, cy - 0.375);
   const value at_last = perspective_at(x + pos[samples - 1].x, y + pos[samples - 1].y);
   const value at_first = linear_at(x + pos[0].x, y + pos[0].y);
   const bool pick = x & 1;
   static const char *const names[RECORDS][2] = {{"at the offset", "at the offset, linear"},
                                                 {"at the constant offset", "at the last sample"},
                                                 {"at sample 0, linear", "at the centroid"},
                                                 {"at the offset through the array", "at the centroid through the array"}};
   // Each record holds two points, floats 0 and 1 then 2 and 3. The {0, 0} entries only fill the
   // centroid places, which have several permitted answers and are judged further down.
   const value want[RECORDS][2] = {
      {at_offset, at_offset_linear},
      {at_fixed, at_last},
      {at_first, {0, 0}},
      {pick ? doubled(at_offset) : at_offset, {0, 0}},
   };
   std::string fault;
   auto check = [&](uint32_t k, uint32_t h, value v) {
      if (near(rec[k][2 * h], v.x) && near(rec[k][2 * h + 1], v.y))
         return;
      fault += std::string(" ") + names[k][h] + " (" + std::to_string(rec[k][2 * h]) + ", " +
               std::to_string(rec[k][2 * h + 1]) + "), expected (" + std::to_string(v.x) + ", " + std::to_string(v.y) +
               ");";
   };
   // The second halves of records 2 and 3 are the centroid values and are left out here.
   for (uint32_t k = 0; k < RECORDS; k++)
      for (uint32_t h = 0; h < 2; h++)
         if (k < 2 || h == 0)
            check(k, h, want[k][h]);
   uint32_t n = 0;
   for (const sample_pos &s : pos)
      n += covered(x, y, s);
   // Holds at least one entry, because the caller passes only fragments with a covered sample;
   // centroids[0] below relies on that. Pixel (12, 0) with 4 samples gets three candidates,
   // samples 0, 1 and 2.
   std::vector<value> centroids;
   if (n == samples)
      centroids.push_back(perspective_at(cx, cy));
   else
      for (const sample_pos &s : pos)
         if (covered(x, y, s))
            centroids.push_back(perspective_at(x + s.x, y + s.y));
   bool found = false;
   // Both centroid records must match the same candidate. Two different covered samples, one in
   // each record, do not count as a match.
   for (const value &c : centroids) {
      const value d = pick ? doubled(c) : c;
      found |= near(rec[2][2], c.x) && near(rec[2][3], c.y) && near(rec[3][2], d.x) && near(rec[3][3], d.y);
   }
   // With no common candidate, at least one of the two records differs from the first one, so the
   // fault text cannot stay empty.
   if (!found)
      check(2, 1, centroids[0]), check(3, 1, pick ? doubled(centroids[0]) : centroids[0]);
   return fault;
}

// Every covered pixel (each covered sample when shading samples) wrote its records, the others
// none.
TEST_F(Interpolator, OffsetsSamplesAndCentroidsInterpolateWhereTheHardwareDoes)
{
   for (const uint32_t samples : {1u, 4u, 8u})
      for (const bool per_sample : {false, true}) {
         const std::string what = std::to_string(samples) + (per_sample ? " samples shaded each," : " samples,");
         SCOPED_TRACE(what);
         draw(samples, per_sample);
         // A failed ASSERT in draw() returns only from draw(); going on would compare records that
         // were never written.
         if (HasFatalFailure())
            return;
         const std::vector<sample_pos> &pos = positions(samples);
         // Limits the output for each combination: no new pixel is started after 8 faults, though
         // the fragments of the current pixel are finished.
         uint32_t wrong = 0;
         for (int y = 0; y < (int)N && wrong < 8; y++)
            for (int x = 0; x < (int)N && wrong < 8; x++) {
               const uint32_t fragments = per_sample ? samples : 1;
               for (uint32_t f = 0; f < fragments; f++) {
                  // With a fragment per sample, a pixel's samples have neighbouring slots: pixel
                  // (2, 1), sample 3 of 4 is (16 + 2) * 4 + 3 = 75. Otherwise there is one slot
                  // per pixel, here 18.
                  const uint32_t slot = per_sample ? (y * N + x) * samples + f : y * N + x;
                  bool shaded = false;
                  // A pixel's single fragment runs if any of its samples is covered, a sample's
                  // own fragment only if that sample is.
                  for (uint32_t k = 0; k < samples; k++)
                     shaded |= (!per_sample || k == f) && covered(x, y, pos[k]);
                  const float *rec[RECORDS];
                  for (uint32_t k = 0; k < RECORDS; k++)
                     rec[k] = record(slot, k);
                  if (!shaded) {
                     uint32_t bits;
                     // The raw bits are compared because the unwritten pattern is a NaN, which is
                     // not equal even to itself.
                     memcpy(&bits, rec[0], 4);
                     if (bits != 0xffffffffu && ++wrong)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") fragment " << f << " is not covered but wrote "
                                      << rec[0][0];
                     continue;
                  }
                  const std::string fault = fragment_fault(rec, x, y, samples);
                  // The increment is reached only for a real fault and is never zero there, so it
                  // counts without affecting the condition.
                  if (!fault.empty() && ++wrong)
                     ADD_FAILURE() << "pixel (" << x << ", " << y << ") fragment " << f << ":" << fault;
               }
            }
      }
}

} // namespace
