// The metric catalogue of platform 25: its sets in catalogue order under their GUIDs, one table of
// topology cases over the three sources the counters are tested on (the configuration's slice
// mask, the device's slice bits, the device's subslice bytes by the stride), the fixed snapshots
// that pin the basic sets' equations, and the load on the simulated kernel.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "../sim/kernel/sim_fixture.h"
#include "catalogue_test_kit.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"
#include "util/containers/hash_table.h"

namespace {

// The sets of the catalogue in their order: catalogue position, symbol, display name, GUID, room.
struct p25_set {
   // Counts from 1, so the row at index i must carry i + 1; the first test compares the two, which
   // turns a row inserted or dropped in the middle into a failure at the first shifted row.
   // ZqCoreSetsWithoutCores also uses the number as a boundary (positions up to 514), so
   // renumbering the tail of the table means revisiting that condition as well.
   int position;
   // The symbol is the key the tests pass to r.set(), and its prefix is what several tests use to
   // pick a family of sets. The display name can't serve as a key: the four RenderPipeProfile rows
   // share one name and differ only in symbol and GUID. The GUID is what the kernel side is asked
   // for in the last test.
   const char *symbol, *name, *guid;
   // The number of counters the set reserves, the common opening included. It is compared with
   // counter_capacity, which stays the same on every topology, and with counter_count, which
   // reaches it only when every conditional counter is present. ColorPipe10 has room 4, for
   // example, and holds 3 counters on a device without slice 2.
   int room;
};

// The order of the rows is part of what is tested, because the registered sets are also fetched by
// index. Adding or removing a set touches more than one row: the positions after it shift, the
// literal 521 in the first test changes, and a colour-pipe set also changes the 17 counted in
// ColourPipesIgnoreTheFirstSlices. The remaining tests that walk the whole table need no count of
// their own.
const p25_set p25_sets[] = {
   {1, "RenderBasic", "Render Metrics Basic - aggregation approximation", "0692a728-614d-4d12-8c03-7b3ffe961ef8", 40},
   {2, "ComputeBasic", "Compute Metrics Basic", "ccde9a29-a5c5-4a9e-b7f5-ec1092387e2a", 27},
   {3, "AsyncCompute", "AsyncCompute", "e529d23d-d766-4391-84e2-68d43fd1f9b0", 23},
   {4, "QvuActivity1", "QvuActivity1", "0785f0af-8ae2-470c-bc7b-dd81154d4d24", 20},
   {5, "GpuBusyness", "GpuBusyness", "1a01365e-7c8d-4816-b69a-edb89731dcf9", 23},
   {6, "RenderPipeProfile1", "Render Metrics for 3D Pipeline Profile", "9ca2b4be-4bd5-4873-9d59-9d6a5d9f8c29", 19},
   {7, "RenderPipeProfile2", "Render Metrics for 3D Pipeline Profile", "901cbc75-aa84-496c-a07d-c5db62b8dadb", 19},
   {8, "RenderPipeProfile3", "Render Metrics for 3D Pipeline Profile", "9afedc01-2ddf-46af-a5da-8310c1afed17", 19},
   {9, "RenderPipeProfile4", "Render Metrics for 3D Pipeline Profile", "89469a84-856d-4433-8962-773c68ce818b", 19},
   {10, "L3_1", "L3_1", "2128b792-e30e-49ec-a64b-8a636364f728", 20},
   {11, "L3_2", "L3_2", "a70724fd-5214-4325-b32c-61b37f409efa", 19},
   {12, "Sampler_1", "Sampler_1", "167e0c1d-8ef2-44d3-b4fa-407b9a23eb5a", 20},
   {13, "Sampler_2", "Sampler_2", "879e3747-17f6-40b8-9a7a-2c6752ff6d6c", 20},
   {14, "HDCAndSF1", "Metric set HDCAndSF1", "55aebe75-d0e0-4d07-aa50-4b1e672341a7", 12},
   {15, "HDCAndSF2", "Metric set HDCAndSF2", "d9c30016-f7b6-4c66-81e1-cb75b68a2222", 12},
   {16, "HDCAndSF3", "HDCAndSF3", "6357cd3a-3553-4a60-8c86-7c59347c3916", 12},
   {17, "RasterizerAndPixelBackend1", "Metric set RasterizerAndPixelBackend1", "031a7f13-0f25-4794-958d-38cea3050a32",
    12},
   {18, "RasterizerAndPixelBackend2", "Metric set RasterizerAndPixelBackend2", "2032fb37-ebc9-4eb6-8916-4550474edd5d",
    12},
   {19, "RasterizerAndPixelBackend3", "RasterizerAndPixelBackend3", "51bc5454-ff6e-4033-b8b0-c9734975b3d4", 11},
   {20, "TDL1", "TDL1", "5b08d0b8-c976-4d7b-b770-8f538bee394a", 20},
   {21, "TDL2", "TDL2", "27ee6bcc-1378-4046-8922-124ea2115039", 12},
   {22, "TDL3", "TDL3", "dd909127-caff-408f-994f-e0f64a672918", 20},
   {23, "TDL4", "TDL4", "64fae233-cafe-4594-ab7b-fcbf5b442933", 20},
   {24, "TDL5", "TDL5", "063f5cea-f9ba-4c93-b7e8-22dc5c05060e", 20},
   {25, "TDL6", "TDL6", "4cba20e7-78ea-4aaf-bd5d-42b8647cf778", 12},
   {26, "TDL7", "TDL7", "f76dee3e-b215-4780-9c83-7a1dfb1a6e63", 20},
   {27, "TDL8", "TDL8", "70a8e39e-5244-43ea-b922-bd7024baf879", 20},
   {28, "TestOa", "Metric set TestOa", "cfac9130-4f6a-4a2a-aafc-9e88751ce983", 13},
   {29, "AMFS1", "AMFS1", "7bb51d65-bc5c-4e23-904c-e7ad932d162e", 8},
   {30, "AMFS2", "AMFS2", "b4899455-a030-400a-a66b-ea270f7722fd", 8},
   {31, "AMFS3", "AMFS3", "cb47ffdf-f1a9-45f2-8ee6-21e0fb8111dd", 8},
   {32, "AMFS4", "AMFS4", "2e296498-77db-42ad-8f34-9cda1ff4dcd8", 8},
   {33, "AMFS5", "AMFS5", "ef47f98a-fb5f-426d-922e-8ae13cedb198", 15},
   {34, "ColorPipe1", "ColorPipe1", "ec2c2ae9-a41e-4ff4-99f1-118959c94bfb", 18},
   {35, "ColorPipe2", "ColorPipe2", "d7862a6d-902e-4d1f-9f39-e0f94aa4346e", 8},
   {36, "ColorPipe3", "ColorPipe3", "f00094e7-2baa-4bb9-807b-d77bb1c72eba", 17},
   {37, "ColorPipe4", "ColorPipe4", "341991a5-3457-4201-a48e-d368a979f01d", 5},
   {38, "ColorPipe5", "ColorPipe5", "34664510-6687-48d0-adc5-b7a60069de8d", 5},
   {39, "ColorPipe6", "ColorPipe6", "1c9a3218-c1ee-402f-b483-6263a0757515", 5},
   {40, "ColorPipe7", "ColorPipe7", "d85dc73b-5121-44c8-87b2-df05b1eecdf3", 5},
   {41, "ColorPipe8", "ColorPipe8", "4695a23b-b2b0-48f5-8bf1-743255be3e2e", 13},
   {42, "ColorPipe9", "ColorPipe9", "73b4fa16-fd16-4c45-bb66-a733308a8b57", 11},
   {43, "ColorPipe10", "ColorPipe10", "41a973fd-a067-4760-be3a-ccac78e0eadb", 4},
   {44, "ColorPipe11", "ColorPipe11", "a42ec42b-53d5-40b2-8950-9aabe714601a", 4},
   {45, "ColorPipe12", "ColorPipe12", "4682628b-6cc3-4b22-b818-ca5347cd7bf3", 4},
   {46, "ColorPipe13", "ColorPipe13", "76fcf17c-a3ad-474c-a2fb-58a1517c28f4", 4},
   {47, "ColorPipe14", "ColorPipe14", "6708cf0b-dd77-4fb7-aad1-909ffea99aea", 4},
   {48, "ColorPipe15", "ColorPipe15", "cb36baf7-85bd-4ce3-a0d7-4d296c5932a7", 4},
   {49, "ColorPipe16", "ColorPipe16", "f1e33629-b9d8-4033-a791-2afb70f5bf8d", 4},
   {50, "ColorPipe17", "ColorPipe17", "fb67c9e2-4acb-4775-b715-ffc4b743d9e8", 4},
   {51, "Dataport1", "Dataport1", "e0466349-b62f-474c-88f9-3a9b62a3274a", 11},
   {52, "Dataport2", "Dataport2", "28e63e4a-ae68-4913-9f28-ae9269aadf2b", 11},
   {53, "Dataport3", "Dataport3", "f9dd355a-29ce-4f78-9ea4-e2f0f799876d", 11},
   {54, "Dataport4", "Dataport4", "d79af0bc-b6e9-4057-8eb8-f61fad6efe55", 11},
   {55, "Dataport5", "Dataport5", "8890d6d6-bac2-4830-9abb-e38e1da08e0b", 11},
   {56, "Dataport6", "Dataport6", "c181f521-7c29-4ac6-a44e-d398043d1c41", 11},
   {57, "Dataport7", "Dataport7", "b83732c6-e9b4-4449-90df-3d3518bcc6a2", 11},
   {58, "Dataport8", "Dataport8", "a82addb0-e73f-43a4-9b0a-89df6b2ad267", 11},
   {59, "Dataport9", "Dataport9", "91d91417-69c7-458d-bb48-d1c83871d61a", 5},
   {60, "Dataport10", "Dataport10", "7bb38598-cd33-4e49-957c-cbe7ab599120", 5},
   {61, "Dataport11", "Dataport11", "8108a31f-3d5d-46f3-8cd0-6c9b2c3e0038", 5},
   {62, "Dataport12", "Dataport12", "c7acfa27-136c-4527-8e81-517c6a2aa724", 5},
   {63, "Dataport13", "Dataport13", "10c1bda5-f032-4e6e-8597-741046aa81c4", 5},
   {64, "Dataport14", "Dataport14", "9e026386-432e-42ce-8bb8-c833127dbbe7", 5},
   {65, "Dataport15", "Dataport15", "51c4a645-0ffe-4dc2-bc5c-30075c771f71", 5},
   {66, "Dataport16", "Dataport16", "4699e9f0-8029-44dc-9f86-23ee43b2592e", 5},
   {67, "Dataport17", "Dataport17", "eae3432b-6340-4d86-bae1-3d6da5d6f9c7", 7},
   {68, "Dataport18", "Dataport18", "fc5c5c04-55ea-4094-92fc-1d40f7f132b0", 7},
   {69, "Dataport19", "Dataport19", "66cc68bd-b460-42ec-b815-2531dc145a33", 7},
   {70, "Dataport20", "Dataport20", "c3f17ea7-bdba-4ce6-971e-9920ae779870", 7},
   {71, "Dataport21", "Dataport21", "fe3d6064-fb8d-4c1c-8375-65c1b2d23287", 5},
   {72, "Dataport22", "Dataport22", "ca29a63a-9e93-4631-befe-cb0985365d3b", 5},
   {73, "Dataport23", "Dataport23", "f194891f-8915-4c9d-978e-4ef91c44d5d1", 5},
   {74, "Dataport24", "Dataport24", "62bac6fb-20ca-4fbf-b821-cd80ecdcb57b", 5},
   {75, "Dataport25", "Dataport25", "7a2a2ce5-0e00-429b-9d96-ce5c030378e2", 5},
   {76, "Dataport26", "Dataport26", "d6169119-c923-4d10-b16e-6439fa5e150d", 5},
   {77, "Dataport27", "Dataport27", "703a8fb1-96b2-4c89-ad1b-f721efa0fade", 5},
   {78, "Dataport28", "Dataport28", "7d3ea8fa-f0e2-4436-bfed-2cfd5d42e3fa", 5},
   {79, "Dataport29", "Dataport29", "f42d9eaa-4a36-4b10-a96e-6794cbbdc43a", 19},
   {80, "Dataport30", "Dataport30", "6805565e-e6aa-41a8-b486-4f1ca91c11c9", 11},
   {81, "Dataport31", "Dataport31", "c4d2235c-1d4b-44b7-b746-a11016520ffd", 11},
   {82, "Dataport32", "Dataport32", "1f7d4994-5397-410c-98ed-5e1bc3d44ceb", 5},
   {83, "Dataport33", "Dataport33", "42d54580-601f-4dcb-9c91-c5bd37782f65", 5},
   {84, "Dataport34", "Dataport34", "0ce98a1c-8516-4412-b1ce-b0eeaca989df", 5},
   {85, "Dataport35", "Dataport35", "857f49c7-71b4-4fa0-86f0-55f817676cff", 5},
   {86, "Dataport36", "Dataport36", "dde58e8e-e867-4144-9782-4464798e7c63", 5},
   {87, "Dataport37", "Dataport37", "fd0e95c3-0a28-4911-80d7-dad9716739c3", 5},
   {88, "Dataport38", "Dataport38", "ac3fa7ef-1963-4643-917f-9f9b6161ee62", 5},
   {89, "Dataport39", "Dataport39", "ca4e1039-7322-4606-b3cc-7f33dcb93301", 5},
   {90, "Dataport40", "Dataport40", "3712af1f-03c7-48e3-b2a5-6d9ac64b3122", 19},
   {91, "Dataport41", "Dataport41", "3df5cfc4-865d-4314-a53a-379d76aac638", 19},
   {92, "DepthPipe1", "DepthPipe1", "33168209-e5ab-4330-856c-0d4a1b95dce3", 5},
   {93, "DepthPipe2", "DepthPipe2", "ada82722-0eaf-4903-96f0-3c8ed2227c7f", 5},
   {94, "DepthPipe3", "DepthPipe3", "359bdac8-5929-4e54-a5e5-526b28a487ab", 5},
   {95, "DepthPipe4", "DepthPipe4", "1b8e5aa0-be13-4c87-9ad0-f0d4f7d7f2a5", 5},
   {96, "DepthPipe5", "DepthPipe5", "b192f113-23af-494e-82e7-b9a81810c75d", 5},
   {97, "DepthPipe6", "DepthPipe6", "f617db06-51cc-447d-989c-0811dc7c7b38", 5},
   {98, "DepthPipe7", "DepthPipe7", "bd2422a2-0a56-476d-a52d-b4aa15a5d842", 5},
   {99, "DepthPipe8", "DepthPipe8", "7856d434-02e6-4a06-b585-e45e7616f1d5", 5},
   {100, "DepthPipe9", "DepthPipe9", "60b56817-8e14-488e-917d-29bffd9fefbb", 4},
   {101, "DepthPipe10", "DepthPipe10", "8dff928f-699b-4f34-a297-cf46c9519662", 4},
   {102, "DepthPipe11", "DepthPipe11", "fa8e2ae9-3507-4eed-9a02-b18c396a21b1", 4},
   {103, "DepthPipe12", "DepthPipe12", "4736a783-c2f3-4f67-931f-eca0fdddf57f", 4},
   {104, "DepthPipe13", "DepthPipe13", "a305b93f-dba5-4318-89ba-051192cbe1be", 4},
   {105, "DepthPipe14", "DepthPipe14", "dcfc3d88-b9bd-424b-b3ca-854f2e2d4863", 4},
   {106, "DepthPipe15", "DepthPipe15", "d706dc1e-e6c8-4fe0-b6ed-ea99cdc41673", 4},
   {107, "DepthPipe16", "DepthPipe16", "de4874a3-6881-43a8-9243-6af156af44e5", 4},
   {108, "DepthPipe17", "DepthPipe17", "c3d18c22-f267-4f8a-8b4e-b26abd1d1660", 4},
   {109, "DepthPipe18", "DepthPipe18", "0fa14813-96d3-424b-8935-b70b4e24ea85", 4},
   {110, "DepthPipe19", "DepthPipe19", "4e741dfb-12e7-4a31-8bed-1d587c0cafc5", 4},
   {111, "DepthPipe20", "DepthPipe20", "66117e26-8834-4f72-b8f3-162bafb24232", 4},
   {112, "DepthPipe21", "DepthPipe21", "4b9e649c-1392-4856-abe6-9e67bb06ac5e", 4},
   {113, "DepthPipe22", "DepthPipe22", "ced7882f-f88d-431c-9dad-8f3016a64777", 4},
   {114, "DepthPipe23", "DepthPipe23", "17ba725c-bcfb-444c-8725-fe9bc1a99c5b", 4},
   {115, "DepthPipe24", "DepthPipe24", "efdfcd4f-8bc6-4251-b956-dfd351f8632e", 4},
   {116, "DepthPipe25", "DepthPipe25", "bad6c158-57f6-471f-a9e3-cad9e779d211", 4},
   {117, "DepthPipe26", "DepthPipe26", "4a7b11ce-2d9e-4905-99c4-ededa640b342", 4},
   {118, "DepthPipe27", "DepthPipe27", "8c0a8f9b-3e97-4b6d-adb1-fbecb395ec00", 4},
   {119, "DepthPipe28", "DepthPipe28", "b7471c18-89e6-4e6d-826c-5f0ca0791154", 4},
   {120, "DepthPipe29", "DepthPipe29", "36d7c5ca-28e3-41c8-8e2b-f67beba4b23f", 4},
   {121, "DepthPipe30", "DepthPipe30", "1bfbb150-1614-49a3-973b-7972bf7c9a91", 4},
   {122, "DepthPipe31", "DepthPipe31", "80d75f6a-6c5b-46c9-a3a7-1911e2cba86e", 4},
   {123, "DepthPipe32", "DepthPipe32", "3368bfa2-0680-4282-aaf1-9ec1a1713b82", 4},
   {124, "DepthPipe33", "DepthPipe33", "101b4d80-895b-4957-9f24-18456078793a", 4},
   {125, "DepthPipe34", "DepthPipe34", "342e501a-0038-412c-9e8a-a9ed02b7b9ef", 4},
   {126, "DepthPipe35", "DepthPipe35", "5c4a1a1c-3df5-43af-adb0-9cd78dd944f8", 4},
   {127, "DepthPipe36", "DepthPipe36", "f19a51db-ff00-40c0-a13f-1c404e80652e", 4},
   {128, "DepthPipe37", "DepthPipe37", "6f269feb-2743-4953-a8b4-7e4b000901bc", 4},
   {129, "DepthPipe38", "DepthPipe38", "7b9d22cb-7c4e-4885-be22-833c310e7fd4", 4},
   {130, "DepthPipe39", "DepthPipe39", "482c20b4-68c5-4656-8de2-039b2ca8a0f9", 4},
   {131, "DepthPipe40", "DepthPipe40", "743ffcbc-c6d5-4b28-b58c-1d23d1ea8fff", 4},
   {132, "DepthPipe41", "DepthPipe41", "f809a7a3-2248-480c-b851-1b23f3d6e7f2", 4},
   {133, "DepthPipe42", "DepthPipe42", "effaccd8-6f1c-4a50-b39b-3a0f75eebf66", 4},
   {134, "DepthPipe43", "DepthPipe43", "39b392ed-3513-4c3f-9b22-bde5a9ee725c", 4},
   {135, "DepthPipe44", "DepthPipe44", "adb868c4-97f3-420f-b766-073244232afb", 4},
   {136, "DepthPipe45", "DepthPipe45", "71825303-a777-4079-85e0-69ee3f3caad3", 4},
   {137, "DepthPipe46", "DepthPipe46", "2e086ff4-e74f-45bd-82d7-599a27a9aaba", 4},
   {138, "DepthPipe47", "DepthPipe47", "b0b33553-4e1c-445d-8e40-c03873ef1d5e", 4},
   {139, "DepthPipe48", "DepthPipe48", "154e627a-ce2c-4d36-a441-dae9e8317fba", 4},
   {140, "DepthPipe49", "DepthPipe49", "8d79b860-44be-4e17-bd33-eb95a7d6ad47", 19},
   {141, "DepthPipe50", "DepthPipe50", "980f1b68-a258-493e-aad2-8b40a0923a67", 11},
   {142, "FrontEnd1", "FrontEnd1", "502ad763-3720-4e28-93c2-6d9e4383c8b2", 20},
   {143, "Geometry1", "Geometry1", "f655036b-8302-4327-880e-014cffa29448", 9},
   {144, "Geometry2", "Geometry2", "80abe21d-174e-4d5f-a64f-34eea53e8c59", 17},
   {145, "Geometry3", "Geometry3", "f736c728-c16c-4125-97c3-b7e2f7d25ecc", 13},
   {146, "Geometry4", "Geometry4", "81996036-5d85-4ca6-83f8-a5bce6428d80", 9},
   {147, "Geometry5", "Geometry5", "09075af6-ccdd-49bf-8581-92a84840bbb5", 13},
   {148, "L1Cache1", "L1Cache1", "09aaf18b-f85d-443d-9644-9cc847782212", 7},
   {149, "L1Cache2", "L1Cache2", "66096c29-519c-4063-9d03-e04e50d8d478", 7},
   {150, "L1Cache3", "L1Cache3", "2237bc33-3e20-446a-8d7d-7ac651314287", 7},
   {151, "L1Cache4", "L1Cache4", "c4e31e05-c514-4e2e-9686-f4225de24213", 7},
   {152, "L1Cache5", "L1Cache5", "1c608270-6be1-4381-bd2a-e7e5e6ec0c84", 7},
   {153, "L1Cache6", "L1Cache6", "8ea12c1c-6dfc-4539-b7cc-4c0ed0a0e172", 7},
   {154, "L1Cache7", "L1Cache7", "563cb980-9a7e-469f-8fa7-75fbbda1b6a7", 7},
   {155, "L1Cache8", "L1Cache8", "203752ae-e3b3-4895-85cd-9cef09669196", 7},
   {156, "L1Cache9", "L1Cache9", "94ae89ad-096f-42c3-a666-b3bb904605e9", 11},
   {157, "L1Cache10", "L1Cache10", "97f2d572-60c2-422d-b9eb-f0edb2f9e788", 11},
   {158, "L1Cache11", "L1Cache11", "df474009-ed7f-4a1b-84a5-473b35804e42", 11},
   {159, "L1Cache12", "L1Cache12", "7c3b945e-3b30-4ef2-8544-34b535ca90b8", 11},
   {160, "L1Cache13", "L1Cache13", "a55bc2da-2c6f-4774-a20e-bd79371902db", 7},
   {161, "L1Cache14", "L1Cache14", "0e4e660e-96bf-4b86-90cb-64ec0532fd03", 7},
   {162, "L1Cache15", "L1Cache15", "8bb39f7a-53b5-403d-94fb-f1f7350d2ce0", 7},
   {163, "L1Cache16", "L1Cache16", "f4b433d4-2af0-45c2-b61c-7e9a4db553cc", 7},
   {164, "L1Cache17", "L1Cache17", "bde419e8-3eb1-4525-9317-f74900301c1d", 7},
   {165, "L1Cache18", "L1Cache18", "7a8bccbc-6900-470c-8204-2dc21423e247", 7},
   {166, "L1Cache19", "L1Cache19", "2d1b823a-ee3a-43b4-b46f-379ab7920aef", 7},
   {167, "L1Cache20", "L1Cache20", "3b20c2df-ccd7-4c6c-a211-5724fa8bda6d", 7},
   {168, "L1Cache21", "L1Cache21", "186189aa-0aaf-4c63-9977-d5dfd5eb5084", 5},
   {169, "L1Cache22", "L1Cache22", "13dee569-144e-4bb0-b2da-e902336c2f08", 5},
   {170, "L1Cache23", "L1Cache23", "4b450172-544b-4249-87a4-96acdde97d6c", 5},
   {171, "L1Cache24", "L1Cache24", "2bf27543-d6b4-4cb7-b53a-3b83fe6c102e", 5},
   {172, "L1Cache25", "L1Cache25", "e1066219-5e33-4b74-b056-94b3a62a7900", 5},
   {173, "L1Cache26", "L1Cache26", "30ee8347-968a-4ec0-985a-234c0d5ee72e", 5},
   {174, "L1Cache27", "L1Cache27", "d38715b6-5d8d-44ad-82b4-83d6a143d61c", 5},
   {175, "L1Cache28", "L1Cache28", "1f851454-2f9c-44da-b403-82493b4e41ee", 5},
   {176, "L1Cache29", "L1Cache29", "32f03e2e-890a-4db8-9d12-cd2a9b46456c", 4},
   {177, "L1Cache30", "L1Cache30", "f124e69c-983e-4d57-bd6a-26af2dd386ba", 4},
   {178, "L1Cache31", "L1Cache31", "77bfa913-7775-4d45-8c3f-4510520c7b15", 4},
   {179, "L1Cache32", "L1Cache32", "9ed928dc-d0e2-455c-a2ef-b5cac335bab9", 4},
   {180, "L1Cache33", "L1Cache33", "6ac07bf2-e77c-4a85-97d8-08d9f86b3f77", 4},
   {181, "L1Cache34", "L1Cache34", "d8fde355-eb9a-4490-b61f-31fb98ba4f70", 4},
   {182, "L1Cache35", "L1Cache35", "c045a7e6-dd83-419c-abff-643ccb4ff70f", 4},
   {183, "L1Cache36", "L1Cache36", "5c6b81b0-056f-451e-b3be-dea10b2c1ecb", 4},
   {184, "L1Cache37", "L1Cache37", "2558f9cd-1565-498c-a539-430377a55a93", 4},
   {185, "L1Cache38", "L1Cache38", "a4a5c1e1-beeb-42ec-ba01-6af0c5eeee90", 4},
   {186, "L1Cache39", "L1Cache39", "7d80234b-4dae-4def-aa0b-2b1fe3ff0a13", 4},
   {187, "L1Cache40", "L1Cache40", "ba5d47a0-a35b-4ee2-9cdd-8272cfc149d9", 4},
   {188, "L1Cache41", "L1Cache41", "692e3adb-d471-44a3-a3ad-0b0fedf05630", 4},
   {189, "L1Cache42", "L1Cache42", "c1c40fc7-8db1-401b-8dc9-42c3b51361a4", 4},
   {190, "L1Cache43", "L1Cache43", "e75bf1f9-071f-4c21-8f55-e9ee154638ba", 4},
   {191, "L1Cache44", "L1Cache44", "975595a3-2d15-44aa-b32f-0204e42485f4", 4},
   {192, "L1Cache45", "L1Cache45", "9c1f54c9-3b59-479a-97e9-179a40b4b949", 7},
   {193, "L1Cache46", "L1Cache46", "eebc8739-0987-4f55-b70f-6cdee1a4ec02", 7},
   {194, "L1Cache47", "L1Cache47", "e01f5549-332a-4e23-b915-828860d438cc", 7},
   {195, "L1Cache48", "L1Cache48", "389c0253-dbfb-47b3-878e-3eb1b9b6e74f", 7},
   {196, "L1Cache49", "L1Cache49", "23488fdc-0420-4cee-b15a-000f3fe0c61c", 5},
   {197, "L1Cache50", "L1Cache50", "229bdc13-d602-4e78-a325-c082919dc47a", 5},
   {198, "L1Cache51", "L1Cache51", "35c25f46-14d7-46fa-927f-35507e61a2fc", 5},
   {199, "L1Cache52", "L1Cache52", "94284c36-9664-4d60-b4d9-15179f266d23", 5},
   {200, "L1Cache53", "L1Cache53", "a2b93539-7c7e-4ea4-85df-2fa675381a1b", 5},
   {201, "L1Cache54", "L1Cache54", "8efc5126-1bb6-47cd-bd3c-b1bfa6a99dc1", 5},
   {202, "L1Cache55", "L1Cache55", "4a628907-5db2-437c-b04e-8c14dede3794", 5},
   {203, "L1Cache56", "L1Cache56", "e017d352-78fe-4f3e-bda9-814fb14f495e", 5},
   {204, "L1Cache57", "L1Cache57", "c89b207d-e5c1-480a-8b15-5403d0e45fb9", 5},
   {205, "L1Cache58", "L1Cache58", "dd46fc9a-6a2c-44c7-94f3-069b58c95aca", 5},
   {206, "L1Cache59", "L1Cache59", "4669435c-6f14-4557-b983-3f5186807fd6", 5},
   {207, "L1Cache60", "L1Cache60", "6f37e5b7-c8fd-4f28-a95d-919848fe4a95", 5},
   {208, "L1Cache61", "L1Cache61", "0cd1c331-f998-467e-ae36-ea334c3ba2a5", 5},
   {209, "L1Cache62", "L1Cache62", "09153d17-1912-4ce4-b41a-709df4aba848", 5},
   {210, "L1Cache63", "L1Cache63", "ea0e19bb-8a13-4e51-92ca-1cb3db78fb10", 5},
   {211, "L1Cache64", "L1Cache64", "d7eb30f5-28aa-455b-b8a5-221db2ccfe62", 5},
   {212, "L1Cache65", "L1Cache65", "ae51ef65-a808-4248-8c26-8fcda92bb018", 5},
   {213, "L1Cache66", "L1Cache66", "e6e2b49c-615f-4af1-a7b1-349f6b906c90", 5},
   {214, "L1Cache67", "L1Cache67", "691098de-d8d8-40f3-906f-b20df78f5b52", 5},
   {215, "L1Cache68", "L1Cache68", "bdcc17c1-0c82-4277-8c4a-6c878af1f374", 5},
   {216, "L1Cache69", "L1Cache69", "e2417f86-ea22-4512-b4b6-1918c6721e47", 5},
   {217, "L1Cache70", "L1Cache70", "0b7a01c5-5622-43cd-90c1-963d8ebc4d30", 5},
   {218, "L1Cache71", "L1Cache71", "e0da306c-65eb-4032-b327-f95f4eba3020", 5},
   {219, "L1Cache72", "L1Cache72", "10f602b1-6401-49df-b617-8fb07c188fa2", 5},
   {220, "L1Cache73", "L1Cache73", "8bcaab96-b9ff-4445-9b12-77c6645d4889", 5},
   {221, "L1Cache74", "L1Cache74", "fb2f0a27-1305-4d18-9940-d644f2fd2607", 5},
   {222, "L1Cache75", "L1Cache75", "e79fe17b-cecf-4808-98f8-dbf002286e99", 5},
   {223, "L1Cache76", "L1Cache76", "b25a8d2b-6410-4f91-af8d-364c2f31263a", 5},
   {224, "L1Cache77", "L1Cache77", "45ec41ff-4a28-4282-973b-8fcbe65cf00d", 5},
   {225, "L1Cache78", "L1Cache78", "f2ea74eb-3520-4e62-a9e9-6907afd1a5e6", 5},
   {226, "L1Cache79", "L1Cache79", "90e0b182-84d1-4bc7-aa0b-448bb0a7a850", 5},
   {227, "L1Cache80", "L1Cache80", "8f0b735d-f269-4545-8a11-a31b3ebed779", 5},
   {228, "L1Cache81", "L1Cache81", "6e136a5b-e7fa-4349-be46-e83455caec62", 7},
   {229, "L1Cache82", "L1Cache82", "c59e0c0d-d038-4b0a-b643-bccfd3963f4b", 7},
   {230, "L1Cache83", "L1Cache83", "5180e659-772f-4531-a2cb-f38a86841e22", 7},
   {231, "L1Cache84", "L1Cache84", "53e81609-e3d2-4679-b348-6f6473dd0fe2", 7},
   {232, "L1Cache85", "L1Cache85", "16e8cd96-5a5d-4528-999b-90629facef72", 7},
   {233, "L1Cache86", "L1Cache86", "d4e55aa0-754b-4fab-9134-ba7168529642", 7},
   {234, "L1Cache87", "L1Cache87", "e80e1404-d74b-4e84-b8b2-317fe06a2900", 7},
   {235, "L1Cache88", "L1Cache88", "b096a99f-7544-4891-9336-6a1a8f341b31", 7},
   {236, "L1Cache89", "L1Cache89", "8164944d-16b7-4415-9c9d-c9155b54d313", 5},
   {237, "L1Cache90", "L1Cache90", "f04cb35e-ad18-487c-a3a7-4c3df903df4e", 5},
   {238, "L1Cache91", "L1Cache91", "7476a997-fd23-4e09-9e41-be5ad6998370", 5},
   {239, "L1Cache92", "L1Cache92", "c39f76fb-108f-4470-adb7-92f0830b4b85", 5},
   {240, "L1Cache93", "L1Cache93", "3a32053e-1919-4630-a163-dcacf9c6d003", 5},
   {241, "L1Cache94", "L1Cache94", "340e5f66-a0d2-4365-9a67-76f5fea0b623", 5},
   {242, "L1Cache95", "L1Cache95", "14d53071-a58c-4e71-b4e4-160815efdc7c", 5},
   {243, "L1Cache96", "L1Cache96", "b390699e-0883-423a-a7c3-064e0520ebed", 5},
   {244, "L1Cache97", "L1Cache97", "74f12f6d-05be-4a80-9870-2a2c487f7bd9", 5},
   {245, "L1Cache98", "L1Cache98", "f587f7f5-b5fd-4183-a59c-3ca769fe8148", 5},
   {246, "L1Cache99", "L1Cache99", "08848093-c9f7-4554-a447-278c4da9f9ea", 5},
   {247, "L1Cache100", "L1Cache100", "8fd337d7-938c-4a64-b5b9-37df6074e4c0", 5},
   {248, "L1Cache101", "L1Cache101", "e47ea265-e42a-4a04-81b2-30814815b3aa", 5},
   {249, "L1Cache102", "L1Cache102", "ff5717d6-fae7-4288-885c-3850588e4b2e", 5},
   {250, "L1Cache103", "L1Cache103", "9fad96f4-5977-4cf8-a2e4-bd72b277075f", 5},
   {251, "L1Cache104", "L1Cache104", "997c44e5-85b3-47f7-9845-6c42c554caae", 5},
   {252, "L1Cache105", "L1Cache105", "7c51d383-b682-4f1d-831d-b689c8be3fdd", 5},
   {253, "L1Cache106", "L1Cache106", "04638c41-779d-4d79-a3bc-69b642342b99", 5},
   {254, "L1Cache107", "L1Cache107", "86bb1e10-f542-4f9c-b0f3-8a1fc1caf5aa", 5},
   {255, "L1Cache108", "L1Cache108", "dab065f1-c8a2-4e03-823e-ad9591fdcf29", 5},
   {256, "L1Cache109", "L1Cache109", "cefea11c-d38d-4ddb-8ce1-f24d75799a7e", 5},
   {257, "L1Cache110", "L1Cache110", "1178f323-ea3e-41c3-905c-2a8442f3b4f6", 5},
   {258, "L1Cache111", "L1Cache111", "26bca320-d4e2-460a-9896-a5fb2a279ccf", 5},
   {259, "L1Cache112", "L1Cache112", "3f8fbb78-69b9-4e93-afcb-2a0f380c2013", 5},
   {260, "L1Cache113", "L1Cache113", "da9b2768-977e-4de8-bbd1-036260d79f93", 5},
   {261, "L1Cache114", "L1Cache114", "0eb1375c-25b4-47ff-b124-ba4eba95871a", 5},
   {262, "L1Cache115", "L1Cache115", "58be8181-92a3-4cec-ad46-30ea575830ad", 5},
   {263, "L1Cache116", "L1Cache116", "1a3918a7-1fc2-430f-82f2-9114e69586fb", 5},
   {264, "L1Cache117", "L1Cache117", "5206a8c9-3c75-485b-8e78-e3057cda1bb2", 5},
   {265, "L1Cache118", "L1Cache118", "fe39d1bc-b405-4a4d-99a5-3079c0cb6a71", 5},
   {266, "L1Cache119", "L1Cache119", "7580647f-8c47-4796-a7f6-8f6011aaabe8", 5},
   {267, "L1Cache120", "L1Cache120", "b7ae9004-efa6-4851-951c-e901b3228664", 5},
   {268, "L1Cache121", "L1Cache121", "77902327-49d2-4174-ba8c-94a796e54c72", 5},
   {269, "L1Cache122", "L1Cache122", "f4c597eb-8ac7-4138-8775-759d14e2cd40", 5},
   {270, "L1Cache123", "L1Cache123", "e9ee5eb7-90aa-4798-a586-79764c58a6ac", 5},
   {271, "L1Cache124", "L1Cache124", "a5438972-875a-4301-9b15-f4d16d9d106e", 5},
   {272, "L1Cache125", "L1Cache125", "9d7b58e1-a5fa-47fb-a446-1e03556fa59a", 5},
   {273, "L1Cache126", "L1Cache126", "7ce674af-6177-4d79-8bd4-dff2ef2fab24", 5},
   {274, "L1Cache127", "L1Cache127", "6dedd9cf-b928-4862-80b5-32a0a17cc238", 5},
   {275, "L1Cache128", "L1Cache128", "f9352d6f-8b0f-4df0-9e79-1bd75ed6c2b3", 5},
   {276, "L1Cache129", "L1Cache129", "6c5a3c61-b4cb-48d7-970f-13740c6fd02e", 5},
   {277, "L1Cache130", "L1Cache130", "a0ee28df-2030-4045-b858-d7153e151801", 5},
   {278, "L1Cache131", "L1Cache131", "6a5e1ad7-35fe-4877-a057-c029fdcbd1eb", 5},
   {279, "L1Cache132", "L1Cache132", "8c4700c6-ea20-4b8e-a74a-f42f46f9bac4", 5},
   {280, "L1Cache133", "L1Cache133", "e1fd9e53-181f-4a61-95a1-3612f36fdeef", 5},
   {281, "L1Cache134", "L1Cache134", "0f1d1caf-29f5-4ae3-8b3b-8a645752df97", 5},
   {282, "L1Cache135", "L1Cache135", "6eed11fb-4013-479b-94d3-9c4e084e82f1", 5},
   {283, "L1Cache136", "L1Cache136", "d08bf17e-d459-43d6-83fe-ba8ee4829cdc", 5},
   {284, "L1Cache137", "L1Cache137", "b3d01145-903d-49f7-9ed7-45ed893af630", 5},
   {285, "L1Cache138", "L1Cache138", "5abc1aeb-9795-4d41-8872-7d9c6bb83f46", 5},
   {286, "L1Cache139", "L1Cache139", "231f49f8-1312-4cf8-86a5-ecdeb9070b44", 5},
   {287, "L1Cache140", "L1Cache140", "231e99e6-e1ad-47b3-ba45-2ac2846202b6", 5},
   {288, "L1Cache141", "L1Cache141", "34ccdeff-29d0-4a12-8d2a-45d6ac39a2bf", 5},
   {289, "L1Cache142", "L1Cache142", "2e9e5b1f-3974-405c-a8a1-aeed17baca42", 5},
   {290, "L1Cache143", "L1Cache143", "7d8da90c-fd7c-482c-afed-007f8323285c", 5},
   {291, "L1Cache144", "L1Cache144", "ab19e5f0-333d-4787-a32d-83f2396b1dd9", 5},
   {292, "L1Cache145", "L1Cache145", "49fb217b-1f94-480f-9f7f-80350a8b3f05", 5},
   {293, "L1Cache146", "L1Cache146", "448d0663-b147-4471-8bd3-41a75af71caa", 5},
   {294, "L1Cache147", "L1Cache147", "b1dda4b7-b8aa-4db5-8e88-d09b47f092c0", 5},
   {295, "L1Cache148", "L1Cache148", "c2eb3ac8-1dd9-4a95-9723-f4bb3e1f9040", 5},
   {296, "L1Cache149", "L1Cache149", "1fc4fe4d-473a-42c1-a9d4-c68a23c1bc02", 5},
   {297, "L1Cache150", "L1Cache150", "cb3742b7-e01b-4759-a5cf-a473ffdc1bae", 5},
   {298, "L1Cache151", "L1Cache151", "e116bb6e-4a74-4d70-91ef-30162e83fa72", 5},
   {299, "L1Cache152", "L1Cache152", "d2731321-319c-4e1e-8cc2-70832ed45e85", 5},
   {300, "L1Cache153", "L1Cache153", "9b3e9938-36a7-45fa-a855-a1664cca7e7b", 7},
   {301, "L1Cache154", "L1Cache154", "6588bbbc-22b5-4387-8263-2de455505fe5", 7},
   {302, "L1Cache155", "L1Cache155", "916d2db4-8950-4577-b17a-91bae4439648", 7},
   {303, "L1Cache156", "L1Cache156", "60481905-7439-44f1-81b6-ef356e002f74", 7},
   {304, "L3Cache1", "L3Cache1", "e735a53a-442a-43e6-b5be-d1c89c017bf2", 19},
   {305, "L3Cache2", "L3Cache2", "fd307172-3c1e-432f-8347-014d0a93e2be", 19},
   {306, "L3Cache3", "L3Cache3", "44447e1a-90df-452e-b701-e38c034a4eca", 19},
   {307, "L3Cache4", "L3Cache4", "e37c49ce-822e-43c5-9875-6945c962305e", 19},
   {308, "L3Cache5", "L3Cache5", "45bb2f55-4b48-4d0d-882a-abfbac133ca4", 19},
   {309, "L3Cache6", "L3Cache6", "215b0c4c-5977-4f01-a4de-3c8f654e3573", 19},
   {310, "L3Cache7", "L3Cache7", "47f3839a-9fcb-4bc5-85ed-7096d712cda6", 19},
   {311, "L3Cache8", "L3Cache8", "84f32171-9963-413e-8f14-163a3e258342", 19},
   {312, "L3Cache9", "L3Cache9", "9e9237e0-0d36-4e0d-8413-1109670a1f0f", 19},
   {313, "L3Cache10", "L3Cache10", "156b77b5-f696-42be-ad63-13a8372d5d51", 19},
   {314, "L3Cache11", "L3Cache11", "fd98f311-2512-48f3-b0fe-464f34238811", 11},
   {315, "L3Cache12", "L3Cache12", "efee1ff5-333a-49f5-8093-7b7a6196cfce", 11},
   {316, "L3Cache13", "L3Cache13", "a979c83d-ccd1-4aea-8a3f-966aa9e5a4aa", 11},
   {317, "L3Cache14", "L3Cache14", "6c0c13ac-31ac-4875-a5bd-a2a0ee46dd29", 11},
   {318, "L3Cache15", "L3Cache15", "7c562d8e-e5ab-44c4-8d2d-76026e6d9ac1", 19},
   {319, "L3Cache16", "L3Cache16", "7eb61dda-7e60-40ed-aaae-603533cf941f", 19},
   {320, "L3Cache17", "L3Cache17", "07329ee0-625a-45bf-851c-a8d7b8694afb", 11},
   {321, "L3Cache18", "L3Cache18", "ee38be83-7e26-4c3d-83ce-4882411fba2a", 11},
   {322, "L3Cache19", "L3Cache19", "9c3213fc-98df-4619-b6ed-3dbfe01b76e7", 19},
   {323, "L3Cache20", "L3Cache20", "eeee50d3-45ec-4978-a359-c577c3c7ccdb", 19},
   {324, "L3Cache21", "L3Cache21", "955bae70-17de-4328-ac24-3f8f2c8e1f78", 19},
   {325, "L3Cache22", "L3Cache22", "a3076e23-85b3-4aae-bfa3-de0b0806fa54", 19},
   {326, "Memory1", "Memory1", "6b77c667-0ea4-4d77-9a2a-ae996fc127bc", 23},
   {327, "Memory2", "Memory2", "d96f021b-8a19-44df-8f52-68ed64096056", 8},
   {328, "Memory3", "Memory3", "1aefcfd0-08ce-4632-b634-2009d3303341", 10},
   {329, "Memory4", "Memory4", "d49bf819-990d-4638-a1f2-57943ad58d8d", 11},
   {330, "Memory5", "Memory5", "bd8af739-2f08-4384-823b-ea5fe198fee9", 11},
   {331, "Memory6", "Memory6", "b43a5fd8-3d74-46c4-9261-62c25070e559", 13},
   {332, "Memory7", "Memory7", "51e468d7-f95f-4b2a-bfeb-01986463e901", 6},
   {333, "Memory8", "Memory8", "08667e1d-ae1b-4370-bc59-2347bb0d7f8d", 4},
   {334, "Memory9", "Memory9", "b2462b2f-f73f-42d6-9b5e-46cae062d1c1", 4},
   {335, "Memory10", "Memory10", "15694e7b-c38d-4a65-a355-df93411ed0df", 4},
   {336, "Memory11", "Memory11", "84667f81-6441-46d7-844d-e13078a16811", 4},
   {337, "Memory12", "Memory12", "3ec5f9fe-1567-456a-bb0c-f3b026813bd7", 4},
   {338, "Memory13", "Memory13", "3ab47029-8b0b-4049-ac68-1ff07d0e7a6e", 4},
   {339, "Memory14", "Memory14", "8748eaa5-422c-4597-b4a1-519ccb6f4e95", 4},
   {340, "Rasterizer1", "Rasterizer1", "5050cadd-fc05-4183-b3dc-99f9ff5a0075", 12},
   {341, "Rasterizer2", "Rasterizer2", "57ce566e-b572-4434-981c-558a16bd62d3", 7},
   {342, "RayTracing1", "RayTracing1", "2db46c14-6718-46e3-a9a4-b2ba4aa10a3a", 11},
   {343, "RayTracing2", "RayTracing2", "97513a9f-a2b6-4766-a2c7-530ae3271f9d", 11},
   {344, "RayTracing3", "RayTracing3", "9ed83fc5-a773-479f-9cf4-146f2aca4e48", 11},
   {345, "RayTracing4", "RayTracing4", "5564a1fd-d09e-46bd-8f4d-50a38ca7eb32", 11},
   {346, "RayTracing5", "RayTracing5", "d345e009-3b67-4991-89f8-7d57749f8455", 11},
   {347, "RayTracing6", "RayTracing6", "08c76b7d-54fd-4dd2-8d7b-e84a91850b26", 11},
   {348, "RayTracing7", "RayTracing7", "db089729-1516-43ef-b2ab-c2170bbefa69", 11},
   {349, "RayTracing8", "RayTracing8", "080a531d-76e8-44b4-b17e-6c3557d01be7", 11},
   {350, "RayTracing9", "RayTracing9", "8edc7efe-7966-49b1-b318-49de98d12bc7", 11},
   {351, "RayTracing10", "RayTracing10", "98044ed5-0502-4b10-b288-db406e6c7345", 11},
   {352, "RayTracing11", "RayTracing11", "f15f0972-5362-4c24-a379-7d4da15a9cdb", 11},
   {353, "RayTracing12", "RayTracing12", "f9ceae49-ee15-4483-8033-5bcbc66c962e", 11},
   {354, "RayTracing13", "RayTracing13", "61aa5615-f570-4915-a9af-6c9ab3b52719", 11},
   {355, "RayTracing14", "RayTracing14", "638c0798-61d0-4943-b160-87b8095d87a3", 11},
   {356, "RayTracing15", "RayTracing15", "20c09ffa-66e3-45a8-8429-acdfb972e75b", 11},
   {357, "RayTracing16", "RayTracing16", "ea6550e2-b1cd-43d9-9f45-79146292d692", 11},
   {358, "RayTracing17", "RayTracing17", "d10100fb-ac64-42a1-a418-b03e112ba033", 6},
   {359, "RayTracing18", "RayTracing18", "f140f11f-5b0e-434d-ae88-cf1acd37ab49", 6},
   {360, "RayTracing19", "RayTracing19", "011f9af3-43c4-45ac-b584-defd44cd442c", 6},
   {361, "RayTracing20", "RayTracing20", "fd6ea82c-5618-4a96-b4eb-b7d63f72432f", 6},
   {362, "RayTracing21", "RayTracing21", "cc205019-d6e9-4570-83f7-596dee6615a2", 6},
   {363, "RayTracing22", "RayTracing22", "14a7e762-a069-46e6-8c2e-6555813c3047", 6},
   {364, "RayTracing23", "RayTracing23", "ce74158a-e893-45a0-acd8-32ff5ac3e64c", 6},
   {365, "RayTracing24", "RayTracing24", "cdbdfbe1-d554-4ec9-9eb0-8a03b5ab8e01", 6},
   {366, "RayTracing25", "RayTracing25", "ff175695-a7d9-4623-9bf2-69b0bd950f3d", 6},
   {367, "RayTracing26", "RayTracing26", "b091df5b-4f20-4c91-a3d5-d2b376810ec2", 6},
   {368, "RayTracing27", "RayTracing27", "54634c6d-3ef3-4cd8-b80d-9642867ff9de", 6},
   {369, "RayTracing28", "RayTracing28", "284d68a1-6924-4746-8ac1-8e94a116be75", 6},
   {370, "RayTracing29", "RayTracing29", "8129227a-30cf-40cc-85ea-95614a31975a", 6},
   {371, "RayTracing30", "RayTracing30", "4de4fb3e-bd28-4e5a-8fd8-01ca378184ce", 6},
   {372, "RayTracing31", "RayTracing31", "5acdb2be-3918-4eed-9bc5-f272bc175a3f", 6},
   {373, "RayTracing32", "RayTracing32", "10125720-3004-4838-8a03-24fff2d9fb06", 6},
   {374, "RayTracing33", "RayTracing33", "b1e299f2-35c3-4954-8cce-4fd1dd2491db", 5},
   {375, "RayTracing34", "RayTracing34", "bf47e090-9786-47b2-bf6d-746b7970001e", 5},
   {376, "RayTracing35", "RayTracing35", "df706146-44af-46d0-9ce4-0af556b009e3", 5},
   {377, "RayTracing36", "RayTracing36", "d1e152cd-ef8e-48c0-b63c-421e17083a0a", 5},
   {378, "RayTracing37", "RayTracing37", "e5cdc5f8-81f8-442c-a0c2-b94621efc7be", 5},
   {379, "RayTracing38", "RayTracing38", "6604e545-3a89-4f6e-a697-65b1f5bcb306", 5},
   {380, "RayTracing39", "RayTracing39", "3b7d7a01-6242-4544-b68b-54eb4b2f59d7", 5},
   {381, "RayTracing40", "RayTracing40", "d7617e5d-23ae-482f-95fe-ae8615cf9172", 5},
   {382, "RayTracing41", "RayTracing41", "f8410bd7-acba-4fd2-a2f4-9bec43057129", 5},
   {383, "RayTracing42", "RayTracing42", "c7cf55e8-7633-424a-a524-78c46698b5b3", 5},
   {384, "RayTracing43", "RayTracing43", "5f5c6ff1-c38b-4b0a-bba9-187d65965cbd", 5},
   {385, "RayTracing44", "RayTracing44", "eeb417cc-d7ff-4713-92c8-dac7f5cf865d", 5},
   {386, "RayTracing45", "RayTracing45", "e7b14d21-de4f-46e5-9be9-619f8d0cac25", 5},
   {387, "RayTracing46", "RayTracing46", "243b4356-4036-42c6-bec9-40c9f2c15bb0", 5},
   {388, "RayTracing47", "RayTracing47", "c1961a4a-56fa-4693-88f8-24c7c58f37fb", 5},
   {389, "RayTracing48", "RayTracing48", "0c4634e5-207a-4f8d-afd0-b7ee705e9a1c", 5},
   {390, "RayTracing49", "RayTracing49", "3983a842-c461-43e4-86be-43f74d1fc1fc", 7},
   {391, "RayTracing50", "RayTracing50", "8da1e755-69e8-4c30-9d55-317dbd8c843b", 7},
   {392, "RayTracing51", "RayTracing51", "95175ccf-d7f5-47cd-aa92-3598fc431169", 7},
   {393, "RayTracing52", "RayTracing52", "d2d43104-87a6-4fe2-9979-5469dd33f9fd", 7},
   {394, "RayTracing53", "RayTracing53", "a51b5ede-d663-45a2-8ce1-f19dc664a936", 7},
   {395, "RayTracing54", "RayTracing54", "25676609-7d64-47ca-b92c-9128a9907f65", 7},
   {396, "RayTracing55", "RayTracing55", "1edc6759-9642-442c-9aa6-850ca7715097", 7},
   {397, "RayTracing56", "RayTracing56", "ecf6d5e1-928c-49dc-868b-89893073c183", 7},
   {398, "RayTracing57", "RayTracing57", "f8998902-7ceb-46ca-a62b-881dca4ff1f6", 7},
   {399, "RayTracing58", "RayTracing58", "b7b90bb9-b0b5-428d-a175-d9c89ecd35d1", 7},
   {400, "RayTracing59", "RayTracing59", "f7cd6361-0226-4e03-8856-cf375bd1264d", 7},
   {401, "RayTracing60", "RayTracing60", "945822ee-5469-4db5-b86e-c5f5255ac9fe", 7},
   {402, "RayTracing61", "RayTracing61", "8cd0af0d-1298-4414-aa94-5e13b6083af2", 7},
   {403, "RayTracing62", "RayTracing62", "bb7ccc48-ff70-4ec5-a35d-9b77ca79034a", 7},
   {404, "RayTracing63", "RayTracing63", "f4c111b5-6f5f-4109-9887-0968ddb7901e", 7},
   {405, "RayTracing64", "RayTracing64", "dd2c9174-67a1-4114-a71e-921548e9a033", 7},
   {406, "RayTracing65", "RayTracing65", "1a5ef45d-9d6c-4cde-804f-bdd054d2527a", 7},
   {407, "RayTracing66", "RayTracing66", "fa54a0b0-a5d0-4423-97c3-37cc477cbcca", 7},
   {408, "RayTracing67", "RayTracing67", "1efaa5e7-98d8-4752-8111-3b293d46b884", 7},
   {409, "RayTracing68", "RayTracing68", "046afd23-c347-4139-9768-ced28fb81d81", 7},
   {410, "RayTracing69", "RayTracing69", "7b00995c-f689-4a8a-862d-6391ffa9ceee", 7},
   {411, "RayTracing70", "RayTracing70", "981e8cee-e786-42de-9ca0-2ffbf6eb4ed1", 7},
   {412, "RayTracing71", "RayTracing71", "b02dcfab-bb8d-4327-ae9f-677412a38645", 7},
   {413, "RayTracing72", "RayTracing72", "87ae14d2-1266-4939-a094-0b69e0b7f171", 7},
   {414, "RayTracing73", "RayTracing73", "e561fce8-e7a3-44f6-950d-96e2c7e621e3", 7},
   {415, "RayTracing74", "RayTracing74", "f396f14f-c1f5-4f46-839a-ac7f00810d4b", 7},
   {416, "RayTracing75", "RayTracing75", "028f9e23-485e-4124-b061-6448a3a5b676", 7},
   {417, "RayTracing76", "RayTracing76", "57b2791d-0a96-42a3-8e1b-5692658c4f87", 7},
   {418, "RayTracing77", "RayTracing77", "a2ff8f41-89ef-4e9a-a7f0-31412cff350d", 11},
   {419, "RayTracing78", "RayTracing78", "c9ed79c3-88ef-415b-8d59-a4da69888f66", 11},
   {420, "Sampler1", "Sampler1", "97b017f6-f65c-4a0c-8078-7a1cb65157f0", 7},
   {421, "Sampler2", "Sampler2", "62f6959a-fdae-4cdf-b50e-e818f96d3fa5", 7},
   {422, "Sampler3", "Sampler3", "ec2a8d38-54ef-4090-99de-4e2cc5a1892f", 7},
   {423, "Sampler4", "Sampler4", "2a10d977-d656-464c-91a0-303aff97e4af", 7},
   {424, "Sampler5", "Sampler5", "51dcfdcf-ea8c-4963-ab0b-72013e72e433", 19},
   {425, "Sampler6", "Sampler6", "8203850e-45ae-4f59-81be-45f721f5406a", 11},
   {426, "Sampler7", "Sampler7", "3e6e7ddd-572c-4628-94a2-b8a8385fc7b0", 11},
   {427, "Sampler8", "Sampler8", "5683991d-228c-41e5-812b-98bc82e244b2", 11},
   {428, "Sampler9", "Sampler9", "2c897818-565a-4753-a1f6-8f81529b2447", 11},
   {429, "Sampler10", "Sampler10", "f74b6a50-22da-4c0e-b621-c0627525e511", 19},
   {430, "Sampler11", "Sampler11", "6edeb7d7-a21c-4d06-bd66-dd804480f1f1", 19},
   {431, "ThreadDispatcher1", "ThreadDispatcher1", "7d691d4b-febf-415b-8d1b-1d623e936c19", 6},
   {432, "ThreadDispatcher2", "ThreadDispatcher2", "04737515-c210-40b6-90b0-2ad6ce51ff72", 6},
   {433, "ThreadDispatcher3", "ThreadDispatcher3", "6215b3ed-0c9a-4171-b8bc-035be8e8b140", 6},
   {434, "ThreadDispatcher4", "ThreadDispatcher4", "cf7b0026-fbed-4f29-ab6a-0f6acbea337b", 6},
   {435, "ThreadDispatcher5", "ThreadDispatcher5", "9fcfbc28-caaf-44ea-84a5-f1c5c2341b2a", 6},
   {436, "ThreadDispatcher6", "ThreadDispatcher6", "c0af81b4-8172-4e9c-8da2-5051e5817de6", 6},
   {437, "ThreadDispatcher7", "ThreadDispatcher7", "74538036-2ddc-486d-914c-ffe5d3ce6cfb", 6},
   {438, "ThreadDispatcher8", "ThreadDispatcher8", "558bd2fd-a7f4-41e5-9ef6-1d529263bcd2", 6},
   {439, "ThreadDispatcher9", "ThreadDispatcher9", "ac68b4c3-f63a-4dd8-855e-d3fd781a8bde", 6},
   {440, "ThreadDispatcher10", "ThreadDispatcher10", "b969747f-2450-4725-899f-5d0701930ea7", 6},
   {441, "ThreadDispatcher11", "ThreadDispatcher11", "b2e80bd3-d852-4c07-86e0-520c90236acf", 6},
   {442, "ThreadDispatcher12", "ThreadDispatcher12", "5622d707-7646-48bc-90e0-af17a55ab1c7", 6},
   {443, "ThreadDispatcher13", "ThreadDispatcher13", "6149c8e0-84f6-4643-ac19-0f5b5a8fa830", 6},
   {444, "ThreadDispatcher14", "ThreadDispatcher14", "3ad2842e-a192-4cb9-aca4-c3dfa9238070", 6},
   {445, "ThreadDispatcher15", "ThreadDispatcher15", "a8b90aef-99fa-443f-8e74-06489d14a031", 6},
   {446, "ThreadDispatcher16", "ThreadDispatcher16", "3c5182e0-c1f6-4e9a-b5a6-752052f23389", 6},
   {447, "ThreadDispatcher17", "ThreadDispatcher17", "72a4eaf8-b31d-4749-85e9-d6670ecfda25", 6},
   {448, "ThreadDispatcher18", "ThreadDispatcher18", "2b0b4fde-719b-49de-a309-aeb1f96e2f6b", 6},
   {449, "ThreadDispatcher19", "ThreadDispatcher19", "d25f6c66-eb80-49f5-ba95-74e5bbeffba8", 6},
   {450, "ThreadDispatcher20", "ThreadDispatcher20", "9decfc7a-90a5-4e0c-8f20-be21a3e00e2b", 6},
   {451, "ThreadDispatcher21", "ThreadDispatcher21", "f2099f1b-7280-4175-b2a9-a373b7039027", 6},
   {452, "ThreadDispatcher22", "ThreadDispatcher22", "1be88735-2a46-4564-84f3-0c832cd05571", 6},
   {453, "ThreadDispatcher23", "ThreadDispatcher23", "71d12693-64c0-4da1-8f5e-fdaf00bcf83e", 6},
   {454, "ThreadDispatcher24", "ThreadDispatcher24", "6ad141b6-faae-40da-bdf4-02247ec1121c", 6},
   {455, "ThreadDispatcher25", "ThreadDispatcher25", "74433d30-ffa1-410d-8c87-7cee0acfe4ea", 6},
   {456, "ThreadDispatcher26", "ThreadDispatcher26", "5ba834b3-4603-4c43-94da-6e1bacf9500a", 6},
   {457, "ThreadDispatcher27", "ThreadDispatcher27", "dcfd59c3-e7b0-402e-a656-ca2a2f2d95dd", 6},
   {458, "ThreadDispatcher28", "ThreadDispatcher28", "f4a8f90b-7b27-40e1-9015-6b2b3c60920a", 6},
   {459, "ThreadDispatcher29", "ThreadDispatcher29", "e3476c20-6530-4dfe-bbcd-f98065ce0702", 6},
   {460, "ThreadDispatcher30", "ThreadDispatcher30", "235cf07d-fa5f-48bf-8906-f089284a77c0", 6},
   {461, "ThreadDispatcher31", "ThreadDispatcher31", "60f202e0-3078-4cee-bb6c-7b579827b501", 6},
   {462, "ThreadDispatcher32", "ThreadDispatcher32", "68400a0d-dffd-4787-a1f3-7385e2f2f39a", 6},
   {463, "ThreadDispatcher33", "ThreadDispatcher33", "c0fb4de2-f14e-4576-b7b4-b564a6d1eccf", 19},
   {464, "ThreadDispatcher34", "ThreadDispatcher34", "ebaac92d-ede4-44be-b0d8-d3a292f1c696", 19},
   {465, "ThreadDispatcher35", "ThreadDispatcher35", "310c4352-616a-4995-a8ca-dc1b0b4083e2", 19},
   {466, "ThreadDispatcher36", "ThreadDispatcher36", "70244132-9e7c-42e1-ad19-14b16fd415ac", 19},
   {467, "ThreadDispatcher37", "ThreadDispatcher37", "c7d9ebf5-268e-4377-852d-0dd8eb89151f", 19},
   {468, "ThreadDispatcher38", "ThreadDispatcher38", "b7b02568-d2ce-40b8-bcbb-4ecc07ff731e", 19},
   {469, "ThreadDispatcher39", "ThreadDispatcher39", "af83fc4d-719e-460b-8cac-d315583f63a7", 11},
   {470, "ThreadDispatcher40", "ThreadDispatcher40", "3d539f37-55b5-4473-9b4c-2f7d704c0d3b", 11},
   {471, "ThreadDispatcher41", "ThreadDispatcher41", "c6251684-6ce6-462f-807c-657b84a2234f", 6},
   {472, "ThreadDispatcher42", "ThreadDispatcher42", "55cbe93c-e003-445a-95ca-478e9b8b9b51", 6},
   {473, "ThreadDispatcher43", "ThreadDispatcher43", "9c9204e8-e9e6-4b93-975e-2fc874b22d9c", 6},
   {474, "ThreadDispatcher44", "ThreadDispatcher44", "ea77a8e8-375a-46a7-a4cb-b0a40f3ff83a", 6},
   {475, "ThreadDispatcher45", "ThreadDispatcher45", "22202c50-f46b-4a14-aab6-15d079655616", 6},
   {476, "ThreadDispatcher46", "ThreadDispatcher46", "4d77eb41-a74f-4e76-a0ac-66a63d2ad7c6", 4},
   {477, "URB1", "URB1", "f02fbce6-28cf-42d5-a07d-6a5c07e3baf6", 6},
   {478, "URB2", "URB2", "1f749c36-964c-40d3-ac0f-3b8e24d4149b", 6},
   {479, "URB3", "URB3", "b7679a40-d48d-4994-8342-6277a37840ce", 6},
   {480, "URB4", "URB4", "23924e32-c593-4b9f-905b-908c380fb0b9", 6},
   {481, "VectorEngine1", "VectorEngine1", "30376d17-f01b-44cb-b41e-43a606fe4e0d", 10},
   {482, "VectorEngine2", "VectorEngine2", "cbc51aeb-65c2-4bb6-8fb5-40a47800bf28", 10},
   {483, "VectorEngine3", "VectorEngine3", "48620eda-41d2-4684-b4da-0140d1cdc8ba", 10},
   {484, "VectorEngine4", "VectorEngine4", "4f2d3240-5242-48d7-8f25-1064a7044c01", 10},
   {485, "VectorEngine5", "VectorEngine5", "510e005b-5631-437d-b898-17d89b9df71d", 10},
   {486, "VectorEngine6", "VectorEngine6", "c063d6a9-6cb2-449f-8799-322c31d6eb0d", 10},
   {487, "VectorEngine7", "VectorEngine7", "fbfb8b12-d3b3-469d-ae93-c026b05b2107", 10},
   {488, "VectorEngine8", "VectorEngine8", "2705f48c-206f-43e8-bde7-110fbfb0facd", 10},
   {489, "VectorEngine9", "VectorEngine9", "85cb3e85-43ab-4e7f-8962-ff5e203b079f", 10},
   {490, "VectorEngine10", "VectorEngine10", "b2c23ce7-cfd8-45c8-bde6-b5d7c248b5b3", 10},
   {491, "VectorEngine11", "VectorEngine11", "567eef44-e37e-48d9-8f4d-fe2634110051", 10},
   {492, "VectorEngine12", "VectorEngine12", "d68e64a7-2ddb-4c33-a5d0-a0ff9de398f9", 10},
   {493, "VectorEngine13", "VectorEngine13", "5123cfe9-f7b0-41ee-a2f2-6e5801ac55f6", 10},
   {494, "VectorEngine14", "VectorEngine14", "f7b22238-61e9-4c17-a211-90f5feb9dd31", 10},
   {495, "VectorEngine15", "VectorEngine15", "27f15518-fd8e-48ac-8fa8-f844a09a9cf3", 10},
   {496, "VectorEngine16", "VectorEngine16", "75bcab1e-545a-41a4-8437-70d37569f798", 10},
   {497, "VectorEngine17", "VectorEngine17", "5f1c4a7a-d5ab-45ad-a4fc-1e64a66839db", 19},
   {498, "VectorEngine18", "VectorEngine18", "c3522b36-01a6-4b3d-b95f-414dbc013ba6", 19},
   {499, "VectorEngine19", "VectorEngine19", "3e973327-7b3f-4168-afd9-b244050e9ce7", 19},
   {500, "VectorEngine20", "VectorEngine20", "71d2d15b-f26c-4978-908a-f60275fa3562", 19},
   {501, "VectorEngine21", "VectorEngine21", "83cf4cf3-b666-44df-8702-7fc3e907164a", 19},
   {502, "VectorEngine22", "VectorEngine22", "c6b408ba-0479-40cb-8326-0fb1d709a261", 19},
   {503, "VectorEngine23", "VectorEngine23", "1f43061b-db78-405a-9246-6df8ff0592f4", 19},
   {504, "VectorEngine24", "VectorEngine24", "7aa880f9-6185-4b35-9d71-45cd71099d1c", 19},
   {505, "VectorEngine25", "VectorEngine25", "35c22c75-f1bd-4740-854b-b7248e45bb84", 7},
   {506, "VectorEngine26", "VectorEngine26", "208fe223-385c-4961-b2e7-cb44f3612b79", 7},
   {507, "VectorEngine27", "VectorEngine27", "b72101b8-7ef1-4bd1-ac6f-5e9ac5d098d6", 7},
   {508, "VectorEngine28", "VectorEngine28", "fdd412a9-274d-46ab-a27f-f3e107321d24", 7},
   {509, "VectorEngine29", "VectorEngine29", "233317d4-03cf-4497-bb57-f9690bc057f4", 6},
   {510, "VectorEngine30", "VectorEngine30", "c11f8f0b-35fc-45de-b8d9-06664fa2b65c", 6},
   {511, "VectorEngine31", "VectorEngine31", "413fc3f3-9886-46d6-ab81-8cd6537f20e3", 6},
   {512, "VectorEngine32", "VectorEngine32", "fc0b9614-6c1b-4e90-976c-41dab7ef47aa", 6},
   {513, "VectorEngine33", "VectorEngine33", "fc0d31b8-0d2d-4674-943a-3b2929dd7053", 6},
   {514, "VectorEngine34", "VectorEngine34", "0b91a434-3d1a-44b4-aeb8-c0fe350f4ef0", 4},
   {515, "VectorEngine35", "VectorEngine35", "bf1e00b6-18c0-409e-8d2c-8105be297da4", 23},
   {516, "VectorEngine36", "VectorEngine36", "bbb25709-1345-473f-8233-6df9075eacda", 27},
   {517, "VectorEngine37", "VectorEngine37", "fc1c6f5b-60ad-48c8-b0b7-ed9328548c7a", 21},
   {518, "VectorEngine38", "VectorEngine38", "39a71cf8-2d00-49f4-b8fb-38da2b23da30", 23},
   {519, "VectorEngine39", "VectorEngine39", "d538856d-b249-46ab-b850-9058093d45d6", 27},
   {520, "VectorEngine40", "VectorEngine40", "7392b735-c76c-4e4d-b936-8ec5fc8877e6", 23},
   {521, "VectorEngine41", "VectorEngine41", "02d21db0-db5d-4eae-9ffa-8fa1603ec8f2", 17},
};

using p25_topology = catalogue_kit::topology;

// The fields are slice bits, stride and subslice bytes, in that order. At stride 1 each slice owns
// one byte, so slice n is byte n, and with each bit set no topology test can drop a counter. The
// byte vector is filled to its greatest length so that a read for any core in the catalogue finds
// a set bit. Tests that need one core missing copy this object and clear a bit in the copy.
const p25_topology every_bit = {0xff, 1, std::vector<uint8_t>(KORVA_MAX_SUBSLICE_MASK_BYTES, 0xff)};

using catalogue_kit::counter;
using catalogue_kit::flattened;
using catalogue_kit::snapshot;

// The catalogue registered on a platform-25 device of the topology, with the configuration's
// slice mask (0: no kernel descriptor filled it) and EU count.
class p25_registration : public catalogue_kit::registration {
 public:
   // The device is built from the topology first and the sets are then registered against it, so
   // which counters exist is settled once this constructor returns; another topology needs another
   // object. The slice mask is handed over separately from the device's own slice bits, which lets
   // a test make the two disagree and see which one a set follows. The EU count defaults to 0,
   // enough for tests that look at layout alone, while tests that read utilisation values pass 64.
   p25_registration(const p25_topology &t, uint64_t sys_slices, uint64_t eus = 0)
      : registration(catalogue_kit::device(25, t), sys_slices, eus, korva_perf_register_platform25_sets, "p25")
   {
   }
};

// For float counters only: the reader is taken through the f32 member of read_fn, and a counter
// whose data_type is the 64-bit kind has its reader in the u64 member instead. The caller is
// expected to have checked that the counter exists, since c is dereferenced at once.
float read_float(const p25_registration &r, const korva_perf_query_info *q, const korva_perf_query_counter *c,
                 const snapshot &s)
{
   // The configuration goes along with the set and the slots because an equation can draw on more
   // than the snapshot: the EU count, the timestamp frequency and the slice count all change
   // results in the tests below. The set is needed to find where its A, B and C counters begin in
   // the slots.
   return c->read_fn.f32(r.perf, q, s.slots);
}

// Checks the table against the registered catalogue by two separate roads, by index and by GUID.
// Each row must give the same set on both, with its texts, its room and its opening counters, so a
// swap of two GUIDs or two positions can't cancel out.
TEST(Platform25Catalogue, SetsInOrderUnderTheirGuids)
{
   // Each topology source is at its maximum here, which is what makes the later comparison of
   // counter_count with the full room meaningful. On any smaller device a set with conditional
   // counters would stop short of its capacity.
   p25_registration r(every_bit, ~0ull, 64);
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P25));
   // An ASSERT and not an EXPECT, because the loop below uses the table's length as the bound for
   // indexes into the registered catalogue. With the counts known to agree, neither side is
   // indexed past its end.
   ASSERT_EQ(korva_perf_generated_catalogue_set_count(r.index), int(std::size(p25_sets)));
   // The whole catalogue, each set at its position (Memory8 to Memory14 333rd to 339th), each
   // GUID finding its own set; no name begins with "Ext", so no set waits on the extended ones.
   ASSERT_EQ(std::size(p25_sets), 521u);
   // The size of the GUID table is compared on its own, since the index-based count above says
   // nothing about the lookup table. 521 entries for 521 sets means that each set has an entry of
   // its own there.
   EXPECT_EQ(r.perf->sets_by_guid->entries, 521u);
   // One pass over the table does all per-set checks, with the symbol streamed into each message.
   // Most checks are EXPECTs, so one wrong text doesn't hide the remaining rows; the ASSERTs guard
   // the pointer and the counter indexes used after them.
   for (size_t i = 0; i < std::size(p25_sets); i++) {
      const p25_set &s = p25_sets[i];
      // Ties the written position to the actual place in the array: the row at index 0 must say 1
      // and the row at index 520 must say 521. Without this line a mistyped position would go
      // unnoticed here and could move a set across the 514 boundary used further down.
      EXPECT_EQ(s.position, int(i) + 1) << s.symbol;
      // strncmp returns 0 on a match, so a value other than 0 is the wanted result. The display
      // name is tested, not the symbol, and only its first three characters count.
      EXPECT_NE(strncmp(s.name, "Ext", 3), 0) << s.symbol;
      // This goes by index and proves the order. The lookup two lines down goes by GUID and proves
      // that the GUID leads to the set with the expected symbol; either check alone would miss a
      // case in which the list is right and the table wrong, or the reverse.
      EXPECT_STREQ(korva_perf_generated_catalogue_set_guid(r.index, int(i)), s.guid) << s.symbol;
      const korva_perf_query_info *q = r.by_guid(s.guid);
      // Must end the test on a null result, as every following line of the loop body reads through
      // q. EXPECT would record the failure and then crash on the next line.
      ASSERT_TRUE(q) << s.symbol;
      EXPECT_STREQ(q->symbol, s.symbol);
      EXPECT_STREQ(q->name, s.name);
      EXPECT_STREQ(q->guid, s.guid);
      // Capacity is what was set aside for the set, and the count on the next line is what was
      // filled. They are compared with the same number here, but only the count moves with the
      // topology; ZqCoreSetsWithoutCores checks that capacity keeps this value when just three
      // counters are present.
      EXPECT_EQ(q->counter_capacity, s.room) << s.symbol;
      EXPECT_EQ(q->counter_count, s.room) << s.symbol << ": full with every bit set";
      // The common opening, which the geometry sets do without.
      ASSERT_GE(q->counter_count, 3);
      // strncmp is 0 for Geometry1 to Geometry5, and those are skipped because their first three
      // counters are not the common ones. Their clock counter stands elsewhere: at offset 96 in a
      // full Geometry5, for example, after the slice counters. GeometrySetsHaveNoTime covers them
      // instead.
      if (!strncmp(s.symbol, "Geometry", 8))
         continue;
      // The order in this array is the order of the counters in the set, as the loop compares by
      // index. These three are also the ones left over when a set's conditional counters are all
      // absent, which is why the value 3 recurs as the minimum count throughout the tests.
      const char *opening[] = {"GpuTime", "GpuCoreClocks", "AvgGpuCoreFrequency"};
      for (int j = 0; j < 3; j++) {
         EXPECT_STREQ(q->counters[j].symbol, opening[j]) << s.symbol;
         // The opening takes three slots of eight bytes at 0, 8 and 16, so a set's own counters
         // begin at 24 at the earliest. That explains the data size of 24 expected wherever a set
         // holds nothing but the opening.
         EXPECT_EQ(q->counters[j].result_offset, uint32_t(8 * j)) << s.symbol;
      }
      // The result is a bit mask, and only the GUID bit is looked at. Other placeholder bits would
      // pass this line, so it says that the GUID is a real one and nothing about the rest of the
      // set.
      EXPECT_EQ(korva_perf_set_placeholders(q) & KORVA_PERF_PLACEHOLDER_GUID, 0u) << s.symbol;
   }
   // The three sets without a multiplexer list leave it null; every set has a boolean list.
   for (const char *symbol : {"ComputeBasic", "AsyncCompute", "QvuActivity1"}) {
      // Pointer and count are checked as a pair: code that walks a list relies on the count, while
      // code that asks whether there is a list may rely on the pointer. A null list with a count
      // other than 0 would be read through null.
      EXPECT_EQ(r.set(symbol)->mux_reg_list, nullptr) << symbol;
      EXPECT_EQ(r.set(symbol)->mux_reg_count, 0u) << symbol;
   }
   // TestOa is the mirror image of the three sets above: it lacks the flexible list and has a
   // boolean one. Its entry count, and the multiplexer count of GpuBusyness after it, are fixed
   // numbers, so a register lost or added in a list is noticed even though the values aren't
   // compared here.
   EXPECT_EQ(r.set("TestOa")->flex_reg_list, nullptr);
   EXPECT_EQ(r.set("TestOa")->boolean_reg_count, 24u);
   EXPECT_EQ(r.set("GpuBusyness")->mux_reg_count, 70u);
}

// The counters present and the data size for each topology, with one counter that must be at its
// offset (or absent: -1).
struct topology_case {
   // Holds both device-side sources at once: the slice bits and the subslice bytes with their
   // stride. Rows often set one and leave the other at 0 or at all ones, to show that the probed
   // set doesn't look at it.
   p25_topology device;
   // The configuration's own slice mask, independent of the device's slice bits above. Only some
   // sets follow it, such as ColorPipe1 and the L3-cache sets; rows for other sets give it 0 while
   // the device has slices, or all ones while the device has none, to prove that it has no
   // influence.
   uint64_t sys_slices;
   const char *set;
   // The total in the set, not only the conditional ones. For sets with the common opening, 3
   // therefore means that none of the set's own counters is present; a geometry set can go down to
   // 1, its clock counter.
   int counters;
   // Where the last present counter ends, not the sum of the counters' sizes, since an absent
   // counter leaves its place empty. Dataport32 with core 1 alone shows it: four counters, the 24
   // opening bytes, an unused 8-byte place at 24, then a float at 32, which gives 36.
   uint32_t size;
   const char *probe;
   // Signed, so that -1 can stand for absence; 0 can't be used for that, being a real offset
   // (GpuCoreClocks in Geometry2). The test casts it to unsigned only after the negative case has
   // been handled.
   int offset;
};

// Each row is topology {slices, stride, bytes}, configuration mask, set, count, size, probe,
// offset. A subslice bit is found at byte slice x stride: for TDL4, core 1 of slice 3 is bit 1
// (0x02) of byte 3 at stride 1 and of byte 6 at stride 2, and both rows expect 9 counters in 68
// bytes. The row with byte 3 at stride 2 expects the core to be absent. Rows in such pairs belong
// together; changing one alone loses the contrast that proves which bit is read.
const topology_case topology_cases[] = {
   // RenderBasic's four sampler counters follow subslice 0 of slice 2: byte 2 at stride 1 ...
   {{0x3c, 1, {0, 0, 0x01}}, 0xff, "RenderBasic", 40, 264, "SamplerBottleneck", 260},
   {{0x3c, 1, {0, 0, 0x0e, 0xff}}, 0xff, "RenderBasic", 36, 248, "Sampler20Busy", -1},
   // ... byte 4 at stride 2, whatever byte 2 (slice 1's second byte) holds
   {{0x3c, 2, {0, 0, 0, 0, 0x01}}, 0xff, "RenderBasic", 40, 264, "Sampler20Bottleneck", 256},
   {{0x3c, 2, {0xff, 0xff, 0xff, 0xff, 0xfe}}, 0xff, "RenderBasic", 36, 248, "SamplersBusy", -1},
   // without a kernel descriptor the configuration's slice mask is 0; the device still counts
   {{0x04, 1, {0, 0, 0x01}}, 0, "RenderBasic", 40, 264, "Sampler20Busy", 248},
   {{0, 0, {}}, 0, "RenderBasic", 36, 248, "RasterizedPixels", 120},
   // the other basic sets have no test; their gaps
   {{0, 0, {}}, 0, "ComputeBasic", 27, 168, "SamplerTexels", 96},
   {{0, 0, {}}, 0, "ComputeBasic", 27, 168, "QvuAvgIpcRate", 68},
   {{0, 0, {}}, 0, "AsyncCompute", 23, 132, "VsThreads", 32},
   {{0, 0, {}}, 0, "QvuActivity1", 20, 120, "CsSendActive", 116},
   {{0, 0, {}}, 0, "GpuBusyness", 23, 128, "VsThreads", 40},
   {{0, 0, {}}, 0, "TestOa", 13, 104, "Counter9", 96},
   // Sampler_1 follows the cores of slices 2 and 3, each counter on its own, never the
   // configuration's mask
   {{0x3c, 1, {0, 0, 0x0f, 0x0f}}, 0, "Sampler_1", 20, 92, "Sampler33OutputReady", 88},
   {{0x3c, 1, {0, 0, 0x0f, 0x00}}, ~0ull, "Sampler_1", 12, 76, "Sampler23OutputReady", 72},
   {{0x3c, 1, {0xff, 0xff, 0, 0, 0xff, 0xff}}, ~0ull, "Sampler_1", 4, 28, "GpuBusy", 24},
   {{0x3c, 1, {0, 0, 0x0d, 0x0f}}, 0, "Sampler_1", 18, 92, "Sampler21InputAvailable", -1},
   {{0x3c, 1, {0, 0, 0x0d, 0x0f}}, 0, "Sampler_1", 18, 92, "Sampler21OutputReady", -1},
   {{0x3c, 1, {0, 0, 0x0d, 0x0f}}, 0, "Sampler_1", 18, 92, "Sampler22InputAvailable", 36},
   {{0x3c, 2, {0, 0, 0, 0, 0x0f, 0, 0x0f}}, 0, "Sampler_1", 20, 92, "Sampler30InputAvailable", 44},
   // ... Sampler_2 those of slices 4 and 5
   {{0x3c, 1, {0, 0, 0, 0, 0x0f, 0x0f}}, 0, "Sampler_2", 20, 92, "Sampler53OutputReady", 88},
   {{0x3c, 1, {0, 0, 0x0f, 0x0f, 0x01, 0}}, 0, "Sampler_2", 6, 64, "Sampler40OutputReady", 60},
   // HDCAndSF1 and HDCAndSF3 on the cores of their slices
   {{0x3c, 1, {0, 0, 0x0f, 0x0f}}, 0, "HDCAndSF1", 12, 60, "NonSamplerShader33AccessStalledOnL3", 56},
   {{0x3c, 1, {0, 0, 0x0f, 0x00}}, 0, "HDCAndSF1", 8, 44, "NonSamplerShader23AccessStalledOnL3", 40},
   {{0x3c, 1, {0, 0, 0, 0, 0x0f, 0x00}}, 0, "HDCAndSF3", 8, 44, "NonSamplerShader43AccessStalledOnL3", 40},
   {{0x3c, 1, {0, 0, 0x0f, 0x0f}}, 0, "HDCAndSF3", 4, 28, "NonSamplerShader40AccessStalledOnL3", -1},
   // the rasterizer sets test the device's slices and keep their size by their last four
   {{0x0c, 1, {}}, ~0ull, "RasterizerAndPixelBackend1", 10, 60, "Rasterizer4InputAvailable", -1},
   {{0x0c, 1, {}}, 0, "RasterizerAndPixelBackend2", 10, 60, "Rasterizer3InputAvailable", 32},
   {{0x30, 1, {}}, 0, "RasterizerAndPixelBackend2", 10, 60, "Rasterizer5InputAvailable", 40},
   {{0, 0, {}}, ~0ull, "RasterizerAndPixelBackend1", 8, 60, "PixelData31Ready", 56},
   // the sets without tests
   {{0, 0, {}}, 0, "RenderPipeProfile4", 19, 88, "So5Stall", 76},
   {{0, 0, {}}, 0, "L3_1", 20, 92, "L31Bank7OutputReady", 88},
   {{0, 0, {}}, 0, "L3_2", 19, 88, "L32Bank7OutputReady", 84},
   {{0, 0, {}}, 0, "HDCAndSF2", 12, 60, "GTRequestQueue50Full", 56},
   {{0, 0, {}}, 0, "RasterizerAndPixelBackend3", 11, 56, "PixelValues21Ready", 52},
   // an inline colour-pipe set holds its one counter only with its slice
   {{0x38, 1, {}}, ~0ull, "ColorPipe10", 3, 24, "PIXEL_2x2_LIT_POST_RASTERIZER_EARLY_DEPTH_SLICE0", -1},
   {{0x04, 1, {}}, 0, "ColorPipe10", 4, 32, "PIXEL_2x2_LIT_POST_RASTERIZER_EARLY_DEPTH_SLICE0", 24},
   {{0xef, 1, {}}, ~0ull, "ColorPipe12", 3, 24, "PIXEL_2x2_LIT_POST_RASTERIZER_EARLY_DEPTH_SLICE2", -1},
   {{0x10, 1, {}}, 0, "ColorPipe16", 4, 32, "PIXEL_2x2_LIT_POST_RASTERIZER_LATE_DEPTH_SLICE2", 24},
   // the L3 nodes follow the configuration's slice pairs, whatever the device says
   {{0xff, 1, {}}, 0, "ColorPipe1", 3, 24, "RENDER_CACHE_HIT_L3NODE0", -1},
   {{0x00, 1, {}}, 0xc, "ColorPipe1", 13, 116, "RENDER_CACHE_OUTPUT_READY_L3NODE1", 112},
   {{0x00, 1, {}}, 0xc, "ColorPipe1", 13, 116, "RENDER_CACHE_HIT_L3NODE2", -1},
   {{0x00, 1, {}}, 0x30, "ColorPipe1", 8, 120, "RENDER_CACHE_HIT_L3NODE2", 40},
   {{0xff, 1, {}}, 0, "ColorPipe2", 3, 24, "RENDER_CACHE_HIT_L3NODE3", -1},
   // the colour pipes follow the device's slices, two pipes a slice
   {{0x04, 1, {}}, 0, "ColorPipe3", 7, 80, "COLOR_PIPE_CACHE_LATENCY1_STALL_CPIPE1", 28},
   {{0x24, 1, {}}, 0, "ColorPipe3", 9, 80, "COLOR_PIPE_CACHE_LATENCY2_STALL_L3NODE0", -1},
   {{0x04, 1, {}}, ~0ull, "ColorPipe8", 5, 56, "PIXEL_POST_PROCESS_OUTPUT_READY_CPIPE1", 52},
   {{0x08, 1, {}}, ~0ull, "ColorPipe8", 7, 64, "PS_OUTPUT_AVAILABLE_CPIPE3", 28},
   {{0x0c, 1, {}}, 0xc, "ColorPipe9", 5, 56, "RENDER_CACHE_ALLOC_L3NODE1", 48},
   {{0x20, 1, {}}, 0, "ColorPipe9", 5, 40, "PIXEL_POST_PROCESS_OUTPUT_READY_CPIPE7", 36},
   // the Z pipes follow the device's slices only
   {{0xff, 1, {}}, 0, "DepthPipe1", 5, 40, "EARLY_DEPTH_STENCIL_TEST_FAIL_P_ZPIPE0", 32},
   {{0x0c, 1, {}}, ~0ull, "DepthPipe49", 11, 72, "IZ_SUBSPAN_LATENCY_FIFOFULL_ZPIPE3", 68},
   {{0x0c, 1, {}}, ~0ull, "DepthPipe49", 11, 72, "HIZ_SUBSPAN_LATENCY_FIFOFULL_ZPIPE4", -1},
   {{0x20, 1, {}}, 0, "DepthPipe49", 7, 88, "HIZ_SUBSPAN_LATENCY_FIFOFULL_ZPIPE6", 48},
   {{0x20, 1, {}}, 0, "DepthPipe49", 7, 88, "IZ_SUBSPAN_LATENCY_FIFOFULL_ZPIPE7", 84},
   {{0x04, 1, {}}, 0, "DepthPipe50", 5, 32, "IZ_OUTPUT_READY_ZPIPE1", 28},
   {{0x04, 1, {}}, 0, "DepthPipe9", 4, 32, "HIZ_DEPTH_TEST_AMBIG_NP_ZPIPE0", 24},
   // FrontEnd1 has no test: eleven shares, a hole at 68 to 71, then its counts
   {{0, 0, {}}, 0, "FrontEnd1", 20, 120, "COMMAND_PARSER_COMPUTE_ENGINE_DISPATCH_KERNEL_COUNT_CCS0", 72},
   {{0, 0, {}}, 0, "FrontEnd1", 20, 120, "COMMAND_PARSER_VIDEO_ENHANCEMENT_ENGINE_BUSY", 64},
   // the geometry sets' clocks stand where their table puts them
   {{0, 0, {}}, ~0ull, "Geometry2", 1, 8, "GpuCoreClocks", 0},
   {{0x3c, 1, {}}, 0, "Geometry2", 17, 72, "CLIPPER_OUTPUT_READY_SLICE3", 68},
   {{0x04, 1, {}}, 0, "Geometry1", 3, 72, "GpuCoreClocks", 64},
   {{0x3c, 1, {}}, 0, "Geometry5", 13, 104, "GpuCoreClocks", 96},
   // the slice counters follow the device's slices
   {{0x08, 1, {}}, 0, "Rasterizer1", 6, 56, "RASTERIZER_OUTPUT_READY_SLICE1", 52},
   {{0, 0, {}}, ~0ull, "Rasterizer1", 4, 32, "RASTERIZER_SAMPLE_OUTPUT", 24},
   {{0x10, 1, {}}, 0, "URB3", 6, 48, "URB_CROSS_SLICE_READ_SLICE2", 40},
   {{0x2f, 1, {}}, 0, "URB3", 3, 24, "URB_READ_SLICE2", -1},
   // a thread dispatcher's counters follow its core: core 1 of slice 3 is byte 3 at stride 1 and
   // byte 6 at stride 2
   {{0, 1, {0, 0, 0, 0x02}}, 0, "TDL4", 9, 68, "ThreadHeader31Ready", 48},
   {{0, 2, {0, 0, 0, 0, 0, 0, 0x02}}, 0, "TDL4", 9, 68, "ThreadHeader31ReadyPort3", 64},
   {{0, 2, {0, 0, 0, 0x02}}, 0, "TDL4", 4, 28, "ThreadHeader31Ready", -1},
   {{0, 1, {}}, ~0ull, "TDL1", 4, 28, "GpuBusy", 24},
   // the AMFS sets follow the device's slices
   {{0xfb, 1, {}}, ~0ull, "AMFS1", 3, 24, "AMFS_CACHE_HIT_SLICE0", -1},
   {{0x04, 1, {}}, 0, "AMFS5", 6, 96, "AMFS_L3_WRITE_SLICE0", 88},
   {{0x04, 1, {}}, 0, "AMFS5", 6, 96, "AMFS_L3_ACCESS_SLICE0", 56},
   // a ZQCORE n counter follows subslice n mod 4 of slice 2 + n div 4, whatever the slice bits
   // and the configuration's mask say: byte 2 + n div 4 at stride 1 ...
   {{0, 1, {0, 0, 0x01}}, 0, "Dataport1", 7, 80, "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE0", 72},
   {{0, 1, {0, 0, 0x01}}, 0, "Dataport1", 7, 80, "QVU_DATAPORT_READ_MESSAGE_COUNT_ZQCORE1", -1},
   {{0, 1, {0, 0, 0x02}}, 0, "Dataport1", 7, 88, "QVU_DATAPORT_READ_MESSAGE_COUNT_ZQCORE1", 32},
   {{0, 1, {0, 0, 0x02}}, ~0ull, "Dataport1", 7, 88, "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE0", -1},
   // ... byte 2 (2 + n div 4) at stride 2, past the subslice bytes from slice 4 on
   {{0, 2, {0, 0, 0x01, 0, 0x02}}, 0, "Dataport1", 7, 88, "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE1", 80},
   {{0, 2, {0, 0, 0, 0, 0, 0, 0x08}}, 0, "Dataport4", 7, 88, "QVU_DATAPORT_ATOMIC_MESSAGE_COUNT_ZQCORE7", 64},
   {{0xff, 2, std::vector<uint8_t>(8, 0xff)}, ~0ull, "Dataport29", 11, 88, "DATAPORT_BYTE_WRITE_ZQCORE7", 80},
   {{0xff, 2, std::vector<uint8_t>(8, 0xff)}, ~0ull, "Dataport29", 11, 88, "DATAPORT_BYTE_WRITE_ZQCORE8", -1},
   {{0xff, 2, std::vector<uint8_t>(8, 0xff)}, ~0ull, "Dataport5", 3, 24, "QVU_DATAPORT_READ_MESSAGE_COUNT_ZQCORE8", -1},
   // slices 2 to 4 with their four cores, slice 5 without
   {{0x3c, 1, {0, 0, 0x0f, 0x0f, 0x0f, 0}}, 0, "Dataport29", 15, 120, "DATAPORT_BYTE_WRITE_ZQCORE11", 112},
   {{0x3c, 1, {0, 0, 0x0f, 0x0f, 0x0f, 0}}, 0, "Dataport29", 15, 120, "DATAPORT_BYTE_WRITE_ZQCORE12", -1},
   // Dataport32's u64 at 24 and float at 32; Dataport33's two floats
   {{0, 1, {0, 0, 0x01}}, 0, "Dataport32", 4, 32, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", 24},
   {{0, 1, {0, 0, 0x02}}, 0, "Dataport32", 4, 36, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1", 32},
   {{0, 1, {0, 0, 0x03}}, 0, "Dataport32", 5, 36, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1", 32},
   {{0, 1, {0, 0, 0x04}}, 0, "Dataport33", 4, 28, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE2", 24},
   {{0, 1, {0, 0, 0x08}}, 0, "Dataport33", 4, 32, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE3", 28},
   {{0, 1, {0, 0, 0x0c}}, 0, "Dataport30", 5, 56, "QVU_DATAPORT_REGISTER_REQUEST_COUNT_ZQCORE3", 48},
   // the sampler sets likewise, with the system variables 0
   {{0, 1, {0, 0, 0x0f}}, 0, "Sampler5", 7, 40, "SAMPLER_BUSY_ZQCORE3", 36},
   {{0, 1, {0, 0, 0x0f}}, 0, "Sampler5", 7, 40, "SAMPLER_BUSY_ZQCORE4", -1},
   {{0, 1, {0, 0, 0x07, 0xff, 0xff, 0xff}}, 0, "Sampler1", 6, 36, "SAMPLER_OUTPUT_READY_ZQCORE2", 32},
   {{0, 1, {0, 0, 0x08}}, 0, "Sampler1", 4, 40, "SAMPLER_OUTPUT_READY_ZQCORE3", 36},
   {{0, 1, {0, 0, 0x08}}, 0, "Sampler1", 4, 40, "SAMPLER_OUTPUT_READY_ZQCORE0", -1},
   {{0x3c, 1, {0, 0, 0x0f, 0x0f, 0x0f, 0}}, 0, "Sampler10", 15, 120, "SAMPLER_TEXTURE_CACHE_ACCESS_ZQCORE11", 112},
   {{0, 1, {0, 0, 0, 0, 0, 0x0f}}, 0, "Sampler7", 7, 56, "SAMPLER_MEMORY_LATENCY_STALL_ZQCORE15", 52},
   {{0, 2, {0, 0, 0, 0, 0, 0, 0x0f}}, 0, "Sampler2", 7, 40, "SAMPLER_OUTPUT_READY_ZQCORE7", 36},
   {{0, 1, {0, 0, 0, 0x01}}, 0, "Sampler8", 4, 44, "SAMPLER_INPUT_AVAILABLE_ZQCORE4", 40},
   // the L1-cache sets likewise: L1Cache9's cores 4 to 7 keep their places after the holes of 0
   // to 3, L1Cache1 its hole at 28; the byte moves with the stride
   {{0, 1, {0, 0, 0, 0x0f}}, 0, "L1Cache9", 7, 88, "LOAD_STORE_CACHE_L3_READ_ZQCORE4", 56},
   {{0, 1, {0, 0, 0, 0x0f}}, 0, "L1Cache9", 7, 88, "LOAD_STORE_CACHE_L3_READ_ZQCORE7", 80},
   {{0, 1, {0, 0, 0x0f, 0}}, 0, "L1Cache9", 7, 56, "LOAD_STORE_CACHE_L3_READ_ZQCORE3", 48},
   {{0, 1, {0, 0, 0x0d}}, 0, "L1Cache1", 6, 40, "LOAD_STORE_CACHE_INPUT_AVAILABLE_ZQCORE1", -1},
   {{0, 1, {0, 0, 0x0d}}, 0, "L1Cache1", 6, 40, "LOAD_STORE_CACHE_INPUT_AVAILABLE_ZQCORE2", 32},
   {{0, 1, {0, 0, 0x03}}, 0, "L1Cache1", 5, 32, "LOAD_STORE_CACHE_INPUT_AVAILABLE_ZQCORE1", 28},
   {{0, 1, {0, 0, 0, 0x01}}, 0, "L1Cache23", 4, 32, "LOAD_STORE_CACHE_HIT_ZQCORE4", 24},
   {{0, 2, {0, 0, 0, 0, 0, 0, 0x01}}, 0, "L1Cache23", 4, 32, "LOAD_STORE_CACHE_HIT_ZQCORE4", 24},
   {{0, 2, {0, 0, 0, 0x01}}, ~0ull, "L1Cache23", 3, 24, "LOAD_STORE_CACHE_HIT_ZQCORE4", -1},
   {{0, 1, {0, 0, 0x01}}, 0, "L1Cache65", 5, 40, "QVU_SLM_FENCE_MESSAGE_COUNT_ZQCORE0", 32},
   {{0xff, 1, {0xff, 0xff, 0xfe}}, ~0ull, "L1Cache65", 3, 24, "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE0", -1},
   {{0, 1, {0, 0, 0, 0, 0, 0x02}}, 0, "L1Cache78", 5, 40, "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE13", 24},
   {{0, 1, {0, 0, 0, 0, 0, 0x02}}, 0, "L1Cache42", 4, 32, "SLM_BANK_CONFLICT_COUNT_ZQCORE13", 24},
   // the second half keeps its holes too: L1Cache81 without core 1 (or 3), L1Cache89's core 1
   // alone at 32; a one-core set stands or falls whole; slice 2 alone completes the byte sets and
   // leaves the sets of cores 4 to 15 with the common three; at stride 2 cores 8 to 15 would read
   // past the subslice bytes, and are absent
   {{0, 1, {0, 0, 0x0d}}, 0, "L1Cache81", 6, 56, "QVU_LOAD_STORE_CACHE_REGISTER_REQUEST_COUNT_ZQCORE1", -1},
   {{0, 1, {0, 0, 0x0d}}, 0, "L1Cache81", 6, 56, "QVU_LOAD_STORE_CACHE_REGISTER_REQUEST_COUNT_ZQCORE2", 40},
   {{0, 1, {0, 0, 0x07}}, 0, "L1Cache81", 6, 48, "QVU_LOAD_STORE_CACHE_REGISTER_REQUEST_COUNT_ZQCORE2", 40},
   {{0, 1, {0, 0, 0x02}}, 0, "L1Cache89", 4, 40, "QVU_LOAD_STORE_CACHE_READ_MESSAGE_COUNT_ZQCORE1", 32},
   {{0, 1, {0, 0, 0x01}}, 0, "L1Cache89", 4, 32, "QVU_LOAD_STORE_CACHE_READ_MESSAGE_COUNT_ZQCORE0", 24},
   {{0xff, 1, {0xff, 0xff, 0xfe, 0xff}}, ~0ull, "L1Cache105", 3, 24, "QVU_LOAD_STORE_CACHE_FENCE_MESSAGE_COUNT_ZQCORE0", -1},
   {{0, 1, {0, 0, 0x0f}}, 0, "L1Cache136", 5, 40, "SLM_BYTE_READ_BANK3_ZQCORE3", 32},
   {{0, 1, {0, 0, 0x0f}}, 0, "L1Cache149", 5, 40, "LOAD_STORE_CACHE_BYTE_WRITE_BANK3_ZQCORE0", 24},
   {{0, 1, {0, 0, 0x0f}}, 0, "L1Cache154", 3, 24, "LOAD_STORE_CACHE_NUMBER_OF_BANK_ACCESS_COUNT_ZQCORE4", -1},
   {{0, 1, {0, 0, 0, 0, 0, 0x08}}, 0, "L1Cache156", 4, 56, "LOAD_STORE_CACHE_NUMBER_OF_BANK_ACCESS_COUNT_ZQCORE15", 48},
   {{0, 1, {0, 0, 0, 0, 0, 0x0c}}, 0, "L1Cache80", 5, 40, "QVU_SLM_FENCE_MESSAGE_COUNT_ZQCORE15", 32},
   {{0, 2, {0, 0, 0, 0, 0x0f, 0, 0x0f}}, 0, "L1Cache83", 3, 24, "QVU_LOAD_STORE_CACHE_REGISTER_REQUEST_COUNT_ZQCORE8", -1},
   {{0, 2, {0, 0, 0, 0, 0x0f, 0, 0x0f}}, 0, "L1Cache82", 7, 56, "QVU_LOAD_STORE_CACHE_REGISTER_REQUEST_COUNT_ZQCORE7", 48},
   {{0xff, 2, std::vector<uint8_t>(8, 0xff)}, ~0ull, "L1Cache120", 3, 24, "QVU_LOAD_STORE_CACHE_ATOMIC_MESSAGE_COUNT_ZQCORE15", -1},
   // the thread dispatchers by ZqCore: slice 2 without cores 0 to 3 and every other bit set ...
   {{0xff, 1, {0xff, 0xff, 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff}}, ~0ull, "ThreadDispatcher1", 5, 48,
    "ASYNC_GPGPU_THREADGROUP_COUNT_ZQCORE4", 32},
   {{0xff, 1, {0xff, 0xff, 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff}}, ~0ull, "ThreadDispatcher1", 5, 48,
    "GPGPU_THREADGROUP_COUNT_ZQCORE0", -1},
   {{0xff, 1, {0xff, 0xff, 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff}}, ~0ull, "ThreadDispatcher9", 5, 40,
    "ASYNC_GPGPU_THREAD_EXIT_COUNT_ZQCORE0", -1},
   {{0xff, 1, {0xff, 0xff, 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff}}, ~0ull, "ThreadDispatcher33", 15, 88,
    "THREADGROUP_DISPATCH_QUEUE0_INPUT_AVAILABLE_ZQCORE4", 40},
   // ... the mixed set without its percentage, the queue set with cores 0 to 3 alone, the
   // queue-active set without core 7 (both its counters), the lone core of the last set
   {{0, 1, {0, 0, 0x01, 0x01}}, 0, "ThreadDispatcher17", 5, 40, "TASK_THREAD_EXIT_COUNT_ZQCORE4", 32},
   {{0, 1, {0, 0, 0x01, 0x01}}, 0, "ThreadDispatcher17", 5, 40, "THREADGROUP_DISPATCH_RESOURCE_STALL_ZQCORE8", -1},
   {{0, 1, {0, 0, 0x01, 0x01, 0x01}}, 0, "ThreadDispatcher17", 6, 44, "THREADGROUP_DISPATCH_RESOURCE_STALL_ZQCORE8", 40},
   {{0, 1, {0, 0, 0x0f}}, 0, "ThreadDispatcher33", 7, 40, "THREADGROUP_DISPATCH_QUEUE0_INPUT_AVAILABLE_ZQCORE3", 36},
   {{0, 1, {0, 0, 0x0f, 0x07}}, 0, "ThreadDispatcher35", 17, 84, "THREAD_DISPATCH_STALL_ZQCORE7", -1},
   {{0, 1, {0, 0, 0x0f, 0x07}}, 0, "ThreadDispatcher35", 17, 84, "THREAD_DISPATCH_STALL_ZQCORE6", 80},
   {{0, 1, {0, 0, 0x0f, 0x07}}, 0, "ThreadDispatcher35", 17, 84, "THREAD_DISPATCH_QUEUE0_ACTIVE_ZQCORE6", 48},
   {{0, 1, {0, 0, 0, 0, 0, 0x08}}, 0, "ThreadDispatcher46", 4, 32, "GPGPU_DISPATCH_ZQCORE15", 24},
   {{0xff, 1, {0xff, 0xff, 0xff, 0xff, 0xff, 0xf7}}, ~0ull, "ThreadDispatcher46", 3, 24, "GPGPU_DISPATCH_ZQCORE15", -1},
   // GPGPU_DISPATCH_ZQCORE4 reads bit 0 of byte 3 at stride 1 and of byte 6 at stride 2
   {{0, 1, {0, 0, 0, 0x01}}, 0, "ThreadDispatcher42", 4, 40, "GPGPU_DISPATCH_ZQCORE4", 32},
   {{0, 2, {0, 0, 0, 0, 0, 0, 0x01}}, 0, "ThreadDispatcher42", 4, 40, "GPGPU_DISPATCH_ZQCORE4", 32},
   {{0, 2, {0, 0, 0, 0x01}}, ~0ull, "ThreadDispatcher42", 3, 24, "GPGPU_DISPATCH_ZQCORE4", -1},
   {{0xff, 2, std::vector<uint8_t>(8, 0xff)}, ~0ull, "ThreadDispatcher36", 3, 24, "THREAD_DISPATCH_STALL_ZQCORE8", -1},
};

// Without slice 4 the sets of Z pipes 4 and 5 hold the common three only, and are still
// registered under their GUIDs.
TEST(Platform25Catalogue, DepthPipesWithoutSliceFour)
{
   // 0xef has each bit but bit 4 set, so slice 4 is the one slice missing. The subslice bytes and
   // the configuration's mask are full, which shows that neither can stand in for the missing
   // slice bit.
   p25_registration r({0xef, 1, std::vector<uint8_t>(8, 0xff)}, ~0ull, 64);
   // Pipes come two to a slice starting at slice 2, so pipes 4 and 5 belong to slice 4. The first
   // 48 depth sets run in groups of eight, one set for each pipe, which puts these two pipes at
   // the fifth and sixth place of each group: 5 and 6, 13 and 14, and so on to 45 and 46.
   // DepthPipe49 and DepthPipe50 cover several pipes and would not drop to the opening.
   for (const char *set : {"DepthPipe5", "DepthPipe6", "DepthPipe13", "DepthPipe14", "DepthPipe21", "DepthPipe22",
                           "DepthPipe29", "DepthPipe30", "DepthPipe37", "DepthPipe38", "DepthPipe45", "DepthPipe46"}) {
      const korva_perf_query_info *q = r.set(set);
      // Asserted before the counts, because the rule under test has two halves: the set loses its
      // own counter, yet it must still be found. A set left out of registration altogether would
      // fail here and not at the count.
      ASSERT_TRUE(q) << set;
      EXPECT_EQ(q->counter_count, 3) << set;
      EXPECT_EQ(q->value_size, 24u) << set;
   }
   // The counter-check: DepthPipe7 reads pipe 6, which belongs to slice 5, and bit 5 is set in
   // 0xef. It must keep all five of its counters, so the emptiness above comes from slice 4 alone
   // and not from the device as a whole.
   EXPECT_EQ(r.set("DepthPipe7")->counter_count, 5);
}

// An early-depth failure count whose subtrahend exceeds its minuend wraps to near 2^64: kept as
// the catalogue computes it, not clamped.
TEST(Platform25Catalogue, EarlyDepthDifferenceWraps)
{
   // All slices are present, so both DepthPipe1 and DepthPipe25 have their counters for pipe 0.
   // The two are read below from the same registration.
   p25_registration r(every_bit, ~0ull, 64);
   const korva_perf_query_info *q = r.set("DepthPipe1");
   const korva_perf_query_counter *c = counter(q, "EARLY_DEPTH_STENCIL_TEST_FAIL_NP_ZPIPE0");
   ASSERT_TRUE(c);
   // Type and units are bare codes that go with the counter. The same pair, 0 and 12, is expected
   // for the plain event counts in ZqCoreReads, so this difference of two sums is classed as an
   // ordinary count.
   EXPECT_EQ(c->type, 0);
   EXPECT_EQ(c->units, 12);
   snapshot s(q);
   // The slots form one flat array and the set records where its B and C counters start in it. The
   // two pointers make b[i] and cc[i] the set's own Bi and Ci; they stay valid because the
   // snapshot is edited in place and not rebuilt.
   uint64_t *b = &s.slots[q->b_counter_slot], *cc = &s.slots[q->c_counter_slot];
   // A new snapshot isn't empty: its slots are filled with distinct nonzero values. All sixteen B
   // and C counters must be cleared, or the ones not set by hand would add their weighted share to
   // both sums below.
   for (int i = 0; i < 8; i++)
      b[i] = cc[i] = 0;
   // C7 and B0 both carry weight 1, so these two values alone leave 10 - 11 in unsigned 64-bit
   // arithmetic, which is 2^64 - 1. The expected value on the read below is written as
   // ~uint64_t(0).
   cc[7] = 10;
   b[0] = 11;
   EXPECT_EQ(c->read_fn.u64(r.perf, q, s.slots), ~uint64_t(0)) << "10 - 11 wraps";
   // Five different values show each weight separately. The minuend counts from C7 downwards with
   // doubling weights: 1 x 1, 2 x 2, 3 x 4, 4 x 8 and 5 x 16 give 129. The subtrahend counts from
   // B0 upwards: 1 + 2 + 4 + 8 + 16 = 31.
   cc[7] = 1, cc[6] = 2, cc[5] = 3, cc[4] = 4, cc[3] = 5;
   b[0] = 1, b[1] = 1, b[2] = 1, b[3] = 1, b[4] = 1;
   // 129 - 31 = 98. The addends are left apart in the expectation so that a wrong weight can be
   // found by comparing term by term, in the order in which the counters were assigned above.
   EXPECT_EQ(c->read_fn.u64(r.perf, q, s.slots), (1u + 4 + 12 + 32 + 80) - 31u);
   // The HiZ counts are byte-typed counts of the weighted sum.
   const korva_perf_query_counter *hiz = counter(r.set("DepthPipe25"), "HIZ_DEPTH_TEST_FAIL_NP_ZPIPE0");
   // A second set is consulted because the hierarchical test's counters carry another pair of
   // codes, 3 and 0, the same pair ZqCoreReads expects for the byte counts. The description is
   // compared to the last character, unit included.
   ASSERT_TRUE(hiz);
   EXPECT_EQ(hiz->type, 3);
   EXPECT_EQ(hiz->units, 0);
   EXPECT_STREQ(hiz->description, "Number of non-promoted 2x2 that failed the hierarchical depth test Unit: bytes.");
}

// Walks topology_cases and checks count, size and one probe for each row. Count and size together
// pin the holes: if a counter were dropped and the later ones moved up, the count would still fit
// but the size or the probe's offset would not.
TEST(Platform25Catalogue, TopologyCases)
{
   // A row is independent of the others, as each builds its own registration inside the loop. An
   // ASSERT that fails leaves the whole test, so the rows after it are not tried in that run,
   // while a failed EXPECT lets the loop go on.
   for (const topology_case &t : topology_cases) {
      // No EU count is passed, so it is 0. That is enough here: presence, offsets and sizes are
      // looked at, and no counter is read.
      p25_registration r(t.device, t.sys_slices);
      const korva_perf_query_info *q = r.set(t.set);
      // Built for every row so that a failure can be traced to its line in the table, since
      // several rows share a set and a probe. The masks come out in decimal: slices 0x3c appears
      // as 60, and a mask of ~0 as 18446744073709551615. The subslice bytes are not included, so
      // rows that differ only in them need the probe's name to tell them apart.
      std::string where = std::string(t.set) + " slices " + std::to_string(t.device.slices) + " stride " +
                          std::to_string(t.device.stride) + " sys " + std::to_string(t.sys_slices);
      ASSERT_TRUE(q) << where;
      // Compared even when the probe is absent. An absent probe alone could also mean a misspelt
      // symbol in the table; the count, lower than the set's room, is what shows that a counter is
      // really missing.
      EXPECT_EQ(q->counter_count, t.counters) << where;
      EXPECT_EQ(q->value_size, t.size) << where;
      const korva_perf_query_counter *c = counter(q, t.probe);
      // The sign of the offset chooses between two opposite expectations. With -1 the lookup has
      // to come back null; otherwise the counter must exist before its offset is read, hence the
      // ASSERT in the other branch.
      if (t.offset < 0) {
         EXPECT_EQ(c, nullptr) << where << ": " << t.probe << " absent";
      } else {
         ASSERT_TRUE(c) << where << ": " << t.probe;
         // The cast keeps the comparison between unsigned values. It is harmless here, as negative
         // offsets have been dealt with in the branch above.
         EXPECT_EQ(c->result_offset, uint32_t(t.offset)) << where << ": " << t.probe;
      }
   }
}

// Without a core the dataport, sampler, L1-cache, thread-dispatcher and ray-tracing sets hold the common three: a
// slice's subslice bits 4 to 7, its other bytes, slices 0 and 1, the slice bits and the
// configuration's mask add nothing.
TEST(Platform25Catalogue, ZqCoreSetsWithoutCores)
{
   // Both devices are full except for the bits that count. At stride 1 slices 2 to 5 are bytes 2
   // to 5, all 0xf0, so their low four bits are clear. At stride 2 slices 2 and 3 are bytes 4 and
   // 6, again 0xf0, while slices 4 and 5 would be bytes 8 and 10, beyond the eight given. The 0xff
   // bytes in between are the trap: a reader with the wrong stride would find cores in them.
   for (const p25_topology &t : {p25_topology{0xff, 1, {0xff, 0xff, 0xf0, 0xf0, 0xf0, 0xf0, 0xff, 0xff}},
                                 p25_topology{0xff, 2, {0xff, 0xff, 0xff, 0xff, 0xf0, 0xff, 0xf0, 0xff}}}) {
      p25_registration r(t, ~0ull, 64);
      for (const p25_set &s : p25_sets) {
         // VectorEngine1 to VectorEngine34 stand at positions 481 to 514 and follow the cores. The
         // seven after them, 515 to 521, are the instruction-mix sets, which keep their counters
         // on any device and must be left out of this test. The prefix alone can't separate the
         // two groups, so the position does.
         const bool vector_engine_of_cores = !strncmp(s.symbol, "VectorEngine", 12) && s.position <= 514;
         // A set is skipped when it matches none of the families; each strncmp is nonzero on a
         // mismatch, so the terms are joined with &&. The last term keeps Sampler1 to Sampler11
         // and drops Sampler_1 and Sampler_2. Its order matters: symbol[7] is looked at only if
         // the first seven characters matched, so the index stays inside the string, where a short
         // symbol such as URB1 would be too short for it.
         if (strncmp(s.symbol, "Dataport", 8) && strncmp(s.symbol, "L1Cache", 7) &&
             strncmp(s.symbol, "ThreadDispatcher", 16) && strncmp(s.symbol, "RayTracing", 10) &&
             !vector_engine_of_cores &&
             (strncmp(s.symbol, "Sampler", 7) || s.symbol[7] == '_'))
            continue;
         // Looked up by symbol in the registration made for this topology. The set must be there
         // even though it has nothing of its own to offer, because a set is registered whether or
         // not its cores are.
         const korva_perf_query_info *q = r.set(s.symbol);
         ASSERT_TRUE(q) << s.symbol;
         // The stride goes into the message because the set alone wouldn't tell which of the two
         // devices failed. The three counters are the common opening, and the size of 24 on the
         // next line confirms that no hole is kept behind them.
         EXPECT_EQ(q->counter_count, 3) << s.symbol << " stride " << t.stride;
         EXPECT_EQ(q->value_size, 24u) << s.symbol << " stride " << t.stride;
         // The room doesn't shrink with the device: Dataport29 still has a capacity of 19 here
         // while it holds 3 counters. Code that allocates by capacity and walks by count depends
         // on the two being kept apart.
         EXPECT_EQ(q->counter_capacity, s.room) << s.symbol;
      }
   }
}

// The ray-tracing sets by the cores present: the one-core sets stand whole, the sets of several
// cores keep a hole for each absent one and end at their last present core. At stride 2 the
// cores 8 to 15 would be read past the subslice bytes, and are absent.
TEST(Platform25Catalogue, RayTracingByCores)
{
   // One case covers a run of consecutive sets that must look alike, which suits the one-core
   // sets: RayTracing1 to RayTracing4 differ only in their core. The expectation for count and
   // size holds for every set of the run.
   struct span_case {
      p25_topology device;
      // Both ends are included, so a single set is written with the same number twice. The numbers
      // are the suffix of the symbol and not the catalogue position, which for RayTracing1 is 342.
      int first, last; // RayTracing<first> to RayTracing<last>
      int counters;
      uint32_t size;
      // Checked in the first set of the run only, because the counter's symbol ends in the core
      // number: RT_TRANSFORM_RAY_COUNT_ZQCORE0 exists in RayTracing1, while RayTracing2 holds core
      // 1. As in the other tables, an offset of -1 asks for its absence.
      const char *probe; // in the first set; nullptr: none
      int offset;
   };
   // Core n is bit n mod 4 of slice 2 + n div 4. With stride 1 the third byte is slice 2, and 0x0f
   // gives its four cores, 0 to 3. The slice bits are 0 to show that these sets don't consult
   // them.
   const p25_topology cores_0_to_3 = {0, 1, {0, 0, 0x0f}};
   // 0x0d is 1101 in binary, so bit 1 is clear and cores 0, 2 and 3 remain. A gap in the middle is
   // needed to show that the later cores keep their places: core 2 stays at 40 in RayTracing49.
   const p25_topology without_core_1 = {0, 1, {0, 0, 0x0d}};
   const p25_topology core_3 = {0, 1, {0, 0, 0x08}};
   // The sixth byte is slice 5 at stride 1, and its bit 3 is core 4 x 3 + 3 = 15, the last one. As
   // the only core present it proves that a set of several cores can consist of holes up to its
   // final counter.
   const p25_topology core_15 = {0, 1, {0, 0, 0, 0, 0, 0x08}};
   // With stride 2 slice 2 is byte 4 and slice 3 byte 6, so cores 0 to 7 are found. Slice 4 would
   // be byte 8, one past the eight bytes supplied; its cores must come out as absent although
   // every bit given is set.
   const p25_topology stride_2 = {0xff, 2, std::vector<uint8_t>(8, 0xff)};
   // Offsets follow from the place in the set. Core 3 alone in RayTracing49 gives 3 + 1 counters
   // at 24 + 3 x 8 = 48 and a size of 56. The same core in RayTracing77, whose counters are 4-byte
   // floats, stands at 24 + 3 x 4 = 36 with a size of 40. At stride 2 that set has all its eight
   // floats: 11 counters and 24 + 32 = 56 bytes.
   const span_case cases[] = {
      {cores_0_to_3, 1, 4, 11, 88, "RT_TRANSFORM_RAY_COUNT_ZQCORE0", 80},
      {cores_0_to_3, 5, 16, 3, 24, nullptr, 0},
      {cores_0_to_3, 17, 20, 6, 48, "RT_TRAVERSAL_STEP_RAY_COUNT_ZQCORE0", 40},
      {cores_0_to_3, 21, 32, 3, 24, nullptr, 0},
      {cores_0_to_3, 33, 36, 5, 40, "RT_PROCEDURAL_NODE_RAY_COUNT_ZQCORE0", 32},
      {cores_0_to_3, 37, 48, 3, 24, nullptr, 0},
      {cores_0_to_3, 49, 49, 7, 56, "RT_TRAVERSAL_OUTPUT_RAY_COUNT_ZQCORE3", 48},
      {cores_0_to_3, 50, 52, 3, 24, nullptr, 0},
      {cores_0_to_3, 73, 73, 7, 56, "RT_BVH_CACHE_MISS_ZQCORE1", 32},
      {cores_0_to_3, 77, 77, 7, 40, "RT_INPUT_AVAILABLE_ZQCORE3", 36},
      {cores_0_to_3, 78, 78, 3, 24, nullptr, 0},
      {without_core_1, 49, 49, 6, 56, "RT_TRAVERSAL_OUTPUT_RAY_COUNT_ZQCORE1", -1},
      {without_core_1, 49, 49, 6, 56, "RT_TRAVERSAL_OUTPUT_RAY_COUNT_ZQCORE2", 40},
      {without_core_1, 2, 2, 3, 24, nullptr, 0},
      {core_3, 49, 49, 4, 56, "RT_TRAVERSAL_OUTPUT_RAY_COUNT_ZQCORE3", 48},
      {core_3, 77, 77, 4, 40, "RT_INPUT_AVAILABLE_ZQCORE3", 36},
      {core_15, 16, 16, 11, 88, "RT_LOAD_STORE_CACHE_READ_MESSAGE_COUNT_ZQCORE15", 24},
      {core_15, 78, 78, 4, 56, "RT_INPUT_AVAILABLE_ZQCORE15", 52},
      {core_15, 76, 76, 4, 56, "RT_BVH_CACHE_MISS_ZQCORE15", 48},
      {core_15, 72, 72, 4, 56, "RT_MISS_THREAD_RAY_DISPATCH_ZQCORE15", 48},
      {stride_2, 1, 8, 11, 88, nullptr, 0},
      {stride_2, 9, 16, 3, 24, nullptr, 0},
      {stride_2, 77, 77, 11, 56, nullptr, 0},
      {stride_2, 78, 78, 3, 24, nullptr, 0},
   };
   for (const span_case &c : cases) {
      // The configuration's mask is full in every case, so that a set which wrongly followed it
      // would show counters where 3 are expected. One registration serves the whole run of sets.
      p25_registration r(c.device, ~0ull);
      for (int n = c.first; n <= c.last; n++) {
         // Held in a named string because its characters are passed on by pointer in the lookup
         // and streamed into the messages after it; the string lives until the end of the loop
         // body.
         std::string set = "RayTracing" + std::to_string(n);
         const korva_perf_query_info *q = r.set(set.c_str());
         ASSERT_TRUE(q) << set;
         // All sets of the run are held to the same count, so a set whose core number is off by
         // one within the run shows up here: with cores 0 to 3 present, RayTracing5 must already
         // be down to the opening.
         EXPECT_EQ(q->counter_count, c.counters) << set << " stride " << c.device.stride;
         EXPECT_EQ(q->value_size, c.size) << set << " stride " << c.device.stride;
         // Runs without a probe have nullptr and rely on count and size alone. Testing n against
         // the first set keeps the lookup from being tried in sets where that symbol can't exist.
         if (c.probe && n == c.first) {
            const korva_perf_query_counter *p = counter(q, c.probe);
            if (c.offset < 0) {
               EXPECT_EQ(p, nullptr) << set << ": " << c.probe;
            } else {
               ASSERT_TRUE(p) << set << ": " << c.probe;
               EXPECT_EQ(p->result_offset, uint32_t(c.offset)) << set << ": " << c.probe;
            }
         }
      }
   }
   // The traversal's input rays and the TraceRay message's rays share one equation; the stall
   // percentage sits in an 8-byte slot before the transform count.
   p25_registration r(every_bit, ~0ull);
   // RayTracing11 is the set of core 10, the one-core sets being numbered one above their core.
   // Its counters are mixed in size, which makes it a good place to check the padding between
   // them.
   const korva_perf_query_info *unit = r.set("RayTracing11");
   const korva_perf_query_counter *input = counter(unit, "RT_TRAVERSAL_INPUT_RAY_COUNT_ZQCORE10");
   const korva_perf_query_counter *message = counter(unit, "RT_INPUT_MESSAGE_RAY_COUNT_ZQCORE10");
   // Both pointers are checked in one ASSERT, since the next lines read through each of them. The
   // comparison that follows is of function pointers: the two counters must share one reader, not
   // merely give equal values on one snapshot.
   ASSERT_TRUE(input && message);
   EXPECT_EQ(input->read_fn.u64, message->read_fn.u64);
   EXPECT_EQ(input->result_offset, 40u);
   EXPECT_EQ(message->result_offset, 64u);
   // A 4-byte float at 72 would end at 76, but the next counter is a 64-bit one and has to start
   // on a multiple of 8, so it is expected at 80. With its eight bytes the set ends at 88, the
   // size given for RayTracing1 to RayTracing4 in the table above.
   EXPECT_EQ(counter(unit, "RT_MESSAGE_STALL_COUNT_ZQCORE10")->result_offset, 72u);
   EXPECT_EQ(counter(unit, "RT_TRANSFORM_RAY_COUNT_ZQCORE10")->result_offset, 80u);
   // Compared as it stands in the catalogue, down to the two blanks in a row after "which".
   // Tidying the text on either side alone makes the test fail.
   EXPECT_STREQ(counter(unit, "RT_REQUEST_COLLISION_ZQCORE10")->description,
                "Percentage of time in which  Ray Tracing Leaf has two Traversal inputs valid Unit: events.");
}

// The vector-engine sets by the cores present: a per-core stall set stands or falls with its
// core, the others keep a hole for each absent core; the instruction-mix sets follow no core and
// have a flexible list in place of the multiplexer list.
TEST(Platform25Catalogue, VectorEngineByCores)
{
   // Without ZQCORE n, set n + 1 keeps the common three and the next set is whole.
   for (int n = 0; n < 16; n++) {
      // A copy, because every_bit is const and shared by the other tests. Each turn of the loop
      // starts again from the full device, so exactly one core is missing at a time.
      p25_topology t = every_bit;
      // Clears the bit of core n: the byte is 2 + n / 4 at stride 1 and the bit n mod 4. For n = 6
      // that is byte 3 and the mask 0xfb. The cast is there because ~ works on a full-width
      // unsigned value, and only its low eight bits belong to the byte.
      t.subslices[2 + n / 4] &= uint8_t(~(1u << (n % 4)));
      p25_registration r(t, ~0ull);
      // Set numbers start at 1 and cores at 0, so the set that loses its counters is n + 1. The
      // temporary string lives until the end of the whole expression, long enough for the lookup.
      const korva_perf_query_info *q = r.set(("VectorEngine" + std::to_string(n + 1)).c_str());
      ASSERT_TRUE(q) << n;
      EXPECT_EQ(q->counter_count, 3) << n;
      EXPECT_EQ(q->value_size, 24u) << n;
      EXPECT_EQ(q->counter_capacity, 10) << n;
      // The neighbour proves that only the one core was removed. The expression wraps round: for n
      // = 15 it gives (16 mod 16) + 1, which is VectorEngine1. A whole set has ten counters, the
      // opening and seven 4-byte shares, so it ends at 24 + 28 = 52.
      EXPECT_EQ(r.set(("VectorEngine" + std::to_string((n + 1) % 16 + 1)).c_str())->value_size, 52u) << n;
   }
   // VectorEngine17 shows two runs in one set: the hit of core n stands at 24 + 8n and its miss at
   // 88 + 8n. Without core 3 the others don't move, so core 4 is still at 56 and 120, and the
   // count falls by two, from 19 to 17. With core 6 as the last present, its miss at 136 ends the
   // set at 144. The rows for VectorEngine35, 36 and 41 have no topology at all and still expect
   // full sets.
   const topology_case cases[] = {
      {{0, 1, {0, 0, 0x01}}, 0, "VectorEngine17", 5, 96, "ICACHE_MISS_BANK0_ZQCORE0", 88},
      {{0, 1, {0, 0, 0x01}}, 0, "VectorEngine17", 5, 96, "ICACHE_HIT_BANK0_ZQCORE0", 24},
      {{0, 1, {0, 0, 0x01}}, 0, "VectorEngine18", 3, 24, "ICACHE_HIT_BANK0_ZQCORE8", -1},
      {{0, 1, {0, 0, 0x01}}, 0, "VectorEngine25", 4, 28, "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE0_QVU0", 24},
      {{0xff, 1, {0xff, 0xff, 0xf7, 0xff, 0xff, 0xff}}, ~0ull, "VectorEngine17", 17, 152, "ICACHE_HIT_BANK0_ZQCORE3", -1},
      {{0xff, 1, {0xff, 0xff, 0xf7, 0xff, 0xff, 0xff}}, ~0ull, "VectorEngine17", 17, 152, "ICACHE_HIT_BANK0_ZQCORE4", 56},
      {{0xff, 1, {0xff, 0xff, 0xf7, 0xff, 0xff, 0xff}}, ~0ull, "VectorEngine17", 17, 152, "ICACHE_MISS_BANK0_ZQCORE4", 120},
      {{0, 1, {0, 0, 0x0f, 0x07}}, 0, "VectorEngine17", 17, 144, "ICACHE_MISS_BANK0_ZQCORE6", 136},
      {{0, 1, {0, 0, 0x02}}, 0, "VectorEngine25", 4, 32, "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE1_QVU0", 28},
      {{0, 1, {0, 0, 0, 0x0c}}, 0, "VectorEngine31", 5, 40, "QVU_INST_ISSUED_ALL_ZQCORE7_QVU0", 32},
      {{0, 1, {0, 0, 0, 0, 0x01}}, 0, "VectorEngine31", 4, 48, "QVU_INST_ISSUED_ALL_ZQCORE8_QVU0", 40},
      {{0, 1, {0, 0, 0, 0, 0, 0x08}}, 0, "VectorEngine34", 4, 32, "QVU_INST_ISSUED_ALL_ZQCORE15_QVU0", 24},
      {{0xff, 2, std::vector<uint8_t>(8, 0xff)}, ~0ull, "VectorEngine9", 3, 24, "QVU_STALL_ALUWR_ZQCORE8_QVU0_THREAD0", -1},
      {{0xff, 2, std::vector<uint8_t>(8, 0xff)}, ~0ull, "VectorEngine8", 10, 52, "QVU_SHARED_FUNCTION_ACCESS_HOLD_ZQCORE7_QVU0_THREAD0", 48},
      {{0, 1, {}}, 0, "VectorEngine35", 23, 152, "QVU_ACTIVE_CYCLES", 112},
      {{0, 1, {}}, 0, "VectorEngine35", 23, 152, "QVU_INST_EXECUTED_ALU0_ALL", 40},
      {{0, 1, {}}, 0, "VectorEngine41", 17, 112, "QVU_INST_EXECUTED_ALU1_TS_UTILIZATION", 108},
      {{0, 1, {}}, 0, "VectorEngine36", 27, 168, "QVU_INST_EXECUTED_ALU1_ASYNC_CS_UTILIZATION", 164},
   };
   for (const topology_case &t : cases) {
      // The same procedure as in TopologyCases, on rows kept here next to the rest of the
      // vector-engine checks. The registration lives inside the loop; the full one used for the
      // lists and reads is made after it.
      p25_registration r(t.device, t.sys_slices);
      const korva_perf_query_info *q = r.set(t.set);
      ASSERT_TRUE(q) << t.set;
      EXPECT_EQ(q->counter_count, t.counters) << t.set << " " << t.probe;
      EXPECT_EQ(q->value_size, t.size) << t.set << " " << t.probe;
      const korva_perf_query_counter *c = counter(q, t.probe);
      if (t.offset < 0) {
         EXPECT_EQ(c, nullptr) << t.set << ": " << t.probe;
      } else {
         ASSERT_TRUE(c) << t.set << ": " << t.probe;
         EXPECT_EQ(c->result_offset, uint32_t(t.offset)) << t.set << ": " << t.probe;
      }
   }
   // The lists: the instruction-mix sets have a flexible list and no multiplexer list, the others
   // a multiplexer list; VectorEngine31's spans both halves.
   p25_registration r(every_bit, ~0ull, 64);
   // One number for each of VectorEngine35 to VectorEngine41, indexed by n - 35. The array and the
   // loop's bounds have to change together, or the index leaves the array.
   const uint32_t flex_entries[] = {5, 6, 5, 5, 6, 5, 4};
   for (int n = 35; n <= 41; n++) {
      const korva_perf_query_info *q = r.set(("VectorEngine" + std::to_string(n)).c_str());
      // The null pointer and the zero count are both required, as for the three basic sets without
      // such a list in the first test. These sets select what they count through the flexible list
      // checked next.
      EXPECT_EQ(q->mux_reg_list, nullptr) << n;
      EXPECT_EQ(q->mux_reg_count, 0u) << n;
      // An ASSERT because the next line reads entry 0, and the reads of VectorEngine35's entry 4
      // after the loop count on a list of at least five. The expected length is never below 4, so
      // a match guarantees that the first entry exists.
      ASSERT_EQ(q->flex_reg_count, flex_entries[n - 35]) << n;
      EXPECT_EQ(q->flex_reg_list[0].reg, 0xe458u) << n;
      EXPECT_EQ(q->boolean_reg_count, 8u) << n;
   }
   const korva_perf_query_info *v35 = r.set("VectorEngine35");
   // Entry 4 is the last of VectorEngine35's five. Checking the final entry by register and value
   // catches a list that has the right length but is shifted or cut from another set.
   EXPECT_EQ(v35->flex_reg_list[4].reg, 0xe45cu);
   EXPECT_EQ(v35->flex_reg_list[4].val, 0xa003u);
   const korva_perf_query_info *v31 = r.set("VectorEngine31");
   // Gathers, in list order, the values written to one particular register. The rest of the list
   // is left out, so the comparison below speaks about the sequence of these writes and not about
   // what stands between them.
   std::vector<uint32_t> selects;
   for (uint32_t i = 0; i < v31->mux_reg_count; i++)
      if (v31->mux_reg_list[i].reg == 0x9884)
         selects.push_back(v31->mux_reg_list[i].val);
   // Vector equality compares length and order as well as values, so a swapped pair or a repeated
   // write fails. The sequence falls into two runs, each ending in 0, which fits a set whose cores
   // lie on both sides of the middle.
   EXPECT_EQ(selects, (std::vector<uint32_t>{13, 14, 0, 9, 10, 0}));
   EXPECT_EQ(v31->mux_reg_count, 96u);
   // Texts: the word PS is named FS; the mix counts are bounded by the clocks per EU.
   EXPECT_STREQ(counter(r.set("VectorEngine38"), "QVU_STALL_PS")->name, "QVU STALL FS");
   // The symbol keeps PS while the display name says FS, so a lookup by symbol and a text shown to
   // a user differ for these counters. Names can't be derived from symbols by replacing
   // underscores alone here, unlike in ZqCoreReads.
   EXPECT_STREQ(counter(r.set("VectorEngine36"), "QVU_INST_EXECUTED_ALU0_PS")->name, "QVU INST EXECUTED ALU0 FS");
   EXPECT_STREQ(counter(r.set("VectorEngine36"), "QVU_INST_EXECUTED_ALU1_CS")->description,
                "Number of execution slots taken by instructions executed by Compute Shader (from Render Engine) on ALU1 "
                "pipe Unit: events.");
   EXPECT_STREQ(counter(r.set("VectorEngine39"), "QVU_INST_EXECUTED_QRA_INT8_UTILIZATION")->description,
                "Percentage of execution slots taken by INT8 QRA instructions Unit: percent.");
   // The category is read from a per-core set, where the symbol names the core, the unit and the
   // thread. It is the text of the family, without the set's number.
   EXPECT_STREQ(counter(r.set("VectorEngine1"), "QVU_STALL_SBID_ZQCORE0_QVU0_THREAD0")->category, "VectorEngine");
   // The reads on a snapshot, by hand: the multiple-pipe share of B1 over B5, the slot each mix
   // set gives a counter (QVU_STALL is A8 in VectorEngine35 and A7 in VectorEngine38).
   const korva_perf_query_info *pipes = r.set("VectorEngine25");
   // Taken for VectorEngine25 in particular, because the slots of B1 and B5 are found through the
   // set. The other slots keep their fill; only the two operands of the equation are replaced.
   snapshot s(pipes);
   s.b(1, pipes) = 5000;
   s.b(5, pipes) = 1000;
   // The quotient 5000 / 1000 is 5 and the expected result is one less, 4. Round numbers keep the
   // float exact, which permits EXPECT_EQ instead of a tolerance.
   EXPECT_EQ(counter(pipes, "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE1_QVU0")->read_fn.f32(r.perf, pipes, s.slots), 4.0f);
   // Repeats the snapshot's fill rule, 1000 + 37 x slot, for counter An of a given set. As each
   // slot holds a different value, a reader that takes the neighbouring counter gives a different
   // result. The set is a parameter because the check below compares two sets that keep the same
   // quantity in different places.
   auto a = [&](const korva_perf_query_info *q, int n) { return 1000 + 37 * uint64_t(q->a_counter_slot + n); };
   // Built once and read through both VectorEngine35 and VectorEngine38. The expected values are
   // computed from the slots of whichever set is being read, so each reader is held to its own
   // place.
   snapshot m(v35);
   EXPECT_EQ(counter(v35, "QVU_ACTIVE_CYCLES")->read_fn.u64(r.perf, v35, m.slots), a(v35, 7));
   // The occupancy is the raw counter times 8, while the active cycles above it are taken as they
   // are. Keeping the factor in the expectation separates the two equations, whose counters, A9
   // and A7, stand close together.
   EXPECT_EQ(counter(v35, "QVU_THREADS_OCCUPANCY_CYCLES_ALL")->read_fn.u64(r.perf, v35, m.slots), 8 * a(v35, 9));
   // The order of operations is part of the value: the counter is divided by the 64 EUs in whole
   // numbers first, then multiplied by 100 and divided by the 100000 clocks. A counter of 1300
   // would give 20, then 2000, then 0.02; dividing in floating point would give slightly more.
   EXPECT_EQ(counter(v35, "QVU_STALL")->read_fn.f32(r.perf, v35, m.slots), float(100 * (a(v35, 8) / 64)) / 100000);
   const korva_perf_query_info *v38 = r.set("VectorEngine38");
   // The same equation as two lines up, but on A7. A reader copied from VectorEngine35 would use
   // A8 and miss by one step of the fill before the division.
   EXPECT_EQ(counter(v38, "QVU_STALL")->read_fn.f32(r.perf, v38, m.slots), float(100 * (a(v38, 7) / 64)) / 100000);
   // The bound is clocks times EUs, 100000 x 64 = 6400000, so it depends on the snapshot and on
   // the EU count given to the registration. Built with the default of 0 EUs, this test could not
   // tell the bound from nothing.
   EXPECT_EQ(counter(v35, "QVU_ACTIVE_CYCLES")->max_fn.u64(r.perf, v35, m.slots), 100000u * 64);
   // Only the functions are compared, not their values: the occupancy must have a bound of its own
   // and not borrow the one for active cycles. The stall share on the next line is a percentage,
   // so its bound is 100.
   EXPECT_NE(counter(v35, "QVU_THREADS_OCCUPANCY_CYCLES_ALL")->max_fn.u64, counter(v35, "QVU_ACTIVE_CYCLES")->max_fn.u64);
   EXPECT_EQ(counter(v35, "QVU_STALL")->max_fn.f32(r.perf, v35, m.slots), 100.0f);
}

// The L3-cache sets follow the configuration's slice mask alone: bits 2 or 3 bring banks 0 to 7,
// bits 4 or 5 banks 8 to 15, and the hit counters of L3Cache5 and L3Cache6 are always there. The
// device's slices and subslices (all set here, or none) change nothing.
TEST(Platform25Catalogue, L3CacheSetsBySliceMask)
{
   // Count and size as a pair, the two figures that change together when banks appear. The names
   // inside mask_case say which set or group of sets each pair belongs to.
   struct figures {
      int counters;
      uint32_t size;
   };
   struct mask_case {
      uint64_t sys_slices;
      // l3cache5 and l3cache6 are named after their sets. both_halves applies to L3Cache19 to
      // L3Cache22 alike, low_half to L3Cache1, high_half to L3Cache2 and busy_low to L3Cache11;
      // the calls below make that assignment.
      figures l3cache5, l3cache6, both_halves, low_half, high_half, busy_low;
      // Needed because count and size can't say which half is present in every case. It is 24 when
      // the low banks are there and 88 when only the high ones are, after the 64 bytes left open
      // by eight absent 8-byte counters.
      uint32_t first_of_both; // offset of the first counter of L3Cache19 to L3Cache22, 0: none
   };
   // Masks 0 and 0x3 give the same row, so slices 0 and 1 bring no bank. Either slice of a pair is
   // enough: 0x4, 0x8 and 0xc agree, as do 0x10 and 0x30. With 0x10 the sets of both halves hold
   // 11 counters in 152 bytes: the opening, a hole from 24 to 88 and the high banks from 88 to
   // 152. Mask 0x14 takes one slice from each pair and fills everything.
   const mask_case cases[] = {
      {0, {11, 88}, {11, 88}, {3, 24}, {3, 24}, {3, 24}, {3, 24}, 0},
      {0x3, {11, 88}, {11, 88}, {3, 24}, {3, 24}, {3, 24}, {3, 24}, 0},
      {0x4, {19, 152}, {11, 88}, {11, 88}, {19, 88}, {3, 24}, {11, 56}, 24},
      {0x8, {19, 152}, {11, 88}, {11, 88}, {19, 88}, {3, 24}, {11, 56}, 24},
      {0xc, {19, 152}, {11, 88}, {11, 88}, {19, 88}, {3, 24}, {11, 56}, 24},
      {0x10, {11, 88}, {19, 152}, {11, 152}, {3, 24}, {19, 88}, {3, 24}, 88},
      {0x30, {11, 88}, {19, 152}, {11, 152}, {3, 24}, {19, 88}, {3, 24}, 88},
      {0x14, {19, 152}, {19, 152}, {19, 152}, {19, 88}, {19, 88}, {11, 56}, 24},
   };
   // The outer loop repeats every mask on a full device and on an empty one with identical
   // expectations. Any dependence on the device's own bits would make one of the two passes fail.
   for (const p25_topology &t : {every_bit, p25_topology{0, 1, {}}}) {
      for (const mask_case &c : cases) {
         p25_registration r(t, c.sys_slices);
         // Captures by reference the registration and the case of the current turn, so it has to
         // be defined inside the loop. It returns nothing, which the ASSERT macro requires, since
         // on failure it leaves the enclosing function with a plain return; here that is the
         // lambda and not the test.
         auto expect = [&](const char *set, figures f) {
            const korva_perf_query_info *q = r.set(set);
            ASSERT_TRUE(q) << set;
            EXPECT_EQ(q->counter_count, f.counters) << set << " mask " << c.sys_slices;
            EXPECT_EQ(q->value_size, f.size) << set << " mask " << c.sys_slices;
            // Follows from the rule that capacity is fixed and count varies. It guards the sets
            // that can be full, such as L3Cache5 at 19 with a low slice, against a count that
            // outgrows the space reserved for it.
            EXPECT_LE(q->counter_count, q->counter_capacity) << set;
         };
         expect("L3Cache5", c.l3cache5);
         expect("L3Cache6", c.l3cache6);
         expect("L3Cache1", c.low_half);
         expect("L3Cache2", c.high_half);
         expect("L3Cache11", c.busy_low);
         // Four sets share one expectation because they have the same layout, the low banks first
         // and then the high ones. They alone reach across both pairs of slices among the sets
         // checked here with a single pair of figures.
         for (const char *set : {"L3Cache19", "L3Cache20", "L3Cache21", "L3Cache22"}) {
            expect(set, c.both_halves);
            const korva_perf_query_info *q = r.set(set);
            // The fourth counter, index 3, is the first after the opening. It is looked at only if
            // it exists; otherwise 0 stands for none, which can't be confused with a real place
            // because the opening occupies the first 24 bytes.
            EXPECT_EQ(q->counter_count > 3 ? q->counters[3].result_offset : 0u, c.first_of_both) << set;
         }
      }
   }
   // A set's read follows the counter's place, not its bank: bank 8 first in L3Cache6 reads C7
   // as bank 0 does in L3Cache5; bank 12's stall, fifth in L3Cache14, reads B0 as a percentage.
   p25_registration r(every_bit, ~0ull);
   // Bank 0 and bank 8 are the first banks of their respective sets. They are compared by the
   // address of their reader below, which is a stronger statement than equal results on one
   // snapshot.
   const korva_perf_query_counter *bank0 = counter(r.set("L3Cache5"), "L3_HIT_L3BANK0");
   const korva_perf_query_counter *bank8 = counter(r.set("L3Cache6"), "L3_HIT_L3BANK8");
   ASSERT_TRUE(bank0 && bank8);
   EXPECT_EQ(bank0->read_fn.u64, bank8->read_fn.u64);
   // Bank 8 comes directly after the opening in L3Cache6, with no space kept for banks 0 to 7,
   // since that set never holds them. In the sets of both halves the same bank would stand behind
   // eight places for the low banks.
   EXPECT_EQ(bank8->result_offset, 24u);
   const korva_perf_query_info *busy = r.set("L3Cache14");
   const korva_perf_query_counter *stall = counter(busy, "L3_STALL_L3BANK12");
   ASSERT_TRUE(stall);
   // 24 + 4 x 4 = 40: the fifth 4-byte share after the opening. The place in the set is what
   // matters, so this fixes bank 12 as the fifth even though its number alone would suggest
   // otherwise.
   EXPECT_EQ(stall->result_offset, 40u);
   // The display names in this family don't follow from the symbols by a single rule. STALL gains
   // the word BANK, BUSY becomes ACTIVE, INPUT_AVAILABLE gains BANK and OUTPUT_READY doesn't. Each
   // form is therefore written out, and the general rule in ZqCoreReads is not applied to these
   // counters.
   EXPECT_STREQ(stall->name, "L3 BANK STALL L3BANK12");
   EXPECT_STREQ(counter(busy, "L3_BUSY_L3BANK15")->name, "L3 BANK ACTIVE L3BANK15");
   EXPECT_STREQ(counter(r.set("L3Cache1"), "L3_INPUT_AVAILABLE_L3BANK7")->name, "L3 BANK INPUT AVAILABLE L3BANK7");
   EXPECT_STREQ(counter(r.set("L3Cache1"), "L3_OUTPUT_READY_L3BANK7")->name, "L3 OUTPUT READY L3BANK7");
}

// What the dataport, sampler and L1-cache counters read follows their place in the set: a fixed snapshot
// against hand values, with each kind's texts and codes.
TEST(Platform25Catalogue, ZqCoreReads)
{
   // With all topology bits set, every counter named in the table below is present, so a missing
   // one means a wrong symbol and not a missing core.
   p25_registration r(every_bit, ~0ull, 64);
   struct read_case {
      const char *set, *counter, *category;
      // data_type decides which member of the reader and of the maximum is valid: 2 goes with u64
      // and 3 with f32 in this table. type and units are codes that travel with it; the rows use 0
      // and 12 for counts, 3 and 0 for bytes, 4 and 8 for percentages.
      uint8_t data_type, type, units;
      // Whether the counter has a maximum. Only the percentages do, with 100; the two
      // register-response floats are counts halved and have none, which is why this can't be
      // derived from data_type.
      bool bounded;
      double want; // from B[i] = 1000 + 37 (b + i), C[i] = 1000 + 37 (c + i), 100000 clocks
   };
   // Computes what the snapshot holds in a slot without consulting the snapshot, so the expected
   // values stay independent of the object the readers work on. Any bank letter other than 'B' is
   // taken as C.
   auto slot = [](const korva_perf_query_info *q, char bank, int i) {
      return double(1000 + 37 * uint64_t((bank == 'B' ? q->b_counter_slot : q->c_counter_slot) + i));
   };
   // Serves as the reference for where B and C begin, so that B(i) and C(i) can be written in the
   // table before any row's own set is looked up. The loop checks for each row that its set agrees
   // on the start of B.
   const korva_perf_query_info *d = r.set("Dataport1");
   ASSERT_TRUE(d);
   auto B = [&](int i) { return slot(d, 'B', i); };
   auto C = [&](int i) { return slot(d, 'C', i); };
   // Goes through float and back to double because the reader returns a float. The expected value
   // is thus rounded in the same way, and the comparison below can be exact.
   auto pct = [](double x) { return double(float(100 * x / 100000)); };
   // The operands show the place rule: the set's first counters use the high C counters or B0,
   // depending on the set, and the core number in the symbol has no part in it. Some rows pin
   // weights: BYTE_READ_BANK2 is B0 + 2 B1 + 4 B2 up to 64 B6, and BYTE_WRITE_BANK3 the same from
   // C7 down to C1. In the L1Cache2 row the mean of C4 to C7 times 100 is cut to a whole number
   // before the division by the clocks.
   const read_case cases[] = {
      {"Dataport4", "QVU_DATAPORT_READ_MESSAGE_COUNT_ZQCORE6", "Dataport", 2, 0, 12, false, B(0)},
      {"Dataport4", "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE7", "Dataport", 2, 0, 12, false, C(6)},
      {"Dataport31", "QVU_DATAPORT_REGISTER_REQUEST_COUNT_ZQCORE9", "Dataport", 2, 0, 12, false, C(4) + C(5)},
      {"Dataport31", "QVU_DATAPORT_REGISTER_REQUEST_COUNT_ZQCORE15", "Dataport", 2, 0, 12, false, B(0) + B(1)},
      {"Dataport29", "DATAPORT_BYTE_WRITE_ZQCORE0", "Dataport", 2, 3, 0, false, 32 * C(7)},
      {"Dataport29", "DATAPORT_BYTE_WRITE_ZQCORE15", "Dataport", 2, 3, 0, false, 32 * B(0)},
      {"Dataport21", "DATAPORT_BYTE_READ_ZQCORE1", "Dataport", 2, 3, 0, false, 64 * (B(4) + B(5) + B(6) + B(7))},
      {"Dataport40", "DATAPORT_TEXTURE_CACHE_ACCESS_ZQCORE6", "Dataport", 2, 0, 12, false, C(1)},
      {"Dataport41", "DATAPORT_TEXTURE_CACHE_HIT_ZQCORE8", "Dataport", 2, 0, 12, false, B(7)},
      {"Dataport32", "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", "Dataport", 2, 0, 12, false,
       double(uint64_t(B(0) + B(1) + B(2) + B(3)) / 2)},
      {"Dataport32", "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1", "Dataport", 3, 0, 12, false,
       double(float((B(4) + B(5) + B(6) + B(7)) * 0.5))},
      {"Dataport33", "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE2", "Dataport", 3, 0, 12, false,
       double(float((B(0) + B(1) + B(2) + B(3)) * 0.5))},
      {"Dataport14", "DATAPORT_INPUT_AVAILABLE_ZQCORE11", "Dataport", 3, 4, 8, true, pct(B(1))},
      {"Dataport17", "DATAPORT_OUTPUT_READY_ZQCORE2", "Dataport", 3, 4, 8, true, pct(B(2))},
      {"Sampler3", "SAMPLER_OUTPUT_READY_ZQCORE9", "Sampler", 3, 4, 8, true, pct(B(1))},
      {"Sampler7", "SAMPLER_MEMORY_LATENCY_STALL_ZQCORE8", "Sampler", 3, 4, 8, true, pct(B(0))},
      {"Sampler7", "SAMPLER_MEMORY_LATENCY_STALL_ZQCORE15", "Sampler", 3, 4, 8, true, pct(B(7))},
      {"Sampler5", "SAMPLER_BUSY_ZQCORE0", "Sampler", 3, 4, 8, true, pct(C(7))},
      {"Sampler5", "SAMPLER_BUSY_ZQCORE15", "Sampler", 3, 4, 8, true, pct(B(0))},
      {"Sampler10", "SAMPLER_TEXTURE_CACHE_ACCESS_ZQCORE5", "Sampler", 2, 0, 12, false, C(2)},
      {"Sampler11", "SAMPLER_TEXTURE_CACHE_MISS_ZQCORE9", "Sampler", 2, 0, 12, false, B(6)},
      {"L1Cache2", "LOAD_STORE_CACHE_INPUT_AVAILABLE_ZQCORE4", "L1Cache", 3, 4, 8, true,
       double(float(double(uint64_t((C(6) + C(7) + C(5) + C(4)) * 0.25 * 100)) / 100000))},
      {"L1Cache19", "LOAD_STORE_CACHE_PARTIAL_WRITE_COUNT_ZQCORE9", "L1Cache", 2, 0, 12, false,
       C(0) + C(1) + C(2) + C(3)},
      {"L1Cache10", "LOAD_STORE_CACHE_L3_READ_ZQCORE15", "L1Cache", 2, 0, 12, false, B(0) + B(1)},
      {"L1Cache70", "QVU_SLM_FENCE_MESSAGE_COUNT_ZQCORE5", "L1Cache", 2, 0, 12, false, B(4) + B(5) + B(6) + B(7)},
      {"L1Cache29", "SLM_BANK_CONFLICT_COUNT_ZQCORE0", "L1Cache", 2, 0, 12, false,
       8 * (B(0) + B(4) + C(0) + C(4)) + 4 * (B(1) + B(5) + C(1) + C(5)) + 2 * (B(2) + B(6) + C(2) + C(6)) +
          (B(3) + B(7) + C(3) + C(7))},
      {"L1Cache96", "QVU_LOAD_STORE_CACHE_READ_MESSAGE_COUNT_ZQCORE14", "L1Cache", 2, 0, 12, false,
       B(0) + B(1) + B(2) + B(3)},
      {"L1Cache84", "QVU_LOAD_STORE_CACHE_REGISTER_REQUEST_COUNT_ZQCORE13", "L1Cache", 2, 0, 12, false,
       C(0) + C(1) + C(2) + C(3)},
      {"L1Cache155", "LOAD_STORE_CACHE_NUMBER_OF_BANK_ACCESS_COUNT_ZQCORE10", "L1Cache", 2, 0, 12, false,
       B(4) + B(5) + B(6) + B(7)},
      {"L1Cache79", "QVU_SLM_FENCE_MESSAGE_COUNT_ZQCORE14", "L1Cache", 2, 0, 12, false, B(4) + B(5) + B(6) + B(7)},
      {"L1Cache130", "LOAD_STORE_CACHE_BYTE_READ_BANK2_ZQCORE1", "L1Cache", 2, 3, 0, false,
       B(0) + 2 * B(1) + 4 * B(2) + 8 * B(3) + 16 * B(4) + 32 * B(5) + 64 * B(6)},
      {"L1Cache152", "SLM_BYTE_WRITE_BANK3_ZQCORE3", "L1Cache", 2, 3, 0, false,
       C(7) + 2 * C(6) + 4 * C(5) + 8 * C(4) + 16 * C(3) + 32 * C(2) + 64 * C(1)},
      {"L3Cache6", "L3_HIT_L3BANK8", "L3Cache", 2, 0, 12, false, C(7)},
      {"L3Cache6", "L3_MISS_L3BANK15", "L3Cache", 2, 0, 12, false, B(0)},
      {"L3Cache22", "L3_ATOMIC_ACCESS_L3BANK9", "L3Cache", 2, 0, 12, false, B(6)},
      {"L3Cache2", "L3_OUTPUT_READY_L3BANK9", "L3Cache", 3, 4, 8, true, pct(B(6))},
      {"L3Cache17", "L3_SUPERQ_FULL_L3BANK6", "L3Cache", 3, 4, 8, true, pct(B(6))},
      {"ThreadDispatcher10", "GPGPU_THREADGROUP_COUNT_ZQCORE9", "ThreadDispatcher", 2, 0, 12, false, B(0)},
      {"ThreadDispatcher17", "TASK_THREAD_EXIT_COUNT_ZQCORE4", "ThreadDispatcher", 2, 0, 12, false, B(2)},
      {"ThreadDispatcher17", "THREADGROUP_DISPATCH_RESOURCE_STALL_ZQCORE8", "ThreadDispatcher", 3, 4, 8, true,
       pct(B(0))},
      {"ThreadDispatcher34", "THREADGROUP_DISPATCH_QUEUE1_INPUT_AVAILABLE_ZQCORE10", "ThreadDispatcher", 3, 4, 8,
       true, pct(B(5))},
      {"ThreadDispatcher38", "THREAD_DISPATCH_QUEUE1_ACTIVE_ZQCORE11", "ThreadDispatcher", 3, 4, 8, true, pct(B(3))},
      {"ThreadDispatcher38", "THREAD_DISPATCH_INPUT_AVAILABLE_ZQCORE11", "ThreadDispatcher", 3, 4, 8, true,
       pct(C(4))},
      {"ThreadDispatcher46", "GPGPU_DISPATCH_ZQCORE15", "ThreadDispatcher", 2, 0, 12, false, B(0) + B(1)},
      {"ThreadDispatcher43", "GPGPU_DISPATCH_ZQCORE8", "ThreadDispatcher", 2, 0, 12, false, B(4) + B(5)},
      {"RayTracing11", "RT_TRAVERSAL_INPUT_RAY_COUNT_ZQCORE10", "RayTracing", 2, 0, 12, false, C(6) + C(7)},
      {"RayTracing11", "RT_REQUEST_COLLISION_ZQCORE10", "RayTracing", 2, 0, 12, false, C(4)},
      {"RayTracing11", "RT_MESSAGE_STALL_COUNT_ZQCORE10", "RayTracing", 3, 4, 8, true, pct(C(3))},
      {"RayTracing11", "RT_TRANSFORM_RAY_COUNT_ZQCORE10", "RayTracing", 2, 0, 12, false, C(2)},
      {"RayTracing20", "RT_TRAVERSAL_STEP_RAY_COUNT_ZQCORE3", "RayTracing", 2, 0, 12, false, C(4) + C(5) + C(6) + C(7)},
      {"RayTracing48", "RT_PROCEDURAL_NODE_RAY_COUNT_ZQCORE15", "RayTracing", 2, 0, 12, false,
       B(4) + B(5) + B(6) + B(7)},
      {"RayTracing66", "RT_INTERSECTION_THREAD_RAY_DISPATCH_ZQCORE7", "RayTracing", 2, 0, 12, false, B(6) + B(7)},
      {"RayTracing75", "RT_BVH_CACHE_MISS_ZQCORE9", "RayTracing", 2, 0, 12, false, C(0) + C(1) + C(2) + C(3)},
      {"RayTracing78", "RT_INPUT_AVAILABLE_ZQCORE13", "RayTracing", 3, 4, 8, true, pct(B(5))},
   };
   for (const read_case &t : cases) {
      const korva_perf_query_info *q = r.set(t.set);
      ASSERT_TRUE(q) << t.set;
      // The hand values were computed from Dataport1's slots. If a set began its B counters
      // elsewhere, every expectation for it would be off by a multiple of 37, so the test stops
      // here with a clear cause instead of a wrong number.
      ASSERT_EQ(q->b_counter_slot, d->b_counter_slot);
      const korva_perf_query_counter *c = counter(q, t.counter);
      ASSERT_TRUE(c) << t.set << " " << t.counter;
      EXPECT_EQ(c->data_type, t.data_type) << t.counter;
      EXPECT_EQ(c->type, t.type) << t.counter;
      EXPECT_EQ(c->units, t.units) << t.counter;
      EXPECT_STREQ(c->category, t.category) << t.counter;
      // For the counters in this table the display name is the symbol with each underscore turned
      // into a blank. Deriving it saves a column and at the same time states the rule; counters
      // that break it, such as the L3 bank stalls, are tested by name elsewhere and mustn't be
      // added here.
      std::string name = t.counter;
      for (char &ch : name)
         ch = ch == '_' ? ' ' : ch;
      EXPECT_EQ(c->name, name);
      // Made anew for each row and for that row's set, so no edit or leftover from an earlier
      // counter can reach the next read.
      snapshot s(q);
      // Splits the rows by value kind, since reading a float counter through the 64-bit member
      // would call the wrong function type. The 64-bit results are turned into double for the
      // comparison; the values here are far below 2^53, so nothing is lost.
      if (t.data_type == 2) {
         EXPECT_EQ(c->max_fn.u64, nullptr) << t.counter;
         EXPECT_EQ(double(c->read_fn.u64(r.perf, q, s.slots)), t.want) << t.set << " " << t.counter;
      } else {
         // Presence of the maximum is compared with the column first, and only a bounded counter
         // has its maximum called. Calling it for the unbounded floats would go through a null
         // pointer.
         EXPECT_EQ(c->max_fn.f32 != nullptr, t.bounded) << t.counter;
         if (t.bounded) {
            EXPECT_EQ(c->max_fn.f32(r.perf, q, s.slots), 100.0f) << t.counter;
         }
         // Exact equality is intended: both sides were rounded to float once before being widened.
         // A reader that rounds at another step of its calculation shows up here, where a
         // tolerance would let it pass.
         EXPECT_EQ(double(read_float(r, q, c, s)), t.want) << t.set << " " << t.counter;
      }
   }
   // One counter stands for each kind of text. The core number differs from the one read in the
   // table above, which shows that the description belongs to the kind and doesn't mention the
   // core.
   EXPECT_STREQ(counter(r.set("Dataport29"), "DATAPORT_BYTE_WRITE_ZQCORE3")->description,
                "Number of bytes written through the Dataport Unit: bytes.");
   EXPECT_STREQ(counter(r.set("Sampler5"), "SAMPLER_BUSY_ZQCORE12")->description,
                "Percentage of time in which Sampler pipeline active Unit: percent.");
   EXPECT_STREQ(counter(r.set("L1Cache140"), "LOAD_STORE_CACHE_BYTE_WRITE_BANK0_ZQCORE3")->description,
                "Number of bytes written to the Load Store Cache, excluding SLM accesses. Unit: bytes.");
   // The memory counters are of their own category.
   EXPECT_STREQ(counter(r.set("Memory1"), "GPU_MEMORY_BYTE_READ_SQIDI0")->category, "Memory");
   // The lists: the dataport and sampler sets have no flexible list, their boolean lists open with
   // the prologue and the output-ready list is the dataport's.
   for (const char *set : {"Dataport17", "Sampler1"}) {
      const korva_perf_query_info *q = r.set(set);
      EXPECT_EQ(q->flex_reg_list, nullptr) << set;
      // Has to be an ASSERT, as entries 1 and 15 are read below. Entry 15 is the last of the
      // sixteen, so a match on both shows that the list starts and ends as expected.
      ASSERT_EQ(q->boolean_reg_count, 16u) << set;
      EXPECT_EQ(q->boolean_reg_list[1].reg, 0xd904u);
      EXPECT_EQ(q->boolean_reg_list[1].val, 0xf0800000u);
      EXPECT_EQ(q->boolean_reg_list[15].reg, 0xd95cu);
      EXPECT_EQ(q->boolean_reg_list[15].val, 0xfffu);
   }
   // The multiplexer lists are too long to repeat, so their lengths stand in for them here. The
   // last test compares the complete contents, entry by entry, with what the simulated kernel
   // received.
   EXPECT_EQ(r.set("Dataport29")->mux_reg_count, 218u);
   EXPECT_EQ(r.set("Sampler5")->mux_reg_count, 170u);
}

TEST(Platform25Catalogue, AverageIpcRate)
{
   // The rate itself is a ratio of three counters, but the set comes from a complete registration
   // with EUs, the same condition under which the other readers are tested.
   p25_registration r(every_bit, ~0ull, 64);
   const korva_perf_query_info *q = r.set("ComputeBasic");
   const korva_perf_query_counter *ipc = counter(q, "QvuAvgIpcRate");
   ASSERT_TRUE(ipc);
   ASSERT_TRUE(ipc->max_fn.f32);
   snapshot s(q);
   // Read on the untouched snapshot, before any slot is changed. A rate of 1 plus a share that
   // reaches at most 1 when the two pipes always work together leads to 2 as the upper end.
   EXPECT_EQ(ipc->max_fn.f32(r.perf, q, s.slots), 2.0f) << "the ratio operation's maximum";
   // 1 + A12 / ((A9 + A10) - A10): no FPU instruction (A9 = 0) is a rate of 1.
   s.a(9, q) = 0;
   // With A9 at 0 the divisor (0 + A10) - A10 is 0 whatever A10 holds, and A10 still has its
   // nonzero fill here. The reader must not divide by it but give the base rate of 1.
   EXPECT_EQ(read_float(r, q, ipc, s), 1.0f);
   // Now the divisor is (4 + 0) - 0 = 4 and the dividend 2, which gives 1 + 2 / 4 = 1.5. The
   // values are chosen so that the result is exact in a float.
   s.a(9, q) = 4;
   s.a(10, q) = 0;
   s.a(12, q) = 2;
   EXPECT_EQ(read_float(r, q, ipc, s), 1.5f);
}

// Slices 0 and 1 alone give no colour-pipe set a counter of its own.
TEST(Platform25Catalogue, ColourPipesIgnoreTheFirstSlices)
{
   // Slices 0 and 1 exist in all three sources: the slice bits, the two subslice bytes and the
   // configuration's mask. Since the colour-pipe sets draw on both the device's and the
   // configuration's slices, setting only one of them would leave part of the sets untested.
   p25_registration r({0x03, 1, {0xff, 0xff}}, 0x3, 64);
   // Counts the sets actually visited. If the prefix were changed or misspelt, the loop would skip
   // every row and pass without checking anything; the comparison with 17 at the end rules that
   // out.
   int sets = 0;
   for (const p25_set &s : p25_sets) {
      if (strncmp(s.symbol, "ColorPipe", 9))
         continue;
      sets++;
      const korva_perf_query_info *q = r.by_guid(s.guid);
      // Looked up by GUID from the same row, so the check reaches each colour-pipe set, including
      // ColorPipe1 and ColorPipe2, which follow the L3 nodes, and the ones with a single counter
      // of their own.
      EXPECT_EQ(q->counter_count, 3) << s.symbol;
      EXPECT_EQ(q->value_size, 24u) << s.symbol;
   }
   EXPECT_EQ(sets, 17);
}

// The colour-pipe counters carry their kind's description as written, names with blanks for
// underscores but the render-cache shares', and the inline sets read the weighted sum.
TEST(Platform25Catalogue, ColourPipeTextsAndWeightedSum)
{
   p25_registration r(every_bit, ~0ull, 64);
   const korva_perf_query_info *q = r.set("ColorPipe1");
   const korva_perf_query_counter *hit = counter(q, "RENDER_CACHE_HIT_L3NODE0");
   const korva_perf_query_counter *ready = counter(q, "RENDER_CACHE_OUTPUT_READY_L3NODE0");
   ASSERT_TRUE(hit && ready);
   EXPECT_STREQ(hit->name, "RENDER CACHE HIT L3NODE0");
   EXPECT_STREQ(hit->description, "Number of Render Cache hits Unit: events.");
   // The render-cache shares keep their underscores and have a blank before the last one, where
   // the node's suffix is joined on. The hit counter above follows the usual rule with blanks, so
   // both forms occur within one set.
   EXPECT_STREQ(ready->name, "RENDER_CACHE_OUTPUT_READY _L3NODE0");
   EXPECT_STREQ(ready->description, "Percentage of time when render cache output is ready Unit: percent.");
   // Compared by address with the shared percentage maximum, so the counter is tied to that
   // function and not to another one that happens to return 100. The hit count has no maximum at
   // all, as the next line checks.
   EXPECT_EQ(ready->max_fn.f32, korva_perf_max_percent);
   EXPECT_EQ(hit->max_fn.u64, nullptr);
   // The first set of the early-depth group and the last inline one. Both must read by the same
   // equation although they belong to different slices and kinds.
   for (const char *set : {"ColorPipe10", "ColorPipe17"}) {
      const korva_perf_query_info *inline_set = r.set(set);
      // Guards the access to index 3 on the next line. Four is the opening plus the one counter
      // that depends on the slice, so with fewer there would be nothing to read.
      ASSERT_EQ(inline_set->counter_count, 4) << set;
      const korva_perf_query_counter &c = inline_set->counters[3];
      snapshot s(inline_set);
      uint64_t want = 0;
      // B0 to B7 carry the weights 1, 2, 4 up to 128, expressed as a shift by the counter's index.
      // The sum continues after the loop with C1, C3 and C5 at 256, 512 and 1024, so the doubling
      // goes on while the C counters advance by two.
      for (int i = 0; i < 8; i++)
         want += s.slots[inline_set->b_counter_slot + i] << i;
      want += 256 * s.slots[inline_set->c_counter_slot + 1] + 512 * s.slots[inline_set->c_counter_slot + 3] +
              1024 * s.slots[inline_set->c_counter_slot + 5];
      // The expectation is built from the snapshot's own slots, which all differ. A reader that
      // used C2 in place of C3, or swapped two weights, would therefore not reach the same total.
      EXPECT_EQ(c.read_fn.u64(r.perf, inline_set, s.slots), want) << set;
   }
}

// The memory sets have no test: full on any device, Memory1's bandwidth floats right after its
// per-interface byte counts and the whole-device counts right after the floats.
TEST(Platform25Catalogue, MemorySetsAreAlwaysFull)
{
   for (const p25_topology &t : {every_bit, p25_topology{0, 0, {}}}) {
      // The bare device also gets an empty configuration mask and no EUs, so on the second pass
      // nothing at all is left that could bring a counter in. The same figures are expected on
      // both passes.
      p25_registration r(t, t.slices ? ~0ull : 0, t.slices ? 64 : 0);
      const korva_perf_query_info *q = r.set("Memory1");
      EXPECT_EQ(q->counter_count, 23);
      EXPECT_EQ(q->value_size, 144u);
      // The layout runs in four blocks: eight 64-bit byte counts from 24 to 88, eight float
      // bandwidths from 88 to 120, then the two whole-device counts from 120 and their two
      // bandwidths, the last at 140. With the opening that makes 3 + 8 + 8 + 2 + 2 = 23 counters
      // and 144 bytes. The last element of each block is probed so that a block of the wrong
      // length is caught at its end.
      EXPECT_EQ(counter(q, "GPU_MEMORY_BYTE_WRITE_SQIDI3")->result_offset, 80u);
      EXPECT_EQ(counter(q, "GPU_MEMORY_BYTE_READ_BW_SQIDI0")->result_offset, 88u);
      EXPECT_EQ(counter(q, "GPU_MEMORY_BYTE_WRITE_BW_SQIDI3")->result_offset, 116u);
      EXPECT_EQ(counter(q, "GPU_MEMORY_BYTE_READ")->result_offset, 120u);
      EXPECT_EQ(counter(q, "GPU_MEMORY_BYTE_WRITE_BW")->result_offset, 140u);
      // These seven each have one 8-byte counter after the opening, which gives four counters and
      // 32 bytes. None of them may shrink to 24 on the bare device.
      for (const char *set : {"Memory8", "Memory9", "Memory10", "Memory11", "Memory12", "Memory13", "Memory14"}) {
         EXPECT_EQ(r.set(set)->counter_count, 4) << set;
         EXPECT_EQ(r.set(set)->value_size, 32u) << set;
      }
   }
}

// Memory6's whole-device shares read an eighth and a quarter of the sum of four interfaces per
// clock, kept as the catalogue computes them: a fraction of their maximum of 100. The bandwidths
// read 0 at a zero timestamp frequency; the whole-device byte counts carry the slice maximum.
TEST(Platform25Catalogue, MemoryFractionsAndBandwidths)
{
   p25_registration r(every_bit, ~0ull, 64);
   const korva_perf_query_info *q = r.set("Memory6");
   snapshot s(q);
   // Every C counter equals the clock count, so each interface is busy for the whole time and each
   // single share is exactly 100. That makes the factors in the whole-device equations visible
   // without further arithmetic.
   for (int i = 0; i < 8; i++)
      s.slots[q->c_counter_slot + i] = 100000;
   EXPECT_EQ(read_float(r, q, counter(q, "GPU_MEMORY_ACTIVE_SQIDI0"), s), 100.0f);
   // The four interfaces add up to four times the clocks; an eighth of 4 is 0.5 and, on the next
   // line, a quarter of 4 is 1.0. The results are small beside a maximum of 100, and the test
   // holds the reader to them as they are.
   EXPECT_EQ(read_float(r, q, counter(q, "GPU_MEMORY_ACTIVE"), s), 0.5f);
   EXPECT_EQ(read_float(r, q, counter(q, "GPU_MEMORY_REQUEST_QUEUE_FULL"), s), 1.0f);
   EXPECT_EQ(counter(q, "GPU_MEMORY_ACTIVE")->max_fn.f32, korva_perf_max_percent);
   const korva_perf_query_info *m1 = r.set("Memory1");
   snapshot t(m1);
   const korva_perf_query_counter *bw = counter(m1, "GPU_MEMORY_BYTE_READ_BW"), *bw0 = counter(m1, "GPU_MEMORY_BYTE_READ_BW_SQIDI0");
   ASSERT_TRUE(bw && bw0);
   // Read first with a valid timestamp frequency. Without this positive result the zeros checked
   // below could just as well come from an empty counter.
   EXPECT_GT(read_float(r, m1, bw, t), 0.0f);
   EXPECT_EQ(bw->max_fn.any, nullptr) << "a bandwidth has no maximum";
   EXPECT_EQ(bw->units, 1);
   // The device behind the registration is changed after the sets were registered, and the readers
   // have to see it: the frequency is taken at the time of the read. With 0 there is no time span
   // to divide by, so both the whole-device and the per-interface bandwidth must give 0.
   r.dev.timestamp_frequency = 0;
   EXPECT_EQ(read_float(r, m1, bw, t), 0.0f);
   EXPECT_EQ(read_float(r, m1, bw0, t), 0.0f);
   const korva_perf_query_counter *bytes = counter(m1, "GPU_MEMORY_BYTE_READ");
   ASSERT_TRUE(bytes && bytes->max_fn.u64);
   // Set by hand to a known number so that the maximum can be worked out: 64 bytes x 100000 clocks
   // x 2 slices = 12800000. The maximum is evaluated when it is asked for, so the change takes
   // effect without a new registration.
   r.perf->sys_vars.slice_count = 2;
   EXPECT_EQ(bytes->max_fn.u64(r.perf, m1, t.slots), 64u * 100000 * 2);
   // The per-interface byte counts have no maximum, in contrast to the whole-device count tested
   // just above. Both are in the same set and have the same units of data, so the difference is
   // easy to lose in an edit.
   EXPECT_EQ(counter(m1, "GPU_MEMORY_BYTE_READ_SQIDI0")->max_fn.u64, nullptr);
}

// Thread-dispatcher counters are named and described by slice, core and port.
TEST(Platform25Catalogue, ThreadDispatcherTexts)
{
   // One thread-dispatcher counter and one AMFS counter are enough here, because the text is put
   // together from the same parts for each: the kind, the slice and, for the dispatcher, the core
   // and port.
   p25_registration r(every_bit, ~0ull, 64);
   const korva_perf_query_counter *c = counter(r.set("TDL1"), "ThreadHeader23ReadyPort1");
   ASSERT_TRUE(c);
   // The two digits in the symbol are slice and core, in that order: 23 is slice 2, core 3. The
   // name and the description spell them out, and they differ in capitals, so the two texts are
   // compared separately.
   EXPECT_STREQ(c->name, "Thread Header Ready on Slice2 Zq Core3 Thread Dispatcher Port 1");
   EXPECT_STREQ(c->description, "The percentage of time in which thread header is ready on slice2 Zq core3 thread "
                                "dispatcher port 1 Unit: percent.");
   const korva_perf_query_counter *amfs = counter(r.set("AMFS3"), "AMFS_4X4_SHADING_REQUEST_SLICE2");
   ASSERT_TRUE(amfs);
   EXPECT_STREQ(amfs->name, "AMFS 4X4 SHADING REQUEST SLICE2");
}

// The geometry sets carry GpuCoreClocks but no GpuTime or AvgGpuCoreFrequency.
TEST(Platform25Catalogue, GeometrySetsHaveNoTime)
{
   p25_registration r(every_bit, ~0ull, 64);
   // The counterpart of the loop in the first test, which skips these five when it checks the
   // opening. Here the two time-based counters must be missing and the clocks must be present,
   // wherever in the set they stand.
   for (const char *set : {"Geometry1", "Geometry2", "Geometry3", "Geometry4", "Geometry5"}) {
      const korva_perf_query_info *q = r.set(set);
      EXPECT_EQ(counter(q, "GpuTime"), nullptr) << set;
      EXPECT_EQ(counter(q, "AvgGpuCoreFrequency"), nullptr) << set;
      // Asserted because the next line reads the counter's name. The message carries the set, as
      // all five sets go through the same lines.
      ASSERT_TRUE(counter(q, "GpuCoreClocks")) << set;
      EXPECT_STREQ(counter(q, "GpuCoreClocks")->name, "GPU Core Clocks") << set;
   }
   // Slice 0 in the symbol is the first of the set's four slices and not slice 0 of the device:
   // Geometry2 is complete on a device with slice bits 0x3c, that is, slices 2 to 5.
   const korva_perf_query_counter *c = counter(r.set("Geometry2"), "VERTEX_FETCH_INPUT_AVAILABLE_SLICE0");
   ASSERT_TRUE(c);
   EXPECT_STREQ(c->category, "Geometry");
   EXPECT_STREQ(c->description, "Percentage of time in which Vertex Fetch input is available Unit: percent.");
   const korva_perf_query_counter *samples = counter(r.set("Rasterizer1"), "RASTERIZER_SAMPLE_OUTPUT");
   ASSERT_TRUE(samples);
   EXPECT_EQ(samples->units, 5) << "a count of pixels";
}

// FrontEnd1's compute engines: with C6 and C7 at the clocks each engine reads 100 and their
// aggregate 1.0 (the mean of the two shares over 100, kept as the catalogue computes it); all
// three read 0 at zero clocks.
TEST(Platform25Catalogue, FrontEndComputeEngines)
{
   p25_registration r(every_bit, ~0ull, 64);
   const korva_perf_query_info *q = r.set("FrontEnd1");
   const korva_perf_query_counter *ccs0 = counter(q, "COMMAND_PARSER_COMPUTE_ENGINE_BUSY_CCS0");
   const korva_perf_query_counter *ccs1 = counter(q, "COMMAND_PARSER_COMPUTE_ENGINE_BUSY_CCS1");
   const korva_perf_query_counter *both = counter(q, "COMMAND_PARSER_COMPUTE_ENGINE_BUSY");
   ASSERT_TRUE(ccs0 && ccs1 && both);
   // Two passes, one at full load and one with no time elapsed. The zero is written with its type
   // because both elements of the list have to be uint64_t for the list to be deduced.
   for (uint64_t clocks : {uint64_t(100000), uint64_t(0)}) {
      snapshot s(q, clocks);
      // C6 and C7 are the two engines' counters. Setting them to the clock count makes each
      // exactly full on the first pass; on the second, counter and clocks are both 0, so the
      // readers face 0 / 0 and must answer 0.
      s.slots[q->c_counter_slot + 6] = clocks;
      s.slots[q->c_counter_slot + 7] = clocks;
      EXPECT_EQ(read_float(r, q, ccs0, s), clocks ? 100.0f : 0.0f);
      EXPECT_EQ(read_float(r, q, ccs1, s), clocks ? 100.0f : 0.0f);
      // Pinned beside the two single engines to show the difference in scale: each gives 100 on
      // this snapshot and the aggregate 1.0. A change that brings the aggregate to the scale of
      // the others would fail here.
      EXPECT_EQ(read_float(r, q, both, s), clocks ? 1.0f : 0.0f);
   }
}

// Each profile set reads its barycentric bottleneck from B0 but the third, which reads B1; the
// overview sets' percentages are 100 x the report counter per clock.
TEST(Platform25Catalogue, ProfileReadsFollowTheirPlace)
{
   p25_registration r(every_bit, ~0ull, 64);
   // Each row names the counter together with the report counter it must read, as bank letter and
   // index. The profile sets look alike, so a reader taken from the neighbouring set is an easy
   // slip that only the bank and index reveal.
   const struct {
      const char *set, *counter;
      char bank;
      int n;
   } rows[] = {
      {"RenderPipeProfile1", "Bc20Bottleneck", 'B', 0}, {"RenderPipeProfile2", "Bc30Bottleneck", 'B', 0},
      {"RenderPipeProfile3", "Bc40Bottleneck", 'B', 1}, {"RenderPipeProfile4", "Bc50Bottleneck", 'B', 0},
      {"RenderPipeProfile3", "Gs4Bottleneck", 'C', 2},  {"L3_2", "L32Bank0InputAvailable", 'C', 7},
      {"Sampler_2", "Sampler53OutputReady", 'B', 0},    {"HDCAndSF3", "NonSamplerShader40AccessStalledOnL3", 'B', 7},
   };
   for (const auto &row : rows) {
      const korva_perf_query_info *q = r.set(row.set);
      const korva_perf_query_counter *c = counter(q, row.counter);
      ASSERT_TRUE(c) << row.set << " " << row.counter;
      snapshot s(q);
      // Takes the raw value out of the snapshot, using the set's own start of the bank. As
      // neighbouring slots hold different values, the percentage computed from it fits only the
      // reader of this exact counter.
      const uint64_t x = s.slots[(row.bank == 'B' ? q->b_counter_slot : q->c_counter_slot) + row.n];
      // The expectation is calculated in double and narrowed to float, and EXPECT_FLOAT_EQ allows
      // a few units in the last place. The test is about which slot is read; exact rounding is
      // covered by the table in ZqCoreReads.
      EXPECT_FLOAT_EQ(read_float(r, q, c, s), float(double(100 * x) / 100000.0)) << row.set << " " << row.counter;
      EXPECT_EQ(c->max_fn.f32, korva_perf_max_percent) << row.counter;
   }
}

// With no EUs (the core ran without a kernel descriptor) every utilisation and occupancy value is
// 0, and with no clocks every percentage is; the same values are nonzero on a sound snapshot.
TEST(Platform25Catalogue, ZeroEusOrClocksZeroTheShares)
{
   // The same loop runs with 0 EUs and with 64, and the inner branch expects opposite results. The
   // second pass keeps the first honest: a share that is 0 on any input would pass the first and
   // fail the second.
   for (uint64_t eus : {uint64_t(0), uint64_t(64)}) {
      p25_registration r(every_bit, ~0ull, eus);
      // The second number is how many utilisation and occupancy shares the set must have. It is
      // compared after the counters have been walked, so a filter that skips too much can't make
      // the test pass by checking nothing.
      const std::pair<const char *, int> sets[] = {{"ComputeBasic", 12}, {"AsyncCompute", 13}, {"QvuActivity1", 10}};
      for (const auto &[symbol, share_count] : sets) {
         const korva_perf_query_info *q = r.set(symbol);
         snapshot s(q);
         int shares = 0;
         for (int i = 0; i < q->counter_count; i++) {
            const korva_perf_query_counter &c = q->counters[i];
            // Leaves out what doesn't depend on the number of EUs: values that aren't floats, the
            // GPU's busy share and the instruction rate. The last of these is 1 and not 0 when
            // there is nothing to divide by, as AverageIpcRate shows.
            if (c.data_type != KORVA_PERF_COUNTER_DATA_TYPE_FLOAT || !strcmp(c.symbol, "GpuBusy") ||
                !strcmp(c.symbol, "QvuAvgIpcRate"))
               continue;
            shares++;
            const float v = read_float(r, q, &c, s);
            // Without EUs the equations would divide by 0; the value asked for is an exact 0,
            // which infinity and NaN both fail. On the other pass the filled snapshot has nonzero
            // counters, so each share has to be above 0.
            if (eus == 0) {
               EXPECT_EQ(v, 0.0f) << symbol << " " << c.symbol;
            } else {
               EXPECT_GT(v, 0.0f) << symbol << " " << c.symbol;
            }
         }
         EXPECT_EQ(shares, share_count) << symbol << ": its utilisation and occupancy counters";
      }
   }
   // A second registration with EUs present, so that in the part below only the clocks are at
   // fault. It hides nothing from the loop above, whose registration was limited to its own block.
   p25_registration r(every_bit, ~0ull, 64);
   for (const p25_set &set : p25_sets) {
      const korva_perf_query_info *q = r.by_guid(set.guid);
      // The second argument is the clock count, 0 here, while the other counters keep their fill.
      // Each percentage thus has a dividend but no time to divide by, across all 521 sets.
      snapshot s(q, 0);
      for (int i = 0; i < q->counter_count; i++) {
         const korva_perf_query_counter &c = q->counters[i];
         // 8 is the units code that the percentages carry in the ZqCoreReads table. The check is
         // needed because not every float is a share of the clocks: the bandwidths and the halved
         // response counts have other units and are not claimed to be 0 here.
         if (c.data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT && c.units == 8) {
            EXPECT_EQ(read_float(r, q, &c, s), 0.0f) << set.symbol << " " << c.symbol << " at zero clocks";
         }
      }
   }
}

// The catalogue loads on the simulated kernel with a platform-25 device: every set is accepted,
// the kernel receives its register lists as the catalogue gives them, and the TestOa set's id is
// the fallback configuration.
class platform25_sim : public sim_fixture {};

// Runs the catalogue through the normal loading path instead of the test kit: choose by device,
// load, then ask the simulated kernel what it was given. It ties the register lists to their
// delivery, which the other tests only look at in memory.
TEST_F(platform25_sim, EverySetLoadsAndTestOaIsTheFallback)
{
   // Comes first because the device probe and the loading below both talk to the simulated kernel
   // through fd. The text describes the device to simulate and its settings.
   load("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n");
   korva_device_info dev;
   // Fills in the device from what the simulation reports. It must come before the two assignments
   // that follow, since they replace single fields of its result.
   ASSERT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
   // The simulated device isn't a platform-25 one, so the platform and its version are written
   // over the probed values. The rest of the probed description stays, and the catalogue is chosen
   // on the basis of the changed fields.
   dev.platform = 25;
   dev.verx10 = 125;
   // Compared as a function pointer before anything is loaded. If another platform's registration
   // were chosen, the counts and GUIDs below would all fail without saying why, so the test ends
   // here instead.
   ASSERT_EQ(korva_perf_select_catalogue(&dev), korva_perf_register_platform25_sets);
   korva_perf_config *perf = korva_perf_config_create();
   // From here on perf holds the queries made from the catalogue, each with the id under which the
   // kernel accepted it. The loop below reads both sides and compares them.
   korva_perf_load_metrics(perf, &dev, fd, false, true);
   int oa = 0;
   // Starts at 0, the value that also means no kernel configuration in the checks below. It keeps
   // that value if no set named TestOa turns up, and the ASSERT after the loop catches it.
   uint64_t test_oa = 0;
   for (int i = 0; i < perf->query_count; i++) {
      const korva_perf_query_info &q = perf->queries[i];
      // The configuration can hold queries of other kinds, which have no register lists to
      // compare. They are passed over before the count is raised, so that the total can be set
      // against the number of sets.
      if (q.kind != KORVA_PERF_QUERY_KIND_OA)
         continue;
      oa++;
      EXPECT_NE(q.kernel_config_id, 0u) << q.symbol;
      korva_sim_perf_config got;
      // Asks the simulated kernel by GUID, not by the id under test, so the id can be compared as
      // an independent value on the next line. An unknown GUID ends the test, as got would then
      // have no content worth comparing.
      ASSERT_TRUE(korva_sim_perf_config_get(0, q.guid, &got)) << q.symbol;
      EXPECT_EQ(got.id, q.kernel_config_id) << q.symbol;
      // The catalogue's register and value pairs are flattened into the form in which the
      // simulation recorded them. Comparing the complete sequence covers each entry and its order,
      // and a set without a list, such as ComputeBasic with no multiplexer registers, must have
      // arrived empty.
      EXPECT_EQ(got.mux, flattened(q.mux_reg_list, q.mux_reg_count)) << q.symbol;
      EXPECT_EQ(got.boolean, flattened(q.boolean_reg_list, q.boolean_reg_count)) << q.symbol;
      EXPECT_EQ(got.flex, flattened(q.flex_reg_list, q.flex_reg_count)) << q.symbol;
      if (!strcmp(q.symbol, "TestOa"))
         test_oa = q.kernel_config_id;
   }
   EXPECT_EQ(oa, int(std::size(p25_sets)));
   // Counted on the kernel's side as well: the loop proves that every set arrived, and this proves
   // that nothing else did. One configuration per set also means that no two sets were merged
   // under one GUID.
   EXPECT_EQ(korva_sim_perf_config_count(0), int(std::size(p25_sets)));
   // Without this line a missing TestOa would leave 0 here, and a fallback id that was never set
   // could be 0 too, so the comparison that follows would pass with nothing chosen.
   ASSERT_NE(test_oa, 0u);
   EXPECT_EQ(perf->fallback_config_id, test_oa);
   // The test created the configuration itself and has to give it back. That is done last, because
   // the queries read above belong to it.
   korva_perf_release(perf);
}

} // namespace
