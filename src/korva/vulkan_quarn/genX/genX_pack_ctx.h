// For per-generation sources: the packers' address hook over a batch, and the range check of
// packets whose fields come from program data. Every address field that a packer writes into
// the batch goes through the generation's batch address write, so that it is recorded against
// its buffer object (a relocation, or a dependency of a pinned object).
#pragma once

#include "korva/genxml/genX_pack.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "vulkan/runtime/object/log.h"

// A GPU address in the form the generation's address fields take: canonical on generation 8
// (bits 63:48 copy bit 47), the low 32 bits before.
static inline uint64_t ozk_genx_field_address(uint64_t address)
{
#if KORVA_VERX10 >= 80
   return (uint64_t)((int64_t)(address << 16) >> 16);
#else
   return address & 0xffffffffu;
#endif
}

// The generation's batch address write (see genX_batch_address.cpp), inline for the packers'
// address hook, which every address field of every packet goes through.
static inline uint64_t ozk_genx_write_address(ozk_batch_cursor *batch, void *location,
                                              ozk_kernel_bo *bo, uint64_t offset)
{
   if (!bo)
      return offset;
   uint64_t address = 0;
   if (batch) {
      const uint32_t at = (uint32_t)((char *)location - batch->start);
      const VkResult result = ozk_reloc_table_add_address(batch->relocations, batch->alloc, at, bo,
                                                          offset, &address);
      if (result != VK_SUCCESS) {
         ozk_batch_set_error(batch, result);
         return 0;
      }
   } else {
#if KORVA_VERX10 >= 80
      const ozk_kernel_bo *real = ozk_bo_unwrap(bo);
      address = (real->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED) ? ozk_bo_offset(real) + offset : offset;
#else
      address = offset;
#endif
   }
   return ozk_genx_field_address(address);
}

static inline uint64_t ozk_genx_pack_address(void *user, uint32_t *location, korva_pack_addr a,
                                             uint64_t delta)
{
   return ozk_genx_write_address(static_cast<ozk_batch_cursor *>(user), location,
                                 static_cast<ozk_kernel_bo *>(a.bo), a.offset + delta);
}

static inline korva_pack_ctx ozk_genx_pack_ctx(ozk_batch_cursor *batch)
{
   return korva_pack_ctx{ozk_genx_pack_address, batch};
}

// Resolves an address field of a packet for a batch before packing where the hook has nothing to
// record at the field's place: an address without an object is written as it is, and one into a
// pinned object is final once the object is marked (its dependency needs no place in the batch),
// so *a becomes that plain address and true comes back. An object without a fixed address needs
// the hook, which records where the field lies (false). The packer adds the bits of other fields
// in the address's dwords to a plain address as the hook adds them, within the field's width.
// Packing with no context when every field is resolved saves a call through the hook per field,
// which on 32-bit x86 passes the 64-bit offset through the stack and reads it back whole.
static inline bool ozk_genx_resolve_address(ozk_batch_cursor *batch, korva_pack_addr *a)
{
   if (!a->bo)
      return true;
   if (!batch)
      return false;
   const ozk_kernel_bo *bo = ozk_bo_unwrap(static_cast<ozk_kernel_bo *>(a->bo));
   if (!(bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED))
      return false;
   const VkResult result = ozk_reloc_table_mark_bo(batch->relocations, batch->alloc, bo);
   if (result != VK_SUCCESS) {
      ozk_batch_set_error(batch, result);
      *a = korva_pack_addr{nullptr, 0};
      return true;
   }
   *a = korva_pack_addr{nullptr, ozk_genx_field_address(ozk_bo_offset(bo) + a->offset)};
   return true;
}

static inline korva_pack_addr ozk_genx_pack_addr(ozk_gpu_addr a)
{
   return korva_pack_addr{a.bo, a.offset};
}

// The verdict of a packet's generated check (the first field that does not fit, or null) for a
// packet whose values come from program data, which pipeline caches and the disk cache carry:
// in every build type a value that does not fit fails the batch (and so the pipeline or command
// buffer) with VK_ERROR_UNKNOWN instead of being truncated into a wrong hardware setting.
// True when the packet may be packed.
static inline bool ozk_genx_pack_fits(ozk_batch_cursor *batch, vk_device_obj *device,
                                      const char *packet, const char *bad_field)
{
   if (!bad_field)
      return true;
   ozk_batch_set_error(batch, vk_report_result_error(device, VK_ERROR_UNKNOWN,
                                                     __FILE__,
                                                     __LINE__, "%s: %s does not fit its field",
                                                     packet, bad_field));
   return false;
}
