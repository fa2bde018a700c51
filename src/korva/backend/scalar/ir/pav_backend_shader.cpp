// The back-end shader base: set-up and tear-down, the virtual-register allocator, instruction
// dumps, analysis invalidation and the control-flow graph on demand.
#include "korva/backend/scalar/ir/pav_backend_shader.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_eu_binary_files.h"
#include "korva/devinfo/korva_debug.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

// Carries one shader compile from set-up to tear-down. Instructions start on the shader's flat
// list and move into basic blocks when the graph is built, so the dump walks whichever holds them.
// The dominator tree is built on first request, needs the graph to exist, and lasts until a pass
// reports changed blocks or the shader is torn down. This destructor releases nothing itself:
// pav_backend_shader_dtor frees the allocator arrays and the tree, while the graph and failure
// text belong to mem_ctx.
pav_backend_shader::~pav_backend_shader() = default;

// Sizes 2, 1 and 4 requested in turn give registers 0, 1 and 2 at offsets 0, 2 and 3, leaving
// total_size at 7.
uint32_t pav_vgrf_alloc_new(pav_vgrf_alloc *alloc, uint32_t size) {
  if (alloc->count == alloc->capacity) {
    const uint32_t capacity = alloc->capacity * 2 > 16 ? alloc->capacity * 2 : 16;
    uint32_t *sizes = (uint32_t *)realloc(alloc->sizes, capacity * sizeof(uint32_t));
    uint32_t *offsets = (uint32_t *)realloc(alloc->offsets, capacity * sizeof(uint32_t));
    // A successful realloc has already released the old array, so each new pointer is stored even
    // if the other request failed.
    if (sizes)
      alloc->sizes = sizes;
    if (offsets)
      alloc->offsets = offsets;
    if (!sizes || !offsets)
      util_alloc_abort("virtual registers");
    alloc->capacity = capacity;
  }
  alloc->sizes[alloc->count] = size;
  alloc->offsets[alloc->count] = alloc->total_size;
  alloc->total_size += size;
  return alloc->count++;
}

void pav_backend_shader_init(pav_backend_shader *shader, const pav_compiler *compiler,
                             const pav_compile_request *request, nir_shader_ir *nir,
                             pav_program_info *prog_data, bool debug_enabled) {
  shader->compiler = compiler;
  shader->log_data = request->log_data;
  shader->devinfo = compiler->devinfo;
  shader->nir = nir;
  shader->prog_data = prog_data;
  shader->mem_ctx = request->mem_ctx;
  nir_seq_list_init(&shader->instructions);
  shader->cfg = nullptr;
  shader->idom_analysis = {shader, nullptr};
  shader->stage = nir->info.stage;
  shader->debug_enabled = debug_enabled;
  // Null arrays with capacity 0 send the first allocation through the growth path, where realloc
  // of null acts as malloc.
  shader->alloc = {};
  shader->failed = false;
  shader->fail_message = nullptr;
}

namespace {

void drop_idom(pav_backend_shader *shader) {
  if (shader->idom_analysis.object) {
    pav_idom_tree_destroy(shader->idom_analysis.object);
    // The destroy call frees only the parents array; the tree itself came from new.
    delete shader->idom_analysis.object;
    shader->idom_analysis.object = nullptr;
  }
}

} // namespace

void pav_backend_shader_dtor(pav_backend_shader *shader) {
  free(shader->alloc.sizes);
  free(shader->alloc.offsets);
  // Clearing the pointers makes a repeated call harmless.
  shader->alloc = {};
  drop_idom(shader);
}

void pav_backend_shader_drop_analyses(pav_backend_shader *shader, pav_analysis_mask mask) {
  // A pass that changed the program leaves its blocks' ips up to date.
  pav_cfg_settle_ips(shader->cfg);
  // Instruction-only changes (mask 0x7) keep the tree, since dominance depends on blocks and edges
  // alone.
  if (mask & PAV_ANALYSIS_BLOCKS)
    drop_idom(shader);
}

void pav_backend_shader_vfail(pav_backend_shader *shader, const char *prefix, const char *format,
                              va_list args) {
  // The first failure explains the compile; whatever fails after it follows from it.
  if (shader->failed)
    return;
  shader->failed = true;
  char *message = memctx_vasprintf(shader->mem_ctx, format, args);
  shader->fail_message = memctx_asprintf(shader->mem_ctx, "%s%s compile failed: %s\n", prefix,
                                         glsl_stage_short_name(shader->stage),
                                         message ? message : "");
  memctx_free(message);
  // The message is null if its allocation failed, so failed is the flag that decides whether the
  // compile failed.
  if (shader->debug_enabled && shader->fail_message)
    fputs(shader->fail_message, stderr);
}

void pav_backend_shader_dump_insns(pav_backend_shader *shader, FILE *stream) {
  korva_debug_init_once();
  const bool numbered = !korva_debug_flag_test(KORVA_DEBUG_OPTIMIZER);
  // Counted by position across all blocks, not taken from start_ip, so ips that still lag cannot
  // skew the numbers.
  int index = 0;
  auto dump_list = [&](const nir_seq_list *list) {
    for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      if (numbered)
        fprintf(stream, "%4d: ", index);
      index++;
      shader->dump_insn(static_cast<pav_ir_insn *>(l), stream);
    }
  };
  if (shader->cfg) {
    for (int32_t b = 0; b < shader->cfg->num_blocks; b++)
      dump_list(&shader->cfg->blocks[b]->instructions);
  } else {
    dump_list(&shader->instructions);
  }
}

void pav_backend_shader_dump_to_path(pav_backend_shader *shader, const char *path) {
  FILE *file = nullptr;
  // A process whose real and effective ids differ writes nowhere the caller's path names. The
  // file is opened without following a link or waiting on a FIFO, and only a regular file
  // (existing or new) is written; anything else sends the dump to standard error.
  if (path && pav_process_ids_agree()) {
    off_t size;
    int fd = pav_open_regular_file(path, O_WRONLY | O_CREAT, 0644, &size);
    // Emptying the file here rather than with O_TRUNC leaves a non-regular file untouched, and no
    // tail of a longer old dump survives.
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
      close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      file = fdopen(fd, "w");
      // Only a successful fdopen hands the descriptor over to fclose.
      if (!file)
        close(fd);
    }
  }
  shader->dump_insns(file ? file : stderr);
  if (file)
    fclose(file);
}

void pav_backend_shader_ensure_cfg(pav_backend_shader *shader) {
  if (shader->cfg)
    return;
  pav_cfg *cfg = (pav_cfg *)memctx_zalloc(shader->mem_ctx, sizeof(pav_cfg));
  if (!cfg)
    util_alloc_abort("control-flow graph");
  // The blocks live in a separate context without a parent, so freeing mem_ctx reaches them only
  // through this destructor.
  memctx_set_destructor(cfg, [](void *block) { pav_cfg_destroy(static_cast<pav_cfg *>(block)); });
  pav_cfg_build(cfg, shader, &shader->instructions);
  shader->cfg = cfg;
}

const pav_idom_tree *pav_backend_shader_idom(pav_backend_shader *shader) {
  if (!shader->idom_analysis.object) {
    pav_idom_tree *tree = new pav_idom_tree;
    pav_idom_tree_init(tree, shader);
    shader->idom_analysis.object = tree;
  }
  return shader->idom_analysis.object;
}

// Works in place and keeps the length: "a/../b" becomes "a____b", while a single dot, as in
// "v1.2", stays.
void pav_dump_name_make_safe(char *name) {
  for (char *c = name; *c; c++) {
    if (*c == '/' || *c == '\\')
      *c = '_';
    else if (c[0] == '.' && c[1] == '.')
      c[0] = c[1] = '_';
  }
}
