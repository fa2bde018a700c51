// The context set-up and teardown, batches, and the operation, shader-type and pipeline tables.
#include "korva/blit/blorp_context.h"

#include <cstring>

#include "korva/blit/blorp_compiler_hooks.h"
#include "korva/devinfo/korva_measure.h"
#include "util/mem/memctx.h"

namespace {

// One operation's printable name and measurement type. A null name goes with the undefined
// snapshot type, for the values that are not operations.
struct op_row {
   const char *name;
   uint32_t snapshot;
};

// Indexed by blorp_op. Note the crossings: LINEAR_SURFACE_CLEAR and SLOW_COLOR_CLEAR measure as
// 19 and 18, and HIZ_STENCIL_CLEAR as 14, after HIZ_PARTIAL_RESOLVE's 13.
const op_row op_rows[BLORP_OP_COUNT] = {
   {"BLIT", KORVA_SNAPSHOT_BLIT},
   {"COPY", KORVA_SNAPSHOT_COPY},
   {nullptr, KORVA_SNAPSHOT_UNDEFINED},
   {nullptr, KORVA_SNAPSHOT_UNDEFINED},
   {"CCS_AMBIGUATE", KORVA_SNAPSHOT_CCS_AMBIGUATE},
   {"CCS_COLOR_CLEAR", KORVA_SNAPSHOT_CCS_COLOR_CLEAR},
   {"CCS_PARTIAL_RESOLVE", KORVA_SNAPSHOT_CCS_PARTIAL_RESOLVE},
   {"CCS_RESOLVE", KORVA_SNAPSHOT_CCS_RESOLVE},
   {"FAST_STENCIL_CLEAR", KORVA_SNAPSHOT_FAST_STENCIL_CLEAR},
   {"HIZ_AMBIGUATE", KORVA_SNAPSHOT_HIZ_AMBIGUATE},
   {"HIZ_CLEAR", KORVA_SNAPSHOT_HIZ_CLEAR},
   {"HIZ_STENCIL_CLEAR", KORVA_SNAPSHOT_HIZ_STENCIL_CLEAR},
   {"HIZ_RESOLVE", KORVA_SNAPSHOT_HIZ_RESOLVE},
   {"HIZ_PARTIAL_RESOLVE", KORVA_SNAPSHOT_HIZ_PARTIAL_RESOLVE},
   {"MCS_AMBIGUATE", KORVA_SNAPSHOT_MCS_AMBIGUATE},
   {"MCS_COLOR_CLEAR", KORVA_SNAPSHOT_MCS_COLOR_CLEAR},
   {"MCS_PARTIAL_RESOLVE", KORVA_SNAPSHOT_MCS_PARTIAL_RESOLVE},
   {"LINEAR_SURFACE_CLEAR", KORVA_SNAPSHOT_LINEAR_SURFACE_CLEAR},
   {"SLOW_COLOR_CLEAR", KORVA_SNAPSHOT_SLOW_COLOR_CLEAR},
   {"SLOW_STENCIL_CLEAR", KORVA_SNAPSHOT_SLOW_STENCIL_CLEAR},
   {"SLOW_DEPTH_STENCIL_CLEAR", KORVA_SNAPSHOT_SLOW_DEPTH_STENCIL_CLEAR},
   {"SLOW_DEPTH_CLEAR", KORVA_SNAPSHOT_SLOW_DEPTH_CLEAR},
};

// Indexed by blorp_shader_type, so the order must follow the enum. A missing entry would still
// compile and leave a null name at the end.
const char *const shader_type_names[BLORP_SHADER_TYPE_COUNT] = {
   "BLORP-copy",
   "BLORP-blit",
   "BLORP-clear",
   "BLORP-mcs-partial-resolve",
   "BLORP-layer-offset-vs",
   "BLORP-gfx4-sf",
};

// Indexed by blorp_shader_pipeline.
const char *const shader_pipeline_names[BLORP_SHADER_PIPELINE_COUNT] = {"render", "compute"};

} // namespace

bool blorp_context_setup(blorp_context *ctx, void *driver, const qsf_device *qsf_dev,
                         const blorp_config *config, void *mem_ctx)
{
   // This also clears the four callbacks and the back-end table, so the driver must install its
   // callbacks after this call, not before.
   memset(ctx, 0, sizeof(*ctx));
   ctx->compiler = static_cast<blorp_compiler_hooks *>(
      memctx_zalloc(mem_ctx, sizeof(blorp_compiler_hooks)));
   // The other fields are stored only after this check, which is why a failed set-up leaves the
   // context all zero.
   if (!ctx->compiler)
      return false;
   ctx->driver = driver;
   ctx->qsf_device = qsf_dev;
   // Without a configuration the bytes stay zero from the memset, so depth clears keep the 0 to 1
   // range.
   if (config)
      ctx->config = *config;
   return true;
}

// The callbacks, the surface-layout device and the configuration keep their values; only these two
// pointers are reset.
void blorp_context_teardown(blorp_context *ctx)
{
   memctx_free(ctx->compiler);
   ctx->compiler = nullptr;
   ctx->driver = nullptr;
}

// The batch borrows the context, which must outlive it.
void blorp_batch_open(blorp_context *ctx, blorp_batch *batch, void *driver_batch, uint32_t flags)
{
   batch->context = ctx;
   batch->driver_batch = driver_batch;
   batch->flags = flags;
}

// The driver's batch pointer and the flags stay as they were. Engine calls read the context
// through the batch, so none may follow.
void blorp_batch_close(blorp_batch *batch)
{
   batch->context = nullptr;
}

// Null has two sources: a value of 22 or more fails the range check, while 2 and 3 hit table rows
// without a name. Callers must be ready for it.
const char *blorp_op_name(uint32_t op)
{
   return op < BLORP_OP_COUNT ? op_rows[op].name : nullptr;
}

// Out-of-range values give the same undefined type as the unnamed rows, so a caller cannot tell
// them apart.
uint32_t blorp_op_to_snapshot_type(uint32_t op)
{
   return op < BLORP_OP_COUNT ? op_rows[op].snapshot : KORVA_SNAPSHOT_UNDEFINED;
}

// The strings are static, so the caller must not free them.
const char *blorp_shader_type_name(uint32_t type)
{
   return type < BLORP_SHADER_TYPE_COUNT ? shader_type_names[type] : nullptr;
}

const char *blorp_shader_pipeline_name(uint32_t pipeline)
{
   return pipeline < BLORP_SHADER_PIPELINE_COUNT ? shader_pipeline_names[pipeline] : nullptr;
}
