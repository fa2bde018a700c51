// The KORVA_GPU_TRACEPOINT enable mask and the hand-written tracepoint printers (blit-engine
// operations and stalls).
#include "korva/devinfo/korva_tracepoints.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "util/os/env.h"
#include "util/threads/threads.h"

// Holds the mask that decides which tracepoint categories are recorded, and turns blit and stall
// payloads into text or JSON. The mask starts at the default and is replaced once from the
// environment by korva_tracepoints_init_once. The blit printers resolve operation, pipeline and
// format numbers through a lookup record that the driver installs separately, and fall back to
// decimal text without it. Text and JSON variants share the name lookup and the stall wording, so
// both outputs agree.
uint64_t korva_gpu_tracepoint_mask = KORVA_GPU_TRACEPOINT_DEFAULT;

namespace {

once_flag mask_once = ONCE_FLAG_INIT;

void compute_mask(void)
{
  korva_gpu_tracepoint_mask = util_parse_enable_list(util_env_get("KORVA_GPU_TRACEPOINT"),
                                                     KORVA_GPU_TRACEPOINT_DEFAULT, korva_gpu_tracepoint_names);
}

// The installed record itself, not a copy; null until the driver hands one over. It is written
// with release and read with acquire order, so a printer on another thread that sees the pointer
// also sees the record's contents.
const korva_tp_name_lookups *name_lookups;

constexpr size_t format_prefix_length = 11; // "QSF_FORMAT_"

// The name the lookup gives, or the value in decimal (written to buf) when there is none.
const char *name_or_number(const char *(*lookup)(uint32_t), uint32_t value, char (&buf)[16])
{
  const char *name = lookup ? lookup(value) : nullptr;
  if (name)
    return name;
  // Sixteen bytes hold the longest value, 4294967295, with its terminator.
  snprintf(buf, sizeof(buf), "%u", value);
  return buf;
}

// The four name pointers may point into bufs, so the record must outlive their use and must not be
// copied. There is a buffer per name because one line may have to print four numbers.
struct blorp_names {
  char bufs[4][16];
  const char *op, *pipeline, *dst, *src;
};

const char *format_text(const korva_tp_name_lookups *l, uint32_t format, char (&buf)[16])
{
  const char *name = name_or_number(l ? l->format_name : nullptr, format, buf);
  // The pointer comparison tells a looked-up name from the decimal text in buf. QSF_FORMAT_X comes
  // back as X, a pointer into the looked-up string.
  if (name != buf && strncmp(name, "QSF_FORMAT_", format_prefix_length) == 0)
    return name + format_prefix_length;
  return name;
}

void find_blorp_names(const korva_tp_payload_blorp *p, blorp_names *n)
{
  // Loaded once, so that the four names come from the same record even if it is exchanged
  // meanwhile.
  const korva_tp_name_lookups *l = __atomic_load_n(&name_lookups, __ATOMIC_ACQUIRE);
  n->op = name_or_number(l ? l->blorp_op_name : nullptr, p->op, n->bufs[0]);
  n->pipeline = name_or_number(l ? l->blorp_shader_pipeline_name : nullptr, p->shader_pipe, n->bufs[1]);
  n->dst = format_text(l, p->dst_fmt, n->bufs[2]);
  n->src = format_text(l, p->src_fmt, n->bufs[3]);
}

// "+flag" for each stall flag that is set, " : ", the main reason ("unknown" without one) and
// "; reason" for each further reason.
void print_stall(FILE *stream, const korva_tp_payload_stall *p)
{
  for (uint32_t bit = 0; bit < KORVA_TP_STALL_FLAG_COUNT; bit++) {
    if (p->flags & (1u << bit))
      fputs(korva_tp_stall_flag_names[bit], stream);
  }
  fputs(" : ", stream);
  fputs(p->reason ? p->reason : "unknown", stream);
  for (const char *further : {p->reason1, p->reason2, p->reason3}) {
    if (further)
      fprintf(stream, "; %s", further);
  }
}

} // namespace

void korva_tracepoints_init_once(void)
{
  call_once(&mask_once, compute_mask);
}

void korva_tp_set_name_lookups(const korva_tp_name_lookups *lookups)
{
  __atomic_store_n(&name_lookups, lookups, __ATOMIC_RELEASE);
}

void korva_tp_print_blorp_text(FILE *stream, const void *payload, const void *)
{
  auto *p = (const korva_tp_payload_blorp *)payload;
  blorp_names n;
  find_blorp_names(p, &n);
  fprintf(stream,
          "op=%s, width=%u, height=%u, samples=%u, shader_pipe=%s, dst_fmt=%s, src_fmt=%s, predicated=%hhu, \n",
          n.op, p->width, p->height, p->samples, n.pipeline, n.dst, n.src, p->predicated);
}

void korva_tp_print_blorp_json(FILE *stream, const void *payload, const void *)
{
  auto *p = (const korva_tp_payload_blorp *)payload;
  blorp_names n;
  find_blorp_names(p, &n);
  fprintf(stream,
          "\"op\": \"%s\", \"width\": \"%u\", \"height\": \"%u\", \"samples\": \"%u\", \"shader_pipe\": \"%s\", "
          "\"dst_fmt\": \"%s\", \"src_fmt\": \"%s\", \"predicated\": \"%hhu\"",
          n.op, p->width, p->height, p->samples, n.pipeline, n.dst, n.src, p->predicated);
}

void korva_tp_print_stall_text(FILE *stream, const void *payload, const void *)
{
  print_stall(stream, (const korva_tp_payload_stall *)payload);
  fputs("\n", stream);
}

void korva_tp_print_stall_json(FILE *stream, const void *payload, const void *)
{
  // The stall description becomes a single string member. print_stall writes no line end, which
  // would break the string; the text variant adds its own.
  fputs("\"unstructured\": \"", stream);
  print_stall(stream, (const korva_tp_payload_stall *)payload);
  fputs("\"", stream);
}
