// The annotated-disassembly record: creation and its group list.
#include "korva/backend/pav_disasm_info.h"

#include "util/memctx.h"

pav_disasm_info *pav_disasm_info_create(const pav_isa_info *isa, const pav_cfg *cfg) {
  pav_disasm_info *info = (pav_disasm_info *)memctx_zalloc(nullptr, sizeof(pav_disasm_info));
  if (!info)
    return nullptr;
  info->isa = isa;
  info->cfg = cfg;
  return info;
}

// A failed allocation leaves the list untouched. Zeroed memory gives the new group a null next, so
// it is a valid tail as it stands. Groups keep call order: offset is not compared with the
// previous group's.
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
