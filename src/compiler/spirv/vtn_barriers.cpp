// Memory scopes and semantics as the IR's, and the memory and control barriers built from them.
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// The ordering and availability bits that vtn_semantics_to_ir produces and emit_barrier stores on
// the intrinsic. They are distinct single bits, so they combine with OR: acquire and release
// together are 3. The barrier functions mask off the two availability bits (4 and 8) to ask
// whether an ordering remains.
enum ir_semantics : uint32_t {
  IR_ACQUIRE = 1,
  IR_RELEASE = 2,
  IR_MAKE_AVAILABLE = 4,
  IR_MAKE_VISIBLE = 8,
};

constexpr uint32_t ORDERING_BITS = SpvMemorySemanticsAcquire | SpvMemorySemanticsRelease |
                                   SpvMemorySemanticsAcquireRelease |
                                   SpvMemorySemanticsSequentiallyConsistent;
// Bits 6 to 12, the part of a mask that vtn_split_memory_semantics copies unchanged into its
// results.
constexpr uint32_t STORAGE_BITS = 0x1fc0;

bool vulkan_memory_model_supported(vtn_translator *b)
{
  return spirv_capabilities_get(&b->supported_caps, SpvCapabilityVulkanMemoryModel);
}

// The memory modes a barrier's semantics name (step 1, 2 and 4 of the memory barrier).
uint32_t semantics_modes(vtn_translator *b, uint32_t semantics)
{
  uint32_t s = semantics;
  // Under Vulkan these three classes add no modes. has_output_or_counter ignores the counter bit
  // under the same condition, and the two must agree, since their callers combine both answers.
  if (b->options->environment == NIR_SPIRV_VULKAN)
    s &= ~(SpvMemorySemanticsSubgroupMemory | SpvMemorySemanticsCrossWorkgroupMemory |
           SpvMemorySemanticsAtomicCounterMemory);
  uint32_t modes = 0;
  if (s & SpvMemorySemanticsUniformMemory)
    modes |= nir_var_mem_ssbo | nir_var_mem_global;
  if (s & SpvMemorySemanticsImageMemory)
    modes |= nir_var_image;
  if (s & SpvMemorySemanticsWorkgroupMemory)
    modes |= nir_var_mem_shared;
  if (s & SpvMemorySemanticsCrossWorkgroupMemory)
    modes |= nir_var_mem_global;
  if (s & SpvMemorySemanticsOutputMemory) {
    modes |= nir_var_shader_out;
    if (b->shader->info.stage == ZORN_SHADER_TASK)
      modes |= nir_var_mem_task_payload;
  }
  if (s & SpvMemorySemanticsAtomicCounterMemory)
    modes |= nir_var_mem_ssbo;
  return modes;
}

// A true answer tells the callers that modes holds an output or ssbo mode, so it stays non-zero
// even after they remove nir_var_mem_shared.
bool has_output_or_counter(uint32_t semantics, vtn_translator *b)
{
  return (semantics & SpvMemorySemanticsOutputMemory) ||
         (b->options->environment != NIR_SPIRV_VULKAN &&
          (semantics & SpvMemorySemanticsAtomicCounterMemory));
}

void emit_barrier(vtn_translator *b, uint32_t exec_scope, uint32_t mem_scope, uint32_t semantics,
                  uint32_t modes)
{
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_barrier);
  vtn_fail_if(b, !in, "Out of memory");
  nir_intrinsic_set_execution_scope(in, exec_scope);
  nir_intrinsic_set_memory_scope(in, mem_scope);
  nir_intrinsic_set_memory_semantics(in, semantics);
  nir_intrinsic_set_memory_modes(in, modes);
  nir_builder_emit_instr(&b->nb, &in->insn);
}

} // namespace

uint32_t vtn_scope_to_ir(vtn_translator *b, uint32_t scope)
{
  switch (scope) {
  case SpvScopeDevice:
    // The extra capability is demanded just where the Vulkan memory model is supported; without
    // that model, Device scope passes here.
    vtn_fail_if(b, vulkan_memory_model_supported(b) &&
                     !spirv_capabilities_get(&b->supported_caps,
                                             SpvCapabilityVulkanMemoryModelDeviceScope),
                "If the Vulkan memory model is declared and any instruction uses Device scope, "
                "the VulkanMemoryModelDeviceScope capability must be declared.");
    return SCOPE_DEVICE;
  case SpvScopeWorkgroup: return SCOPE_WORKGROUP;
  case SpvScopeSubgroup: return SCOPE_SUBGROUP;
  case SpvScopeInvocation: return SCOPE_INVOCATION;
  case SpvScopeQueueFamily:
    vtn_fail_if(b, !vulkan_memory_model_supported(b),
                "To use Queue Family scope, the VulkanMemoryModel capability must be declared.");
    return SCOPE_QUEUE_FAMILY;
  case SpvScopeShaderCallKHR: return SCOPE_SHADER_CALL;
  default: vtn_fail(b, "Invalid memory scope");
  }
}

uint32_t vtn_semantics_to_ir(vtn_translator *b, uint32_t semantics)
{
  uint32_t ir = 0;
  // The ordering bits are switched on as a whole mask, so a combination such as Acquire with
  // Release matches no single case and reaches the default, which warns and goes on with both
  // orders rather than failing.
  const uint32_t order = semantics & ORDERING_BITS;
  switch (order) {
  case 0: break;
  case SpvMemorySemanticsAcquire: ir = IR_ACQUIRE; break;
  case SpvMemorySemanticsRelease: ir = IR_RELEASE; break;
  case SpvMemorySemanticsAcquireRelease: case SpvMemorySemanticsSequentiallyConsistent:
    ir = IR_ACQUIRE | IR_RELEASE;
    break;
  default:
    vtn_warn(b, "Multiple memory ordering semantics bits specified, assuming AcquireRelease.");
    ir = IR_ACQUIRE | IR_RELEASE;
    break;
  }
  if (semantics & SpvMemorySemanticsMakeAvailable) {
    vtn_fail_if(b, !vulkan_memory_model_supported(b),
                "To use MakeAvailable memory semantics the VulkanMemoryModel capability must be "
                "declared.");
    ir |= IR_MAKE_AVAILABLE;
  }
  if (semantics & SpvMemorySemanticsMakeVisible) {
    vtn_fail_if(b, !vulkan_memory_model_supported(b),
                "To use MakeVisible memory semantics the VulkanMemoryModel capability must be "
                "declared.");
    ir |= IR_MAKE_VISIBLE;
  }
  return ir;
}

// The barriers an access with memory semantics needs: release semantics before it, acquire
// semantics after it, each over the storage classes the semantics name.
void vtn_split_memory_semantics(vtn_translator *b, uint32_t semantics, uint32_t *before,
                                uint32_t *after)
{
  const uint32_t storage = semantics & STORAGE_BITS;
  const uint32_t handled = storage | SpvMemorySemanticsMakeAvailable |
                           SpvMemorySemanticsMakeVisible | SpvMemorySemanticsVolatile;
  uint32_t order = semantics & ORDERING_BITS;
  *before = 0;
  *after = 0;
  if (__builtin_popcount(order) > 1) {
    vtn_warn(b, "Multiple memory ordering semantics specified, assuming AcquireRelease.");
    // AcquireRelease alone is exempt here, so the warning also reports the ordering bits that were
    // replaced: Acquire with Release (2 and 4) prints 6.
    const uint32_t unhandled = semantics & ~(handled | SpvMemorySemanticsAcquireRelease);
    if (unhandled)
      vtn_warn(b, "Ignoring unhandled memory semantics: %u\n", unhandled);
    order = SpvMemorySemanticsAcquireRelease;
  } else {
    const uint32_t unhandled = semantics & ~(handled | ORDERING_BITS);
    if (unhandled)
      vtn_warn(b, "Ignoring unhandled memory semantics: %u\n", unhandled);
  }
  // AcquireRelease and SequentiallyConsistent pass both this test and the next, so they need a
  // barrier on each side. AcquireRelease with UniformMemory, 0x48, gives 0x44 before and 0x42
  // after. With no ordering or availability bit both results stay 0, even if storage classes are
  // named.
  if (order & (SpvMemorySemanticsRelease | SpvMemorySemanticsAcquireRelease |
               SpvMemorySemanticsSequentiallyConsistent))
    *before |= storage | SpvMemorySemanticsRelease;
  if (order & (SpvMemorySemanticsAcquire | SpvMemorySemanticsAcquireRelease |
               SpvMemorySemanticsSequentiallyConsistent))
    *after |= storage | SpvMemorySemanticsAcquire;
  if (semantics & SpvMemorySemanticsMakeAvailable)
    *before |= storage | SpvMemorySemanticsMakeAvailable;
  if (semantics & SpvMemorySemanticsMakeVisible)
    *after |= storage | SpvMemorySemanticsMakeVisible;
}

void vtn_emit_scoped_memory_barrier(vtn_translator *b, uint32_t scope, uint32_t semantics)
{
  uint32_t modes = semantics_modes(b, semantics);
  uint32_t d = vtn_semantics_to_ir(b, semantics);
  // e is the ordering alone, while d also has the availability bits. The branches below use e to
  // decide whether workgroup memory takes part and d to decide whether anything is left to emit.
  const uint32_t e = d & ~(IR_MAKE_AVAILABLE | IR_MAKE_VISIBLE);
  if (has_output_or_counter(semantics, b)) {
    if (e == 0) {
      if (d == 0)
        return;
      // Availability bits without an ordering do not apply to workgroup memory, so shared is
      // dropped while the other modes keep their barrier.
      modes &= ~nir_var_mem_shared;
    }
  } else if (modes == nir_var_mem_shared) {
    if (e == 0)
      return;
    // Shared is the sole mode here, so the availability bits are stripped: acquire with
    // make-visible, 9, is emitted as 1.
    d = e;
  } else {
    if (e == 0) {
      modes &= ~nir_var_mem_shared;
      if (d == 0)
        return;
    }
    if (modes == 0)
      return;
  }
  emit_barrier(b, SCOPE_NONE, vtn_scope_to_ir(b, scope), d, modes);
}

void vtn_emit_control_barrier(vtn_translator *b, const uint32_t *w, uint32_t)
{
  uint32_t exec = (uint32_t)vtn_constant_as_uint(b, w[1]);
  uint32_t mem = (uint32_t)vtn_constant_as_uint(b, w[2]);
  uint32_t sem = (uint32_t)vtn_constant_as_uint(b, w[3]);
  const unsigned stage = b->shader->info.stage;
  // With this workaround on, a compute barrier with empty semantics also orders shared memory.
  // Both scopes become Workgroup, even if the execution scope was Device.
  if (b->wa_glslang_barrier && stage == ZORN_SHADER_COMPUTE &&
      (exec == SpvScopeDevice || exec == SpvScopeWorkgroup) && sem == 0) {
    exec = mem = SpvScopeWorkgroup;
    sem = SpvMemorySemanticsAcquireRelease | SpvMemorySemanticsWorkgroupMemory;
  } else if (stage == ZORN_SHADER_TESS_CTRL || stage == ZORN_SHADER_TASK ||
             stage == ZORN_SHADER_MESH) {
    // In these stages the barrier orders the outputs whatever the module asked for. The old
    // ordering bits are replaced, the storage bits are kept, and a memory scope narrower than the
    // workgroup is widened to it.
    sem = (sem & ~ORDERING_BITS) | SpvMemorySemanticsAcquireRelease |
          SpvMemorySemanticsOutputMemory;
    if (mem == SpvScopeSubgroup || mem == SpvScopeInvocation)
      mem = SpvScopeWorkgroup;
  }
  uint32_t modes = semantics_modes(b, sem);
  uint32_t d = vtn_semantics_to_ir(b, sem);
  const uint32_t e = d & ~(IR_MAKE_AVAILABLE | IR_MAKE_VISIBLE);
  const uint32_t exec_scope = vtn_scope_to_ir(b, exec);
  // Says whether the barrier orders memory at all. Where vtn_emit_scoped_memory_barrier can return
  // early, this function has to go on, because the execution half may still need emitting.
  bool memory_part;
  if (has_output_or_counter(sem, b)) {
    if (e == 0)
      modes &= ~nir_var_mem_shared;
    memory_part = e != 0 || d != 0;
  } else if (modes == nir_var_mem_shared) {
    if (e == 0) {
      memory_part = false;
      modes = d = 0;
    } else {
      memory_part = true;
      d = e;
    }
  } else {
    if (e == 0)
      modes &= ~nir_var_mem_shared;
    memory_part = e != 0 || (d != 0 && modes != 0);
  }
  const uint32_t mem_scope = memory_part ? vtn_scope_to_ir(b, mem) : (uint32_t)SCOPE_NONE;
  // An invocation has no one to wait for but itself, so nothing is emitted unless memory is
  // ordered beyond it. Invocation execution scope with an acquire over Workgroup scope still gives
  // a barrier.
  if (exec_scope == SCOPE_INVOCATION && (!memory_part || mem_scope == SCOPE_INVOCATION))
    return;
  emit_barrier(b, exec_scope, mem_scope, d, modes);
}
