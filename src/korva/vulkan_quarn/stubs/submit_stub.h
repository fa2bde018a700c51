// STAND-IN for batch recording and kernel submission, which are not in the tree yet. Until they
// land, a driver command buffer is the runtime's record alone (the driver records no commands
// into it), so a submission carries no GPU work: its waits are waited for and its signals
// signalled on the CPU. Remove when batch buffers and execbuffer submission land.
#pragma once

#include "vulkan/runtime/command_buffer.h"
#include "vulkan/runtime/queue.h"

VkResult ozk_queue_submit_stub(vk_queue_obj *queue, vk_queue_submit_rec *record);

extern const vk_command_buffer_ops ozk_cmd_buffer_stub_ops;
