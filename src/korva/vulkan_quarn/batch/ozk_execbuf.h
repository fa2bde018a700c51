// Execbuffer building: the list of every BO a submission touches, with the relocation lists of
// the BOs that carry them, the sync objects it waits on and signals, and the userspace
// relocation that patches addresses into batches when the kernel need not.
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "vulkan/runtime/sync/sync.h"
#include "vulkan/vulkan.h"

struct ozk_logical_device;

struct ozk_execbuf_builder {
   korva_vexa_exec_object *objects;
   ozk_kernel_bo **bos; // parallel to the objects
   uint32_t count;
   uint32_t capacity;
   bool has_relocations;
   korva_vexa_exec_fence *fences;
   uint64_t *values; // null until the first non-zero timeline value
   uint32_t fence_count;
   uint32_t fence_capacity;
   const VkAllocationCallbacks *alloc;
   VkSystemAllocationScope scope;
   uint32_t perf_pass;
};

void ozk_execbuf_builder_init(ozk_execbuf_builder *builder, const VkAllocationCallbacks *alloc,
                              VkSystemAllocationScope scope, uint32_t perf_pass);
void ozk_execbuf_builder_finish(ozk_execbuf_builder *builder);
// Lists a BO (the real one behind its wrappers) once.
VkResult ozk_execbuf_add_bo(ozk_logical_device *device, ozk_execbuf_builder *builder,
                            ozk_kernel_bo *bo);
// Lists a BO with the table's entries attached, the table's targets and its dependencies.
VkResult ozk_execbuf_add_bo_relocs(ozk_logical_device *device, ozk_execbuf_builder *builder,
                                   ozk_kernel_bo *bo, ozk_reloc_table *relocs);
// A wait or a signal on a DRM sync object; a timeline sync with value 0 adds nothing.
VkResult ozk_execbuf_add_sync(ozk_logical_device *device, ozk_execbuf_builder *builder,
                              vk_sync_obj *sync, bool is_signal, uint64_t value);
// Patches the table's addresses into the batch BO where a target's offset is not the presumed
// one (or always, when forced), and makes the presumed offsets the targets' offsets.
void ozk_reloc_table_apply_in_place(ozk_logical_device *device, ozk_reloc_table *relocs,
                                    ozk_kernel_bo *batch_bo, bool force);
