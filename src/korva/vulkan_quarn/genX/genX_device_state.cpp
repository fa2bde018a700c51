// The first batch of every render context of a device: the 3D pipeline selected, the
// anti-aliased line parameters and the drawing rectangle cleared to the whole surface range, on
// generation 8 also chroma keying off, the standard sample positions, no hierarchical-depth
// operation pending and, with kernel context isolation, absolute constant-buffer addresses. The
// batch runs synchronously while the device is created; the contexts keep this state.
#include <initializer_list>

#include "korva/devinfo/korva_gem.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/batch/ozk_queue_submit.h"
#include "vulkan/runtime/object/log.h"

namespace {

// Where a queue of an engine class the driver cannot set up is reported.
constexpr char kStateReportFile[] = __FILE__;
constexpr int kStateReportLine = 130;

// The first batch of a render context: room for 128 dwords, more than it needs.
constexpr uint32_t kInitialBatchBytes = 512;

void put(ozk_batch_cursor *batch, std::initializer_list<uint32_t> dwords)
{
   uint32_t *dw = ozk_batch_reserve_dwords(batch, (uint32_t)dwords.size());
   if (!dw)
      return;
   for (uint32_t v : dwords)
      *dw++ = v;
}

} // namespace

void OZK_GENX(write_initial_render_state)(ozk_batch_cursor *batch, const korva_device_info *info)
{
   put(batch, {0x69040000});                          // PIPELINE_SELECT: 3D
   put(batch, {0x790a0001, 0, 0});                    // 3DSTATE_AA_LINE_PARAMETERS
   put(batch, {0x79000002, 0, 0xffffffff, 0});        // 3DSTATE_DRAWING_RECTANGLE
#if KORVA_VERX10 >= 80
   put(batch, {0x784c0000, 0});                       // 3DSTATE_WM_CHROMAKEY
   OZK_GENX(emit_sample_position_table)(batch, nullptr);
   put(batch, {0x78520003, 0, 0, 0, 0});              // 3DSTATE_WM_HZ_OP
   // Buffer 0 of 3DSTATE_CONSTANT_xS is an absolute address: CONSTANT_BUFFER Address Offset
   // Disable in INSTPM, which only a context of its own may change.
   if (info->context_isolation)
      put(batch, {0x11000001, 0x20c0, 0x00400040});
#else
   (void)info;
#endif
   put(batch, {0x05000000}); // MI_BATCH_BUFFER_END
}

VkResult OZK_GENX(emit_initial_render_state)(ozk_hw_queue *queue)
{
   alignas(8) char storage[kInitialBatchBytes];
   ozk_batch_cursor batch = {};
   batch.alloc = &queue->device->vk.alloc;
   batch.start = batch.next = storage;
   batch.end = storage + sizeof(storage);
   OZK_GENX(write_initial_render_state)(&batch, queue->device->info);
   if (batch.status != VK_SUCCESS)
      return batch.status;
   return ozk_queue_run_oneshot_batch(queue, &batch);
}

VkResult OZK_GENX(submit_initial_device_state)(ozk_logical_device *device)
{
   for (uint32_t i = 0; i < device->queue_count; i++) {
      ozk_hw_queue *queue = &device->queues[i];
      VkResult result = VK_SUCCESS;
      switch (queue->family->engine_class) {
      case KORVA_ENGINE_CLASS_RENDER:
         result = OZK_GENX(emit_initial_render_state)(queue);
         break;
      case KORVA_ENGINE_CLASS_VIDEO:
         break; // the video engine keeps no 3D state
      default:
         result = vk_report_result_error(&device->vk, VK_ERROR_INITIALIZATION_FAILED,
                                         kStateReportFile, kStateReportLine, nullptr);
         break;
      }
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}
