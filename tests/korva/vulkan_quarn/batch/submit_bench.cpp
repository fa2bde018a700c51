// One submission of N command buffers that refer to M buffer objects through korva-sim, in
// softpin mode and in relocation mode with and without userspace relocation, each against the
// same execbuffers resent by hand in the same mode and run (BM_Replay...): the ratio is the
// driver's cost of submission over the kernel's. Then a command buffer submitted again while
// 100 or 4,000 of its submissions are pending (the cost must not grow with them), and the time
// from vkQueueSubmit of an empty batch to its fence signalling against a round trip between two
// threads over a condition variable.

#include <benchmark/benchmark.h>

#include <sys/ioctl.h>

#include <sys/mman.h>
#include <xf86drm.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_device.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_queue_submit.h"
#include "vulkan/runtime/queue/command_pool.h"

namespace {

const char softpin[] = "[device]\ndescription = vmr_gt2\n";
const char relocation[] = "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n";

// N recorded command buffers whose batches store into M data BOs between them.
struct workload {
   bench_device dev;
   vk_command_pool_obj pool = {};
   std::vector<ozk_cmdbuf *> cmds;
   std::vector<ozk_kernel_bo *> data;

   workload(const char *scenario, uint32_t n, uint32_t m) : dev(scenario)
   {
      ozk_logical_device *device = dev.dev;
      pool.base.device = &device->vk;
      pool.alloc = device->vk.alloc;
      pool.ops = &ozk_cmdbuf_ops;
      vk_list_init(&pool.command_buffers);
      for (uint32_t i = 0; i < m; i++) {
         ozk_kernel_bo *bo;
         ozk_device_new_bo(device, "data", 4096, 0, 0, &bo);
         data.push_back(bo);
      }
      const bool wide = device->info->ver >= 8;
      for (uint32_t c = 0; c < n; c++) {
         vk_command_buffer_obj *vk_cmd;
         ozk_cmdbuf_create(&pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, &vk_cmd);
         auto *cmd = (ozk_cmdbuf *)vk_cmd;
         for (uint32_t i = c; i < m; i += n) {
            uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, wide ? 5 : 4);
            uint64_t address = 0;
            const uint32_t at = (uint32_t)((char *)(p + (wide ? 1 : 2)) - cmd->batch.start);
            ozk_reloc_table_add_address(cmd->batch.relocations, cmd->batch.alloc, at, data[i], 0,
                                        &address);
            p[0] = wide ? 0x10000003 : 0x10000002;
            p[1] = wide ? (uint32_t)address : 0;
            p[2] = wide ? (uint32_t)(address >> 32) & 0xffff : (uint32_t)address;
            p[3] = i;
            if (wide)
               p[4] = 0;
         }
         ozk_cmdbuf_close_batch_chain(cmd);
         cmds.push_back(cmd);
      }
   }
   ~workload()
   {
      for (ozk_cmdbuf *cmd : cmds)
         ozk_cmdbuf_destroy(&cmd->vk);
      for (ozk_kernel_bo *bo : data)
         ozk_bo_unref(dev.dev, bo);
   }
};

void run_submissions(benchmark::State &state, const char *scenario, bool userspace)
{
   ozk_userspace_relocs_override(userspace);
   workload w(scenario, (uint32_t)state.range(0), (uint32_t)state.range(1));
   ozk_hw_queue *queue = &w.dev.dev->queues[0];
   vk_queue_submit_rec rec = {};
   rec.command_buffer_count = (uint32_t)w.cmds.size();
   rec.command_buffers = (vk_command_buffer_obj **)w.cmds.data();
   for (auto _ : state) {
      VkResult r = ozk_queue_driver_submit(&queue->vk, &rec);
      if (r != VK_SUCCESS)
         state.SkipWithError("submission failed");
   }
   // Every batch runs before the next benchmark's scenario replaces the device.
   korva_sim_wait_idle();
   korva_sim_exec_log_clear();
   ozk_userspace_relocs_override(true);
}

// Softpin: the N command buffers chained into one execbuffer.
void BM_SubmitSoftpin(benchmark::State &state)
{
   run_submissions(state, softpin, true);
}
// Relocation mode: one execbuffer per command buffer.
void BM_SubmitRelocationUserspace(benchmark::State &state)
{
   run_submissions(state, relocation, true);
}
void BM_SubmitRelocationKernel(benchmark::State &state)
{
   run_submissions(state, relocation, false);
}

// The baseline of each mode: the execbuffers that one submission of the driver sent (as
// korva-sim logged them: the same objects at the same addresses, the same batches, chained or
// relocated as the driver left them), sent again by hand, so that korva-sim runs the same
// batches for both and the ratio is the driver's work over the kernel's. The requests are
// resent without relocations and without sync objects: what remains is the kernel's part.
void replay_submissions(benchmark::State &state, const char *scenario, bool userspace)
{
   ozk_userspace_relocs_override(userspace);
   workload w(scenario, (uint32_t)state.range(0), (uint32_t)state.range(1));
   ozk_logical_device *device = w.dev.dev;
   vk_queue_submit_rec rec = {};
   rec.command_buffer_count = (uint32_t)w.cmds.size();
   rec.command_buffers = (vk_command_buffer_obj **)w.cmds.data();
   korva_sim_exec_log_clear();
   if (ozk_queue_driver_submit(&device->queues[0].vk, &rec) != VK_SUCCESS) {
      state.SkipWithError("submission failed");
      return;
   }
   korva_sim_wait_idle();
   struct request {
      std::vector<korva_vexa_exec_object> objects;
      korva_vexa_execbuffer eb;
   };
   std::vector<request> requests;
   for (const korva_sim_exec_record &r : korva_sim_exec_log()) {
      request q = {};
      for (const auto &[handle, address] : r.objects) {
         korva_vexa_exec_object o = {};
         o.handle = handle;
         o.offset = (uint64_t)((int64_t)(address << 16) >> 16); // canonical form
         o.flags = ozk_bo_from_handle(&device->bo_cache, handle)->exec_flags;
         q.objects.push_back(o);
      }
      q.eb.context = r.context;
      q.eb.batch_start_offset = (uint32_t)(r.batch_address - r.objects.back().second);
      q.eb.flags = (r.flags & ~(uint64_t)(KORVA_VEXA_EXEC_FENCE_ARRAY | KORVA_VEXA_EXEC_FENCE_OUT |
                                          KORVA_VEXA_EXEC_USE_EXTENSIONS)) |
                   KORVA_VEXA_EXEC_NO_RELOC | KORVA_VEXA_EXEC_HANDLE_LUT;
      requests.push_back(std::move(q));
   }
   for (request &q : requests) {
      q.eb.buffers_ptr = (uint64_t)(uintptr_t)q.objects.data();
      q.eb.buffer_count = (uint32_t)q.objects.size();
   }
   for (auto _ : state) {
      for (request &q : requests) {
         if (ioctl(device->fd, KORVA_VEXA_IOCTL_EXECBUFFER, &q.eb) != 0)
            state.SkipWithError(("execbuffer failed: " + std::string(strerror(errno))).c_str());
      }
   }
   state.counters["execbuffers"] = (double)requests.size();
   korva_sim_wait_idle();
   korva_sim_exec_log_clear();
   ozk_userspace_relocs_override(true);
}

void BM_ReplaySoftpin(benchmark::State &state)
{
   replay_submissions(state, softpin, true);
}
void BM_ReplayRelocationUserspace(benchmark::State &state)
{
   replay_submissions(state, relocation, true);
}
void BM_ReplayRelocationKernel(benchmark::State &state)
{
   replay_submissions(state, relocation, false);
}

#define OZK_SUBMIT_ARGS ->Args({1, 16})->Args({8, 16})->Args({8, 256})
BENCHMARK(BM_ReplaySoftpin) OZK_SUBMIT_ARGS;
BENCHMARK(BM_SubmitSoftpin) OZK_SUBMIT_ARGS;
BENCHMARK(BM_ReplayRelocationUserspace) OZK_SUBMIT_ARGS;
BENCHMARK(BM_SubmitRelocationUserspace) OZK_SUBMIT_ARGS;
BENCHMARK(BM_ReplayRelocationKernel) OZK_SUBMIT_ARGS;
BENCHMARK(BM_SubmitRelocationKernel) OZK_SUBMIT_ARGS;

// A batch of the device's context that holds every later batch of it at a semaphore wait
// until release() writes the word it waits for.
struct gate {
   int fd;
   uint32_t handle = 0;
   uint32_t *map = nullptr;
   static constexpr uint64_t ADDRESS = 1ull << 46; // far from the driver's addresses

   gate(ozk_logical_device *device) : fd(device->fd)
   {
      korva_vexa_gem_create c = {};
      c.size = 4096;
      ioctl(fd, KORVA_VEXA_IOCTL_GEM_CREATE, &c);
      handle = c.handle;
      korva_vexa_mmap_offset mo = {};
      mo.handle = handle;
      mo.flags = KORVA_VEXA_MMAP_OFFSET_WB;
      ioctl(fd, KORVA_VEXA_IOCTL_MMAP_OFFSET, &mo);
      map = (uint32_t *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)mo.offset);
      const uint32_t wait[] = {0x0e00c002, 1, (uint32_t)(ADDRESS + 256), (uint32_t)((ADDRESS + 256) >> 32),
                               0x05000000, 0};
      memcpy(map, wait, sizeof(wait));
      korva_vexa_exec_object o = {};
      o.handle = handle;
      o.offset = ADDRESS;
      o.flags = KORVA_VEXA_EXEC_OBJECT_PINNED | KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS;
      korva_vexa_execbuffer eb = {};
      eb.buffers_ptr = (uint64_t)(uintptr_t)&o;
      eb.buffer_count = 1;
      eb.context = device->context_id;
      eb.flags = KORVA_VEXA_EXEC_HANDLE_LUT | KORVA_VEXA_EXEC_NO_RELOC;
      ioctl(fd, KORVA_VEXA_IOCTL_EXECBUFFER, &eb);
   }
   void release() { __atomic_store_n(&map[64], 1u, __ATOMIC_RELEASE); }
   ~gate()
   {
      release();
      korva_sim_wait_idle();
      munmap(map, 4096);
   }
};

// One command buffer submitted again with range(0) of its submissions pending behind a gate:
// each iteration is one submission, the pending ones growing by one (100 iterations).
void BM_QueuedResubmission(benchmark::State &state)
{
   workload w(softpin, 1, 16);
   ozk_hw_queue *queue = &w.dev.dev->queues[0];
   vk_queue_submit_rec rec = {};
   rec.command_buffer_count = 1;
   rec.command_buffers = (vk_command_buffer_obj **)w.cmds.data();
   {
      gate g(w.dev.dev);
      for (int64_t i = 0; i < state.range(0); i++)
         ozk_queue_driver_submit(&queue->vk, &rec);
      for (auto _ : state) {
         if (ozk_queue_driver_submit(&queue->vk, &rec) != VK_SUCCESS)
            state.SkipWithError("submission failed");
      }
   }
   korva_sim_exec_log_clear();
}
BENCHMARK(BM_QueuedResubmission)->Arg(100)->Arg(1000)->Arg(4000)->Iterations(100)->UseRealTime();

// vkQueueSubmit of no command buffers with a fence, then vkWaitForFences and vkResetFences:
// the way of an empty batch to the simulated GPU's execution thread and its fence back.
void BM_SubmitToSignal(benchmark::State &state)
{
   bench_device d(softpin);
   auto get = [&](const char *name) { return ozk_GetInstanceProcAddr(d.instance, name); };
   auto get_queue = (PFN_vkGetDeviceQueue)get("vkGetDeviceQueue");
   auto create_fence = (PFN_vkCreateFence)get("vkCreateFence");
   auto destroy_fence = (PFN_vkDestroyFence)get("vkDestroyFence");
   auto submit = (PFN_vkQueueSubmit)get("vkQueueSubmit");
   auto wait = (PFN_vkWaitForFences)get("vkWaitForFences");
   auto reset = (PFN_vkResetFences)get("vkResetFences");
   VkQueue queue;
   get_queue(d.device, 0, 0, &queue);
   VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence fence;
   create_fence(d.device, &fi, nullptr, &fence);
   for (auto _ : state) {
      if (submit(queue, 0, nullptr, fence) != VK_SUCCESS ||
          wait(d.device, 1, &fence, VK_TRUE, UINT64_MAX) != VK_SUCCESS ||
          reset(d.device, 1, &fence) != VK_SUCCESS)
         state.SkipWithError("submit, wait or reset failed");
   }
   destroy_fence(d.device, fence, nullptr);
   korva_sim_wait_idle();
   uint32_t hung = 0;
   for (const korva_sim_exec_record &r : korva_sim_exec_log())
      hung += r.hung;
   if (hung)
      state.SkipWithError("a batch hung the GPU");
   korva_sim_exec_log_clear();
}
BENCHMARK(BM_SubmitToSignal)->UseRealTime();

// The baseline: a request handed to another thread over a condition variable and its answer
// back over another.
void BM_CondvarRoundTrip(benchmark::State &state)
{
   std::mutex m;
   std::condition_variable ask, answer;
   uint64_t asked = 0, answered = 0;
   bool stop = false;
   std::thread other([&] {
      std::unique_lock<std::mutex> held(m);
      for (;;) {
         ask.wait(held, [&] { return stop || asked != answered; });
         if (stop)
            return;
         answered = asked;
         answer.notify_one();
      }
   });
   for (auto _ : state) {
      std::unique_lock<std::mutex> held(m);
      asked++;
      ask.notify_one();
      answer.wait(held, [&] { return answered == asked; });
   }
   {
      std::lock_guard<std::mutex> held(m);
      stop = true;
   }
   ask.notify_one();
   other.join();
}
BENCHMARK(BM_CondvarRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
