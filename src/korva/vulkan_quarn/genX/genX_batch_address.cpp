// The value of an address field in a packet: the bare offset without a buffer object; in a batch,
// the address recorded against the object (a relocation entry, or a dependency of a pinned
// object); outside a batch, the pinned object's fixed address plus the offset on generation 8.
#include "korva/vulkan_quarn/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX_prefix.h"
#include "korva/vulkan_quarn/ozk_bo.h"

uint64_t OZK_GENX(batch_write_address)(ozk_batch_cursor *batch, void *location, ozk_kernel_bo *bo,
                                       uint64_t offset)
{
   if (!bo)
      return offset;
   uint64_t address = 0;
   if (batch) {
      const uint32_t at = (uint32_t)((char *)location - batch->start);
      const VkResult result = ozk_reloc_table_add_address(batch->relocations, batch->alloc, at, bo,
                                                          (uint32_t)offset, &address);
      if (result != VK_SUCCESS) {
         ozk_batch_set_error(batch, result);
         return 0;
      }
   } else {
#if KORVA_VERX10 >= 80
      const ozk_kernel_bo *real = ozk_bo_unwrap(bo);
      address = (real->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED) ? real->offset + offset : offset;
#else
      address = offset;
#endif
   }
#if KORVA_VERX10 >= 80
   // Canonical form: bits 63:48 copy bit 47.
   return (uint64_t)((int64_t)(address << 16) >> 16);
#else
   return address & 0xffffffffu;
#endif
}
