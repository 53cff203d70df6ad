#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "dictionary/phrase_trie.h"
#include "test_support.h"

namespace lzmw {
namespace {

using test::Bytes;

// Every input must come back unchanged, and the fast search must write exactly the bytes
// of the plain read-ahead search.
void expectFaithful(const Bytes& data, bool compareWithReference = true) {
  const test::CodingResult packed = test::compressBytes(data);
  ASSERT_EQ(packed.status, kCodingDone);
  EXPECT_EQ(static_cast<std::int64_t>(packed.output.size()), packed.stats.codes * 2);
  if (compareWithReference) {
    const Bytes reference = test::referenceCompress(data);
    ASSERT_EQ(packed.output.size(), reference.size());
    ASSERT_TRUE(packed.output == reference)
        << "first difference at byte "
        << std::mismatch(packed.output.begin(), packed.output.end(), reference.begin()).first -
               packed.output.begin();
  }
  const test::CodingResult unpacked = test::decompressBytes(packed.output);
  ASSERT_EQ(unpacked.status, kCodingDone);
  ASSERT_EQ(unpacked.output.size(), data.size());
  EXPECT_TRUE(unpacked.output == data);
  EXPECT_EQ(unpacked.stats.entryCount, packed.stats.entryCount);
}

struct Shape {
  const char* name;
  Bytes data;
};

void PrintTo(const Shape& c, std::ostream* os) { *os << c.name; }

Bytes allByteValues() {
  Bytes data;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b)
      data.push_back(static_cast<unsigned char>((b * (round + 1)) % 256));
  }
  return data;
}

Bytes zeroRunInText() {
  Bytes data = test::textLike(30000, 3);
  data.insert(data.begin() + 10000, 60000, 0);
  return data;
}

// Pairs that all become entries, then joins of two of them a phrase: the four-byte entries
// a hash that could be aimed would have filed in one place, and searches among them.
Bytes pairsAndTheirJoins() {
  Bytes data = test::pairsOnce(48);
  std::mt19937 pick(21);
  for (int join = 0; join < 30000; ++join) {
    data.push_back(static_cast<unsigned char>(pick() % 48));
    data.push_back(static_cast<unsigned char>(pick() % 48));
  }
  return data;
}

// The tails of a string with no repeated byte pair, each its first byte and the tail before,
// then input that follows the longest tails far and leaves them: each search compares a long
// stretch of a tail, the one before's shifted by a byte.
Bytes tailsFollowedFar() {
  Bytes string = test::pairsOnce(24);
  string.resize(400);
  Bytes data;
  for (std::size_t n = 1; n <= string.size(); ++n) {
    data.insert(data.end(), string.end() - static_cast<std::ptrdiff_t>(n), string.end());
  }
  for (int round = 0; round < 30; ++round) {
    data.insert(data.end(), string.begin(), string.begin() + 300);
    data.push_back(0xFF);
  }
  return data;
}

const Shape kShapes[] = {
    {"ThreeBytes", test::bytesOf("aaa")},
    {"ShortRepeats", test::bytesOf("abababababababababababcabcabcabcabcaaaaaaaaaaaaaab")},
    {"Random1K", test::randomBytes(1000, 1)},
    {"Random400K", test::randomBytes(400000, 2)},
    {"Text200K", test::textLike(200000, 3)},
    // Random bytes are one code each, mostly: these end just before, at and after the fill.
    {"RandomJustBeforeFull", test::randomBytes(kCodesThatFill - 1, 4)},
    {"RandomAtFull", test::randomBytes(kCodesThatFill, 5)},
    {"RandomJustAfterFull", test::randomBytes(kCodesThatFill + 9, 6)},
    {"TextPastFull", test::textLike(3 << 20, 7)},
    {"AllByteValues", allByteValues()},
    {"ZerosPastTheReadAhead", Bytes(200000, 0)},
    {"RunsAmongNoise", test::runsWithData(12000, 300, 12, 8)},
    {"ZeroRunInText", zeroRunInText()},
    {"ManyShortRuns", test::runsWithData(40, 5, 20000, 9)},
    {"PairsAndTheirJoins", pairsAndTheirJoins()},
    {"TailsFollowedFar", tailsFollowedFar()},
};

class RoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(RoundTrip, ComesBackAndMatchesThePlainSearch) { expectFaithful(GetParam().data); }

INSTANTIATE_TEST_SUITE_P(Generated, RoundTrip, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoundTripFiles, FilesOnTheMachine) {
  const std::vector<std::filesystem::path> files = test::machineFiles();
  if (files.empty()) GTEST_SKIP() << "no sample files on this machine";
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    Bytes data = test::readFile(file);
    // The plain search is slow on big files; its first megabytes decide the match anyway.
    if (data.size() > (4u << 20)) data.resize(4u << 20);
    expectFaithful(data);
  }
}

// Machine code fills the table with phrases unlike those of text, and what follows is coded
// with the frozen index, whose search must still choose exactly what the plain one does.
class BinaryFile : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(BinaryFile, MatchesThePlainSearchWellPastTheFill) {
  Bytes data = test::readFile(GetParam());
  // A megabyte runs several times past the fill and keeps the plain search to seconds.
  if (data.size() > (1u << 20)) data.resize(1u << 20);
  const test::CodingResult packed = test::compressBytes(data);
  ASSERT_EQ(packed.stats.entryCount, kMaxEntries);
  ASSERT_GT(packed.stats.codes, kCodesThatFill + 30000) << "too little coded with the full table";
  expectFaithful(data);
}

INSTANTIATE_TEST_SUITE_P(Machine, BinaryFile, ::testing::ValuesIn(test::machineBinaries()),
                         [](const auto& info) {
                           std::string name = info.param.filename().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });
// A machine with none of them has no such cases.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BinaryFile);

// Two letters at random make more trie nodes than entries, most new phrases splitting an
// edge: the trie's table grows in every step up to its largest, and must then search
// exactly as before.
TEST(RoundTrip, TrieThatGrowsToTheLargestTableStaysFaithful) {
  Bytes data = test::randomBytes(1u << 20, 10);
  for (unsigned char& byte : data) byte = (byte & 1) != 0 ? 'a' : 'b';
  const test::CodingResult packed = test::compressBytes(data);
  ASSERT_EQ(packed.stats.entryCount, kMaxEntries);
  ASSERT_EQ(matchIndex.slotCount, kMaxSlots) << "the trie never grew to its largest table";
  expectFaithful(data);
}

TEST(RoundTripFiles, ThisTestProgram) {
  expectFaithful(test::readFile(test::testProgram()), false);
}

}  // namespace
}  // namespace lzmw
