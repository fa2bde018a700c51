// The value of an address field in a packet: the bare offset without a buffer object; in a batch,
// the address recorded against the object (a relocation entry, or a dependency of a pinned
// object); outside a batch, the pinned object's fixed address plus the offset on generation 8.
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"

uint64_t OZK_GENX(batch_write_address)(ozk_batch_cursor *batch, void *location, ozk_kernel_bo *bo,
                                       uint64_t offset)
{
   return ozk_genx_write_address(batch, location, bo, offset);
}
