// The kernel side against korva-sim: sysfs id parsing and the walk, both kernel back ends
// (probes, paranoid settings for root and a child that dropped privileges, configuration
// payloads, stream properties and switching), retries, and the metric load end to end.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "../sim/kernel/sim_fixture.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/devinfo/korva_gem.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_uapi.h"
#include "perf_test_kit.h"
#include "util/containers/hash_table.h"

using namespace perf_kit;

namespace {

// Replaces the whole file. The temporary stream is destroyed at the end of the statement, so the
// text is flushed and visible to the next read. It creates no directories: the parent folder must
// exist already.
void write_file(const std::string &path, const std::string &text)
{
   std::ofstream(path) << text;
}

// Fixture for tests that need a simulated device. A test calls scenario() first, and may call it
// again to start over with a fresh device and a fresh perf. The configuration holds a pointer to
// dev, which belongs to the fixture and is refilled in place.
class perf_sim : public sim_fixture {
 protected:
   korva_perf_config *perf = nullptr;
   korva_device_info dev = {};

   // Empty on purpose of the override: the base fixture's setup does not run, and the device comes
   // from scenario() instead.
   void SetUp() override {}
   void TearDown() override
   {
      // The configuration goes before the simulated device does, because releasing it also takes
      // the sets it uploaded out of the kernel.
      korva_perf_release(perf);
      sim_fixture::TearDown();
   }

   // Takes the lines of the [device] section without its heading, and optional further sections
   // such as [fault] with theirs. The old perf is released only after the new scenario is loaded.
   void scenario(const std::string &device_lines, const std::string &faults = "")
   {
      load("[device]\n" + device_lines + "\n" + faults);
      // Made now, so that the children that probe as another user share it.
      ASSERT_FALSE(korva_sim_sysfs_root().empty());
      ASSERT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
      korva_perf_release(perf);
      perf = korva_perf_config_create();
      perf->device_info = &dev;
   }
   // The card's folder as it lies on disk below the simulator's private root. Tests edit files
   // through this path, while perf->sysfs_dev_path holds the unprefixed /sys path that the code
   // under test uses.
   std::string card() const { return korva_sim_sysfs_root() + "/sys/dev/char/226:128/device/drm/card0"; }
};

TEST(PerfSysfs, NumberText)
{
   // The prefix selects the base: "017" is 1 * 8 + 7 = 15, and "08" fails because 8 is no octal
   // digit. Surrounding white space is accepted, but other trailing text as in "12ab", a sign and
   // a bare "0x" are not. UINT64_MAX is the largest value accepted; one more overflows and is
   // refused.
   struct row {
      const char *text;
      bool ok;
      uint64_t value;
   } rows[] = {{"0x10", true, 16},  {"017", true, 15},  {"42\n", true, 42}, {"0", true, 0},
               {"junk", false, 0},  {"", false, 0},     {"0x", false, 0},   {"12ab", false, 0},
               {"08", false, 0},    {"-1", false, 0},   {"18446744073709551615", true, UINT64_MAX},
               {"18446744073709551616", false, 0}, {" 7 \n", true, 7}};
   for (const row &r : rows) {
      uint64_t v = 99;
      EXPECT_EQ(korva_perf_parse_u64_text(r.text, &v), r.ok) << '"' << r.text << '"';
      if (r.ok) {
         EXPECT_EQ(v, r.value) << r.text;
      }
   }
}

// Counts the names that do not start with a dot, which leaves out "." and ".." but also hidden
// files. A folder that cannot be opened counts as 0.
int folder_entries(const std::string &dir)
{
   int n = 0;
   if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d))
         n += e->d_name[0] != '.';
      closedir(d);
   }
   return n;
}

// Every program run with korva-sim preloaded loads a scenario, and a shell replaces itself with
// its last command without running exit handlers: the private folder is made only once a mapped
// path is reached, and removed when the next scenario loads.
TEST(PerfSysfsFolder, MadeWhenAMappedPathIsFirstReached)
{
   char dir[] = "/tmp/korva-folder-test-XXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   const char *was = getenv("TMPDIR");
   // The value is copied because the setenv below may invalidate the pointer that getenv returned.
   const std::string saved = was ? was : "";
   setenv("TMPDIR", dir, 1);
   std::string error;
   ASSERT_TRUE(korva_sim_load_scenario("[device]\ndescription = vmr_gt2\nperf_paranoid = 1\n", &error)) << error;
   // Opening the device node does not count as reaching a mapped path, so the folder must still be
   // empty after it. The open of the /proc setting further down is what creates the private
   // folder.
   int node = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
   EXPECT_GE(node, 0);
   close(node);
   EXPECT_EQ(folder_entries(dir), 0);
   // Zero-filled and read with one byte to spare, so the text stays terminated for the string
   // comparison.
   char text[8] = {};
   int f = open("/proc/sys/dev/vexa/perf_stream_paranoid", O_RDONLY | O_CLOEXEC);
   ASSERT_GE(f, 0);
   EXPECT_EQ(read(f, text, sizeof(text) - 1), 2);
   close(f);
   EXPECT_STREQ(text, "1\n");
   EXPECT_EQ(folder_entries(dir), 1);
   ASSERT_TRUE(korva_sim_load_scenario("[device]\ndescription = vmr_gt2\n", &error)) << error;
   EXPECT_EQ(folder_entries(dir), 0);
   if (was)
      setenv("TMPDIR", saved.c_str(), 1);
   else
      unsetenv("TMPDIR");
   // rmdir removes only an empty directory, which holds here because the second scenario load
   // cleared the private folder.
   rmdir(dir);
}

TEST_F(perf_sim, SetIdFilesAndTheWalk)
{
   scenario("description = vmr_gt2\nperf_metrics = " + guid(1) + ":0x10, " + guid(2) + ":0, " + guid(9) + ":5");
   // The path and the GUID table are filled in by hand because this test calls the sysfs readers
   // directly, without the full load that would set them up.
   snprintf(perf->sysfs_dev_path, sizeof(perf->sysfs_dev_path), "/sys/dev/char/226:128/device/drm/card0");
   perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
   three_sets(perf);
   uint64_t id = 0;
   EXPECT_TRUE(korva_perf_sysfs_set_id(perf, guid(1).c_str(), &id));
   EXPECT_EQ(id, 16u);
   EXPECT_EQ(korva_perf_kernel_config_id(perf, guid(1).c_str()), 16u);
   // korva_perf_kernel_config_id has no separate failure result: 0 stands for "no id".
   // korva_perf_sysfs_set_id reports success apart from the value, so it can tell a stored 0 from
   // a missing or unreadable file.
   EXPECT_EQ(korva_perf_kernel_config_id(perf, guid(4).c_str()), 0u) << "missing";
   write_file(card() + "/metrics/" + guid(2) + "/id", "017");
   EXPECT_EQ(korva_perf_kernel_config_id(perf, guid(2).c_str()), 15u) << "octal";
   write_file(card() + "/metrics/" + guid(2) + "/id", "junk");
   EXPECT_FALSE(korva_perf_sysfs_set_id(perf, guid(2).c_str(), &id)) << "junk is no id";
   // Set 2 goes back to id 0, a valid number, so that the walk below is tested with an id that a
   // plain id lookup would treat as absent.
   write_file(card() + "/metrics/" + guid(2) + "/id", "0");

   // The walk: ".", "..", a file, two known sets (one with id 0), an unknown one, the "Ext" set
   // skipped without extended metrics.
   write_file(card() + "/metrics/stray-file", "1");
   mkdir((card() + "/metrics/" + guid(3)).c_str(), 0755);
   write_file(card() + "/metrics/" + guid(3) + "/id", "8");
   korva_perf_load_sets_from_sysfs(perf);
   ASSERT_EQ(perf->query_count, 2);
   std::map<std::string, uint64_t> got;
   for (int i = 0; i < perf->query_count; i++)
      got[perf->queries[i].guid] = perf->queries[i].kernel_config_id;
   EXPECT_EQ(got[guid(1)], 16u);
   EXPECT_EQ(got[guid(2)], 0u) << "the walk accepts id 0";
   perf->extended_metrics = 1;
   korva_perf_load_sets_from_sysfs(perf);
   // The walk appends to the list and does not clear it: 2 entries from the first walk plus 3 from
   // the second make 5.
   EXPECT_EQ(perf->query_count, 5) << "with extended metrics the Ext set is accepted too";
}

TEST_F(perf_sim, WalkWithoutMetricsDirectory)
{
   scenario("description = vmr_gt2\nperf_sysfs = off");
   snprintf(perf->sysfs_dev_path, sizeof(perf->sysfs_dev_path), "/sys/dev/char/226:128/device/drm/card0");
   perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
   korva_perf_load_sets_from_sysfs(perf);
   EXPECT_EQ(perf->query_count, 0);
   // Filling all but the last byte leaves no room to append a file name, so both the number reader
   // and the walk must give up instead of using a shortened path.
   memset(perf->sysfs_dev_path, 'x', sizeof(perf->sysfs_dev_path) - 1);
   uint64_t v;
   EXPECT_FALSE(korva_perf_read_sysfs_u64(perf, "gt_min_freq_mhz", &v)) << "a path that does not fit";
   korva_perf_load_sets_from_sysfs(perf);
   EXPECT_EQ(perf->query_count, 0);
}

// ---- probes ---------------------------------------------------------------------------------

// Runs the probe in a child whose effective user is not root; its exit code carries the result
// and the feature bits.
int probe_as_nobody(korva_perf_config *perf, int fd, bool zq)
{
   // Giving up root through all three ids cannot be undone, so it happens in a forked child.
   // Changes the probe makes to perf there stay in the child's copy of memory, which is why the
   // result travels in the exit code.
   pid_t pid = fork();
   if (pid == 0) {
      // The group must change first, since a process that is no longer root may not change its
      // group ids. Exit code 99 lies above 31, the largest code a finished probe can give, so a
      // failed drop cannot pass for a result.
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
         _exit(99);
      bool ok = zq ? korva_perf_zq_probe(perf, fd) : korva_perf_vexa_probe(perf, fd);
      // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent,
      // which would otherwise print pending test output twice.
      _exit((ok ? 16 : 0) | int(perf->feature_flags & 0xf));
   }
   int status = 0;
   waitpid(pid, &status, 0);
   // A child killed by a signal gives -1, which matches no expected code.
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(perf_sim, VexaProbeFeatureBitsAndParanoid)
{
   struct row {
      const char *lines;
      bool root_ok;
      uint32_t flags;
      // The feature bits are filled in even when the probe fails. Revision 4 with paranoid 1 gives
      // the unprivileged child 3 | 8 = 11: bits 1 and 2 from the revision, bit 8 with the refusal,
      // and no 16. With the setting missing, root fails too, and the child reports just 3.
      int nobody; // child's exit code: 16 when the probe passed, plus the low feature bits
   } rows[] = {
      {"perf_revision = 4\nperf_paranoid = 0", true, 3, 16 | 3},
      {"perf_revision = 4\nperf_paranoid = 1", true, 3, 3 | 8},
      {"perf_revision = 3\nperf_paranoid = 1", true, 1, 1 | 8},
      {"perf_revision = 2\nperf_paranoid = 0", true, 0, 16},
      {"perf_revision = error\nperf_paranoid = 0", true, 0, 16},
      {"perf_revision = 5\nperf_paranoid = missing", false, 3, 3},
   };
   for (const row &r : rows) {
      scenario(std::string("description = vmr_gt2\n") + r.lines);
      EXPECT_EQ(korva_perf_vexa_probe(perf, fd), r.root_ok) << r.lines;
      EXPECT_EQ(perf->feature_flags, r.flags) << r.lines;
      EXPECT_NE(perf->context_slice_config, nullptr);
      // The child starts from a new configuration, so its exit code shows what its own probe found
      // and not the bits root's probe left in perf.
      korva_perf_config *child = korva_perf_config_create();
      child->device_info = &dev;
      EXPECT_EQ(probe_as_nobody(child, fd, false), r.nobody) << r.lines;
      korva_perf_release(child);
   }
   // Generation 7.5 passes as soon as the setting exists, whatever it holds and whoever asks.
   scenario("description = tfl_gt2\nperf_paranoid = 1");
   korva_perf_config *child = korva_perf_config_create();
   child->device_info = &dev;
   EXPECT_EQ(probe_as_nobody(child, fd, false) & 16, 16);
   korva_perf_release(child);
}

TEST_F(perf_sim, FailedSliceConfigurationIsNotSent)
{
   scenario("description = vmr_gt2\nperf_revision = 4\nperf_paranoid = 0\nperf_metrics = " + guid(1) + ":3",
            "[fault]\nrequest = CONTEXT_GETPARAM\nparam = 7\nerrno = EINVAL\n");
   // The probe passes although the slice configuration could not be read; the pointer merely stays
   // null. The open must then leave the property out, even though revision 4 reports support for
   // it.
   ASSERT_TRUE(korva_perf_vexa_probe(perf, fd));
   EXPECT_EQ(perf->context_slice_config, nullptr);
   int s = korva_perf_open_oa_stream(perf, fd, UINT32_MAX, 3, 31, false, true, nullptr);
   ASSERT_GE(s, 0);
   korva_sim_perf_stream_info info;
   ASSERT_TRUE(korva_sim_perf_stream(s, &info));
   for (auto &p : info.properties)
      EXPECT_NE(p.first, KORVA_VEXA_PERF_PROP_GLOBAL_SSEU);
   close(s);
}

TEST_F(perf_sim, ZqProbeAndOaUnits)
{
   // Unit 0: a copy engine only, capability bit 1; unit 1: render engine with bit 1.
   std::vector<uint8_t> reply(16 + 80 + 80, 0);
   // Each unit with one engine takes 72 + 8 = 80 bytes, so unit 0 starts at byte 16 and unit 1 at
   // byte 96. Offsets inside a unit are 16 for the capabilities, 64 for the engine count and 72
   // for the first engine's class.
   reply[8] = 2;
   reply[16 + 16] = 2;     // caps of unit 0
   reply[16 + 64] = 1;     // one engine
   reply[16 + 72] = 1;     // class copy
   reply[96 + 16] = 2;
   reply[96 + 64] = 1;
   reply[96 + 72] = 0;     // class render
   std::string hex = "hex:";
   for (uint8_t b : reply) {
      char t[3];
      snprintf(t, sizeof(t), "%02x", b);
      hex += t;
   }
   scenario("description = vmr_gt2\nkmd = zq\nperf_paranoid = 0\nzq_query.8 = " + hex);
   EXPECT_TRUE(korva_perf_zq_probe(perf, fd));
   // Bit 4 needs one unit that has both the capability and a render engine. Unit 0 has the
   // capability but just a copy engine, so unit 1 is what sets the bit. Bit 1 comes from the probe
   // itself, as the bare scans below do not set it.
   EXPECT_EQ(perf->feature_flags, 1u | 4u);
   // A count beyond what the reply holds stops the walk at the reply's end.
   korva_perf_config *p2 = korva_perf_config_create();
   reply[8] = 200;
   // 96 bytes hold the header and unit 0, so the scan finds no render engine despite the claimed
   // 200 units. The full 176 bytes add unit 1, and the flag appears.
   korva_perf_zq_scan_oa_units(p2, reply.data(), 16 + 80);
   EXPECT_EQ(p2->feature_flags, 0u);
   korva_perf_zq_scan_oa_units(p2, reply.data(), reply.size());
   EXPECT_EQ(p2->feature_flags, 4u);
   korva_perf_release(p2);

   scenario("description = vmr_gt2\nkmd = zq\nperf_paranoid = 1");
   korva_perf_config *child = korva_perf_config_create();
   // Exactly 8 means that the probe was refused and, unlike with the other driver, that no other
   // feature bit was set.
   EXPECT_EQ(probe_as_nobody(child, fd, true), 8);
   korva_perf_release(child);
   EXPECT_TRUE(korva_perf_zq_probe(perf, fd)) << "root, no OA-unit answer";
   scenario("description = vmr_gt2\nkmd = zq\nperf_paranoid = missing");
   EXPECT_FALSE(korva_perf_zq_probe(perf, fd));
}

TEST_F(perf_sim, ConfigLoadingSupport)
{
   scenario("description = vmr_gt2");
   EXPECT_TRUE(korva_perf_vexa_config_loading_supported(perf, fd));
   scenario("description = vmr_gt2\nperf_config_loading = off");
   EXPECT_FALSE(korva_perf_vexa_config_loading_supported(perf, fd));
}

// ---- uploads and streams --------------------------------------------------------------------

TEST_F(perf_sim, ConfigurationPayloadsAreByteExact)
{
   for (const char *kmd : {"vexa", "zq"}) {
      scenario(std::string("description = vmr_gt2\nkmd = ") + kmd + "\nperf_paranoid = 0");
      perf->counter_infos = &info_table();
      perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
      korva_perf_query_info *q = add_set(perf, "Render Basic", "RenderBasic", 5, {0});
      // Static, because q keeps a pointer to the array and lives on until perf is released, after
      // this loop pass has ended.
      static const korva_perf_register_prog flags[] = {{0x2724, 0xf0800000}};
      q->boolean_reg_list = flags;
      q->boolean_reg_count = 1;
      const bool vexa = kmd[0] == 'v';
      uint64_t id = vexa ? korva_perf_vexa_add_config(perf, fd, q, q->guid)
                         : korva_perf_zq_add_config(perf, fd, q, q->guid);
      ASSERT_EQ(id, 1u) << kmd;
      korva_sim_perf_config got;
      ASSERT_TRUE(korva_sim_perf_config_get(0, guid(5), &got));
      // Each register becomes two 32-bit words, address then value. The first driver takes three
      // separate lists and the second a single one, in which the order of the three groups is part
      // of the expected result.
      if (vexa) {
         EXPECT_EQ(got.mux, (std::vector<uint32_t>{0x9888, 1, 0x9888, 2}));
         EXPECT_EQ(got.boolean, (std::vector<uint32_t>{0x2724, 0xf0800000}));
         EXPECT_EQ(got.flex, (std::vector<uint32_t>{0xe458, 5}));
      } else { // one list: multiplexer, then boolean, then flex
         EXPECT_EQ(got.mux, (std::vector<uint32_t>{0x9888, 1, 0x9888, 2, 0x2724, 0xf0800000, 0xe458, 5}));
      }
      EXPECT_EQ(korva_perf_kernel_config_id(perf, guid(5).c_str()), 0u) << "no sysfs path set";
      // A refused upload returns 0 instead of an id. Both the repeated GUID and one of the wrong
      // length end this way.
      EXPECT_EQ(vexa ? korva_perf_vexa_add_config(perf, fd, q, q->guid) : korva_perf_zq_add_config(perf, fd, q, q->guid),
                0u) << "a GUID the kernel holds already";
      EXPECT_EQ(vexa ? korva_perf_vexa_add_config(perf, fd, q, "short") : korva_perf_zq_add_config(perf, fd, q, "short"),
                0u);
      korva_perf_unload_config(perf, fd, id);
      // A count of 0 after one unload also shows that the two refused uploads left nothing behind
      // in the kernel.
      EXPECT_EQ(korva_sim_perf_config_count(0), 0);
   }
}

TEST_F(perf_sim, VexaStreamProperties)
{
   scenario("description = vmr_gt2\nperf_revision = 4\nperf_paranoid = 0\nperf_metrics = " + guid(1) + ":3, " +
            guid(2) + ":4");
   ASSERT_TRUE(korva_perf_vexa_probe(perf, fd));
   // With this driver 0 is a real context handle and UINT32_MAX means none. The other driver's
   // open takes a queue instead, where 0 means none.
   uint32_t ctx = 0;
   // Without a context: 4 pairs plus hold-preemption and the slice configuration.
   int s = korva_perf_open_oa_stream(perf, fd, UINT32_MAX, 3, 31, true, false, nullptr);
   ASSERT_GE(s, 0);
   korva_sim_perf_stream_info info;
   ASSERT_TRUE(korva_sim_perf_stream(s, &info));
   EXPECT_EQ(info.flags, 7u);
   ASSERT_EQ(info.properties.size(), 6u);
   const std::pair<uint64_t, uint64_t> want[] = {{2, 1}, {3, 3}, {4, 10}, {5, 31}, {6, 1}};
   for (size_t i = 0; i < 5; i++)
      EXPECT_EQ(info.properties[i], want[i]) << i;
   // Just the key of the slice property is compared here; the 32 bytes it refers to are checked
   // through the simulator's own copy in info.sseu.
   EXPECT_EQ(info.properties[5].first, 7u);
   EXPECT_EQ(info.sseu.size(), 32u);
   EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
   EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
   // Switching passes the id's low 32 bits.
   EXPECT_GE(korva_perf_stream_switch_metric_set(perf, fd, s, UINT32_MAX, 4, nullptr), 0);
   ASSERT_TRUE(korva_sim_perf_stream(s, &info));
   EXPECT_EQ(info.config_id, 4u);
   EXPECT_LT(korva_perf_stream_switch_metric_set(perf, fd, s, UINT32_MAX, 99, nullptr), 0);
   close(s);

   // With a context: 5 pairs and the optional ones; enabled gives flags 3.
   perf->feature_flags &= ~uint32_t(KORVA_PERF_FEATURE_GLOBAL_SSEU);
   s = korva_perf_open_oa_stream(perf, fd, ctx, 4, 16, false, true, nullptr);
   ASSERT_GE(s, 0);
   ASSERT_TRUE(korva_sim_perf_stream(s, &info));
   EXPECT_EQ(info.flags, 3u);
   ASSERT_EQ(info.properties.size(), 5u);
   EXPECT_EQ(info.properties[0], (std::pair<uint64_t, uint64_t>{1, ctx}));
   close(s);
   EXPECT_LT(korva_perf_open_oa_stream(perf, fd, 77, 4, 16, false, true, nullptr), 0) << "unknown context";
}

TEST_F(perf_sim, ZqStreamChainsAndTimeline)
{
   scenario("description = vmr_gt2\nkmd = zq\nperf_paranoid = 0\nperf_metrics = " + guid(1) + ":3, " + guid(2) + ":4");
   int s = korva_perf_open_oa_stream(perf, fd, 5, 3, 12, true, false, nullptr);
   ASSERT_GE(s, 0);
   korva_sim_perf_stream_info info;
   ASSERT_TRUE(korva_sim_perf_stream(s, &info));
   // The whole list is compared, order included. Property 7 is the queue, 6 is 1 for a stream that
   // starts disabled, 3 is the metric set and 9 appears because hold-preemption was asked for.
   const std::vector<std::pair<uint64_t, uint64_t>> want = {{7, 5}, {6, 1}, {2, 1}, {3, 3}, {4, 0x500}, {5, 12}, {9, 1}};
   EXPECT_EQ(info.properties, want);
   EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC) << "close-on-exec is a descriptor flag";
   EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
   // On success this driver's switch returns the id that was active before, so 3 is a success
   // value here and callers must test for a negative result.
   EXPECT_EQ(korva_perf_stream_switch_metric_set(perf, fd, s, 0, 4, nullptr), 3) << "the old id";
   ASSERT_TRUE(korva_sim_perf_stream(s, &info));
   EXPECT_EQ(info.config_id, 4u);
   close(s);

   // With a bind timeline: the open signals its next point; the switch waits and signals.
   korva_bind_timeline tl = {};
   drm_syncobj_create create = {};
   ASSERT_EQ(ioctl(fd, DRM_IOCTL_SYNCOBJ_CREATE, &create), 0);
   // The timeline borrows the sync object and counts its last used point. Starting at 10, the open
   // signals 11 and the switch waits for 11 and signals 12.
   tl.syncobj = create.handle;
   tl.point = 10;
   s = korva_perf_open_oa_stream(perf, fd, 0, 3, 12, false, true, &tl);
   ASSERT_GE(s, 0);
   ASSERT_TRUE(korva_sim_perf_stream(s, &info));
   EXPECT_EQ(info.properties.front(), (std::pair<uint64_t, uint64_t>{6, 0})) << "no queue, enabled";
   EXPECT_EQ(info.syncs, std::vector<uint32_t>{create.handle});
   EXPECT_EQ(tl.point, 11u);
   EXPECT_GE(korva_perf_stream_switch_metric_set(perf, fd, s, 0, 4, &tl), 0);
   ASSERT_TRUE(korva_sim_perf_stream(s, &info));
   // The simulator's list grows over the stream's life: one entry from the open, then a wait and a
   // signal from the switch.
   ASSERT_EQ(info.syncs.size(), 3u);
   EXPECT_EQ(info.syncs[1], create.handle);
   EXPECT_EQ(tl.point, 12u);
   close(s);
}

TEST_F(perf_sim, RetriesAreBounded)
{
   const std::string dev_lines = "description = vmr_gt2\nperf_paranoid = 0";
   struct row {
      const char *fault;
      // Five interruptions and three busy answers must be ridden out. A count of -1 makes the
      // fault permanent, so the upload has to give up by itself, within 64 requests. The last two
      // rows are errors that must end the upload with 0.
      bool ok;
   } rows[] = {{"errno = EINTR\ncount = 5", true},
               {"errno = EAGAIN\ncount = 3", true},
               {"errno = EAGAIN\ncount = -1", false},
               {"errno = EACCES", false},
               {"errno = EINVAL", false}};
   for (const row &r : rows) {
      scenario(dev_lines, std::string("[fault]\nrequest = PERF_ADD_CONFIG\n") + r.fault + "\n");
      perf->counter_infos = &info_table();
      perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
      korva_perf_query_info *q = add_set(perf, "Render Basic", "RenderBasic", 5, {0});
      EXPECT_EQ(korva_perf_vexa_add_config(perf, fd, q, q->guid) != 0, r.ok) << r.fault;
      if (!strcmp(r.fault, "errno = EAGAIN\ncount = -1")) {
         EXPECT_LE(korva_sim_request_count(KORVA_VEXA_IOCTL_PERF_ADD_CONFIG), 64u);
      }
   }
}

// ---- the load -------------------------------------------------------------------------------

TEST_F(perf_sim, LoadEndToEnd)
{
   scenario("description = vmr_gt2\nperf_paranoid = 0\ngt_min_freq_mhz = 300\ngt_max_freq_mhz = 1150\n"
            "perf_metrics = " + guid(2) + ":7");
   perf->counter_infos = &info_table();
   korva_perf_load_metrics_with(perf, &dev, fd, false, true, three_sets);
   // Compute Basic was in sysfs, Render Basic was uploaded; the Ext set is neither accepted nor
   // uploaded without extended metrics.
   EXPECT_STREQ(perf->sysfs_dev_path, "/sys/dev/char/226:128/device/drm/card0");
   EXPECT_EQ(perf->sys_vars.min_frequency_hz, 300000000u);
   EXPECT_EQ(perf->sys_vars.max_frequency_hz, 1150000000u);
   EXPECT_EQ(perf->layout_size, 320u);
   EXPECT_EQ(perf->sys_vars.slice_mask, dev.slice_masks);
   EXPECT_GT(perf->sys_vars.eu_count, 0u);
   EXPECT_EQ(perf->sys_vars.eu_count_first_slices, perf->sys_vars.eu_count);
   ASSERT_GE(perf->query_count, 2);
   // The raw counter set is added after the sorting, so it comes last whatever its name. The
   // ordering check below stops one entry early for this reason: "Korva..." would sort before
   // "Render Basic".
   EXPECT_STREQ(perf->queries[perf->query_count - 1].name, "Korva_Raw_Hardware_Counters_Set_0_Query");
   bool compute = false;
   for (int i = 0; i < perf->query_count; i++) {
      if (!strcmp(perf->queries[i].name, "Compute Basic")) {
         compute = true;
         EXPECT_EQ(perf->queries[i].kernel_config_id, 7u);
      }
      if (i + 1 < perf->query_count - 1) {
         EXPECT_LT(strcmp(perf->queries[i].name, perf->queries[i + 1].name), 0) << "sorted by name";
      }
   }
   EXPECT_TRUE(compute);
   // The counter index: Sym0 is in two sets; its entry points at the first by name.
   bool found = false;
   for (int i = 0; i < perf->counter_index_count; i++) {
      const korva_perf_counter_index_entry &e = perf->counter_index[i];
      if (strcmp(e.counter->symbol, "Sym0"))
         continue;
      found = true;
      // The index stores positions in the sorted list, so 0 must be Compute Basic. It can be right
      // only if the index is built after the sets are sorted.
      EXPECT_EQ(e.first_set_index, 0);
      EXPECT_STREQ(perf->queries[0].name, "Compute Basic");
   }
   EXPECT_TRUE(found);
   // What this process uploaded leaves the kernel with the configuration.
   const int held = korva_sim_perf_config_count(0);
   // One set was in the kernel beforehand and one was uploaded by this load. Releasing perf
   // removes just the uploaded one, since the other belongs to whoever put it there.
   EXPECT_EQ(held, 2);
   korva_perf_release(perf);
   // Without this, the next scenario() would release the same configuration a second time.
   perf = nullptr;
   EXPECT_EQ(korva_sim_perf_config_count(0), 1) << "the set the kernel had before stays";

   // A set the kernel refuses is left out; the others load.
   scenario("description = vmr_gt2\nperf_paranoid = 0\nperf_metrics = " + guid(2) + ":7",
            "[fault]\nrequest = PERF_ADD_CONFIG\nerrno = EINVAL\ncount = -1\n");
   korva_perf_load_metrics_with(perf, &dev, fd, false, true, three_sets);
   // What remains is Compute Basic, found in sysfs and so not uploaded, and the raw set.
   ASSERT_EQ(perf->query_count, 2);
   EXPECT_STREQ(perf->queries[0].name, "Compute Basic");
   EXPECT_EQ(perf->fallback_config_id, 7u) << "no TestOa set: the last loaded";
}

TEST_F(perf_sim, LoadWithoutCharacterDeviceOrSysfs)
{
   scenario("description = vmr_gt2\nperf_paranoid = 0");
   int pipe_fds[2];
   ASSERT_EQ(pipe(pipe_fds), 0);
   korva_perf_load_metrics_with(perf, &dev, pipe_fds[0], false, true, three_sets);
   // Not even the raw set is added when the load gives up, so callers can take a count of 0 to
   // mean that no metrics are available.
   EXPECT_EQ(perf->query_count, 0) << "a pipe is not a character device";
   close(pipe_fds[0]);
   close(pipe_fds[1]);

   scenario("description = vmr_gt2\nperf_paranoid = 0\nperf_sysfs = off");
   korva_perf_load_metrics_with(perf, &dev, fd, false, true, three_sets);
   EXPECT_EQ(perf->query_count, 0);
   EXPECT_EQ(perf->layout_field_count, 4u) << "the layout is built before the kernel is asked";
}

TEST_F(perf_sim, LoadFromSysfsWhenTheKernelCannotLoad)
{
   scenario("description = vmr_gt2\nperf_paranoid = 0\nperf_config_loading = off\nperf_metrics = " + guid(1) +
            ":21, " + guid(77) + ":5");
   korva_perf_load_metrics_with(perf, &dev, fd, false, true, three_sets);
   // The set with GUID 77 is in sysfs but not among the known sets, so it is passed over. The two
   // entries are Render Basic and the raw set.
   ASSERT_EQ(perf->query_count, 2);
   EXPECT_STREQ(perf->queries[0].name, "Render Basic");
   EXPECT_STREQ(perf->queries[1].name, "Korva_Raw_Hardware_Counters_Set_0_Query");
   EXPECT_EQ(perf->fallback_config_id, 21u) << "the TestOa set";
   // Both sets were there before the load; Compute Basic was not uploaded, although it is known
   // and missing from the kernel.
   EXPECT_EQ(korva_sim_perf_config_count(0), 2);
}

} // namespace

namespace {

// Sets a KORVA_DEBUG bit for one test (the flags are read once per process).
struct debug_bit {
   uint64_t bit;
   explicit debug_bit(uint64_t b) : bit(b)
   {
      // The flags are initialised first, so that a later first use cannot fill them in over the
      // bit set here.
      korva_debug_init_once();
      // The flags are an array of 32-bit words: bit 37, for example, is bit 5 of word 1. The
      // destructor clears the bit again, also when a failed ASSERT leaves the test early, so it
      // does not leak into the next test.
      korva_debug_flags[bit / 32] |= 1u << (bit % 32);
   }
   ~debug_bit() { korva_debug_flags[bit / 32] &= ~(1u << (bit % 32)); }
};

TEST_F(perf_sim, NoOaconfigAcceptsEverySetWithIdZero)
{
   debug_bit no_oaconfig(KORVA_DEBUG_NO_OACONFIG);
   scenario("description = vmr_gt2\nperf_paranoid = 0\nperf_sysfs = off");
   korva_perf_load_metrics_with(perf, &dev, fd, false, true, three_sets);
   EXPECT_EQ(perf->sysfs_dev_path[0], '\0');
   // No sysfs path is set in this mode, so both frequencies are fixed defaults and not values read
   // from the device.
   EXPECT_EQ(perf->sys_vars.min_frequency_hz, 300000000u);
   EXPECT_EQ(perf->sys_vars.max_frequency_hz, 1000000000u);
   ASSERT_EQ(perf->query_count, 3) << "two sets and the raw set; the Ext set is left out";
   for (int i = 0; i < 2; i++)
      EXPECT_EQ(perf->queries[i].kernel_config_id, 0u);
   EXPECT_EQ(korva_sim_request_count(KORVA_VEXA_IOCTL_PERF_ADD_CONFIG), 0u);

   // Set before scenario() creates the configuration and removed after the load, so the variable
   // covers both steps and does not reach later tests.
   setenv("KORVA_EXTENDED_METRICS", "true", 1);
   scenario("description = vmr_gt2\nperf_paranoid = 0");
   korva_perf_load_metrics_with(perf, &dev, fd, false, true, three_sets);
   unsetenv("KORVA_EXTENDED_METRICS");
   EXPECT_EQ(perf->query_count, 4) << "extended metrics take the Ext set too";
}

TEST_F(perf_sim, SystemVariablesFromTheMasks)
{
   debug_bit no_oaconfig(KORVA_DEBUG_NO_OACONFIG);
   scenario("description = vmr_gt2\nperf_paranoid = 0");
   struct row {
      int ver;
      uint8_t slices;
      uint8_t ss0, ss1;
      // packed puts each slice's subslice mask w bits above the one before, with w = 3 before
      // version 11 here: 0x7 | 0x3 << 3 = 0x1f. With w = 8 it is 0x7 | 0x3 << 8 = 0x307. first_eus
      // counts 8 for each subslice present in an enabled slice: (3 + 2) * 8 = 40, or 2 * 8 = 16
      // without slice 0.
      uint64_t packed, first_eus;
   } rows[] = {
      {9, 0x3, 0x7, 0x3, 0x1f, 5 * 8}, // w = 3: slice 1 starts at bit 3
      {11, 0x3, 0x7, 0x3, 0x307, 5 * 8}, // w = 8
      {9, 0x2, 0x7, 0x3, 0x1f, 2 * 8}, // slice 0 fused off: its subslices still pack, its EUs do not count
      {9, 0x0, 0x7, 0x3, 0, 0},        // no slice: nothing
   };
   for (const row &r : rows) {
      korva_device_info d = dev;
      d.ver = r.ver;
      d.slice_masks = r.slices;
      memset(d.subslice_masks, 0, sizeof(d.subslice_masks));
      memset(d.eu_masks, 0, sizeof(d.eu_masks));
      d.subslice_masks[0] = r.ss0;
      d.subslice_masks[1] = r.ss1;
      d.subslice_slice_stride = 1;
      d.max_slices = 2;
      d.max_subslices_per_slice = 3;
      d.max_eus_per_subslice = 8;
      // The EU mask of subslice ss in slice s is byte s * 3 + ss, so two slices of three subslices
      // use 6 bytes.
      d.eu_slice_stride = 3;
      d.eu_subslice_stride = 1;
      for (int b = 0; b < 6; b++)
         d.eu_masks[b] = 0xff;
      korva_perf_release(perf);
      perf = korva_perf_config_create();
      korva_perf_load_metrics_with(perf, &d, fd, false, true, three_sets);
      EXPECT_EQ(perf->sys_vars.subslice_mask, r.packed) << int(r.slices) << " ver " << r.ver;
      EXPECT_EQ(perf->sys_vars.eu_count_first_slices, r.first_eus) << int(r.slices);
      // These two totals ignore the slice mask, so they are the same in all four rows. The EU
      // count is the bits of the 6 mask bytes, 6 * 8 = 48, and includes the byte of slice 1's
      // absent third subslice. The subslice count is 3 + 2 = 5.
      EXPECT_EQ(perf->sys_vars.eu_count, 48u);
      EXPECT_EQ(perf->sys_vars.subslice_count, 5u);
   }
}

TEST_F(perf_sim, PerfmonMessages)
{
   debug_bit perfmon(KORVA_DEBUG_PERFMON);
   scenario("description = vmr_gt2\nperf_paranoid = 0\nperf_metrics = " + guid(2) + ":7",
            "[fault]\nrequest = PERF_ADD_CONFIG\nerrno = EINVAL\ncount = -1\n");
   int pipe_fds[2];
   ASSERT_EQ(pipe(pipe_fds), 0);
   testing::internal::CaptureStderr();
   korva_perf_load_metrics_with(perf, &dev, pipe_fds[0], false, true, three_sets);
   std::string text = testing::internal::GetCapturedStderr();
   EXPECT_NE(text.find("DRM fd is not a character device as expected\n"), std::string::npos) << text;
   close(pipe_fds[0]);
   close(pipe_fds[1]);

   // Only the configuration is renewed. Calling scenario() would also reload the device, whereas
   // this load is meant to meet the same preloaded set and the same permanent upload fault.
   korva_perf_release(perf);
   perf = korva_perf_config_create();
   testing::internal::CaptureStderr();
   korva_perf_load_metrics_with(perf, &dev, fd, false, true, three_sets);
   text = testing::internal::GetCapturedStderr();
   EXPECT_NE(text.find("metric set: " + guid(2) + " (already loaded)\n"), std::string::npos) << text;
   // The end of the message is the system's text for EINVAL, the error the fault injects, so the
   // kernel's reason has to survive until the message is printed.
   EXPECT_NE(text.find("Failed to load \"Render Basic\" (" + guid(1) + ") metrics set in kernel: Invalid argument\n"),
             std::string::npos) << text;
   EXPECT_NE(text.find("metric set registered: id = 7, guid = " + guid(2) + "\n"), std::string::npos) << text;
}

} // namespace
