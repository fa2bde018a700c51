// vk_recorded_cmd_list: commands kept in memory as data, with references on the layout objects
// they name, replayed onto another command buffer by the runtime's vkCmdExecuteCommands.
#pragma once

#include <atomic>
#include <cstdint>

#include "util/log/growarray.h"
#include "util/mem/linalloc.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/device/vk_entrypoints.h"
#include "vulkan/vulkan.h"

struct vk_device_obj;
struct vk_recorded_cmd;

// One recorded command: its type (the registry's order of the recordable commands), how to
// call it again, and its parameters (copies held by the list's allocator) behind this header.
// The arrays that the parameters point to and size (viewports, regions, push-constant bytes)
// are copied right after the node, in the same allocation, each at a multiple of 8 bytes;
// copies nested deeper (pNext chains, strings, arrays inside structures) are allocations of
// their own. Whatever reads a node reaches its copies through its pointers alone.
struct vk_recorded_cmd {
   vk_list_link link;
   uint32_t type;
   void (*replay)(const vk_recorded_cmd *cmd, VkCommandBuffer target,
                  const vk_device_dispatch_table *dispatch);
};

// A layout object a list holds a reference on: a 32-bit count right after the object header.
struct vk_refcounted_obj {
   vk_obj_header header;
   std::atomic<uint32_t> refcount;
};

// How the objects of a list are destroyed when its reference was the last; installed by the
// code that owns pipeline layouts and set layouts. Update templates are freed through the
// device's allocation callbacks.
struct vk_recorded_release_ops {
   void (*destroy_pipeline_layout)(vk_device_obj *device, vk_refcounted_obj *layout);
   void (*destroy_set_layout)(vk_device_obj *device, vk_refcounted_obj *layout);
};
void vk_recorded_cmd_set_release_ops(const vk_recorded_release_ops *ops);

// The kind of a referenced object.
enum vk_recorded_ref_kind {
   VK_RECORDED_REF_PIPELINE_LAYOUT,
   VK_RECORDED_REF_UPDATE_TEMPLATE,
   VK_RECORDED_REF_SET_LAYOUT,
};

struct vk_recorded_cmd_list {
   // Owns every node and every copied array; made on the first recorded command, so that a
   // command buffer that never records in memory costs nothing, and kept across resets.
   linalloc_context *alloc;
   vk_list_link cmds;
   util_growarray pipeline_layouts; // vk_refcounted_obj pointers, one reference each
   util_growarray update_templates;
   util_growarray set_layouts;
};

// Minimum block of the list's allocator.
inline constexpr uint32_t VK_RECORDED_CMD_BLOCK = 65536;

void vk_recorded_cmd_list_setup(vk_recorded_cmd_list *list);
// Drops the references (destroying what they kept alive) and forgets every node, keeping the
// allocator and the reference arrays' storage: the command buffer's reset. The next recording
// starts again in the allocator's first 64 KiB block, so one that fits it allocates nothing;
// a larger one takes its further blocks from the heap again.
void vk_recorded_cmd_list_reset(vk_device_obj *device, vk_recorded_cmd_list *list);
// The reset, then the allocator and the arrays freed: the command buffer's teardown.
void vk_recorded_cmd_list_free(vk_device_obj *device, vk_recorded_cmd_list *list);
// Calls every recorded command, in order, on the target through the dispatch table.
void vk_recorded_cmd_list_replay(const vk_recorded_cmd_list *list, VkCommandBuffer target,
                                 const vk_device_dispatch_table *dispatch);

// Makes the list's allocator, for its first command; false when memory runs out.
bool vk_recorded_cmd_list_start(vk_recorded_cmd_list *list);
// Appends a node of `size` bytes (header included) with its type set; the rest of it is
// zeroed when asked, else left to the caller. Null when memory runs out. Inline: every
// recorded command comes through here, and a command whose arrays are sized at record time
// takes its node and their copies (which follow the node) in this one allocation.
inline vk_recorded_cmd *vk_recorded_cmd_push(vk_recorded_cmd_list *list, uint32_t type,
                                             uint32_t size, bool zeroed = false)
{
   if (!list->alloc && !vk_recorded_cmd_list_start(list))
      return nullptr;
   auto *cmd = (vk_recorded_cmd *)linalloc_alloc(list->alloc, size);
   if (!cmd)
      return nullptr;
   if (zeroed)
      __builtin_memset(cmd, 0, (size_t)size);
   cmd->type = type;
   vk_list_append(&list->cmds, &cmd->link);
   return cmd;
}
// A new node of `size` bytes (header included), zeroed and appended; null when memory runs
// out.
inline vk_recorded_cmd *vk_recorded_cmd_append(vk_recorded_cmd_list *list, uint32_t type,
                                               uint32_t size)
{
   return vk_recorded_cmd_push(list, type, size, true);
}
// Takes a reference on the object for the list; false when the list cannot grow (no reference
// is then taken).
bool vk_recorded_cmd_ref(vk_recorded_cmd_list *list, vk_recorded_ref_kind kind,
                         vk_refcounted_obj *obj);
