// What the parts of the trace collector share among themselves.
#pragma once

#include "util/log/u_trace.h"

// Whether the collector's "traceq" queue has been started.
inline bool u_trace_queue_ready(const u_trace_collector *c)
{
  return c->queue.ring != nullptr;
}

// Whether the collector prints: it has an output and a format, and that output is not the trace
// file that was closed at process exit (a device torn down by a later exit handler must not
// write to it).
bool u_trace_printing(const u_trace_collector *c);

// Makes the zeroed indirect-data placeholder at least size bytes. False when it cannot.
bool u_trace_grow_placeholder(u_trace_collector *c, uint64_t size);

// A chunk's job cleanup: releases its flush data (when it was handed over with it), its log
// content and the chunk itself.
void u_trace_chunk_release(u_trace_flush_chunk *chunk);
