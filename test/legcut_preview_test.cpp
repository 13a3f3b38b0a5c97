/*
 * Runs the preview program as a child process, collects its standard output and compares it byte
 * for byte with a fixed text, then requires exit status 0. A change in the program's wording or
 * spacing therefore has to be repeated here.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Runs the program and returns its standard output; `status` receives the exit status.
std::string runPreview(int& status) {
  std::string output;
  // The path macro is a string literal joined to the redirection at compile time. popen hands the
  // line to a shell, which keeps stderr out of the compared text.
  FILE* pipe = popen(LEGCUT_PREVIEW_PATH " 2>/dev/null", "r");
  if (pipe == nullptr) {
    status = -1;
    return output;
  }
  std::array<char, 4096> buffer;
  std::size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), read);
  const int raw = pclose(pipe);
  // A child ended by a signal has no exit code and gives -1, so 0 means a normal, successful exit.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

TEST(LegcutPreviewTest, PrintsTheSampleOrderAndItsTwoLegs) {
  // Both legs contain node_B, where the first ends and the second starts: 2 + 3 nodes from an
  // order of 4, but 1 + 2 edges from its 3.
  const std::string expected =
      "ORDER GUI XUONG  (orderId=demo-dua-tren-order-that, orderUpdateId=0)\n"
      "   node seq=0  node_A     pos=( 10.010,  10.000)  actions=0\n"
      "   node seq=2  node_B     pos=( 10.260,  10.192)  actions=1  <-- PickUp\n"
      "   node seq=4  node_C     pos=( 14.979,   7.599)  actions=0\n"
      "   node seq=6  node_D     pos=( 12.986,   2.851)  actions=0\n"
      "   edge seq=1  edge_AB    node_A -> node_B  actions=0\n"
      "   edge seq=3  edge_BC    node_B -> node_C  actions=0\n"
      "   edge seq=5  edge_CD    node_C -> node_D  actions=0\n"
      "\n"
      "KET QUA: adapter cat thanh 2 chang\n"
      "------------------------------------------------------------------------------\n"
      "  Chang #1\n"
      "      type      : VDA5050_ORDER\n"
      "      has_goal  : true\n"
      "      di chuyen : ( 10.010,  10.000) -> ( 10.260,  10.192)\n"
      "      nodes     : 2, edges: 1\n"
      "      actions   : seq=2  PickUp        id=act-tai-node-2  (NODE_ACTION)\n"
      "\n"
      "  Chang #2\n"
      "      type      : VDA5050_ORDER\n"
      "      has_goal  : true\n"
      "      di chuyen : ( 10.260,  10.192) -> ( 12.986,   2.851)\n"
      "      nodes     : 3, edges: 2\n"
      "      actions   : (khong co)\n"
      "\n";
  int status = -1;
  const std::string output = runPreview(status);
  EXPECT_EQ(output, expected);
  EXPECT_EQ(status, 0);
}

}  // namespace
