// The three output formats of the trace collector: text, CSV and JSON.
#include <inttypes.h>
#include <stdio.h>

#include "util/log/u_trace.h"

namespace {

void nothing(u_trace_collector *)
{
}

bool has_printers(const u_tracepoint *tp)
{
  return tp->print_text && tp->print_json;
}

// Text

void text_end_frame(u_trace_collector *c)
{
  fprintf(c->output, "END OF FRAME %u\n", c->frame);
}

void text_start_batch(u_trace_collector *c)
{
  fputs("+----- NS -----+ +-- \xce\x94 --+  +----- MSG -----\n", c->output);
}

void text_end_batch(u_trace_collector *c)
{
  fprintf(c->output, "ELAPSED: %" PRIu64 " ns\n", c->last_timestamp - c->first_timestamp);
}

void text_payload(u_trace_collector *c, const u_trace_event *event, const void *indirect)
{
  if (has_printers(event->tp))
    event->tp->print_text(c->output, u_trace_event_payload(event), indirect);
  else
    fputs("\n", c->output);
}

void text_event(u_trace_collector *c, const u_trace_event *event, uint64_t ts, int64_t delta, const void *indirect)
{
  const u_tracepoint *tp = event->tp;
  if (tp->nesting_mark == U_TRACE_NEST_CLOSE && c->depth > 0)
    c->depth--;
  fprintf(c->output, "%016" PRIu64 " %+9" PRId64 ": ", ts, delta);
  for (uint32_t i = 0; i < c->depth; i++)
    fputs("   ", c->output);
  fprintf(c->output, "%s ", tp->name);
  text_payload(c, event, indirect);
  if (tp->nesting_mark == U_TRACE_NEST_OPEN)
    c->depth++;
}

// CSV

void csv_start_output(u_trace_collector *c)
{
  fputs("frame,batch,time_ns,event,\n", c->output);
}

void csv_end_output(u_trace_collector *c)
{
  fputs("\n", c->output);
}

void csv_event(u_trace_collector *c, const u_trace_event *event, uint64_t ts, int64_t, const void *indirect)
{
  fprintf(c->output, "%u,%u,%" PRIu64 ",%s,", c->frame, c->batch, ts, event->tp->name);
  text_payload(c, event, indirect);
}

// JSON

void json_start_output(u_trace_collector *c)
{
  fputs("[\n", c->output);
}

void json_end_output(u_trace_collector *c)
{
  fputs("\n]", c->output);
}

void json_start_frame(u_trace_collector *c)
{
  // Frames are separated by position in the output, not by their numbers: the first frame
  // printed may have any number.
  if (c->any_frame_printed)
    fputs(",\n", c->output);
  fprintf(c->output, "{\n\"frame\": %u,\n", c->frame);
  fputs("\"batches\": [\n", c->output);
}

void json_end_frame(u_trace_collector *c)
{
  fputs("]\n}\n", c->output);
  fflush(c->output);
}

void json_start_batch(u_trace_collector *c)
{
  if (c->batch != 0)
    fputs(",\n", c->output);
  fputs("{\n\"events\": [\n", c->output);
}

void json_end_batch(u_trace_collector *c)
{
  fputs("],\n", c->output);
  fprintf(c->output, "\"duration_ns\": %" PRIu64 "\n", c->last_timestamp - c->first_timestamp);
  fputs("}\n", c->output);
}

void json_event(u_trace_collector *c, const u_trace_event *event, uint64_t ts, int64_t, const void *indirect)
{
  const u_tracepoint *tp = event->tp;
  if (c->event != 0)
    fputs(",\n", c->output);
  fprintf(c->output, "{\n\"event\": \"%s\",\n", tp->name);
  fprintf(c->output, "\"time_ns\": \"%016" PRIu64 "\",\n", ts);
  fputs("\"params\": {", c->output);
  if (has_printers(tp))
    tp->print_json(c->output, u_trace_event_payload(event), indirect);
  fputs("}\n}\n", c->output);
}

} // namespace

const u_trace_printer u_trace_printer_text = {
    nothing, nothing, nothing, text_end_frame, text_start_batch, text_end_batch, text_event,
};

const u_trace_printer u_trace_printer_csv = {
    csv_start_output, csv_end_output, nothing, nothing, nothing, nothing, csv_event,
};

const u_trace_printer u_trace_printer_json = {
    json_start_output, json_end_output, json_start_frame, json_end_frame,
    json_start_batch,  json_end_batch,  json_event,
};
