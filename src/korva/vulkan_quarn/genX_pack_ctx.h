// For per-generation sources: the packers' address hook over a batch. Every address field that
// a packer writes into the batch goes through the generation's batch address write, so that it
// is recorded against its buffer object (a relocation, or a dependency of a pinned object).
#pragma once

#include "korva/genxml/genX_pack.h"
#include "korva/vulkan_quarn/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX_prefix.h"

static inline uint64_t ozk_genx_pack_address(void *user, uint32_t *location, korva_pack_addr a,
                                             uint64_t delta)
{
   return OZK_GENX(batch_write_address)(static_cast<ozk_batch_cursor *>(user), location,
                                        static_cast<ozk_kernel_bo *>(a.bo), a.offset + delta);
}

static inline korva_pack_ctx ozk_genx_pack_ctx(ozk_batch_cursor *batch)
{
   return korva_pack_ctx{ozk_genx_pack_address, batch};
}

static inline korva_pack_addr ozk_genx_pack_addr(ozk_gpu_addr a)
{
   return korva_pack_addr{a.bo, a.offset};
}
