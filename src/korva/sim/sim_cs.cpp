// The command streamer's walk over a batch: packets are recognised and measured from the
// hardware descriptions (through the command table generated from them), batch-buffer starts
// are followed (first level: a jump; second level: a call that MI_BATCH_BUFFER_END returns
// from), and every packet's length is checked against what its description allows. With a
// machine, the commands that move values are carried out as the command formats define them;
// their fields are found by the names of the descriptions.
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "korva/genxml/korva_pack.h"
#include "korva/sim/eu/eu_dispatch.h"
#include "korva/sim/korva_sim.h"
#include "korva/sim/sim_eu_states.h"
#include "korva/sim/sim_commands.h"
#include "korva/sim/sim_cs_state.h"

namespace ksim::cs {

// Looks up the tables of one hardware generation by its number, 75 for 7.5 for example. Null means
// the generation has no tables; run() and korva_sim_cs_packet_length() turn that into an error
// message.
const sim_generation *generation(int verx10)
{
   for (const sim_generation &g : sim_generations) {
      if (g.verx10 == verx10)
         return &g;
   }
   return nullptr;
}

// Finds the description of the command a header dword begins. The scan covers only the
// generation's own slice of sim_commands, and the first entry that serves the engine and whose
// opcode bits match wins.
const sim_command *find_command(const sim_generation *gen, uint32_t engine, uint32_t h)
{
   // An engine number of 32 or more gives an empty mask, so it matches no command, and the shift
   // stays within the width of the word.
   const uint32_t bit = engine < 32 ? 1u << engine : 0;
   for (int i = gen->first; i < gen->first + gen->count; i++) {
      const sim_command &c = sim_commands[i];
      if ((c.engine_mask & bit) && (h & c.opcode_mask) == c.opcode)
         return &c;
   }
   return nullptr;
}

// The longest result is "0x", sixteen digits and the terminating zero, 19 bytes, so the buffer
// cannot cut a value short.
std::string hex(uint64_t v)
{
   char buf[24];
   snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)v);
   return buf;
}

// The instance length its header gives, and whether the description allows it.
uint32_t measure(const sim_command &c, uint32_t h, std::string *error)
{
   // A command without a length field in its header (length_start below 0) has the fixed length
   // min_dwords.
   uint32_t n = c.min_dwords;
   if (c.length_start >= 0) {
      const unsigned width = (unsigned)(c.length_end - c.length_start + 1);
      // The header stores the length less a bias: with the field in bits 7:0 and a bias of 2, a
      // header ending in 0x05 means 7 dwords.
      n = (uint32_t)((h >> c.length_start) & korva_pack_mask(width)) + c.bias;
   }
   bool ok = n >= c.min_dwords && n <= c.max_dwords;
   // Commands that end in repeated entries must hold a whole number of them. With 1 fixed dword
   // and entries of 2, a length of 7 passes (6 is divisible by 2) and a length of 6 is refused.
   if (ok && c.entry_dwords)
      ok = (n - c.fixed_dwords) % c.entry_dwords == 0;
   if (!ok) {
      *error = std::string(c.name) + " of " + std::to_string(n) + " dwords (header " + hex(h) +
               "): its description allows ";
      if (c.entry_dwords)
         *error += std::to_string(c.fixed_dwords) + " + k * " + std::to_string(c.entry_dwords) +
                   ", at least " + std::to_string(c.min_dwords);
      else if (c.max_dwords == c.min_dwords)
         *error += std::to_string(c.min_dwords);
      else
         *error += std::to_string(c.min_dwords) + " to " + std::to_string(c.max_dwords);
      // 0 marks a refused length; run() tests for it and never steps forward by it, which would
      // leave the walk at the same address.
      return 0;
   }
   return n;
}

// ---- executing commands ----------------------------------------------------------------------

const uint32_t PREDICATE_RESULT = 0x2418, TIMESTAMP = 0x2358;

// Looks a field up by its exact name among the fields of one command. A misspelt name gives null,
// which value() and in_place() turn into a silent 0, so names must match the descriptions to the
// letter.
const sim_field *field(const sim_command *c, const char *name)
{
   for (int i = c->first_field; i < c->first_field + c->field_count; i++) {
      if (strcmp(sim_fields[i].name, name) == 0)
         return &sim_fields[i];
   }
   return nullptr;
}

// A field's value (0 when the command has no such field or the instance ends before it);
// addresses and offsets are taken in place, with their low bits 0.
uint64_t value(const packet &p, const char *name, uint32_t entry_dword)
{
   const sim_field *f = field(p.c, name);
   // The second test also keeps p.n - entry_dword below from wrapping around to a huge length.
   if (!f || entry_dword >= p.n)
      return 0;
   // Moving the start of the window to entry_dword lets the same field positions serve each
   // repeated entry: the caller steps entry_dword, and the field's bits are counted from there.
   return korva_pack_get(p.dw + entry_dword, p.n - entry_dword, (unsigned)f->start, (unsigned)f->end);
}

// Shifts a field back to the bit it occupies in its dword, which restores an address stored
// without its low bits. A field that starts at bit 2 and holds 0x400 gives 0x1000; a 64-bit
// address starting at bit 34 shifts by 34 % 32 = 2 as well.
uint64_t in_place(const packet &p, const char *name, uint32_t entry_dword)
{
   const sim_field *f = field(p.c, name);
   return f ? value(p, name, entry_dword) << (f->start % 32) : 0;
}

// ---- state structures ------------------------------------------------------------------------

uint32_t struct_dwords(const sim_struct *st)
{
   return st ? st->dwords : 0;
}

// Structures are kept per generation, so both the generation and the name must match. Null is a
// normal answer, and struct_field() accepts it.
const sim_struct *find_struct(int verx10, const char *name)
{
   for (const sim_struct &st : sim_structs) {
      if (st.verx10 == verx10 && strcmp(st.name, name) == 0)
         return &st;
   }
   return nullptr;
}

// A field of a structure instance of n dwords (addresses taken in place, with their low bits
// 0); 0 when the structure has no such field or the instance ends before it.
uint64_t struct_field(const sim_struct *st, const uint32_t *dw, uint32_t n, const char *name,
                      bool address)
{
   // A missing structure reads as zeros, so callers can pass the result of find_struct() on
   // without a test where 0 is an acceptable answer.
   if (!st)
      return 0;
   for (int i = st->first_field; i < st->first_field + st->field_count; i++) {
      const sim_field &f = sim_fields[i];
      if (strcmp(f.name, name) == 0) {
         const uint64_t v = korva_pack_get(dw, n, (unsigned)f.start, (unsigned)f.end);
         return address ? v << (f.start % 32) : v;
      }
   }
   return 0;
}

// Reads a register as the commands see it. The timestamp is answered from the machine's own
// counter, the others from the register map.
uint32_t reg(run_state &s, uint32_t offset)
{
   if (offset == TIMESTAMP) {
      // Each read of the low word moves time on by 16, so two reads give different values and a
      // caller that measures an interval never gets 0 from adjacent reads. Reading the high word
      // below does not move it.
      s.m->timestamp += 16;
      return (uint32_t)s.m->timestamp;
   }
   if (offset == TIMESTAMP + 4)
      return (uint32_t)(s.m->timestamp >> 32);
   // A register nobody wrote reads as 0, and find() keeps the read from adding an entry to the
   // map.
   auto it = s.m->regs.find(offset);
   return it == s.m->regs.end() ? 0 : it->second;
}

// The single entry point for register writes by commands, apart from the stream offset that
// record_gfx_state() stores directly. Only bit 0 of the predicate result is kept, so a loaded 2
// reads back as 0, that is, false.
void set_reg(run_state &s, uint32_t offset, uint32_t v)
{
   if (offset == PREDICATE_RESULT)
      v &= 1;
   s.m->regs[offset] = v;
}

// A 64-bit register is a pair of 32-bit ones, the low word at offset and the high word at offset +
// 4.
uint64_t reg64(run_state &s, uint32_t offset)
{
   return reg(s, offset) | (uint64_t)reg(s, offset + 4) << 32;
}

void set_reg64(run_state &s, uint32_t offset, uint64_t v)
{
   set_reg(s, offset, (uint32_t)v);
   set_reg(s, offset + 4, (uint32_t)(v >> 32));
}

// The outcome that predicated draws, register stores and batch starts test. It is 0 until a
// command sets it, so on a machine with no register written, predicated commands are skipped.
bool predicate(run_state &s)
{
   return reg(s, PREDICATE_RESULT) & 1;
}

// Reads count dwords through the caller's callback. On failure it leaves a message in *s.error, to
// which run() adds the command's name and address, so callers need only return false.
bool mem_read(run_state &s, uint64_t address, uint32_t *out, uint32_t count)
{
   // The mask reduces the address to the width the generation has, 32 bits before generation 8 and
   // 48 from it on. The error message shows the address before masking.
   if (s.read(s.user, address & s.addr_mask, out, count))
      return true;
   *s.error = "no buffer holds " + std::to_string(4 * count) + " bytes at " + hex(address);
   return false;
}

// The counterpart of mem_read(). Without a write callback, each write fails just as one outside
// the buffers does.
bool mem_write(run_state &s, uint64_t address, const uint32_t *data, uint32_t count)
{
   if (s.write && s.write(s.user, address & s.addr_mask, data, count))
      return true;
   *s.error = "no buffer takes " + std::to_string(4 * count) + " bytes at " + hex(address);
   return false;
}

// Stores the low dword first, in one callback, so both halves succeed or fail in the same call.
bool write64(run_state &s, uint64_t address, uint64_t v)
{
   const uint32_t dw[2] = {(uint32_t)v, (uint32_t)(v >> 32)};
   return mem_write(s, address, dw, 2);
}

// MI_REPORT_PERF_COUNT: a 256-byte counter report with the Report ID in dword 0, the
// timestamp's low word in dword 1 and, in every other dword, the number of reports written so
// far (this one included), so that each counter advances by one from report to report.
bool report_perf_count(run_state &s, const packet &p)
{
   uint32_t report[64];
   report[0] = (uint32_t)value(p, "Report ID");
   // Taken through reg(), so writing a report moves the timestamp on and successive reports carry
   // different times.
   report[1] = reg(s, TIMESTAMP);
   // Incremented before use: the first report carries 1 in its counters and the second 2, so the
   // difference between two reports is the number of reports from one to the other.
   const uint32_t n = ++s.m->oa_reports;
   for (uint32_t i = 2; i < 64; i++)
      report[i] = n;
   return mem_write(s, in_place(p, "Memory Address"), report, 64);
}

// MI_MATH: the ALU instruction format (opcode 31:20, operand 1 19:10, operand 2 9:0) on the
// sixteen general-purpose registers and SRCA, SRCB, ACCU, ZF and CF.
bool mi_math(run_state &s, const packet &p)
{
   // General-purpose register n is the 64-bit pair at 0x2600 + 8 * n, so register 3 is at 0x2618.
   // Register loads and stores in the batch reach the same values through these offsets.
   const uint32_t gpr = 0x2600;
   // These start at 0 in each MI_MATH and vanish at its end; only what a STORE puts in a
   // general-purpose register outlives the command.
   uint64_t srca = 0, srcb = 0, accu = 0, zf = 0, cf = 0;
   // Reads a source operand by number, either a general-purpose register or one of the ALU's own.
   // False means the number names neither, and the instruction is then refused.
   auto operand = [&](uint32_t o, uint64_t *v) -> bool {
      if (o < 16)
         *v = reg64(s, gpr + 8 * o);
      else if (o == 0x20)
         *v = srca;
      else if (o == 0x21)
         *v = srcb;
      else if (o == 0x31)
         *v = accu;
      else if (o == 0x32)
         *v = zf;
      else if (o == 0x33)
         *v = cf;
      else
         return false;
      return true;
   };
   for (uint32_t i = p.c->fixed_dwords; i < p.n; i++) {
      // For example 0x08008001 splits into opcode 0x080, operand 1 0x20 and operand 2 0x001: LOAD
      // into SRCA from general-purpose register 1.
      const uint32_t ins = p.dw[i], op = ins >> 20, o1 = (ins >> 10) & 0x3ff, o2 = ins & 0x3ff;
      uint64_t v = 0;
      // Only SRCA and SRCB can be loaded. For other numbers dst is null, which the load cases
      // check before they write through it.
      uint64_t *dst = o1 == 0x20 ? &srca : o1 == 0x21 ? &srcb : nullptr;
      switch (op) {
      case 0x000:
         break;
      case 0x080: case 0x480: // LOAD, LOADINV
         if (!dst || !operand(o2, &v))
            goto bad;
         *dst = op == 0x080 ? v : ~v;
         break;
      case 0x081: case 0x481: // LOAD0, LOAD1
         if (!dst)
            goto bad;
         *dst = op == 0x081 ? 0 : ~0ull;
         break;
      case 0x100: case 0x101: case 0x102: case 0x103: case 0x104:
         if (op == 0x100) {
            accu = srca + srcb;
            // An unsigned sum smaller than one of its terms has wrapped: ~0 + 1 gives 0, so the
            // carry is set. Flags are all ones or all zeros across 64 bits, so a stored flag can
            // serve directly as a mask in a later AND.
            cf = accu < srca ? ~0ull : 0;
         } else if (op == 0x101) {
            accu = srca - srcb;
            cf = srca < srcb ? ~0ull : 0; // the borrow
         } else {
            accu = op == 0x102 ? (srca & srcb) : op == 0x103 ? (srca | srcb) : (srca ^ srcb);
            // The logical operations have no carry and clear it, so a CF wanted from an earlier
            // ADD or SUB must be stored before one of them runs.
            cf = 0;
         }
         // The zero flag follows the result of the arithmetic or logical operation just done;
         // loads and stores leave it alone.
         zf = accu == 0 ? ~0ull : 0;
         break;
      case 0x180: case 0x580: // STORE, STOREINV
         if (o1 >= 16 || !operand(o2, &v))
            goto bad;
         // Only general-purpose registers are destinations. STOREINV writes the complement, which
         // turns a flag's all-ones mask into 0 and the reverse.
         set_reg64(s, gpr + 8 * o1, op == 0x180 ? v : ~v);
         break;
      default:
      // Reached by goto from the cases above as well as for an unknown opcode. Registers stored by
      // earlier instructions of the same command keep their new values.
      bad:
         *s.error = "ALU instruction " + hex(ins) + " is not one the command has";
         return false;
      }
   }
   return true;
}

// Works in three steps: compare two 64-bit registers, combine the outcome with the present
// predicate, then load the result, load its inverse or leave the predicate as it was.
bool mi_predicate(run_state &s, const packet &p)
{
   const uint64_t src0 = reg64(s, 0x2400), src1 = reg64(s, 0x2408);
   bool c = false;
   switch (value(p, "Compare Operation")) {
   case 0: c = true; break;
   case 1: c = false; break;
   case 2: c = src0 == src1; break;
   // The subtraction wraps, so the comparison is exact for unsigned values too: sources 10 and 3
   // match when the data register holds 7.
   default: c = src0 - src1 == reg64(s, 0x2410); break; // deltas: against MI_PREDICATE_DATA
   }
   // Read before the load step, because the combination needs the predicate as it stood when the
   // command began.
   const bool old = predicate(s);
   bool combined = c;
   switch (value(p, "Combine Operation")) {
   case 1: combined = old && c; break;
   case 2: combined = old || c; break;
   case 3: combined = old != c; break;
   // Without a combine operation the comparison alone decides, and the old predicate has no part
   // in it.
   default: break;
   }
   // The load operation applies to the combined result: LOADINV stores its inverse.
   switch (value(p, "Load Operation")) {
   case 2: set_reg(s, PREDICATE_RESULT, combined); break;
   case 3: set_reg(s, PREDICATE_RESULT, !combined); break;
   // For the other load operations the comparison is worked out but the predicate stays unchanged.
   default: break;
   }
   return true;
}

// The return value says whether the semaphore could be read, and *holds whether its condition is
// met. Keeping the two apart lets run() tell a bad address, which is an error, from a wait, which
// can be resumed.
bool semaphore_holds(run_state &s, const packet &p, bool *holds)
{
   uint32_t sad;
   if (!mem_read(s, in_place(p, "Semaphore Address"), &sad, 1))
      return false;
   const uint32_t sdd = (uint32_t)value(p, "Semaphore Data Dword");
   switch (value(p, "Compare Operation")) {
   // The value in memory is on the left: with 5 in memory and 3 in the command, "greater than"
   // holds.
   case 0: *holds = sad > sdd; break;
   case 1: *holds = sad >= sdd; break;
   case 2: *holds = sad < sdd; break;
   case 3: *holds = sad <= sdd; break;
   case 4: *holds = sad == sdd; break;
   default: *holds = sad != sdd; break;
   }
   return true;
}

// The write a flush command makes when it finishes. The field that selects the operation is passed
// by name because PIPE_CONTROL and MI_FLUSH_DW spell it differently.
bool post_sync(run_state &s, const packet &p, const char *op_field)
{
   const uint64_t op = value(p, op_field);
   const uint64_t address = in_place(p, "Address");
   if (op == 1)
      return write64(s, address, value(p, "Immediate Data"));
   if (op == 2)
      return write64(s, address, 0); // no pixels are drawn
   if (op == 3) {
      // Moves the clock on just as a register read does, so timestamps written to memory and those
      // read from the register share one increasing sequence.
      s.m->timestamp += 16;
      return write64(s, address, s.m->timestamp);
   }
   // The remaining operation values write nothing, and the command succeeds without looking at its
   // address.
   return true;
}

// The video engine's count of the bytes it wrote into the frame's bitstream.
const uint32_t BITSTREAM_BYTE_COUNT = 0x128a0;

// Bytes into memory that is written a dword at a time: each dword touched is read, changed and
// written back.
bool write_bytes(run_state &s, uint64_t address, const std::vector<uint8_t> &bytes)
{
   // The loop has no step of its own: the inner loop advances i by the bytes it places, 1 to 4
   // each time.
   for (size_t i = 0; i < bytes.size();) {
      // Three bytes at 0x1002 take two passes: the dword at 0x1000 receives two of them in its
      // upper half, and the dword at 0x1004 receives the third in its lowest byte. The bytes
      // around them are kept.
      const uint64_t at = (address + i) & ~3ull;
      uint32_t dw;
      if (!mem_read(s, at, &dw, 1))
         return false;
      for (uint32_t b = (uint32_t)((address + i) & 3); b < 4 && i < bytes.size(); b++, i++)
         dw = (dw & ~(0xffu << (8 * b))) | (uint32_t)bytes[i] << (8 * b);
      if (!mem_write(s, at, &dw, 1))
         return false;
   }
   return true;
}

// The encoder's bitstream. MFX_IND_OBJ_BASE_ADDR_STATE sets the PAK-BSE base (and starts the
// frame's byte count at 0); the first
// MFX_AVC_SLICE_STATE after it starts the bitstream at its Indirect PAK-BSE Data Start Address
// within that base. MFX_PAK_INSERT_OBJECT appends its payload's bits there as whole bytes in
// memory order (byte j of the payload in bits 8 (j mod 4) + 7 .. 8 (j mod 4) of dword j / 4), an
// emulation-prevention byte 3 ahead of every byte 0-3 that follows two zero bytes once the first
// Skip Emulation Byte Count bytes are past, when emulation is enabled; the byte count register
// counts every byte written. Macroblock data is not produced, and an insert before any slice
// state writes nothing. A byte count the scenario scripts is left as scripted.
bool pak_bitstream(run_state &s, const packet &p, const char *name)
{
   korva_sim_cs_machine &m = *s.m;
   if (strcmp(name, "MFX_IND_OBJ_BASE_ADDR_STATE") == 0) {
      m.pak_base = in_place(p, "MFC Indirect PAK-BSE Object - Address");
      // Closing the stream makes the next slice state set a new write position; without it the new
      // frame would continue at the end of the old one.
      m.pak_open = false;
      if (!m.byte_count_scripted)
         set_reg(s, BITSTREAM_BYTE_COUNT, 0); // a new frame's bitstream
      return true;
   }
   if (strcmp(name, "MFX_AVC_SLICE_STATE") == 0) {
      // Only the first slice state of a frame sets the position. Later ones find the stream open
      // and leave the position alone, so their headers follow on from what is already written.
      if (!m.pak_open)
         m.pak_write = m.pak_base + value(p, "Indirect PAK-BSE Data Start Address");
      m.pak_open = true;
      return true;
   }
   const uint32_t fixed = p.c->fixed_dwords;
   // The second test covers an insert without payload and keeps p.n - fixed - 1 below from
   // wrapping around.
   if (!m.pak_open || p.n <= fixed)
      return true;
   // Says how many bits of the final payload dword count. 0 and values above 32 are taken as the
   // whole dword.
   uint32_t last = (uint32_t)value(p, "Data Bits In Last DW");
   if (last == 0 || last > 32)
      last = 32;
   // Rounded up to whole bytes: two payload dwords with 8 bits in the last give (32 + 8 + 7) / 8 =
   // 5 bytes.
   const uint32_t count = ((p.n - fixed - 1) * 32 + last + 7) / 8;
   const bool emulation = value(p, "Emulation Byte Bits Insert Enable") != 0;
   const uint32_t skip = (uint32_t)value(p, "Skip Emulation Byte Count");
   std::vector<uint8_t> bytes;
   uint32_t zeros = 0;
   for (uint32_t i = 0; i < count; i++) {
      const uint8_t b = (uint8_t)(p.dw[fixed + i / 4] >> (8 * (i % 4)));
      // The payload 00 00 01 becomes 00 00 03 01 with a skip count of 0, and stays as it is with a
      // skip count of 3, as a start code must. Zeros among the skipped bytes still count towards
      // the run that a later byte is tested against.
      if (emulation && i >= skip && zeros >= 2 && b <= 3) {
         bytes.push_back(3);
         // The inserted 3 ends the run of zeros. The count then starts again with the byte itself,
         // so 00 00 00 00 becomes 00 00 03 00 00.
         zeros = 0;
      }
      bytes.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
   }
   if (!write_bytes(s, m.pak_write, bytes))
      return false;
   // Moved only after the bytes are written, by the length including the inserted ones, so the
   // next insert follows without a gap.
   m.pak_write += bytes.size();
   if (!m.byte_count_scripted)
      set_reg(s, BITSTREAM_BYTE_COUNT, reg(s, BITSTREAM_BYTE_COUNT) + (uint32_t)bytes.size());
   return true;
}

void read_draw_tables(run_state &s, korva_sim_draw_tables *t);
bool stream_output(run_state &s, const korva_sim_cs_draw &d);
bool run_walker(run_state &s, const packet &p, korva_sim_cs_draw *d);
const sim_command *gen_command(int verx10, const char *name);

// Carries out a 3DPRIMITIVE or a GPGPU_WALKER and records it with the state it ran under. The
// record is added on success, on failure and when the predicate suppresses the draw, so tests can
// see draws that did nothing.
bool draw(run_state &s, const packet &p, bool walker)
{
   korva_sim_cs_draw d = {};
   d.name = p.c->name;
   d.address = p.address;
   // A draw without predication runs; one with it follows the predicate as it stands now.
   d.executed = !value(p, "Predicate Enable") || predicate(s);
   d.indirect = value(p, "Indirect Parameter Enable") != 0;
   if (walker) {
      // The field is a power of two over 8: 0, 1 and 2 mean 8, 16 and 32 channels.
      d.simd_size = 8u << value(p, "SIMD Size");
      // The field holds the highest counter value, so one is added to get the number of threads.
      // run_walker() compares this with the interface descriptor's count.
      d.threads = (uint32_t)value(p, "Thread Width Counter Maximum") + 1;
      d.right_mask = (uint32_t)value(p, "Right Execution Mask");
      d.pipeline_select = s.m->pipeline_select;
      d.vfe = s.m->vfe;
      d.interface_descriptor = s.m->interface_descriptor;
      d.curbe = s.m->curbe;
      for (int i = 0; i < 3; i++) {
         static const char *const dims[3] = {"Thread Group ID X Dimension", "Thread Group ID Y Dimension",
                                             "Thread Group ID Z Dimension"};
         // An indirect walker takes its group counts from the registers at 0x2500, 0x2504 and
         // 0x2508, which the batch must have loaded beforehand.
         d.groups[i] = d.indirect ? reg(s, 0x2500 + 4 * i) : (uint32_t)value(p, dims[i]);
      }
   } else {
      d.gfx = s.m->gfx;
      // The tables are read from memory at the draw itself, since the batch or the client may
      // overwrite them afterwards.
      read_draw_tables(s, &d.tables);
      d.topology = (uint32_t)value(p, "Primitive Topology Type");
      d.indexed = value(p, "Vertex Access Type") != 0;
      if (d.indirect) {
         // Indirect parameters come from five consecutive registers, the last of them signed, as
         // loaded by earlier commands in the batch.
         d.start_vertex = reg(s, 0x2430);
         d.vertex_count = reg(s, 0x2434);
         d.instance_count = reg(s, 0x2438);
         d.start_instance = reg(s, 0x243c);
         d.base_vertex = (int32_t)reg(s, 0x2440);
      } else {
         d.vertex_count = (uint32_t)value(p, "Vertex Count Per Instance");
         d.start_vertex = (uint32_t)value(p, "Start Vertex Location");
         d.instance_count = (uint32_t)value(p, "Instance Count");
         d.start_instance = (uint32_t)value(p, "Start Instance Location");
         d.base_vertex = (int32_t)value(p, "Base Vertex Location");
      }
   }
   // Walkers run only when the machine has execution switched on; otherwise they are just
   // recorded. A draw that fails is recorded here before the error return, since the ordinary push
   // below is not reached.
   if ((walker && d.executed && s.m->execute && !run_walker(s, p, &d)) ||
       (!walker && d.executed && !draw_rectangles(s, &d))) {
      s.m->draws.push_back(d);
      return false;
   }
   // Statistics count only 3D draws that were really executed, after the drawing has succeeded.
   if (!walker && d.executed)
      advance_statistics(s, d);
   s.m->draws.push_back(d);
   // Stream output comes after the record, so an error there still leaves the draw in the list,
   // once. Walkers and suppressed draws finish here without it.
   return walker || !d.executed || stream_output(s, d);
}

// ---- the walker on the execution units ------------------------------------------------------

const ksim_eu_device *eu_device(int verx10)
{
   // One device per slot for the whole process, set up on first use and shared by the walkers that
   // follow. Being static, the devices outlive the pointers handed out.
   static ksim_eu_device devices[3];
   static bool ready[3];
   static std::mutex lock;
   // 70 takes slot 0, 75 slot 1 and other generations slot 2.
   const int i = verx10 == 70 ? 0 : verx10 == 75 ? 1 : 2;
   // Held over both the test and the set-up, so two threads that start walkers together cannot
   // initialise the same device twice.
   std::lock_guard<std::mutex> held(lock);
   if (!ready[i]) {
      ksim_eu_device_init(&devices[i], verx10);
      ready[i] = true;
   }
   return &devices[i];
}

// The callbacks from here to eu_sampler() give the execution units the same memory the command
// streamer sees. Their user pointer is the eu_memory that run_walker() builds, not the batch's own
// user pointer, which they take from the run state.
bool eu_read(void *user, uint64_t address, uint32_t *out, uint32_t count)
{
   run_state &s = *((eu_memory *)user)->s;
   // Unlike mem_read(), this reports failure by its return value alone and leaves *s.error
   // untouched; run_walker() writes the final message.
   return s.read(s.user, address & s.addr_mask, out, count);
}

bool eu_write(void *user, uint64_t address, const uint32_t *data, uint32_t count)
{
   run_state &s = *((eu_memory *)user)->s;
   // A missing write callback counts as a failed write here as well.
   return s.write && s.write(s.user, address & s.addr_mask, data, count);
}

bool eu_surface(void *user, uint64_t address, ksim_eu_surface *out, std::string *error)
{
   run_state &s = *((eu_memory *)user)->s;
   return korva_sim_read_surface_state(s.verx10, s.read, s.user, address & s.addr_mask, out, error);
}

bool eu_sampler(void *user, uint64_t address, ksim_eu_sampler *out, std::string *error)
{
   run_state &s = *((eu_memory *)user)->s;
   return korva_sim_read_sampler_state(s.verx10, s.read, s.user, address & s.addr_mask, out, error);
}

// Per Thread Scratch Space: 1 KiB units minus one on generation 7, a power of two from 2 KiB
// on 7.5 and from 1 KiB on 8.
uint32_t scratch_bytes(int verx10, uint32_t code)
{
   // Code 3 means 4 KiB on generation 7.
   if (verx10 == 70)
      return (code + 1) * 1024;
   // Code 1 means 4 KiB on 7.5 and 2 KiB on 8. Codes above 11 are held at 11, that is 4 MiB and 2
   // MiB, which also bounds the shift.
   return (verx10 == 75 ? 2048u : 1024u) << (code > 11 ? 11 : code);
}

// Runs the walker's kernel over its thread groups with the compute state in force. A walker
// before any interface descriptor was loaded has no kernel to run and is only recorded.
bool run_walker(run_state &s, const packet &p, korva_sim_cs_draw *d)
{
   const sim_struct *ids = find_struct(s.verx10, "INTERFACE_DESCRIPTOR_DATA");
   const uint32_t index = (uint32_t)value(p, "Interface Descriptor Offset");
   // The walk goes on, and the draw's `ran` is not set, which tells such a walker from one that
   // was run.
   if (s.m->interface_descriptor.empty())
      return true;
   // The descriptors lie one after another, so index 2 with descriptors of 8 dwords needs at least
   // 24 dwords loaded. The pointer arithmetic below relies on this check.
   if (!ids || s.m->interface_descriptor.size() < (index + 1) * ids->dwords) {
      *s.error = "no interface descriptor " + std::to_string(index) + " was loaded";
      return false;
   }
   const uint32_t *id = s.m->interface_descriptor.data() + index * ids->dwords;
   const uint32_t n = ids->dwords;
   // Reads a field of the selected descriptor. Names a generation lacks give 0, which lets the
   // kernel address below add a high part without a test of the generation.
   auto idf = [&](const char *name, bool address = false) { return struct_field(ids, id, n, name, address); };
   ksim_eu_dispatch e;
   e.device = eu_device(s.verx10);
   // Lives on this stack frame and is reached through e.user, so it must stay alive until
   // ksim_eu_dispatch_run() returns.
   eu_memory mem{&s};
   e.read = eu_read;
   e.write = eu_write;
   e.user = &mem;
   e.addr_mask = s.addr_mask;
   // Kernel pointers are offsets from the instruction base. The low part keeps its bit position
   // and the high part is added above bit 31.
   e.kernel = s.m->instruction_base + idf("Kernel Start Pointer", true) + (idf("Kernel Start Pointer High") << 32);
   e.general_base = s.m->general_base;
   e.surface_base = s.m->gfx.surface_base;
   // Relative to the surface base, while the sampler state pointer below stays an offset and
   // travels with the dynamic base set further down.
   e.binding_table = e.surface_base + idf("Binding Table Pointer", true);
   e.binding_table_entries = (uint32_t)idf("Binding Table Entry Count");
   e.sampler_state = (uint32_t)idf("Sampler State Pointer", true);
   e.simd = d->simd_size;
   e.threads = (uint32_t)idf("Number of Threads in GPGPU Thread Group");
   // Both the descriptor and the walker command state the threads per group. Running with either
   // one when they disagree would give the barrier or the local ids a wrong count, so the mismatch
   // is an error.
   if (e.threads != d->threads) {
      *s.error = "the interface descriptor has " + std::to_string(e.threads) + " threads per group, the walker " +
                 std::to_string(d->threads);
      return false;
   }
   e.right_mask = d->right_mask;
   static const char *const starts[3] = {"Thread Group ID Starting X", "Thread Group ID Starting Y",
                                         "Thread Group ID Starting/Resume Z"};
   for (int i = 0; i < 3; i++) {
      e.groups[i] = d->groups[i];
      e.group_start[i] = (uint32_t)value(p, starts[i]);
   }
   e.curbe = &s.m->curbe;
   // The same quantity, the constant registers each thread receives, has a different field name
   // from generation 8 on; asking for the wrong name would yield 0.
   e.per_thread_regs = (uint32_t)(s.verx10 >= 80 ? idf("Constant/Indirect URB Entry Read Length")
                                                 : idf("Constant URB Entry Read Length"));
   e.cross_thread_regs = (uint32_t)idf("Cross-Thread Constant Data Read Length");
   e.slm_bytes = ksim_eu_slm_bytes(s.verx10, (uint32_t)idf("Shared Local Memory Size"));
   e.barrier = idf("Barrier Enable") != 0;
   // The machine keeps MEDIA_VFE_STATE as raw dwords. Wrapping them in a packet with their
   // description lets the field helpers read them again; the address 0 is a filler.
   const sim_command *vfe = gen_command(s.verx10, "MEDIA_VFE_STATE");
   if (vfe && !s.m->vfe.empty()) {
      const packet vp{vfe, s.m->vfe.data(), (uint32_t)s.m->vfe.size(), 0};
      e.scratch_base = in_place(vp, "Scratch Space Base Pointer");
      // Without a scratch base the size stays at its default and its field is not looked at.
      if (e.scratch_base)
         e.scratch_per_thread = scratch_bytes(s.verx10, (uint32_t)value(vp, "Per Thread Scratch Space"));
   }
   e.surface = eu_surface;
   e.sampler = eu_sampler;
   e.dynamic_base = s.m->dynamic_base;
   e.cycle_limit = s.m->cycle_limit;
   std::string why;
   const bool ok = ksim_eu_dispatch_run(e, &d->cycles, &why);
   // Recorded before the error return, so the draw's entry shows whether its kernel finished.
   d->ran = ok;
   if (!ok)
      *s.error = "the kernel at " + hex(e.kernel) + ": " + why;
   return ok;
}

// ---- the 3D state ----------------------------------------------------------------------------

bool is_gfx_state(const char *name)
{
   // STATE_BASE_ADDRESS and PIPELINE_SELECT are accepted by name because they lack the 3DSTATE_
   // prefix yet affect how draws read their state.
   return strncmp(name, "3DSTATE_", 8) == 0 || strcmp(name, "STATE_BASE_ADDRESS") == 0 ||
          strcmp(name, "PIPELINE_SELECT") == 0;
}

// Keeps the latest instance of a state command, and of each slot that one sets.
void record_gfx_state(run_state &s, const packet &p, const char *name)
{
   if (!is_gfx_state(name))
      return;
   korva_sim_gfx_state &g = s.m->gfx;
   // A later instance replaces the earlier one completely, also when it is shorter. state_field()
   // decodes these dwords again when a draw needs them.
   g.packets[name].assign(p.dw, p.dw + p.n);
   if (strcmp(name, "STATE_BASE_ADDRESS") == 0) {
      // The base changes only when its modify bit is set; otherwise the command leaves the one in
      // force.
      if (value(p, "Surface State Base Address Modify Enable")) {
         g.has_surface_base = true;
         g.surface_base = in_place(p, "Surface State Base Address");
      }
   } else if (strcmp(name, "3DSTATE_VERTEX_BUFFERS") == 0) {
      const sim_struct *vb = find_struct(s.verx10, "VERTEX_BUFFER_STATE");
      const uint32_t step = p.c->entry_dwords;
      // The test of step prevents an endless loop for a description without entries, and the bound
      // leaves out an incomplete last entry.
      for (uint32_t at = p.c->fixed_dwords; step && at + step <= p.n; at += step) {
         // The slot number is inside the entry, so a packet that sets slot 2 alone keeps the
         // buffers in slots 0 and 1 from earlier packets. The packet map above cannot give this,
         // since it holds just the latest packet.
         const uint32_t slot = (uint32_t)struct_field(vb, p.dw + at, step, "Vertex Buffer Index");
         g.vertex_buffers[slot].assign(p.dw + at, p.dw + at + step);
      }
   } else if (strcmp(name, "3DSTATE_SO_BUFFER") == 0) {
      const uint32_t index = (uint32_t)value(p, "SO Buffer Index");
      g.so_buffers[index].assign(p.dw, p.dw + p.n);
      // Sets the write offset register that stream_output() starts from: index 2 is at 0x5288.
      // Without the enable bit the offset left by earlier draws stays, which lets a buffer be
      // appended to.
      if (value(p, "Stream Offset Write Enable"))
         s.m->regs[0x5280 + 4 * index] = (uint32_t)value(p, "Stream Offset");
   } else if (strcmp(name, "3DSTATE_VF_INSTANCING") == 0) {
      g.vf_instancing[(uint32_t)value(p, "Vertex Element Index")].assign(p.dw, p.dw + p.n);
   }
}

// A field of the latest instance of a state command (0 without one).
uint64_t state_field(run_state &s, const std::string &command, const char *field_name,
                     bool address)
{
   const auto it = s.m->gfx.packets.find(command);
   const sim_generation *gen = nullptr;
   for (const sim_generation &g : sim_generations)
      gen = g.verx10 == s.verx10 ? &g : gen;
   if (it == s.m->gfx.packets.end() || !gen)
      return 0;
   for (int i = gen->first; i < gen->first + gen->count; i++) {
      if (command != sim_commands[i].name)
         continue;
      // Rebuilds a packet from the stored dwords so that the ordinary field helpers apply.
      const packet p{&sim_commands[i], it->second.data(), (uint32_t)it->second.size(), 0};
      return address ? in_place(p, field_name) : value(p, field_name);
   }
   // 0 stands equally for a command never seen, a field the generation lacks and a field that is
   // 0. Callers that must tell these apart look in the packet map first.
   return 0;
}

// Tells a command that was never issued from one whose field is 0, which state_field() cannot do.
bool has_state(run_state &s, const std::string &command)
{
   return s.m->gfx.packets.count(command) != 0;
}

// count dwords at address, or none when no buffer holds them.
std::vector<uint32_t> read_state(run_state &s, uint64_t address, uint32_t count)
{
   std::vector<uint32_t> out(count);
   // Unreadable memory gives an empty result and no error message: these reads feed the draw's
   // record, and a bad pointer there does not stop the batch.
   if (count == 0 || !s.read(s.user, address & s.addr_mask, out.data(), count))
      out.clear();
   return out;
}

// What the draw reads through the pointers in force: each stage's binding table with its
// surface states, its sampler states, and the viewport arrays.
void read_draw_tables(run_state &s, korva_sim_draw_tables *t)
{
   // This order fixes the index of each stage in the draw's binding_tables and samplers: 0 is VS,
   // 4 is PS.
   static const char *const stages[5] = {"VS", "HS", "DS", "GS", "PS"};
   const korva_sim_gfx_state &g = s.m->gfx;
   const sim_struct *surface = find_struct(s.verx10, "RENDER_SURFACE_STATE");
   const sim_struct *sampler = find_struct(s.verx10, "SAMPLER_STATE");
   for (int i = 0; i < 5; i++) {
      const std::string st = stages[i];
      const uint32_t entries =
         (uint32_t)state_field(s, "3DSTATE_" + st, "Binding Table Entry Count");
      const uint64_t table = state_field(s, "3DSTATE_BINDING_TABLE_POINTERS_" + st,
                                         ("Pointer to " + st + " Binding Table").c_str(), true);
      // The table is read only with a surface base, a count above 0 and a pointer command seen.
      // Without the last test a stage never bound would be read from offset 0.
      if (g.has_surface_base && entries && g.packets.count("3DSTATE_BINDING_TABLE_POINTERS_" + st)) {
         for (uint32_t offset : read_state(s, g.surface_base + table, entries)) {
            korva_sim_surface e;
            e.offset = offset;
            // An entry with offset 0 is kept without state, so that an entry's position in the
            // list remains its binding table index.
            if (offset && surface) {
               e.state = read_state(s, g.surface_base + offset, surface->dwords);
               e.address = struct_field(surface, e.state.data(), (uint32_t)e.state.size(),
                                        "Surface Base Address", true);
            }
            t->binding_tables[i].push_back(e);
         }
      }
      // The field counts samplers in groups of four, so 2 means up to 8 and that many states are
      // read.
      const uint32_t samplers = 4 * (uint32_t)state_field(s, "3DSTATE_" + st, "Sampler Count");
      if (s.m->has_dynamic_base && samplers && sampler &&
          g.packets.count("3DSTATE_SAMPLER_STATE_POINTERS_" + st))
         t->samplers[i] = read_state(
            s, s.m->dynamic_base + state_field(s, "3DSTATE_SAMPLER_STATE_POINTERS_" + st,
                                               ("Pointer to " + st + " Sampler State").c_str(), true),
            samplers * sampler->dwords);
   }
   // The viewport count comes from 3DSTATE_CLIP, so without that command there is no length to
   // read the arrays with.
   if (!s.m->has_dynamic_base || !g.packets.count("3DSTATE_CLIP"))
      return;
   const uint32_t viewports = (uint32_t)state_field(s, "3DSTATE_CLIP", "Maximum VP Index") + 1;
   const struct {
      const char *command, *field, *type;
      std::vector<uint32_t> *out;
   } arrays[] = {
      {"3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP", "SF Clip Viewport Pointer", "SF_CLIP_VIEWPORT",
       &t->sf_clip_viewports},
      {"3DSTATE_VIEWPORT_STATE_POINTERS_CC", "CC Viewport Pointer", "CC_VIEWPORT", &t->cc_viewports},
      {"3DSTATE_SCISSOR_STATE_POINTERS", "Scissor Rect Pointer", "SCISSOR_RECT", &t->scissors},
   };
   // The three arrays differ only in the names of their pointer command, field and element type,
   // and share the one viewport count.
   for (const auto &a : arrays) {
      const sim_struct *type = find_struct(s.verx10, a.type);
      if (type && g.packets.count(a.command))
         *a.out = read_state(s, s.m->dynamic_base + state_field(s, a.command, a.field, true),
                             viewports * type->dwords);
   }
}

// Reads bytes of dynamic state at offset from the dynamic-state base (nothing without a base).
bool read_dynamic(run_state &s, uint64_t offset, uint64_t bytes, std::vector<uint32_t> *out)
{
   // Cleared first, so a load without a dynamic base leaves nothing of an earlier load behind. For
   // descriptors, run_walker() takes the empty result as none loaded.
   out->clear();
   if (!s.m->has_dynamic_base)
      return true;
   // Bounds the allocation below, since the length comes straight from the command. run() puts the
   // command's name and address before this text, which completes the sentence.
   if (bytes > 65536) {
      *s.error = "loads " + std::to_string(bytes) + " bytes of dynamic state";
      return false;
   }
   out->resize((size_t)(bytes / 4));
   // A load of zero bytes succeeds without calling the read callback.
   return out->empty() || mem_read(s, s.m->dynamic_base + offset, out->data(), (uint32_t)out->size());
}

// The commands that set the compute state a walker runs with.
bool compute_state(run_state &s, const packet &p, const char *name, bool *handled)
{
   *handled = true;
   if (strcmp(name, "PIPELINE_SELECT") == 0) {
      s.m->pipeline_select = (uint32_t)value(p, "Pipeline Selection");
   } else if (strcmp(name, "STATE_BASE_ADDRESS") == 0) {
      // Each base has its own modify bit, so one command can change the dynamic base and leave the
      // general and instruction bases as they were. The surface base of the same command is taken
      // by record_gfx_state().
      if (value(p, "Dynamic State Base Address Modify Enable")) {
         s.m->has_dynamic_base = true;
         s.m->dynamic_base = in_place(p, "Dynamic State Base Address");
      }
      if (value(p, "General State Base Address Modify Enable"))
         s.m->general_base = in_place(p, "General State Base Address");
      if (value(p, "Instruction Base Address Modify Enable"))
         s.m->instruction_base = in_place(p, "Instruction Base Address");
   } else if (strcmp(name, "MEDIA_VFE_STATE") == 0) {
      s.m->vfe.assign(p.dw, p.dw + p.n);
   } else if (strcmp(name, "MEDIA_INTERFACE_DESCRIPTOR_LOAD") == 0) {
      // The descriptors are read when the load command runs, not when the walker does, so later
      // changes to that memory do not reach the walker.
      return read_dynamic(s, in_place(p, "Interface Descriptor Data Start Address"),
                          value(p, "Interface Descriptor Total Length"), &s.m->interface_descriptor);
   } else if (strcmp(name, "MEDIA_CURBE_LOAD") == 0) {
      return read_dynamic(s, value(p, "CURBE Data Start Address"), value(p, "CURBE Total Data Length"),
                          &s.m->curbe);
   } else {
      *handled = false;
   }
   return true;
}

// ---- stream output ---------------------------------------------------------------------------
// Draws whose vertices pass the vertex fetcher unchanged (no vertex or geometry stage enabled)
// are streamed out as the stream-output unit does: each vertex's registers are its fetched
// elements, stream 0's declarations write their components to the enabled buffers at the
// buffers' write offsets (SO_WRITE_OFFSETn), each vertex advancing the offsets by the buffers'
// pitches. A primitive that does not fit whole in every buffer it writes is not written, and
// nothing after it is. Shaders are not run, so draws with an enabled stage stream nothing.

constexpr uint32_t SO_WRITE_OFFSET0 = 0x5280;
// Both counters are 64-bit register pairs for stream 0, the only stream written here.
constexpr uint32_t SO_NUM_PRIMS_WRITTEN0 = 0x5200;
constexpr uint32_t SO_PRIM_STORAGE_NEEDED0 = 0x5240;

// Finds a description by name rather than by header, for packets stored earlier and read again.
const sim_command *gen_command(int verx10, const char *name)
{
   for (const sim_generation &g : sim_generations) {
      if (g.verx10 != verx10)
         continue;
      for (int i = g.first; i < g.first + g.count; i++)
         if (strcmp(sim_commands[i].name, name) == 0)
            return &sim_commands[i];
   }
   return nullptr;
}

// The 32-bit channels of the vertex formats korva-sim fetches; 0 for any other format.
uint32_t fetch_channels(uint32_t format)
{
   // Each format listed has 32-bit channels, so an element takes 4 bytes per channel and its
   // dwords can be copied without conversion. 0 makes fetch_element() refuse the format.
   switch (format) {
   case 0: case 1: case 2: return 4;       // R32G32B32A32 FLOAT, SINT, UINT
   case 64: case 65: case 66: return 3;    // R32G32B32
   case 133: case 134: case 135: return 2; // R32G32
   case 214: case 215: case 216: return 1; // R32
   default: return 0;
   }
}

// The defaults describe a buffer that takes nothing: disabled, with room for 0 bytes.
struct so_buffer {
   bool enabled = false;
   uint64_t base = 0, limit = 0; // bytes the buffer holds from base
   uint32_t pitch = 0;
};

so_buffer so_buffer_state(run_state &s, uint32_t i)
{
   so_buffer b;
   const auto it = s.m->gfx.so_buffers.find(i);
   const sim_command *c = gen_command(s.verx10, "3DSTATE_SO_BUFFER");
   // A slot that was never set up yields the disabled default, and stream_output() then drops the
   // components sent to it.
   if (it == s.m->gfx.so_buffers.end() || !c)
      return b;
   const packet p{c, it->second.data(), (uint32_t)it->second.size(), 0};
   b.base = in_place(p, "Surface Base Address");
   // From generation 8 the buffer's own packet holds its enable bit and size, and
   // 3DSTATE_STREAMOUT holds the pitch. Before that the enable bits are in 3DSTATE_STREAMOUT and
   // the pitch is in the buffer's packet.
   if (s.verx10 >= 80) {
      b.enabled = value(p, "SO Buffer Enable") != 0;
      // The size is in dwords less one: 255 means 1024 bytes.
      b.limit = (value(p, "Surface Size") + 1) * 4;
      static const char *const pitch[4] = {"Buffer 0 Surface Pitch", "Buffer 1 Surface Pitch",
                                           "Buffer 2 Surface Pitch", "Buffer 3 Surface Pitch"};
      b.pitch = (uint32_t)state_field(s, "3DSTATE_STREAMOUT", pitch[i]);
   } else {
      // The end address names the buffer's last dword, which is written.
      b.enabled = (state_field(s, "3DSTATE_STREAMOUT", "SO Buffer Enable") >> i & 1) != 0;
      const uint64_t end = in_place(p, "Surface End Address");
      // A base of 0x1000 and an end of 0x10fc give 0x100 bytes. An end below the base gives 0, so
      // no component fits.
      b.limit = end >= b.base ? end - b.base + 4 : 0;
      b.pitch = (uint32_t)value(p, "Surface Pitch");
   }
   return b;
}

// Element el (its two dwords of VERTEX_ELEMENT_STATE) with the state of the buffer it reads.
static vertex_element decode_element(run_state &s, const uint32_t *el)
{
   const sim_struct *es = find_struct(s.verx10, "VERTEX_ELEMENT_STATE");
   const sim_struct *vs = find_struct(s.verx10, "VERTEX_BUFFER_STATE");
   vertex_element d;
   d.format = (uint32_t)struct_field(es, el, 2, "Source Element Format");
   d.offset = (uint32_t)struct_field(es, el, 2, "Source Element Offset");
   d.channels = fetch_channels(d.format);
   static const char *const control[4] = {"Component 0 Control", "Component 1 Control",
                                          "Component 2 Control", "Component 3 Control"};
   for (uint32_t c = 0; c < 4; c++)
      d.control[c] = (uint32_t)struct_field(es, el, 2, control[c]);
   const auto vb = s.m->gfx.vertex_buffers.find((uint32_t)struct_field(es, el, 2, "Vertex Buffer Index"));
   // With no buffer or a null one, `buffer` stays false and the source components read as 0. The
   // component controls are already filled in, so constants and ids still work.
   if (vb == s.m->gfx.vertex_buffers.end() || struct_field(vs, vb->second.data(), 4, "Null Vertex Buffer"))
      return d;
   const uint32_t *v = vb->second.data();
   d.buffer = true;
   d.start = struct_field(vs, v, 4, "Buffer Starting Address", true);
   if (s.verx10 >= 80) {
      d.bytes = struct_field(vs, v, 4, "Buffer Size");
   } else {
      const uint64_t end = struct_field(vs, v, 4, "End Address", true);
      // Here the end address names the last byte, unlike the stream-output buffers': 0x1000 to
      // 0x10ff gives 0x100 bytes.
      d.bytes = end >= d.start ? end - d.start + 1 : 0;
   }
   d.per_instance = s.verx10 < 80 && struct_field(vs, v, 4, "Buffer Access Type");
   d.step_rate = d.per_instance ? (uint32_t)struct_field(vs, v, 4, "Instance Data Step Rate") : 0;
   d.pitch = struct_field(vs, v, 4, "Buffer Pitch");
   return d;
}

bool fetch_element(run_state &s, const vertex_element &d, uint32_t vertex, uint32_t instance, uint32_t out[4])
{
   uint32_t src[4] = {0, 0, 0, 0};
   if (d.buffer) {
      // Refused only when a buffer is really read; an element made of constants or ids may carry a
      // format that is not listed.
      if (!d.channels) {
         *s.error = "vertex format " + std::to_string(d.format) + ", which korva-sim does not fetch";
         return false;
      }
      // With a step rate of 3, instances 0 to 2 read entry 0 and instances 3 to 5 read entry 1. A
      // rate of 0 gives all instances entry 0, and the test also avoids a division by zero.
      const uint32_t index = !d.per_instance ? vertex : d.step_rate ? instance / d.step_rate : 0;
      // Worked out in 64 bits, so a large index times the pitch does not wrap back into the
      // buffer.
      const uint64_t at = (uint64_t)index * d.pitch + d.offset;
      // What lies outside the buffer reads as 0.
      if (at + 4 * d.channels <= d.bytes && !mem_read(s, d.start + at, src, d.channels))
         return false;
   }
   for (uint32_t c = 0; c < 4; c++) {
      // Each component chooses its own source, so one element can mix fetched data with constants:
      // two fetched channels followed by 0 and 1.0, for example.
      switch (d.control[c]) {
      case 1: out[c] = src[c]; break;           // store source
      case 3: out[c] = 0x3f800000; break;        // store 1.0
      case 4: out[c] = 1; break;                 // store 1
      case 5: out[c] = vertex; break;            // vertex id
      case 6: out[c] = instance; break;          // instance id
      default: out[c] = 0; break;
      }
   }
   return true;
}

std::vector<vertex_element> decode_vertex_elements(run_state &s)
{
   std::vector<vertex_element> out;
   const auto ve = s.m->gfx.packets.find("3DSTATE_VERTEX_ELEMENTS");
   if (ve == s.m->gfx.packets.end())
      return out;
   // After the header dword come two dwords per element, so a packet of 7 dwords holds 3 elements.
   const uint32_t elements = ve->second.size() > 1 ? (uint32_t)(ve->second.size() - 1) / 2 : 0;
   out.reserve(elements);
   // Decoded once per draw, because the lookups by field name would otherwise be repeated for each
   // vertex.
   for (uint32_t e = 0; e < elements; e++)
      out.push_back(decode_element(s, &ve->second[1 + 2 * e]));
   return out;
}

uint32_t vertices_per_primitive(uint32_t topology)
{
   switch (topology) {
   case 1: return 1; // POINTLIST
   case 2: return 2; // LINELIST
   case 4: return 3; // TRILIST
   // Other topologies give 0, which makes stream_output() leave the draw alone and also keeps it
   // from dividing by zero.
   default: return 0;
   }
}

// Returns true when there is nothing to stream as well as on success; false is kept for memory
// that cannot be reached, an unknown vertex format and the cycle limit.
bool stream_output(run_state &s, const korva_sim_cs_draw &d)
{
   const uint32_t per_prim = vertices_per_primitive(d.topology);
   if (!state_field(s, "3DSTATE_STREAMOUT", "SO Function Enable") || d.indexed || !per_prim ||
       state_field(s, "3DSTATE_VS", "Enable") || state_field(s, "3DSTATE_GS", "Enable"))
      return true;
   const auto decl_it = s.m->gfx.packets.find("3DSTATE_SO_DECL_LIST");
   const sim_command *decl_c = gen_command(s.verx10, "3DSTATE_SO_DECL_LIST");
   if (decl_it == s.m->gfx.packets.end() || !s.m->gfx.packets.count("3DSTATE_VERTEX_ELEMENTS") || !decl_c)
      return true;
   const std::vector<uint32_t> &decls = decl_it->second;
   const packet dp{decl_c, decls.data(), (uint32_t)decls.size(), 0};
   const uint32_t buffers = (uint32_t)value(dp, "Stream to Buffer Selects [0]");
   const uint32_t entries = (uint32_t)value(dp, "Num Entries [0]");
   const uint32_t read_offset = (uint32_t)state_field(s, "3DSTATE_STREAMOUT", "Stream 0 Vertex Read Offset");
   so_buffer so[4];
   for (uint32_t i = 0; i < 4; i++)
      so[i] = so_buffer_state(s, i);
   const std::vector<vertex_element> ve = decode_vertex_elements(s);
   const uint32_t elements = (uint32_t)ve.size();

   // Once a primitive does not fit, none after it is written: the rest of the draw only counts
   // as storage needed. The primitives written are bounded by the machine's cycle limit.
   const uint64_t prims = d.vertex_count / per_prim, total = prims * d.instance_count;
   uint64_t written = 0, needed = 0, budget = s.m->cycle_limit;
   bool overflowed = false;
   for (uint32_t inst = 0; inst < d.instance_count && prims && !overflowed; inst++) {
      for (uint64_t prim = 0; prim < prims && !overflowed; prim++) {
         // A limit of N lets N primitives through and fails on the next. This return skips the
         // counter updates at the end, though the primitives already written and their offsets
         // stay.
         if (budget-- == 0) {
            *s.error = "the draw's stream output ran past its cycle limit";
            return false;
         }
         const uint32_t first = (uint32_t)(prim * per_prim);
         needed++;
         // The primitive's dwords per buffer, at the buffers' offsets.
         std::vector<std::pair<uint64_t, uint32_t>> writes;
         // Working copies of the write offsets. They go back to the registers only once the whole
         // primitive is written, so one that does not fit leaves the registers where it began.
         uint32_t offsets[4];
         for (uint32_t b = 0; b < 4; b++)
            offsets[b] = reg(s, SO_WRITE_OFFSET0 + 4 * b);
         bool fits = !overflowed;
         for (uint32_t k = 0; k < per_prim && fits; k++) {
            const uint32_t vertex = d.start_vertex + first + k;
            uint32_t at[4];
            // Running positions within this vertex. They move by the bytes taken, while offsets[]
            // keeps the start of the vertex and moves by the pitch.
            for (uint32_t b = 0; b < 4; b++)
               at[b] = offsets[b];
            // The declarations start at dword 3 and take two dwords each. The second test stops at
            // the end of the packet when the entry count claims more.
            for (uint32_t e = 0; fits && e < entries && 3 + 2 * e < decls.size(); e++) {
               // Stream 0's declaration is the low 16 bits. 0x1017, for example, means mask 7,
               // register 1, no hole and buffer 1: the first three components of register 1 go to
               // buffer 1.
               const uint32_t decl = decls[3 + 2 * e] & 0xffff;
               const uint32_t mask = decl & 0xf, reg_index = decl >> 4 & 0x3f;
               const uint32_t slot = decl >> 12 & 3;
               const bool hole = decl >> 11 & 1;
               // The read offset counts pairs of registers: with an offset of 1, register 0 of a
               // declaration is element 2.
               const uint32_t element = 2 * read_offset + reg_index;
               uint32_t value4[4] = {0, 0, 0, 0};
               // A hole or a register past the last element fetches nothing and leaves the four
               // values at 0.
               if (!hole && element < elements &&
                   !fetch_element(s, ve[element], vertex, inst + d.start_instance, value4))
                  return false;
               for (uint32_t c = 0; c < 4; c++) {
                  if (!(mask >> c & 1))
                     continue;
                  // A component for a buffer that is not selected or not enabled is dropped and
                  // does not move the position.
                  if (!(buffers >> slot & 1) || !so[slot].enabled)
                     continue;
                  // With room for 32 bytes a dword at 28 fits and one at 32 does not. The break
                  // leaves only the component loop; `fits` then ends the loops over declarations
                  // and vertices.
                  if ((uint64_t)at[slot] + 4 > so[slot].limit) {
                     fits = false;
                     break;
                  }
                  // Writes are collected first, because a later component or vertex of the same
                  // primitive may turn out not to fit. A hole adds no write but still takes its 4
                  // bytes.
                  if (!hole)
                     writes.push_back({so[slot].base + at[slot], value4[c]});
                  at[slot] += 4;
               }
            }
            // Each vertex moves a buffer on by its full pitch, however many bytes the declarations
            // filled, so bytes in between keep their old contents.
            for (uint32_t b = 0; b < 4; b++)
               if ((buffers >> b & 1) && so[b].enabled)
                  offsets[b] += so[b].pitch;
         }
         if (!fits) {
            // Ends both loops. The storage needed becomes the whole draw's: of 10 primitives with
            // room for 4, the counters rise by 4 written and 10 needed.
            overflowed = true;
            needed = total;
            continue;
         }
         for (const auto &w : writes)
            if (!mem_write(s, w.first, &w.second, 1))
               return false;
         for (uint32_t b = 0; b < 4; b++)
            set_reg(s, SO_WRITE_OFFSET0 + 4 * b, offsets[b]);
         written++;
      }
   }
   // Added to what the registers hold, so the counts run on across draws until the batch sets them
   // itself.
   set_reg64(s, SO_NUM_PRIMS_WRITTEN0, reg64(s, SO_NUM_PRIMS_WRITTEN0) + written);
   set_reg64(s, SO_PRIM_STORAGE_NEEDED0, reg64(s, SO_PRIM_STORAGE_NEEDED0) + needed);
   return true;
}

// Carries out one command; false with *error when it cannot.
bool execute(run_state &s, const packet &p)
{
   const char *name = p.c->name;
   // Must come before compute_state(), which marks STATE_BASE_ADDRESS and PIPELINE_SELECT as
   // handled and so ends this function early; the 3D side would otherwise miss them.
   record_gfx_state(s, p, name);
   bool handled = false;
   if (!compute_state(s, p, name, &handled))
      return false;
   if (handled)
      return true;
   if (strcmp(name, "MI_LOAD_REGISTER_IMM") == 0) {
      // One command can load several registers. The pairs are applied in order, so the last one
      // for a register wins.
      for (uint32_t at = p.c->fixed_dwords; at + p.c->entry_dwords <= p.n; at += p.c->entry_dwords)
         set_reg(s, (uint32_t)in_place(p, "Register Offset", at), (uint32_t)value(p, "Data DWord", at));
      return true;
   }
   if (strcmp(name, "MI_LOAD_REGISTER_MEM") == 0) {
      uint32_t v;
      if (!mem_read(s, in_place(p, "Memory Address"), &v, 1))
         return false;
      set_reg(s, (uint32_t)in_place(p, "Register Address"), v);
      return true;
   }
   if (strcmp(name, "MI_STORE_REGISTER_MEM") == 0) {
      // A store suppressed by the predicate succeeds without touching memory or reading the
      // register.
      if (value(p, "Predicate Enable") && !predicate(s))
         return true;
      const uint32_t v = reg(s, (uint32_t)in_place(p, "Register Address"));
      return mem_write(s, in_place(p, "Memory Address"), &v, 1);
   }
   if (strcmp(name, "MI_LOAD_REGISTER_REG") == 0) {
      set_reg(s, (uint32_t)in_place(p, "Destination Register Address"),
              reg(s, (uint32_t)in_place(p, "Source Register Address")));
      return true;
   }
   if (strcmp(name, "MI_STORE_DATA_IMM") == 0) {
      const uint64_t data = value(p, "Immediate Data");
      const uint64_t address = in_place(p, "Address");
      const sim_field *f = field(p.c, "Immediate Data");
      // The packet's length decides the size: with the data at bit 96, dword 3, a packet of 5
      // dwords stores 8 bytes and one of 4 stores 4.
      const bool qword = f && (uint32_t)f->start / 32 + 2 <= p.n;
      const uint32_t dw[2] = {(uint32_t)data, (uint32_t)(data >> 32)};
      return mem_write(s, address, dw, qword ? 2 : 1);
   }
   if (strcmp(name, "MI_COPY_MEM_MEM") == 0) {
      uint32_t v;
      return mem_read(s, in_place(p, "Source Memory Address"), &v, 1) &&
             mem_write(s, in_place(p, "Destination Memory Address"), &v, 1);
   }
   if (strcmp(name, "MI_REPORT_PERF_COUNT") == 0)
      return report_perf_count(s, p);
   if (strcmp(name, "MI_MATH") == 0)
      return mi_math(s, p);
   if (strcmp(name, "MI_PREDICATE") == 0)
      return mi_predicate(s, p);
   if (strcmp(name, "PIPE_CONTROL") == 0)
      return post_sync(s, p, "Post Sync Operation");
   if (strcmp(name, "MI_FLUSH_DW") == 0)
      return post_sync(s, p, "Post-Sync Operation");
   if (strcmp(name, "MFX_IND_OBJ_BASE_ADDR_STATE") == 0 || strcmp(name, "MFX_AVC_SLICE_STATE") == 0 ||
       strcmp(name, "MFX_PAK_INSERT_OBJECT") == 0)
      return pak_bitstream(s, p, name);
   if (strcmp(name, "3DSTATE_WM_HZ_OP") == 0)
      return hz_op(s, p);
   if (strcmp(name, "3DPRIMITIVE") == 0)
      return draw(s, p, false);
   if (strcmp(name, "GPGPU_WALKER") == 0)
      return draw(s, p, true);
   // Commands not named above are accepted without effect beyond the state recorded at the top.
   return true;
}

// Walks from pc until the first-level batch ends. False covers errors and waits alike; m->waiting
// tells a wait from an error. out keeps the packets passed up to that point.
bool run(int verx10, uint32_t engine, korva_sim_cs_read_fn read, korva_sim_cs_write_fn write,
         void *user, korva_sim_cs_machine *m, uint64_t pc, uint64_t return_to, bool second_level,
         korva_sim_cs_walk *out)
{
   out->packets.clear();
   out->error.clear();
   const sim_generation *gen = generation(verx10);
   if (!gen) {
      out->error = "no hardware description for generation " + std::to_string(verx10);
      return false;
   }
   // Starting a run gives up an earlier wait. korva_sim_cs_resume() is not affected, as its resume
   // values were passed as arguments before this.
   if (m)
      m->waiting = false;
   const uint64_t addr_mask = verx10 >= 80 ? korva_pack_mask(48) : korva_pack_mask(32);
   run_state s{verx10, m, read, write, user, addr_mask, &out->error};
   const uint64_t start = pc;
   pc &= addr_mask;
   uint32_t dw[256];
   // The bound on packets ends batches that jump in a circle without a predicate.
   for (uint32_t steps = 0; steps < KORVA_SIM_CS_MAX_PACKETS; steps++) {
      // Only the header is read at first; the length it gives decides how much more to read, so a
      // short command at the very end of a buffer is accepted.
      if (!read(user, pc, dw, 1)) {
         out->error = "no buffer holds the command at " + hex(pc);
         return false;
      }
      const char *name = nullptr;
      const uint32_t n = korva_sim_cs_packet_length(verx10, engine, dw[0], &name, &out->error);
      if (n == 0) {
         out->error = "at " + hex(pc) + ": " + out->error;
         return false;
      }
      // A packet larger than the local array is refused before the read, which would write past
      // it.
      if (n > sizeof(dw) / sizeof(dw[0]) || !read(user, pc, dw, n)) {
         out->error = std::string(name) + " at " + hex(pc) + " runs past its buffer (" +
                      std::to_string(n) + " dwords)";
         return false;
      }
      const packet p{find_command(gen, engine, dw[0]), dw, n, pc};
      // Without a machine there are no values to compare, so a plain walk lists the semaphore like
      // other commands and moves on.
      if (strcmp(name, "MI_SEMAPHORE_WAIT") == 0 && m) {
         bool holds = false;
         if (!semaphore_holds(s, p, &holds))
            return false;
         if (!holds) {
            m->waiting = true;
            // Resuming repeats the semaphore itself, so its condition is tested again. It is not
            // in the packet list yet, as the list is extended only below.
            m->resume_address = pc;
            m->resume_return = return_to;
            m->resume_second_level = second_level;
            out->error = "MI_SEMAPHORE_WAIT at " + hex(pc) + " waits";
            return false;
         }
      }
      // Listed before it is carried out, so a command that fails is the last one in the list.
      out->packets.push_back({pc, name, n, dw[0], std::vector<uint32_t>(dw, dw + n)});
      if (strcmp(name, "MI_BATCH_BUFFER_END") == 0) {
         // Only the end of the first level finishes the batch; at the second level it returns to
         // the packet after the call.
         if (!second_level)
            return true;
         second_level = false;
         pc = return_to;
         continue;
      }
      if (strcmp(name, "MI_BATCH_BUFFER_START") == 0) {
         if (gen->bbs_predication_bit >= 0 && (dw[0] >> gen->bbs_predication_bit) & 1) {
            if (!m) {
               out->error = "predicated MI_BATCH_BUFFER_START at " + hex(pc) +
                            ": the command streamer has no predicate yet";
               return false;
            }
            // With a false predicate the jump is not taken, and the walk goes on behind the
            // packet.
            if (!predicate(s)) {
               pc = (pc + 4ull * n) & addr_mask;
               continue;
            }
         }
         const uint64_t target =
            (korva_pack_get(dw, n, (unsigned)gen->bbs_address_start, (unsigned)gen->bbs_address_end)
             << (gen->bbs_address_start % 32)) & addr_mask;
         const bool call = gen->bbs_second_level_bit >= 0 && (dw[0] >> gen->bbs_second_level_bit) & 1;
         // A predicated jump back is a polling loop: it waits, like a semaphore wait, and runs
         // again from its head once memory may have changed.
         const bool predicated =
            gen->bbs_predication_bit >= 0 && (dw[0] >> gen->bbs_predication_bit) & 1;
         // Reached with the predicate true. The walk stops even for a jump onto itself, and
         // resuming starts at the target, so the loop's commands load their values again. Forward
         // jumps and calls are followed at once.
         if (predicated && !call && target <= pc && m) {
            m->waiting = true;
            m->resume_address = target;
            m->resume_return = return_to;
            m->resume_second_level = second_level;
            out->error = "the loop at " + hex(target) + " polls";
            return false;
         }
         if (call) {
            // There is room for a single return address, so a call inside a called batch would
            // lose the way back and is refused.
            if (second_level) {
               out->error = "second-level batch started inside a second-level batch at " + hex(pc);
               return false;
            }
            second_level = true;
            return_to = pc + 4ull * n;
         }
         pc = target;
         continue;
      }
      if (m && !execute(s, p)) {
         out->error = std::string(name) + " at " + hex(pc) + ": " + out->error;
         return false;
      }
      pc = (pc + 4ull * n) & addr_mask;
   }
   out->error = "the batch at " + hex(start) + " does not end within " +
                std::to_string(KORVA_SIM_CS_MAX_PACKETS) + " commands";
   return false;
}

} // namespace ksim::cs

using namespace ksim;
using namespace ksim::cs;

// Recognises and measures one command from its header, the same check run() makes at each step.
// The result is in dwords, or 0 with *error set; name may be null, error may not.
uint32_t korva_sim_cs_packet_length(int verx10, uint32_t engine, uint32_t header, const char **name,
                                    std::string *error)
{
   const sim_generation *gen = generation(verx10);
   if (!gen) {
      *error = "no hardware description for generation " + std::to_string(verx10);
      return 0;
   }
   const sim_command *c = find_command(gen, engine, header);
   if (!c) {
      *error = "unknown command " + hex(header) + " on engine " + std::to_string(engine);
      return 0;
   }
   if (name)
      *name = c->name;
   return measure(*c, header, error);
}

// Follows a batch without a machine: commands are recognised, measured and listed but not carried
// out, so the missing write callback is never used. Predicated batch starts are errors in this
// mode.
bool korva_sim_cs_walk_batch(int verx10, uint32_t engine, korva_sim_cs_read_fn read, void *user,
                             uint64_t start, korva_sim_cs_walk *out)
{
   return run(verx10, engine, read, nullptr, user, nullptr, start, 0, false, out);
}

// Carries the batch out on m, whose registers and state stay for later batches. On false, look at
// m->waiting: when it is set, korva_sim_cs_resume() can continue.
bool korva_sim_cs_run_batch(int verx10, uint32_t engine, korva_sim_cs_read_fn read,
                            korva_sim_cs_write_fn write, void *user, korva_sim_cs_machine *m,
                            uint64_t start, korva_sim_cs_walk *out)
{
   return run(verx10, engine, read, write, user, m, start, 0, false, out);
}

// Continues where the last run waited, at the semaphore or at the head of the polling loop, on the
// same batch level. The walk in out starts empty again, so it holds just the packets from there
// on.
bool korva_sim_cs_resume(int verx10, uint32_t engine, korva_sim_cs_read_fn read,
                         korva_sim_cs_write_fn write, void *user, korva_sim_cs_machine *m,
                         korva_sim_cs_walk *out)
{
   if (!m->waiting) {
      out->error = "nothing to resume";
      return false;
   }
   return run(verx10, engine, read, write, user, m, m->resume_address, m->resume_return,
              m->resume_second_level, out);
}

// ---- the states the execution units read ---------------------------------------------------

namespace {

// The state of `name` at an address, read whole.
const sim_struct *read_struct(int verx10, const char *name, korva_sim_cs_read_fn read, void *user, uint64_t address,
                              std::vector<uint32_t> *dw, std::string *error)
{
   const sim_struct *st = find_struct(verx10, name);
   if (!st) {
      *error = std::string("no ") + name + " in the hardware description";
      return nullptr;
   }
   // Sized from the description, so the callers' field reads can use st->dwords as the instance
   // length.
   dw->assign(st->dwords, 0);
   if (!read(user, address, dw->data(), st->dwords)) {
      *error = std::string("no buffer holds the ") + name + " at " + hex(address);
      return nullptr;
   }
   return st;
}

// Rows from one array layer to the next of a generation-7 surface: the first level's height
// alone with the tight spacing, room for the first two levels and twelve alignment rows more
// with the full one, each height aligned to the vertical alignment.
uint32_t gfx7_array_pitch_rows(uint32_t height_m1, bool tight, uint32_t valign)
{
   // Takes the height less one. For 63 and an alignment of 4, h0 is 64 and h1 is 32: the tight
   // spacing gives 64 rows, the full one 64 + 32 + 48 = 144. The second level never drops below
   // one row.
   const uint32_t h0 = height_m1 + 1, h1 = h0 > 1 ? h0 / 2 : 1;
   const auto align = [&](uint32_t v) { return (v + valign - 1) / valign * valign; };
   return tight ? align(h0) : align(h0) + align(h1) + 12 * valign;
}

} // namespace

// Decodes a surface state into the one form the execution units use for the generations. Width,
// height and similar fields are passed on as stored, and fields a generation lacks read as 0.
bool korva_sim_read_surface_state(int verx10, korva_sim_cs_read_fn read, void *user, uint64_t address,
                                  ksim_eu_surface *out, std::string *error)
{
   std::vector<uint32_t> dw;
   const sim_struct *st = read_struct(verx10, "RENDER_SURFACE_STATE", read, user, address, &dw, error);
   if (!st)
      return false;
   const uint32_t n = st->dwords;
   auto f = [&](const char *name, bool in_place = false) { return struct_field(st, dw.data(), n, name, in_place); };
   *out = ksim_eu_surface{};
   out->type = (uint32_t)f("Surface Type");
   out->format = (uint32_t)f("Surface Format");
   out->base = f("Surface Base Address", true);
   out->width = (uint32_t)f("Width");
   out->height = (uint32_t)f("Height");
   out->depth = (uint32_t)f("Depth");
   out->pitch = (uint32_t)f("Surface Pitch");
   out->array = f("Surface Array") != 0;
   out->min_array_element = (uint32_t)f("Minimum Array Element");
   out->mip_count = (uint32_t)f("MIP Count / LOD");
   out->min_lod = (uint32_t)f("Surface Min LOD");
   // The field is a power of two: 2 means 4 samples.
   out->samples = 1u << f("Number of Multisamples");
   if (verx10 >= 75) {
      // Packs the four selects into 16 bits, four bits each with red lowest. Before generation 7.5
      // they are not read and the default stays.
      out->channel_selects = (uint16_t)(f("Shader Channel Select Red") | f("Shader Channel Select Green") << 4 |
                                        f("Shader Channel Select Blue") << 8 | f("Shader Channel Select Alpha") << 12);
   }
   if (verx10 >= 80) {
      out->tiling = (uint32_t)f("Tile Mode");
      out->qpitch = (uint32_t)f("Surface QPitch");
      // The pitch between array layers is stored in units of 4 rows.
      out->array_pitch_rows = out->qpitch * 4;
      const uint32_t halign = (uint32_t)f("Surface Horizontal Alignment"), valign = (uint32_t)f("Surface Vertical Alignment");
      // Codes 1, 2 and 3 mean 4, 8 and 16; code 0 is taken as 4.
      out->halign = halign ? 2u << halign : 4;
      out->valign = valign ? 2u << valign : 4;
   } else {
      // Generation 7 has a tiled bit and a walk bit instead of a mode. They are turned into the
      // mode numbers of generation 8, 2 for X and 3 for Y, and a linear surface keeps the default.
      if (f("Tiled Surface"))
         out->tiling = f("Tile Walk") ? 3 : 2;
      out->halign = f("Surface Horizontal Alignment") ? 8 : 4;
      out->valign = f("Surface Vertical Alignment") ? 4 : 2;
      out->slabs_3d = true;
      // Generation 7 stores no layer pitch, so it is worked out from the height and the alignment,
      // which must be set first.
      out->array_pitch_rows = gfx7_array_pitch_rows(out->height, f("Surface Array Spacing") != 0, out->valign);
   }
   return true;
}

bool korva_sim_read_sampler_state(int verx10, korva_sim_cs_read_fn read, void *user, uint64_t address,
                                  ksim_eu_sampler *out, std::string *error)
{
   std::vector<uint32_t> dw;
   const sim_struct *st = read_struct(verx10, "SAMPLER_STATE", read, user, address, &dw, error);
   if (!st)
      return false;
   const uint32_t n = st->dwords;
   auto f = [&](const char *name) { return (uint32_t)struct_field(st, dw.data(), n, name); };
   *out = ksim_eu_sampler{};
   out->min_filter = f("Min Mode Filter");
   out->mag_filter = f("Mag Mode Filter");
   out->address[0] = f("TCX Address Control Mode");
   out->address[1] = f("TCY Address Control Mode");
   out->address[2] = f("TCZ Address Control Mode");
   out->non_normalized = f("Non-normalized Coordinate Enable") != 0;
   // Kept as an offset with its low bits 0, so it goes through struct_field() directly instead of
   // the helper above, which returns fields unshifted.
   out->border_color = (uint32_t)struct_field(st, dw.data(), n, "Border Color Pointer", true);
   return true;
}
