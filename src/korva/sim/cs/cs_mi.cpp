// The memory interface commands the command streamer carries out beyond plain loads and stores:
// performance-counter reports, MI_MATH, MI_PREDICATE, semaphore waits, post-sync writes, and
// the video engine's bitstream inserts.
#include <string>
#include <vector>

#include "korva/genxml/korva_pack.h"
#include "korva/sim/cs/cs_state.h"
#include "korva/sim/sim_commands.h"

namespace ksim::cs {

// MI_REPORT_PERF_COUNT: a 256-byte counter report with the Report ID in dword 0, the
// timestamp's low word in dword 1 and, in every other dword, the number of reports written so
// far (this one included), so that each counter advances by one from report to report.
bool report_perf_count(run_state &s, const packet &p)
{
   uint32_t report[64];
   report[0] = (uint32_t)value(p, fid::MI_REPORT_PERF_COUNT::report_id);
   report[1] = reg(s, TIMESTAMP);
   const uint32_t n = ++s.m->oa_reports;
   for (uint32_t i = 2; i < 64; i++)
      report[i] = n;
   return mem_write(s, in_place(p, fid::MI_REPORT_PERF_COUNT::memory_address), report, 64);
}

// MI_MATH: the ALU instruction format (opcode 31:20, operand 1 19:10, operand 2 9:0) on the
// sixteen general-purpose registers and SRCA, SRCB, ACCU, ZF and CF.
bool mi_math(run_state &s, const packet &p)
{
   const uint32_t gpr = 0x2600;
   uint64_t srca = 0, srcb = 0, accu = 0, zf = 0, cf = 0;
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
      const uint32_t ins = p.dw[i], op = ins >> 20, o1 = (ins >> 10) & 0x3ff, o2 = ins & 0x3ff;
      uint64_t v = 0;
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
            cf = accu < srca ? ~0ull : 0;
         } else if (op == 0x101) {
            accu = srca - srcb;
            cf = srca < srcb ? ~0ull : 0; // the borrow
         } else {
            accu = op == 0x102 ? (srca & srcb) : op == 0x103 ? (srca | srcb) : (srca ^ srcb);
            cf = 0;
         }
         zf = accu == 0 ? ~0ull : 0;
         break;
      case 0x180: case 0x580: // STORE, STOREINV
         if (o1 >= 16 || !operand(o2, &v))
            goto bad;
         set_reg64(s, gpr + 8 * o1, op == 0x180 ? v : ~v);
         break;
      default:
      bad:
         *s.error = "ALU instruction " + hex(ins) + " is not one the command has";
         return false;
      }
   }
   return true;
}

bool mi_predicate(run_state &s, const packet &p)
{
   const uint64_t src0 = reg64(s, 0x2400), src1 = reg64(s, 0x2408);
   bool c = false;
   switch (value(p, fid::MI_PREDICATE::compare_operation)) {
   case 0: c = true; break;
   case 1: c = false; break;
   case 2: c = src0 == src1; break;
   default: c = src0 - src1 == reg64(s, 0x2410); break; // deltas: against MI_PREDICATE_DATA
   }
   const bool old = predicate(s);
   bool combined = c;
   switch (value(p, fid::MI_PREDICATE::combine_operation)) {
   case 1: combined = old && c; break;
   case 2: combined = old || c; break;
   case 3: combined = old != c; break;
   default: break;
   }
   // The load operation applies to the combined result: LOADINV stores its inverse.
   switch (value(p, fid::MI_PREDICATE::load_operation)) {
   case 2: set_reg(s, PREDICATE_RESULT, combined); break;
   case 3: set_reg(s, PREDICATE_RESULT, !combined); break;
   default: break;
   }
   return true;
}

bool semaphore_holds(run_state &s, const packet &p, bool *holds)
{
   uint32_t sad;
   if (!mem_read(s, in_place(p, fid::MI_SEMAPHORE_WAIT::semaphore_address), &sad, 1))
      return false;
   const uint32_t sdd = (uint32_t)value(p, fid::MI_SEMAPHORE_WAIT::semaphore_data_dword);
   switch (value(p, fid::MI_SEMAPHORE_WAIT::compare_operation)) {
   case 0: *holds = sad > sdd; break;
   case 1: *holds = sad >= sdd; break;
   case 2: *holds = sad < sdd; break;
   case 3: *holds = sad <= sdd; break;
   case 4: *holds = sad == sdd; break;
   default: *holds = sad != sdd; break;
   }
   return true;
}

// The post-sync write of a PIPE_CONTROL or an MI_FLUSH_DW, whichever p is.
bool post_sync(run_state &s, const packet &p)
{
   const bool pipe = p.c->id == CMD_PIPE_CONTROL;
   const uint64_t op = value(p, pipe ? fid::PIPE_CONTROL::post_sync_operation : fid::MI_FLUSH_DW::post_sync_operation);
   const uint64_t address = in_place(p, pipe ? fid::PIPE_CONTROL::address : fid::MI_FLUSH_DW::address);
   if (op == 1)
      return write64(s, address, value(p, pipe ? fid::PIPE_CONTROL::immediate_data : fid::MI_FLUSH_DW::immediate_data));
   if (op == 2)
      return write64(s, address, reg64(s, PS_DEPTH_COUNT));
   if (op == 3)
      return write64(s, address, read_timestamp(s));
   return true;
}

// The video engine's count of the bytes it wrote into the frame's bitstream.
const uint32_t BITSTREAM_BYTE_COUNT = 0x128a0;

// Bytes into memory that is written a dword at a time: each dword touched is read, changed and
// written back.
bool write_bytes(run_state &s, uint64_t address, const std::vector<uint8_t> &bytes)
{
   for (size_t i = 0; i < bytes.size();) {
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
bool pak_bitstream(run_state &s, const packet &p)
{
   korva_sim_cs_machine &m = *s.m;
   if (p.c->id == CMD_MFX_IND_OBJ_BASE_ADDR_STATE) {
      m.pak_base = in_place(p, fid::MFX_IND_OBJ_BASE_ADDR_STATE::mfc_indirect_pak_bse_object_address);
      m.pak_open = false;
      if (!m.byte_count_scripted)
         set_reg(s, BITSTREAM_BYTE_COUNT, 0); // a new frame's bitstream
      return true;
   }
   if (p.c->id == CMD_MFX_AVC_SLICE_STATE) {
      if (!m.pak_open)
         m.pak_write = m.pak_base + value(p, fid::MFX_AVC_SLICE_STATE::indirect_pak_bse_data_start_address);
      m.pak_open = true;
      return true;
   }
   const uint32_t fixed = p.c->fixed_dwords;
   if (!m.pak_open || p.n <= fixed)
      return true;
   uint32_t last = (uint32_t)value(p, fid::MFX_PAK_INSERT_OBJECT::data_bits_in_last_dw);
   if (last == 0 || last > 32)
      last = 32;
   const uint32_t count = ((p.n - fixed - 1) * 32 + last + 7) / 8;
   const bool emulation = value(p, fid::MFX_PAK_INSERT_OBJECT::emulation_byte_bits_insert_enable) != 0;
   const uint32_t skip = (uint32_t)value(p, fid::MFX_PAK_INSERT_OBJECT::skip_emulation_byte_count);
   std::vector<uint8_t> bytes;
   uint32_t zeros = 0;
   for (uint32_t i = 0; i < count; i++) {
      const uint8_t b = (uint8_t)(p.dw[fixed + i / 4] >> (8 * (i % 4)));
      if (emulation && i >= skip && zeros >= 2 && b <= 3) {
         bytes.push_back(3);
         zeros = 0;
      }
      bytes.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
   }
   if (!write_bytes(s, m.pak_write, bytes))
      return false;
   m.pak_write += bytes.size();
   if (!m.byte_count_scripted)
      set_reg(s, BITSTREAM_BYTE_COUNT, reg(s, BITSTREAM_BYTE_COUNT) + (uint32_t)bytes.size());
   return true;
}

} // namespace ksim::cs
