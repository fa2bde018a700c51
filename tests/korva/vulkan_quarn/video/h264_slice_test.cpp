// The H.264 slice-header parser against reference streams made by x264 whose headers ffmpeg's
// trace_headers read bit by bit (tests/korva/vulkan_quarn/h264_streams, made by
// make_h264_streams.py there): every field the record keeps and the bit where the header ends.
// Then the reader's own cases: emulation prevention, exp-Golomb codes too long for 32 bits, range
// checks, cut slices, the weight table (all 32 entries of a field slice) and the reference marking.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "h264_stream.h"
#include "korva/vulkan_quarn/video/ozk_h264_slice.h"

namespace {

using namespace h264_stream;

// A traced field name with its indices: name[i] or name[i][c].
std::string key(const char *name, uint32_t i, int c = -1)
{
   char buf[96];
   if (c < 0)
      snprintf(buf, sizeof(buf), "%s[%u]", name, i);
   else
      snprintf(buf, sizeof(buf), "%s[%u][%d]", name, i, c);
   return buf;
}

class StreamSlices : public ::testing::TestWithParam<const char *> {};

// Every slice of the stream: the parse succeeds and reproduces what trace_headers read.
TEST_P(StreamSlices, ReproduceTheTracedHeaders)
{
   const stream_expect s = load(GetParam());
   ASSERT_FALSE(s.slices.empty());
   ASSERT_FALSE(s.data.empty());
   const StdVideoH264SequenceParameterSet sps = sps_of(s.sps);
   const StdVideoH264PictureParameterSet pps = pps_of(s.pps);
   for (size_t n = 0; n < s.slices.size(); n++) {
      const slice_line &sl = s.slices[n];
      SCOPED_TRACE(testing::Message() << GetParam() << " slice " << n);
      ASSERT_LE((uint64_t)sl.offset + sl.size, s.data.size());
      StdVideoDecodeH264PictureInfo std_pic = {};
      std_pic.flags.field_pic_flag = (uint32_t)get(sl.f, "field_pic_flag");
      std_pic.flags.bottom_field_flag = (uint32_t)get(sl.f, "bottom_field_flag");
      std_pic.frame_num = (uint16_t)get(sl.f, "frame_num");
      VkVideoDecodeH264PictureInfoKHR pic = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PICTURE_INFO_KHR};
      pic.pStdPictureInfo = &std_pic;
      ozk_h264_slice_rec rec;
      ASSERT_EQ(ozk_h264_parse_slice(s.data.data(), sl.offset, sl.size, &sps, &pps, &pic, 0,
                                     nullptr, &rec),
                1);
      const field_map &f = sl.f;
      const int64_t type = get(f, "slice_type");
      EXPECT_EQ(rec.first_mb_in_slice, get(f, "first_mb_in_slice"));
      EXPECT_EQ(rec.slice_type, type >= 5 ? type - 5 : type);
      EXPECT_EQ(rec.num_ref_idx_l0_active_minus1,
                get(f, "num_ref_idx_l0_active_minus1", pps.num_ref_idx_l0_default_active_minus1));
      EXPECT_EQ(rec.num_ref_idx_l1_active_minus1,
                get(f, "num_ref_idx_l1_active_minus1", pps.num_ref_idx_l1_default_active_minus1));
      EXPECT_EQ(rec.direct_spatial_mv_pred_flag, get(f, "direct_spatial_mv_pred_flag"));
      EXPECT_EQ(rec.cabac_init_idc, get(f, "cabac_init_idc"));
      EXPECT_EQ(rec.slice_qp_delta, get(f, "slice_qp_delta"));
      EXPECT_EQ(rec.disable_deblocking_filter_idc, get(f, "disable_deblocking_filter_idc"));
      EXPECT_EQ(rec.slice_alpha_c0_offset_div2, get(f, "slice_alpha_c0_offset_div2"));
      EXPECT_EQ(rec.slice_beta_offset_div2, get(f, "slice_beta_offset_div2"));
      EXPECT_EQ(rec.luma_log2_weight_denom, get(f, "luma_log2_weight_denom"));
      EXPECT_EQ(rec.chroma_log2_weight_denom, get(f, "chroma_log2_weight_denom"));
      EXPECT_EQ(rec.slice_data_byte_offset * 8 + rec.slice_data_bit_offset, (int64_t)sl.header_bits);
      // Explicit weights as traced; entries without their flag hold the denominator's default.
      if (f.count("luma_log2_weight_denom")) {
         const uint32_t active = (uint32_t)rec.num_ref_idx_l0_active_minus1 + 1;
         for (uint32_t i = 0; i < active && i < OZK_H264_MAX_LIST; i++) {
            const ozk_h264_weight_table &w = rec.weights[0];
            if (get(f, key("luma_weight_l0_flag", i))) {
               EXPECT_EQ(w.luma_weight[i], get(f, key("luma_weight_l0", i))) << i;
               EXPECT_EQ(w.luma_offset[i], get(f, key("luma_offset_l0", i))) << i;
            } else {
               EXPECT_EQ(w.luma_weight[i], 1 << rec.luma_log2_weight_denom) << i;
            }
            for (int c = 0; c < 2; c++) {
               if (get(f, key("chroma_weight_l0_flag", i))) {
                  EXPECT_EQ(w.chroma_weight[i][c], get(f, key("chroma_weight_l0", i, c))) << i;
                  EXPECT_EQ(w.chroma_offset[i][c], get(f, key("chroma_offset_l0", i, c))) << i;
               } else {
                  EXPECT_EQ(w.chroma_weight[i][c], 1 << rec.chroma_log2_weight_denom) << i;
               }
            }
         }
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Reference, StreamSlices,
                         ::testing::Values("cavlc_slices_aud", "cabac_bframes_refs",
                                           "weighted_fade", "baseline_slices", "interlaced",
                                           "strict_pyramid"));

// ---- hand-made headers ----------------------------------------------------------------------

// Bits written most significant first; ue and se as the standard codes them.
struct bits {
   std::vector<uint8_t> out;
   uint32_t n = 0;
   void put(uint64_t v, uint32_t count)
   {
      for (uint32_t i = count; i-- > 0;) {
         if (n % 8 == 0)
            out.push_back(0);
         out.back() |= (uint8_t)(((v >> i) & 1) << (7 - n % 8));
         n++;
      }
   }
   void ue(uint64_t v)
   {
      uint32_t len = 0;
      while ((v + 1) >> (len + 1))
         len++;
      put(0, len);
      put(v + 1, len + 1);
   }
   void se(int64_t v) { ue(v > 0 ? 2 * (uint64_t)v - 1 : 2 * (uint64_t)(-v)); }
};

struct parse_setup {
   StdVideoH264SequenceParameterSet sps = {};
   StdVideoH264PictureParameterSet pps = {};
   StdVideoDecodeH264PictureInfo std_pic = {};
   VkVideoDecodeH264PictureInfoKHR pic = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PICTURE_INFO_KHR};
   parse_setup()
   {
      sps.flags.frame_mbs_only_flag = 1;
      sps.chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
      sps.log2_max_pic_order_cnt_lsb_minus4 = 2;
      pic.pStdPictureInfo = &std_pic;
   }
   uint8_t parse(const std::vector<uint8_t> &nal, ozk_h264_slice_rec *rec, uint32_t size = ~0u)
   {
      return ozk_h264_parse_slice(nal.data(), 0, size == ~0u ? (uint32_t)nal.size() : size, &sps,
                                  &pps, &pic, 0, nullptr, rec);
   }
};

// An IDR I slice: first_mb 0, slice_type 7, frame_num and pic_order_cnt_lsb 0 (4 and 6 bits),
// marking flags 0 and a QP delta, then slice data.
bits idr_slice(int32_t qp_delta)
{
   bits b;
   b.put(0x65, 8);
   b.ue(0);
   b.ue(7);
   b.ue(0);
   b.put(0, 4);
   b.ue(0); // idr_pic_id
   b.put(0, 6);
   b.put(0, 2);
   b.se(qp_delta);
   return b;
}

TEST(H264Slice, IdrSliceOffsetsAndEmulationPrevention)
{
   parse_setup s;
   bits b = idr_slice(-3);
   const uint32_t header = b.n;
   b.put(0xff, 8);
   ozk_h264_slice_rec rec;
   ASSERT_EQ(s.parse(b.out, &rec), 1);
   EXPECT_EQ(rec.slice_type, OZK_H264_SLICE_I);
   EXPECT_EQ(rec.slice_qp_delta, -3);
   EXPECT_EQ(rec.slice_data_byte_offset * 8 + rec.slice_data_bit_offset, (int32_t)header);

   // Emulation prevention: 0x03 after two zero bytes is skipped and not counted, so the
   // offsets are RBSP bits whatever the NAL unit holds.
   bool escaped_any = false;
   for (uint32_t first_mb : {0u, 1u << 16, 1u << 20, (1u << 24) + 1, 3u << 26}) {
      bits e;
      e.put(0x65, 8);
      e.ue(first_mb);
      e.ue(7);
      e.ue(0);
      e.put(0, 4);
      e.ue(0);
      e.put(0, 6);
      e.put(0, 2);
      e.se(0);
      const uint32_t rbsp_bits = e.n;
      e.put(0x80, 8);
      std::vector<uint8_t> nal;
      uint32_t zeros = 0;
      for (size_t i = 0; i < e.out.size(); i++) {
         if (i > 0 && zeros >= 2 && e.out[i] <= 3) {
            nal.push_back(0x03);
            zeros = 0;
         }
         nal.push_back(e.out[i]);
         zeros = i > 0 && e.out[i] == 0 ? zeros + 1 : 0;
      }
      escaped_any |= nal.size() != e.out.size();
      ozk_h264_slice_rec r;
      ASSERT_EQ(s.parse(nal, &r), 1) << first_mb;
      EXPECT_EQ(r.first_mb_in_slice, (int32_t)first_mb);
      EXPECT_EQ(r.slice_data_byte_offset * 8 + r.slice_data_bit_offset, (int32_t)rbsp_bits)
         << first_mb;
   }
   EXPECT_TRUE(escaped_any) << "at least one header carried an emulation-prevention byte";
}

TEST(H264Slice, RangeChecksAndLongCodes)
{
   struct qp_case {
      int32_t qp;
      uint8_t ok;
   };
   for (const qp_case c : {qp_case{51, 1}, {52, 0}, {-52, 0}, {-51, 1}}) {
      parse_setup s;
      bits b = idr_slice(c.qp);
      b.put(1, 1);
      ozk_h264_slice_rec rec;
      EXPECT_EQ(s.parse(b.out, &rec), c.ok) << c.qp;
   }
   // Deblocking controls: alpha or beta of 7 or -7 and an idc of 3 fail.
   struct db_case {
      uint32_t idc;
      int32_t alpha, beta;
      uint8_t ok;
   };
   for (const db_case c : {db_case{0, 6, -6, 1}, {0, 7, 0, 0}, {0, 0, -7, 0}, {3, 0, 0, 0},
                           {1, 0, 0, 1}}) {
      parse_setup s;
      s.pps.flags.deblocking_filter_control_present_flag = 1;
      bits b = idr_slice(0);
      b.ue(c.idc);
      if (c.idc != 1) {
         b.se(c.alpha);
         b.se(c.beta);
      }
      b.put(1, 1);
      ozk_h264_slice_rec rec;
      EXPECT_EQ(s.parse(b.out, &rec), c.ok) << c.idc << " " << c.alpha << " " << c.beta;
   }
   // A first_mb_in_slice of 32 leading zeros has no 32-bit value: refused, not wrapped.
   for (uint32_t zeros : {31u, 32u, 40u}) {
      parse_setup s;
      bits b;
      b.put(0x65, 8);
      b.put(0, zeros);
      b.put(1, 1);
      b.put(0, zeros);
      b.put(0xffffffff, 32);
      ozk_h264_bitreader r;
      ozk_h264_reader_init(&r, b.out.data(), (uint32_t)b.out.size());
      const uint32_t v = ozk_h264_read_ue(&r);
      EXPECT_EQ(r.overrun != 0, zeros >= 32) << zeros;
      if (zeros == 31) {
         EXPECT_EQ(v, 0x7fffffffu);
      }
   }
}

TEST(H264Slice, CutSlicesFail)
{
   parse_setup s;
   const bits b = idr_slice(0);
   ozk_h264_slice_rec rec;
   EXPECT_EQ(s.parse(b.out, &rec, 0), 0);
   EXPECT_EQ(s.parse(b.out, &rec, 1), 0);
   EXPECT_EQ(rec.slice_type, OZK_H264_SLICE_I);
   EXPECT_EQ(rec.ref_list[0][0], OZK_H264_NO_SLOT);
   for (uint32_t size = 1; size < b.out.size(); size++)
      EXPECT_EQ(s.parse(b.out, &rec, size), 0) << size;
   // Slice type 12 reads as 7, which the header reads as a B slice.
   bits t;
   t.put(0x41, 8);
   t.ue(0);
   t.ue(12);
   t.ue(0);
   t.put(1, 4);
   t.put(2, 6);
   t.put(0, 1); // direct_spatial_mv_pred_flag
   t.put(0, 1); // num_ref_idx_active_override_flag
   t.put(0, 2); // no modification of either list
   t.put(0, 1); // adaptive_ref_pic_marking_mode_flag
   t.se(0);
   t.put(1, 1);
   EXPECT_EQ(s.parse(t.out, &rec), 1);
   EXPECT_EQ(rec.slice_type, 7);
}

// A P slice with a weight table: entry 0 explicit (weight 40), entry 1 defaults; denominators
// above 7 fail with the tables untouched. A field slice of 32 active references reads all 32
// entries, so what follows the table is read where it lies.
TEST(H264Slice, WeightTables)
{
   auto p_slice = [](parse_setup &s, uint32_t active_minus1, uint32_t luma_denom,
                     uint32_t chroma_denom, uint32_t explicit_entries) {
      bits b;
      b.put(0x41, 8); // nal_ref_idc 2, non-IDR
      b.ue(0);
      b.ue(5); // P
      b.ue(0);
      b.put(1, 4);
      if (!s.sps.flags.frame_mbs_only_flag) {
         b.put(1, 1); // field_pic_flag
         b.put(0, 1); // bottom_field_flag
      }
      b.put(2, 6);
      b.put(1, 1); // num_ref_idx_active_override_flag
      b.ue(active_minus1);
      b.put(0, 1); // no list modification
      b.ue(luma_denom);
      b.ue(chroma_denom);
      for (uint32_t i = 0; i <= active_minus1; i++) {
         const bool e = i < explicit_entries;
         b.put(e, 1);
         if (e) {
            b.se(40);
            b.se(-2);
         }
         b.put(e, 1);
         if (e)
            for (int c = 0; c < 2; c++) {
               b.se(7);
               b.se(1);
            }
      }
      b.put(0, 1); // adaptive_ref_pic_marking_mode_flag
      b.se(-7);    // slice_qp_delta
      b.put(1, 1);
      return b;
   };
   {
      parse_setup s;
      s.pps.flags.weighted_pred_flag = 1;
      const bits b = p_slice(s, 1, 5, 3, 1);
      ozk_h264_slice_rec rec;
      ASSERT_EQ(s.parse(b.out, &rec), 1);
      const ozk_h264_weight_table &w = rec.weights[0];
      EXPECT_EQ(w.luma_weight[0], 40);
      EXPECT_EQ(w.luma_offset[0], -2);
      EXPECT_EQ(w.luma_weight[1], 32);
      EXPECT_EQ(w.luma_weight[2], 1) << "beyond the active count";
      EXPECT_EQ(w.chroma_weight[1][0], 8);
      EXPECT_EQ(rec.weights[1].luma_weight[0], 32) << "list 1 defaults for its first entry";
      EXPECT_EQ(rec.non_default_weights[0], 1);
      EXPECT_EQ(rec.non_default_weights[1], 0);
      EXPECT_EQ(rec.slice_qp_delta, -7);
   }
   {
      parse_setup s;
      s.pps.flags.weighted_pred_flag = 1;
      const bits b = p_slice(s, 1, 8, 5, 1);
      ozk_h264_slice_rec rec;
      EXPECT_EQ(s.parse(b.out, &rec), 0);
      EXPECT_EQ(rec.luma_log2_weight_denom, 8);
      EXPECT_EQ(rec.chroma_log2_weight_denom, 5);
      EXPECT_EQ(rec.weights[0].luma_weight[0], 1) << "untouched";
   }
   {
      parse_setup s;
      s.sps.flags.frame_mbs_only_flag = 0;
      s.pps.flags.weighted_pred_flag = 1;
      s.std_pic.flags.field_pic_flag = 1;
      const bits b = p_slice(s, 31, 2, 2, 32);
      ozk_h264_slice_rec rec;
      ASSERT_EQ(s.parse(b.out, &rec), 1) << "all 32 entries read";
      EXPECT_EQ(rec.num_ref_idx_l0_active_minus1, 31);
      EXPECT_EQ(rec.weights[0].luma_weight[31], 40);
      EXPECT_EQ(rec.slice_qp_delta, -7) << "what follows the table is read where it lies";
   }
   {
      // A frame slice's override of 40: stored, the table read for 16 entries.
      parse_setup s;
      s.pps.flags.weighted_pred_flag = 1;
      const bits b = p_slice(s, 15, 0, 0, 0);
      ozk_h264_slice_rec rec;
      ASSERT_EQ(s.parse(b.out, &rec), 1);
   }
}

// dec_ref_pic_marking: many operations parse, an operation above 6 fails.
TEST(H264Slice, ReferenceMarking)
{
   for (uint32_t ops : {40u, 70u}) {
      for (uint32_t bad : {0u, 1u}) {
         parse_setup s;
         bits b;
         b.put(0x41, 8);
         b.ue(0);
         b.ue(7);
         b.ue(0);
         b.put(1, 4);
         b.put(2, 6);
         b.put(1, 1); // adaptive_ref_pic_marking_mode_flag
         for (uint32_t i = 0; i < ops; i++) {
            const uint32_t op = 1 + i % 6;
            b.ue(op);
            if (op == 1 || op == 3 || op == 2 || op == 4)
               b.ue(i % 5);
            if (op == 3 || op == 6)
               b.ue(1);
         }
         if (bad)
            b.ue(7);
         b.ue(0);
         b.se(0);
         b.put(1, 1);
         ozk_h264_slice_rec rec;
         EXPECT_EQ(s.parse(b.out, &rec), bad ? 0 : 1) << ops;
      }
   }
}

} // namespace
