/*
 * Loads arbitrary bytes as a description document and exercises what it defines: group lengths,
 * field walks at two buffer limits, and instruction lookup. The loaded spec is owned here until
 * destroyed; input that fails to load ends the run with 0.
 */
#include "spec_fuzz_target.h"

#include "korva/decode/korva_field_iter.h"
#include "korva/decode/korva_spec.h"
#include "util/containers/hash_table.h"

namespace {

void walk(korva_group *g, const uint32_t *dw, const uint32_t *end)
{
   korva_field_iter it;
   korva_field_iter_init(&it, g, dw, 0, true);
   korva_field_iter_limit(&it, end);
   int guard = 0;
   // The guard caps a walk at 99999 fields, so huge repeat counts cannot stall a run.
   while (korva_field_iter_next(&it) && ++guard < 100000) {
   }
}

} // namespace

int spec_fuzz_document(const uint8_t *data, size_t size)
{
   if (size > (1u << 20))
      return 0;
   korva_spec *spec = korva_spec_load_document(reinterpret_cast<const char *>(data), (uint32_t)size, nullptr);
   if (!spec)
      return 0;
   uint32_t dw[64];
   for (unsigned i = 0; i < 64; i++)
      dw[i] = 0x9e3779b9u * (i + 1) ^ (size > i ? data[i] : 0u);
   util_hashmap *tables[] = {spec->commands, spec->structs, spec->registers};
   for (util_hashmap *t : tables) {
      util_hashmap_foreach(t, e)
      {
         korva_group *g = static_cast<korva_group *>(e->data);
         (void)korva_group_length(g, dw);
         walk(g, dw, dw + 64);
         // With a one-dword limit, longer groups meet the end early.
         walk(g, dw, dw + 1);
      }
   }
   for (unsigned i = 0; i < 64; i++)
      (void)korva_spec_find_instruction(spec, i % 5, &dw[i]);
   korva_spec_destroy(spec);
   return 0;
}
