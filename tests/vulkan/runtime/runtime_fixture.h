// Hand-built runtime records for the tests: an instance, a physical device and a device wired
// together the way their setup leaves them, a queue and a command buffer of the device, and an
// allocator that counts and can refuse allocations.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/object/debug.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/object/private_data.h"
#include "vulkan/runtime/queue/queue.h"

// Counts live blocks and refuses the allocation after `fail_after` more successful ones
// (-1: never refuses). The driver allocates from its own threads too (a queue's submission
// thread), so every counter is atomic.
struct test_allocator {
   VkAllocationCallbacks cb;
   std::atomic<int> live{0};
   std::atomic<int> allocations{0};
   std::atomic<int> fail_after{-1};
   std::atomic<size_t> last_align{0};
   std::atomic<VkSystemAllocationScope> last_scope{VK_SYSTEM_ALLOCATION_SCOPE_COMMAND};

   test_allocator()
   {
      cb.pUserData = this;
      cb.pfnAllocation = alloc;
      cb.pfnReallocation = realloc_fn;
      cb.pfnFree = free_fn;
      cb.pfnInternalAllocation = nullptr;
      cb.pfnInternalFree = nullptr;
   }

   static void *VKAPI_PTR alloc(void *user, size_t size, size_t align,
                                VkSystemAllocationScope scope)
   {
      auto *self = (test_allocator *)user;
      // One successful allocation fewer to go, taken by exactly one caller.
      int left = self->fail_after.load();
      while (left > 0 && !self->fail_after.compare_exchange_weak(left, left - 1)) {
      }
      if (left == 0)
         return nullptr;
      self->last_align = align;
      self->last_scope = scope;
      void *p = aligned_alloc(align < sizeof(void *) ? sizeof(void *) : align,
                              (size + 15) & ~size_t(15));
      if (p) {
         self->live++;
         self->allocations++;
      }
      return p;
   }
   // Growth of a block counts as an allocation (and fails as one); the blocks are the heap's.
   static void *VKAPI_PTR realloc_fn(void *user, void *block, size_t size, size_t align,
                                     VkSystemAllocationScope scope)
   {
      if (!block)
         return alloc(user, size, align, scope);
      auto *self = (test_allocator *)user;
      int left = self->fail_after.load();
      while (left > 0 && !self->fail_after.compare_exchange_weak(left, left - 1)) {
      }
      if (left == 0)
         return nullptr;
      void *p = realloc(block, (size + 15) & ~size_t(15));
      if (p)
         self->allocations++;
      return p;
   }
   static void VKAPI_PTR free_fn(void *user, void *block)
   {
      if (!block)
         return;
      ((test_allocator *)user)->live--;
      free(block);
   }
};

template <typename T>
inline std::unique_ptr<T, void (*)(T *)> test_zeroed()
{
   T *p = (T *)calloc(1, sizeof(T));
   return {p, [](T *q) { free(q); }};
}

// An instance (client-visible), one physical device and one device of it.
struct test_runtime {
   test_allocator alloc;
   std::unique_ptr<vk_instance_obj, void (*)(vk_instance_obj *)> instance =
      test_zeroed<vk_instance_obj>();
   std::unique_ptr<vk_physical_device_obj, void (*)(vk_physical_device_obj *)> pdev =
      test_zeroed<vk_physical_device_obj>();
   std::unique_ptr<vk_device_obj, void (*)(vk_device_obj *)> device =
      test_zeroed<vk_device_obj>();

   explicit test_runtime(uint32_t api_version = VK_API_VERSION_1_0)
   {
      vk_instance_obj *inst = instance.get();
      vk_obj_base_setup_instance(inst, &inst->base, VK_OBJECT_TYPE_INSTANCE);
      inst->alloc = alloc.cb;
      inst->api_version = api_version;
      mtx_init(&inst->debug_report.mutex, mtx_plain);
      vk_list_init(&inst->debug_report.callbacks);
      vk_list_init(&inst->creation_messengers);
      mtx_init(&inst->messengers.mutex, mtx_plain);
      vk_list_init(&inst->messengers.messengers);
      inst->base.client_visible = 1;

      vk_physical_device_obj *pd = pdev.get();
      vk_obj_base_setup_instance(inst, &pd->base, VK_OBJECT_TYPE_PHYSICAL_DEVICE);
      pd->instance = inst;
      pd->base.client_visible = 1;

      vk_device_obj *dev = device.get();
      vk_obj_base_setup(dev, &dev->base, VK_OBJECT_TYPE_DEVICE);
      dev->alloc = alloc.cb;
      dev->physical = pd;
      mtx_init(&dev->swapchain_private_mutex, mtx_plain);
      mtx_init(&dev->surface_name_mutex, mtx_plain);
      dev->base.client_visible = 1;
   }

   ~test_runtime()
   {
      vk_private_data_finish_device(device.get());
      vk_object_names_finish_device(device.get());
      vk_obj_base_teardown(&device->base);
      mtx_destroy(&device->swapchain_private_mutex);
      mtx_destroy(&device->surface_name_mutex);
      vk_obj_base_teardown(&pdev->base);
      vk_obj_base_teardown(&instance->base);
      mtx_destroy(&instance->debug_report.mutex);
      mtx_destroy(&instance->messengers.mutex);
   }
};

// A queue and a command buffer of a device, client-visible, with empty label stacks.
struct test_queue {
   vk_queue_obj q = {};
   explicit test_queue(vk_device_obj *device, VkDeviceQueueCreateFlags flags = 0)
   {
      vk_obj_base_setup(device, &q.base, VK_OBJECT_TYPE_QUEUE);
      q.flags = flags;
      vk_label_stack_init(&q.labels);
      // An immediate queue with nothing pending, outside the device's queue list.
      mtx_init(&q.mutex, mtx_plain);
      cnd_init(&q.push_cond);
      cnd_init(&q.pop_cond);
      vk_list_init(&q.pending);
      q.base.client_visible = 1;
   }
   ~test_queue()
   {
      cnd_destroy(&q.pop_cond);
      cnd_destroy(&q.push_cond);
      mtx_destroy(&q.mutex);
      vk_label_stack_finish(q.base.device, &q.labels);
      vk_obj_base_teardown(&q.base);
   }
};

struct test_command_buffer {
   vk_command_buffer_obj cmd = {};
   explicit test_command_buffer(vk_device_obj *device)
   {
      vk_obj_base_setup(device, &cmd.base, VK_OBJECT_TYPE_COMMAND_BUFFER);
      vk_label_stack_init(&cmd.labels);
      cmd.base.client_visible = 1;
   }
   ~test_command_buffer()
   {
      vk_label_stack_finish(cmd.base.device, &cmd.labels);
      vk_obj_base_teardown(&cmd.base);
   }
};
