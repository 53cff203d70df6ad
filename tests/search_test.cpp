#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dictionary/phrase_trie.h"
#include "dictionary/read_ahead.h"
#include "test_support.h"

namespace lzmw {
namespace {

using test::Bytes;

struct SearchCase {
  const char* name;
  std::vector<std::pair<Code, Code>> additions;
  Bytes input;
  // Each call's code and the input position just after it, until the input ends.
  std::vector<std::pair<Code, long>> calls;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::pair<Code, Code>> kAbabAdditions = {
    {'a', 'b'}, {'b', 256}, {256, 256}, {256, 256}};

// Codes 256.. double a run of zeros: 2, 4, 8, ... 8192 bytes, the longest ones past the
// read-ahead capacity.
std::vector<std::pair<Code, Code>> zeroDoublings() {
  std::vector<std::pair<Code, Code>> additions = {{0, 0}};
  for (Code c = 256; c < 268; ++c) additions.emplace_back(c, c);
  return additions;
}

const SearchCase kSearchCases[] = {
    {"FreshTableTakesSingleBytes", {}, test::bytesOf("abc"), {{'a', 1}, {'b', 2}, {'c', 3}}},
    {"LongerPhraseConsumesItsBytes", {{'a', 'b'}}, test::bytesOf("abx"), {{256, 2}, {'x', 3}}},
    {"MismatchSeeksBack", {{'a', 'b'}}, test::bytesOf("ax"), {{'a', 1}, {'x', 2}}},
    {"PhrasePastTheEndNeverMatches", kAbabAdditions, test::bytesOf("ab"), {{256, 2}}},
    {"NewestOfEqualPhrasesWins", kAbabAdditions, test::bytesOf("abab"), {{259, 4}}},
    {"EndInsideTheReadAheadStillSearches",
     kAbabAdditions,
     test::bytesOf("abx"),
     {{256, 2}, {'x', 3}}},
    {"NothingLongerThanTheBufferIsTaken",
     zeroDoublings(),
     Bytes(10000, 0),
     {{267, 4096}, {267, 8192}, {265, 9216}, {264, 9728}, {263, 9984}, {259, 10000}}},
};

class Search : public ::testing::TestWithParam<SearchCase> {
 protected:
  void SetUp() override {
    initDictionary();
    for (const auto& [prefix, suffix] : GetParam().additions) addPhrase(prefix, suffix);
  }
  void TearDown() override { releaseDictionary(); }
};

TEST_P(Search, ReadPhraseConsumesTheLongestMatch) {
  const SearchCase& c = GetParam();
  std::FILE* in = test::streamHolding(c.input);
  for (const auto& [code, position] : c.calls) {
    EXPECT_EQ(readPhrase(in), code);
    EXPECT_EQ(std::ftell(in), position);
  }
  EXPECT_EQ(readPhrase(in), kEndOfCodes);
  std::fclose(in);
}

TEST_P(Search, InMemoryMatchChoosesTheSame) {
  const SearchCase& c = GetParam();
  long position = 0;
  for (const auto& [code, end] : c.calls) {
    Bytes window(c.input.begin() + position, c.input.end());
    const std::size_t size = window.size();
    window.resize(size + kBytePadding);
    const auto available =
        static_cast<std::int32_t>(std::min<std::size_t>(size, kLookaheadCapacity));
    EXPECT_EQ(matchLongestPhrase(window.data(), available), code) << "at " << position;
    position = end;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Search, ::testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchOrder, LengthTestSkipsTheOlderEqualPhrase) {
  // After 259 matches "abab", 258 (also "abab", no children) cannot beat it and must not
  // replace it; but an older copy whose subtree is longer is still searched.
  initDictionary();
  for (const auto& [prefix, suffix] : kAbabAdditions) addPhrase(prefix, suffix);
  addPhrase(258, 'c');  // 260 = "ababc", below the older copy
  const Bytes input = test::bytesOf("ababc");
  std::FILE* in = test::streamHolding(input);
  EXPECT_EQ(readPhrase(in), 260);
  std::fclose(in);
  Bytes window = input;
  window.resize(input.size() + kBytePadding);
  EXPECT_EQ(matchLongestPhrase(window.data(), 5), 260);
  releaseDictionary();
}

// A search that follows a long phrase's tails a byte at a time takes what the comparison
// before found: every answer must still be what comparing the bytes says, wherever the
// input leaves the tails, and when a comparison of another phrase comes between.
TEST(LabelComparison, AgreesWithComparingTheBytesAlongTails) {
  initDictionary(kFastSearch);
  Bytes string = test::pairsOnce(24);
  string.resize(300);
  // tail[n]: the last n bytes of the string, each its first byte and the tail before.
  std::vector<Code> tail(string.size() + 1, kNoEntry);
  tail[1] = string.back();
  for (std::size_t n = 2; n <= string.size(); ++n) {
    addPhrase(string[string.size() - n], tail[n - 1]);
    tail[n] = dictionary.entryCount - 1;
  }
  Bytes input = string;
  // Each place where the input leaves the string holds the string's next byte.
  for (std::size_t at = 41; at + 1 < string.size(); at += 97) {
    while (string[at + 1] == string[at]) ++at;
    input[at] = string[at + 1];
  }
  input.resize(input.size() + kBytePadding);
  constexpr std::int32_t kOffset = 10;
  forgetLabelComparison();
  for (std::size_t position = 0; position + kOffset + 20 < string.size(); ++position) {
    const Code code = tail[string.size() - position];
    // Labels of many lengths: one comparison may stop at its end, the next go further.
    const auto count = static_cast<std::int32_t>(
        std::min<std::size_t>(string.size() - position - kOffset, 15 + position * 13 % 60));
    const unsigned char* data = input.data() + position + kOffset;
    const std::int32_t expected = matchingPhraseBytes(code, kOffset, data, count);
    EXPECT_EQ(matchingLabelBytes(code, kOffset, data, count,
                                 static_cast<std::int64_t>(position) + kOffset),
              expected)
        << "at " << position;
    if (position % 50 == 49) {
      // Another phrase compared between: what it found says nothing of the tails.
      const Code other = tail[string.size() - 7];
      EXPECT_EQ(matchingLabelBytes(other, kOffset, input.data() + 7 + kOffset, 20, 7 + kOffset),
                matchingPhraseBytes(other, kOffset, input.data() + 7 + kOffset, 20));
    }
  }
  releaseDictionary();
}

}  // namespace
}  // namespace lzmw
