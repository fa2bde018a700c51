// The conditional-rendering predicate set-up of the device's generation.
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

// Chooses the predicate loader by the device's verx10; values other than 75 and 80 take the
// generation 7 function, the only _if_active variant called here.
void ozk_cmdbuf_emit_render_condition_predicate(ozk_cmdbuf *cmd)
{
   switch (cmd->device->info->verx10) {
   case 75: gfx75_load_render_condition_predicate(cmd); break;
   case 80: gfx8_load_render_condition_predicate(cmd); break;
   default: gfx7_load_render_condition_predicate_if_active(cmd); break;
   }
}
