// vk_meta_object_list: objects the runtime creates internally for a command buffer and destroys
// when the command buffer is reset or freed. Each entry is a pointer to a runtime object of one
// of the kinds the list can destroy: buffer, buffer view, image view, pipeline layout,
// pipeline, descriptor-set layout, sampler or shader object.
#pragma once

#include "util/log/growarray.h"
#include "vulkan/runtime/object/object.h"

struct vk_device_obj;

struct vk_meta_object_list {
   util_growarray objects; // vk_obj_header pointers
};

// An empty list: no memory context, no storage.
void vk_meta_list_setup(vk_meta_object_list *list);
// Appends an object; false when the list cannot grow.
bool vk_meta_list_add(vk_meta_object_list *list, vk_obj_header *obj);
// Destroys every object through the device's dispatch table, then empties the list, keeping
// its storage.
void vk_meta_list_reset(vk_device_obj *device, vk_meta_object_list *list);
// Destroys every object and releases the storage.
void vk_meta_list_teardown(vk_device_obj *device, vk_meta_object_list *list);
