// The decoder context, the walk over a batch, command headers, accumulation mode and the
// following of batch-buffer starts.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "korva/decode/korva_decode.h"
#include "util/config/debug_options.h"
#include "util/containers/hash_set.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

namespace {

const util_flag_name_entry decode_flags[] = {
   {"color", KORVA_DECODE_COLOR},       {"full", KORVA_DECODE_FULL},
   {"offsets", KORVA_DECODE_OFFSETS},   {"floats", KORVA_DECODE_FLOATS},
   {"surfaces", KORVA_DECODE_SURFACES}, {"accumulate", KORVA_DECODE_ACCUMULATE},
   {"vb-data", KORVA_DECODE_VB_DATA},   {nullptr, 0},
};

// How many commands the batches that starts lead to may walk, all together, in one print of a
// batch.
constexpr uint32_t FOLLOWED_COMMANDS = 1u << 16;

// ANSI terminal sequences; RESET ends the colouring that the others begin.
const char RED[] = "\033[31m", RESET[] = "\033[0m", GREEN_HEADER[] = "\033[1;42m",
           BLUE_HEADER[] = "\033[0;44m\033[1;37m";

// An accumulated command: a copy of its latest instance, so that nothing points into batches
// that their owners recycle.
struct accumulated {
   korva_group *group;
   uint32_t n;
   // The array is really n dwords long: accumulate allocates the struct with room for all of them
   // behind it.
   uint32_t dw[1];
};

uint64_t mask_address(const korva_decode_ctx *ctx, uint64_t a)
{
   // Addresses may arrive sign-extended from bit 47, so the upper 16 bits are dropped to make both
   // sides of a comparison agree: 0xffff800000001000 becomes 0x800000001000.
   return ctx->spec && korva_spec_gen(ctx->spec) >= 0x800 ? a & 0xffffffffffffull : a;
}

const char *color(const korva_decode_ctx *ctx, const char *c)
{
   return (ctx->flags & KORVA_DECODE_COLOR) ? c : "";
}

// Opening and closing colours of a command's header line.
void header_colors(const korva_decode_ctx *ctx, const char *name, const char **open,
                   const char **close)
{
   if (!(ctx->flags & KORVA_DECODE_COLOR)) {
      *open = *close = "";
      return;
   }
   *close = RESET;
   const bool bb = strcmp(name, "MI_BATCH_BUFFER_START") == 0 || strcmp(name, "MI_BATCH_BUFFER_END") == 0;
   if (ctx->flags & KORVA_DECODE_FULL)
      *open = bb ? GREEN_HEADER : BLUE_HEADER;
   else
      *open = RESET;
}

// Null means the command has no decoder of its own; its fields are still printed, but no pointer
// is followed.
korva_decode_fn handler_for(const char *name)
{
   for (const korva_decode_handler &h : korva_decode_handler_table) {
      if (strcmp(h.name, name) == 0)
         return h.decode;
   }
   return nullptr;
}

// ctx->cmd_end must already be the end of the instance at p, because it bounds the field printing
// here and the iterators that decoders start through korva_decode_iter_command.
void print_fields_and_decode(korva_decode_ctx *ctx, korva_group *g, uint64_t addr, const uint32_t *p)
{
   korva_print_group_bounded(ctx->fp, g, addr, p, ctx->cmd_end, 0, ctx->flags & KORVA_DECODE_COLOR,
                             "    ", "");
   if (korva_decode_fn fn = handler_for(korva_group_name(g)))
      fn(ctx, p);
}

void print_header(korva_decode_ctx *ctx, korva_group *g, const uint32_t *p, uint64_t addr)
{
   const char *open, *close;
   header_colors(ctx, korva_group_name(g), &open, &close);
   // The walk passes address 0 unless KORVA_DECODE_OFFSETS is set, so the mark can appear only
   // with that flag.
   const char *mark = ctx->acthd && addr == ctx->acthd ? " (ACTHD)" : "";
   fprintf(ctx->fp, "%s0x%08llx%s:  0x%08x:  %-80s%s\n", open, (unsigned long long)addr, mark, p[0],
           korva_group_name(g), close);
   if (ctx->flags & KORVA_DECODE_FULL)
      print_fields_and_decode(ctx, g, addr, p);
}

void free_accumulated(util_hashmap_entry *e)
{
   free(e->data);
}

// Records the command's instance (at most the dwords the batch really holds) for accumulation.
void accumulate(korva_decode_ctx *ctx, korva_group *g, const uint32_t *p, uint32_t n)
{
   // The new copy is made before the old one is released, so when memory runs out the previous
   // instance stays in the table.
   accumulated *a = static_cast<accumulated *>(malloc(sizeof(accumulated) + 4 * (size_t)n));
   if (!a)
      return;
   a->group = g;
   a->n = n;
   memcpy(a->dw, p, 4 * (size_t)n);
   // The key is the group itself, so a later instance of the same command replaces the earlier one
   // and the table holds one entry per kind of command.
   if (util_hashmap_entry *old = util_hashmap_search(ctx->commands, g)) {
      free(old->data);
      old->data = a;
      return;
   }
   // The table did not take the copy, so it has to be freed here.
   if (!util_hashmap_insert(ctx->commands, g, a))
      free(a);
}

void print_accumulated(korva_decode_ctx *ctx)
{
   std::vector<accumulated *> entries;
   util_hashmap_foreach(ctx->commands, e)
      entries.push_back(static_cast<accumulated *>(e->data));
   // The table is keyed by pointers, whose order can differ from run to run; sorting by name keeps
   // the output comparable.
   std::sort(entries.begin(), entries.end(), [](const accumulated *a, const accumulated *b) {
      return strcmp(korva_group_name(a->group), korva_group_name(b->group)) < 0;
   });
   fprintf(ctx->fp, "----\n");
   const uint32_t *saved_end = ctx->cmd_end;
   // Entries stay in the table after printing, so state set once shows up again at each later draw
   // until a newer instance replaces it.
   for (accumulated *a : entries) {
      const char *open, *close;
      header_colors(ctx, korva_group_name(a->group), &open, &close);
      fprintf(ctx->fp, "%s0x%08llx:  0x%08x:  %-80s%s\n", open, 0ull, a->dw[0],
              korva_group_name(a->group), close);
      if (ctx->flags & KORVA_DECODE_FULL) {
         // The bound has to move to the copy, since the dwords printed now live there and not in
         // the batch. The batch's own bound is put back after the loop.
         ctx->cmd_end = a->dw + a->n;
         print_fields_and_decode(ctx, a->group, 0, a->dw);
      }
   }
   ctx->cmd_end = saved_end;
}

// These commands make accumulation mode print everything gathered so far.
bool is_draw_or_dispatch(const char *name)
{
   static const char *const names[] = {"3DPRIMITIVE", "3DPRIMITIVE_EXTENDED", "GPGPU_WALKER",
                                       "3DSTATE_WM_HZ_OP", "COMPUTE_WALKER"};
   for (const char *n : names) {
      if (strcmp(n, name) == 0)
         return true;
   }
   return false;
}

void print_jump_cap(korva_decode_ctx *ctx, uint64_t addr)
{
   fprintf(ctx->fp, "%s0x%08llx: Max batch buffer jumps exceeded%s\n", color(ctx, RED),
           (unsigned long long)addr, color(ctx, RESET));
}

// Follows an MI_BATCH_BUFFER_START; returns whether the walk of the current batch goes on.
bool batch_start(korva_decode_ctx *ctx, korva_group *g, const uint32_t *p, bool from_ring)
{
   uint64_t address = 0;
   bool second_level = false, ppgtt = false, predicated = false;
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   (void)g;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Batch Buffer Start Address") == 0)
         address = it.raw_value;
      else if (strcmp(it.name, "Second Level Batch Buffer") == 0)
         second_level = it.raw_value != 0;
      else if (strcmp(it.name, "Address Space Indicator") == 0)
         ppgtt = it.raw_value != 0;
      else if (strcmp(it.name, "Predication Enable") == 0)
         predicated = it.raw_value != 0;
   }
   // The batch alone does not tell whether a predicated start is taken, so it is not followed and
   // the walk goes on with the next command.
   if (predicated)
      return true;
   address = mask_address(ctx, address);
   korva_decode_bo bo = ctx->get_bo(ctx->user_data, ppgtt, address);
   bo.addr = mask_address(ctx, bo.addr);
   // The address must lie inside what the lookup returned; past its end there is nothing to
   // print (and the remaining size would underflow).
   if (!bo.map || address < bo.addr || address - bo.addr >= bo.size) {
      fprintf(ctx->fp, "Secondary batch at 0x%08llx unavailable\n", (unsigned long long)address);
   } else {
      const uint32_t skip = (uint32_t)(address - bo.addr);
      const uint32_t *next = reinterpret_cast<const uint32_t *>(static_cast<const char *>(bo.map) + skip);
      const uint32_t *saved_end = ctx->cmd_end;
      // The nested walk is never treated as coming from the ring, so a first-level start inside it
      // ends that walk. It also leaves cmd_end null, which is why the caller's bound is saved
      // around it.
      korva_decode_print_batch(ctx, next, bo.size - skip, address, false);
      ctx->cmd_end = saved_end;
   }
   // A second-level start works like a call: the walk resumes behind it. A first-level start is a
   // jump, so what follows it in this batch is not reached, except in the ring, where execution
   // continues after the batch. The answer is the same when the target was unavailable.
   return second_level || from_ring;
}

// Runs for each recognised command, whatever the filters and flags say, so hiding a command from
// the output does not hide it from these handlers.
void state_tracking(korva_decode_ctx *ctx, korva_group *g, const uint32_t *p)
{
   for (const korva_decode_handler &h : korva_decode_state_table) {
      if (strcmp(h.name, korva_group_name(g)) == 0)
         h.decode(ctx, p);
   }
}

} // namespace

bool korva_decode_ctx_init(korva_decode_ctx *ctx, const korva_device_info *devinfo, FILE *fp,
                           uint64_t flags, const char *xml_path,
                           korva_decode_bo (*get_bo)(void *, bool, uint64_t),
                           unsigned (*get_state_size)(void *, uint64_t, uint64_t), void *user_data)
{
   // Clears everything without freeing, so a context in use must go through
   // korva_decode_ctx_finish first. Fields not set below start as zero or null, among them depth,
   // the base addresses, cmd_end and isa_ops.
   memset(ctx, 0, sizeof(*ctx));
   ctx->devinfo = *devinfo;
   ctx->get_bo = get_bo;
   ctx->get_state_size = get_state_size;
   ctx->user_data = user_data;
   ctx->fp = fp;
   ctx->flags = (uint32_t)util_parse_enable_list(getenv("KORVA_DECODE"), flags, decode_flags);
   ctx->max_vbo_decoded_lines = -1;
   ctx->engine = 0;
   ctx->spec = xml_path ? korva_spec_load_from_dir(devinfo, xml_path) : korva_spec_load_embedded(devinfo);
   ctx->commands = util_hashmap_create_pointer_keyed(nullptr);
   ctx->stats = util_hashmap_create(nullptr, util_xxh32_string, util_string_key_equal);
   // Without this variable the set stays null and every command is printed. Set but empty, it
   // gives an empty set, which matches no command.
   if (const char *filters = getenv("KORVA_DECODE_FILTERS")) {
      ctx->filters = util_hashset_create(nullptr, util_xxh32_string, util_string_key_equal);
      const char *s = filters;
      while (ctx->filters && *s) {
         const char *comma = strchr(s, ',');
         const size_t len = comma ? (size_t)(comma - s) : strlen(s);
         // The names are allocated under the set, so the memctx_free of the set in
         // korva_decode_ctx_finish releases them too.
         if (char *name = memctx_strndup(ctx->filters, s, (uint32_t)len))
            util_hashset_add(ctx->filters, name);
         if (!comma)
            break;
         // After a trailing comma s points at the terminator and the loop ends without adding an
         // empty name.
         s = comma + 1;
      }
   }
   // On false, whatever was created stays in the context for korva_decode_ctx_finish to free. A
   // missing filter set is no failure; it only means no filtering.
   return ctx->spec && ctx->commands && ctx->stats;
}

bool korva_decode_ctx_init_with_isa(korva_decode_ctx *ctx, const void *isa,
                                    const korva_device_info *devinfo, FILE *fp, uint64_t flags,
                                    const char *xml_path,
                                    korva_decode_bo (*get_bo)(void *, bool, uint64_t),
                                    unsigned (*get_state_size)(void *, uint64_t, uint64_t),
                                    void *user_data)
{
   // This has to come first, because it zeroes the whole context and would wipe isa and
   // disassemble. isa_ops remains null, and until it is set korva_decode_disasm_referenced prints
   // only a program's size and address.
   const bool ok = korva_decode_ctx_init(ctx, devinfo, fp, flags, xml_path, get_bo, get_state_size, user_data);
   ctx->isa = isa;
   ctx->disassemble = korva_decode_disasm_referenced;
   return ok;
}

void korva_decode_ctx_finish(korva_decode_ctx *ctx)
{
   if (ctx->commands)
      util_hashmap_destroy(ctx->commands, free_accumulated);
   if (ctx->stats)
      util_hashmap_destroy(ctx->stats, nullptr);
   memctx_free(ctx->filters);
   korva_spec_destroy(ctx->spec);
   // With spec null, a later korva_decode_print_batch returns at once instead of using freed
   // descriptions.
   ctx->commands = nullptr;
   ctx->stats = nullptr;
   ctx->filters = nullptr;
   ctx->spec = nullptr;
}

void korva_decode_ctx_reset_stats(korva_decode_ctx *ctx)
{
   if (ctx->stats)
      util_hashmap_clear(ctx->stats, nullptr);
}

// Returns the buffer moved forward to begin at addr: for a buffer at 0x1000 of size 0x100 and
// address 0x1040, the result starts at 0x1040 with 0xc0 bytes left. Callers must test map, since
// the lookup's size is passed on unchanged when map is null.
korva_decode_bo korva_decode_get_bo(korva_decode_ctx *ctx, bool ppgtt, uint64_t addr)
{
   addr = mask_address(ctx, addr);
   korva_decode_bo bo = ctx->get_bo(ctx->user_data, ppgtt, addr);
   bo.addr = mask_address(ctx, bo.addr);
   if (bo.map) {
      if (addr < bo.addr || addr - bo.addr >= bo.size) {
         // The lookup gave a buffer that does not hold the address: nothing is available there.
         bo.map = nullptr;
         bo.size = 0;
         return bo;
      }
      // The check above leaves a distance smaller than bo.size, so it fits 32 bits and the
      // subtraction below leaves at least one byte.
      const uint32_t skip = (uint32_t)(addr - bo.addr);
      bo.map = static_cast<const char *>(bo.map) + skip;
      bo.size -= skip;
      bo.addr = addr;
   }
   return bo;
}

void korva_decode_iter_command(korva_decode_ctx *ctx, korva_field_iter *it, const uint32_t *p)
{
   korva_group *g = korva_spec_find_instruction(ctx->spec, ctx->engine, p);
   korva_field_iter_init(it, g, p, 0, false);
   // Outside a command being walked cmd_end is null, and then only the instance's own length
   // limits the iterator.
   if (ctx->cmd_end)
      korva_field_iter_limit(it, ctx->cmd_end);
}

void korva_decode_print_batch(korva_decode_ctx *ctx, const uint32_t *batch, uint32_t batch_size,
                              uint64_t batch_addr, bool from_ring)
{
   if (!ctx->spec)
      return;
   const bool offsets = ctx->flags & KORVA_DECODE_OFFSETS;
   // Only the outermost call refills the budget, so all nested batches draw on the same one.
   if (ctx->depth == 0)
      ctx->followed_left = FOLLOWED_COMMANDS;
   // Both limits are needed: the depth stops a batch that starts itself, and the budget stops wide
   // trees of starts that stay shallow. Returning before the increment keeps depth balanced.
   if (ctx->depth >= 100 || (ctx->depth > 0 && ctx->followed_left == 0)) {
      print_jump_cap(ctx, offsets ? batch_addr : 0);
      return;
   }
   ctx->depth++;
   // The size is in bytes and a trailing partial dword is ignored: 10 bytes are walked as 2
   // dwords.
   const uint32_t *end = batch + batch_size / 4;
   for (const uint32_t *p = batch; p < end;) {
      const uint64_t addr = offsets ? batch_addr + 4ull * (uint64_t)(p - batch) : 0;
      // At depth 1 the walk is over the caller's own batch, which its size already bounds, so
      // those commands cost nothing.
      if (ctx->depth > 1) {
         if (ctx->followed_left == 0) {
            print_jump_cap(ctx, addr);
            break;
         }
         ctx->followed_left--;
      }
      korva_group *g = korva_spec_find_instruction(ctx->spec, ctx->engine, p);
      const int length = korva_group_length(g, p);
      const uint32_t avail = (uint32_t)(end - p);
      // A length below 1 counts as one dword; otherwise p would not advance and the loop would
      // never end.
      const uint32_t step = length >= 1 ? (uint32_t)length : 1;
      if (!g) {
         fprintf(ctx->fp, "%s0x%08llx: unknown instruction %08x%s\n", color(ctx, RED),
                 (unsigned long long)addr, p[0], color(ctx, RESET));
         for (uint32_t i = 1; i < step && i < avail; i++)
            fprintf(ctx->fp, "%s0x%08llx: -- %08x%s\n", color(ctx, RED),
                    (unsigned long long)(addr + 4 * i), p[i], color(ctx, RESET));
         if (step > avail)
            fprintf(ctx->fp, "%s0x%08llx: -- cut: %u of %u dwords lie past the end of the batch%s\n",
                    color(ctx, RED), (unsigned long long)addr, step - avail, step, color(ctx, RESET));
         p += std::min(step, avail);
         continue;
      }
      const char *name = korva_group_name(g);
      // Set before anything decodes the command. If it claims 6 dwords and 4 remain, the bound is
      // p + 4, and the cut is reported after the printing.
      ctx->cmd_end = p + std::min(step, avail);
      if (ctx->flags & KORVA_DECODE_ACCUMULATE) {
         // The command is recorded before the draw test, so a draw appears in its own listing.
         // Filters are not consulted in this mode.
         accumulate(ctx, g, p, std::min(step, avail));
         if (is_draw_or_dispatch(name))
            print_accumulated(ctx);
      } else if (!ctx->filters || util_hashset_search(ctx->filters, name)) {
         print_header(ctx, g, p, addr);
      }
      if (step > avail)
         fprintf(ctx->fp, "%s0x%08llx: -- cut: %s has %u of its %u dwords in the batch%s\n",
                 color(ctx, RED), (unsigned long long)addr, name, avail, step, color(ctx, RESET));
      // Comes after the printing, so a command's own decoder still sees the state from before it,
      // and ahead of following a start, so the nested batch sees the updated state.
      state_tracking(ctx, g, p);
      if (strcmp(name, "MI_BATCH_BUFFER_START") == 0) {
         if (!batch_start(ctx, g, p, from_ring))
            break;
      } else if (strcmp(name, "MI_BATCH_BUFFER_END") == 0) {
         break;
      }
      p += std::min(step, avail);
   }
   // The bound points into a batch that may be recycled after this call, so it is not left behind;
   // batch_start restores the outer one.
   ctx->cmd_end = nullptr;
   ctx->depth--;
}

void korva_decode_disasm_referenced(korva_decode_ctx *ctx, uint32_t ksp, const char *short_name,
                                    const char *name)
{
   // ksp is an offset from the instruction base, not a full address. The buffer returned begins at
   // the program, which is why the search for its end starts at 0.
   korva_decode_bo bo = korva_decode_get_bo(ctx, true, ctx->instruction_base + ksp);
   if (!bo.map)
      return;
   fprintf(ctx->fp, "\nReferenced %s:\n", name);
   if (!ctx->isa_ops) {
      fprintf(ctx->fp, "(no disassembler: %u bytes at 0x%08llx)\n", bo.size, (unsigned long long)bo.addr);
      return;
   }
   // The program ends where the back end finds its end, never past the buffer.
   uint32_t end = ctx->isa_ops->find_end(ctx->isa, bo.map, 0, bo.size);
   if (end > bo.size)
      end = bo.size;
   ctx->isa_ops->disassemble(ctx->isa, ctx->fp, bo.map, 0, end);
   // The callback is optional and receives only the bytes up to the end found, not the rest of the
   // buffer. It is not reached when isa_ops is null.
   if (ctx->shader_binary)
      ctx->shader_binary(ctx->user_data, short_name, bo.addr, bo.map, end);
}
