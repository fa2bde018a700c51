// The annotated-disassembly record: its group list, annotation, error insertion and the dump.
#include "korva/backend/isa/pav_disasm_info.h"

#include <cstring>

#include "compiler/ir/nir_print.h"
#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/devinfo/korva_debug.h"
#include "util/mem/memctx.h"

pav_disasm_info *pav_disasm_info_create(const pav_isa_info *isa, const pav_cfg *cfg) {
  pav_disasm_info *info = (pav_disasm_info *)memctx_zalloc(nullptr, sizeof(pav_disasm_info));
  if (!info)
    return nullptr;
  info->isa = isa;
  info->cfg = cfg;
  return info;
}

pav_disasm_group *pav_disasm_info_new_group(pav_disasm_info *info, uint32_t offset) {
  pav_disasm_group *g = (pav_disasm_group *)memctx_zalloc(info, sizeof(pav_disasm_group));
  if (!g)
    return nullptr;
  g->offset = offset;
  g->prev = info->last;
  if (info->last)
    info->last->next = g;
  else
    info->first = g;
  info->last = g;
  return g;
}

void pav_disasm_info_annotate(pav_disasm_info *info, const pav_ir_insn *insn, uint32_t offset) {
  pav_disasm_group *g;
  if (info->use_tail && info->last) {
    info->use_tail = false;
    g = info->last;
  } else {
    g = pav_disasm_info_new_group(info, offset);
    if (!g)
      return;
  }
  korva_debug_init_once();
  if (korva_debug_flag_test(KORVA_DEBUG_ANN)) {
    g->ir = insn->annotation_ir;
    g->annotation = insn->annotation;
  }
  const pav_bblock *block = nullptr;
  if (info->cfg && info->cur_block < info->cfg->num_blocks)
    block = info->cfg->blocks[info->cur_block];
  if (block && pav_bblock_first_insn(block) == insn)
    g->block_start = block;
  if (info->isa->devinfo->ver >= 6 && insn->opcode == PAV_OPCODE_DO)
    info->use_tail = true;
  if (block && pav_bblock_last_insn(block) == insn) {
    g->block_end = block;
    info->cur_block++;
  }
}

void pav_disasm_insert_error(pav_disasm_info *info, uint32_t offset, uint32_t size, const char *text) {
  for (pav_disasm_group *g = info->first; g && g->next; g = g->next) {
    pav_disasm_group *next = g->next;
    if (next->offset <= offset)
      continue;
    if (offset + size != next->offset) {
      pav_disasm_group *copy = (pav_disasm_group *)memctx_zalloc(info, sizeof(pav_disasm_group));
      if (!copy)
        return;
      *copy = *g;
      copy->offset = offset + size;
      copy->block_start = nullptr;
      copy->prev = g;
      copy->next = next;
      next->prev = copy;
      g->next = copy;
      g->error = nullptr;
      g->error_length = 0;
      g->block_end = nullptr;
    }
    if (g->error) {
      memctx_strcat(&g->error, text);
    } else {
      g->error = memctx_strdup(info, text);
    }
    g->error_length = g->error ? uint32_t(strlen(g->error)) : 0;
    return;
  }
}

void pav_disasm_dump_annotated(const void *program, uint32_t start, uint32_t end, pav_disasm_info *info,
                               const unsigned *block_cycles, FILE *file) {
  void *tmp = memctx_create(nullptr);
  pav_disasm_label *labels = pav_disasm_labels(info->isa, program, start, end, tmp);
  const nir_insn *last_ir = nullptr;
  const char *last_annotation = nullptr;
  for (pav_disasm_group *g = info->first; g && g->next; g = g->next) {
    uint32_t from = g->offset, to = g->next->offset;
    if (g->block_start) {
      fprintf(file, "   START B%d", g->block_start->num);
      for (const pav_bblock_link *l = pav_bblock_first_link(&g->block_start->parents); l;
           l = pav_bblock_next_link(l))
        fprintf(file, " <-B%d", l->block->num);
      if (block_cycles)
        fprintf(file, " (%u cycles)", block_cycles[g->block_start->num]);
      fprintf(file, "\n");
    }
    if (g->ir && g->ir != last_ir) {
      fprintf(file, "   ");
      nir_print_one_instr(const_cast<nir_insn *>(g->ir), file);
      fprintf(file, "\n");
    }
    last_ir = g->ir;
    if (g->annotation && g->annotation != last_annotation)
      fprintf(file, "   %s\n", g->annotation);
    last_annotation = g->annotation;
    pav_disasm_range(info->isa, program, from, to, labels, file);
    if (g->error)
      fputs(g->error, file);
    if (g->block_end) {
      fprintf(file, "   END B%d", g->block_end->num);
      for (const pav_bblock_link *l = pav_bblock_first_link(&g->block_end->children); l;
           l = pav_bblock_next_link(l))
        fprintf(file, " ->B%d", l->block->num);
      fprintf(file, "\n");
    }
  }
  fprintf(file, "\n");
  memctx_free(tmp);
}
