// SPIR-V stages to shader IR: glslang modules of every stage come out validator-clean and in the
// shape the clean-up promises; the code sources of a stage, the subgroup-size rule, the debug
// log and the interface-variable filter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../compiler/spirv/spirv_test_util.h"
#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_validate.h"
#include "debug_recorder.h"
#include "util/mem/memctx.h"
#include "util/os/blake3_digest.h"
#include "vulkan/runtime/pipeline/shader_module.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"
#include "vulkan/runtime/pipeline/spirv_translate_caps.h"

namespace {

// A device that supports the stages the modules below use, with subgroup sizes 8 to 32
// (default 16).
struct translate_device {
   // Declared first because the messenger below is built from its instance. Members are destroyed
   // in reverse order, so the messenger goes before the log it writes to and before the instance
   // it belongs to.
   test_runtime rt{VK_API_VERSION_1_3};
   messenger_recorder log;
   scoped_messenger messenger{rt.instance.get(), &log};
   spirv_to_nir_options options = {};
   nir_compiler_options nir_options = {};

   // Fills the tables after the runtime has been built, so the features and limits have to be read
   // at translation time. Tests go on changing these tables in the same way, each on a device of
   // its own.
   translate_device()
   {
      vk_feature_table &f = rt.pdev->supported_features;
      f.geometryShader = f.tessellationShader = f.shaderClipDistance = f.shaderCullDistance = 1;
      f.multiview = f.transformFeedback = 1;
      vk_property_table &p = rt.pdev->properties;
      p.subgroupSize = 16;
      p.minSubgroupSize = 8;
      p.maxSubgroupSize = 32;
      options.temp_addr_format = nir_addr_format_logical;
   }
   vk_device_obj *device() { return rt.device.get(); }
   // Takes the module as words and passes its size in bytes, hence the factor of 4. The shader is
   // not marked internal and gets no parent, so the caller frees it with memctx_free. A refused
   // module gives null.
   nir_shader_ir *translate(const std::vector<uint32_t> &code, unsigned stage,
                            const char *entry = "main")
   {
      return vk_spirv_translate(device(), code.data(), code.size() * 4, (int32_t)stage, entry,
                                nullptr, &options, &nir_options, false, nullptr);
   }
};

uint32_t count_functions(nir_shader_ir *s)
{
   uint32_t n = 0;
   for (nir_seq_link *l = nir_seq_list_first(&s->functions); l; l = nir_seq_link_next(l))
      n++;
   return n;
}

// Takes the first function in the list as the entry point, which holds only after translation has
// reduced the shader to one function. The list must not be empty.
nir_func_body *entry_body(nir_shader_ir *s)
{
   return nir_link_owner<nir_func_record>(nir_seq_list_first(&s->functions))->impl;
}

// Counts instructions of one kind in the entry body. The default jump_type of ~0u means no filter.
// Pass a jump type only together with nir_insn_jump: the kind is compared first, so the cast to a
// jump is reached only for instructions of the requested kind.
uint32_t count_insns(nir_shader_ir *s, uint8_t kind, uint32_t jump_type = ~0u)
{
   uint32_t n = 0;
   nir_impl_walk_insns(entry_body(s), [&](nir_bblock *, nir_insn *i) {
      if (i->kind == kind &&
          (jump_type == ~0u || reinterpret_cast<nir_jump_insn *>(i)->type == jump_type))
         n++;
   });
   return n;
}

// Returns the first match in list order, or null, which the tests use as proof that a variable was
// removed. Mode and location need not be unique: packed clip and cull arrays share both, so a
// second variable in the slot has to be searched for separately.
nir_variable *var_at(nir_shader_ir *s, uint32_t mode, int32_t location)
{
   for (nir_seq_link *l = nir_seq_list_first(&s->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) == mode && v->data.location == location)
         return v;
   }
   return nullptr;
}

// Compares whole names, so a member split out of a block is found only under its full name, such
// as "kept.a".
bool has_var_named(nir_shader_ir *s, const std::string &name)
{
   for (nir_seq_link *l = nir_seq_list_first(&s->variables); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_variable>(l)->name == name)
         return true;
   return false;
}

// Returns the validator's messages instead of a flag, so that a failing comparison with "" prints
// what is broken. A count of zero gives "" whatever the message buffer holds.
std::string validate(nir_shader_ir *s)
{
   char *messages = nullptr;
   const uint32_t broken = nir_validate_shader(s, &messages);
   // The text is copied here because the buffer is freed on the next statement.
   std::string text = messages ? messages : "";
   memctx_free(messages);
   return broken ? text : "";
}

// Every stage has a helper with an early return, a call, an initialised local and an unused
// input: after translation one function is left, with no call and no return.
struct stage_case {
   // Tells the GLSL compiler which stage it is given, and names the case in failure traces.
   const char *ext;
   // Handed to the translator and then expected back in info.stage.
   unsigned stage;
   // GLSL without a version line: the tests put "#version 450" and the common helper in front, and
   // #version has to come before any other code.
   const char *body;
};

// The bodies call this with 0.5, which fails the x > 1.0 test and yields 1.5. The return inside
// the condition is what makes return removal do real work, since the rest of the function must
// then run only on the other path.
const char *const common = R"(
float helper(float x) { if (x > 1.0) return 2.0; float y = x * 3.0; return y; }
)";

// Positions matter: the clip distance test takes entry 0 for its vertex shader and the options
// test takes entry 5 for its compute shader, so new cases belong at the end. The compute body
// declares no unused input, as compute shaders have no user inputs, and passes that check
// trivially.
const stage_case stage_cases[] = {
   {"vert", ZORN_SHADER_VERTEX, R"(
layout(location = 0) in vec4 pos;
layout(location = 1) in vec4 unused_in;
out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[2]; float gl_CullDistance[1]; };
void main() { float k = 0.5; gl_Position = pos * helper(k);
  gl_ClipDistance[0] = 1.0; gl_ClipDistance[1] = 0.0; gl_CullDistance[0] = 1.0; })"},
   {"tesc", ZORN_SHADER_TESS_CTRL, R"(
layout(vertices = 3) out;
layout(location = 1) in vec4 unused_in[];
void main() { float k = 0.5; gl_TessLevelOuter[0] = helper(k); gl_TessLevelInner[0] = 1.0;
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position; })"},
   {"tese", ZORN_SHADER_TESS_EVAL, R"(
layout(triangles) in;
layout(location = 1) in vec4 unused_in[];
void main() { float k = 0.5; gl_Position = gl_in[0].gl_Position * helper(k); })"},
   {"geom", ZORN_SHADER_GEOMETRY, R"(
layout(points) in; layout(points, max_vertices = 1) out;
layout(location = 1) in vec4 unused_in[];
void main() { float k = 0.5; gl_Position = vec4(helper(k)); EmitVertex(); EndPrimitive(); })"},
   {"frag", ZORN_SHADER_FRAGMENT, R"(
layout(location = 0) in vec4 color;
layout(location = 1) in vec4 unused_in;
layout(location = 0) out vec4 outc;
void main() { float k = 0.5; outc = color * helper(k); })"},
   {"comp", ZORN_SHADER_COMPUTE, R"(
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) buffer B { float v[]; };
void main() { float k = 0.5; v[gl_LocalInvocationIndex] = helper(k); })"},
};

TEST(SpirvTranslate, EveryStageComesOutInOneCleanFunction)
{
   for (const stage_case &c : stage_cases) {
      SCOPED_TRACE(c.ext);
      const std::vector<uint32_t> code =
         spv_compile_glsl(std::string("#version 450\n") + common + c.body, c.ext, "vulkan1.1");
      // Stops here if the GLSL itself did not compile, so that a mistake in a test body is not
      // reported as a translation failure.
      ASSERT_FALSE(code.empty());
      translate_device d;
      nir_shader_ir *s = d.translate(code, c.stage);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(validate(s), "");
      EXPECT_EQ(s->info.stage, c.stage);
      EXPECT_EQ(count_functions(s), 1u);
      EXPECT_EQ(count_insns(s, nir_insn_call), 0u);
      // Type 0 is the return jump. Other jumps are not counted, so a loop break would not fail
      // this check.
      EXPECT_EQ(count_insns(s, nir_insn_jump, 0), 0u) << "returns are gone";
      // A user location N becomes slot VAR0 + N, so unused_in at location 1 is looked up at VAR0 +
      // 1.
      EXPECT_EQ(var_at(s, nir_var_shader_in, VARYING_SLOT_VAR0 + 1), nullptr)
         << "the unused input is removed";
      EXPECT_FALSE(s->info.internal);
      memctx_free(s);
   }
}

TEST(SpirvTranslate, ClipAndCullDistancesArePacked)
{
   const std::vector<uint32_t> code =
      spv_compile_glsl(std::string("#version 450\n") + common + stage_cases[0].body, "vert",
                       "vulkan1.1");
   translate_device d;
   nir_shader_ir *s = d.translate(code, ZORN_SHADER_VERTEX);
   ASSERT_NE(s, nullptr);
   // Sizes count array elements, not slots: gl_ClipDistance[2] gives 2 and gl_CullDistance[1]
   // gives 1, although both arrays end up in one four-component slot.
   EXPECT_EQ(s->info.clip_distance_array_size, 2u);
   EXPECT_EQ(s->info.cull_distance_array_size, 1u);
   // The lookup returns the first variable in the slot and this test takes it to be the clip
   // array. If the cull array came first in the list, the loop below would pick up the clip array
   // and the component check would fail.
   nir_variable *clip = var_at(s, nir_var_shader_out, VARYING_SLOT_CLIP_DIST0);
   ASSERT_NE(clip, nullptr);
   EXPECT_NE(var_at(s, nir_var_shader_out, VARYING_SLOT_POS), nullptr)
      << "the per-vertex block is split by member";
   // The cull array follows the two clip distances in the same slot.
   nir_variable *cull = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&s->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (v != clip && v->data.location == VARYING_SLOT_CLIP_DIST0)
         cull = v;
   }
   ASSERT_NE(cull, nullptr);
   // Clip distances 0 and 1 fill components 0 and 1, so the cull array starts at component 2.
   EXPECT_EQ(cull->data.location_frac(), 2u) << "component 2";
   EXPECT_EQ(clip->data.decl_kind(), 2u);
   memctx_free(s);
}

TEST(SpirvTranslate, UnusedTransformFeedbackOutputsStay)
{
   // Neither user output is written. The two differ in their feedback layout: captured has a
   // buffer and an offset, dropped has neither, so an output that survives does so because of
   // feedback and not because of use.
   const std::vector<uint32_t> code = spv_compile_glsl(R"(#version 450
layout(xfb_buffer = 0, xfb_offset = 0, location = 0) out vec4 captured;
layout(location = 1) out vec4 dropped;
void main() { gl_Position = vec4(1.0); })",
                                                       "vert", "vulkan1.1");
   ASSERT_FALSE(code.empty());
   translate_device d;
   nir_shader_ir *s = d.translate(code, ZORN_SHADER_VERTEX);
   ASSERT_NE(s, nullptr);
   EXPECT_NE(var_at(s, nir_var_shader_out, VARYING_SLOT_VAR0), nullptr);
   EXPECT_EQ(var_at(s, nir_var_shader_out, VARYING_SLOT_VAR0 + 1), nullptr);
   // An assertion rather than an expectation, although nothing below dereferences the pointer; the
   // shader must still pass validation with the unwritten output kept.
   ASSERT_NE(s->xfb_info, nullptr) << "the vertex stage gathers its feedback outputs";
   EXPECT_EQ(validate(s), "");
   memctx_free(s);
}

TEST(SpirvTranslate, TheCallersOptionsStayTheirsAndTheShaderTakesItsParent)
{
   const std::vector<uint32_t> code =
      spv_compile_glsl(std::string("#version 450\n") + common + stage_cases[5].body, "comp",
                       "vulkan1.1");
   translate_device d;
   // Only the address is compared later. Any distinct object will do, as long as it outlives the
   // call.
   static const spirv_capabilities caps_of_mine = {};
   const spirv_capabilities *mine = &caps_of_mine;
   d.options.capabilities = mine;
   d.options.debug_callback = nullptr;
   // Deliberately different from the 32 set on the device below, so a translator that wrote the
   // device's size into the caller's struct would be noticed.
   d.options.sampler_descriptor_size = 77;
   d.rt.pdev->properties.samplerDescriptorSize = 32;
   void *ctx = memctx_create(nullptr);
   // Differs from the fixture's translate() in the last two arguments: the shader is marked
   // internal and is allocated under ctx.
   nir_shader_ir *s = vk_spirv_translate(d.device(), code.data(), code.size() * 4,
                                         ZORN_SHADER_COMPUTE, "main", nullptr, &d.options,
                                         &d.nir_options, true, ctx);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(d.options.capabilities, mine);
   EXPECT_EQ(d.options.debug_callback, nullptr);
   EXPECT_EQ(d.options.sampler_descriptor_size, 77u);
   EXPECT_EQ(memctx_parent_of(s), ctx);
   EXPECT_TRUE(s->info.internal);
   // The shader keeps the pointer itself, so nir_options has to outlive the shader. Here ctx, and
   // the shader with it, is freed before the device fixture goes away.
   EXPECT_EQ(s->options, &d.nir_options);
   // Frees the shader as well, being its parent; a separate memctx_free(s) would free it twice.
   memctx_free(ctx);
}

TEST(SpirvTranslate, RefusedModulesAreLoggedAsErrors)
{
   translate_device d;
   // A module whose entry point is missing.
   const std::vector<uint32_t> code =
      spv_compile_glsl("#version 450\nlayout(local_size_x = 1) in;\nvoid main() {}\n", "comp",
                       "vulkan1.1");
   // The module itself is valid; the refusal comes from the entry point name alone.
   EXPECT_EQ(d.translate(code, ZORN_SHADER_COMPUTE, "nonexistent"), nullptr);
   ASSERT_FALSE(d.log.messages.empty());
   const recorded_message &m = d.log.messages.back();
   EXPECT_EQ(m.severity, VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT);
   EXPECT_EQ(m.types, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT);
   // rfind with position 0 can match only at the start, which makes this a prefix test. The offset
   // and the reason that follow are left open.
   EXPECT_EQ(m.text.rfind("SPIR-V offset ", 0), 0u) << m.text;

   // Level 0 is dropped; warnings are warnings.
   d.log.messages.clear();
   // The arguments are level, byte offset and text. The log was cleared just before, so an empty
   // log shows that this call sent nothing.
   vk_spirv_debug_log(d.device(), 0, 4, "info");
   EXPECT_TRUE(d.log.messages.empty());
   vk_spirv_debug_log(d.device(), 1, 12, "careful");
   ASSERT_EQ(d.log.messages.size(), 1u);
   EXPECT_EQ(d.log.messages[0].severity, VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT);
   EXPECT_EQ(d.log.messages[0].text, "SPIR-V offset 12: careful");
}

// The device's capabilities copied in one piece agree with them set one by one through their
// numbers: the two capability tables list the same capabilities in the same order.
TEST(SpirvTranslateCaps, OneCopyAgreesWithTheCapabilitiesOneByOne)
{
   translate_device d;
   const vk_physical_device_obj *pdev = d.rt.pdev.get();
   // The order false, true matters: the second pass switches the two features on in the shared
   // device and nothing switches them off again.
   for (bool more_features : {false, true}) {
      if (more_features)
         d.rt.pdev->supported_features.shaderFloat64 = d.rt.pdev->supported_features.shaderInt64 = 1;
      // Both start zeroed, so capabilities that neither path sets compare equal in the memcmp.
      spirv_capabilities one_by_one = {}, copied = {};
      vk_spirv_caps_for_each(
         pdev,
         [](void *data, uint32_t capability, bool enabled) {
            spirv_capabilities_set(static_cast<spirv_capabilities *>(data), capability, enabled);
         },
         &one_by_one);
      ASSERT_TRUE(vk_spirv_caps_bytes(pdev, copied.has, sizeof(copied.has)));
      EXPECT_EQ(memcmp(one_by_one.has, copied.has, sizeof(copied.has)), 0);
      // Numbers are those of the SPIR-V standard. Shader must be set in both passes, while Float64
      // has to follow the feature bit. This guards against two tables that agree with each other
      // but are both wrong.
      EXPECT_TRUE(spirv_capabilities_get(&copied, 1)) << "Shader";
      EXPECT_EQ(spirv_capabilities_get(&copied, 10), more_features) << "Float64";
   }
   // The size passed must match the whole capability record. With 4 bytes the copy is refused, and
   // the buffer must stay as it was rather than receive a part.
   bool untouched[4] = {};
   EXPECT_FALSE(vk_spirv_caps_bytes(pdev, untouched, 4)) << "a record of another length";
   EXPECT_FALSE(untouched[0] || untouched[1] || untouched[2] || untouched[3]);
}

// ---- Stage sources ----------------------------------------------------------------------------

struct stage_source {
   // Owns the words that inline_code points at, and info in turn points at inline_code. The object
   // therefore has to stay where it was built: a copy would still point into the original, and
   // resizing this vector would leave pCode dangling.
   std::vector<uint32_t> code;
   VkShaderModuleCreateInfo inline_code = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   // Not linked by the constructor. A test that wants a required size puts this record into the
   // pNext chain itself.
   VkPipelineShaderStageRequiredSubgroupSizeCreateInfo required = {
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO};
   VkPipelineShaderStageCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
   explicit stage_source(std::vector<uint32_t> words) : code(std::move(words))
   {
      // Vulkan takes codeSize in bytes, while the vector counts 32-bit words.
      inline_code.codeSize = code.size() * 4;
      inline_code.pCode = code.data();
      info.pNext = &inline_code;
      info.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      info.pName = "main";
   }
};

// The target selects the SPIR-V version of the module: vulkan1.1 gives 1.3 and vulkan1.3 gives
// 1.6. The subgroup tests depend on this, since the size rule changes at 1.6.
std::vector<uint32_t> compute_module(const char *target = "vulkan1.1")
{
   return spv_compile_glsl(R"(#version 450
#extension GL_EXT_multiview : require
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer B { uint v; };
void main() { v = 1u; })",
                           "comp", target);
}

TEST(StageToNir, CodeSources)
{
   translate_device d;
   stage_source src(compute_module());
   ASSERT_FALSE(src.code.empty());
   // Parent of the shaders that the successful calls below produce, so they need no freeing one by
   // one.
   void *ctx = memctx_create(nullptr);
   nir_shader_ir *s = nullptr;

   // Inline module create info.
   ASSERT_EQ(vk_stage_to_nir(d.device(), 0, &src.info, &d.options, &d.nir_options, ctx, &s),
             VK_SUCCESS);
   EXPECT_EQ(memctx_parent_of(s), ctx);
   EXPECT_EQ(s->info.stage, ZORN_SHADER_COMPUTE);

   // A ready-IR record comes before an inline module; its clone keeps its subgroup fields even
   // with a required size, and takes the given compiler options.
   nir_shader_ir *ready = nir_shader_ir_create(nullptr, ZORN_SHADER_COMPUTE, nullptr);
   // A value that neither the device (8, 16, 32) nor the required size below would produce.
   // Finding 3 in a result proves that it came from this IR.
   ready->info.api_subgroup_size = 3;
   // The chain built here runs from the required size to first, then second, then the inline
   // module, so each source is reachable and only precedence decides.
   vk_stage_ir_create_info second = {VK_STRUCTURE_TYPE_STAGE_IR_CREATE_INFO, &src.inline_code,
                                     nullptr};
   vk_stage_ir_create_info first = {VK_STRUCTURE_TYPE_STAGE_IR_CREATE_INFO, &second, ready};
   src.required.pNext = &first;
   src.required.requiredSubgroupSize = 32;
   src.info.pNext = &src.required;
   nir_shader_ir *clone = nullptr;
   ASSERT_EQ(vk_stage_to_nir(d.device(), 0, &src.info, &d.options, &d.nir_options, ctx, &clone),
             VK_SUCCESS);
   EXPECT_NE(clone, ready);
   EXPECT_EQ(clone->info.api_subgroup_size, 3u);
   EXPECT_EQ(clone->options, &d.nir_options);
   // A first record without IR lets the inline module through; a later record is not looked at.
   first.nir = nullptr;
   // If the search went on to this record the result would carry 3. The 32 expected below shows
   // that the inline module was translated instead.
   second.nir = ready;
   ASSERT_EQ(vk_stage_to_nir(d.device(), 0, &src.info, &d.options, &d.nir_options, ctx, &clone),
             VK_SUCCESS);
   EXPECT_EQ(clone->info.api_subgroup_size, 32u) << "translated, so the required size applies";

   // A module with a ready IR.
   std::vector<uint8_t> storage(sizeof(vk_shader_module_obj));
   auto *module = reinterpret_cast<vk_shader_module_obj *>(storage.data());
   module->nir = ready;
   VkPipelineShaderStageCreateInfo with_module = src.info;
   with_module.module = (VkShaderModule)(uintptr_t)module;
   // Cuts the chain, so the module is the only source and no required size takes part.
   with_module.pNext = nullptr;
   ASSERT_EQ(vk_stage_to_nir(d.device(), 0, &with_module, &d.options, &d.nir_options, ctx, &clone),
             VK_SUCCESS);
   EXPECT_EQ(clone->info.api_subgroup_size, 3u);

   // Nothing to translate.
   d.log.messages.clear();
   // Two ways to have no code: an empty chain, and a chain holding only a subgroup size record.
   // Each must add one message, hence the count of 2.
   VkPipelineShaderStageCreateInfo none = src.info;
   none.pNext = nullptr;
   EXPECT_EQ(vk_stage_to_nir(d.device(), 0, &none, &d.options, &d.nir_options, ctx, &clone),
             VK_ERROR_UNKNOWN);
   src.required.pNext = nullptr;
   none.pNext = &src.required;
   EXPECT_EQ(vk_stage_to_nir(d.device(), 0, &none, &d.options, &d.nir_options, ctx, &clone),
             VK_ERROR_UNKNOWN);
   ASSERT_EQ(d.log.messages.size(), 2u);
   EXPECT_NE(d.log.messages[0].text.find("No shader module provided"), std::string::npos);

   // Code the front end refuses.
   stage_source bad(std::vector<uint32_t>{0x07230203, 0x10000, 0, 1, 0});
   d.log.messages.clear();
   EXPECT_EQ(vk_stage_to_nir(d.device(), 0, &bad.info, &d.options, &d.nir_options, ctx, &clone),
             VK_ERROR_UNKNOWN);
   // One message: the failure report, with the front end's reason.
   ASSERT_EQ(d.log.messages.size(), 1u);
   EXPECT_EQ(d.log.messages.back().text.rfind("spirv_to_nir failed: ", 0), 0u) << d.log.messages.back().text;

   // A module without the entry point named: the report carries the front end's own error.
   const std::vector<uint32_t> no_entry =
      spv_compile_glsl("#version 450\nlayout(local_size_x = 1) in;\nvoid main() {}\n", "comp", "vulkan1.1");
   stage_source missing(no_entry);
   // The words compile and parse; only the name is wrong, so this failure comes from a later point
   // than that of the bare header.
   missing.info.pName = "nonexistent";
   d.log.messages.clear();
   EXPECT_EQ(vk_stage_to_nir(d.device(), 0, &missing.info, &d.options, &d.nir_options, ctx, &clone),
             VK_ERROR_UNKNOWN);
   ASSERT_EQ(d.log.messages.size(), 1u);
   EXPECT_EQ(d.log.messages.back().text.rfind("spirv_to_nir failed: SPIR-V offset ", 0), 0u)
      << d.log.messages.back().text;

   // Created without a parent and only cloned by the calls above, so it is not covered by freeing
   // ctx.
   memctx_free(ready);
   memctx_free(ctx);
}

// The shader's source digest is the BLAKE3 of its words whether they come inline or from a shader
// module (whose hash the front end takes instead of hashing the words again).
TEST(StageToNir, SourceDigestIsTheWordsBlake3FromEverySource)
{
   translate_device d;
   stage_source src(compute_module());
   ASSERT_FALSE(src.code.empty());
   uint8_t want[32];
   // Hashes the words as bytes, independently of the code under test, so both results are held
   // against an outside value and not merely against each other.
   util_blake3_digest(src.code.data(), src.code.size() * 4, want);
   void *ctx = memctx_create(nullptr);
   nir_shader_ir *from_inline = nullptr, *from_module = nullptr;
   ASSERT_EQ(vk_stage_to_nir(d.device(), 0, &src.info, &d.options, &d.nir_options, ctx, &from_inline),
             VK_SUCCESS);
   VkShaderModule module;
   ASSERT_EQ(vk_generic_CreateShaderModule(vk_device_to_handle(d.device()), &src.inline_code, nullptr,
                                           &module),
             VK_SUCCESS);
   VkPipelineShaderStageCreateInfo with_module = src.info;
   // Without this the inline words would still be in the chain, and the test could not tell which
   // source was used.
   with_module.pNext = nullptr;
   with_module.module = module;
   ASSERT_EQ(vk_stage_to_nir(d.device(), 0, &with_module, &d.options, &d.nir_options, ctx, &from_module),
             VK_SUCCESS);
   EXPECT_EQ(memcmp(from_inline->info.source_blake3, want, 32), 0);
   EXPECT_EQ(memcmp(from_module->info.source_blake3, want, 32), 0);
   EXPECT_EQ(d.options.source_blake3, nullptr) << "the caller's options stay theirs";
   vk_generic_DestroyShaderModule(vk_device_to_handle(d.device()), module, nullptr);
   memctx_free(ctx);
}

TEST(StageToNir, ViewIndexFromDeviceIndex)
{
   const std::vector<uint32_t> code = spv_compile_glsl(R"(#version 450
#extension GL_EXT_multiview : require
layout(location = 0) out vec4 o;
void main() { o = vec4(float(gl_ViewIndex)); })",
                                                       "frag", "vulkan1.1");
   ASSERT_FALSE(code.empty());
   for (uint64_t flags : {(uint64_t)0, (uint64_t)VK_PIPELINE_CREATE_VIEW_INDEX_FROM_DEVICE_INDEX_BIT}) {
      translate_device d;
      stage_source src(code);
      // The helper's constructor sets the compute stage, which would not match this fragment
      // module.
      src.info.stage = VK_SHADER_STAGE_FRAGMENT_BIT;
      nir_shader_ir *s = nullptr;
      ASSERT_EQ(vk_stage_to_nir(d.device(), flags, &src.info, &d.options, &d.nir_options,
                                nullptr, &s),
                VK_SUCCESS);
      const bool moved = flags != 0;
      // Exactly one of the two system values may be present: with the flag the view index is
      // replaced by the device index, not joined by it.
      EXPECT_EQ(var_at(s, nir_var_system_value, SYSTEM_VALUE_DEVICE_INDEX) != nullptr, moved);
      EXPECT_EQ(var_at(s, nir_var_system_value, SYSTEM_VALUE_VIEW_INDEX) != nullptr, !moved);
      memctx_free(s);
   }
}

// ---- Subgroup sizes ---------------------------------------------------------------------------

TEST(SubgroupSizeRule, Table)
{
   // The limits are default, minimum and maximum size, and the expected values are listed with max
   // before min. Versions use the SPIR-V header form, so 0x10500 is 1.5 and 0x10600 is 1.6. In the
   // last row 64 is set for all three; the device's 32 lowers the maximum, its 8 does not lower
   // the minimum, and 64, 32, 64 remains.
   struct row {
      uint32_t version, required;
      bool allow_varying, require_full;
      vk_subgroup_limits limits;
      uint8_t api, max, min;
   } rows[] = {
      // A required size fixes all three.
      {0x10500, 32, false, false, {16, 8, 32}, 32, 32, 32},
      {0x10600, 8, true, true, {16, 8, 32}, 8, 8, 8},
      // Below 1.6 the default size applies unless varying sizes are allowed.
      {0x10500, 0, false, false, {16, 8, 32}, 16, 16, 8},
      {0x10500, 0, false, true, {16, 8, 32}, 16, 16, 16},
      // (A new shader starts at the widest range, 1 to 128, which the device's range clamps.)
      {0x10500, 0, true, true, {16, 8, 32}, 0, 32, 8},
      // From 1.6 on only a required size fixes it; full subgroups alone pin nothing.
      {0x10600, 0, false, true, {16, 8, 32}, 0, 32, 8},
      {0x10600, 0, false, false, {16, 8, 32}, 0, 32, 8},
      // A device without a default size or a range changes nothing.
      {0x10500, 0, false, false, {0, 0, 0}, 0, 128, 1},
      // The range clamps what the rule chose.
      {0x10500, 64, false, false, {16, 8, 32}, 64, 32, 64},
   };
   for (const row &r : rows) {
      // The hex setting stays in force for the rest of the message, so a required size of 32 is
      // shown as 20.
      SCOPED_TRACE(testing::Message() << std::hex << r.version << " required " << r.required);
      // A fresh shader for each row, because the rule narrows the range already stored there and a
      // previous row would otherwise show through.
      nir_shader_ir *s = nir_shader_ir_create(nullptr, ZORN_SHADER_COMPUTE, nullptr);
      vk_subgroup_size_apply(s, &r.limits, r.version, r.required, r.allow_varying,
                             r.require_full);
      EXPECT_EQ(s->info.api_subgroup_size, r.api);
      EXPECT_EQ(s->info.max_subgroup_size, r.max);
      EXPECT_EQ(s->info.min_subgroup_size, r.min);
      memctx_free(s);
   }
}

TEST(SubgroupSizeRule, StagesReadTheirFlagsAndVersion)
{
   // Checks the inputs of the rule rather than the rule: the version has to come from the module's
   // own words and the two booleans from the stage flags. A full-subgroups flag gives 16 and 16
   // for the 1.1 target but 0 and 8 for the 1.3 target.
   struct row {
      const char *target;
      VkPipelineShaderStageCreateFlags flags;
      uint32_t required;
      uint8_t api, min;
   } rows[] = {
      {"vulkan1.1", 0, 0, 16, 8},
      {"vulkan1.1", VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT, 0, 16, 16},
      {"vulkan1.1", VK_PIPELINE_SHADER_STAGE_CREATE_ALLOW_VARYING_SUBGROUP_SIZE_BIT, 0, 0, 8},
      {"vulkan1.3", VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT, 0, 0, 8},
      {"vulkan1.3", 0, 8, 8, 8},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.target);
      translate_device d;
      stage_source src(compute_module(r.target));
      ASSERT_FALSE(src.code.empty());
      src.info.flags = r.flags;
      // Puts the size record in front of the inline module. The old head must be saved here before
      // info.pNext is overwritten below, or the code would drop out of the chain. Rows with a size
      // of 0 expect the same result as having no requirement.
      src.required.pNext = src.info.pNext;
      src.required.requiredSubgroupSize = r.required;
      src.info.pNext = &src.required;
      nir_shader_ir *s = nullptr;
      ASSERT_EQ(vk_stage_to_nir(d.device(), 0, &src.info, &d.options, &d.nir_options, nullptr,
                                &s),
                VK_SUCCESS);
      EXPECT_EQ(s->info.api_subgroup_size, r.api);
      EXPECT_EQ(s->info.min_subgroup_size, r.min);
      memctx_free(s);
   }
}

// ---- The variable filter ----------------------------------------------------------------------

TEST(VarIsRemovable, OnlyTransformFeedbackOutputsWithOffsetsStay)
{
   nir_shader_ir *s = nir_shader_ir_create(nullptr, ZORN_SHADER_VERTEX, nullptr);
   // A plain float has no block members, so the answer depends on the mode and the flags alone.
   nir_variable var = {};
   var.type = glsl_float_type();
   struct row {
      uint32_t mode;
      uint8_t io_flags;
      bool removable;
   } rows[] = {
      {nir_var_shader_in, NIR_VAR_IO_HAS_XFB_BUFFER | NIR_VAR_IO_HAS_XFB_OFFSET, true},
      {nir_var_shader_out, NIR_VAR_IO_HAS_XFB_OFFSET, true},
      {nir_var_shader_out, NIR_VAR_IO_HAS_XFB_BUFFER, true},
      {nir_var_shader_out, NIR_VAR_IO_HAS_XFB_BUFFER | NIR_VAR_IO_HAS_XFB_OFFSET, false},
      {nir_var_system_value, 0, true},
   };
   for (const row &r : rows) {
      var.data.mode_word = r.mode;
      var.data.io_flags = r.io_flags;
      // The unary plus promotes the 8-bit flags to int, so the message shows a number instead of a
      // character.
      EXPECT_EQ(vk_var_is_removable(&var, nullptr), r.removable) << r.mode << " " << +r.io_flags;
   }
   memctx_free(s);
}

TEST(VarIsRemovable, BlockArraysStayWhenAMemberHasAnOffset)
{
   // Output block arrays with and without member offsets, made by glslang.
   const std::vector<uint32_t> code = spv_compile_glsl(R"(#version 450
layout(points) in; layout(points, max_vertices = 1) out;
layout(xfb_buffer = 0, location = 0) out Kept { layout(xfb_offset = 4) float a; float b; } kept;
layout(location = 2) out Dropped { float c; } dropped;
void main() { gl_Position = vec4(1.0); EmitVertex(); })",
                                                       "geom", "vulkan1.1");
   // Neither block is written by the shader. Kept has a buffer on the block and an offset on its
   // first member only, which must be enough to keep it; Dropped has no feedback layout.
   ASSERT_FALSE(code.empty());
   translate_device d;
   nir_shader_ir *s = d.translate(code, ZORN_SHADER_GEOMETRY);
   ASSERT_NE(s, nullptr);
   // Accepts the instance name, the block name or the unsplit variable, so the check does not
   // depend on how the split names its parts. The check for the dropped block below requires all
   // three forms to be absent.
   EXPECT_TRUE(has_var_named(s, "kept.a") || has_var_named(s, "Kept.a") || has_var_named(s, "kept"));
   EXPECT_FALSE(has_var_named(s, "dropped.c") || has_var_named(s, "Dropped.c") ||
                has_var_named(s, "dropped"));
   memctx_free(s);
}

} // namespace
