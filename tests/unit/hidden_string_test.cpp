#include "hidden_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace {

constexpr char kKeyChar = static_cast<char>(kHiddenKey);

// Records are writable globals, as g_message is, so that a write to one would be seen.
constinit HiddenRecord<4> record_empty = [] {
  auto record = hide("abc");
  record.header.length = 0;
  return record;
}();
constinit HiddenRecord<4> record_counted = hide("abc");
constinit HiddenRecord<3> record_uncounted = hide({'a', 'b', 'c'});
constexpr char kKeyByteText[] = {'a', kKeyChar, 'b', '\0'};
constinit HiddenRecord<4> record_key_byte = hide(kKeyByteText);
constinit HiddenRecord<4> record_inner_zero = hide("a\0b");
// reveal_string takes records shorter than a block byte by byte, and longer ones sixteen bytes at
// a time, the last block ending where the record ends.
constinit HiddenRecord<15> record_short_of_a_block = hide("0123456789abcd");
constinit HiddenRecord<16> record_one_block = hide("0123456789abcde");
constinit HiddenRecord<17> record_block_and_one = hide("0123456789abcdef");
constinit HiddenRecord<49> record_three_blocks_and_one =
    hide("0123456789abcdef0123456789abcdef0123456789abcdef");

struct FullText {
  char bytes[kRevealBufferSize];
};
constexpr FullText kFull = [] {
  FullText plain{};
  for (std::size_t i = 0; i < kRevealBufferSize; ++i) {
    plain.bytes[i] = static_cast<char>('A' + i % 26);
  }
  return plain;
}();
constinit HiddenRecord<kRevealBufferSize> record_full = hide(kFull.bytes);

struct RevealCase {
  const char* name;
  const HiddenString* record;
  std::size_t record_size;
  std::string_view revealed;  // exactly the bytes reveal_string must write
};

template <std::size_t N>
RevealCase Case(const char* name, const HiddenRecord<N>& record, std::string_view revealed) {
  return {name, &record.header, sizeof record, revealed};
}

void PrintTo(const RevealCase& c, std::ostream* os) { *os << c.name; }

class RevealTest : public testing::TestWithParam<RevealCase> {
 protected:
  // The buffer sits between guard bytes, all prefilled, so any byte written out of place shows.
  static constexpr std::size_t kGuard = 16;
  static constexpr char kFill = '\x7e';
  std::array<char, kGuard + kRevealBufferSize + kGuard> memory_;
  char* const buffer_ = memory_.data() + kGuard;

  void SetUp() override { memory_.fill(kFill); }

  void ExpectRevealed(std::string_view revealed) const {
    EXPECT_EQ(std::string_view(buffer_, revealed.size()), revealed);
    const auto untouched = [this](std::size_t from, std::size_t to) {
      return std::all_of(memory_.begin() + from, memory_.begin() + to,
                         [](char c) { return c == kFill; });
    };
    EXPECT_TRUE(untouched(0, kGuard)) << "written before the buffer";
    EXPECT_TRUE(untouched(kGuard + revealed.size(), memory_.size()))
        << "written past the revealed bytes";
  }
};

TEST_P(RevealTest, WritesExactlyTheCountedBytes) {
  const RevealCase& c = GetParam();
  reveal_string(buffer_, c.record);
  ExpectRevealed(c.revealed);
}

TEST_P(RevealTest, RevealingAgainGivesTheSameBytesAndLeavesTheRecordAlone) {
  const RevealCase& c = GetParam();
  const std::string before(reinterpret_cast<const char*>(c.record), c.record_size);
  reveal_string(buffer_, c.record);
  reveal_string(buffer_, c.record);
  ExpectRevealed(c.revealed);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.record), c.record_size), before);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Records, RevealTest,
    testing::Values(Case("LengthZeroWritesNothing", record_empty, ""sv),
                    Case("CountedTerminatorIsRevealed", record_counted, "abc\0"sv),
                    Case("UncountedTerminatorLeavesTheTextOpen", record_uncounted, "abc"sv),
                    Case("KeyByteStoredAsZeroIsRevealedAndPassed", record_key_byte,
                         std::string_view(kKeyByteText, sizeof kKeyByteText)),
                    Case("ZeroInsideTheTextDoesNotStopIt", record_inner_zero, "a\0b\0"sv),
                    Case("ShortOfABlock", record_short_of_a_block, "0123456789abcd\0"sv),
                    Case("OneBlock", record_one_block, "0123456789abcde\0"sv),
                    Case("BlockAndOneByte", record_block_and_one, "0123456789abcdef\0"sv),
                    Case("ThreeBlocksAndOneByte", record_three_blocks_and_one,
                         "0123456789abcdef0123456789abcdef0123456789abcdef\0"sv),
                    Case("FullRecordFillsTheBuffer", record_full,
                         std::string_view(kFull.bytes, kRevealBufferSize)),
                    Case("Message", g_message,
                         std::string_view(HIDDEN_MESSAGE_TEXT, sizeof HIDDEN_MESSAGE_TEXT))),
    [](const testing::TestParamInfo<RevealCase>& info) { return std::string(info.param.name); });

TEST(Hide, CountsEveryPlainByteAndXorsEachWithTheKey) {
  constexpr auto record = hide({'a', kKeyChar, '\0'});
  EXPECT_EQ(record.header.length, 3);
  EXPECT_EQ(record.bytes[0], 'a' ^ kHiddenKey);
  EXPECT_EQ(record.bytes[1], 0) << "a plain byte equal to the key is stored as zero";
  EXPECT_EQ(record.bytes[2], kHiddenKey) << "the terminating zero is stored as the key";
}

}  // namespace
