// The NAL bit writer and the H.264 SPS and PPS writers: exact bytes for known sets, codes and
// emulation prevention, buffer limits, refused records, and a table of configurations read back
// element by element by ffmpeg's header trace.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../../util/cache_test_util.h"
#include "../../../util/subprocess.h"
#include "h264_test_sps.h"
#include "vulkan/runtime/video/video_bitwriter.h"
#include "vulkan/runtime/video/video_h264_write.h"

namespace {

using bytes = std::vector<uint8_t>;

// Checks the bit writer and the SPS and PPS writers built on it, from single codes up to whole
// units. write_sps and write_pps call a writer twice, first without a buffer to learn the size and
// then into a buffer of that size, and require both passes to agree. Fixed sets are compared with
// known bytes, and others go through short buffers or must be refused. Where ffmpeg is configured,
// a stream of many units is traced by it and the elements it reads are compared with the input
// records.
bytes write_sps(const StdVideoH264SequenceParameterSet &sps, VkResult *result = nullptr)
{
   uint32_t size = 0;
   // A null buffer with capacity 0 only counts. A refused set leaves the size at 0, so the result
   // is empty.
   VkResult r = vk_video_h264_write_sps(&sps, 0, &size, nullptr);
   if (result)
      *result = r;
   bytes out(size);
   uint32_t offset = 0;
   // The writing pass must return the same code and end at the counted size, or callers that
   // allocate by the count would get a buffer of the wrong length.
   EXPECT_EQ(vk_video_h264_write_sps(&sps, size, &offset, out.data()), r);
   EXPECT_EQ(offset, size);
   return out;
}

// The same count-then-write pair as for the SPS. `high` decides whether the unit carries the
// extension with the 8x8 transform flag, the scaling matrix and the second chroma offset. Both
// passes must be given the same value, since it changes the length.
bytes write_pps(const StdVideoH264PictureParameterSet &pps, bool high, VkResult *result = nullptr)
{
   uint32_t size = 0;
   VkResult r = vk_video_h264_write_pps(&pps, high, 0, &size, nullptr);
   if (result)
      *result = r;
   bytes out(size);
   uint32_t offset = 0;
   EXPECT_EQ(vk_video_h264_write_pps(&pps, high, size, &offset, out.data()), r);
   EXPECT_EQ(offset, size);
   return out;
}

// The bits a sequence of writer calls produces, as a string of 0 and 1 (emulation prevention
// on, as after a NAL header, but nothing written that could trigger it).
template <typename F> std::string bits_of(F body)
{
   uint8_t buf[64] = {};
   // Started at offset 0 and never finished with trailing bits, so the result holds just the bits
   // the body wrote.
   vk_bitwriter w = vk_bitwriter_start(buf, sizeof(buf), 0);
   body(&w);
   // Bits not yet stored as bytes wait in a 32-bit accumulator, and free_bits tells how many
   // places are left. A single one-bit code leaves 31 free, so one bit is pending.
   unsigned pending = 32 - (unsigned)w.free_bits;
   std::string s;
   for (uint32_t i = 0; i < w.length; i++)
      for (int b = 7; b >= 0; b--)
         s += (buf[i] >> b) & 1 ? '1' : '0';
   // Pending bits are packed from the top of the accumulator, so bit 31 is the oldest and comes
   // first.
   for (unsigned b = 0; b < pending; b++)
      s += (w.acc >> (31 - b)) & 1 ? '1' : '0';
   return s;
}

StdVideoH264SequenceParameterSet main_sps()
{
   StdVideoH264SequenceParameterSet sps = {};
   sps.profile_idc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
   sps.level_idc = STD_VIDEO_H264_LEVEL_IDC_4_1;
   sps.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_2;
   sps.max_num_ref_frames = 1;
   // 120 by 68 macroblocks make 1920 by 1088 pixels. The bottom crop of 4 counts in units of two
   // rows for 4:2:0 frames, which takes off 8 rows and leaves 1080.
   sps.pic_width_in_mbs_minus1 = 119;
   sps.pic_height_in_map_units_minus1 = 67;
   sps.flags.frame_mbs_only_flag = 1;
   sps.flags.direct_8x8_inference_flag = 1;
   sps.flags.frame_cropping_flag = 1;
   sps.frame_crop_bottom_offset = 4;
   return sps;
}

StdVideoH264SequenceParameterSet high_sps()
{
   // 80 by 45 macroblocks are 1280 by 720 pixels. The line below raises the picture order lsb from
   // 4 to 6 bits, so that field is not zero.
   StdVideoH264SequenceParameterSet sps =
      h264_test_sps(STD_VIDEO_H264_PROFILE_IDC_HIGH, STD_VIDEO_H264_LEVEL_IDC_4_2, 80, 45);
   sps.log2_max_pic_order_cnt_lsb_minus4 = 2;
   return sps;
}

TEST(VideoBitwriter, Codes)
{
   EXPECT_EQ(bits_of([](vk_bitwriter *w) { vk_bitwriter_put_ue(w, 0); }), "1");
   // An unsigned code writes value + 1 in binary after as many zeros as it has bits below its top
   // one. 65535 becomes 65536, a 17-bit number after 16 zeros: 33 bits, more than one accumulator
   // word.
   EXPECT_EQ(bits_of([](vk_bitwriter *w) { vk_bitwriter_put_ue(w, 65535); }),
             std::string(16, '0') + "1" + std::string(16, '0'));
   // Value + 1 is 2^32 here, which no longer fits 32 bits, so the code must be formed in wider
   // arithmetic or by a special case. It is 65 bits long.
   EXPECT_EQ(bits_of([](vk_bitwriter *w) { vk_bitwriter_put_ue(w, 0xffffffffu); }),
             std::string(32, '0') + "1" + std::string(32, '0'));
   // Signed values map to code numbers 1, -1, 2, -2 as 1, 2, 3, 4. So 1 is written as binary 2 and
   // -1 as binary 3, each after one zero.
   EXPECT_EQ(bits_of([](vk_bitwriter *w) { vk_bitwriter_put_se(w, 1); }), "010");
   EXPECT_EQ(bits_of([](vk_bitwriter *w) { vk_bitwriter_put_se(w, -1); }), "011");
   EXPECT_EQ(bits_of([](vk_bitwriter *w) { vk_bitwriter_put_se(w, 0); }), "1");
   // -128 has code number 256, written as 257: eight zeros and then nine bits.
   EXPECT_EQ(bits_of([](vk_bitwriter *w) { vk_bitwriter_put_se(w, -128); }), "00000000100000001");
   // The most negative value's code number is 2^32.
   EXPECT_EQ(bits_of([](vk_bitwriter *w) { vk_bitwriter_put_se(w, INT32_MIN); }),
             std::string(32, '0') + "1" + std::string(31, '0') + "1");
   // Fields that fill the word exactly and ones that straddle it.
   EXPECT_EQ(bits_of([](vk_bitwriter *w) {
                // The first field fills a word, the second leaves 29 places in the next, and the
                // 31-bit field then has to be split 29 and 2.
                vk_bitwriter_put_bits(w, 32, 0x80000001u);
                vk_bitwriter_put_bits(w, 3, 5);
                vk_bitwriter_put_bits(w, 31, 1);
             }),
             "1" + std::string(30, '0') + "1" + "101" + std::string(30, '0') + "1");
}

// Two zero bytes followed by a byte of 3 or less would look like a start code or an escape, so a 3
// goes in between. The zero count starts over after each inserted byte: six zeros get a 3 after
// the second and after the fourth. A following 4 needs none, and a payload byte of 3 does.
TEST(VideoBitwriter, EmulationPrevention)
{
   struct Case {
      bytes payload, out;
   } cases[] = {
      {{0x80, 0, 0, 1}, {0x80, 0, 0, 3, 1}},
      {{0x80, 0, 0, 0, 0, 0, 0}, {0x80, 0, 0, 3, 0, 0, 3, 0, 0}},
      {{0, 0, 2, 0, 0, 4}, {0, 0, 3, 2, 0, 0, 4}},
      {{0, 0, 0, 0, 3}, {0, 0, 3, 0, 0, 3, 3}},
   };
   for (const Case &c : cases) {
      // The counting pass has to include the inserted bytes too, or a buffer sized by it would be
      // too small for escaped units.
      for (bool counting : {false, true}) {
         uint8_t buf[32] = {};
         vk_bitwriter w = vk_bitwriter_start(counting ? nullptr : buf, sizeof(buf), 0);
         // Reference importance 3 and unit type 7 pack into the header byte as 3 * 32 + 7 = 0x67.
         // The zeros of the start code before it must not be escaped.
         vk_bitwriter_nal_header(&w, 3, 7);
         for (uint8_t b : c.payload)
            vk_bitwriter_put_bits(&w, 8, b);
         vk_bitwriter_trailing_bits(&w);
         // Start code, header, the escaped payload and the stop byte.
         EXPECT_EQ(w.length, 5 + c.out.size() + 1);
         if (!counting) {
            EXPECT_EQ(bytes(buf, buf + 5), (bytes{0, 0, 0, 1, 0x67}));
            EXPECT_EQ(bytes(buf + 5, buf + 5 + c.out.size()), c.out);
            // The payload ends on a byte boundary, so the stop bit and its padding fill a byte of
            // their own.
            EXPECT_EQ(buf[5 + c.out.size()], 0x80);
         }
      }
   }
}

TEST(VideoH264Write, KnownUnits)
{
   StdVideoH264PictureParameterSet pps = {};
   // An all-zero PPS has 16 bits of content, CE 38, so the stop bit needs the extra byte 80.
   EXPECT_EQ(write_pps(pps, false), (bytes{0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80}));
   // -3 has code number 6 and is written as 00111, which turns the byte 38 into 0F. The extension
   // fields then follow the ordinary ones, and the stop bit shares the last byte with them.
   pps.pic_init_qp_minus26 = -3;
   pps.flags.transform_8x8_mode_flag = 1;
   pps.second_chroma_qp_index_offset = -2;
   EXPECT_EQ(write_pps(pps, true), (bytes{0, 0, 0, 1, 0x68, 0xCE, 0x0F, 0x88, 0xB0}));
   // After the header 67 come the profile 4D (77), the constraint flags and the level 29 (41). The
   // record stores the level as an enum index, which the writer has to translate.
   EXPECT_EQ(write_sps(main_sps()), (bytes{0, 0, 0, 1, 0x67, 0x4D, 0x00, 0x29, 0xDA, 0x01, 0xE0, 0x08, 0x9F, 0x95}));
   EXPECT_EQ(write_sps(high_sps()), (bytes{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x2A, 0xAC, 0xDA, 0x01, 0x40, 0x16, 0xE4}));
}

TEST(VideoH264Write, LevelTableEnds)
{
   StdVideoH264SequenceParameterSet sps = main_sps();
   sps.level_idc = STD_VIDEO_H264_LEVEL_IDC_1_0;
   // Byte 7 is the level: four bytes of start code, then the header, the profile and the
   // constraint flags come before it. The two checks cover the first and last entries of the level
   // table.
   EXPECT_EQ(write_sps(sps)[7], 10);
   sps.level_idc = STD_VIDEO_H264_LEVEL_IDC_6_2;
   EXPECT_EQ(write_sps(sps)[7], 62);
}

TEST(VideoH264Write, BuffersAndOffsets)
{
   const StdVideoH264SequenceParameterSet sps = main_sps();
   const bytes full = write_sps(sps);
   // Two units one after the other, counted and then written at the summed offsets.
   StdVideoH264PictureParameterSet pps = {};
   uint32_t size = 0;
   // Both counting calls add to the same size, so it ends up as the sum of the two units; the
   // all-zero PPS takes 8 bytes.
   vk_video_h264_write_sps(&sps, 0, &size, nullptr);
   vk_video_h264_write_pps(&pps, false, 0, &size, nullptr);
   EXPECT_EQ(size, full.size() + 8);
   // The four extra bytes keep their fill value, which shows whether a write runs past the end.
   bytes both(size + 4, 0xEE);
   uint32_t offset = 0;
   vk_video_h264_write_sps(&sps, size, &offset, both.data());
   vk_video_h264_write_pps(&pps, false, size, &offset, both.data());
   EXPECT_EQ(offset, size);
   EXPECT_EQ(bytes(both.begin(), both.begin() + (long)full.size()), full);
   EXPECT_EQ(both[size], 0xEE);

   // A buffer one byte short stores all but the tail and reports the full length.
   for (uint32_t room : {(uint32_t)full.size() - 1, 3u, 0u}) {
      bytes buf(full.size(), 0xEE);
      uint32_t off = 0;
      // A short buffer is not reported as an error. The caller can tell only by comparing the
      // returned offset with the capacity.
      EXPECT_EQ(vk_video_h264_write_sps(&sps, room, &off, buf.data()), VK_SUCCESS);
      EXPECT_EQ(off, full.size()) << room;
      for (uint32_t i = 0; i < full.size(); i++) {
         // Only bytes at or past the capacity are checked here: they must keep the fill value.
         if (i >= room) {
            EXPECT_EQ(buf[i], 0xEE) << room << " " << i;
         }
      }
   }
   // An offset already past the capacity stores nothing.
   bytes buf(4, 0xEE);
   // The offset starts beyond the capacity of 4. It still advances by the full unit length, so a
   // running total over several units stays right after the buffer is full.
   uint32_t off = 10;
   EXPECT_EQ(vk_video_h264_write_sps(&sps, 4, &off, buf.data()), VK_SUCCESS);
   EXPECT_EQ(off, 10 + full.size());
   EXPECT_EQ(buf, bytes(4, 0xEE));
}

TEST(VideoH264Write, RefusesWhatItCannotWrite)
{
   StdVideoH264SequenceParameterSetVui vui = {};
   StdVideoH264HrdParameters hrd = {};
   struct Case {
      const char *what;
      // A plain function pointer is enough because the edits capture nothing; they get the records
      // they change as arguments.
      void (*edit)(StdVideoH264SequenceParameterSet &, StdVideoH264SequenceParameterSetVui &,
                   StdVideoH264HrdParameters &);
   } cases[] = {
      {"level outside the table", [](auto &s, auto &, auto &) { s.level_idc = STD_VIDEO_H264_LEVEL_IDC_INVALID; }},
      {"level 19", [](auto &s, auto &, auto &) { s.level_idc = (StdVideoH264LevelIdc)19; }},
      {"vui flag without vui", [](auto &s, auto &, auto &) {
          // The loop attaches a VUI before each edit, so this case has to take the pointer away
          // again.
          s.flags.vui_parameters_present_flag = 1;
          s.pSequenceParameterSetVui = nullptr;
       }},
      {"hrd flag without hrd", [](auto &, auto &v, auto &) { v.flags.nal_hrd_parameters_present_flag = 1; }},
      {"cpb_cnt_minus1 32", [](auto &, auto &v, auto &h) {
          v.flags.vcl_hrd_parameters_present_flag = 1;
          v.pHrdParameters = &h;
          // 32 means 33 entries, one more than the arrays of the HRD record hold, so writing it
          // would read past their end.
          h.cpb_cnt_minus1 = 32;
       }},
      {"bit rate scale wider than 4 bits", [](auto &, auto &v, auto &h) {
          v.flags.nal_hrd_parameters_present_flag = 1;
          v.pHrdParameters = &h;
          // The field is 4 bits wide and ends at 15; 16 would lose its top bit.
          h.bit_rate_scale = 16;
       }},
      {"scaling matrix without lists", [](auto &s, auto &, auto &) {
          // The profile is raised because a main profile SPS has no place for a scaling matrix,
          // and the flag would not be looked at. The chroma format case does the same.
          s.profile_idc = STD_VIDEO_H264_PROFILE_IDC_HIGH;
          s.flags.seq_scaling_matrix_present_flag = 1;
       }},
      {"poc type 1 cycle without offsets", [](auto &s, auto &, auto &) {
          s.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_1;
          // main_sps leaves the offset pointer null, so a cycle of two has nothing to read from.
          s.num_ref_frames_in_pic_order_cnt_cycle = 2;
       }},
      {"poc type 3", [](auto &s, auto &, auto &) { s.pic_order_cnt_type = (StdVideoH264PocType)3; }},
      {"chroma format 4", [](auto &s, auto &, auto &) {
          s.profile_idc = STD_VIDEO_H264_PROFILE_IDC_HIGH;
          s.chroma_format_idc = (StdVideoH264ChromaFormatIdc)4;
       }},
      {"profile idc wider than 8 bits", [](auto &s, auto &, auto &) { s.profile_idc = (StdVideoH264ProfileIdc)300; }},
   };
   for (const Case &c : cases) {
      StdVideoH264SequenceParameterSet sps = main_sps();
      // The VUI and HRD records are shared between cases, so they are cleared each time to keep
      // one case's edit out of the next.
      vui = {};
      hrd = {};
      sps.flags.vui_parameters_present_flag = 1;
      sps.pSequenceParameterSetVui = &vui;
      c.edit(sps, vui, hrd);
      // A non-zero start shows that a refusal gives back the caller's offset untouched, and not
      // one reset to zero or moved by a partial unit.
      uint32_t offset = 5;
      uint8_t buf[64];
      EXPECT_EQ(vk_video_h264_write_sps(&sps, sizeof(buf), &offset, buf), VK_ERROR_INVALID_VIDEO_STD_PARAMETERS_KHR)
         << c.what;
      EXPECT_EQ(offset, 5u) << c.what;
   }
   StdVideoH264PictureParameterSet pps = {};
   // The list pointer is still null, and `high` must be true for the writer to get as far as the
   // scaling matrix.
   pps.flags.pic_scaling_matrix_present_flag = 1;
   uint32_t offset = 0;
   EXPECT_EQ(vk_video_h264_write_pps(&pps, true, 0, &offset, nullptr), VK_ERROR_INVALID_VIDEO_STD_PARAMETERS_KHR);
   pps = {};
   pps.weighted_bipred_idc = STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_INVALID;
   EXPECT_EQ(vk_video_h264_write_pps(&pps, false, 0, &offset, nullptr), VK_ERROR_INVALID_VIDEO_STD_PARAMETERS_KHR);
   // An explicit list cannot begin with 0, because in the bitstream a first scale of 0 means the
   // default list. List 0 is marked present here but holds only zeros.
   StdVideoH264ScalingLists zero = {};
   zero.scaling_list_present_mask = 1;
   pps = {};
   pps.flags.pic_scaling_matrix_present_flag = 1;
   pps.pScalingLists = &zero;
   EXPECT_EQ(vk_video_h264_write_pps(&pps, true, 0, &offset, nullptr), VK_ERROR_INVALID_VIDEO_STD_PARAMETERS_KHR);
   // One offset went through all three refused calls and must still be 0.
   EXPECT_EQ(offset, 0u);
}

#ifdef ZORN_FFMPEG

// The syntax elements of each SPS and PPS as ffmpeg's header trace prints them: name and value.
using elements = std::vector<std::pair<std::string, int64_t>>;

// Runs ffmpeg over the stream with its header trace filter and parses the trace from the error
// output. Each SPS or PPS heading opens a new entry in the result, so the sets come back in stream
// order. The temporary directory has to stay in scope until the process has finished reading the
// file.
std::vector<elements> trace_headers(const bytes &stream)
{
   cache_test::TempDir dir;
   const std::string path = dir / "sets.h264";
   // The temporary stream object is destroyed at the end of this statement, which flushes and
   // closes the file before ffmpeg opens it.
   std::ofstream(path, std::ios::binary).write((const char *)stream.data(), (std::streamsize)stream.size());
   util_test::process_result r = util_test::run_process({ZORN_FFMPEG, "-hide_banner", "-nostdin", "-loglevel", "trace",
                                                         "-f", "h264", "-i", path, "-c:v", "copy", "-bsf:v",
                                                         "trace_headers", "-f", "null", "-"});
   std::vector<elements> sets;
   std::istringstream lines(r.err);
   std::string line;
   bool in_set = false;
   while (std::getline(lines, line)) {
      // Only lines tagged by the trace filter count; the other trace output of ffmpeg goes to the
      // same stream.
      size_t tag = line.find("[trace_headers @");
      if (tag == std::string::npos)
         continue;
      std::string rest = line.substr(line.find(']', tag) + 2);
      if (rest == "Sequence Parameter Set" || rest == "Picture Parameter Set") {
         sets.emplace_back();
         in_set = true;
         continue;
      }
      // "<bit position> <name> <bits> = <value>"
      std::istringstream f(rest);
      std::string pos, name, code, eq;
      int64_t value;
      // The `code` field takes up the raw bits and is not used. Lines before the first heading are
      // dropped here too, so `sets.back()` below is never reached while `sets` is empty.
      if (!in_set || !(f >> pos >> name >> code >> eq >> value) || eq != "=") {
         // A line that does not start with a digit is no element, for instance the heading of
         // another kind of unit. It closes the set, so the elements after it are not added to the
         // previous SPS or PPS.
         in_set = in_set && rest.find_first_not_of("0123456789") != 0;
         continue;
      }
      sets.back().push_back({name, value});
   }
   return sets;
}

// Returns the occurrence numbered `nth` from 0; the count goes down only on a matching name. A
// missing element records a failure and returns -1, so the caller goes on and reports its other
// mismatches as well.
int64_t get(const elements &e, const std::string &name, int nth = 0)
{
   for (const auto &kv : e)
      if (kv.first == name && nth-- == 0)
         return kv.second;
   ADD_FAILURE() << "no element " << name;
   return -1;
}

// Unlike get, this does not fail the test, so it can be used to check that an element is absent.
bool has(const elements &e, const std::string &name)
{
   for (const auto &kv : e)
      if (kv.first == name)
         return true;
   return false;
}

// Checks every element the SPS carries against what ffmpeg read back.
void expect_sps(const StdVideoH264SequenceParameterSet &s, const elements &e, const char *what)
{
   SCOPED_TRACE(what);
   // Indexed by the level enum, whose values are positions and not level numbers. It is written
   // out here so that the writer's own table is checked against a second one.
   static const int levels[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
   EXPECT_EQ(get(e, "profile_idc"), s.profile_idc);
   EXPECT_EQ(get(e, "constraint_set1_flag"), s.flags.constraint_set1_flag);
   EXPECT_EQ(get(e, "level_idc"), levels[s.level_idc]);
   EXPECT_EQ(get(e, "seq_parameter_set_id"), s.seq_parameter_set_id);
   // Only these two of the profiles used by the cases carry the chroma and bit depth fields. For
   // the others the fields must be absent, not just zero.
   if (s.profile_idc == STD_VIDEO_H264_PROFILE_IDC_HIGH || s.profile_idc == STD_VIDEO_H264_PROFILE_IDC_HIGH_444_PREDICTIVE) {
      EXPECT_EQ(get(e, "chroma_format_idc"), s.chroma_format_idc);
      // The flag exists in the stream only for chroma format 3, which is 4:4:4.
      if (s.chroma_format_idc == 3) {
         EXPECT_EQ(get(e, "separate_colour_plane_flag"), s.flags.separate_colour_plane_flag);
      }
      EXPECT_EQ(get(e, "bit_depth_luma_minus8"), s.bit_depth_luma_minus8);
      EXPECT_EQ(get(e, "bit_depth_chroma_minus8"), s.bit_depth_chroma_minus8);
      EXPECT_EQ(get(e, "seq_scaling_matrix_present_flag"), s.flags.seq_scaling_matrix_present_flag);
   } else {
      EXPECT_FALSE(has(e, "chroma_format_idc"));
   }
   EXPECT_EQ(get(e, "log2_max_frame_num_minus4"), s.log2_max_frame_num_minus4);
   EXPECT_EQ(get(e, "pic_order_cnt_type"), s.pic_order_cnt_type);
   if (s.pic_order_cnt_type == 0) {
      EXPECT_EQ(get(e, "log2_max_pic_order_cnt_lsb_minus4"), s.log2_max_pic_order_cnt_lsb_minus4);
   }
   if (s.pic_order_cnt_type == 1) {
      EXPECT_EQ(get(e, "delta_pic_order_always_zero_flag"), s.flags.delta_pic_order_always_zero_flag);
      EXPECT_EQ(get(e, "offset_for_non_ref_pic"), s.offset_for_non_ref_pic);
      EXPECT_EQ(get(e, "offset_for_top_to_bottom_field"), s.offset_for_top_to_bottom_field);
      EXPECT_EQ(get(e, "num_ref_frames_in_pic_order_cnt_cycle"), s.num_ref_frames_in_pic_order_cnt_cycle);
      for (unsigned i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; i++)
         EXPECT_EQ(get(e, "offset_for_ref_frame[" + std::to_string(i) + "]"), s.pOffsetForRefFrame[i]);
   }
   EXPECT_EQ(get(e, "max_num_ref_frames"), s.max_num_ref_frames);
   EXPECT_EQ(get(e, "pic_width_in_mbs_minus1"), s.pic_width_in_mbs_minus1);
   EXPECT_EQ(get(e, "pic_height_in_map_units_minus1"), s.pic_height_in_map_units_minus1);
   EXPECT_EQ(get(e, "frame_mbs_only_flag"), s.flags.frame_mbs_only_flag);
   // The element is coded only when field coding is possible, so looking it up for frame-only sets
   // would fail.
   if (!s.flags.frame_mbs_only_flag) {
      EXPECT_EQ(get(e, "mb_adaptive_frame_field_flag"), s.flags.mb_adaptive_frame_field_flag);
   }
   EXPECT_EQ(get(e, "frame_cropping_flag"), s.flags.frame_cropping_flag);
   if (s.flags.frame_cropping_flag) {
      EXPECT_EQ(get(e, "frame_crop_left_offset"), s.frame_crop_left_offset);
      EXPECT_EQ(get(e, "frame_crop_bottom_offset"), s.frame_crop_bottom_offset);
   }
   EXPECT_EQ(get(e, "vui_parameters_present_flag"), s.flags.vui_parameters_present_flag);
   if (s.flags.vui_parameters_present_flag) {
      const StdVideoH264SequenceParameterSetVui &v = *s.pSequenceParameterSetVui;
      EXPECT_EQ(get(e, "aspect_ratio_info_present_flag"), v.flags.aspect_ratio_info_present_flag);
      // The explicit width and height follow only the extended aspect ratio code; the other codes
      // imply their ratio.
      if (v.flags.aspect_ratio_info_present_flag && v.aspect_ratio_idc == STD_VIDEO_H264_ASPECT_RATIO_IDC_EXTENDED_SAR) {
         EXPECT_EQ(get(e, "sar_width"), v.sar_width);
         EXPECT_EQ(get(e, "sar_height"), v.sar_height);
      }
      if (v.flags.video_signal_type_present_flag) {
         EXPECT_EQ(get(e, "video_format"), v.video_format);
         EXPECT_EQ(get(e, "colour_primaries"), v.colour_primaries);
         EXPECT_EQ(get(e, "matrix_coefficients"), v.matrix_coefficients);
      }
      if (v.flags.timing_info_present_flag) {
         EXPECT_EQ(get(e, "num_units_in_tick"), v.num_units_in_tick);
         EXPECT_EQ(get(e, "time_scale"), v.time_scale);
         EXPECT_EQ(get(e, "fixed_frame_rate_flag"), v.flags.fixed_frame_rate_flag);
      }
      EXPECT_EQ(get(e, "nal_hrd_parameters_present_flag"), v.flags.nal_hrd_parameters_present_flag);
      if (v.flags.nal_hrd_parameters_present_flag) {
         const StdVideoH264HrdParameters &h = *v.pHrdParameters;
         EXPECT_EQ(get(e, "cpb_cnt_minus1"), h.cpb_cnt_minus1);
         EXPECT_EQ(get(e, "bit_rate_scale"), h.bit_rate_scale);
         // The count is stored minus one, so the bound is inclusive: a value of 1 means entries 0
         // and 1.
         for (unsigned i = 0; i <= h.cpb_cnt_minus1; i++)
            EXPECT_EQ(get(e, "bit_rate_value_minus1[" + std::to_string(i) + "]"), h.bit_rate_value_minus1[i]);
         EXPECT_EQ(get(e, "time_offset_length"), h.time_offset_length);
      }
      EXPECT_EQ(get(e, "bitstream_restriction_flag"), v.flags.bitstream_restriction_flag);
      if (v.flags.bitstream_restriction_flag) {
         EXPECT_EQ(get(e, "max_num_reorder_frames"), v.max_num_reorder_frames);
         EXPECT_EQ(get(e, "max_dec_frame_buffering"), v.max_dec_frame_buffering);
      }
   }
}

void expect_pps(const StdVideoH264PictureParameterSet &p, bool high, const elements &e, const char *what)
{
   SCOPED_TRACE(what);
   EXPECT_EQ(get(e, "pic_parameter_set_id"), p.pic_parameter_set_id);
   EXPECT_EQ(get(e, "seq_parameter_set_id"), p.seq_parameter_set_id);
   EXPECT_EQ(get(e, "entropy_coding_mode_flag"), p.flags.entropy_coding_mode_flag);
   EXPECT_EQ(get(e, "num_ref_idx_l0_default_active_minus1"), p.num_ref_idx_l0_default_active_minus1);
   EXPECT_EQ(get(e, "weighted_pred_flag"), p.flags.weighted_pred_flag);
   EXPECT_EQ(get(e, "weighted_bipred_idc"), p.weighted_bipred_idc);
   EXPECT_EQ(get(e, "pic_init_qp_minus26"), p.pic_init_qp_minus26);
   EXPECT_EQ(get(e, "chroma_qp_index_offset"), p.chroma_qp_index_offset);
   EXPECT_EQ(get(e, "deblocking_filter_control_present_flag"), p.flags.deblocking_filter_control_present_flag);
   if (high) {
      EXPECT_EQ(get(e, "transform_8x8_mode_flag"), p.flags.transform_8x8_mode_flag);
      EXPECT_EQ(get(e, "pic_scaling_matrix_present_flag"), p.flags.pic_scaling_matrix_present_flag);
      EXPECT_EQ(get(e, "second_chroma_qp_index_offset"), p.second_chroma_qp_index_offset);
   } else {
      // Without `high` the unit must end before the extension, so its first element may not appear
      // at all.
      EXPECT_FALSE(has(e, "transform_8x8_mode_flag"));
   }
}

TEST(VideoH264Write, ConfigurationsReadBackByFfmpeg)
{
   // The records below are static because the captureless lambdas refer to them, and because the
   // returned SPS keeps pointers that are followed long after `make` has returned, once for
   // writing and once for comparing.
   static int32_t offsets[3] = {4, -2, 7};
   static StdVideoH264HrdParameters hrd = {};
   hrd.cpb_cnt_minus1 = 1;
   hrd.bit_rate_scale = 3;
   hrd.cpb_size_scale = 5;
   hrd.bit_rate_value_minus1[0] = 1000;
   // 70000 needs more than 16 bits, so its code is longer than 32 bits, while the first entry
   // stays short.
   hrd.bit_rate_value_minus1[1] = 70000;
   hrd.cpb_size_value_minus1[0] = 3000;
   hrd.cpb_size_value_minus1[1] = 90000;
   hrd.cbr_flag[1] = 1;
   hrd.initial_cpb_removal_delay_length_minus1 = 23;
   hrd.cpb_removal_delay_length_minus1 = 15;
   hrd.dpb_output_delay_length_minus1 = 5;
   hrd.time_offset_length = 24;
   static StdVideoH264SequenceParameterSetVui vui = {};
   vui.flags.aspect_ratio_info_present_flag = 1;
   // The extended code is what makes the writer emit the width and height set below.
   vui.aspect_ratio_idc = STD_VIDEO_H264_ASPECT_RATIO_IDC_EXTENDED_SAR;
   vui.sar_width = 4;
   vui.sar_height = 3;
   vui.flags.video_signal_type_present_flag = 1;
   vui.video_format = 5;
   vui.flags.color_description_present_flag = 1;
   vui.colour_primaries = 1;
   vui.transfer_characteristics = 1;
   vui.matrix_coefficients = 1;
   vui.flags.timing_info_present_flag = 1;
   // The tick counts fields, so 60000 / 1001 ticks a second is about 29.97 frames a second.
   vui.num_units_in_tick = 1001;
   vui.time_scale = 60000;
   vui.flags.fixed_frame_rate_flag = 1;
   vui.flags.nal_hrd_parameters_present_flag = 1;
   vui.flags.bitstream_restriction_flag = 1;
   vui.max_num_reorder_frames = 2;
   vui.max_dec_frame_buffering = 4;
   vui.pHrdParameters = &hrd;

   struct sps_case {
      const char *what;
      StdVideoH264SequenceParameterSet (*make)();
   } sps_cases[] = {
      {"main, cropped", main_sps},
      {"high 4:2:0", high_sps},
      {"baseline, id 3, level 1.0", [] {
          StdVideoH264SequenceParameterSet s = main_sps();
          s.profile_idc = STD_VIDEO_H264_PROFILE_IDC_BASELINE;
          s.flags.constraint_set1_flag = 1;
          s.seq_parameter_set_id = 3;
          s.level_idc = STD_VIDEO_H264_LEVEL_IDC_1_0;
          s.flags.frame_cropping_flag = 0;
          return s;
       }},
      {"picture-order type 1 with its cycle", [] {
          StdVideoH264SequenceParameterSet s = main_sps();
          s.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_1;
          s.offset_for_non_ref_pic = -5;
          s.offset_for_top_to_bottom_field = 3;
          // Must match the length of `offsets`, since the writer reads that many entries through
          // the pointer.
          s.num_ref_frames_in_pic_order_cnt_cycle = 3;
          s.pOffsetForRefFrame = offsets;
          return s;
       }},
      {"field coding", [] {
          StdVideoH264SequenceParameterSet s = high_sps();
          s.flags.frame_mbs_only_flag = 0;
          s.flags.mb_adaptive_frame_field_flag = 1;
          // With field coding a map unit covers two macroblock rows of the frame, so 23 units make
          // 46 rows. The 8x8 inference flag set by h264_test_sps has to stay on in this mode.
          s.pic_height_in_map_units_minus1 = 22;
          return s;
       }},
      {"4:4:4 predictive with 10-bit depth", [] {
          StdVideoH264SequenceParameterSet s = high_sps();
          s.profile_idc = STD_VIDEO_H264_PROFILE_IDC_HIGH_444_PREDICTIVE;
          s.chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_444;
          // Depths are stored minus 8, so 2 means 10 bits.
          s.bit_depth_luma_minus8 = 2;
          s.bit_depth_chroma_minus8 = 2;
          return s;
       }},
      {"with VUI and HRD", [] {
          StdVideoH264SequenceParameterSet s = high_sps();
          s.flags.vui_parameters_present_flag = 1;
          s.pSequenceParameterSetVui = &vui;
          return s;
       }},
      {"large sizes and ids (emulation prevention)", [] {
          StdVideoH264SequenceParameterSet s = main_sps();
          s.seq_parameter_set_id = 31;
          // 12 gives a 16-bit frame number, and 31 is the highest SPS id; both are the upper ends
          // of their ranges.
          s.log2_max_frame_num_minus4 = 12;
          // Zero here means one macroblock, as sizes are stored minus one. The cropping flag stays
          // set, so the four crop offsets are still written, all as 0.
          s.pic_width_in_mbs_minus1 = 0;
          s.pic_height_in_map_units_minus1 = 0;
          s.frame_crop_left_offset = 0;
          s.frame_crop_bottom_offset = 0;
          s.max_num_ref_frames = 0;
          return s;
       }},
   };
   struct pps_case {
      const char *what;
      bool high;
      StdVideoH264PictureParameterSet pps;
   } pps_cases[] = {
      {"all zero", false, {}},
      {"cabac, weighted, offsets", false, [] {
          StdVideoH264PictureParameterSet p = {};
          p.pic_parameter_set_id = 5;
          // Refers to SPS 3, which the baseline case has put earlier in the stream.
          p.seq_parameter_set_id = 3;
          p.flags.entropy_coding_mode_flag = 1;
          p.flags.weighted_pred_flag = 1;
          p.weighted_bipred_idc = STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_IMPLICIT;
          p.num_ref_idx_l0_default_active_minus1 = 3;
          // The lowest value for 8-bit video, where the initial QP becomes 0. The chroma offsets
          // in this case and the next, 12 and -12, are the two ends of their range.
          p.pic_init_qp_minus26 = -26;
          p.chroma_qp_index_offset = 12;
          p.flags.deblocking_filter_control_present_flag = 1;
          return p;
       }()},
      {"high with transform 8x8", true, [] {
          StdVideoH264PictureParameterSet p = {};
          p.flags.transform_8x8_mode_flag = 1;
          p.second_chroma_qp_index_offset = -12;
          return p;
       }()},
   };

   bytes stream;
   for (const sps_case &c : sps_cases) {
      VkResult r;
      bytes unit = write_sps(c.make(), &r);
      // Fatal, because a refused SPS would add no bytes and shift every later set against its
      // case.
      ASSERT_EQ(r, VK_SUCCESS) << c.what;
      stream.insert(stream.end(), unit.begin(), unit.end());
   }
   for (const pps_case &c : pps_cases) {
      bytes unit = write_pps(c.pps, c.high);
      stream.insert(stream.end(), unit.begin(), unit.end());
   }
   std::vector<elements> sets = trace_headers(stream);
   // Checked before the loops, which pair sets and cases by position: all SPS first, then the PPS,
   // as they were appended.
   ASSERT_EQ(sets.size(), std::size(sps_cases) + std::size(pps_cases));
   size_t i = 0;
   for (const sps_case &c : sps_cases)
      expect_sps(c.make(), sets[i++], c.what);
   for (const pps_case &c : pps_cases)
      expect_pps(c.pps, c.high, sets[i++], c.what);
}

// Scaling lists in both sets: explicit lists as deltas, default lists by their single delta.
TEST(VideoH264Write, ScalingListsReadBackByFfmpeg)
{
   StdVideoH264ScalingLists lists = {};
   // Bits 0, 2, 4, 5 and 7 are set, so lists are present and absent in turn among both sizes. List
   // 2 also has its default bit, and its own entries must then not be written.
   lists.scaling_list_present_mask = 0b1011'0101;
   lists.use_default_scaling_matrix_mask = 0b0000'0100;
   // The largest entry is 4 + 35 + 195 = 234, so nothing wraps and no entry is 0, which would have
   // a special meaning in a coded list.
   for (unsigned i = 0; i < 6; i++)
      for (unsigned j = 0; j < 16; j++)
         lists.ScalingList4x4[i][j] = (uint8_t)(4 + i * 7 + j * 13);
   // The remainder plus 1 keeps the entries between 1 and 255, and its wrap gives large downward
   // steps: list 7 goes from 252 to 2.
   for (unsigned i = 0; i < 6; i++)
      for (unsigned j = 0; j < 64; j++)
         lists.ScalingList8x8[i][j] = (uint8_t)(1 + (i * 31 + j * 5) % 255);
   StdVideoH264SequenceParameterSet sps = high_sps();
   sps.flags.seq_scaling_matrix_present_flag = 1;
   sps.pScalingLists = &lists;
   StdVideoH264PictureParameterSet pps = {};
   // A PPS carries the 8x8 lists only with this flag; without it, lists 6 and 7 would be missing
   // from the trace.
   pps.flags.transform_8x8_mode_flag = 1;
   pps.flags.pic_scaling_matrix_present_flag = 1;
   pps.pScalingLists = &lists;
   bytes stream = write_sps(sps);
   bytes p = write_pps(pps, true);
   stream.insert(stream.end(), p.begin(), p.end());
   std::vector<elements> sets = trace_headers(stream);
   ASSERT_EQ(sets.size(), 2u);
   for (size_t set = 0; set < 2; set++) {
      const elements &e = sets[set];
      // Each present list's deltas follow its present flag; rebuild the list from them.
      for (unsigned i = 0; i < 8; i++) {
         std::string flag_name =
            std::string(set == 0 ? "seq" : "pic") + "_scaling_list_present_flag[" + std::to_string(i) + "]";
         size_t at = 0;
         // Finds the position and not just the value, because the deltas have no list number in
         // their names and belong to the flag they follow.
         while (at < e.size() && e[at].first != flag_name)
            at++;
         ASSERT_LT(at, e.size()) << flag_name;
         bool present = (lists.scaling_list_present_mask >> i) & 1;
         EXPECT_EQ(e[at].second, present) << flag_name;
         // An absent list has no deltas; the next element is already the flag of another list.
         if (!present)
            continue;
         unsigned size = i < 6 ? 16 : 64;
         const uint8_t *want = i < 6 ? lists.ScalingList4x4[i] : lists.ScalingList8x8[i - 6];
         bool use_default = (lists.use_default_scaling_matrix_mask >> i) & 1;
         // Coding starts from a previous value of 8, so a first entry of 4 is sent as -4.
         int last = 8;
         // A default list is coded as one delta of -8, which takes the value from 8 to 0, and
         // nothing follows it.
         for (unsigned j = 0; j < (use_default ? 1 : size); j++) {
            const auto &delta = e[at + 1 + j];
            ASSERT_EQ(delta.first, "delta_scale[" + std::to_string(j) + "]") << flag_name;
            // Deltas work modulo 256, which lets a signed 8-bit step reach any entry: from 252, a
            // delta of 6 gives 514 % 256 = 2. Adding 256 keeps the sum from going negative before
            // the remainder.
            int next = (last + (int)delta.second + 256) % 256;
            EXPECT_EQ(next, use_default ? 0 : want[j]) << flag_name << " entry " << j;
            last = next;
         }
      }
   }
}

#endif

} // namespace
