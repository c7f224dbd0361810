// The block paths of the UTF-8 conversions against the portable reference, on random texts and
// byte strings of every length up to a few blocks, rich in what makes blocks stop: surrogates
// (paired, lone, split across blocks), four-byte forms and every kind of ill-formed byte.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <random>
#include <string>
#include <vector>

#include "platform/posix/Utf8Conversion.h"
#include "tests/VectorState.h"

namespace varnok {
namespace {

using Processor::InstructionSet;

std::string nameOf(InstructionSet set) {
  switch (set) {
    case InstructionSet::Portable: return "Portable";
    case InstructionSet::Ssse3: return "Ssse3";
    case InstructionSet::Avx2: return "Avx2";
    case InstructionSet::Avx512: return "Avx512";
  }
  return "?";
}

// Texts: each unit drawn from one of a few kinds, with the kinds' weights set per text so that
// some texts are long runs of one kind and others mix them.
std::u16string randomUnits(std::mt19937& random, std::size_t length) {
  std::uniform_int_distribution<unsigned> any(0, 0xFFFF);
  std::array<unsigned, 6> weights{};
  for (auto& w : weights) w = random() % 4 == 0 ? 0 : random() % 8;
  weights[0] += 1;
  std::discrete_distribution<unsigned> kind(weights.begin(), weights.end());
  std::u16string text;
  while (text.size() < length) {
    switch (kind(random)) {
      case 0: text.push_back(static_cast<char16_t>(random() % 0x80)); break;
      case 1: text.push_back(static_cast<char16_t>(0x80 + random() % 0x780)); break;
      case 2: text.push_back(static_cast<char16_t>(0x800 + random() % 0xD000)); break;
      case 3: text.push_back(static_cast<char16_t>(0xE000 + random() % 0x2000)); break;
      case 4:  // a pair, or half of one
        if (random() % 3 != 0) text.push_back(static_cast<char16_t>(0xD800 + random() % 0x400));
        if (random() % 3 != 0) text.push_back(static_cast<char16_t>(0xDC00 + random() % 0x400));
        break;
      default: text.push_back(static_cast<char16_t>(any(random))); break;
    }
  }
  text.resize(length);
  return text;
}

// Byte strings: whole forms of every length and the pieces that make a decoder replace:
// stray continuations, C0 and C1, overlong, surrogate and out-of-range second bytes, F5 to FF,
// forms cut short.
std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t length) {
  static const std::vector<std::vector<std::uint8_t>> kPieces = {
      {0x41}, {0x00}, {0x7F}, {0xC3, 0xA9}, {0xDF, 0xBF}, {0xE4, 0xB8, 0xAD}, {0xEF, 0xBF, 0xBD},
      {0xE0, 0xA0, 0x80}, {0xED, 0x9F, 0xBF}, {0xEE, 0x80, 0x80}, {0xF0, 0x9F, 0x98, 0x80},
      {0xF4, 0x8F, 0xBF, 0xBF}, {0x80}, {0xBF}, {0xC0, 0x80}, {0xC1, 0xBF}, {0xE0, 0x9F, 0x80},
      {0xED, 0xA0, 0x80}, {0xF0, 0x8F, 0x80, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0xF5}, {0xFF},
      {0xE4, 0xB8}, {0xE4}, {0xC3}, {0xF0, 0x9F, 0x98}, {0xF0, 0x9F}};
  std::array<unsigned, 5> weights{};
  for (auto& w : weights) w = random() % 3 == 0 ? 0 : random() % 8;
  weights[0] += 1;
  std::discrete_distribution<unsigned> kind(weights.begin(), weights.end());
  std::vector<std::uint8_t> bytes;
  const auto append = [&bytes](std::initializer_list<unsigned> form) {
    for (unsigned b : form) bytes.push_back(static_cast<std::uint8_t>(b));
  };
  while (bytes.size() < length) {
    const unsigned c = static_cast<unsigned>(random());
    switch (kind(random)) {
      case 0: append({c % 0x80}); break;
      case 1: append({0xC2 + c % 30, 0x80 + (c >> 8) % 64}); break;
      case 2: {
        const unsigned u = 0x800 + c % 0xF800;
        if (u >= 0xD800 && u < 0xE000) break;
        append({0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)});
        break;
      }
      case 3: {
        const auto& piece = kPieces[c % kPieces.size()];
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        break;
      }
      default: append({c % 256}); break;
    }
  }
  bytes.resize(length);
  return bytes;
}

std::vector<std::size_t> lengthsToTry(std::mt19937& random) {
  std::vector<std::size_t> lengths;
  // Every length up to a little past two of the widest blocks (64 bytes), then some longer ones.
  for (std::size_t n = 1; n <= 160; ++n) lengths.push_back(n);
  for (int i = 0; i < 20; ++i) lengths.push_back(161 + random() % 3000);
  return lengths;
}

// Each path gives the reference's count and bytes with room to spare, with exactly the room
// needed, and refuses one element less.
template <typename Source, typename Element, typename Convert>
void expectSameAsReference(InstructionSet set, const Source& source, std::size_t room,
                           Convert convert) {
  std::vector<Element> expected(room);
  const std::int32_t count = convert(InstructionSet::Portable, source, std::span(expected));
  ASSERT_GT(count, 0);
  expected.resize(static_cast<std::size_t>(count));

  std::vector<Element> spacious(room);
  const std::int32_t spaciousCount = convert(set, source, std::span(spacious));
  ASSERT_NE(test::upperHalvesInUse(), std::optional(true)) << "the path left the vector upper halves in use";
  ASSERT_EQ(spaciousCount, count);
  spacious.resize(expected.size());
  ASSERT_EQ(spacious, expected);
  std::vector<Element> exact(expected.size());
  ASSERT_EQ(convert(set, source, std::span(exact)), count);
  ASSERT_EQ(exact, expected);
  std::vector<Element> tooSmall(expected.size() - 1);
  ASSERT_EQ(convert(set, source, std::span(tooSmall)), 0);
}

// The paths this processor offers besides the reference.
std::vector<InstructionSet> blockPaths() {
  std::vector<InstructionSet> sets = Processor::supportedInstructionSets();
  std::erase(sets, InstructionSet::Portable);
  return sets;
}

constexpr char kOnlyTheReference[] =
    "this processor has neither SSSE3 nor AVX2: only the reference path runs";

TEST(Utf8ConversionPaths, EveryPathGivesTheReferenceResult) {
  if (blockPaths().empty()) GTEST_SKIP() << kOnlyTheReference;
  for (const InstructionSet set : blockPaths()) {
    SCOPED_TRACE(nameOf(set));
    std::mt19937 random(20261213);
    for (const std::size_t length : lengthsToTry(random)) {
      for (int round = 0; round < 40; ++round) {
        const std::u16string units = randomUnits(random, length);
        SCOPED_TRACE(testing::Message() << "units of length " << length << ", round " << round);
        expectSameAsReference<std::u16string_view, std::uint8_t>(
            set, std::u16string_view(units), 3 * length + 1, Utf8Conversion::fromUnits);
        const std::vector<std::uint8_t> bytes = randomBytes(random, length);
        SCOPED_TRACE("bytes");
        expectSameAsReference<std::span<const std::uint8_t>, char16_t>(
            set, std::span<const std::uint8_t>(bytes), length, Utf8Conversion::toUnits);
      }
    }
  }
}

// Runs of CJK text, of two-byte letters and of letters of several lengths taken in turns take the
// fastest blocks; one unit or form of another kind at any place of the run must make them stop
// exactly there. Letters of different lengths in turns put leads at the last bytes of some
// 64-byte steps, whose forms the next step ends.
TEST(Utf8ConversionPaths, ARunOfOneFormLengthBrokenAtEveryPlace) {
  if (blockPaths().empty()) GTEST_SKIP() << kOnlyTheReference;
  const std::vector<std::u16string> unitBreaks = {u"A", u"\u00E9", u"\u07FF", u"\u0800",
                                                  u"\uFFFF", u"\xD83D\xDE00", u"\xD83D",
                                                  u"\xDE00"};
  const std::vector<std::vector<std::uint8_t>> byteBreaks = {
      {0x41},       {0xC3, 0xA9},       {0xE0, 0xA0, 0x80}, {0xED, 0x9F, 0xBF},
      {0xE0, 0x9F, 0x80}, {0xED, 0xA0, 0x80}, {0xF0, 0x9F, 0x98, 0x80}, {0xE4, 0xB8},
      {0x80},       {0xFF},             {0xC0, 0x80},       {0xC1, 0xBF},
      {0xC3},       {0xC3, 0x41},       {0xD0, 0x96, 0x96}};
  // A letter of a run: its units and its UTF-8 form.
  struct Letter {
    std::u16string units;
    std::vector<std::uint8_t> form;
  };
  const Letter cjk{u"\u4E2D", {0xE4, 0xB8, 0xAD}}, cyrillic{u"\u0416", {0xD0, 0x96}},
      latin{u"\u00E9", {0xC3, 0xA9}}, ascii{u"a", {0x61}},
      emoji{u"\xD83D\xDE00", {0xF0, 0x9F, 0x98, 0x80}};
  // The letters a run repeats, in turn.
  const std::vector<std::vector<Letter>> runs = {
      {cjk}, {cyrillic}, {latin}, {ascii, latin}, {ascii, ascii, cyrillic, latin},
      {ascii, cjk, latin}, {ascii, latin, cjk, emoji}};
  constexpr std::size_t kRun = 100;
  for (const InstructionSet set : blockPaths()) {
    SCOPED_TRACE(nameOf(set));
    for (const std::vector<Letter>& run : runs) {
      SCOPED_TRACE(testing::Message() << "run of " << run.size() << " letters from U+" << std::hex
                                      << static_cast<unsigned>(run[0].units[0]));
      const auto letterAt = [&run](std::size_t k) -> const Letter& { return run[k % run.size()]; };
      for (std::size_t place = 0; place < kRun; ++place) {
        SCOPED_TRACE(testing::Message() << "break at " << std::dec << place);
        for (const std::u16string& piece : unitBreaks) {
          std::u16string units;
          for (std::size_t k = 0; k < kRun; ++k) units += k == place ? piece : letterAt(k).units;
          expectSameAsReference<std::u16string_view, std::uint8_t>(
              set, std::u16string_view(units), 3 * units.size() + 1, Utf8Conversion::fromUnits);
        }
        for (const std::vector<std::uint8_t>& piece : byteBreaks) {
          std::vector<std::uint8_t> bytes;
          for (std::size_t k = 0; k < kRun; ++k) {
            const std::vector<std::uint8_t>& form = k == place ? piece : letterAt(k).form;
            bytes.insert(bytes.end(), form.begin(), form.end());
          }
          expectSameAsReference<std::span<const std::uint8_t>, char16_t>(
              set, std::span<const std::uint8_t>(bytes), bytes.size(), Utf8Conversion::toUnits);
        }
      }
    }
  }
}

// A run of one form length, or of a few in turns, cut at every length: the blocks a run ends
// with, shorter than the widest, a form cut short at the text's end, and a form of any length
// whose lead is one of the last bytes of a step.
TEST(Utf8ConversionPaths, ARunCutAtEveryLength) {
  if (blockPaths().empty()) GTEST_SKIP() << kOnlyTheReference;
  const std::vector<std::vector<std::uint8_t>> forms = {
      {0xE4, 0xB8, 0xAD}, {0xEF, 0xBF, 0xBD}, {0xD0, 0x96}, {0x61, 0xC3, 0xA9},
      {0xF0, 0x9F, 0x98, 0x80}, {0x61, 0x62, 0xE4, 0xB8, 0xAD}, {0x61, 0xF0, 0x9F, 0x98, 0x80},
      {0x61, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0x98, 0x80}};
  for (const InstructionSet set : blockPaths()) {
    SCOPED_TRACE(nameOf(set));
    for (const std::vector<std::uint8_t>& form : forms) {
      std::vector<std::uint8_t> run;
      while (run.size() < 200) run.insert(run.end(), form.begin(), form.end());
      for (std::size_t length = 1; length <= run.size(); ++length) {
        SCOPED_TRACE(testing::Message() << "lead " << std::hex << unsigned{form[0]} << ", length "
                                        << std::dec << length);
        const std::span<const std::uint8_t> bytes(run.data(), length);
        expectSameAsReference<std::span<const std::uint8_t>, char16_t>(set, bytes, length,
                                                                       Utf8Conversion::toUnits);
      }
    }
  }
}

// ICU's UTF-8 converter, with its default substitution, as the library used it for UTF-8 file names
// and texts before the reference path took its place there.
class IcuUtf8 {
 public:
  IcuUtf8() {
    UErrorCode status = U_ZERO_ERROR;
    converter_ = ucnv_open("UTF-8", &status);
  }
  ~IcuUtf8() { ucnv_close(converter_); }
  IcuUtf8(const IcuUtf8&) = delete;
  IcuUtf8& operator=(const IcuUtf8&) = delete;
  std::vector<std::uint8_t> bytesOf(std::u16string_view units) {
    std::vector<std::uint8_t> bytes(3 * units.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter_);
    const std::int32_t count = ucnv_fromUChars(
        converter_, reinterpret_cast<char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()),
        units.data(), static_cast<std::int32_t>(units.size()), &status);
    bytes.resize(U_SUCCESS(status) ? static_cast<std::size_t>(count) : 0);
    return bytes;
  }
  std::u16string unitsOf(std::span<const std::uint8_t> bytes) {
    std::u16string units(bytes.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter_);
    const std::int32_t count = ucnv_toUChars(
        converter_, units.data(), static_cast<std::int32_t>(units.size()),
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()), &status);
    units.resize(U_SUCCESS(status) ? static_cast<std::size_t>(count) : 0);
    return units;
  }

 private:
  UConverter* converter_ = nullptr;
};

// The reference path gives ICU's bytes and units, ill-formed input included: one U+FFFD for each
// lone surrogate and for each maximal ill-formed subpart.
TEST(Utf8ConversionPaths, ReferenceGivesIcusResult) {
  IcuUtf8 icu;
  std::mt19937 random(20261214);
  for (const std::size_t length : lengthsToTry(random)) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", round " << round);
      const std::u16string units = randomUnits(random, length);
      std::vector<std::uint8_t> bytes(3 * length + 1);
      bytes.resize(static_cast<std::size_t>(
          Utf8Conversion::fromUnits(InstructionSet::Portable, units, std::span(bytes))));
      ASSERT_EQ(bytes, icu.bytesOf(units));
      const std::vector<std::uint8_t> source = randomBytes(random, length);
      std::u16string decoded(length, u'\0');
      decoded.resize(static_cast<std::size_t>(
          Utf8Conversion::toUnits(InstructionSet::Portable, source, std::span(decoded))));
      ASSERT_EQ(decoded, icu.unitsOf(source));
    }
  }
}

}  // namespace
}  // namespace varnok
