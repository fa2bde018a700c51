#!/usr/bin/env python3
"""Runs every benchmark program of a build with repetitions and prints one table of ratios.

Each row of the table compares one of the project's hot paths with its plain baseline measured by
the same program in the same run: ratio = baseline time / our time (above 1 means ours is faster),
from the medians of the repetitions. The machine may be loaded, so only the ratios count. A row
whose goal is not met is marked. Then follow the allocation counters (allocations per item of
the measured paths) and the median time of every other benchmark, so that nothing a program
measures is left out.

The programs are the tests labelled "bench" of the build (ctest knows their commands).

    tools/bench_report.py                       # build/i386, 5 repetitions
    tools/bench_report.py --only util_hash_bench,util_job_queue_bench --repetitions 3
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

# (path, program, ours, baseline, goal or None). Names are the run names of Google Benchmark; a
# baseline may be one of ours (one thread against eight, for throughput). "time" rows compare
# the times per iteration; "rate" rows compare real times per operation of threaded runs, which
# Google Benchmark reports per operation of all threads together.
ROWS = [
    ("scalar generator, 4096 instructions, vs plain emission", "backend_scalar_gen_bench",
     "BM_ScalarGenEmit/4096", "BM_PlainEmissionLoop/4096", 0.25),
    # The validator checks every emitted instruction against every restriction: its cost in
    # plain decodes of every field of the same instructions (it decodes each one once).
    ("validator, 4096 instructions, vs one decode of every field", "backend_scalar_gen_bench",
     "BM_ValidateProgram/4096", "BM_PlainFieldDecodeLoop/4096", None),
    ("vec4 generator, 4096 instructions, vs plain emission", "backend_vec4_gen_bench",
     "BM_Vec4GenEmit/4096", "BM_Vec4PlainEmissionLoop/4096", None),
    ("scalar live variables, 45k instructions, vs std::vector<bool> sets",
     "backend_scalar_passes_bench", "BM_liveness_build/5000", "BM_liveness_vector_bool/5000", None),
    ("vec4 live variables, 14k instructions, vs std::vector<bool> sets",
     "backend_vec4_liveness_bench", "BM_Vec4LivenessBuild/2000", "BM_Vec4LivenessVectorBool/2000", None),
    ("scalar DCE removing half of 45k instructions, vs immediate renumbering",
     "backend_scalar_passes_bench", "BM_dce_deferred/5000", "BM_dce_immediate/5000", None),
    ("scalar CSE over 45k instructions, vs one walk", "backend_scalar_passes_bench",
     "BM_cse/5000", "BM_one_walk/5000", None),
    ("performance estimate, 55k instructions, vs one walk", "backend_perf_bench",
     "BM_perf_estimate/5000", "BM_one_walk/5000", None),
    ("scalar copy propagation walks, 33k instructions, indexed vs scanning every copy",
     "backend_scalar_copy_coalesce_bench", "BM_copy_prop_indexed/250", "BM_copy_prop_scan/250",
     None),
    ("scalar register coalescing, 500 pairs, patched ranges vs rebuilt per pair",
     "backend_scalar_copy_coalesce_bench", "BM_coalesce_patched/500", "BM_coalesce_rebuilt/500",
     None),
    ("compute preparation of SIMD8 and SIMD16, shared vs once per width",
     "backend_cs_prepare_bench", "BM_CsPreparationsShared", "BM_CsPreparedPerWidth", None),
    ("bank-conflict lane sums, 128 vectors of 256 lanes, vs the plain loop",
     "backend_bank_conflicts_bench", "BM_BankLaneSums/256", "BM_PlainLaneSums/256", None),
    # A draw with nothing dirty (i386, driver_draw_bench with 5 repetitions, load average 1.5 to
    # 7.7): 6.44 ns against 1.23 ns for the copy (0.19x), where every draw walked the bound
    # pipeline to its vertex program for what the frame has to do, read the tracepoint mask (a
    # global, through the PIC register) and saved the frame's registers. The pipeline's part is
    # noted in the command buffer by the flush that acts on a pipeline bind, the words that
    # must be 0 are ORed and tested once, and a draw that passes writes its 3DPRIMITIVE inline,
    # the rest of the frame out of line: 3.88 to 3.97 ns against 1.11 to 1.13 ns (0.28x to
    # 0.29x; this script: 4.24 ns against 1.14 ns, 0.27x). The multi-draw stays at 0.51x to
    # 0.52x.
    ("vkCmdDraw, nothing dirty", "driver_draw_bench",
     "BM_DrawNothingDirty", "BM_CopyPrimitiveDwords/1", 0.25),
    ("vkCmdDrawMultiEXT x64, nothing dirty", "driver_draw_bench",
     "BM_DrawMulti64NothingDirty", "BM_CopyPrimitiveDwords/64", 0.25),
    # Query recording into a pinned pool (i386, one run of this script before and after, load
    # average 10 to 30): begin+end of eleven statistics writes its 44 register stores as one run,
    # 1.14 us -> 53.5 ns (0.01x -> 0.25x of copying its 193 dwords); the GPU copy of one query
    # writes the pool's image of its commands with the addresses added, 2.93 us -> 88.4 ns
    # (0.01x -> 0.36x of copying its 610 dwords). The begin+end then sat at its line (63.2 ns
    # against 12.6 ns, 0.20x), two fifths of it the field-by-field packing of its two stalls'
    # PIPE_CONTROLs; packed in line from their constant fields (driver_query_bench pinned with
    # taskset, 5 repetitions, old and new builds in alternation, load average 2): 59 to 67 ns ->
    # 42 ns against 13.4 to 14.2 ns (0.20x-0.23x -> 0.32x-0.33x); this script unpinned at load
    # average 3.5: 54.9 ns against 14.8 ns (0.27x).
    ("query begin+end (pipeline statistics)", "driver_query_bench",
     "BM_RecordStatisticsQuery", "BM_CopyStatisticsQueryDwords", 0.2),
    ("vkCmdCopyQueryPoolResults (statistics)", "driver_query_bench",
     "BM_RecordStatisticsCopy", "BM_CopyStatisticsCopyDwords", 0.2),
    # The list is reset every 512 commands, which fit the block a reset keeps: freed every 4096,
    # it measured the kernel's page faults (6.4 to 22 ns from run to run). With the timers
    # stopped around each reset it read 6.5 to 7.8 ns against 0.6 ns for the copy (0.08x to
    # 0.09x), much of it the pause's clock reads; the reset timed with the commands, 5.45 to
    # 5.53 ns (0.10x), where a command bumped the list's allocator twice (node, then array),
    # each bump reading back the offset the one before stored. With the node and its viewports
    # in one allocation, sized in 32 bits, and the bump reading the offset once: 3.84 to 3.85 ns
    # against 0.56 ns (0.15x; i386, three runs of this script each, load average 7 to 10).
    ("recorded command (vkCmdSetViewport)", "runtime_recorded_cmds_bench",
     "BM_RecordSetViewport", "BM_PlainCopySetViewport", 0.1),
    # korva-sim's pixels against memset of the same bytes: a measure of the simulator, whose goal
    # is a 256x256 draw in well under a second; the benchmark's pixels counter gives the rate.
    ("korva-sim 256x256 rectangle, clear pixel shader, vs memset", "korva_sim_raster_bench",
     "BM_rectangle_fill/80", "BM_memset_fill", None),
    # The triangle's goal is 0.1x of memset. Not met: 0.049x to 0.050x on i386 and 0.047x to
    # 0.049x on x86-64 release (taskset -c 12-14, medians of five, load average 12 to 27: 186 to
    # 193 us against 9.3 to 9.7 us, and 139 to 148 us against 6.5 to 7.1 us), the same as the
    # build before the output merger's bulk ways, run alternately with it (i386 170 to 217 us,
    # x86-64 131 to 148 us): this draw's replicated write already took the planned rows, and the
    # blended writes, the depth tests by state, the sRGB and 8-bit lanes' packing and the
    # primitive's payload constants and barycentrics reach other draws (vkcube at 500x500 on
    # generation 8, the two builds alternating at load average 22 to 25: 19.3 to 21.8 ms of
    # processor time and 3.5 to 4.3 ms wall a frame before, 16.7 to 19.6 and 3.0 to 3.7 after;
    # with the barycentrics two channels at a time, at load average 34 to 38, 17.3 to 22.0 ms of
    # processor time before, 13.4 to 15.6 after). A thread takes about
    # 1050 instructions (callgrind, i386): 377 translated, 178 in rt_write, 161 in its start,
    # 149 in the run loop, 67 in the restart, 115 from the translated send to rt_write; the goal
    # asks for half, more than all but the translated code and the run loop. Before: about 1/20
    # on i386 (flock bench.lock
    # taskset -c 12-14 korva_sim_raster_bench --benchmark_filter='triangle|rectangle|memset'
    # --benchmark_repetitions=5: 152 to 153 us against 7.46 to 7.59 us at load average 1 to 3,
    # 0.049x to 0.050x, alternating with the build before, 155 to 163 us, whose row threads each
    # stored the fixed state and channel pointers that a kernel changing none of them finds as
    # the thread before left them; 178 to 187 us against 8.4 to 8.5 us at load average 4 to 11,
    # alternating with the build before, 198 to 203 us, whose threads after the first of a row's
    # run each tested the kernel's writes against the kept payload and walked the masks of the
    # registers to zero, wrote their payload's places a subspan at a time and counted their own
    # statistics; 225 to 235 us against 8.1 to 8.6 us at load average 9 to 13, alternating with
    # 192 to 196 us, before the planned render-target writes of a row's whole subspans were
    # rt_write's own way (they went through the planned writes' general call, checked their
    # places' bounds afresh at each message and marked their lanes a word each); 202 to 203 us
    # against 7.56 us at load average 3 to 4 before the render-target writes took a row's planned
    # message straight; 221 us against 7.6 us at load average 6 to 8
    # with the translator's AVX-512 float checks; 262 us against 7.65 us before them at load
    # average 2 to 4), where it was 1/47 (350 against 7.5 us at load average 0 to 2; 1/64 before
    # its whole subspans were taken as runs and its row writes took their lanes at once, 556
    # against 8.7 us at load average 91 to 101): the whole threads of a row run one after another
    # in one run of the execution units, each after the first on the registers the one before
    # left, writing again only the payload that differs. Of what is left (perf, sampled) each
    # thread's start and payload is over a quarter, the run loop an eighth, the translated code
    # a third, the render-target writes (the message's way in, the plan's checks, the rows'
    # stores) a fifth.
    ("korva-sim full-screen triangle, 20-instruction pixel shader, vs memset",
     "korva_sim_raster_bench", "BM_full_screen_triangle/80", "BM_memset_fill", None),
    # korva-sim's execution units alone: 1024 SIMD16 threads that load, compute and sample,
    # against a host loop computing the same values; the goal is within 10x of the loop (within
    # 4x is the translator's aim). Not met: with the kernels' ALU instructions and messages
    # translated into host code (one translated run a thread) and the sampler's bytes divided
    # by 255 without a division, about 1/60 on i386 and 1/40 on x86-64 (156 to 164 and 110 to
    # 112 us against 2.7 to 3.1 us, load average 14 to 16; the build before, run alternately
    # with it, 167 to 175 and 115 to 131 us). With the translated code reading registers that
    # others wrote in pieces as 16-byte halves, testing floats with AVX-512's vfpclassps where
    # the host has it, and a walk's groups of one thread run one after another in one run of
    # the execution units: 150 to 122 us on i386 and 105 to 82 us on x86-64 release against
    # 2.5 to 2.6 us, 0.017x to 0.021x and 0.024x to 0.031x (`korva_sim_eu_bench
    # --benchmark_filter='kernel_(dispatch/1/|host|floor)' --benchmark_repetitions=5
    # --benchmark_report_aggregates_only=true` held to three cores with `taskset -c 12-14`,
    # medians, load average 1 before and 3 to 4 after). The floor row below (0.12x and
    # 0.16x) says the goal lies past what a perfect translation over a register file in memory
    # reaches. Of the dispatch on x86-64 the translated code is about 28%, the sampler (its
    # sixteen texels' places and conversions, its message) a quarter, the untyped messages' way
    # in a tenth, the run loop a tenth, each thread's start and payload a sixth; on i386 the
    # sampler's texels alone were a quarter, a fifth with the nearest path's sixteen texels read
    # before any is converted: 130 to 125 us on i386 against 2.7 us (the two alternating, load
    # average 28 to 34). With a group of one thread that follows another starting on the payload
    # the one before left (its ids alone written), the registers a message's response writes
    # whole not zeroed at a thread's start, and the walk's failures looked at through a 32-bit
    # flag: 131-150 to 118-124 us on i386 and 91-92 to 84-89 us on x86-64 against 2.8 to 2.9 us,
    # 0.024x and 0.034x (the two builds alternating, load average 7 to 27); each thread's start
    # is now a tenth of the dispatch on x86-64 (a ninth on i386), the sampler over a quarter.
    # With the messages reaching the data port without a call of the dispatch's own between and
    # the run loop's changes since: 122 to 104-105 us on i386 and 86-88 to 75-77 us on x86-64
    # against 2.6 to 2.7 us, 0.025x and 0.035x (alternating, load average 1 to 3).
    ("korva-sim dispatch of 1024 threads loading, computing, sampling, vs the host loop",
     "korva_sim_eu_bench", "BM_eu_kernel_dispatch/1/real_time", "BM_eu_kernel_host", 0.1),
    # The same dispatch's thread groups on 8 host threads (the host loop stays on one).
    ("korva-sim dispatch of 1024 threads on 8 host threads, vs the host loop",
     "korva_sim_eu_bench", "BM_eu_kernel_dispatch/8/real_time", "BM_eu_kernel_host", None),
    # What a perfect translation of the same threads could reach: their instructions' work as
    # plain C++ over a register file in memory, without decoding, dispatching or messages.
    ("korva-sim dispatch floor (the kernel's own work in plain C++), vs the host loop",
     "korva_sim_eu_bench", "BM_eu_kernel_floor", "BM_eu_kernel_host", None),
    # A quad over a 1024x1024 R8G8B8A8 target sampling a 256x256 R8G8B8A8 texture with the linear
    # filter, through the real loader, on one host thread: 69.9 ms against memset's 0.032 ms
    # (x86-64 release, load average 10, 0.00046x). With the sampler's linear lanes in bulk, the
    # old and new libraries alternating at load 15 to 30: 74 ms to 60 ms (0.00045x to 0.00055x;
    # 110 to 85 ms at a heavier load), the sampler from about 40% of the samples to 21%; the
    # render-target writes, the rasteriser and the pixel threads' start are the rest. Later, with
    # the output merger's bulk ways on main, at load 30 to 40: x86-64 87 to 61-73 ms, i386 108 to
    # 90 ms (only the sampler's files old and new).
    ("korva-sim textured full-screen quad 1024x1024, bilinear R8G8B8A8, vs memset of the target",
     "korva_sim_cube_bench", "BM_textured_quad/1/process_time/real_time", "BM_memset_target", 0.05),
] + [
    # Layers of a real network (ncnn's kernels from the shared corpus at a network's sizes, on
    # one host thread): translated against interpreted (goal 20x) and against the layer's host
    # loop (goal 0.1x). x86-64 release, load average 9 to 12, one run: the 3x3 convolution in
    # fp32 1508 ms translated, 1906 ms interpreted, 22.3 ms on the host (1.26x, 0.015x); with
    # fp16 storage 1241, 1754 and 21.5 ms; the 1x1 convolution 91, 128 and 4.2 ms; the max
    # pooling 5.5, 6.5 and 0.064 ms; the inner product 24, 27 and 0.59 ms.
    row
    for layer, name in enumerate(("3x3 convolution 56x56x64 fp32", "3x3 convolution 56x56x64 fp16 storage",
                                  "1x1 convolution 56x56x64 fp32", "2x2 max pooling 56x56x64 fp32",
                                  "inner product 1024 to 1000 fp32"))
    for row in (
        (f"korva-sim ncnn {name}, translated vs interpreted", "korva_sim_ncnn_layers_bench",
         f"BM_ncnn_layer/layer:{layer}/way:1/real_time", f"BM_ncnn_layer/layer:{layer}/way:2/real_time", 20),
        (f"korva-sim ncnn {name}, translated vs the host loop", "korva_sim_ncnn_layers_bench",
         f"BM_ncnn_layer/layer:{layer}/way:1/real_time", f"BM_ncnn_layer/layer:{layer}/way:0/real_time", 0.1),
    )
] + [
    # The whole compile to native code against SPIRV-Tools' optimiser alone (-O's passes), on
    # the same corpus modules in the same run: each module's pipeline creation in one korva-compile
    # process against the optimiser run in the benchmark's own process, each module's least of
    # 30 warm compiles a side by the processor time of the compiling thread, the two sides
    # running side by side in ten rounds (the benchmark's comment says how; its own summary lines
    # give the spread over the rounds, and its repetitions here repeat one measurement). The
    # optimiser's library is 64-bit only here (Debian's 32-bit one cannot be
    # installed beside the 64-bit tools), so these rows come from an optimised x86-64 build
    # (`cmake --preset x86_64-release`, then `--build-dir build/x86_64-release --only
    # korva_compile_corpus_bench`); in the i386 build the baseline is skipped, saying why. The second row
    # per generation is the old measure, spirv-opt as a process per module less its start-up:
    # on a quiet machine the start-up is most of what it measures, so it has no goal.
    # Before this measure (processor time of whole processes, less start-up): about 0.3x (gen 7),
    # 0.35x (7.5), 0.33x (8) over 208 modules, from about 0.19x, 0.22x
    # and 0.21x before the work below: 937/811/857 ms -> 531/435/466 ms of compile (the same
    # machine, back to back). The largest share is then the back end's optimisation (38-40%),
    # then the IR passes (24-27%) and register allocation and scheduling (18-21%). Tried, each leaving the
    # generated code the same over the whole corpus:
    # - the IR passes: an optimisation loop stops after the pass of the round before's last
    #   change, and skips whole cycles of rounds that repeat; an algebraic rule no longer
    #   factors back what another distributes (the one change of code: one corpus shader of
    #   five fewer instructions); the memory-access vectoriser traces a key's binding once;
    #   constant folding fills only the rows it folds (IR-pass time 390 -> 125 ms on gen 7);
    # - the back end: live variables revisit only changed blocks, are asked for only when a
    #   pass has a candidate, and set up from one allocation; CSE keeps what its kill test needs;
    #   copy propagation finds copies through hash tables with a filter of register numbers;
    #   register counts, destination and flag queries, instruction fields and type sizes inline;
    # - allocation, scheduling and code generation: overlapping ranges by one sweep; coalescing
    #   walks only between two ranges; the schedulers count an operand's registers once and read
    #   only the set bits of the liveness sets; the bank-conflict pass compares only atoms
    #   with conflicts and keeps each atom's costs until a swap; a barrier's edges are appended
    #   without a duplicate search; the validator decodes an instruction once for
    #   all its rules; the libraries build with -fno-semantic-interposition;
    # - compute widths whose preparation cannot differ share it (little on this corpus: most
    #   compute shaders compile one width).
    # With the in-process measure (198 modules the optimiser accepts, five runs back to back on
    # a loaded machine, medians and spreads; the optimiser 243 ms (212-264) before, 260 ms
    # (216-317) after): before the work below 0.51x (0.33-0.62), 0.64x (0.44-0.75), 0.49x
    # (0.39-0.68), our compile 475/365/476 ms; after it 0.79x (0.74-0.94), 0.98x (0.88-1.26),
    # 0.79x (0.58-1.09), 318/247/291 ms. Not met on 7 and 8. Each leaving the generated code the
    # same over the whole corpus:
    # - a pixel shader's SIMD32 program is compiled only when it can be chosen: not when the
    #   SIMD16 program's render-cache writes bound its estimate and the narrower widths reach
    #   that bound (218 of the 234 SIMD32 compiles over the corpus), nor when SIMD16 keeps more
    #   than 96 registers live (one shader, whose failing SIMD32 allocation took 95 ms a
    #   generation); the 13 SIMD32 programs kept are compiled as before;
    # - a compute shader of a fixed workgroup wider than eight invocations is compiled at SIMD16
    #   first (which the selection then picks), SIMD8 only when SIMD16 fails.
    # What is left: the IR passes (35-38%, spread over the optimisation loop's steps: code
    # motion, the algebraic rules, variable propagation and CSE the largest, each under a tenth
    # of it; the loop's verifying rounds are a small part) and the back end's optimisation
    # (33-35%, of which live variables recomputed after each changing pass are the largest).
    # Then, each leaving the generated code the same over the whole corpus: compaction of the
    # virtual registers renumbers the live variables instead of dropping them (a fifth of their
    # builds), and dead-code elimination and copy propagation of a program of one block build
    # none. Fifteen runs, before and after alternating, on a machine loaded from 23 to 160:
    # 0.73x (0.50-1.10), 0.83x (0.63-1.18), 0.80x (0.58-1.05) before, 0.78x (0.56-1.04),
    # 0.94x (0.66-1.25), 0.84x (0.60-1.23) after, 428/355/371 -> 401/328/347 ms: within the
    # spread, and still short of 1.0x.
    row
    for name, verx10 in (("7", 70), ("7.5", 75), ("8", 80))
    for row in (
        (f"corpus compile, generation {name}, vs spirv-opt -O in process (x86-64 build)",
         "korva_compile_corpus_bench", f"BM_KorvaCompileCorpus/{verx10}/iterations:1/manual_time",
         f"BM_SpirvOptInProcess/{verx10}/iterations:1/manual_time", 1.0),
        (f"corpus compile, generation {name}, vs spirv-opt -O per process less start-up (not the baseline)",
         "korva_compile_corpus_bench", f"BM_KorvaCompileCorpus/{verx10}/iterations:1/manual_time",
         "BM_SpirvOptPerProcess/iterations:1/manual_time", None))
] + [
    ("BO recycler take+give, 1 thread, vs malloc", "driver_recycler_bench",
     "BM_RecyclerTakeGiveBack/4096/threads:1", "BM_MallocFree/4096/threads:1", 0.5),
    ("BO recycler take+give, 8 threads, vs malloc", "driver_recycler_bench",
     "BM_RecyclerTakeGiveBack/4096/threads:8", "BM_MallocFree/4096/threads:8", 0.5),
    ("BO recycler, 8 threads vs 1 thread (throughput)", "driver_recycler_bench",
     "BM_RecyclerTakeGiveBack/4096/threads:8",
     "BM_RecyclerTakeGiveBack/4096/threads:1", 4.0),
    ("state heap take+release, 1 thread, vs malloc", "driver_state_heap_bench",
     "BM_StateHeapTakeRelease/64/threads:1", "BM_MallocFree/64/threads:1", 0.5),
    ("state heap take+release, 8 threads, vs malloc", "driver_state_heap_bench",
     "BM_StateHeapTakeRelease/64/threads:8", "BM_MallocFree/64/threads:8", 0.5),
    ("state heap, 8 threads vs 1 thread (throughput)", "driver_state_heap_bench",
     "BM_StateHeapTakeRelease/64/threads:8",
     "BM_StateHeapTakeRelease/64/threads:1", 4.0),
    ("vkGetPipelineCacheData, 10,000 entries, vs memcpy of its bytes", "runtime_pipeline_cache_bench",
     "BM_GetCacheData", "BM_BaselineMemcpyOfTheData", 0.1),
    ("vkGetPipelineCacheData size and data after a change, 10,000 entries, vs memcpy",
     "runtime_pipeline_cache_bench", "BM_GetCacheDataAfterAChange", "BM_BaselineMemcpyOfTheData", 0.1),
    ("disk-cache hit 1 KiB (single file) vs read+decompress", "util_cache_bench",
     "BM_Hit/1/1024", "BM_PlainReadDecompress/1024", 1 / 1.5),
    ("disk-cache hit 64 KiB (single file) vs read+decompress", "util_cache_bench",
     "BM_Hit/1/65536", "BM_PlainReadDecompress/65536", 1 / 1.5),
    ("disk-cache hit 1 KiB stored uncompressed vs raw read", "util_cache_bench",
     "BM_Hit/3/1024", "BM_PlainRead/1024/0", 0.5),
    # A hit must check the stored CRC-32 on every read, so the raw read alone is out of reach:
    # the floor is that read and one CRC-32 pass (libdeflate's, 13-15 GB/s here against zlib's
    # 4-6, which held this row at 0.10x). The row after it measures a hit against that floor.
    # The hit fetches 64 items in turn and the baselines read 64 blocks in turn (4 MiB at 64
    # KiB, past a core's second-level cache): against one block read again and again, which
    # stayed in that cache, this row read 0.18x (6.57 us against 1.18 us); over as many blocks
    # 0.23x (6.45 us against 1.51 us) and the floor's row 0.88x, load average 31 to 34. The
    # CRC-32 is about 60% of the hit and the kernel's copy from the page cache most of the rest.
    ("disk-cache hit 64 KiB stored uncompressed vs raw read", "util_cache_bench",
     "BM_Hit/3/65536", "BM_PlainRead/65536/0", 0.2),
    ("disk-cache hit 64 KiB stored uncompressed vs raw read + CRC-32", "util_cache_bench",
     "BM_Hit/3/65536", "BM_PlainReadCrc/65536", 0.8),
    # Finds of every key in random order against std::unordered_map's, both through the same key
    # functions (i386, load average 10): 0.69x, 0.89x, 0.56x and 2.1x (4.42, 3.49, 21.3 and 31.2
    # ns against 3.07, 3.11, 11.9 and 64.8); with each remainder in four 32x32-bit products, as
    # before, the same run gave 0.66x, 0.85x, 0.54x and 1.4x (4.66, 3.99, 22.1 and 42.3 ns: the
    # first two 5% slower a find, the others moving mostly with the load). The size rows are fixed
    # (each the smallest twin prime above 1.1 times its maximum), so a find in a full row probes
    # about 2.5 slots, each past the first a likely miss once the slots outgrow the caches; the
    # same table at 2.2 slots an entry (about 1.3 probes) measured 0.88x, 0.82x, 1.23x and 1.44x
    # at twice the slot arrays' memory. In the rows that fit the first-level cache the cost is a
    # find's own work: a call of each key function through its pointer (as the std table makes),
    # the remainder, and a mispredicted branch when the first slot holds another key (at 1 Ki
    # keys nearly half the finds, at 1100 a quarter). Loading the first two slots together and
    # selecting the one to compare without a branch measured 0.51x, 0.54x, 0.70x and 2.0x (6.45,
    # 6.16, 18.2 and 36.3 ns, load average 4): the select puts the first slot's load and a second
    # dependent one before the key comparison, and this loop overlaps few finds, so the longer
    # chain costs more than the mispredictions it saves but at 64 Ki keys; chosen by the table's
    # row (two slots only from row 8 to 15) the 64 Ki row came to 0.60x through a call, and
    # prefetching the second slot before the first one's branch gained nothing there (20.0 ns
    # against 20.1) and cost 0.6 ns in the small rows.
    ("hash-table find, 1 Ki keys", "util_hash_bench",
     "BM_HashmapFind/1024", "BM_UnorderedMapFind/1024", 1.0),
    ("hash-table find, 1100 keys (next size row)", "util_hash_bench",
     "BM_HashmapFind/1100", "BM_UnorderedMapFind/1100", 1.0),
    ("hash-table find, 64 Ki keys", "util_hash_bench",
     "BM_HashmapFind/65536", "BM_UnorderedMapFind/65536", 1.0),
    ("hash-table find, 10^6 keys", "util_hash_bench",
     "BM_HashmapFind/1000000", "BM_UnorderedMapFind/1000000", 1.0),
    ("job-queue add + finish latency, 1 worker", "util_job_queue_bench",
     "BM_JobQueue_FinishLatency/1/real_time", "BM_StdThreadCondvar_FinishLatency/1/real_time", 0.8),
    ("job-queue add + finish latency, 4 workers", "util_job_queue_bench",
     "BM_JobQueue_FinishLatency/4/real_time", "BM_StdThreadCondvar_FinishLatency/4/real_time", 0.8),
    ("job-queue fence wait latency", "util_job_queue_bench",
     "BM_JobQueue_FenceLatency/real_time", "BM_StdThreadCondvar_WaitOneLatency/real_time", 0.8),
    ("H.264 encode recording, 1080p I picture", "driver_h264_enc_bench",
     "BM_EncodePicture/gfx8", "BM_CopyPictureDwords", 0.7),
]

# Submission through korva-sim against the same execbuffers resent by hand, per mode.
for mode in ("Softpin", "RelocationUserspace", "RelocationKernel"):
    for args in ("1/16", "8/16", "8/256"):
        ROWS.append((f"submission {mode} {args} (command buffers/BOs)", "driver_submit_bench",
                     f"BM_Submit{mode}/{args}", f"BM_Replay{mode}/{args}", None))

# A command buffer submitted again with 4,000 of its submissions pending against 100 pending
# (the cost of a submission must not grow with them), and an empty batch's way from
# vkQueueSubmit to its fence against a condition-variable round trip between two threads
# (within 10x).
ROWS += [
    ("resubmission with 4,000 pending vs with 100 pending", "driver_submit_bench",
     "BM_QueuedResubmission/4000/iterations:100/real_time",
     "BM_QueuedResubmission/100/iterations:100/real_time", 0.5),
    ("empty batch, vkQueueSubmit to fence signalled, vs a condition-variable round trip",
     "driver_submit_bench", "BM_SubmitToSignal/real_time", "BM_CondvarRoundTrip/real_time", 0.1),
]

# Blob writes and constant evaluation against their plain baselines.
ROWS += [
    ("growable blob, u32 values", "util_blob_bench", "BM_BlobGrowableU32", "BM_VectorGrowU32", None),
    ("growable blob, 64-byte chunks", "util_blob_bench", "BM_BlobGrowableChunks",
     "BM_VectorGrowChunks", None),
    ("fixed blob, u32 values", "util_blob_bench", "BM_BlobFixedU32", "BM_MemcpyU32", None),
    ("fixed blob, 64-byte chunks", "util_blob_bench", "BM_BlobFixedChunks", "BM_MemcpyChunks", None),
    ("constant evaluation, 16-opcode mix", "ir_const_eval_bench", "BM_EvaluateMix",
     "BM_PlainBaseline", None),
]

# The core IR passes against one walk over the same shader: no goal, a pass is linear while the
# ratio stays small and the same from one shader size to another.
for name in ("FoldConstants", "PropagateCopies", "RemoveDeadCode", "EliminateCommonSubexpressions",
             "RemoveRedundantPhis", "PruneNonuniformFlags", "ResolveUndefs", "PropagateInvariance"):
    ROWS.append((f"IR pass {name} vs one walk", "ir_opt_core_bench",
                 f"BM_{name}/iterations:20", "BM_Walk", None))

# Tiled copies: every tiling, both directions, both sizes, against memcpy of the same bytes in the
# same direction between the same buffers. i386, one run before and after (load average 1 to 2,
# then 4 to 7): Y into linear, plain, 0.81x -> 0.93x (256 KiB) and 0.74x -> 0.89x (4 MiB), tile 4
# 0.89x -> 0.98x, X into linear with SSE4.1 0.83x -> 0.98x. Still under 0.9x: X 256 KiB plain
# both ways and into the tile with SSE4.1 (0.81x to 0.83x), X into linear 4 MiB plain (0.82x),
# Y into linear with SSE4.1 (0.79x, both sizes), tile 4 into linear 256 KiB with SSE4.1 (0.82x).
# Rows at their line (i386, pinned with taskset, 5 repetitions, load average 1 to 5): X into the
# tile 256 KiB 3.80-4.26 us against memcpy's 3.14-3.69 us (0.83x-0.87x); Y into linear with
# SSE4.1 4.22-4.46 us against 3.34-3.52 us at 256 KiB and 89.6-95.5 us against 70.7-75.8 us at
# 4 MiB (0.77x-0.80x), where the plain set's Y, the same loops with ordinary loads, takes
# 3.57-3.74 us and 77-84 us (0.90x-0.94x, 0.87x-0.92x). Tried and left out, none better than the
# noise: the streaming path in the plain set's layout of two columns' eight cells loaded and each
# row's two cells stored together; prefetching the next one, two or four tiles' blocks ahead of
# the streaming loads; for X into the tile, prefetching the next row's destination lines (worse
# at 4 MiB), one tile at a time, and memcpy's own form of eight loads then eight stores. Outside
# the tree, a sequential copy of 256 KiB by 16-byte streaming loads takes what ordinary loads do
# (2.88 us), but in the Y tile's order they cost 18% more than ordinary loads, and 13% more read
# a column at a time: on this Zen 5 the streaming loads themselves, which every load of the tile
# in the whole-tile form is, cost the Y SSE4.1 rows what they lack.
TILINGS = {"2": "X", "3": "Y", "8": "tile-4", "1": "W"}
for size in ("262144", "4194304"):
    for tiling, tname in TILINGS.items():
        goal = 0.3 if tname == "W" else 0.8
        for direction in ("LinearIntoTiled", "TiledIntoLinear"):
            for isa, iname in (("0", "plain"), ("2", "SSE4.1")):
                ROWS.append((f"tiled copy {tname} {direction} {int(size) >> 10} KiB {iname}",
                             "qsf_tiled_copy_bench", f"BM_{direction}/{tiling}/{isa}/{size}",
                             f"BM_Memcpy{direction[direction.index('Into'):]}/{size}", goal))


def bench_programs(build_dir):
    p = subprocess.run(["ctest", "--test-dir", build_dir, "-L", "bench", "--show-only=json-v1"],
                       capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"bench_report.py: ctest lists no tests of {build_dir} (is it a configured "
                 f"build folder?): {p.stderr.strip()[-300:]}")
    out = p.stdout
    # A program not built in this build dir (a partial build) has no command: it is left out.
    return {t["name"]: t["command"][0] for t in json.loads(out)["tests"] if t.get("command")}


def run_program(path, repetitions, min_time, timeout):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = [path, f"--benchmark_repetitions={repetitions}",
               "--benchmark_report_aggregates_only=true", f"--benchmark_min_time={min_time}",
               "--benchmark_enable_random_interleaving=true",
               f"--benchmark_out={out.name}", "--benchmark_out_format=json"]
        try:
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, f"timed out after {timeout} s"
        except subprocess.CalledProcessError as e:
            return None, f"failed ({e.returncode}): {e.stderr.strip()[-300:]}"
        return json.load(open(out.name)), None


UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(report):
    """The median of each benchmark's repetitions; with one repetition, which has no aggregates,
    the one run."""
    result = {}
    runs = report.get("benchmarks", [])
    have_median = {b["run_name"] for b in runs if b.get("aggregate_name") == "median"}
    for b in runs:
        if b.get("error_occurred"):
            # A skipped benchmark (SkipWithError) has no time: its reason stands in the table.
            result.setdefault(b["run_name"], {"error": b.get("error_message", "skipped")})
            continue
        if b.get("aggregate_name") != "median" and not (
                b.get("run_type") == "iteration" and b["run_name"] not in have_median):
            continue
        counters = {k: v for k, v in b.items()
                    if k not in ("name", "run_name", "run_type", "repetitions", "threads",
                                 "aggregate_name", "aggregate_unit", "iterations", "real_time",
                                 "cpu_time", "time_unit", "family_index",
                                 "per_family_instance_index", "repetition_index", "label")
                    and isinstance(v, (int, float))}
        scale = UNIT[b.get("time_unit", "ns")]
        result[b["run_name"]] = {"real": b["real_time"] * scale, "cpu": b["cpu_time"] * scale,
                                 "counters": counters, "label": b.get("label", "")}
    return result


def goal_text(goal):
    return "" if goal is None else f"{goal:.2g}x"


def fmt_ratio(ratio):
    """Two decimals, or three significant digits for ratios below 0.01 so that they do not read 0."""
    return f"{ratio:.2f}x" if ratio >= 0.01 else f"{ratio:.3g}x"


def fmt_ns(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default="build/i386")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.2,
                        help="seconds each benchmark runs per repetition at least")
    parser.add_argument("--timeout", type=int, default=600, help="seconds per program")
    parser.add_argument("--only", help="comma-separated program names to run")
    parser.add_argument("--dry-run", action="store_true",
                        help="check the arguments and list the programs it would run")
    args = parser.parse_args()
    if args.repetitions < 1:
        parser.error("--repetitions takes a number of at least 1")

    programs = bench_programs(args.build_dir)
    if args.only:
        wanted = {name for name in args.only.split(",") if name}
        unknown = sorted(wanted - set(programs))
        if unknown or not wanted:
            parser.error(f"--only names no benchmark program built in {args.build_dir}: "
                         f"{', '.join(unknown) or '(none given)'}; its programs are "
                         f"{', '.join(sorted(programs)) or '(none built)'}")
        programs = {k: v for k, v in programs.items() if k in wanted}
    if args.dry_run:
        print("would run:", " ".join(sorted(programs)) or "(no benchmark program is built)")
        return 0
    results, failures = {}, {}
    for name, path in sorted(programs.items()):
        print(f"running {name} ...", file=sys.stderr, flush=True)
        report, error = run_program(path, args.repetitions, args.min_time, args.timeout)
        if error:
            failures[name] = error
        else:
            results[name] = medians(report)

    measured = "One run" if args.repetitions == 1 else f"Medians of {args.repetitions} repetitions"
    print(f"{measured}; ratio = baseline / ours (above 1: ours is faster).\n")
    print("| path | ours | baseline | ratio | goal | |")
    print("|---|---|---|---|---|---|")
    paired = set()
    for label, program, ours, base, goal in ROWS:
        if program not in programs:
            continue
        got = results.get(program, {})
        if ours not in got or base not in got:
            missing = ours if ours not in got else base
            why = failures.get(program, f"no run named {missing}")
            print(f"| {label} | | | | {goal_text(goal)} | {why} |")
            continue
        paired.update({(program, ours), (program, base)})
        skipped = got[ours].get("error") or got[base].get("error")
        if skipped:
            print(f"| {label} | | | | {goal_text(goal)} | skipped: {skipped} |")
            continue
        a, b = got[ours]["real"], got[base]["real"]
        ratio = b / a
        mark = "" if goal is None else "met" if ratio >= goal else "NOT MET"
        print(f"| {label} | {fmt_ns(a)} | {fmt_ns(b)} | {fmt_ratio(ratio)} | {goal_text(goal)} | {mark} |")

    print("\nAllocation counters (per item of the measured path):\n")
    for program in sorted(results):
        for run, r in sorted(results[program].items()):
            for k, v in sorted(r.get("counters", {}).items()):
                if k.startswith("allocs"):
                    print(f"  {program} {run}: {k} = {v:g}")

    print("\nEvery other benchmark (median real time, counters):\n")
    for program in sorted(results):
        for run, r in sorted(results[program].items()):
            if (program, run) in paired:
                continue
            if "error" in r:
                print(f"  {program} {run}: skipped: {r['error']}")
                continue
            extra = ", ".join(f"{k}={v:.4g}" for k, v in sorted(r["counters"].items())
                              if not k.endswith("_per_second"))
            label = f" [{r['label']}]" if r["label"] else ""
            print(f"  {program} {run}: {fmt_ns(r['real'])}{label}" + (f" ({extra})" if extra else ""))
    for name, error in sorted(failures.items()):
        print(f"\n{name}: {error}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
