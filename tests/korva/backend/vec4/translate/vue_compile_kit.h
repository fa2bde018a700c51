// One compile of a glslang-made shader through a vertex-pipeline compile entry, as the driver
// makes it: the shader through the front end and the driver's preparation, the output VUE map
// built from what it writes, the request pointing at the key and the program data. Also the
// little-endian dword reader the URB comparisons share, a hand-built shader of one stage with its
// vec4 visitor, and the walks over a vec4 visitor's instructions.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend_devices.h"
#include "compiler/ir/nir_builder.h"
#include "corpus_driver_prep.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"
#include "korva/backend/pav_vue_map.h"
#include "util/mem/memctx.h"

struct corpus_glsl {
  const char *name;
  const uint32_t *words;
  size_t bytes;
};

using compile_entry_fn = const void *(*)(const pav_compiler *, pav_compile_request *);

template <typename Key, typename Info> struct vue_compile {
  korva_device_info devinfo;
  void *mem_ctx;
  pav_compiler *compiler;
  pav_compile_request request = {};
  Key key = {};
  Info prog = {};
  const void *program = nullptr;

  vue_compile(unsigned verx10, const corpus_glsl &s, unsigned stage)
      : devinfo(backend_devinfo(int(verx10), 0, true, verx10 >= 80)) {
    mem_ctx = memctx_create(nullptr);
    compiler = pav_compiler_create(mem_ctx, &devinfo);
    request.mem_ctx = mem_ctx;
    request.nir = corpus_driver_prepared(s.words, s.bytes, stage, compiler, 0);
    if (!request.nir)
      return;
    memctx_reparent(mem_ctx, request.nir);
    request.key = &key;
    request.prog_data = &prog;
    pav_vue_map_build(&devinfo, &prog.base.vue_map, request.nir->info.outputs_written,
                      request.nir->info.separate_shader, 1);
  }
  ~vue_compile() { memctx_free(mem_ctx); }
  vue_compile(const vue_compile &) = delete;
  vue_compile &operator=(const vue_compile &) = delete;

  bool run(compile_entry_fn entry) {
    program = entry(compiler, &request);
    return program != nullptr;
  }
  std::string error() const { return request.error_str ? request.error_str : ""; }
  // Where the native code ends (the constant data follows it).
  uint32_t code_end() const {
    return prog.base.base.const_data_size ? prog.base.base.const_data_offset
                                          : prog.base.base.program_size;
  }
};

inline uint32_t le32_at(const std::vector<uint8_t> &bytes, size_t at) {
  uint32_t u = 0xdeadbeef;
  if (at + 4 <= bytes.size())
    memcpy(&u, bytes.data() + at, 4);
  return u;
}

// A hand-built shader of one stage on generation 7 (constants left unfolded, so the tests get the
// instructions they build) in the request, with the stage's key, program data and vec4 visitor;
// the stage's fixture fills what its visitor needs and initialises it.
template <typename Visitor, typename Key, typename Info> struct vec4_built_shader {
  korva_device_info devinfo = backend_devinfo(70, 0, true, false);
  void *mem_ctx = memctx_create(nullptr);
  pav_compiler *compiler = pav_compiler_create(mem_ctx, &devinfo);
  nir_build_ctx nb;
  nir_shader_ir *nir;
  pav_compile_request request = {};
  Key key = {};
  Info prog = {};
  std::unique_ptr<Visitor> owned = std::make_unique<Visitor>();
  Visitor &v = *owned;

  vec4_built_shader(unsigned stage, const char *name) {
    static const nir_compiler_options options = {};
    nb = nir_builder_simple_shader(stage, &options, name);
    nb.fold_constants = false;
    nir = nb.shader;
    memctx_reparent(mem_ctx, nir);
    request.mem_ctx = mem_ctx;
    request.nir = nir;
  }
  ~vec4_built_shader() {
    owned.reset();
    memctx_free(mem_ctx);
  }
  vec4_built_shader(const vec4_built_shader &) = delete;
  vec4_built_shader &operator=(const vec4_built_shader &) = delete;
};

// Every instruction of a vec4 visitor's program in order: the blocks' once the control-flow
// graph is built, the flat list before.
template <typename F> void for_each_vec4_insn(const pav::vec4_visitor &v, F &&fn) {
  auto walk = [&](const nir_seq_list *list) {
    for (const nir_seq_link *n = nir_seq_list_first(list); n; n = nir_seq_link_next(n))
      fn(static_cast<const pav_vec4_insn *>(static_cast<const pav_ir_insn *>(n)));
  };
  if (v.cfg) {
    for (int32_t b = 0; b < v.cfg->num_blocks; b++)
      walk(&v.cfg->blocks[b]->instructions);
  } else {
    walk(&v.instructions);
  }
}

// The instructions of one opcode, in program order.
inline std::vector<const pav_vec4_insn *> vec4_insns(const pav::vec4_visitor &v, unsigned opcode) {
  std::vector<const pav_vec4_insn *> out;
  for_each_vec4_insn(v, [&](const pav_vec4_insn *i) {
    if (i->opcode == opcode)
      out.push_back(i);
  });
  return out;
}
