// Recorded command lists: their nodes, references, release and replay.

#include "vulkan/runtime/queue/recorded_cmds.h"

#include "vulkan/runtime/device/device.h"

// Keeps lists of recorded commands in memory, along with counted references on the layout objects
// those commands name. A list is set up once, gets its allocator from vk_recorded_cmd_list_start,
// gathers references through vk_recorded_cmd_ref, and can be replayed without being changed. A
// reset drops every reference and then forgets the nodes; a free runs the reset before giving back
// the storage. Layouts whose last reference goes are destroyed through the callbacks in this
// process-wide table, which is written without a lock.
static vk_recorded_release_ops vk_recorded_release;

void vk_recorded_cmd_set_release_ops(const vk_recorded_release_ops *ops)
{
   vk_recorded_release = *ops;
}

void vk_recorded_cmd_list_setup(vk_recorded_cmd_list *list)
{
   list->alloc = nullptr;
   vk_list_init(&list->cmds);
   util_growarray_init(&list->pipeline_layouts, nullptr);
   util_growarray_init(&list->update_templates, nullptr);
   util_growarray_init(&list->set_layouts, nullptr);
}

static util_growarray *vk_recorded_refs(vk_recorded_cmd_list *list, vk_recorded_ref_kind kind)
{
   switch (kind) {
   case VK_RECORDED_REF_PIPELINE_LAYOUT:
      return &list->pipeline_layouts;
   case VK_RECORDED_REF_UPDATE_TEMPLATE:
      return &list->update_templates;
   default:
      return &list->set_layouts;
   }
}

bool vk_recorded_cmd_ref(vk_recorded_cmd_list *list, vk_recorded_ref_kind kind,
                         vk_refcounted_obj *obj)
{
   if (!obj || !util_growarray_append(vk_recorded_refs(list, kind), obj))
      return !obj;
   // Counted only once the pointer is in the array, so a failed append leaves the object untouched
   // and returns false, while a null object returns true. The same object may be added twice; it
   // then has two entries and two references.
   obj->refcount.fetch_add(1, std::memory_order_relaxed);
   return true;
}

static void vk_recorded_release_all(vk_device_obj *device, util_growarray *refs,
                                    vk_recorded_ref_kind kind)
{
   const uint32_t n = util_growarray_count<vk_refcounted_obj *>(refs);
   for (uint32_t i = 0; i < n; i++) {
      vk_refcounted_obj *obj = *util_growarray_element<vk_refcounted_obj *>(refs, i);
      // fetch_sub returns the count before the subtraction, so 1 means this was the last
      // reference.
      if (obj->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1)
         continue;
      if (kind == VK_RECORDED_REF_UPDATE_TEMPLATE)
         vk_obj_delete(device, nullptr, obj);
      else if (kind == VK_RECORDED_REF_PIPELINE_LAYOUT && vk_recorded_release.destroy_pipeline_layout)
         vk_recorded_release.destroy_pipeline_layout(device, obj);
      else if (kind == VK_RECORDED_REF_SET_LAYOUT && vk_recorded_release.destroy_set_layout)
         vk_recorded_release.destroy_set_layout(device, obj);
   }
   util_growarray_clear(refs);
}

void vk_recorded_cmd_list_reset(vk_device_obj *device, vk_recorded_cmd_list *list)
{
   vk_recorded_release_all(device, &list->pipeline_layouts, VK_RECORDED_REF_PIPELINE_LAYOUT);
   vk_recorded_release_all(device, &list->update_templates, VK_RECORDED_REF_UPDATE_TEMPLATE);
   vk_recorded_release_all(device, &list->set_layouts, VK_RECORDED_REF_SET_LAYOUT);
   if (list->alloc)
      linalloc_reset(list->alloc);
   // The nodes' memory went with the allocator reset, so the links must be dropped too or a replay
   // would walk stale nodes.
   vk_list_init(&list->cmds);
}

void vk_recorded_cmd_list_free(vk_device_obj *device, vk_recorded_cmd_list *list)
{
   vk_recorded_cmd_list_reset(device, list);
   for (util_growarray *refs : {&list->pipeline_layouts, &list->update_templates, &list->set_layouts})
      util_growarray_fini(refs);
   if (list->alloc)
      linalloc_destroy(list->alloc);
   list->alloc = nullptr;
}

void vk_recorded_cmd_list_replay(const vk_recorded_cmd_list *list, VkCommandBuffer target,
                                 const vk_device_dispatch_table *dispatch)
{
   vk_list_foreach(&list->cmds, vk_recorded_cmd, link, cmd)
      cmd->replay(cmd, target, dispatch);
}

bool vk_recorded_cmd_list_start(vk_recorded_cmd_list *list)
{
   const linalloc_options options = {VK_RECORDED_CMD_BLOCK};
   list->alloc = linalloc_create_with_options(nullptr, &options);
   return list->alloc != nullptr;
}
