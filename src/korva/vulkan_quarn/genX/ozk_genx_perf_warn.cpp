// The once-per-process performance warnings of the per-generation recording code.
#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/genX/genX_cmd_buffer.h"
#include "vulkan/runtime/object/log.h"

// Logs a performance warning at most once per flag the caller passes in. While performance
// debugging is off, the test short-circuits before the flag is exchanged, so a later call can
// still warn; the atomic exchange lets one thread through.
static constexpr char OZK_GENX_CMD_BUFFER_FILE[] = __FILE__;

bool ozk_genx_perf_warn_once(std::atomic<bool> *said, const vk_obj_header *object, int line,
                             const char *text)
{
   korva_debug_init_once();
   if (!korva_debug_flag_test(KORVA_DEBUG_PERF) || said->exchange(true))
      return false;
   const void *objects[] = {object};
   vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT, 1,
               objects, OZK_GENX_CMD_BUFFER_FILE, line, "%s", text);
   return true;
}
