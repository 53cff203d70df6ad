/*
 * Checks the phrase table by adding entries by hand and reading back its links. Codes 0 to 255 are
 * one-byte roots, and addPhrase(parent, suffix) gives the next free code to the parent's bytes
 * followed by the suffix's. The tests share the global dictionary, so the fixture sets it up and
 * releases it around each one. The helpers turn a code into its bytes, its children or the longest
 * length below it, which the tests compare with values worked out by hand.
 */
#include "dictionary/phrase_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lzmw {
namespace {

std::string phraseOf(Code code) {
  const std::int32_t length = dictionary.entries[code].length;
  // The buffer has kHeadBytes to spare beyond the phrase; only the first length bytes are
  // returned.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length + kHeadBytes));
  spellPhrase(code, 0, length, bytes.data());
  return std::string(bytes.begin(), bytes.begin() + length);
}

// Keeps the order of the sibling links, newest child first, which the expectations rely on.
std::vector<Code> childrenOf(Code code) {
  std::vector<Code> children;
  for (Code c = firstChildOf(code); c != kNoEntry; c = nextSiblingOf(c)) {
    children.push_back(c);
  }
  return children;
}

// The longest phrase in the subtree, the entry itself included, so a childless root gives 1 and an
// unused code 0.
std::int32_t maxLengthOf(Code code) { return phraseLinks[code].maxSubtreeLength; }

class PhraseTable : public ::testing::Test {
 protected:
  void SetUp() override { initDictionary(); }
  void TearDown() override { releaseDictionary(); }
};

TEST_F(PhraseTable, StartsWithTheRootsOnly) {
  EXPECT_EQ(dictionary.entryCount, 256);
  for (Code code = 0; code < 256; ++code) {
    ASSERT_EQ(dictionary.entries[code].length, 1);
    ASSERT_EQ(phraseOf(code), std::string(1, static_cast<char>(code)));
    ASSERT_EQ(suffixOf(code), code);
    ASSERT_EQ(maxLengthOf(code), 1);
    ASSERT_EQ(parentOf(code), kNoEntry);
    ASSERT_EQ(firstChildOf(code), kNoEntry);
  }
  for (Code code : {256, 1000, 65535}) {
    EXPECT_EQ(dictionary.entries[code].length, 0);
    EXPECT_EQ(maxLengthOf(code), 0);
    EXPECT_EQ(parentOf(code), kNoEntry);
    EXPECT_EQ(suffixOf(code), kNoEntry);
  }
}

TEST_F(PhraseTable, ResetsAfterAnEarlierRun) {
  // Leaves a child, a raised maximum and a used entry 256 for the second initDictionary to clear.
  addPhrase('a', 'b');
  releaseDictionary();
  initDictionary();
  EXPECT_EQ(dictionary.entryCount, 256);
  EXPECT_EQ(firstChildOf(Code{'a'}), kNoEntry);
  EXPECT_EQ(maxLengthOf(Code{'a'}), 1);
  EXPECT_EQ(dictionary.entries[256].length, 0);
}

// The additions both coders make for "abababab".
TEST_F(PhraseTable, GrowsAsTheAbababababRunDoes) {
  addPhrase('a', 'b');
  EXPECT_EQ(phraseOf(256), "ab");
  EXPECT_EQ(childrenOf('a'), std::vector<Code>{256});
  EXPECT_EQ(maxLengthOf(Code{'a'}), 2);

  addPhrase('b', 256);
  // The same pair twice makes two entries, 258 and 259, with equal bytes.
  addPhrase(256, 256);
  addPhrase(256, 256);
  EXPECT_EQ(dictionary.entryCount, 260);
  EXPECT_EQ(phraseOf(257), "bab");
  EXPECT_EQ(phraseOf(258), "abab");
  EXPECT_EQ(phraseOf(259), "abab");
  EXPECT_EQ(parentOf(259), 256);
  EXPECT_EQ(suffixOf(257), 256);

  EXPECT_EQ(childrenOf('a'), std::vector<Code>{256});
  EXPECT_EQ(childrenOf('b'), std::vector<Code>{257});
  EXPECT_EQ(childrenOf(256), (std::vector<Code>{259, 258}));
  EXPECT_TRUE(childrenOf(258).empty());

  EXPECT_EQ(maxLengthOf(Code{'a'}), 4);
  EXPECT_EQ(maxLengthOf(256), 4);
  EXPECT_EQ(maxLengthOf(Code{'b'}), 3);
  EXPECT_EQ(maxLengthOf(257), 3);
  EXPECT_EQ(maxLengthOf(Code{'c'}), 1);
}

TEST_F(PhraseTable, RaisesMaxLengthUpTheChainAndNoFurther) {
  // A chain a, ab, abc, abcd, ... under root a, then a shorter sibling of its top.
  Code top = 'a';
  // Makes codes 256 ("ab") to 261 ("abcdefg").
  for (int i = 1; i <= 6; ++i) {
    addPhrase(top, 'a' + i);
    top = dictionary.entryCount - 1;
  }
  EXPECT_EQ(phraseOf(top), "abcdefg");
  for (Code c = top; c != kNoEntry; c = parentOf(c)) {
    EXPECT_EQ(maxLengthOf(c), 7) << "code " << c;
  }
  // Serving as a suffix does not raise a root's maximum.
  for (Code root : {'b', 'g'}) EXPECT_EQ(maxLengthOf(root), 1);

  addPhrase(256, 'z');  // "abz" is shorter than what is already below
  EXPECT_EQ(maxLengthOf(256), 7);
  EXPECT_EQ(maxLengthOf(dictionary.entryCount - 1), 3);

  const Code abc = 257;
  addPhrase(abc, top);  // "abc" + "abcdefg" raises every ancestor to 10
  for (Code c = abc; c != kNoEntry; c = parentOf(c)) {
    EXPECT_EQ(maxLengthOf(c), 10) << "code " << c;
  }
  EXPECT_EQ(maxLengthOf(258), 7);  // not an ancestor
}

TEST_F(PhraseTable, FreezesOnceFull) {
  // These 65280 additions fill codes 256 to 65535 with two-byte phrases; pairs repeat every 256
  // steps.
  for (int i = 0; i < kMaxEntries - kRootCount; ++i) addPhrase(i % 256, (i * 7 + 3) % 256);
  EXPECT_EQ(dictionary.entryCount, 65536);
  const Code lastParent = parentOf(65535);
  const Code lastSuffix = suffixOf(65535);
  const std::int32_t lastMaxLength = maxLengthOf(65535);
  const Code rootChild = firstChildOf(5);
  addPhrase(5, 6);
  // If accepted, this would make a four-byte child and raise the maximum of 65535 from 2 to 4.
  addPhrase(65535, 65535);
  EXPECT_EQ(dictionary.entryCount, 65536);
  EXPECT_EQ(firstChildOf(5), rootChild);
  EXPECT_EQ(parentOf(65535), lastParent);
  EXPECT_EQ(suffixOf(65535), lastSuffix);
  EXPECT_EQ(maxLengthOf(65535), lastMaxLength);
}

}  // namespace
}  // namespace lzmw
