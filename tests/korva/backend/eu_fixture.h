// An emission context over one of the test devices, with its own memory context.
#pragma once

#include <cstring>
#include <string>

#include "backend_devices.h"
#include "korva/backend/isa/pav_eu_emit.h"
#include "util/mem/memctx.h"

// Construction order matters: isa is set up from the member copy of the device, then p from isa
// and mem_ctx. Copying is deleted because two objects would each free the same mem_ctx.
struct eu_program {
  korva_device_info devinfo;
  pav_isa_info isa;
  void *mem_ctx;
  pav_eu_codegen p;

  explicit eu_program(const korva_device_info &d) : devinfo(d) {
    pav_isa_info_init(&isa, &devinfo);
    mem_ctx = memctx_create(nullptr);
    pav_eu_codegen_init(&isa, &p, mem_ctx);
  }
  explicit eu_program(int verx10) : eu_program(backend_devinfo(verx10)) {}
  ~eu_program() { memctx_free(mem_ctx); }
  eu_program(const eu_program &) = delete;
  eu_program &operator=(const eu_program &) = delete;

  // The index counts whole pav_native_insn slots, not bytes, and is not range-checked.
  pav_native_insn &at(int i) { return p.store[i]; }
  uint32_t get(int i, pav_insn_field f) { return pav_insn_get(&devinfo, &p.store[i], f); }
  uint32_t bits(int i, unsigned hi, unsigned lo) { return pav_insn_bits(&p.store[i], hi, lo); }
};
