// The batch decoders of KORVA_DEBUG "bat" and "bat-stats": one per queue family, made with the
// device, printing every submitted batch with the state and programs it points to.
#pragma once

#include <cstdint>

#include "korva/decode/korva_decode.h"
#include "vulkan/vulkan.h"

struct ozk_cmdbuf;
struct ozk_hw_queue;
struct ozk_kernel_bo;
struct ozk_logical_device;

// Makes the decoders when KORVA_DEBUG asks for them (nothing otherwise) and gives each queue its
// family's; call after the queues are set up.
VkResult ozk_device_decoders_init(ozk_logical_device *device);
void ozk_device_decoders_finish(ozk_logical_device *device);

// The decoder's view of GPU memory: the BO of the state pools, then of the batch being decoded,
// that holds address (48-bit compare), or all zeros.
korva_decode_bo ozk_decoder_find_bo(void *device, bool ppgtt, uint64_t address);

// Prints a run's batches through the queue's decoder: the trivial batch of an empty submission,
// else the preamble of a performance-query pass when one is submitted (64 bytes of `pass_bo`
// at `pass_offset`; `pass_bo` null otherwise), then each command buffer's first block.
void ozk_queue_decode_run(ozk_hw_queue *queue, uint32_t count, ozk_cmdbuf *const *cmds,
                          const ozk_kernel_bo *pass_bo, uint64_t pass_offset);
