#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/phrase_trie.h"
#include "dictionary/read_ahead.h"
#include "test_support.h"

namespace lzmw {
namespace {

using test::Bytes;
using test::bytesOf;
using test::streamOf;

const std::vector<Code> kToBeCodes = {84, 79,  66,  69,  79,  82,  78,  79,
                                      84, 256, 258, 260, 265, 260, 262, 84};

struct KnownCoding {
  const char* name;
  Bytes data;
  Bytes stream;
  std::int32_t entryCount;
};

void PrintTo(const KnownCoding& c, std::ostream* os) { *os << c.name; }

const KnownCoding kKnownCodings[] = {
    {"Abababab",
     bytesOf("abababab"),
     {0x00, 0x61, 0x00, 0x62, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00},
     260},
    {"ToBeOrNot", bytesOf("TOBEORNOTTOBEORTOBEORNOT"), streamOf(kToBeCodes), 271},
    {"Empty", {}, {}, 256},
    {"OneByte", {0x41}, {0x00, 0x41}, 256},
    {"TwoBytes", bytesOf("xy"), {0x00, 0x78, 0x00, 0x79}, 257},
};

class KnownStreams : public ::testing::TestWithParam<KnownCoding> {};

TEST_P(KnownStreams, DecompressToTheirData) {
  const test::CodingResult result = test::decompressBytes(GetParam().stream);
  ASSERT_EQ(result.status, kCodingDone);
  EXPECT_EQ(result.output, GetParam().data);
  EXPECT_EQ(result.stats.entryCount, GetParam().entryCount);
}

TEST_P(KnownStreams, CompressToTheirStream) {
  const test::CodingResult result = test::compressBytes(GetParam().data);
  ASSERT_EQ(result.status, kCodingDone);
  EXPECT_EQ(result.output, GetParam().stream);
  EXPECT_EQ(result.stats.codes * 2, static_cast<std::int64_t>(GetParam().stream.size()));
  if (!GetParam().data.empty()) {
    EXPECT_EQ(result.stats.entryCount, GetParam().entryCount);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, KnownStreams, ::testing::ValuesIn(kKnownCodings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decompressor, KeepsDecodingWithTheFrozenTable) {
  // Root codes only: entry 256 + k then spells the k-th and the next byte, which lets the
  // expected output be worked out without a second decoder.
  std::vector<Code> codes;
  Bytes expected;
  for (int k = 0; k < kCodesThatFill; ++k) {
    codes.push_back((k * 13 + k / 256) % 256);
    expected.push_back(static_cast<unsigned char>(codes.back()));
  }
  for (Code late : {65535, 300, 65535}) {
    codes.push_back(late);
    const int k = late - 256;
    expected.push_back(static_cast<unsigned char>(codes[k]));
    expected.push_back(static_cast<unsigned char>(codes[k + 1]));
  }
  const test::CodingResult result = test::decompressBytes(streamOf(codes));
  ASSERT_EQ(result.status, kCodingDone);
  EXPECT_EQ(result.stats.entryCount, 65536);
  EXPECT_EQ(result.output, expected);
}

TEST(Compressor, FillsTheTableAndGoesOnFrozen) {
  const Bytes data = test::textLike(1 << 20, 7);
  const test::CodingResult packed = test::compressBytes(data);
  ASSERT_EQ(packed.status, kCodingDone);
  EXPECT_EQ(packed.stats.entryCount, 65536);
  EXPECT_GT(packed.stats.codes, kCodesThatFill);
  EXPECT_EQ(test::decompressBytes(packed.output).output, data);
}

TEST(Compressor, TakesAPhraseOfTheWholeReadAhead) {
  const Bytes data = test::zeroRunsWithA5000BytePhrase();
  ASSERT_EQ(data.size(), 29909u);
  const test::CodingResult packed = test::compressBytes(data);
  ASSERT_EQ(packed.status, kCodingDone);
  const std::vector<std::int64_t> lengths = test::phraseLengths(test::codesOf(packed.output));
  // The longest phrase coded is the one of exactly 5000 bytes that the last run starts with.
  EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 5000);
  EXPECT_TRUE(packed.output == test::referenceCompress(data)) << "not what the plain search codes";
  const test::CodingResult unpacked = test::decompressBytes(packed.output);
  EXPECT_EQ(unpacked.status, kCodingDone);
  EXPECT_TRUE(unpacked.output == data);
}

using CodingOnTable = CodingStatus (*)(std::FILE*, std::FILE*, Code, std::FILE*, CodingStats&);

// What `coding` (compressOnTable or decompressOnTable) writes for `input` after `prev`, on
// the table as it stands.
Bytes codedOnTable(CodingOnTable coding, const Bytes& input, Code prev) {
  std::FILE* in = test::streamHolding(input);
  std::FILE* out = test::scratchStream();
  CodingStats stats{};
  EXPECT_EQ(coding(in, out, prev, nullptr, stats), kCodingDone);
  const Bytes output = test::contentsOf(out);
  std::fclose(in);
  std::fclose(out);
  return output;
}

TEST(Compressor, CarriesOnFromATableCopiedBack) {
  // Phrases of one byte repeated grow long within a few codes, so the search keeps stretches
  // of them spelled out; another input's have the same codes and lengths.
  const Bytes first(8000, 'b');
  const Bytes more(4000, 'b');
  const Bytes packed = test::compressBytes(first).output;
  const Code last = test::codesOf(packed).back();
  const auto savedDictionary = std::make_unique<PhraseDictionary>(dictionary);
  const auto savedIndex = std::make_unique<MatchIndex>(matchIndex);
  const Bytes direct = codedOnTable(compressOnTable, more, last);
  // The carried-on stream writes `last` first: it replaces the stream's last code.
  Bytes whole(packed.begin(), packed.end() - 2);
  whole.insert(whole.end(), direct.begin(), direct.end());
  Bytes both = first;
  both.insert(both.end(), more.begin(), more.end());
  EXPECT_TRUE(test::decompressBytes(whole).output == both);

  test::compressBytes(Bytes(8000, 'd'));
  dictionary = *savedDictionary;
  matchIndex = *savedIndex;
  forgetSpelledPhrases();
  EXPECT_TRUE(codedOnTable(compressOnTable, more, last) == direct)
      << "searched with the other input's phrases";
}

TEST(Compressor, KeepsBothSearchesOnATableThatHasThem) {
  // A table kept for the plain search too makes its entries another way: the codes are
  // those of a run on a table of its own, and on the tree left the plain search takes what
  // the fast one takes.
  const Bytes data = test::textLike(60000, 3);
  const Bytes alone = test::compressBytes(data).output;
  initDictionary(kPlainSearch | kFastSearch);
  EXPECT_TRUE(codedOnTable(compressOnTable, data, kNoEntry) == alone);
  const Bytes more = test::textLike(20000, 4);
  std::FILE* in = test::streamHolding(more);
  Bytes window = more;
  window.resize(more.size() + kBytePadding);
  const auto size = static_cast<std::int32_t>(more.size());
  for (std::int32_t position = 0; position < size;) {
    std::int32_t length = 0;
    const Code fast = matchLongestPhrase(window.data() + position,
                                         std::min(size - position, kLookaheadCapacity), &length);
    ASSERT_EQ(readPhrase(in), fast) << "at " << position;
    position += length;
  }
  std::fclose(in);
}

TEST(Compressor, CodesAsIfNothingRanBefore) {
  // Runs of one byte have the same codes and lengths whatever the byte, and the search
  // compares their long phrases through stretches it keeps spelled out: those of one run
  // must not answer for the next one's.
  test::compressBytes(Bytes(3000, 'd'));
  const Bytes data(3000, 'b');
  EXPECT_TRUE(test::compressBytes(data).output == test::referenceCompress(data));
}

TEST(Compressor, ExpectedSizeChangesNoByte) {
  // The size a caller expects only sets how the search's table grows: too small, right,
  // too large or absurd, the codes are those of a run told nothing. Two letters at random
  // grow the table on past any size expected; text makes fewer nodes a byte; every ordered
  // pair of bytes once is coded a byte at a time, an entry and a node for each byte, about
  // the most an input can make.
  Bytes letters = test::randomBytes(400000, 7);
  for (unsigned char& byte : letters) byte = (byte & 1) != 0 ? 'a' : 'b';
  for (const Bytes& data : {letters, test::pairsOnce(256), test::textLike(300000, 5)}) {
    const Bytes plain = test::compressBytes(data).output;
    const auto size = static_cast<std::int64_t>(data.size());
    for (const std::int64_t expected :
         {std::int64_t{0}, std::int64_t{100}, size / 8, size, size * 50, std::int64_t{1} << 62}) {
      expectInputSize(expected);
      EXPECT_TRUE(test::compressBytes(data).output == plain)
          << data.size() << " bytes coded as if " << expected;
    }
  }
}

TEST(Compressor, ExpectedSizeIsTakenByOneRun) {
  // Told the size, the table grows to it in fewer steps; the next run, told nothing, grows
  // as if no run had been told.
  const Bytes data = test::textLike(300000, 8);
  const auto growthsOf = [&data] {
    const std::uint32_t before = matchIndex.growths;
    test::compressBytes(data);
    return matchIndex.growths - before;
  };
  const std::uint32_t untold = growthsOf();
  expectInputSize(static_cast<std::int64_t>(data.size()));
  const std::uint32_t told = growthsOf();
  EXPECT_LT(told, untold);
  EXPECT_EQ(growthsOf(), untold);
}

TEST(Compressor, ExpectedSizeGrowsStraightToTheTableTheInputFills) {
  // Told a long input's size, the table grows once, to about what the whole input makes
  // at the rate its start made nodes: a megabyte of text makes a node for every few bytes,
  // more than the table below the largest holds. An input that takes large pages starts
  // with the table the index's first one holds, and one that table will do never grows.
  constexpr bool kLarge = kLargePageBytes > 4096;
  const struct {
    std::size_t size;
    std::uint32_t fewestSlots;
    std::uint32_t tables;  // the first table and the ones grown to
  } runs[] = {{1000000, kMaxSlots / 2 + 1, 2u},
              {64 * 1024, kLarge ? 65536u : 16384u, kLarge ? 1u : 2u}};
  for (const auto& run : runs) {
    const Bytes data = test::textLike(run.size, 9);
    expectInputSize(static_cast<std::int64_t>(data.size()));
    const std::uint32_t before = matchIndex.growths;
    test::compressBytes(data);
    EXPECT_EQ(matchIndex.growths - before, run.tables) << run.size << " bytes";
    EXPECT_GE(matchIndex.slotCount, run.fewestSlots) << run.size << " bytes";
  }
}

// What a run asks of the host's memory, through the hooks the front end sets.
struct PageRequest {
  std::uintptr_t start;
  std::size_t bytes;
  bool large;
};
std::vector<PageRequest> pageRequests;

void recordReady(void* start, std::size_t bytes) {
  pageRequests.push_back({reinterpret_cast<std::uintptr_t>(start), bytes, false});
}
void recordLarge(void* start, std::size_t bytes) {
  pageRequests.push_back({reinterpret_cast<std::uintptr_t>(start), bytes, true});
}

TEST(Coding, AsksForLargePagesWholeBeforeReadyingThem) {
  // A large page asked for over memory already in use, or not whole and aligned, is never
  // given: the run then pays a fault a small page. Only a long input asks at all; every
  // ordered byte pair once makes a node a byte and takes the compressor's table past its
  // first large page. The compressor's requests lie within its tables.
  readyPagesWith(recordReady, recordLarge);
  const auto inTables = [](const PageRequest& r) {
    const auto entries = reinterpret_cast<std::uintptr_t>(dictionary.entries);
    const auto index = reinterpret_cast<std::uintptr_t>(&matchIndex);
    const auto slotsEnd = reinterpret_cast<std::uintptr_t>(matchIndex.slots + kMaxSlots);
    const auto lastPageEnd = (slotsEnd + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    return (r.start >= entries && r.start + r.bytes <= entries + sizeof dictionary.entries +
                                                           sizeof dictionary.bufferRoom) ||
           (r.start >= index && r.start < slotsEnd && r.start + r.bytes <= lastPageEnd);
  };
  const Bytes shortText = test::textLike(10000, 2);
  const Bytes random = test::randomBytes(200000, 4);
  const struct {
    bool compress;
    Bytes data;
    std::size_t fewestLarge;
  } runs[] = {{true, shortText, 0},
              {true, random, 2},
              {true, test::pairsOnce(256), kLargePageBytes > 4096 ? 3 : 2},
              {false, test::compressBytes(shortText).output, 0},
              {false, test::compressBytes(random).output, 1}};
  for (const auto& run : runs) {
    pageRequests.clear();
    expectInputSize(static_cast<std::int64_t>(run.data.size()));
    if (run.compress) {
      test::compressBytes(run.data);
    } else {
      test::decompressBytes(run.data);
    }
    std::size_t large = 0;
    for (std::size_t i = 0; i < pageRequests.size(); ++i) {
      const PageRequest& r = pageRequests[i];
      if (!r.large) continue;
      ++large;
      EXPECT_EQ(r.start % kLargePageBytes, 0u);
      EXPECT_EQ(r.bytes % kLargePageBytes, 0u);
      if (run.compress) {
        EXPECT_TRUE(inTables(r)) << "request " << i;
      }
      for (std::size_t j = 0; j < i; ++j) {
        const PageRequest& before = pageRequests[j];
        EXPECT_FALSE(before.start < r.start + r.bytes && r.start < before.start + before.bytes)
            << "request " << i << " overlaps " << j << ", made before it";
      }
    }
    if (run.fewestLarge == 0) {
      EXPECT_EQ(large, 0u) << run.data.size() << " bytes";
    } else {
      EXPECT_GE(large, run.fewestLarge) << run.data.size() << " bytes";
    }
  }
  readyPagesWith(nullptr);
}

TEST(Decompressor, CarriesOnFromTheCompressorsTable) {
  // Text met again is coded as long phrases made before: the decoder spells them from the
  // table it was handed, none of them written by this run.
  const Bytes first = test::textLike(200000, 3);
  const Bytes more(first.begin() + 50000, first.begin() + 120000);
  const Bytes packed = test::compressBytes(first).output;
  const Code last = test::codesOf(packed).back();
  const auto savedDictionary = std::make_unique<PhraseDictionary>(dictionary);
  const Bytes direct = codedOnTable(compressOnTable, more, last);
  const std::vector<Code> codes = test::codesOf(direct);
  ASSERT_GT(std::count_if(codes.begin(), codes.end(),
                          [&](Code code) {
                            return code < savedDictionary->entryCount &&
                                   savedDictionary->entries[code].length > kHeadBytes;
                          }),
            1000);
  dictionary = *savedDictionary;
  // The carried-on stream writes `last` first, which the decoder has read already.
  EXPECT_TRUE(codedOnTable(decompressOnTable, Bytes(direct.begin() + 2, direct.end()), last) ==
              more);
}

TEST(Progress, MarksEveryThousandthPassStartingWithTheFirst) {
  struct Marks {
    std::size_t codes;
    std::string marks;
  };
  // The last two run on past the point where the table is full.
  for (const Marks& m :
       {Marks{1, ""}, Marks{2, "*"}, Marks{1001, "*"}, Marks{1002, "**"}, Marks{2501, "***"},
        Marks{70001, std::string(70, '*')}, Marks{70002, std::string(71, '*')}}) {
    // Root codes are sound at every step, so any count of them makes a valid stream.
    Bytes data;
    for (std::size_t i = 0; i < m.codes; ++i) data.push_back(static_cast<unsigned char>(i));
    const std::vector<Code> codes(data.begin(), data.end());
    EXPECT_EQ(test::decompressBytes(streamOf(codes)).marks, m.marks) << m.codes << " codes";
  }
}

// While the table grows, too, the compressor's passes go through a loop of their own, left at
// every read of input: the marks count across each of them.
TEST(Progress, CompressorMarksThePassesWhileTheTableGrows) {
  for (const Bytes& data : {test::textLike(300000, 23), test::randomBytes(70000, 24)}) {
    std::FILE* in = test::streamHolding(data);
    std::FILE* out = test::scratchStream();
    std::FILE* progress = test::scratchStream();
    CodingStats stats{};
    EXPECT_EQ(compressStream(in, out, progress, stats), kCodingDone);
    ASSERT_LT(stats.entryCount, kMaxEntries) << data.size() << " bytes fill the table";
    // The first code is the first byte's; each pass after it writes one.
    const auto passes = static_cast<std::size_t>(stats.codes - 1);
    EXPECT_EQ(test::contentsOf(progress), Bytes((passes + 999) / 1000, '*')) << passes << " passes";
    std::fclose(in);
    std::fclose(out);
    std::fclose(progress);
  }
}

// The growing table's loop stops on the pass that fills the table, the full one's loop
// goes on from it: when that pass is due a mark, the mark comes once.
TEST(Progress, CompressorMarksThePassThatFillsTheTableOnce) {
  // Each byte of these is a phrase of its own and each pass makes an entry: after 281 bytes
  // the table holds 536, and the stream carried on fills it on its pass 65,000, which is
  // coded in a whole read-ahead: more input follows.
  const Bytes pairs = test::pairsOnce(256);
  const Bytes first(pairs.begin(), pairs.begin() + 281);
  Bytes more(pairs.begin() + 281, pairs.end());
  const Bytes after = test::randomBytes(20000, 25);
  more.insert(more.end(), after.begin(), after.end());
  const test::CodingResult packed = test::compressBytes(first);
  ASSERT_EQ(packed.stats.entryCount, 536);
  std::FILE* in = test::streamHolding(more);
  std::FILE* out = test::scratchStream();
  std::FILE* progress = test::scratchStream();
  CodingStats stats{};
  EXPECT_EQ(compressOnTable(in, out, test::codesOf(packed.output).back(), progress, stats),
            kCodingDone);
  EXPECT_EQ(stats.entryCount, kMaxEntries);
  const auto passes = static_cast<std::size_t>(stats.codes - 1);
  EXPECT_EQ(test::contentsOf(progress), Bytes((passes + 999) / 1000, '*')) << passes << " passes";
  std::fclose(in);
  std::fclose(out);
  std::fclose(progress);
}

// With the table full, the compressor's passes go through a loop of their own, entered and
// left at every read of input and every drain of its buffer: the marks must count across
// each of them, from the first pass of a run.
TEST(Progress, CompressorMarksThePassesOfAFullTable) {
  const test::CodingResult filled = test::compressBytes(test::textLike(1 << 20, 21));
  ASSERT_EQ(filled.stats.entryCount, kMaxEntries);
  const Code last = test::codesOf(filled.output).back();
  for (const std::size_t passes : {999u, 1000u, 1001u, 200000u, 200001u, 300999u}) {
    // The text has no byte above 127, so no entry does: each of these is a phrase, a pass.
    Bytes tail = test::randomBytes(passes, 22);
    for (unsigned char& byte : tail) byte |= 0x80;
    std::FILE* in = test::streamHolding(tail);
    std::FILE* out = test::scratchStream();
    std::FILE* progress = test::scratchStream();
    CodingStats stats{};
    EXPECT_EQ(compressOnTable(in, out, last, progress, stats), kCodingDone);
    EXPECT_EQ(stats.codes, static_cast<std::int64_t>(passes) + 1);
    const Bytes marks = test::contentsOf(progress);
    EXPECT_EQ(marks, Bytes((passes + 999) / 1000, '*')) << passes << " passes";
    std::fclose(in);
    std::fclose(out);
    std::fclose(progress);
  }
}

struct DamagedStream {
  const char* name;
  Bytes stream;
  std::size_t goodBytes;  // how much of the output comes before the damage
};

void PrintTo(const DamagedStream& c, std::ostream* os) { *os << c.name; }

// Codes each naming the entry added just before: phrase lengths grow like the Fibonacci
// numbers and pass the read-ahead capacity at the 20th code (6765 symbols).
Bytes fibonacciStream() {
  std::vector<Code> codes = {0, 0};
  for (Code c = 256; c < 256 + 40; ++c) codes.push_back(c);
  return streamOf(codes);
}

const DamagedStream kDamagedStreams[] = {
    {"FirstCodeAboveARoot", {0x01, 0x00, 0x00, 0x61}, 0},
    {"CodeNotYetDefined", {0x00, 0x61, 0x00, 0x62, 0x01, 0x01}, 2},
    {"CodeOfItsOwnStep", {0x00, 0x61, 0x01, 0x00}, 1},
    {"FarUndefinedCode", {0x00, 0x61, 0xFF, 0xFF}, 1},
    {"LoneLastByte", {0x00, 0x61, 0x00, 0x62, 0x00}, 2},
    {"LoneFirstByte", {0x00}, 0},
    {"PhraseLongerThanTheReadAhead", fibonacciStream(), 10945},
};

class Damaged : public ::testing::TestWithParam<DamagedStream> {};

TEST_P(Damaged, IsRejectedAtTheFirstBadCode) {
  const test::CodingResult result = test::decompressBytes(GetParam().stream);
  EXPECT_EQ(result.status, kCorruptStream);
  EXPECT_EQ(result.output.size(), GetParam().goodBytes);
}

INSTANTIATE_TEST_SUITE_P(Streams, Damaged, ::testing::ValuesIn(kDamagedStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decompressor, AcceptsTheEntryAddedJustBefore) {
  // 256 = "ab" is added after the second code, so the third may name it.
  const test::CodingResult result = test::decompressBytes({0x00, 0x61, 0x00, 0x62, 0x01, 0x00});
  ASSERT_EQ(result.status, kCodingDone);
  EXPECT_EQ(result.output, bytesOf("abab"));
}

}  // namespace
}  // namespace lzmw
