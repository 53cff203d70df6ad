// Micro-benchmarks of the hot paths, for the speed work on the table: the search on a full
// table and while it grows, addPhrase, and the decoder's output loop. All run on one text
// made once per process (or read from the file named by LZMW_BENCH_TEXT) and report bytes
// of uncompressed data per second. They go through the public entry points only, so that
// they keep measuring whatever layout the table has.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "codec/coding.h"
#include "dictionary/phrase_table.h"
#include "dictionary/phrase_trie.h"
#include "dictionary/read_ahead.h"

namespace {

using lzmw::Code;
using Bytes = std::vector<unsigned char>;

constexpr std::size_t kGeneratedSize = 8u << 20;
// Bytes past the end that a search may read; more than the search asks for.
constexpr std::size_t kTailPadding = 64;
// The searches after the table is full run over this much of what follows the filling part.
constexpr std::size_t kFollowingSize = 4u << 20;

// A fixed generator, so that every machine and every run sees the same text.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Text-like data: lines of words drawn by Zipf's law from a made-up vocabulary that slowly
// changes, many of them recent lines again, some with one word changed, indented as code
// is. Fewer repeats would make the phrases shorter, and a fixed vocabulary the table a
// better fit, than on the files the tool is used on.
Bytes generatedText(std::size_t size) {
  static const char kLetters[] =
      "eeeeeeeeeeeettttttttaaaaaaaooooooiiiiiiinnnnnnnssssss"
      "hhhhhhrrrrrrddddllllcccuuummwwffggyyppbbvkjxqz";
  SplitMix random{2026};
  auto newWord = [&random] {
    std::string word;
    const std::size_t length = 1 + random.below(4) + random.below(5);
    for (std::size_t i = 0; i < length; ++i) word += kLetters[random.below(sizeof kLetters - 1)];
    return word;
  };
  // Draws a rank below n, rank r with weight 1/(r+1).
  auto zipf = [&random](const std::vector<double>& cumulative, std::size_t n) {
    const double at = random.unit() * cumulative[n - 1];
    const auto rank = static_cast<std::size_t>(
        std::lower_bound(cumulative.begin(), cumulative.begin() + static_cast<std::ptrdiff_t>(n),
                         at) -
        cumulative.begin());
    return std::min(rank, n - 1);
  };
  constexpr std::size_t kVocabulary = 3000;
  constexpr std::size_t kRecentLines = 4000;
  std::vector<double> cumulative(std::max(kVocabulary, kRecentLines));
  double total = 0;
  for (std::size_t rank = 0; rank < cumulative.size(); ++rank) {
    total += 1.0 / static_cast<double>(rank + 1);
    cumulative[rank] = total;
  }
  std::vector<std::string> words(kVocabulary);
  for (std::string& word : words) word = newWord();
  std::deque<std::vector<std::size_t>> recent;  // newest last

  Bytes text;
  text.reserve(size + 256);
  while (text.size() < size) {
    std::vector<std::size_t> line;
    if (!recent.empty() && random.unit() < 0.8) {
      line = recent[recent.size() - 1 - zipf(cumulative, recent.size())];
      if (random.unit() < 0.3) line[random.below(line.size())] = zipf(cumulative, kVocabulary);
    } else {
      const std::size_t count = 2 + random.below(10);
      for (std::size_t i = 0; i < count; ++i) line.push_back(zipf(cumulative, kVocabulary));
      recent.push_back(line);
      if (recent.size() > kRecentLines) recent.pop_front();
    }
    static const std::size_t kIndents[] = {0, 0, 0, 2, 2, 4, 6};
    text.insert(text.end(), kIndents[random.below(std::size(kIndents))], ' ');
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) text.push_back(' ');
      text.insert(text.end(), words[line[i]].begin(), words[line[i]].end());
    }
    text.push_back(random.unit() < 0.5 ? '.' : ';');
    text.push_back('\n');
    if (random.unit() < 0.05) text.push_back('\n');
    if (random.unit() < 0.02) words[zipf(cumulative, kVocabulary)] = newWord();
  }
  text.resize(size);
  return text;
}

Bytes loadedText(const char* path) {
  Bytes text;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open LZMW_BENCH_TEXT=%s\n", path);
    std::exit(1);
  }
  unsigned char block[1 << 16];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    text.insert(text.end(), block, block + got);
  }
  std::fclose(file);
  if (text.empty()) {
    std::fprintf(stderr, "LZMW_BENCH_TEXT=%s is empty\n", path);
    std::exit(1);
  }
  return text;
}

// The text with zero bytes after it, which the search may read past the end.
struct Text {
  Bytes padded;
  std::size_t size;
  const unsigned char* data() const { return padded.data(); }
};

const Text& text() {
  static const Text made = [] {
    const char* path = std::getenv("LZMW_BENCH_TEXT");
    Text t;
    t.padded = path != nullptr ? loadedText(path) : generatedText(kGeneratedSize);
    t.size = t.padded.size();
    t.padded.resize(t.size + kTailPadding);
    return t;
  }();
  return made;
}

std::int32_t availableAt(std::size_t position, std::size_t end) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(end - position, static_cast<std::size_t>(lzmw::kLookaheadCapacity)));
}

// Codes the start of the text as the compressor does, on a table just reset, until the table
// is full or the text ends. Returns how many bytes that took; records the code pairs added.
std::size_t growTable(std::vector<std::pair<Code, Code>>* pairs) {
  const Text& t = text();
  std::size_t position = 0;
  std::size_t prevStart = 0;
  Code prev = t.data()[position++];
  lzmw::TriePlace prevPlace{static_cast<std::uint32_t>(prev), 0, 0, 0, 0};
  while (position < t.size && lzmw::dictionary.entryCount < lzmw::kMaxEntries) {
    std::int32_t length = 0;
    lzmw::TriePlace place{};
    const Code cur = lzmw::matchLongestPhrase(t.data() + position, availableAt(position, t.size),
                                              &length, &place);
    lzmw::addCodedPhrase(prev, cur, t.data() + prevStart,
                         static_cast<std::int32_t>(position - prevStart), length, prevPlace);
    if (pairs != nullptr) pairs->emplace_back(prev, cur);
    prevStart = position;
    position += static_cast<std::size_t>(length);
    prev = cur;
    prevPlace = place;
  }
  return position;
}

// The filling part of the text, the code pairs that fill the table, and where the rest begins.
struct Filling {
  std::size_t bytes;
  std::vector<std::pair<Code, Code>> pairs;
  bool fills;
};

const Filling& filling() {
  static const Filling made = [] {
    Filling f;
    lzmw::initDictionary(lzmw::kFastSearch);
    f.bytes = growTable(&f.pairs);
    f.fills = lzmw::dictionary.entryCount == lzmw::kMaxEntries;
    lzmw::releaseDictionary();
    return f;
  }();
  return made;
}

std::FILE* readingStream(const Bytes& bytes, std::size_t size) {
  std::FILE* stream = fmemopen(const_cast<unsigned char*>(bytes.data()), size, "rb");
  if (stream == nullptr) std::abort();
  return stream;
}

// One search after another over the text that follows the filling part, each starting
// where the last phrase ended, on the table and index exactly as the compressor has them
// once its table is full.
void BM_SearchFullTable(benchmark::State& state) {
  const Text& t = text();
  const Filling& f = filling();
  if (!f.fills || t.size == f.bytes) {
    state.SkipWithError("the text does not fill the table with some left to search");
    return;
  }
  lzmw::initDictionary(lzmw::kFastSearch);
  growTable(nullptr);
  const std::size_t end = std::min(t.size, f.bytes + kFollowingSize);
  for (auto _ : state) {
    for (std::size_t position = f.bytes; position < end;) {
      std::int32_t length = 0;
      const Code code =
          lzmw::matchLongestPhrase(t.data() + position, availableAt(position, end), &length);
      benchmark::DoNotOptimize(code);
      position += static_cast<std::size_t>(length);
    }
  }
  lzmw::releaseDictionary();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (end - f.bytes)));
}
BENCHMARK(BM_SearchFullTable)->Unit(benchmark::kMillisecond);

// The compressor's steps from the 256 roots until the table is full: a search, then the
// new phrase, on a table that changes at every step.
void BM_SearchGrowingTable(benchmark::State& state) {
  const Filling& f = filling();
  for (auto _ : state) {
    state.PauseTiming();
    lzmw::initDictionary(lzmw::kFastSearch);
    state.ResumeTiming();
    benchmark::DoNotOptimize(growTable(nullptr));
    state.PauseTiming();
    lzmw::releaseDictionary();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_SearchGrowingTable)->Unit(benchmark::kMillisecond);

// The table filled again from the code pairs that filled it, with the search index as the
// compressor keeps it (1) or without, as the decoder (0). Bytes are those the pairs code.
void BM_AddPhrase(benchmark::State& state) {
  const Filling& f = filling();
  const bool withSearchIndex = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    lzmw::initDictionary(withSearchIndex ? lzmw::kFastSearch : 0u);
    state.ResumeTiming();
    for (const auto& [prefix, suffix] : f.pairs) lzmw::addPhrase(prefix, suffix);
    state.PauseTiming();
    lzmw::releaseDictionary();
    state.ResumeTiming();
  }
  state.SetLabel(withSearchIndex ? "with search index" : "without search index");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.pairs.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_AddPhrase)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// compressStream of the whole text into memory: the growing table first, then, for most of
// the text, the full one, by whatever path the compressor takes there.
void BM_Compress(benchmark::State& state) {
  const Text& t = text();
  for (auto _ : state) {
    std::FILE* in = readingStream(t.padded, t.size);
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    lzmw::CodingStats stats{};
    const lzmw::CodingStatus status = lzmw::compressStream(in, out, nullptr, stats);
    std::fclose(in);
    std::fclose(out);
    std::free(buffer);
    if (status != lzmw::kCodingDone) {
      state.SkipWithError("compressStream failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size));
}
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond);

// decompressStream of the whole text's stream, made once, into a buffer in memory: after
// the first table's worth it is all the output loop.
void BM_Decompress(benchmark::State& state) {
  const Text& t = text();
  static const Bytes stream = [&t] {
    std::FILE* in = readingStream(t.padded, t.size);
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    lzmw::CodingStats stats{};
    if (out == nullptr || lzmw::compressStream(in, out, nullptr, stats) != lzmw::kCodingDone) {
      std::abort();
    }
    std::fclose(in);
    std::fclose(out);
    Bytes made(buffer, buffer + length);
    std::free(buffer);
    return made;
  }();
  // One more byte for the terminator that a memory stream may add.
  Bytes output(t.size + 1);
  for (auto _ : state) {
    std::FILE* in = readingStream(stream, stream.size());
    std::FILE* out = fmemopen(output.data(), output.size(), "wb");
    lzmw::CodingStats stats{};
    const lzmw::CodingStatus status = lzmw::decompressStream(in, out, nullptr, stats);
    std::fclose(in);
    std::fclose(out);
    if (status != lzmw::kCodingDone) {
      state.SkipWithError("decompressStream failed");
      return;
    }
  }
  if (!std::equal(t.data(), t.data() + t.size, output.data())) {
    state.SkipWithError("the text did not come back");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size));
}
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Made before the runs, so that the report can say what they ran on.
  const char* path = std::getenv("LZMW_BENCH_TEXT");
  benchmark::AddCustomContext("text", path != nullptr ? path : "generated");
  benchmark::AddCustomContext("text bytes", std::to_string(text().size));
  benchmark::AddCustomContext("bytes that fill the table", std::to_string(filling().bytes));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
