/*
 * Checks the log by two routes. With a sink installed, through LogCapture, it compares level and
 * text exactly; without one it points file descriptor 2 at a temporary file and parses the real
 * stderr lines with their level and time stamp. The sink, the lowest level and the thread-name
 * switch are shared by the whole process, so a test that changes one puts it back before it ends.
 * The threaded tests give each line a thread number and a line number, which shows lost, torn or
 * reordered lines.
 */
#include "robot/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/log_stamp.h"
#include "support/temp_dir.h"

namespace {

using tavrel_test::LogCapture;
using tavrel_test::LogLine;

// Sends file descriptor 2 into a file for the lifetime of the object, so the stderr output of the
// log itself can be read back.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) : path_(path) {
    // Text already buffered belongs to the old stderr and must leave before the descriptor
    // changes.
    std::fflush(stderr);
    // Keeps a second descriptor for the old stderr, the only way back once dup2 has replaced
    // number 2.
    saved_ = ::dup(STDERR_FILENO);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~StderrToFile() { restore(); }
  // The object owns the saved descriptor; a copy would restore and close it a second time.
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  // Puts stderr back and returns what was written meanwhile.
  std::string finish() {
    // stderr is put back before the file is read, so the flush in restore() has written everything
    // out.
    restore();
    std::ifstream in(path_);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  void restore() {
    // A negative value means there is nothing to restore, so the destructor does no harm after
    // finish().
    if (saved_ < 0) return;
    // Flushes while descriptor 2 is still the file; later, the buffered text would land on the
    // real stderr.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::string path_;
  int saved_ = -1;
};

// A final newline adds no empty entry, so the number of entries equals the number of log lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

double wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(LogSinkTest, SinkReceivesLevelAndPrintfFormattedText) {
  const LogCapture log;
  const std::string long_text(10000, 'x');
  // The largest 64-bit unsigned value and a size_t check that wide arguments pass through the
  // variadic call uncut.
  robot::log_info("MissionConfig: %d %s %.3f %lu %zu", -4, "two", 2.5, 18446744073709551615ul,
                  std::size_t{7});
  // An empty message still makes a line; it is not dropped.
  robot::log_warning("%s", "");
  robot::log_error("100%% — done");
  robot::log_info("%s|", long_text.c_str());
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             {robot::LogLevel::INFO, "MissionConfig: -4 two 2.500 18446744073709551615 7"},
                             {robot::LogLevel::WARNING, ""},
                             {robot::LogLevel::ERROR, "100% — done"},
                             {robot::LogLevel::INFO, long_text + "|"},
                         }));
}

// Around the size of the line buffer on the stack, and far past it: every line arrives whole.
TEST(LogSinkTest, LinesOfEveryLengthArriveWhole) {
  const LogCapture log;
  std::vector<LogLine> expected;
  for (const std::size_t length : {1u, 510u, 511u, 512u, 513u, 1024u, 70000u}) {
    // One character is kept for the closing bar, so length is the size of the whole text. The bar
    // shows that the end was not cut off: for 512 the text is 511 letters and the bar.
    const std::string text(length - 1, 'a');
    robot::log_warning("%s|", text.c_str());
    expected.push_back({robot::LogLevel::WARNING, text + "|"});
  }
  EXPECT_EQ(log.lines(), expected);
}

TEST(LogSinkTest, LinesBelowTheLowestLevelAreDropped) {
  using robot::LogLevel;
  struct Case {
    LogLevel lowest;
    std::vector<LogLine> expected;
  };
  const Case cases[] = {
      {LogLevel::INFO,
       {{LogLevel::INFO, "info 1"}, {LogLevel::WARNING, "warning 2"}, {LogLevel::ERROR, "error 3"}}},
      {LogLevel::WARNING, {{LogLevel::WARNING, "warning 2"}, {LogLevel::ERROR, "error 3"}}},
      {LogLevel::ERROR, {{LogLevel::ERROR, "error 3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(robot::toString(c.lowest));
    const LogCapture log;
    // setLogLevel returns the level it replaces, so this also checks that the case before put INFO
    // back.
    EXPECT_EQ(robot::setLogLevel(c.lowest), LogLevel::INFO);
    robot::log_info("info %d", 1);
    robot::log_warning("warning %d", 2);
    robot::log_error("error %d", 3);
    EXPECT_EQ(robot::setLogLevel(LogLevel::INFO), c.lowest);
    EXPECT_EQ(log.lines(), c.expected);
  }
}

TEST(LogSinkTest, NestedCapturesRestoreTheSinkBeforeThem) {
  const LogCapture outer;
  robot::log_info("one");
  {
    // The inner capture takes over the sink, so "two" must not reach the outer one; its destructor
    // then hands the sink back.
    const LogCapture inner;
    robot::log_warning("two");
    EXPECT_EQ(inner.texts(), std::vector<std::string>{"two"});
  }
  robot::log_error("three");
  EXPECT_EQ(outer.texts(), (std::vector<std::string>{"one", "three"}));
}

TEST(LogSinkTest, SetLogSinkReturnsTheSinkItReplaces) {
  std::vector<std::string> first_lines;
  const robot::LogSink before = robot::setLogSink(
      [&first_lines](robot::LogLevel, const std::string& text) { first_lines.push_back(text); });
  // An empty sink means none is installed. The call returns the lambda set just before, which can
  // still be called directly although the log no longer uses it.
  const robot::LogSink first = robot::setLogSink(robot::LogSink());
  ASSERT_TRUE(first);
  first(robot::LogLevel::INFO, "through the returned sink");
  // Puts back whatever was installed before the test, so later tests are not affected.
  robot::setLogSink(before);
  EXPECT_EQ(first_lines, std::vector<std::string>{"through the returned sink"});
}

TEST(LogSinkTest, LinesFromManyThreadsArriveWholeAndInOrderPerThread) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 500;
  const LogCapture log;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) robot::log_info("thread %d line %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();

  const auto texts = log.texts();
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  // The next line number expected from each thread. Lines of different threads may mix freely, but
  // those of one thread must count 0, 1, 2 and so on without a gap.
  std::vector<int> next(kThreads, 0);
  for (const auto& text : texts) {
    int thread = -1;
    int line = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d", &thread, &line), 2) << text;
    // The range is checked before the number is used as an index.
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    EXPECT_EQ(line, next[thread]++) << text;
  }
}

TEST(LogStderrTest, WithoutSinkEachCallIsOneStderrLineWithLevelAndTimeStamp) {
  const tavrel_test::TempDir dir;
  StderrToFile capture((dir.path() / "stderr.txt").string());
  // Read from the clock around the three calls, to bracket their time stamps.
  const double before = wallClockSeconds();
  robot::log_info("hello %s", "world");
  robot::log_warning("careful — %d", 3);
  robot::log_error("broken");
  const double after = wallClockSeconds();
  // finish() restores stderr before the assertions start.
  const auto lines = splitLines(capture.finish());

  ASSERT_EQ(lines.size(), 3u);
  const std::regex format(R"(\[(INFO|WARN|ERROR)\] \[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)\] (.*))");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"INFO", "hello world"}, {"WARN", "careful — 3"}, {"ERROR", "broken"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, format)) << lines[i];
    EXPECT_EQ(match[1], expected[i].first);
    EXPECT_EQ(match[3], expected[i].second);
    // The stamp is cut to the microsecond.
    const auto at = tavrel_test::logStampTime(match.str(2).c_str());
    ASSERT_TRUE(at) << lines[i];
    const double stamp = std::chrono::duration<double>(at->time_since_epoch()).count();
    // Cutting to whole microseconds can put the stamp up to 1 µs before the time taken ahead of
    // the call, hence the tolerance.
    EXPECT_GE(stamp, before - 1e-6);
    EXPECT_LE(stamp, after + 1e-6);
  }
}

TEST(LogStderrTest, LinesAroundTheStackBufferSizeArriveWholeOnStderr) {
  // These are the lengths of the message alone. The level and the stamp put 37 characters in
  // front, so 512 letters make a line of 549.
  const std::vector<std::size_t> lengths = {511, 512, 513, 5000};
  const tavrel_test::TempDir dir;
  StderrToFile capture((dir.path() / "stderr.txt").string());
  for (const std::size_t length : lengths) robot::log_info("%s", std::string(length, 'b').c_str());
  const auto lines = splitLines(capture.finish());

  ASSERT_EQ(lines.size(), lengths.size());
  const std::regex format(R"(\[INFO\] \[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\] (b*))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, format)) << lines[i].substr(0, 80);
    // The letters are counted because the pattern alone would also accept a shortened message.
    EXPECT_EQ(match[1].length(), static_cast<long>(lengths[i]));
  }
}

TEST(LogStderrTest, LongLinesFromManyThreadsNeverInterleaveOnStderr) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 200;
  const std::string payload(300, 'p');
  const tavrel_test::TempDir dir;
  StderrToFile capture((dir.path() / "stderr.txt").string());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < kLinesPerThread; ++i)
        robot::log_warning("thread %d line %d %s", t, i, payload.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = splitLines(capture.finish());

  // 8 threads with 200 lines each make 1600. A line broken in two would raise the count, and two
  // lines run together would lower it.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  const std::regex format(
      R"(\[WARN\] \[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\] thread (\d+) line (\d+) (p+))");
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    std::smatch match;
    // The whole line must match, so a piece of another thread's line inside it fails here or at
    // the length check below.
    ASSERT_TRUE(std::regex_match(line, match, format)) << line;
    ASSERT_EQ(match[3].length(), static_cast<long>(payload.size()));
    const int thread = std::stoi(match[1]);
    ASSERT_LT(thread, kThreads);
    EXPECT_EQ(std::stoi(match[2]), next[thread]++);
  }
}

TEST(LogStderrTest, WithThreadNamesEachLineCarriesTheNameOfTheThreadThatWroteIt) {
  const tavrel_test::TempDir dir;
  StderrToFile capture((dir.path() / "stderr.txt").string());
  robot::setLogThreadNames(true);
  for (const char* name : {"sim-001", "sim-002"}) {
    // Each thread is joined before the next one starts, which fixes the order of the lines. The
    // thread sets its own name first, because the log line is to carry the name of its writer.
    std::thread([name] {
      pthread_setname_np(pthread_self(), name);
      robot::log_warning("from %s", name);
    }).join();
  }
  // The switch holds for the whole process; left on, it would change the lines of later tests.
  robot::setLogThreadNames(false);
  robot::log_info("unnamed again");
  const auto lines = splitLines(capture.finish());

  ASSERT_EQ(lines.size(), 3u);
  const std::regex format(R"(\[(INFO|WARN)\] \[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\] (.*))");
  // The name and a colon stand between the stamp and the message. The last line, written after the
  // switch went off, has neither.
  const std::vector<std::string> expected = {"sim-001: from sim-001", "sim-002: from sim-002",
                                             "unnamed again"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, format)) << lines[i];
    EXPECT_EQ(match[2], expected[i]);
  }
}

}  // namespace
