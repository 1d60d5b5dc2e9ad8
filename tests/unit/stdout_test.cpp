// The runtime's puts and standard-output stream, built for this machine over a recording
// GetStdHandle and WriteFile in place of the operating system's standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_kernel32.h"

extern "C" {
#include "stdout.h"

// The runtime's puts, renamed in this build so that the test program keeps the host's own.
int runtime_puts(const char* s);
}

namespace {

char standard_output;  // its address is the handle of standard output

// What standard output does: the handle GetStdHandle gives, how many bytes a write takes at most,
// and after how many bytes in all it takes no more (std::string::npos: never).
struct Sink {
  HANDLE handle = &standard_output;
  std::size_t per_write = STDOUT_BUFFER_SIZE;
  std::size_t fail_after = std::string::npos;
  std::string received;
  std::vector<std::size_t> writes;  // the size asked of each write on standard output
  std::size_t stray_writes = 0;     // writes on any other handle
} sink;

}  // namespace

extern "C" HANDLE GetStdHandle(DWORD std_handle) {
  return std_handle == STD_OUTPUT_HANDLE ? sink.handle : INVALID_HANDLE_VALUE;
}

// Fails, as Windows does, for anything but the handle of standard output, and when it takes
// nothing; a write on another handle is counted, so that a test can say there was none.
extern "C" BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void*) {
  *written = 0;
  if (file != &standard_output) {
    ++sink.stray_writes;
    return 0;
  }
  sink.writes.push_back(size);
  std::size_t taken = std::min<std::size_t>(size, sink.per_write);
  if (sink.fail_after != std::string::npos) {
    taken = std::min(taken, sink.fail_after - std::min(sink.fail_after, sink.received.size()));
  }
  sink.received.append(static_cast<const char*>(data), taken);
  *written = static_cast<DWORD>(taken);
  return taken > 0;
}

namespace {

const std::string kLong(STDOUT_BUFFER_SIZE * 2 + 7, 'x');
// A newline whose "\r\n" straddles the end of the buffer.
const std::string kStraddling = std::string(STDOUT_BUFFER_SIZE - 1, 'y') + "\nz";

struct PutsCase {
  const char* name;
  std::size_t per_write;
  std::size_t fail_after;
  std::string text;
  std::string output;
  int result;
};

void PrintTo(const PutsCase& c, std::ostream* os) { *os << c.name; }

class StdoutTest : public testing::Test {
 protected:
  // Whatever an earlier test left in the stream goes out before this one starts.
  void SetUp() override {
    sink = Sink{};
    __stdout_flush();
    sink = Sink{};
  }
};

class PutsTest : public StdoutTest, public testing::WithParamInterface<PutsCase> {};

TEST_P(PutsTest, WritesTheTextAndACrLf) {
  const PutsCase& c = GetParam();
  sink.per_write = c.per_write;
  sink.fail_after = c.fail_after;
  EXPECT_EQ(runtime_puts(c.text.c_str()), c.result);
  EXPECT_EQ(sink.received, c.output);
  EXPECT_EQ(sink.stray_writes, 0u);
}

const auto npos = std::string::npos;

INSTANTIATE_TEST_SUITE_P(
    Lines, PutsTest,
    testing::Values(
        PutsCase{"Text", STDOUT_BUFFER_SIZE, npos, "hidden", "hidden\r\n", 0},
        PutsCase{"EmptyText", STDOUT_BUFFER_SIZE, npos, "", "\r\n", 0},
        PutsCase{"StopsAtTheFirstZero", STDOUT_BUFFER_SIZE, npos, std::string("ab\0cd", 5),
                 "ab\r\n", 0},
        PutsCase{"InnerNewlineInTextMode", STDOUT_BUFFER_SIZE, npos, "a\nb", "a\r\nb\r\n", 0},
        PutsCase{"NewlinesAtBothEnds", STDOUT_BUFFER_SIZE, npos, "\nab\n\n", "\r\nab\r\n\r\n\r\n",
                 0},
        PutsCase{"BytesBelowTheNewlineAreText", STDOUT_BUFFER_SIZE, npos, "\x01\t\x0b\r",
                 "\x01\t\x0b\r\r\n", 0},
        PutsCase{"BytesAbove0x7fAreText", STDOUT_BUFFER_SIZE, npos, "\xc3\xa9\x8a\xff",
                 "\xc3\xa9\x8a\xff\r\n", 0},
        PutsCase{"LongerThanTheBuffer", STDOUT_BUFFER_SIZE, npos, kLong, kLong + "\r\n", 0},
        PutsCase{"CrLfAcrossTheBufferEnd", STDOUT_BUFFER_SIZE, npos, kStraddling,
                 std::string(STDOUT_BUFFER_SIZE - 1, 'y') + "\r\nz\r\n", 0},
        PutsCase{"ShortWritesAreContinued", 3, npos, "continued", "continued\r\n", 0},
        PutsCase{"FailedWriteIsEof", STDOUT_BUFFER_SIZE, 0, "lost", "", EOF},
        PutsCase{"FailureAfterAShortWriteIsEof", 2, 5, "partial", "parti", EOF},
        PutsCase{"FailureInAnEarlierBufferIsEof", STDOUT_BUFFER_SIZE, 10, kLong,
                 kLong.substr(0, 10), EOF}),
    [](const testing::TestParamInfo<PutsCase>& info) { return std::string(info.param.name); });

TEST_F(StdoutTest, LineGoesOutInOneWrite) {
  runtime_puts("one write");
  EXPECT_EQ(sink.writes, std::vector<std::size_t>{11});
}

TEST_F(StdoutTest, LongLineGoesOutInBufferfuls) {
  ASSERT_EQ(runtime_puts(kLong.c_str()), 0);
  EXPECT_EQ(sink.writes, (std::vector<std::size_t>{STDOUT_BUFFER_SIZE, STDOUT_BUFFER_SIZE, 9}));
  EXPECT_EQ(sink.received, kLong + "\r\n");
}

TEST_F(StdoutTest, LineThatFillsTheBufferExactlyGoesOutInOneWrite) {
  const std::string fills(STDOUT_BUFFER_SIZE - 2, 'f');  // and "\r\n"
  ASSERT_EQ(runtime_puts(fills.c_str()), 0);
  EXPECT_EQ(sink.writes, std::vector<std::size_t>{STDOUT_BUFFER_SIZE});
  EXPECT_EQ(sink.received, fills + "\r\n");
}

TEST_F(StdoutTest, NothingIsLeftForTheFlushAtExit) {
  ASSERT_EQ(runtime_puts("sent"), 0);
  sink = Sink{};
  EXPECT_EQ(__stdout_flush(), 0);
  EXPECT_TRUE(sink.writes.empty());
}

TEST_F(StdoutTest, FlushOfAnEmptyStreamWritesNothing) {
  EXPECT_EQ(__stdout_flush(), 0);
  EXPECT_TRUE(sink.writes.empty());
}

// Standard output closed or never given: there is no handle to write to.
class NoHandleTest : public StdoutTest, public testing::WithParamInterface<HANDLE> {};

TEST_P(NoHandleTest, IsAFailedWrite) {
  sink.handle = GetParam();
  EXPECT_EQ(runtime_puts("nowhere"), EOF);
  EXPECT_TRUE(sink.writes.empty() && sink.stray_writes == 0)
      << "WriteFile must not be called without a handle";
}

INSTANTIATE_TEST_SUITE_P(Handles, NoHandleTest, testing::Values(nullptr, INVALID_HANDLE_VALUE),
                         [](const testing::TestParamInfo<HANDLE>& info) {
                           return std::string(info.param ? "Invalid" : "Null");
                         });

TEST_F(StdoutTest, FailedLineIsDroppedNotSentWithTheNext) {
  sink.fail_after = 0;
  ASSERT_EQ(runtime_puts("lost"), EOF);
  sink = Sink{};
  EXPECT_EQ(runtime_puts("next"), 0);
  EXPECT_EQ(sink.received, "next\r\n");
}

}  // namespace
