/*
 * Checks hide and reveal_string against plain texts known in advance. The parameterised suite
 * reveals records enciphered at compile time into a prefilled buffer, then compares the revealed
 * bytes and looks for the fill everywhere else. A separate test enciphers its records at run time
 * without hide, for each length up to kRevealBufferSize at several offsets. The last test reads
 * the result of hide directly, so an error that cancelled out between enciphering and revealing
 * would still show.
 */
#include "hidden_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <string_view>

namespace {

constexpr char kKeyChar = static_cast<char>(kHiddenKey);

// Records are writable globals, as g_message is, so that a write to one would be seen.
constinit HiddenRecord<4> record_empty = [] {
  auto record = hide("abc");
  // The four enciphered bytes stay behind the zero count, so a reveal that ignored the count would
  // write bytes that differ from the fill.
  record.header.length = 0;
  return record;
}();
constinit HiddenRecord<4> record_counted = hide("abc");
// A braced list gets no implicit terminator, so N is 3 here, where the literal "abc" gives 4.
constinit HiddenRecord<3> record_uncounted = hide({'a', 'b', 'c'});
constexpr char kKeyByteText[] = {'a', kKeyChar, 'b', '\0'};
// The second byte is stored as zero, because the key XORed with itself is 0; a reveal that stopped
// at a stored zero would fail on it.
constinit HiddenRecord<4> record_key_byte = hide(kKeyByteText);
constinit HiddenRecord<4> record_inner_zero = hide("a\0b");

struct FullText {
  char bytes[kRevealBufferSize];
};
constexpr FullText kFull = [] {
  FullText plain{};
  for (std::size_t i = 0; i < kRevealBufferSize; ++i) {
    // Letters repeat from 'A' at position 26; none equals the fill byte 0x7e, so an unwritten
    // position cannot pass for a revealed one.
    plain.bytes[i] = static_cast<char>('A' + i % 26);
  }
  return plain;
}();
constinit HiddenRecord<kRevealBufferSize> record_full = hide(kFull.bytes);

struct RevealCase {
  const char* name;
  const HiddenString* record;
  // Size of the whole record, not of its header, so that a test can compare the enciphered bytes
  // too.
  std::size_t record_size;
  std::string_view revealed;  // exactly the bytes reveal_string must write
};

// Keeps a pointer to the record and a view of the text, so both must outlive the tests; the
// globals and literals passed below do.
template <std::size_t N>
RevealCase Case(const char* name, const HiddenRecord<N>& record, std::string_view revealed) {
  return {name, &record.header, sizeof record, revealed};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RevealCase.
void PrintTo(const RevealCase& c, std::ostream* os) { *os << c.name; }

class RevealTest : public testing::TestWithParam<RevealCase> {
 protected:
  // The buffer sits between guard bytes, all prefilled, so any byte written out of place shows.
  static constexpr std::size_t kGuard = 16;
  static constexpr char kFill = '\x7e';
  std::array<char, kGuard + kRevealBufferSize + kGuard> memory_;
  // Points into memory_, which must stay declared before it, since members are initialised in
  // declaration order.
  char* const buffer_ = memory_.data() + kGuard;

  void SetUp() override { memory_.fill(kFill); }

  void ExpectRevealed(std::string_view revealed) const {
    EXPECT_EQ(std::string_view(buffer_, revealed.size()), revealed);
    const auto untouched = [this](std::size_t from, std::size_t to) {
      return std::all_of(memory_.begin() + from, memory_.begin() + to,
                         [](char c) { return c == kFill; });
    };
    EXPECT_TRUE(untouched(0, kGuard)) << "written before the buffer";
    // With nothing revealed, this range starts at the buffer itself, so the whole buffer must
    // still hold the fill.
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
  // Had the first call deciphered the record in place, this one would give enciphered bytes again.
  reveal_string(buffer_, c.record);
  ExpectRevealed(c.revealed);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.record), c.record_size), before);
}

using namespace std::string_view_literals;

// The sv suffix keeps embedded zeros: "abc\0"sv has 4 characters, whereas a view built from a bare
// pointer would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Records, RevealTest,
    testing::Values(Case("LengthZeroWritesNothing", record_empty, ""sv),
                    Case("CountedTerminatorIsRevealed", record_counted, "abc\0"sv),
                    Case("UncountedTerminatorLeavesTheTextOpen", record_uncounted, "abc"sv),
                    Case("KeyByteStoredAsZeroIsRevealedAndPassed", record_key_byte,
                         std::string_view(kKeyByteText, sizeof kKeyByteText)),
                    Case("ZeroInsideTheTextDoesNotStopIt", record_inner_zero, "a\0b\0"sv),
                    Case("FullRecordFillsTheBuffer", record_full,
                         std::string_view(kFull.bytes, kRevealBufferSize)),
                    Case("Message", g_message,
                         std::string_view(HIDDEN_MESSAGE_TEXT, sizeof HIDDEN_MESSAGE_TEXT))),
    [](const testing::TestParamInfo<RevealCase>& info) { return std::string(info.param.name); });

// The byte at position i of a plain text: the key byte and zero recur among the other values.
unsigned char PlainByte(std::size_t i) {
  // The key test comes first, so it wins where both match: position 31 gives the key, position 3
  // gives 0, and position 7 gives 270 cut to 14.
  if (i % 5 == 1) return kHiddenKey;
  if (i % 7 == 3) return 0;
  return static_cast<unsigned char>(i * 37 + 11);
}

// Every length a record may count, with the record and the output each at several alignments;
// the record is built at run time, the output lies between guard bytes.
TEST(RevealEveryLength, WritesExactlyThoseBytesAndLeavesTheRecordAlone) {
  constexpr std::size_t kGuard = 32;
  constexpr unsigned char kFill = 0x7e;
  // Offsets stay even because HiddenString holds a 16-bit count that needs 2-byte alignment; the
  // largest, 10, fits the 16 spare bytes in storage.
  for (const std::size_t record_offset : {0u, 2u, 6u, 10u}) {
    for (const std::size_t out_offset : {0u, 1u, 3u, 8u}) {
      for (std::size_t length = 0; length <= kRevealBufferSize; ++length) {
        SCOPED_TRACE(testing::Message() << "length " << length << ", record at +" << record_offset
                                        << ", output at +" << out_offset);
        alignas(16) unsigned char storage[16 + sizeof(HiddenString) + kRevealBufferSize];
        const auto* record =
            new (storage + record_offset) HiddenString{static_cast<std::uint16_t>(length)};
        std::string plain(length, '\0');
        for (std::size_t i = 0; i < length; ++i) {
          plain[i] = static_cast<char>(PlainByte(i));
          storage[record_offset + sizeof(HiddenString) + i] = PlainByte(i) ^ kHiddenKey;
        }
        const std::string stored(reinterpret_cast<const char*>(storage + record_offset),
                                 sizeof(HiddenString) + length);

        // The 16 spare bytes absorb out_offset: at offset 8 the longest output still has 40 bytes
        // behind it.
        alignas(16) char memory[16 + kGuard + kRevealBufferSize + kGuard];
        std::fill(std::begin(memory), std::end(memory), kFill);
        char* const out = memory + out_offset + kGuard;
        reveal_string(out, record);

        // ASSERT ends the test at the first bad combination, which the trace above names, instead
        // of reporting every later length as well.
        ASSERT_EQ(std::string_view(out, length), plain);
        ASSERT_TRUE(std::all_of(memory, out, [](char c) { return c == kFill; }))
            << "written before the output";
        ASSERT_TRUE(std::all_of(out + length, std::end(memory), [](char c) { return c == kFill; }))
            << "written past the counted bytes";
        ASSERT_EQ(
            std::string_view(reinterpret_cast<const char*>(storage + record_offset), stored.size()),
            stored)
            << "the record changed";
      }
    }
  }
}

TEST(Hide, CountsEveryPlainByteAndXorsEachWithTheKey) {
  constexpr auto record = hide({'a', kKeyChar, '\0'});
  EXPECT_EQ(record.header.length, 3);
  EXPECT_EQ(record.bytes[0], 'a' ^ kHiddenKey);
  EXPECT_EQ(record.bytes[1], 0) << "a plain byte equal to the key is stored as zero";
  EXPECT_EQ(record.bytes[2], kHiddenKey) << "the terminating zero is stored as the key";
}

}  // namespace
