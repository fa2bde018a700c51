// The encode's generation-independent half: the slice-header writer's exact bytes and limits, its
// headers read back element by element by ffmpeg's header trace (after the engine's emulation
// prevention), the slice record the engine codes, the QP model with its limits, the row split,
// the intra-refresh region, the neighbour flags and the PAK object's inline data.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../util/cache_test_util.h"
#include "../../util/subprocess.h"
#include "../../vulkan/runtime/video/h264_test_sps.h"
#include "korva/vulkan_quarn/video/ozk_h264_enc.h"
#include "vulkan/runtime/video/video_h264_write.h"

namespace {

using bytes = std::vector<uint8_t>;

// The sets of the header cases: 4-bit frame_num and POC LSB, POC type 0, frame macroblocks only.
StdVideoH264SequenceParameterSet base_sps()
{
   StdVideoH264SequenceParameterSet sps =
      h264_test_sps(STD_VIDEO_H264_PROFILE_IDC_MAIN, STD_VIDEO_H264_LEVEL_IDC_4_1, 40, 30);
   sps.max_num_ref_frames = 2;
   return sps;
}

// The helpers fill this as an aggregate by position, so the member order must match their
// initialisers. An empty want skips the byte comparison, while bits and elements are checked in
// each case.
struct header_case {
   const char *what;
   StdVideoH264SequenceParameterSet sps;
   StdVideoH264PictureParameterSet pps;
   StdVideoEncodeH264PictureInfo pic;
   StdVideoEncodeH264SliceHeader slice;
   bytes want;      // the header's bytes, when the case fixes them
   uint32_t bits;   // the header's length, start code included
   // The slice-header elements ffmpeg reads, in order (cabac alignment bits left out).
   std::vector<std::pair<std::string, int64_t>> elements;
};

header_case idr_i_slice()
{
   header_case c = {"IDR I slice", base_sps(), {}, {}, {}, {}, 0, {}};
   c.sps.log2_max_pic_order_cnt_lsb_minus4 = 0;
   // Without this picture-set flag the header carries no disable_deblocking_filter_idc, and the
   // case would be three bits shorter.
   c.pps.flags.deblocking_filter_control_present_flag = 1;
   // The IDR flag selects NAL type 5 and adds idr_pic_id and the two IDR marking flags.
   // is_reference stays zero here, yet nal_ref_idc is still expected to be 1.
   c.pic.flags.IdrPicFlag = 1;
   c.slice.slice_type = STD_VIDEO_H264_SLICE_TYPE_I;
   // The enum is named after the syntax element, so ENABLED means that disabling is on: value 1,
   // filter off.
   c.slice.disable_deblocking_filter_idc = STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_ENABLED; // syntax 1
   // After the start code and NAL byte 0x25 the fields pack as 1 011 1 0000 1 0000 0 0 1 010,
   // which reads B8 40 A and four unused zero bits.
   c.want = {0x00, 0x00, 0x00, 0x01, 0x25, 0xB8, 0x40, 0xA0};
   // 32 bits of start code, 8 of NAL header and 20 of slice header.
   c.bits = 60;
   c.elements = {{"forbidden_zero_bit", 0}, {"nal_ref_idc", 1}, {"nal_unit_type", 5},
                 {"first_mb_in_slice", 0}, {"slice_type", 2}, {"pic_parameter_set_id", 0},
                 {"frame_num", 0}, {"idr_pic_id", 0}, {"pic_order_cnt_lsb", 0},
                 {"no_output_of_prior_pics_flag", 0}, {"long_term_reference_flag", 0},
                 {"slice_qp_delta", 0}, {"disable_deblocking_filter_idc", 1}};
   return c;
}

header_case reference_p_slice()
{
   header_case c = {"reference P slice", base_sps(), {}, {}, {}, {}, 0, {}};
   // Being a reference sets nal_ref_idc to 1, which gives NAL byte 0x21, and adds the one-bit
   // adaptive marking flag near the end of the header.
   c.pic.flags.is_reference = 1;
   c.pic.frame_num = 1;
   c.pic.PicOrderCnt = 2;
   // Exp-Golomb codes 40 as 41 in binary, 101001, behind five zeros: 11 bits, 00000101001.
   c.slice.first_mb_in_slice = 40;
   c.slice.slice_type = STD_VIDEO_H264_SLICE_TYPE_P;
   // Signed Exp-Golomb maps a value v <= 0 to code number -2v, so -2 becomes 4 and is written as
   // 00101.
   c.slice.slice_qp_delta = -2;
   // 00000101001 1 1 0001 0010 0 0 0 00101 packs into 05 38 90 28, the last three bits being
   // padding. The 29 bits follow the 40 of start code and NAL byte.
   c.want = {0x00, 0x00, 0x00, 0x01, 0x21, 0x05, 0x38, 0x90, 0x28};
   c.bits = 69;
   c.elements = {{"forbidden_zero_bit", 0}, {"nal_ref_idc", 1}, {"nal_unit_type", 1},
                 {"first_mb_in_slice", 40}, {"slice_type", 0}, {"pic_parameter_set_id", 0},
                 {"frame_num", 1}, {"pic_order_cnt_lsb", 2}, {"num_ref_idx_active_override_flag", 0},
                 {"ref_pic_list_modification_flag_l0", 0}, {"adaptive_ref_pic_marking_mode_flag", 0},
                 {"slice_qp_delta", -2}};
   return c;
}

// The cases read back by ffmpeg: the Part's and the ones where the header follows the engine.
std::vector<header_case> header_cases()
{
   std::vector<header_case> cases = {idr_i_slice(), reference_p_slice()};

   // One variable serves the remaining cases. It is assigned afresh from a helper before each of
   // them, so no setting leaks from one case to the next.
   header_case c = reference_p_slice();
   c.what = "non-reference P slice: NAL byte 0x01, no marking";
   c.pic.flags.is_reference = 0;
   c.want = {0x00, 0x00, 0x00, 0x01, 0x01, 0x05, 0x38, 0x90, 0x50};
   // One bit less than the reference slice, as the marking flag is gone. The QP delta moves up by
   // that bit, which turns the last byte from 0x28 into 0x50.
   c.bits = 68;
   c.elements = {{"forbidden_zero_bit", 0}, {"nal_ref_idc", 0}, {"nal_unit_type", 1},
                 {"first_mb_in_slice", 40}, {"slice_type", 0}, {"pic_parameter_set_id", 0},
                 {"frame_num", 1}, {"pic_order_cnt_lsb", 2}, {"num_ref_idx_active_override_flag", 0},
                 {"ref_pic_list_modification_flag_l0", 0}, {"slice_qp_delta", -2}};
   cases.push_back(c);

   c = reference_p_slice();
   c.what = "adaptive marking: the flag and the terminating operation";
   c.pic.flags.adaptive_ref_pic_marking_mode_flag = 1;
   // The bytes inherited from the helper no longer fit the changed header, so they are cleared and
   // only length, padding and elements are compared.
   c.want = {};
   // The picture names no marking operations, so the flag is followed directly by the terminating
   // 0, a single extra bit.
   c.bits = 70;
   c.elements = {{"forbidden_zero_bit", 0}, {"nal_ref_idc", 1}, {"nal_unit_type", 1},
                 {"first_mb_in_slice", 40}, {"slice_type", 0}, {"pic_parameter_set_id", 0},
                 {"frame_num", 1}, {"pic_order_cnt_lsb", 2}, {"num_ref_idx_active_override_flag", 0},
                 {"ref_pic_list_modification_flag_l0", 0}, {"adaptive_ref_pic_marking_mode_flag", 1},
                 {"memory_management_control_operation", 0}, {"slice_qp_delta", -2}};
   cases.push_back(c);

   c = reference_p_slice();
   c.what = "B slice, CABAC, redundant count";
   c.pps.flags.entropy_coding_mode_flag = 1;
   c.pps.flags.redundant_pic_cnt_present_flag = 1;
   // A B slice adds the direct-mode flag and a list-1 modification flag, and its type code 010
   // takes three bits where P takes one. The direct flag is expected as 1 although the
   // application's slice flags are all zero.
   c.slice.slice_type = STD_VIDEO_H264_SLICE_TYPE_B;
   c.slice.cabac_init_idc = STD_VIDEO_H264_CABAC_INIT_IDC_2;
   c.slice.slice_qp_delta = 3;
   c.want = {};
   // 77 bits in all, in the order of the elements below. cabac_init_idc 2 is 011, three bits, and
   // the QP delta 3 has code number 5, 00110, five bits.
   c.bits = 32 + 8 + 11 + 3 + 1 + 4 + 4 + 1 + 1 + 1 + 1 + 1 + 1 + 3 + 5;
   c.elements = {{"forbidden_zero_bit", 0}, {"nal_ref_idc", 1}, {"nal_unit_type", 1},
                 {"first_mb_in_slice", 40}, {"slice_type", 1}, {"pic_parameter_set_id", 0},
                 {"frame_num", 1}, {"pic_order_cnt_lsb", 2}, {"redundant_pic_cnt", 0},
                 {"direct_spatial_mv_pred_flag", 1}, {"num_ref_idx_active_override_flag", 0},
                 {"ref_pic_list_modification_flag_l0", 0}, {"ref_pic_list_modification_flag_l1", 0},
                 {"adaptive_ref_pic_marking_mode_flag", 0}, {"cabac_init_idc", 2}, {"slice_qp_delta", 3}};
   cases.push_back(c);

   // The picture set's defaults name more references than the engine codes: overridden to one.
   c = reference_p_slice();
   c.what = "P slice, default three references overridden to one";
   // The value is stored minus one, so 2 stands for three references.
   c.pps.num_ref_idx_l0_default_active_minus1 = 2;
   c.want = {};
   // The override flag is present in either case. Setting it adds just
   // num_ref_idx_l0_active_minus1 = 0, one bit.
   c.bits = 70;
   c.elements = {{"forbidden_zero_bit", 0}, {"nal_ref_idc", 1}, {"nal_unit_type", 1},
                 {"first_mb_in_slice", 40}, {"slice_type", 0}, {"pic_parameter_set_id", 0},
                 {"frame_num", 1}, {"pic_order_cnt_lsb", 2}, {"num_ref_idx_active_override_flag", 1},
                 {"num_ref_idx_l0_active_minus1", 0}, {"ref_pic_list_modification_flag_l0", 0},
                 {"adaptive_ref_pic_marking_mode_flag", 0}, {"slice_qp_delta", -2}};
   cases.push_back(c);

   c = reference_p_slice();
   c.what = "B slice, list-1 default two references overridden";
   // List 0 keeps its default of one reference. The list-1 default alone must trigger the
   // override, and the override then carries both counts.
   c.pps.num_ref_idx_l1_default_active_minus1 = 1;
   c.slice.slice_type = STD_VIDEO_H264_SLICE_TYPE_B;
   c.want = {};
   // 75 bits: against the CABAC B case the redundant count and cabac_init_idc are gone, and the
   // two override counts are new.
   c.bits = 32 + 8 + 11 + 3 + 1 + 4 + 4 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 5;
   c.elements = {{"forbidden_zero_bit", 0}, {"nal_ref_idc", 1}, {"nal_unit_type", 1},
                 {"first_mb_in_slice", 40}, {"slice_type", 1}, {"pic_parameter_set_id", 0},
                 {"frame_num", 1}, {"pic_order_cnt_lsb", 2}, {"direct_spatial_mv_pred_flag", 1},
                 {"num_ref_idx_active_override_flag", 1}, {"num_ref_idx_l0_active_minus1", 0},
                 {"num_ref_idx_l1_active_minus1", 0}, {"ref_pic_list_modification_flag_l0", 0},
                 {"ref_pic_list_modification_flag_l1", 0}, {"adaptive_ref_pic_marking_mode_flag", 0},
                 {"slice_qp_delta", -2}};
   cases.push_back(c);

   // A sequence that allows fields: the engine's frame picture says so, with a zero bottom delta.
   c = idr_i_slice();
   c.what = "field-capable sequence: field_pic_flag 0, bottom POC delta 0";
   // Clearing this flag makes field_pic_flag part of the header, one bit.
   c.sps.flags.frame_mbs_only_flag = 0;
   // With POC type 0 and a frame picture this adds delta_pic_order_cnt_bottom, whose zero is one
   // bit, so the 60 bits of the plain IDR case become 62.
   c.pps.flags.bottom_field_pic_order_in_frame_present_flag = 1;
   c.want = {};
   c.bits = 62;
   c.elements = {{"forbidden_zero_bit", 0}, {"nal_ref_idc", 1}, {"nal_unit_type", 5},
                 {"first_mb_in_slice", 0}, {"slice_type", 2}, {"pic_parameter_set_id", 0},
                 {"frame_num", 0}, {"field_pic_flag", 0}, {"idr_pic_id", 0}, {"pic_order_cnt_lsb", 0},
                 {"delta_pic_order_cnt_bottom", 0}, {"no_output_of_prior_pics_flag", 0},
                 {"long_term_reference_flag", 0}, {"slice_qp_delta", 0}, {"disable_deblocking_filter_idc", 1}};
   cases.push_back(c);

   // Explicit weights asked for: the default weights of the one reference, the engine not weighting.
   c = reference_p_slice();
   c.what = "weighted P slice: default weight table";
   c.pps.flags.weighted_pred_flag = 1;
   c.want = {};
   // Four bits more than the plain P slice: two weight denominators of 0 at one bit each and two
   // cleared weight flags.
   c.bits = 73;
   c.elements = {{"forbidden_zero_bit", 0}, {"nal_ref_idc", 1}, {"nal_unit_type", 1},
                 {"first_mb_in_slice", 40}, {"slice_type", 0}, {"pic_parameter_set_id", 0},
                 {"frame_num", 1}, {"pic_order_cnt_lsb", 2}, {"num_ref_idx_active_override_flag", 0},
                 {"ref_pic_list_modification_flag_l0", 0}, {"luma_log2_weight_denom", 0},
                 {"chroma_log2_weight_denom", 0}, {"luma_weight_l0_flag[0]", 0},
                 {"chroma_weight_l0_flag[0]", 0}, {"adaptive_ref_pic_marking_mode_flag", 0},
                 {"slice_qp_delta", -2}};
   cases.push_back(c);

   // POC type 1 without always-zero deltas, deblocking control with offsets.
   c = idr_i_slice();
   c.what = "POC type 1, deblocking offsets";
   // With this type the header has delta_pic_order_cnt[0] in place of the POC LSB. The second
   // delta stays out because the picture set's bottom-field flag is zero.
   c.sps.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_1;
   c.pic.PicOrderCnt = -3;
   // Value 0 leaves the filter on as far as the syntax goes, and that is what makes the two
   // offsets appear in the header.
   c.slice.disable_deblocking_filter_idc = STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_DISABLED; // syntax 0
   c.slice.slice_alpha_c0_offset_div2 = -2;
   c.slice.slice_beta_offset_div2 = 1;
   c.want = {};
   // The delta -3 has code number 6, 00111, five bits. The offsets -2 and 1 are 00101 and 010,
   // which are the closing 5 and 3.
   c.bits = 32 + 8 + 1 + 3 + 1 + 4 + 1 + 5 + 1 + 1 + 1 + 1 + 5 + 3;
   c.elements = {{"forbidden_zero_bit", 0}, {"nal_ref_idc", 1}, {"nal_unit_type", 5},
                 {"first_mb_in_slice", 0}, {"slice_type", 2}, {"pic_parameter_set_id", 0},
                 {"frame_num", 0}, {"idr_pic_id", 0}, {"delta_pic_order_cnt[0]", -3},
                 {"no_output_of_prior_pics_flag", 0}, {"long_term_reference_flag", 0},
                 {"slice_qp_delta", 0}, {"disable_deblocking_filter_idc", 0},
                 {"slice_alpha_c0_offset_div2", -2}, {"slice_beta_offset_div2", 1}};
   cases.push_back(c);
   return cases;
}

bytes write_header(const header_case &c, uint32_t length, uint32_t *bits)
{
   // The non-zero fill shows whether the writer touched a byte: a rejected call must leave 0xee
   // everywhere, a successful one must have zeroed what follows the header.
   bytes buf(length, 0xee);
   *bits = ozk_h264_write_slice_nal(buf.data(), length, &c.sps, &c.pps, &c.pic, &c.slice);
   return buf;
}

TEST(H264EncSliceHeader, BytesAndLength)
{
   for (const header_case &c : header_cases()) {
      SCOPED_TRACE(c.what);
      uint32_t bits = 0;
      bytes buf = write_header(c, OZK_H264_ENC_HEADER_BYTES, &bits);
      EXPECT_EQ(bits, c.bits);
      if (!c.want.empty()) {
         EXPECT_EQ(bytes(buf.begin(), buf.begin() + (long)c.want.size()), c.want);
      }
      // No bit beyond the header is set; the rest of the buffer is zero.
      const uint32_t last = (bits - 1) / 8;
      // For 60 bits the last byte is index 7 and the mask is 0x0F; for 69 bits it is index 8 and
      // the mask 0x07. A length that is a multiple of eight leaves no spare bits to test.
      if (bits % 8) {
         EXPECT_EQ(buf[last] & ((1u << (8 - bits % 8)) - 1), 0u);
      }
      for (size_t i = last + 1; i < buf.size(); i++)
         ASSERT_EQ(buf[i], 0u) << "byte " << i;
   }
}

TEST(H264EncSliceHeader, BufferLimits)
{
   const header_case c = idr_i_slice();
   uint32_t bits = 0;
   // This header needs only 8 bytes, yet 31 is refused: the writer demands a buffer of at least 32
   // bytes whatever the header's length, and reports refusal as a length of 0.
   bytes small = write_header(c, 31, &bits);
   EXPECT_EQ(bits, 0u);
   EXPECT_EQ(small, bytes(31, 0xee)); // untouched
   bytes exact = write_header(c, 32, &bits);
   EXPECT_EQ(bits, 60u);
   EXPECT_EQ(bytes(exact.begin(), exact.begin() + 8), c.want);

   // A header of nearly 300 bits: the widest codes the fields allow.
   header_case big = c;
   big.sps.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_1;
   big.sps.log2_max_frame_num_minus4 = 12;
   big.pic.pic_parameter_set_id = 255;
   big.pic.frame_num = 0xffff;
   big.pic.idr_pic_id = 0xffff;
   // The lowest value has code number 2^32, so the coded number 2^32 + 1 needs 33 bits behind 32
   // zeros, 65 bits. The mapping overflows if it is done in 32 bits.
   big.pic.PicOrderCnt = INT32_MIN;
   // Adding one for the Exp-Golomb code gives 2^32, which wraps to 0 in 32-bit arithmetic. The
   // right code is again 65 bits long.
   big.slice.first_mb_in_slice = 0xffffffffu;
   big.slice.slice_qp_delta = -128;
   big.slice.disable_deblocking_filter_idc = STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_DISABLED; // syntax 0
   big.slice.slice_alpha_c0_offset_div2 = -128;
   big.slice.slice_beta_offset_div2 = -128;
   write_header(big, 64, &bits);
   // 293 bits, or 37 bytes: this fits the 64-byte buffer and not the 32-byte one tried next.
   EXPECT_EQ(bits, 32u + 8 + 65 + 3 + 17 + 16 + 33 + 65 + 1 + 1 + 17 + 1 + 17 + 17);
   write_header(big, 32, &bits);
   EXPECT_EQ(bits, 0u);

   // Around 256 bits: a header fits 32 bytes exactly when it has at most 256 bits.
   bool fits_256 = false, one_over = false;
   // With the offsets left out the length is 232 + width + the length of the QP delta's code.
   // Delta -128 takes 17 bits, so width 7 gives 256 and width 8 gives 257.
   for (uint32_t width = 0; width <= 12; width++) {
      for (int delta = -128; delta < 128; delta += 7) {
         header_case edge = big;
         edge.sps.log2_max_frame_num_minus4 = (uint8_t)width;
         edge.slice.slice_qp_delta = (int8_t)delta;
         edge.slice.disable_deblocking_filter_idc = STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_ENABLED;
         uint32_t in32 = 0, in64 = 0;
         write_header(edge, 32, &in32);
         write_header(edge, 64, &in64);
         ASSERT_GT(in64, 0u);
         // The 64-byte buffer yields the true length, against which the 32-byte result is judged:
         // the same number up to 256 bits, 0 from 257 on.
         EXPECT_EQ(in32, in64 <= 256 ? in64 : 0u) << in64;
         fits_256 |= in64 == 256;
         one_over |= in64 == 257;
      }
   }
   // Guards the sweep itself. If a change to the fields or steps missed either side of the limit,
   // the comparisons above would still pass without testing it.
   EXPECT_TRUE(fits_256 && one_over);
}

// The engine's view of the slice: the first macroblock, the QP delta from the picture set's
// initial QP, the filter off with zero offsets; the rest is the application's.
TEST(H264EncSliceHeader, SliceRecordFollowsTheEngine)
{
   StdVideoEncodeH264SliceHeader app = {};
   app.first_mb_in_slice = 7;
   app.slice_type = STD_VIDEO_H264_SLICE_TYPE_P;
   // This delta must not survive: the record's delta is qp - (26 + pic_init_qp_minus26). For {-4,
   // 51} that is 51 - 22 = 29.
   app.slice_qp_delta = 5;
   app.cabac_init_idc = STD_VIDEO_H264_CABAC_INIT_IDC_1;
   app.disable_deblocking_filter_idc = STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_PARTIAL;
   app.slice_alpha_c0_offset_div2 = 3;
   app.slice_beta_offset_div2 = -3;
   struct {
      int8_t init_qp_minus26;
      uint32_t qp;
      int8_t delta;
   } cases[] = {{0, 26, 0}, {0, 32, 6}, {-4, 51, 29}, {25, 0, -51}, {-26, 0, 0}};
   for (const auto &k : cases) {
      StdVideoH264PictureParameterSet pps = {};
      pps.pic_init_qp_minus26 = k.init_qp_minus26;
      const StdVideoEncodeH264SliceHeader rec = ozk_h264_enc_slice_record(&app, &pps, 80, k.qp);
      EXPECT_EQ(rec.slice_qp_delta, k.delta) << k.qp;
      EXPECT_EQ(26 + pps.pic_init_qp_minus26 + rec.slice_qp_delta, (int)k.qp);
      EXPECT_EQ(rec.first_mb_in_slice, 80u);
      EXPECT_EQ(rec.slice_type, STD_VIDEO_H264_SLICE_TYPE_P);
      EXPECT_EQ(rec.cabac_init_idc, STD_VIDEO_H264_CABAC_INIT_IDC_1);
      // The application asked for partial filtering; the record must say 1, filter off, so that
      // the header agrees with what the engine does.
      EXPECT_EQ((int)rec.disable_deblocking_filter_idc, 1);
      EXPECT_EQ(rec.slice_alpha_c0_offset_div2, 0);
      EXPECT_EQ(rec.slice_beta_offset_div2, 0);
   }
}

#ifdef ZORN_FFMPEG

struct traced_element {
   std::string name;
   // pos is the element's bit position within the NAL unit, and bits the length of its code.
   uint32_t pos, bits;
   int64_t value;
};

// The elements of each slice header in the stream, as ffmpeg's header trace prints them.
std::vector<std::vector<traced_element>> trace_slices(const bytes &stream)
{
   cache_test::TempDir dir;
   const std::string path = dir / "slices.h264";
   std::ofstream(path, std::ios::binary).write((const char *)stream.data(), (std::streamsize)stream.size());
   util_test::process_result r = util_test::run_process({ZORN_FFMPEG, "-hide_banner", "-nostdin", "-loglevel", "trace",
                                                         "-f", "h264", "-i", path, "-c:v", "copy", "-bsf:v",
                                                         "trace_headers", "-f", "null", "-"});
   std::vector<std::vector<traced_element>> slices;
   // ffmpeg writes its log to standard error, so the trace is read from there.
   std::istringstream lines(r.err);
   std::string line;
   bool in_slice = false;
   while (std::getline(lines, line)) {
      const size_t tag = line.find("[trace_headers @");
      if (tag == std::string::npos)
         continue;
      // Skips the bracketed tag and the space after it, leaving either a section title or an
      // element line.
      const std::string rest = line.substr(line.find(']', tag) + 2);
      // Element lines begin with their bit position, so a line that starts with anything but a
      // digit is a section title. Each title closes the previous section, which keeps SPS and PPS
      // elements out of the slices.
      if (rest.find_first_not_of("0123456789") == 0) {
         in_slice = rest == "Slice Header";
         if (in_slice)
            slices.emplace_back();
         continue;
      }
      std::istringstream f(rest);
      traced_element e;
      std::string code, eq;
      // An element line has the form: position, name, code bits, equals sign, value. Lines of
      // another shape fail the extraction or the sign test and are passed over.
      if (in_slice && f >> e.pos >> e.name >> code >> eq >> e.value && eq == "=") {
         // The code is printed as a string of binary digits, so its length is the element's size
         // in bits.
         e.bits = (uint32_t)code.size();
         // These bits are padding up to the byte boundary in front of CABAC data. They lie beyond
         // the length the writer reports and would upset the end-position check.
         if (e.name != "cabac_alignment_one_bit")
            slices.back().push_back(e);
      }
   }
   return slices;
}

// One access unit per case: its own SPS and PPS, then the slice as the engine sends it: the
// header, emulation prevention from the sixth byte on, slice data standing in as one bits up to
// the byte boundary and a stop byte.
bytes case_stream(const header_case &c, uint32_t bits, const bytes &header)
{
   bytes out(512);
   // Both writers take this offset, so the PPS lands behind the SPS, and its final value is the
   // size of the two together.
   uint32_t offset = 0;
   EXPECT_EQ(vk_video_h264_write_sps(&c.sps, (uint32_t)out.size(), &offset, out.data()), VK_SUCCESS);
   EXPECT_EQ(vk_video_h264_write_pps(&c.pps, false, (uint32_t)out.size(), &offset, out.data()), VK_SUCCESS);
   out.resize(offset);
   bytes nal(header.begin(), header.begin() + (bits + 7) / 8);
   // 60 header bits turn the last byte 0xA0 into 0xAF. One bits also suit the CABAC case, where
   // the syntax requires the alignment bits to be 1.
   if (bits % 8)
      nal.back() |= (uint8_t)((1u << (8 - bits % 8)) - 1);
   nal.push_back(0x80);
   unsigned zeros = 0;
   for (size_t i = 0; i < nal.size(); i++) {
      // A byte of 0 to 3 after two zeros would look like a start code or an escape, so a 3 goes in
      // between. Index 5 is the first byte after the start code and NAL byte; starting earlier
      // would break up the start code itself.
      if (i >= 5 && zeros >= 2 && nal[i] <= 3) {
         out.push_back(3);
         zeros = 0;
      }
      out.push_back(nal[i]);
      zeros = nal[i] == 0 ? zeros + 1 : 0;
   }
   return out;
}

TEST(H264EncSliceHeader, ReadBackByFfmpeg)
{
   const std::vector<header_case> cases = header_cases();
   bytes stream;
   for (const header_case &c : cases) {
      uint32_t bits = 0;
      const bytes header = write_header(c, OZK_H264_ENC_HEADER_BYTES, &bits);
      ASSERT_GT(bits, 0u) << c.what;
      // The sets must come with every slice, as the slices all name picture set 0 and the cases
      // give that set different contents.
      const bytes unit = case_stream(c, bits, header);
      stream.insert(stream.end(), unit.begin(), unit.end());
   }
   const auto slices = trace_slices(stream);
   // A missing or extra slice would shift all later cases, so the counts must match before
   // anything is indexed.
   ASSERT_EQ(slices.size(), cases.size());
   for (size_t k = 0; k < cases.size(); k++) {
      SCOPED_TRACE(cases[k].what);
      const auto &got = slices[k];
      ASSERT_EQ(got.size(), cases[k].elements.size());
      for (size_t j = 0; j < got.size(); j++) {
         EXPECT_EQ(got[j].name, cases[k].elements[j].first);
         EXPECT_EQ(got[j].value, cases[k].elements[j].second) << got[j].name;
      }
      // The trace counts from the NAL header; the header ends where the writer said.
      EXPECT_EQ(got.back().pos + got.back().bits, cases[k].bits - 32);
   }
}

#endif

struct qp_case {
   const char *what;
   // The initialisers give mode, bitrate, frame rate numerator and denominator, minimum QP and
   // maximum QP. A maximum of 0 means no limit, so 51 applies.
   ozk_video_rate_control rc;
   uint32_t w, h;
   bool refs;
   uint32_t constant_qp, qp;
};

TEST(H264EncRateControl, SliceQp)
{
   const uint32_t cbr = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR;
   const uint32_t vbr = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR;
   // A value below the minimum becomes the minimum, and only otherwise is the maximum tried. With
   // crossed limits the fallback 26 under 27..20 therefore gives 27, while the model's 32 under
   // 30..20 gives 20. Without a usable bitrate, frame rate or picture size the result starts from
   // 26. The constant-QP modes ignore the limits: 12 stands despite 40..45.
   const qp_case cases[] = {
      {"default mode: the constant QP", {0, 4000000, 30, 1, 0, 0}, 40, 30, true, 37, 37},
      {"disabled: the constant QP", {1, 4000000, 30, 1, 40, 45}, 40, 30, false, 12, 12},
      {"640x480 with references", {cbr, 4000000, 30, 1, 0, 0}, 40, 30, true, 0, 32},
      {"640x480 without", {cbr, 4000000, 30, 1, 0, 0}, 40, 30, false, 0, 47},
      {"720p with references", {vbr, 4000000, 30, 1, 0, 0}, 80, 45, true, 0, 48},
      {"720p without: the maximum", {cbr, 4000000, 30, 1, 0, 0}, 80, 45, false, 0, 51},
      {"no bitrate", {cbr, 0, 30, 1, 0, 0}, 40, 30, true, 0, 26},
      {"no bitrate, 30..40", {cbr, 0, 30, 1, 30, 40}, 40, 30, true, 0, 30},
      {"no bitrate, 0..20", {cbr, 0, 30, 1, 0, 20}, 40, 30, true, 0, 20},
      {"no bitrate, crossed 27..20", {cbr, 0, 30, 1, 27, 20}, 40, 30, true, 0, 27},
      {"no frame rate", {cbr, 4000000, 0, 1, 0, 0}, 40, 30, true, 0, 26},
      {"empty picture", {cbr, 4000000, 30, 1, 0, 0}, 0, 30, true, 0, 26},
      {"very high bitrate: the minimum", {cbr, 100000000, 30, 1, 0, 0}, 40, 30, true, 0, 0},
      {"very high bitrate, minimum 10", {cbr, 100000000, 30, 1, 10, 0}, 40, 30, true, 0, 10},
      {"crossed limits, model above the minimum: the maximum", {cbr, 4000000, 30, 1, 30, 20}, 40, 30, true, 0, 20},
      {"maximum below the model", {cbr, 4000000, 30, 1, 0, 40}, 40, 30, false, 0, 40},
      {"starved: one bit per macroblock", {cbr, 1, 30, 1, 0, 0}, 40, 30, true, 0, 51},
      {"1001 denominator", {cbr, 4000000, 30000, 1001, 0, 0}, 40, 30, true, 0, 32},
   };
   for (const qp_case &c : cases)
      EXPECT_EQ(ozk_h264_enc_slice_qp(&c.rc, c.w, c.h, c.refs, c.constant_qp), c.qp) << c.what;
}

TEST(H264EncRateControl, SliceRows)
{
   // A slice starts at row floor(i * h / count) times the width. Four slices of 45 rows start at
   // rows 0, 11, 22 and 33, and the last ends at 45, so it has one row more than the others.
   struct {
      uint32_t count, w, h;
      std::vector<uint32_t> firsts; // and the end of the last
   } cases[] = {
      {4, 80, 45, {0, 880, 1760, 2640, 3600}},
      {1, 80, 45, {0, 3600}},
      {45, 1, 45, {}},
      {3, 2, 4, {0, 2, 4, 8}},
   };
   // One slice per row in a one-macroblock column: 45 starts plus the final end make 46 entries,
   // each equal to its index.
   cases[2].firsts.resize(46);
   for (uint32_t i = 0; i <= 45; i++)
      cases[2].firsts[i] = i;
   for (const auto &c : cases) {
      for (uint32_t i = 0; i < c.count; i++) {
         const ozk_h264_enc_slice_span s = ozk_h264_enc_slice_rows(i, c.count, c.w, c.h);
         EXPECT_EQ(s.first, c.firsts[i]) << c.count << " slice " << i;
         EXPECT_EQ(s.end, c.firsts[i + 1]) << c.count << " slice " << i;
      }
   }
   // Row counts that overflow 32 bits in the product still split evenly.
   const ozk_h264_enc_slice_span s = ozk_h264_enc_slice_rows(70000, 70001, 1, 70001);
   EXPECT_EQ(s.first, 70000u);
   EXPECT_EQ(s.end, 70001u);
}

TEST(H264EncMacroblocks, RefreshRegion)
{
   const uint32_t rows = VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_ROW_BASED_BIT_KHR;
   const uint32_t cols = VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_COLUMN_BASED_BIT_KHR;
   const uint32_t blocks = VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_BASED_BIT_KHR;
   const uint32_t picture = VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_PER_PICTURE_PARTITION_BIT_KHR;
   // The region fields are mode, cycle duration and index. The index covers units floor(index * n
   // / duration) up to, but not including, the same for index + 1, n being rows, columns or
   // macroblocks. For rows, 3 * 30 / 10 = 9 and 4 * 30 / 10 = 12.
   struct {
      ozk_h264_enc_intra_refresh r;
      uint32_t w, h;
      std::vector<uint32_t> intra; // macroblock numbers in the region
   } cases[] = {
      {{rows, 10, 3}, 2, 30, {18, 19, 20, 21, 22, 23}},   // rows 9-11
      {{cols, 4, 1}, 8, 2, {2, 3, 10, 11}},                // columns 2-3
      {{blocks, 3, 2}, 4, 2, {5, 6, 7}},                   // floor(16/3) = 5 .. floor(24/3) = 8
      {{blocks, 3, 0}, 4, 2, {0, 1}},
      {{picture, 4, 1}, 4, 2, {}},
      {{rows, 0, 0}, 4, 2, {}},
      {{rows, 3, 5}, 4, 2, {}}, // an index past the cycle: nothing
   };
   for (const auto &c : cases) {
      std::vector<uint32_t> got;
      for (uint32_t i = 0; i < c.w * c.h; i++)
         if (ozk_h264_enc_in_refresh(&c.r, i % c.w, i / c.w, i, c.w, c.h))
            got.push_back(i);
      EXPECT_EQ(got, c.intra) << "mode " << c.r.mode << " index " << c.r.index;
      // Being active depends on mode and duration alone: an index past the cycle is still active
      // although its region is empty.
      EXPECT_EQ(ozk_h264_enc_refresh_active(&c.r), c.r.cycle_duration && c.r.mode != picture);
   }
   EXPECT_FALSE(ozk_h264_enc_refresh_active(nullptr));
   // 64-bit products: 65536 x 65536 blocks (2^32, 0 in 32 bits), the last third refreshed.
   const ozk_h264_enc_intra_refresh third = {blocks, 3, 2};
   // The region starts at floor(2 * 2^32 / 3) = 2863311530, so this number is the first inside and
   // the one before it is outside. The position is 0, 0 throughout because block mode goes by the
   // macroblock number.
   EXPECT_TRUE(ozk_h264_enc_in_refresh(&third, 0, 0, 2863311530, 0x10000, 0x10000));
   EXPECT_TRUE(ozk_h264_enc_in_refresh(&third, 0, 0, 0xffffffffu, 0x10000, 0x10000));
   EXPECT_FALSE(ozk_h264_enc_in_refresh(&third, 0, 0, 2863311529, 0x10000, 0x10000));
}

TEST(H264EncMacroblocks, NeighbourFlags)
{
   // The expected values show the bits: 0xE0 for the left neighbour A, 0x10 for B above, 0x08 for
   // C above right and 0x04 for D above left. A first column thus has 0x18, a last column 0xF4.
   // Neighbours before the slice's first macroblock do not count.
   struct {
      const char *what;
      uint32_t first, w, h;
      std::vector<uint32_t> mbs, flags;
      ozk_h264_enc_intra_refresh refresh;
      bool constrained;
   } cases[] = {
      {"rows 0-1 of a 3-wide picture", 0, 3, 2, {0, 1, 2, 3, 4, 5}, {0x00, 0xE0, 0xE0, 0x18, 0xFC, 0xF4}, {}, false},
      {"slice from macroblock 4", 4, 3, 2, {4, 5}, {0x00, 0xE0}, {}, false},
      {"one column", 0, 1, 3, {0, 1, 2}, {0x00, 0x10, 0x10}, {}, false},
      // Rows 9-11 are refreshed: row 9 keeps its left neighbour only, row 10 has all of them.
      {"constrained, first refreshed row", 0, 3, 30, {27, 28, 29}, {0x00, 0xE0, 0xE0},
       {VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_ROW_BASED_BIT_KHR, 10, 3}, true},
      {"constrained, second refreshed row", 0, 3, 30, {30, 31, 32}, {0x18, 0xFC, 0xF4},
       {VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_ROW_BASED_BIT_KHR, 10, 3}, true},
      {"unconstrained, first refreshed row", 0, 3, 30, {27, 28, 29}, {0x18, 0xFC, 0xF4},
       {VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_ROW_BASED_BIT_KHR, 10, 3}, false},
      // Columns 2-3 of 4 refreshed: column 2 loses A and D (column 1), column 3 keeps all it has.
      {"constrained columns", 0, 4, 2, {6, 7}, {0x18, 0xF4},
       {VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_COLUMN_BASED_BIT_KHR, 2, 1}, true},
      // Blocks 4-7 of 16 (index 1 of 4): macroblock 5 keeps A (4), its row above is outside;
      // macroblocks 8 and 9 of the next row see the region above them.
      {"constrained blocks", 0, 4, 4, {5, 8, 9}, {0xE0, 0x18, 0x1C},
       {VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_BASED_BIT_KHR, 4, 1}, true},
   };
   for (const auto &c : cases) {
      // The constraint looks at the neighbour, not at the current macroblock: 8 and 9 in the block
      // case lie outside the region themselves, and 9 loses its left neighbour 8 for that reason.
      // A null region drops the constraint.
      for (size_t k = 0; k < c.mbs.size(); k++)
         EXPECT_EQ(ozk_h264_enc_neighbour_flags(c.mbs[k], c.first, c.w, c.h, c.constrained ? &c.refresh : nullptr),
                   c.flags[k])
            << c.what << ", macroblock " << c.mbs[k];
   }
}

TEST(H264EncMacroblocks, PakObjectDwords)
{
   // The position dword holds y in bits 8 to 15 and x in bits 0 to 7, so 119, 67 becomes 0x4377.
   // The QP shares its dword with the last-macroblock flag in bit 26. The neighbour flags reach
   // the output for intra only; the inter and skip cases pass 0xFC and expect 0.
   struct {
      ozk_h264_enc_mb_kind kind;
      uint32_t x, y, qp;
      bool last;
      uint32_t neighbours;
      uint32_t want[10];
   } cases[] = {
      {OZK_H264_ENC_MB_INTRA, 3, 2, 30, false, 0xFC,
       {0, 0, 0x000E3700, 0xFFFF0203, 0x000F000F, 30, 2, 0, 0xFC, 0}},
      {OZK_H264_ENC_MB_INTRA, 119, 67, 51, true, 0x18,
       {0, 0, 0x000E3700, 0xFFFF4377, 0x000F000F, 51 | 1u << 26, 2, 0, 0x18, 0}},
      {OZK_H264_ENC_MB_INTER, 1, 0, 26, false, 0xFC,
       {32, 0, 0x004C0100, 0xFFFF0001, 0x000F000F, 26, 0, 0, 0, 0}},
      {OZK_H264_ENC_MB_SKIP, 5, 9, 20, true, 0xFC,
       {32, 0, 0x00400104, 0x0905, 0, 20 | 1u << 26, 0, 0, 0, 0}},
   };
   for (const auto &c : cases) {
      uint32_t got[10];
      ozk_h264_enc_pak_dwords(c.kind, c.x, c.y, c.qp, c.last, c.neighbours, got);
      // The array starts at the object's dword 1, hence the d + 1 in the message.
      for (int d = 0; d < 10; d++)
         EXPECT_EQ(got[d], c.want[d]) << "kind " << (int)c.kind << " dword " << d + 1;
   }
}

} // namespace
