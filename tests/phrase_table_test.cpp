#include "dictionary/phrase_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lzmw {
namespace {

std::string phraseOf(Code code) {
  const std::int32_t length = dictionary.entries[code].length;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length + kHeadBytes));
  spellPhrase(code, 0, length, bytes.data());
  return std::string(bytes.begin(), bytes.begin() + length);
}

std::vector<Code> childrenOf(Code code) {
  std::vector<Code> children;
  for (Code c = dictionary.entries[code].firstChild; c != kNoEntry;
       c = dictionary.entries[c].nextSibling) {
    children.push_back(c);
  }
  return children;
}

class PhraseTable : public ::testing::Test {
 protected:
  void SetUp() override { initDictionary(); }
  void TearDown() override { releaseDictionary(); }
};

TEST_F(PhraseTable, StartsWithTheRootsOnly) {
  EXPECT_EQ(dictionary.entryCount, 256);
  for (Code code = 0; code < 256; ++code) {
    const PhraseEntry& e = dictionary.entries[code];
    ASSERT_EQ(e.length, 1);
    ASSERT_EQ(phraseOf(code), std::string(1, static_cast<char>(code)));
    ASSERT_EQ(e.suffixCode, code);
    ASSERT_EQ(e.maxSubtreeLength, 1);
    ASSERT_EQ(e.parent, kNoEntry);
    ASSERT_EQ(e.firstChild, kNoEntry);
  }
  for (Code code : {256, 1000, 65535}) {
    const PhraseEntry& e = dictionary.entries[code];
    EXPECT_EQ(e.length, 0);
    EXPECT_EQ(e.maxSubtreeLength, 0);
    EXPECT_EQ(e.parent, kNoEntry);
    EXPECT_EQ(e.suffixCode, kNoEntry);
  }
}

TEST_F(PhraseTable, ResetsAfterAnEarlierRun) {
  addPhrase('a', 'b');
  releaseDictionary();
  initDictionary();
  EXPECT_EQ(dictionary.entryCount, 256);
  EXPECT_EQ(dictionary.entries[Code{'a'}].firstChild, kNoEntry);
  EXPECT_EQ(dictionary.entries[Code{'a'}].maxSubtreeLength, 1);
  EXPECT_EQ(dictionary.entries[256].length, 0);
}

// The additions both coders make for "abababab".
TEST_F(PhraseTable, GrowsAsTheAbababababRunDoes) {
  addPhrase('a', 'b');
  EXPECT_EQ(phraseOf(256), "ab");
  EXPECT_EQ(childrenOf('a'), std::vector<Code>{256});
  EXPECT_EQ(dictionary.entries[Code{'a'}].maxSubtreeLength, 2);

  addPhrase('b', 256);
  addPhrase(256, 256);
  addPhrase(256, 256);
  EXPECT_EQ(dictionary.entryCount, 260);
  EXPECT_EQ(phraseOf(257), "bab");
  EXPECT_EQ(phraseOf(258), "abab");
  EXPECT_EQ(phraseOf(259), "abab");
  EXPECT_EQ(dictionary.entries[259].parent, 256);
  EXPECT_EQ(dictionary.entries[257].suffixCode, 256);

  EXPECT_EQ(childrenOf('a'), std::vector<Code>{256});
  EXPECT_EQ(childrenOf('b'), std::vector<Code>{257});
  EXPECT_EQ(childrenOf(256), (std::vector<Code>{259, 258}));
  EXPECT_TRUE(childrenOf(258).empty());

  EXPECT_EQ(dictionary.entries[Code{'a'}].maxSubtreeLength, 4);
  EXPECT_EQ(dictionary.entries[256].maxSubtreeLength, 4);
  EXPECT_EQ(dictionary.entries[Code{'b'}].maxSubtreeLength, 3);
  EXPECT_EQ(dictionary.entries[257].maxSubtreeLength, 3);
  EXPECT_EQ(dictionary.entries[Code{'c'}].maxSubtreeLength, 1);
}

TEST_F(PhraseTable, RaisesMaxLengthUpTheChainAndNoFurther) {
  // A chain a, ab, abc, abcd, ... under root a, then a shorter sibling of its top.
  Code top = 'a';
  for (int i = 1; i <= 6; ++i) {
    addPhrase(top, 'a' + i);
    top = dictionary.entryCount - 1;
  }
  EXPECT_EQ(phraseOf(top), "abcdefg");
  for (Code c = top; c != kNoEntry; c = dictionary.entries[c].parent) {
    EXPECT_EQ(dictionary.entries[c].maxSubtreeLength, 7) << "code " << c;
  }
  for (Code root : {'b', 'g'}) EXPECT_EQ(dictionary.entries[root].maxSubtreeLength, 1);

  addPhrase(256, 'z');  // "abz" is shorter than what is already below
  EXPECT_EQ(dictionary.entries[256].maxSubtreeLength, 7);
  EXPECT_EQ(dictionary.entries[dictionary.entryCount - 1].maxSubtreeLength, 3);

  const Code abc = 257;
  addPhrase(abc, top);  // "abc" + "abcdefg" raises every ancestor to 10
  for (Code c = abc; c != kNoEntry; c = dictionary.entries[c].parent) {
    EXPECT_EQ(dictionary.entries[c].maxSubtreeLength, 10) << "code " << c;
  }
  EXPECT_EQ(dictionary.entries[258].maxSubtreeLength, 7);  // not an ancestor
}

TEST_F(PhraseTable, FreezesOnceFull) {
  for (int i = 0; i < 65280; ++i) addPhrase(i % 256, (i * 7 + 3) % 256);
  EXPECT_EQ(dictionary.entryCount, 65536);
  const PhraseEntry lastBefore = dictionary.entries[65535];
  const Code rootChild = dictionary.entries[5].firstChild;
  addPhrase(5, 6);
  addPhrase(65535, 65535);
  EXPECT_EQ(dictionary.entryCount, 65536);
  EXPECT_EQ(dictionary.entries[5].firstChild, rootChild);
  EXPECT_EQ(dictionary.entries[65535].parent, lastBefore.parent);
  EXPECT_EQ(dictionary.entries[65535].suffixCode, lastBefore.suffixCode);
  EXPECT_EQ(dictionary.entries[65535].maxSubtreeLength, lastBefore.maxSubtreeLength);
}

}  // namespace
}  // namespace lzmw
