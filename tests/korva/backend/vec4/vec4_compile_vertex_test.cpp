// The vertex compile entry on generations 7 and 7.5 (vec4) and 8 (scalar) over glslang-made
// shaders through the SPIR-V front end: no failure, every program validator-clean and fully
// disassembled, the program data it fills (attribute slots, URB read length and entry size,
// clip and cull masks, dispatch mode) and the debug output map.
#include <gtest/gtest.h>

#include <string>

#include "backend_devices.h"
#include "corpus_driver_prep.h"
#include "emitted_program_check.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/scalar/pav_compile_entries.h"
#include "korva/backend/vec4/pav_vue_map.h"
#include "korva/devinfo/korva_debug.h"
#include "scalar/dump_dir_kit.h"
#include "util/memctx.h"

#include "basic_vert.spv.h"
#include "clip_vert.spv.h"
#include "draw_vert.spv.h"
#include "instance_draw_vert.spv.h"
#include "none_vert.spv.h"

namespace {

// One entry of the shader table: the name the tests look it up by and report, and the SPIR-V words
// with their size in bytes, not in words.
struct corpus_vs {
  const char *name;
  const uint32_t *words;
  size_t bytes;
};

// Order matters: the mask and debug tests take basic.vert as index 0 and clip.vert as index 1, so
// new shaders belong at the end.
const corpus_vs corpus[] = {
  {"basic.vert", basic_vert, sizeof(basic_vert)},
  {"clip.vert", clip_vert, sizeof(clip_vert)},
  {"draw.vert", draw_vert, sizeof(draw_vert)},
  {"instance_draw.vert", instance_draw_vert, sizeof(instance_draw_vert)},
  {"none.vert", none_vert, sizeof(none_vert)},
};

// Ten times the generation number, so 75 is 7.5. The tests switch their expected values at 80,
// where the scalar path starts.
const unsigned generations[] = {70, 75, 80};

// A vertex compile as the driver makes it: the shader prepared, the output map built from what
// it writes.
struct vs_compile {
  // The compiler is given this member's address, so it has to live as long as the compiler does.
  korva_device_info devinfo;
  void *mem_ctx;
  pav_compiler *compiler;
  pav_compile_request request = {};
  pav_vs_program_key key = {};
  pav_vs_program_info prog = {};
  const void *program = nullptr;

  vs_compile(unsigned verx10, const corpus_vs &s)
      : devinfo(backend_devinfo(int(verx10), 0, true, verx10 >= 80)) {
    mem_ctx = memctx_create(nullptr);
    compiler = pav_compiler_create(mem_ctx, &devinfo);
    request.mem_ctx = mem_ctx;
    request.nir = corpus_driver_prepared(s.words, s.bytes, ZORN_SHADER_VERTEX, compiler, 0);
    // Without a shader the key and program data stay unset in the request, so request.nir has to
    // be checked before run(). The destructor still frees the context.
    if (!request.nir)
      return;
    // Puts the shader under the context, so the single free in the destructor releases it too.
    memctx_reparent(mem_ctx, request.nir);
    request.key = &key;
    request.prog_data = &prog;
    pav_vue_map_build(&devinfo, &prog.base.vue_map, request.nir->info.outputs_written,
                      request.nir->info.separate_shader, 1);
  }
  ~vs_compile() { memctx_free(mem_ctx); }
  // Not copyable: the request points at this object's own key and prog, and a second owner would
  // free mem_ctx twice.
  vs_compile(const vs_compile &) = delete;
  vs_compile &operator=(const vs_compile &) = delete;

  bool run() {
    program = pav_compile_vertex_program(compiler, &request);
    return program != nullptr;
  }
  std::string error() const { return request.error_str ? request.error_str : ""; }
  uint32_t code_end() const {
    // Constant data counts towards the program but is not instructions, so when there is some the
    // code stops at its offset; otherwise the whole program size is code.
    return prog.base.base.const_data_size ? prog.base.base.const_data_offset
                                          : prog.base.base.program_size;
  }
};

} // namespace

TEST(CompileVertex, CorpusCompilesOnEveryGeneration) {
  for (unsigned verx10 : generations)
    for (const corpus_vs &s : corpus) {
      SCOPED_TRACE(testing::Message() << s.name << " on " << verx10);
      vs_compile c(verx10, s);
      ASSERT_TRUE(c.request.nir);
      ASSERT_TRUE(c.run()) << c.error();
      EXPECT_EQ(c.prog.base.dispatch_mode, verx10 >= 80 ? 3u : 2u);
      EXPECT_EQ(c.prog.base.base.stage, unsigned(ZORN_SHADER_VERTEX));
      EXPECT_GT(c.prog.base.base.program_size, 0u);
      EXPECT_TRUE(emitted_program_is_sound(&c.compiler->isa, c.program, 0, c.code_end()));
      // The entry must hold the larger of the attribute slots and the output map's slots, counted
      // in groups of four rounded up: 4 slots give 1, 5 give 2.
      const uint32_t slots = std::max<uint32_t>(c.prog.nr_attribute_slots,
                                                uint32_t(c.prog.base.vue_map.slot_count));
      EXPECT_EQ(c.prog.base.urb_entry_size, (slots + 3) / 4);
    }
}

TEST(CompileVertex, AttributeSlotsAndReadLength) {
  // Slots pair up in the read length, rounded up: 3 slots read 2, 1 or 2 read 1. With no slots the
  // vec4 generations still expect a length of 1, the scalar one 0.
  const struct {
    const char *shader;
    uint32_t slots;
    uint32_t read_vec4, read_scalar;
    bool instance, draw;
  } cases[] = {
    {"none.vert", 0, 1, 0, false, false},
    {"draw.vert", 1, 1, 1, false, true},
    {"instance_draw.vert", 3, 2, 2, true, true}, // one attribute, then the two value slots
    {"basic.vert", 2, 1, 1, false, false},
    {"clip.vert", 2, 1, 1, false, false},
  };
  for (const auto &k : cases) {
    const corpus_vs *s = nullptr;
    for (const corpus_vs &x : corpus)
      if (std::string(x.name) == k.shader)
        s = &x;
    // Stops the test if a case names a shader that is not in the table.
    ASSERT_TRUE(s);
    for (unsigned verx10 : generations) {
      SCOPED_TRACE(testing::Message() << k.shader << " on " << verx10);
      vs_compile c(verx10, *s);
      ASSERT_TRUE(c.run()) << c.error();
      EXPECT_EQ(c.prog.nr_attribute_slots, k.slots);
      EXPECT_EQ(c.prog.base.urb_read_length, verx10 >= 80 ? k.read_scalar : k.read_vec4);
      EXPECT_EQ(bool(c.prog.uses_instanceid), k.instance);
      EXPECT_EQ(bool(c.prog.uses_drawid), k.draw);
    }
  }
}

TEST(CompileVertex, ClipAndCullMasks) {
  for (unsigned verx10 : generations) {
    SCOPED_TRACE(verx10);
    vs_compile with(verx10, corpus[1]), without(verx10, corpus[0]);
    ASSERT_TRUE(with.run()) << with.error();
    ASSERT_TRUE(without.run()) << without.error();
    // Cull distances follow the clip distances in one shared numbering: bits 0 and 1 are clip
    // (0x3), bit 2 is cull (0x4).
    EXPECT_EQ(with.prog.base.clip_distance_mask, 0x3u);
    EXPECT_EQ(with.prog.base.cull_distance_mask, 0x4u);
    EXPECT_EQ(without.prog.base.clip_distance_mask, 0u);
    EXPECT_EQ(without.prog.base.cull_distance_mask, 0u);
  }
}

TEST(CompileVertex, DebugPrintsTheOutputMap) {
  for (unsigned verx10 : generations) {
    SCOPED_TRACE(verx10);
    dump_env env("vs", nullptr);
    vs_compile c(verx10, corpus[0]);
    // Cleared before the compile, so the shader is not marked internal when its debug output is
    // expected.
    c.request.nir->info.internal = 0;
    testing::internal::CaptureStderr();
    const bool ok = c.run();
    // The capture ends before the assertion, so a failed compile cannot leave stderr redirected
    // when the test returns early.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << c.error();
    EXPECT_NE(err.find("VS Output "), std::string::npos) << err.substr(0, 400);
  }
}
