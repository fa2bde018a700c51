// One compile of a glslang-made shader through a vertex-pipeline compile entry, as the driver
// makes it: the shader through the front end and the driver's preparation, the output VUE map
// built from what it writes, the request pointing at the key and the program data. Also the
// little-endian dword reader the URB comparisons share.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "backend_devices.h"
#include "corpus_driver_prep.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/vec4/pav_vue_map.h"
#include "util/memctx.h"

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
