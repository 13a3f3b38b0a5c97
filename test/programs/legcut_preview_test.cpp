/*
 * Runs the legcut_preview program as a child process and compares its standard output and exit
 * status with expected text, first with no argument and then with order files written for the
 * purpose. An order file is built from the four-node sample plus a few changes, written to a
 * temporary directory and passed as the single argument. The expected text is put together from
 * shared pieces: the order listing, the result header and a block for each leg. Whole outputs are
 * compared wherever the wording is the program's own, so a changed space or digit in its print
 * format fails here and must be carried into these strings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using tavrel_test::ChildProcess;

// A status of -1 stands for a program that did not start or did not end in time. The cases expect
// 0 or 1, so either failure shows up as a status mismatch.
struct PreviewRun {
  std::string output;
  int status = -1;
};

// Runs the program with these arguments and returns its standard output and exit status.
PreviewRun runPreview(const std::vector<std::string>& arguments = {}) {
  ChildProcess preview(LEGCUT_PREVIEW_PATH, arguments);
  PreviewRun run;
  if (!preview.started()) return run;
  // The wait comes before the output is read, so the text compared is that of a finished run; the
  // 30 seconds keep a hanging program from blocking the suite.
  const std::optional<int> status = preview.waitForExit(std::chrono::seconds(30));
  run.output = preview.standardOutput();
  run.status = status.value_or(-1);
  return run;
}

// The sample order as an order file, with the changes that the cases make to it.
struct SampleChanges {
  // Kept as text because it is pasted unquoted into the YAML, which lets a case put .nan where a
  // number belongs.
  const char* node_d_x = "12.986";
  int action_node = 1;  // index of the node that carries the PickUp action
  bool edge_bc_released = true;
};

// Nodes take the even sequence ids 0, 2, 4, 6 and edges the odd ones 1, 3, 5, so the edge between
// nodes i and i + 1 gets 2 * i + 1. An action_node outside 0 to 3 would give an order without any
// action.
std::string sampleOrderFile(const SampleChanges& changes) {
  const char* const ids[] = {"node_A", "node_B", "node_C", "node_D"};
  const char* const xs[] = {"10.01", "10.26", "14.979", changes.node_d_x};
  const char* const ys[] = {"10.0", "10.192", "7.599", "2.851"};
  std::string text = "orderId: demo-dua-tren-order-that\norderUpdateId: 0\nnodes:\n";
  for (int i = 0; i < 4; ++i) {
    text += std::string("  - {nodeId: ") + ids[i] + ", sequenceId: " + std::to_string(2 * i) +
            ", released: true, nodePosition: {x: " + xs[i] + ", y: " + ys[i] +
            ", theta: 0, mapId: 97b3bf93-10c5-4c79-2cc9-08deee20817a}";
    // The node's flow map is still open here, so the actions become one more key before the
    // closing brace. The action id stays act-tai-node-2 whichever node carries it, which is why
    // the case with the action on node_A expects that id at seq=0.
    if (i == changes.action_node) {
      text += ", actions: [{actionId: act-tai-node-2, actionType: PickUp, blockingType: HARD}]";
    }
    text += "}\n";
  }
  text += "edges:\n";
  for (int i = 0; i < 3; ++i) {
    const std::string from = ids[i];
    const std::string to = ids[i + 1];
    // Only index 1, edge_BC, can be unreleased; the other edges and all four nodes stay released.
    const bool released = i != 1 || changes.edge_bc_released;
    // substr(5) drops the "node_" prefix: node_B and node_C give edge_BC.
    text += "  - {edgeId: edge_" + from.substr(5) + to.substr(5) +
            ", sequenceId: " + std::to_string(2 * i + 1) + ", released: " + (released ? "true" : "false") +
            ", startNodeId: " + from + ", endNodeId: " + to + "}\n";
  }
  return text;
}

// The listing does not show whether an edge is released, so these lines also hold for the case
// with edge_BC unreleased.
const char* const kEdgeLines =
    "   edge seq=1  edge_AB    node_A -> node_B  actions=0\n"
    "   edge seq=3  edge_BC    node_B -> node_C  actions=0\n"
    "   edge seq=5  edge_CD    node_C -> node_D  actions=0\n";

// The std::string around the first literal is needed because two character pointers cannot be
// added with +.
const std::string kSampleOrderLines =
    std::string(
        "ORDER GUI XUONG  (orderId=demo-dua-tren-order-that, orderUpdateId=0)\n"
        "   node seq=0  node_A     pos=( 10.010,  10.000)  actions=0\n"
        "   node seq=2  node_B     pos=( 10.260,  10.192)  actions=1  <-- PickUp\n"
        "   node seq=4  node_C     pos=( 14.979,   7.599)  actions=0\n"
        "   node seq=6  node_D     pos=( 12.986,   2.851)  actions=0\n") +
    kEdgeLines;

const char* const kResultHeader =
    "\n"
    "KET QUA: adapter cat thanh 2 chang\n"
    "------------------------------------------------------------------------------\n";

// The cut falls at node_B, which carries the action. That node ends this leg and starts the next,
// so the legs count 2 + 3 = 5 nodes for an order of 4.
const char* const kSampleFirstLeg =
    "  Chang #1\n"
    "      type      : VDA5050_ORDER\n"
    "      has_goal  : true\n"
    "      di chuyen : ( 10.010,  10.000) -> ( 10.260,  10.192)\n"
    "      nodes     : 2, edges: 1\n"
    "      actions   : seq=2  PickUp        id=act-tai-node-2  (NODE_ACTION)\n"
    "\n";

// The edge count is the one part that differs between cases: 2 for the plain sample, 0 when
// edge_BC is not released, with 3 nodes and the same end points in both.
std::string sampleSecondLeg(int edges) {
  return "  Chang #2\n"
         "      type      : VDA5050_ORDER\n"
         "      has_goal  : true\n"
         "      di chuyen : ( 10.260,  10.192) -> ( 12.986,   2.851)\n"
         "      nodes     : 3, edges: " +
         std::to_string(edges) +
         "\n"
         "      actions   : (khong co)\n"
         "\n";
}

TEST(LegcutPreviewTest, PrintsTheSampleOrderAndItsTwoLegs) {
  // Written out in full instead of built from the shared pieces, so a mistake in one of those
  // cannot hide here. A format change has to be made in both places.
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
  const PreviewRun run = runPreview();
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(run.status, 0);
}

TEST(LegcutPreviewTest, PreviewsTheOrderOfAFile) {
  struct Case {
    const char* name;
    SampleChanges changes;
    std::string output;
    int status;
  };
  // The changes are positional: x of node_D, index of the action's node, release of edge_BC. With
  // NaN the order is still listed, but a refusal and status 1 replace the legs. With the action on
  // node_A the first leg has one node, no edge and no goal, and the second covers all 4 nodes and
  // 3 edges.
  const Case cases[] = {
      {"the_sample_order", {}, kSampleOrderLines + kResultHeader + kSampleFirstLeg + sampleSecondLeg(2), 0},
      {"nan_x_refused",
       {".nan", 1, true},
       "ORDER GUI XUONG  (orderId=demo-dua-tren-order-that, orderUpdateId=0)\n"
       "   node seq=0  node_A     pos=( 10.010,  10.000)  actions=0\n"
       "   node seq=2  node_B     pos=( 10.260,  10.192)  actions=1  <-- PickUp\n"
       "   node seq=4  node_C     pos=( 14.979,   7.599)  actions=0\n"
       "   node seq=6  node_D     pos=(    nan,   2.851)  actions=0\n" +
           std::string(kEdgeLines) +
           "\n"
           "Adapter TU CHOI order: nodePosition contains NaN/Inf at node 'node_D'\n",
       1},
      {"action_on_the_first_node",
       {"12.986", 0, true},
       "ORDER GUI XUONG  (orderId=demo-dua-tren-order-that, orderUpdateId=0)\n"
       "   node seq=0  node_A     pos=( 10.010,  10.000)  actions=1  <-- PickUp\n"
       "   node seq=2  node_B     pos=( 10.260,  10.192)  actions=0\n"
       "   node seq=4  node_C     pos=( 14.979,   7.599)  actions=0\n"
       "   node seq=6  node_D     pos=( 12.986,   2.851)  actions=0\n" +
           std::string(kEdgeLines) + kResultHeader +
           "  Chang #1\n"
           "      type      : VDA5050_ORDER\n"
           "      has_goal  : false\n"
           "      di chuyen : (khong - chang chi-co-action)\n"
           "      nodes     : 1, edges: 0\n"
           "      actions   : seq=0  PickUp        id=act-tai-node-2  (NODE_ACTION)\n"
           "\n"
           "  Chang #2\n"
           "      type      : VDA5050_ORDER\n"
           "      has_goal  : true\n"
           "      di chuyen : ( 10.010,  10.000) -> ( 12.986,   2.851)\n"
           "      nodes     : 4, edges: 3\n"
           "      actions   : (khong co)\n"
           "\n",
       0},
      {"edge_bc_not_released",
       {"12.986", 1, false},
       kSampleOrderLines + kResultHeader + kSampleFirstLeg + sampleSecondLeg(0),
       0},
  };
  const tavrel_test::TempDir directory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the file name, so names must be unique and valid in a path.
    const PreviewRun run =
        runPreview({directory.write(std::string(c.name) + ".yaml", sampleOrderFile(c.changes))});
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, c.status);
  }
}

TEST(LegcutPreviewTest, UnreadableOrderFileOrMoreArgumentsEndWithStatusOne) {
  const tavrel_test::TempDir directory;
  const std::string missing = (directory.path() / "missing.yaml").string();
  const PreviewRun unreadable = runPreview({missing});
  // The error messages are expected on standard output, the only stream that runPreview keeps.
  EXPECT_EQ(unreadable.output, "Khong doc duoc file order '" + missing + "': khong mo duoc file\n");
  EXPECT_EQ(unreadable.status, 1);

  const PreviewRun malformed =
      runPreview({directory.write("bad.yaml", "nodes: [{nodeId: a, sequenceId: many}]\n")});
  // rfind with position 0 tests for a prefix. The rest of the message comes from the YAML parser,
  // so only its "bad conversion" is looked for, caused by the word "many" where a number belongs.
  EXPECT_EQ(malformed.output.rfind(
                "Khong doc duoc file order '" + (directory.path() / "bad.yaml").string() + "': ", 0),
            0u)
      << malformed.output;
  EXPECT_NE(malformed.output.find("bad conversion"), std::string::npos) << malformed.output;
  EXPECT_EQ(malformed.status, 1);

  const std::string folder = directory.makeDirectory("folder");
  const PreviewRun not_a_file = runPreview({folder});
  EXPECT_EQ(not_a_file.output.rfind("Khong doc duoc file order '" + folder + "': ", 0), 0u)
      << not_a_file.output;
  // This is the system's own text for reading a directory as a file, hence a search and not a
  // whole comparison.
  EXPECT_NE(not_a_file.output.find("Is a directory"), std::string::npos) << not_a_file.output;
  EXPECT_EQ(not_a_file.status, 1);

  // Neither file exists, yet the usage line is the entire output: the argument count is refused
  // without a complaint about a file.
  const PreviewRun extra = runPreview({"a", "b"});
  EXPECT_EQ(extra.output, std::string("Cach dung: ") + LEGCUT_PREVIEW_PATH + " [file order]\n");
  EXPECT_EQ(extra.status, 1);
}

}  // namespace
