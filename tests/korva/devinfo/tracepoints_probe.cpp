// A helper program for the tracepoint tests, for what is read from the environment once per
// process.
//
//   tracepoints_probe mask    prints the KORVA_GPU_TRACEPOINT enable mask in hexadecimal
//   tracepoints_probe trace   records every tracepoint into a command buffer, flushes it through
//                             the trace data source as the driver's submission and frame end do,
//                             and lets the collector print it (ZORN_GPU_TRACES, ZORN_GPU_TRACEFILE)
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "../../util/log/u_trace_test_driver.h"
#include "korva/devinfo/korva_tracepoints.h"

namespace {

using u_trace_test::cmdbuf;

// Null means the op has no name: entries 2 and 3 of the table, and anything from 5 up, which the
// bounds check keeps from reading past the array. The second blorp in record_everything passes op
// 2 to reach this case.
const char *op_name(uint32_t op)
{
  static const char *const names[] = {"BLIT", "COPY", nullptr, nullptr, "CCS_COLOR_CLEAR"};
  return op < 5 ? names[op] : nullptr;
}

const char *pipeline_name(uint32_t pipeline)
{
  return pipeline == 0 ? "render" : pipeline == 1 ? "compute" : nullptr;
}

const char *format_name(uint32_t format)
{
  return format == 199 ? "QSF_FORMAT_R8G8B8A8_UNORM" : format == 0 ? "QSF_FORMAT_R32G32B32A32_FLOAT" : nullptr;
}

// The initializers are positional, and all three functions share one signature, so the compiler
// would not notice a swapped pair.
const korva_tp_name_lookups lookups = {op_name, pipeline_name, format_name};

// The driver's bits are the stall flags shifted up by four.
uint32_t convert_stall(uint32_t driver_bits)
{
  // For example, the 0x10010 passed by record_everything becomes 0x1001, the two bits printed as
  // depth_flush and cs_stall.
  return driver_bits >> 4;
}

// Every begin is followed directly by its own end, except for the command buffer, which encloses
// the rest, and the render pass, which is never ended. The hashes and counts are distinctive
// values that the expected output repeats, so changing one means changing the tests too.
void record_everything(u_trace_log *log, uint32_t on, u_trace_test::buffer *counts)
{
  korva_tp_emit_begin_cmd_buffer(log, on);
  korva_tp_emit_begin_render_pass(log, on);
  korva_tp_emit_begin_draw(log, on);
  korva_tp_emit_end_draw(log, on, 3, 0x1111, 0x2222);
  korva_tp_emit_begin_draw_multi(log, on);
  korva_tp_emit_end_draw_multi(log, on, 4, 0x1111, 0x2222);
  korva_tp_emit_begin_draw_indexed(log, on);
  korva_tp_emit_end_draw_indexed(log, on, 36, 0x3333, 0x4444);
  korva_tp_emit_begin_draw_indexed_multi(log, on);
  korva_tp_emit_end_draw_indexed_multi(log, on, 2, 0x3333, 0x4444);
  korva_tp_emit_begin_draw_indirect_byte_count(log, on);
  korva_tp_emit_end_draw_indirect_byte_count(log, on, 5, 0x5555, 0x6666);
  korva_tp_emit_begin_draw_indirect(log, on);
  korva_tp_emit_end_draw_indirect(log, on, 7, 0x5555, 0x6666);
  korva_tp_emit_begin_draw_indexed_indirect(log, on);
  korva_tp_emit_end_draw_indexed_indirect(log, on, 8, 0x5555, 0x6666);
  korva_tp_emit_begin_draw_indirect_count(log, on);
  korva_tp_emit_end_draw_indirect_count(log, on, counts, 0, 0x7777, 0x8888);
  korva_tp_emit_begin_draw_indexed_indirect_count(log, on);
  // Byte offset 4 selects the second 32-bit value in the buffer, 34, while the draw above reads 12
  // at offset 0.
  korva_tp_emit_end_draw_indexed_indirect_count(log, on, counts, 4, 0x7777, 0x8888);
  korva_tp_emit_begin_blorp(log, on);
  korva_tp_emit_end_blorp(log, on, 0, 256, 128, 1, 0, 199, 0, 0);
  korva_tp_emit_begin_blorp(log, on);
  korva_tp_emit_end_blorp(log, on, 2, 64, 64, 4, 1, 199, 1000, 1); // no op name, unknown format
  korva_tp_emit_begin_compute(log, on);
  korva_tp_emit_end_compute(log, on, 8, 4, 1, 0xabcdef0123456789ull);
  korva_tp_emit_begin_stall(log, on);
  korva_tp_emit_end_stall(log, on, 0x10010, convert_stall, "pipeline barrier", nullptr, nullptr, nullptr);
  korva_tp_emit_begin_stall(log, on);
  // Zero flags with nulls in the first and third places cover the printer's handling of absent
  // reasons.
  korva_tp_emit_end_stall(log, on, 0, convert_stall, nullptr, "image layout", nullptr, "query reset");
  korva_tp_emit_end_cmd_buffer(log, on, 0x5000a000ull, 1);
}

int run_trace()
{
  korva_tracepoints_init_once();
  korva_tp_set_name_lookups(&lookups);

  korva_device_info info;
  memset(&info, 0, sizeof(info));
  info.timestamp_frequency = 12500000;
  korva_ds_device ds;
  // This comes before the context setup below, which fills in the trace context embedded in ds.
  korva_ds_device_setup(&ds, &info, -1, 7, 1);

  u_trace_test::device dev;
  dev.frequency = info.timestamp_frequency;
  u_trace_context_setup(&ds.trace_context, &dev, 8, 4, u_trace_test::create_buffer, u_trace_test::delete_buffer,
                        u_trace_test::record_timestamp, u_trace_test::read_timestamp, u_trace_test::capture_data,
                        u_trace_test::get_data, u_trace_test::delete_flush_data);
  korva_ds_queue queue;
  korva_ds_queue_setup(&ds, &queue, "%s%u", "render", 0u);

  u_trace_test::buffer *counts = u_trace_test::make_buffer(16);
  const uint32_t draw_counts[] = {12, 34};
  memcpy(counts->map, draw_counts, sizeof(draw_counts));

  cmdbuf cb;
  cb.dev = &dev;
  u_trace_setup(&cb.log, &ds.trace_context);
  record_everything(&cb.log, ds.trace_context.enabled_flags, counts);
  // The scripted clock yields 1010, 1020 and so on up to 1640, which keeps the printed times
  // identical between runs. Ten ticks at 12.5 MHz are 800 ns. The values must be queued before the
  // command stream executes.
  for (uint64_t tick = 1; tick <= 64; tick++)
    dev.clock.push_back(1000 + tick * 10);
  u_trace_test::execute(&cb.cs);

  korva_ds_flush_data flush;
  korva_ds_trace_setup(&flush, &queue, nullptr, 1);
  // The flush comes after execution, so the timestamps and captured counts are already in memory
  // when the collector reads them.
  korva_ds_trace_flush(&queue, &cb.log, &flush, 0, true);
  korva_ds_process_flushed(&ds, true);
  // The device goes first, while the flush record, the log and the count buffer it may still refer
  // to exist.
  korva_ds_device_teardown(&ds);
  korva_ds_trace_teardown(&flush);
  u_trace_teardown(&cb.log);
  u_trace_test::free_buffer(counts);

  // Checked only after all teardown, when no buffer may be left and the single flush record must
  // have been deleted exactly once. A failure returns 1, and the test then shows this message.
  if (dev.buffers_live != 0 || dev.out_of_bounds != 0 || dev.deleted_flush_data.size() != 1) {
    fprintf(stderr, "buffers left %d, out of bounds %d, flush data deleted %zu\n", dev.buffers_live,
            dev.out_of_bounds, dev.deleted_flush_data.size());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv)
{
  // A missing argument becomes an empty command, which matches nothing and ends in status 2.
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "mask") {
    // The global mask is printed only after this call has applied the environment to it.
    korva_tracepoints_init_once();
    printf("0x%016" PRIx64 "\n", korva_gpu_tracepoint_mask);
    return 0;
  }
  if (cmd == "trace")
    return run_trace();
  return 2;
}
