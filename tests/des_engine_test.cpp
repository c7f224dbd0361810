/*
 * Checks the DES engine from the single block up to long runs of blocks. Published answers and,
 * where it is available, OpenSSL vouch for single blocks; the portable path then serves as the
 * reference for the other instruction sets, for chained enciphering and for the many-block
 * deciphering paths. The engine takes its key as text, so the tests turn key bytes into text under
 * a fixed ANSI code page, call PrepareKey, and only then encipher or decipher. The last tests
 * cover the key text itself: which of its bytes count, when a computed schedule is reused, and
 * that the text is gone once the engine is destroyed. Random data comes from fixed seeds, so a
 * failing case can be repeated.
 */
#include "des/DESEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "platform/CodePage.h"
#include "tests/TestSupport.h"
#include "tests/VectorState.h"

// The Windows test program has no OpenSSL: there the cases that compare with it are left out, and
// every path is compared with the portable path, which the published known answers check.
#ifndef VARNOK_TEST_WITHOUT_OPENSSL
#include "tests/OpenSslDes.h"
#endif

namespace varnok {
namespace {

using test::hexBytes;
using test::ScopedCodePage;
using Key = std::array<std::uint8_t, 8>;

// Starts from zeros, so fewer than eight bytes are padded at the end: 61 62 63 becomes 61 62 63 00
// 00 00 00 00. The copy has no bound of its own, so callers must not pass more than eight bytes.
Key keyOf(const std::vector<std::uint8_t>& bytes) {
  Key key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// A block has the same eight-byte layout as a key, so the same padding and the same limit of eight
// bytes apply.
DESEngine::Block blockOf(const std::vector<std::uint8_t>& bytes) { return keyOf(bytes); }

// Takes one draw from the generator for each byte and keeps its low eight bits. The generator is
// passed by reference, so later calls continue the sequence; adding or removing a call changes the
// data of the cases after it.
std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// A key text of eight characters whose ANSI bytes in code page 1252 are exactly the key.
Text keyTextFor(const Key& key) {
  // The caller must already have set code page 1252, in which a byte stands for one character; in
  // a double-byte page two key bytes could merge into one character. The check on the way back
  // proves that no byte was lost or replaced, because otherwise a later mismatch would be blamed
  // on the cipher.
  Text text = CodePage::fromAnsiBytes(key);
  EXPECT_EQ(CodePage::toAnsiBytes(text), std::vector<std::uint8_t>(key.begin(), key.end()));
  return text;
}

// The values index the name list in knownAnswerName, so the two must stay in the same order.
enum KnownAnswerTable { kVariablePlaintext, kVariableKey, kPermutationOperation, kSubstitutionTable };

// One row: the table it belongs to, then key, plain block and cipher block as 16 hexadecimal
// digits each.
struct KnownAnswer {
  KnownAnswerTable table;
  const char* key;
  const char* plain;
  const char* cipher;
};

// The single-block known-answer tables published for FIPS 46-3 (NIST SP 800-17, tables B.1 to
// B.4): variable plaintext, variable key, permutation operation and substitution table.
constexpr KnownAnswer kKnownAnswers[] = {
    {kVariablePlaintext, "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {kVariablePlaintext, "0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {kVariablePlaintext, "0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {kVariablePlaintext, "0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {kVariablePlaintext, "0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {kVariablePlaintext, "0101010101010101", "0400000000000000", "55579380D77138EF"},
    {kVariablePlaintext, "0101010101010101", "0200000000000000", "6CC5DEFAAF04512F"},
    {kVariablePlaintext, "0101010101010101", "0100000000000000", "0D9F279BA5D87260"},
    {kVariablePlaintext, "0101010101010101", "0080000000000000", "D9031B0271BD5A0A"},
    {kVariablePlaintext, "0101010101010101", "0040000000000000", "424250B37C3DD951"},
    {kVariablePlaintext, "0101010101010101", "0020000000000000", "B8061B7ECD9A21E5"},
    {kVariablePlaintext, "0101010101010101", "0010000000000000", "F15D0F286B65BD28"},
    {kVariablePlaintext, "0101010101010101", "0008000000000000", "ADD0CC8D6E5DEBA1"},
    {kVariablePlaintext, "0101010101010101", "0004000000000000", "E6D5F82752AD63D1"},
    {kVariablePlaintext, "0101010101010101", "0002000000000000", "ECBFE3BD3F591A5E"},
    {kVariablePlaintext, "0101010101010101", "0001000000000000", "F356834379D165CD"},
    {kVariablePlaintext, "0101010101010101", "0000800000000000", "2B9F982F20037FA9"},
    {kVariablePlaintext, "0101010101010101", "0000400000000000", "889DE068A16F0BE6"},
    {kVariablePlaintext, "0101010101010101", "0000200000000000", "E19E275D846A1298"},
    {kVariablePlaintext, "0101010101010101", "0000100000000000", "329A8ED523D71AEC"},
    {kVariablePlaintext, "0101010101010101", "0000080000000000", "E7FCE22557D23C97"},
    {kVariablePlaintext, "0101010101010101", "0000040000000000", "12A9F5817FF2D65D"},
    {kVariablePlaintext, "0101010101010101", "0000020000000000", "A484C3AD38DC9C19"},
    {kVariablePlaintext, "0101010101010101", "0000010000000000", "FBE00A8A1EF8AD72"},
    {kVariablePlaintext, "0101010101010101", "0000008000000000", "750D079407521363"},
    {kVariablePlaintext, "0101010101010101", "0000004000000000", "64FEED9C724C2FAF"},
    {kVariablePlaintext, "0101010101010101", "0000002000000000", "F02B263B328E2B60"},
    {kVariablePlaintext, "0101010101010101", "0000001000000000", "9D64555A9A10B852"},
    {kVariablePlaintext, "0101010101010101", "0000000800000000", "D106FF0BED5255D7"},
    {kVariablePlaintext, "0101010101010101", "0000000400000000", "E1652C6B138C64A5"},
    {kVariablePlaintext, "0101010101010101", "0000000200000000", "E428581186EC8F46"},
    {kVariablePlaintext, "0101010101010101", "0000000100000000", "AEB5F5EDE22D1A36"},
    {kVariablePlaintext, "0101010101010101", "0000000080000000", "E943D7568AEC0C5C"},
    {kVariablePlaintext, "0101010101010101", "0000000040000000", "DF98C8276F54B04B"},
    {kVariablePlaintext, "0101010101010101", "0000000020000000", "B160E4680F6C696F"},
    {kVariablePlaintext, "0101010101010101", "0000000010000000", "FA0752B07D9C4AB8"},
    {kVariablePlaintext, "0101010101010101", "0000000008000000", "CA3A2B036DBC8502"},
    {kVariablePlaintext, "0101010101010101", "0000000004000000", "5E0905517BB59BCF"},
    {kVariablePlaintext, "0101010101010101", "0000000002000000", "814EEB3B91D90726"},
    {kVariablePlaintext, "0101010101010101", "0000000001000000", "4D49DB1532919C9F"},
    {kVariablePlaintext, "0101010101010101", "0000000000800000", "25EB5FC3F8CF0621"},
    {kVariablePlaintext, "0101010101010101", "0000000000400000", "AB6A20C0620D1C6F"},
    {kVariablePlaintext, "0101010101010101", "0000000000200000", "79E90DBC98F92CCA"},
    {kVariablePlaintext, "0101010101010101", "0000000000100000", "866ECEDD8072BB0E"},
    {kVariablePlaintext, "0101010101010101", "0000000000080000", "8B54536F2F3E64A8"},
    {kVariablePlaintext, "0101010101010101", "0000000000040000", "EA51D3975595B86B"},
    {kVariablePlaintext, "0101010101010101", "0000000000020000", "CAFFC6AC4542DE31"},
    {kVariablePlaintext, "0101010101010101", "0000000000010000", "8DD45A2DDF90796C"},
    {kVariablePlaintext, "0101010101010101", "0000000000008000", "1029D55E880EC2D0"},
    {kVariablePlaintext, "0101010101010101", "0000000000004000", "5D86CB23639DBEA9"},
    {kVariablePlaintext, "0101010101010101", "0000000000002000", "1D1CA853AE7C0C5F"},
    {kVariablePlaintext, "0101010101010101", "0000000000001000", "CE332329248F3228"},
    {kVariablePlaintext, "0101010101010101", "0000000000000800", "8405D1ABE24FB942"},
    {kVariablePlaintext, "0101010101010101", "0000000000000400", "E643D78090CA4207"},
    {kVariablePlaintext, "0101010101010101", "0000000000000200", "48221B9937748A23"},
    {kVariablePlaintext, "0101010101010101", "0000000000000100", "DD7C0BBD61FAFD54"},
    {kVariablePlaintext, "0101010101010101", "0000000000000080", "2FBC291A570DB5C4"},
    {kVariablePlaintext, "0101010101010101", "0000000000000040", "E07C30D7E4E26E12"},
    {kVariablePlaintext, "0101010101010101", "0000000000000020", "0953E2258E8E90A1"},
    {kVariablePlaintext, "0101010101010101", "0000000000000010", "5B711BC4CEEBF2EE"},
    {kVariablePlaintext, "0101010101010101", "0000000000000008", "CC083F1E6D9E85F6"},
    {kVariablePlaintext, "0101010101010101", "0000000000000004", "D2FD8867D50D2DFE"},
    {kVariablePlaintext, "0101010101010101", "0000000000000002", "06E7EA22CE92708F"},
    {kVariablePlaintext, "0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {kVariableKey, "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {kVariableKey, "4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {kVariableKey, "2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {kVariableKey, "1001010101010101", "0000000000000000", "D3746294CA6A6CF3"},
    {kVariableKey, "0801010101010101", "0000000000000000", "809F5F873C1FD761"},
    {kVariableKey, "0401010101010101", "0000000000000000", "C02FAFFEC989D1FC"},
    {kVariableKey, "0201010101010101", "0000000000000000", "4615AA1D33E72F10"},
    {kVariableKey, "0180010101010101", "0000000000000000", "2055123350C00858"},
    {kVariableKey, "0140010101010101", "0000000000000000", "DF3B99D6577397C8"},
    {kVariableKey, "0120010101010101", "0000000000000000", "31FE17369B5288C9"},
    {kVariableKey, "0110010101010101", "0000000000000000", "DFDD3CC64DAE1642"},
    {kVariableKey, "0108010101010101", "0000000000000000", "178C83CE2B399D94"},
    {kVariableKey, "0104010101010101", "0000000000000000", "50F636324A9B7F80"},
    {kVariableKey, "0102010101010101", "0000000000000000", "A8468EE3BC18F06D"},
    {kVariableKey, "0101800101010101", "0000000000000000", "A2DC9E92FD3CDE92"},
    {kVariableKey, "0101400101010101", "0000000000000000", "CAC09F797D031287"},
    {kVariableKey, "0101200101010101", "0000000000000000", "90BA680B22AEB525"},
    {kVariableKey, "0101100101010101", "0000000000000000", "CE7A24F350E280B6"},
    {kVariableKey, "0101080101010101", "0000000000000000", "882BFF0AA01A0B87"},
    {kVariableKey, "0101040101010101", "0000000000000000", "25610288924511C2"},
    {kVariableKey, "0101020101010101", "0000000000000000", "C71516C29C75D170"},
    {kVariableKey, "0101018001010101", "0000000000000000", "5199C29A52C9F059"},
    {kVariableKey, "0101014001010101", "0000000000000000", "C22F0A294A71F29F"},
    {kVariableKey, "0101012001010101", "0000000000000000", "EE371483714C02EA"},
    {kVariableKey, "0101011001010101", "0000000000000000", "A81FBD448F9E522F"},
    {kVariableKey, "0101010801010101", "0000000000000000", "4F644C92E192DFED"},
    {kVariableKey, "0101010401010101", "0000000000000000", "1AFA9A66A6DF92AE"},
    {kVariableKey, "0101010201010101", "0000000000000000", "B3C1CC715CB879D8"},
    {kVariableKey, "0101010180010101", "0000000000000000", "19D032E64AB0BD8B"},
    {kVariableKey, "0101010140010101", "0000000000000000", "3CFAA7A7DC8720DC"},
    {kVariableKey, "0101010120010101", "0000000000000000", "B7265F7F447AC6F3"},
    {kVariableKey, "0101010110010101", "0000000000000000", "9DB73B3C0D163F54"},
    {kVariableKey, "0101010108010101", "0000000000000000", "8181B65BABF4A975"},
    {kVariableKey, "0101010104010101", "0000000000000000", "93C9B64042EAA240"},
    {kVariableKey, "0101010102010101", "0000000000000000", "5570530829705592"},
    {kVariableKey, "0101010101800101", "0000000000000000", "8638809E878787A0"},
    {kVariableKey, "0101010101400101", "0000000000000000", "41B9A79AF79AC208"},
    {kVariableKey, "0101010101200101", "0000000000000000", "7A9BE42F2009A892"},
    {kVariableKey, "0101010101100101", "0000000000000000", "29038D56BA6D2745"},
    {kVariableKey, "0101010101080101", "0000000000000000", "5495C6ABF1E5DF51"},
    {kVariableKey, "0101010101040101", "0000000000000000", "AE13DBD561488933"},
    {kVariableKey, "0101010101020101", "0000000000000000", "024D1FFA8904E389"},
    {kVariableKey, "0101010101018001", "0000000000000000", "D1399712F99BF02E"},
    {kVariableKey, "0101010101014001", "0000000000000000", "14C1D7C1CFFEC79E"},
    {kVariableKey, "0101010101012001", "0000000000000000", "1DE5279DAE3BED6F"},
    {kVariableKey, "0101010101011001", "0000000000000000", "E941A33F85501303"},
    {kVariableKey, "0101010101010801", "0000000000000000", "DA99DBBC9A03F379"},
    {kVariableKey, "0101010101010401", "0000000000000000", "B7FC92F91D8E92E9"},
    {kVariableKey, "0101010101010201", "0000000000000000", "AE8E5CAA3CA04E85"},
    {kVariableKey, "0101010101010180", "0000000000000000", "9CC62DF43B6EED74"},
    {kVariableKey, "0101010101010140", "0000000000000000", "D863DBB5C59A91A0"},
    {kVariableKey, "0101010101010120", "0000000000000000", "A1AB2190545B91D7"},
    {kVariableKey, "0101010101010110", "0000000000000000", "0875041E64C570F7"},
    {kVariableKey, "0101010101010108", "0000000000000000", "5A594528BEBEF1CC"},
    {kVariableKey, "0101010101010104", "0000000000000000", "FCDB3291DE21F0C0"},
    {kVariableKey, "0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
    {kPermutationOperation, "1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {kPermutationOperation, "1007103489988020", "0000000000000000", "0C0CC00C83EA48FD"},
    {kPermutationOperation, "10071034C8980120", "0000000000000000", "83BC8EF3A6570183"},
    {kPermutationOperation, "1046103489988020", "0000000000000000", "DF725DCAD94EA2E9"},
    {kPermutationOperation, "1086911519190101", "0000000000000000", "E652B53B550BE8B0"},
    {kPermutationOperation, "1086911519580101", "0000000000000000", "AF527120C485CBB0"},
    {kPermutationOperation, "5107B01519580101", "0000000000000000", "0F04CE393DB926D5"},
    {kPermutationOperation, "1007B01519190101", "0000000000000000", "C9F00FFC74079067"},
    {kPermutationOperation, "3107915498080101", "0000000000000000", "7CFD82A593252B4E"},
    {kPermutationOperation, "3107919498080101", "0000000000000000", "CB49A2F9E91363E3"},
    {kPermutationOperation, "10079115B9080140", "0000000000000000", "00B588BE70D23F56"},
    {kPermutationOperation, "3107911598080140", "0000000000000000", "406A9A6AB43399AE"},
    {kPermutationOperation, "1007D01589980101", "0000000000000000", "6CB773611DCA9ADA"},
    {kPermutationOperation, "9107911589980101", "0000000000000000", "67FD21C17DBB5D70"},
    {kPermutationOperation, "9107D01589190101", "0000000000000000", "9592CB4110430787"},
    {kPermutationOperation, "1007D01598980120", "0000000000000000", "A6B7FF68A318DDD3"},
    {kPermutationOperation, "1007940498190101", "0000000000000000", "4D102196C914CA16"},
    {kPermutationOperation, "0107910491190401", "0000000000000000", "2DFA9F4573594965"},
    {kPermutationOperation, "0107910491190101", "0000000000000000", "B46604816C0E0774"},
    {kPermutationOperation, "0107940491190401", "0000000000000000", "6E7E6221A4F34E87"},
    {kPermutationOperation, "19079210981A0101", "0000000000000000", "AA85E74643233199"},
    {kPermutationOperation, "1007911998190801", "0000000000000000", "2E5A19DB4D1962D6"},
    {kPermutationOperation, "10079119981A0801", "0000000000000000", "23A866A809D30894"},
    {kPermutationOperation, "1007921098190101", "0000000000000000", "D812D961F017D320"},
    {kPermutationOperation, "100791159819010B", "0000000000000000", "055605816E58608F"},
    {kPermutationOperation, "1004801598190101", "0000000000000000", "ABD88E8B1B7716F1"},
    {kPermutationOperation, "1004801598190102", "0000000000000000", "537AC95BE69DA1E1"},
    {kPermutationOperation, "1004801598190108", "0000000000000000", "AED0F6AE3C25CDD8"},
    {kPermutationOperation, "1002911498100104", "0000000000000000", "B3E35A5EE53E7B8D"},
    {kPermutationOperation, "1002911598190104", "0000000000000000", "61C79C71921A2EF8"},
    {kPermutationOperation, "1002911598100201", "0000000000000000", "E2F5728F0995013C"},
    {kPermutationOperation, "1002911698100101", "0000000000000000", "1AEAC39A61F0A464"},
    {kSubstitutionTable, "7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {kSubstitutionTable, "0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {kSubstitutionTable, "07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {kSubstitutionTable, "3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {kSubstitutionTable, "04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
    {kSubstitutionTable, "0113B970FD34F2CE", "059B5E0851CF143A", "86A560F10EC6D85B"},
    {kSubstitutionTable, "0170F175468FB5E6", "0756D8E0774761D2", "0CD3DA020021DC09"},
    {kSubstitutionTable, "43297FAD38E373FE", "762514B829BF486A", "EA676B2CB7DB2B7A"},
    {kSubstitutionTable, "07A7137045DA2A16", "3BDD119049372802", "DFD64A815CAF1A0F"},
    {kSubstitutionTable, "04689104C2FD3B2F", "26955F6835AF609A", "5C513C9C4886C088"},
    {kSubstitutionTable, "37D06BB516CB7546", "164D5E404F275232", "0A2AEEAE3FF4AB77"},
    {kSubstitutionTable, "1F08260D1AC2465E", "6B056E18759F5CCA", "EF1BF03E5DFA575A"},
    {kSubstitutionTable, "584023641ABA6176", "004BD6EF09176062", "88BF0DB6D70DEE56"},
    {kSubstitutionTable, "025816164629B007", "480D39006EE762F2", "A1F9915541020B56"},
    {kSubstitutionTable, "49793EBC79B3258F", "437540C8698F3CFA", "6FBF1CAFCFFD0556"},
    {kSubstitutionTable, "4FB05E1515AB73A7", "072D43A077075292", "2F22E49BAB7CA1AC"},
    {kSubstitutionTable, "49E95D6D4CA229BF", "02FE55778117F12A", "5A6B612CC26CCE4A"},
    {kSubstitutionTable, "018310DC409B26D6", "1D9D5C5018F728C2", "5F4C038ED12B2E41"},
    {kSubstitutionTable, "1C587F1C13924FEF", "305532286D6F295A", "63FAC0D034D9F793"},
};

class DESKnownAnswerTest : public testing::TestWithParam<KnownAnswer> {};

// Enciphering replaces the block in place, and deciphering then starts from that result. The first
// comparison ties the engine to the published cipher; the second shows that the same prepared key
// also leads back to the plain block.
TEST_P(DESKnownAnswerTest, EnciphersAndDeciphers) {
  // Must come before the key text is made and stay in force through PrepareKey, since both steps
  // depend on the ANSI code page.
  ScopedCodePage ansi(1252);
  DESEngine engine;
  // The hexadecimal key goes through bytes and text before it reaches the engine: 0101010101010101
  // becomes eight characters U+0001, which turn back into eight bytes 01.
  engine.PrepareKey(keyTextFor(keyOf(hexBytes(GetParam().key))));
  DESEngine::Block block = blockOf(hexBytes(GetParam().plain));
  engine.EncipherBlock(block);
  EXPECT_EQ(block, blockOf(hexBytes(GetParam().cipher)));
  engine.DecipherBlock(block);
  EXPECT_EQ(block, blockOf(hexBytes(GetParam().plain)));
}

// GoogleTest needs unique names made of letters, digits and underscores. Both key and plain block
// go into the name because neither is enough alone: the variable-plaintext rows share one key and
// the variable-key rows share one plain block. The first row is named
// VariablePlaintext_0101010101010101_8000000000000000.
std::string knownAnswerName(const testing::TestParamInfo<KnownAnswer>& info) {
  // Indexed by KnownAnswerTable; a new table needs its name here at the matching position, or the
  // lookup reads past the end.
  static const char* const kTableNames[] = {"VariablePlaintext", "VariableKey",
                                            "PermutationOperation", "SubstitutionTable"};
  return std::string(kTableNames[info.param.table]) + "_" + info.param.key + "_" + info.param.plain;
}

INSTANTIATE_TEST_SUITE_P(Published, DESKnownAnswerTest, testing::ValuesIn(kKnownAnswers),
                         knownAnswerName);

#ifndef VARNOK_TEST_WITHOUT_OPENSSL
// Adds random keys and blocks to the published tables, whose rows mostly vary one bit at a time or
// use a zero block. A single engine is given 500 keys in turn, so a schedule left over from the
// previous key would show up as a mismatch.
TEST(DESEngineTest, MatchesOpenSslOnRandomKeysAndBlocks) {
  ScopedCodePage ansi(1252);
  std::mt19937 random(20240611);
  // Captures the generator by reference, so that each call moves the one sequence on and the key
  // and the plain block of a case differ.
  auto randomBlock = [&random] {
    Key bytes;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
  };
  DESEngine engine;
  for (int i = 0; i < 500; ++i) {
    const Key key = randomBlock();
    const Key plain = randomBlock();
    engine.PrepareKey(keyTextFor(key));
    // The engine works in place, so it gets a copy; `plain` is still needed as input for OpenSSL
    // and for the deciphering below.
    DESEngine::Block block = plain;
    engine.EncipherBlock(block);
    // An ASSERT leaves the test at the first mismatch, so that one fault does not print hundreds
    // of failures.
    ASSERT_EQ(block, test::openssl::ecb(key, plain, true)) << "case " << i;
    // Deciphering a block that was not enciphered here checks the reverse key order on its own.
    block = plain;
    engine.DecipherBlock(block);
    ASSERT_EQ(block, test::openssl::ecb(key, plain, false)) << "case " << i;
  }
}
#endif

// Runs the instruction sets that the engine reports as supported, so the coverage depends on the
// machine that runs the test. Both engines get the same key text and the same block, and must
// agree for enciphering and for deciphering.
TEST(DESEngineTest, EveryInstructionSetMatchesThePortablePath) {
  ScopedCodePage ansi(1252);
  DESEngine portable;
  // Pins the reference to the portable path; left to its own choice, it might use the same path as
  // the engine under test and the comparison would prove nothing.
  portable.UseInstructionSet(DESEngine::InstructionSet::Portable);
  for (const DESEngine::InstructionSet set : DESEngine::SupportedInstructionSets()) {
    // Adds the number of the instruction set to failure messages, which otherwise name only the
    // case.
    SCOPED_TRACE(static_cast<int>(set));
    // The seed depends on the set, so each set gets its own data, and that data stays the same
    // whichever other sets the machine supports.
    std::mt19937 random(7 + static_cast<unsigned>(set));
    auto randomBlock = [&random] {
      Key bytes;
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      return bytes;
    };
    DESEngine engine;
    engine.UseInstructionSet(set);
    for (int i = 0; i < 2000; ++i) {
      const Text keyText = keyTextFor(randomBlock());
      // Both engines must be given the key on each round, because each keeps its own schedule.
      engine.PrepareKey(keyText);
      portable.PrepareKey(keyText);
      const DESEngine::Block plain = randomBlock();
      DESEngine::Block ours = plain;
      DESEngine::Block reference = plain;
      engine.EncipherBlock(ours);
      portable.EncipherBlock(reference);
      ASSERT_EQ(ours, reference) << "encipher, case " << i;
      // Goes back to the plain block instead of deciphering the result above. Otherwise an error
      // made alike in both directions could cancel out and pass.
      ours = plain;
      reference = plain;
      engine.DecipherBlock(ours);
      portable.DecipherBlock(reference);
      ASSERT_EQ(ours, reference) << "decipher, case " << i;
    }
  }
}

// EncipherChain is compared with cipher block chaining built from single portable blocks. The
// counts include 0, 1 and values around 8, and the key, the data and the starting chain change
// with each count.
TEST(DESEngineTest, EveryInstructionSetChainsAsThePortablePathBlockByBlock) {
  ScopedCodePage ansi(1252);
  std::mt19937 random(31337);
  DESEngine portable;
  portable.UseInstructionSet(DESEngine::InstructionSet::Portable);
  for (const DESEngine::InstructionSet set : DESEngine::SupportedInstructionSets()) {
    SCOPED_TRACE(static_cast<int>(set));
    DESEngine engine;
    engine.UseInstructionSet(set);
    for (const std::size_t count : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 100u}) {
      const Text keyText = keyTextFor(keyOf(randomBytes(random, 8)));
      engine.PrepareKey(keyText);
      portable.PrepareKey(keyText);
      const std::vector<std::uint8_t> plain = randomBytes(random, 8 * count);
      // The value that is mixed into the first block, kept unchanged because both the reference
      // and the tested engine start from a copy of it.
      const DESEngine::Block start = blockOf(randomBytes(random, 8));
      // The reference: xor with the chain, encipher, and the cipher is the next chain.
      std::vector<std::uint8_t> expected = plain;
      // Serves as both the chain and the working block. After the xor it holds the input of the
      // cipher, and after EncipherBlock it holds the cipher block that is stored and carried into
      // the next round.
      DESEngine::Block expectedChain = start;
      for (std::size_t i = 0; i < count; ++i) {
        // `expected` still holds plain bytes at block i here, because the copy below overwrites a
        // block only after it was read. For i = 2 the bytes 16 to 23 are mixed in and then
        // replaced.
        for (std::size_t b = 0; b < 8; ++b) expectedChain[b] ^= expected[8 * i + b];
        portable.EncipherBlock(expectedChain);
        std::copy(expectedChain.begin(), expectedChain.end(), expected.begin() + 8 * i);
      }
      std::vector<std::uint8_t> chained = plain;
      DESEngine::Block chain = start;
      // Enciphers `chained` in place and updates `chain` as well, so that a caller could continue
      // with further blocks. With a count of 0 nothing may change, and the chain must come back
      // equal to `start`.
      engine.EncipherChain(chained.data(), count, chain);
      // Must directly follow the engine call, before other code can change the processor state.
      // Upper halves left in use can slow down later SSE code on some processors. An empty
      // optional also passes, since only a definite `true` is refused.
      ASSERT_NE(test::upperHalvesInUse(), std::optional(true)) << "the path left the vector upper halves in use";
      ASSERT_EQ(chained, expected) << count << " blocks";
      // The returned chain is checked apart from the data: a path could write the right cipher
      // blocks and still hand back a wrong value to continue from.
      ASSERT_EQ(chain, expectedChain) << count << " blocks";
    }
  }
}

// Block counts around every batch size the many-block paths use, and a few between.
constexpr std::size_t kBatchCounts[] = {0,   1,   2,   3,   4,   5,   7,   8,   23,  24,
                                        25,  63,  64,  65,  100, 127, 128, 129, 191, 255,
                                        256, 257, 300, 511, 512, 513, 600, 1023, 1025};

// One way of deciphering many blocks, with the name that its test gets.
struct BatchCase {
  const char* name;
  DESEngine::BatchChoice choice;
};

class DESBatchTest : public testing::TestWithParam<BatchCase> {};

// Each many-block path is combined with each supported instruction set and compared with a
// reference that deciphers one block after another on the portable path. Each count is tried
// twice, into a separate buffer and in place, because a path that writes results before it has
// read its whole input could fail only in the second form.
TEST_P(DESBatchTest, MatchesThePortablePathBlockByBlock) {
  ScopedCodePage ansi(1252);
  std::mt19937 random(99);
  DESEngine reference;
  reference.UseInstructionSet(DESEngine::InstructionSet::Portable);
  // Without this the reference would be free to pick a many-block path itself. Both settings are
  // needed: one fixes how a block is deciphered, the other how a run of blocks is split up.
  reference.UseBatchChoice({DESEngine::BatchPath::OneByOne});
  // Deciphering one by one or on packed lanes also depends on the single-block path.
  for (const DESEngine::InstructionSet set : DESEngine::SupportedInstructionSets()) {
    SCOPED_TRACE(static_cast<int>(set));
    DESEngine engine;
    engine.UseInstructionSet(set);
    engine.UseBatchChoice(GetParam().choice);
    // The second round gives the same engine a new key, so anything a many-block path derived from
    // the first key must have been replaced.
    for (int keyRound = 0; keyRound < 2; ++keyRound) {
      const std::vector<std::uint8_t> keyBytes = randomBytes(random, 8);
      const Text keyText = keyTextFor(keyOf(keyBytes));
      reference.PrepareKey(keyText);
      engine.PrepareKey(keyText);
      // A path that takes a fixed number of blocks at a time has to treat the remainder
      // separately. If it takes 64, for example, a count of 63 never fills a batch, 64 fills it
      // exactly and 65 leaves one block over.
      for (const std::size_t count : kBatchCounts) {
        // One block more than is deciphered. For a count of 3 this is 32 bytes, of which the first
        // 24 are deciphered and the last 8 stand guard behind them. It also keeps the buffer from
        // being empty when the count is 0.
        const std::vector<std::uint8_t> cipher = randomBytes(random, 8 * count + 8);
        // The fill value marks bytes that were not written. `expected` and `plain` start with the
        // same fill, so comparing whole vectors checks the results and the untouched tail
        // together.
        std::vector<std::uint8_t> expected(cipher.size(), 0xEE);
        reference.DecipherBlocks(cipher.data(), expected.data(), count);
        // Into other bytes, which past the blocks stay as they were...
        std::vector<std::uint8_t> plain(cipher.size(), 0xEE);
        engine.DecipherBlocks(cipher.data(), plain.data(), count);
        // Asked right after the engine call and before the comparison, so that the answer reflects
        // the path and not the code that runs after it.
        ASSERT_NE(test::upperHalvesInUse(), std::optional(true)) << "the path left the vector upper halves in use";
        ASSERT_EQ(plain, expected) << count << " blocks, key " << keyRound;
        // ...and in place.
        std::vector<std::uint8_t> inPlace = cipher;
        engine.DecipherBlocks(inPlace.data(), inPlace.data(), count);
        // In place, the guard block holds the last 8 cipher bytes and not the fill value, so the
        // tail of `expected` is changed to match before the comparison. The copy comes after the
        // first comparison, which still needed the fill value there.
        std::copy(cipher.end() - 8, cipher.end(), expected.end() - 8);
        ASSERT_EQ(inPlace, expected) << count << " blocks in place, key " << keyRound;
      }
    }
  }
}

// Builds the list at run time from what the engine reports as supported, so the set of tests
// differs between machines. GoogleTest refuses duplicate names, so this relies on the supported
// choices giving at most one entry for each path, or for each width in the default branch.
std::vector<BatchCase> batchCases() {
  // The automatic choice is added by hand, so it is tested whatever the engine reports.
  std::vector<BatchCase> cases{{"Automatic", {DESEngine::BatchPath::Automatic}}};
  for (const DESEngine::BatchChoice choice : DESEngine::SupportedBatchChoices()) {
    switch (choice.path) {
      case DESEngine::BatchPath::OneByOne: cases.push_back({"OneByOne", choice}); break;
      case DESEngine::BatchPath::PackedLanes: cases.push_back({"PackedLanes", choice}); break;
      // Takes the remaining paths as bitsliced ones and names them by their width. The numeric
      // value of the width is the index, so it must lie between 0 and 3 and follow the order of
      // the names.
      default: {
        static const char* const kNames[] = {"Bitsliced64", "Bitsliced128", "Bitsliced256",
                                             "Bitsliced512"};
        cases.push_back({kNames[static_cast<int>(choice.width)], choice});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, DESBatchTest, testing::ValuesIn(batchCases()),
                         [](const auto& batchCase) { return std::string(batchCase.param.name); });

// A key text and the 8-byte key it must act as.
struct KeyCase {
  // The key text, the eight bytes it must act as in hexadecimal, and the ANSI code page used to
  // turn the text into bytes. The rows that name no code page run in 1252.
  const char* name;
  std::u16string keyText;
  const char* keyHex;
  std::uint32_t codePage = 1252;
};

// Shared by the table-driven test and by tests with fixed keys. The latter are declared with
// TEST_F and have no parameter, so they must not call GetParam.
class DESKeyTextTest : public testing::TestWithParam<KeyCase> {
 protected:
  // With the plain block fixed, the cipher block depends only on the key, so the tests can compare
  // keys through their cipher blocks without access to the schedule.
  static constexpr Key kPlain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

  // Prepares the key and enciphers a copy of the fixed block. The code page must be set before the
  // call, and the engine comes from the caller because what it remembers from earlier keys is part
  // of what is tested.
  static DESEngine::Block encipher(DESEngine& engine, const Text& keyText) {
    engine.PrepareKey(keyText);
    DESEngine::Block block = kPlain;
    engine.EncipherBlock(block);
    return block;
  }
};

#ifndef VARNOK_TEST_WITHOUT_OPENSSL
// Tries a key text on three states of the engine: new, holding the schedule of another key, and
// already holding the schedule of this key. The expected block comes from OpenSSL with the key
// bytes of the table, so no result of the engine is used to judge another.
TEST_P(DESKeyTextTest, ActsAsItsKeyBytes) {
  ScopedCodePage ansi(GetParam().codePage);
  const Key expected = test::openssl::ecb(keyOf(hexBytes(GetParam().keyHex)), kPlain, true);
  DESEngine fresh;
  EXPECT_EQ(encipher(fresh, Text(GetParam().keyText)), expected) << "fresh engine";
  DESEngine used;
  // The result is dropped; the call only leaves a different schedule behind, which the next call
  // must replace.
  encipher(used, Text(u"another key"));
  EXPECT_EQ(encipher(used, Text(GetParam().keyText)), expected) << "after another key";
  EXPECT_EQ(encipher(used, Text(GetParam().keyText)), expected) << "same key again";
}

// Each row isolates one rule for turning text into a key. In LongerThanEight the characters after
// "h" have no effect. In LowBitsDiffer "a" (61) becomes "`" (60) and "b" (62) becomes "c" (63),
// and so on, so the cipher stays the same. In AboveAscii the three characters become the single
// bytes E9, 80 and FF of code page 1252, not their UTF-16 values.
INSTANTIATE_TEST_SUITE_P(
    Cases, DESKeyTextTest,
    testing::Values(
        KeyCase{"Empty", u"", "0000000000000000"},
        KeyCase{"ThreeCharacters", u"abc", "6162630000000000"},
        KeyCase{"EightCharacters", u"abcdefgh", "6162636465666768"},
        KeyCase{"LongerThanEight", u"abcdefghIJKLMN", "6162636465666768"},
        // Every byte differs from "abcdefgh" in its lowest bit only, which no round key uses.
        KeyCase{"LowBitsDiffer", u"`cbedgfi", "6162636465666768"},
        KeyCase{"AboveAscii", u"\u00e9\u20ac\u00ff", "E980FF0000000000"},
        // Four two-byte characters count 4: only the bytes of the first two take part.
        KeyCase{"DoubleByte", u"\u4e2d\u6587\u5bc6\u7801", "D6D0CEC400000000", 936},
        KeyCase{"DoubleByteTailChanged", u"\u4e2d\u6587\u6539\u53d8", "D6D0CEC400000000", 936},
        // A surrogate pair counts 2 but has a single ANSI byte ("?") in this code page: the
        // bytes it has are used.
        KeyCase{"FewerBytesThanCharacters", u"\U0001F600", "3F00000000000000", 936}),
    [](const auto& keyCase) { return std::string(keyCase.param.name); });
#endif

TEST_F(DESKeyTextTest, ReusesTheScheduleOfTheSameKeyText) {
  // The schedule is kept by key text: once computed, the same text does no key work, which
  // shows when the code page changes in between.
  DESEngine engine;
  // Declared outside the inner block because it is needed after the first code page setting has
  // ended.
  DESEngine::Block underWestern;
  {
    ScopedCodePage ansi(1252);
    // In code page 1252 this text is the three bytes E9 74 E9. In 936 the accented letter takes
    // two bytes, so the same text would lead to another key if it were converted again.
    underWestern = encipher(engine, Text(u"\u00e9t\u00e9"));
  }
  ScopedCodePage ansi(936);
  // The same engine and text under the new code page: an equal result shows that the text was
  // recognised and not converted a second time.
  EXPECT_EQ(encipher(engine, Text(u"\u00e9t\u00e9")), underWestern);
  // The counter-check. A new engine has nothing to reuse and must convert the text under 936; if
  // it gave the same block, the two code pages would not differ for this text and the check above
  // would prove nothing.
  DESEngine fresh;
  EXPECT_NE(encipher(fresh, Text(u"\u00e9t\u00e9")), underWestern);
}

#ifndef VARNOK_TEST_WITHOUT_OPENSSL
// "s" is 73 and "S" is 53, which differ in a bit that takes part in the key. Both texts go through
// one engine, lower case first, so a comparison of key texts that ignored case would wrongly reuse
// the first schedule.
TEST_F(DESKeyTextTest, LetterCaseMakesADifferentKey) {
  ScopedCodePage ansi(1252);
  DESEngine engine;
  const DESEngine::Block lower = encipher(engine, Text(u"secret"));
  const DESEngine::Block upper = encipher(engine, Text(u"Secret"));
  EXPECT_NE(lower, upper);
  // Comparing with OpenSSL shows that the second key is the right one and not merely a different
  // one: "Secret" is 53 65 63 72 65 74, filled up with two zero bytes.
  EXPECT_EQ(upper, test::openssl::ecb(keyOf(hexBytes("5365637265740000")), kPlain, true));
}
#endif

// Builds the engine in a local byte array, destroys it by hand and then searches the array for the
// key text. With an ordinary engine object the memory could not be examined after its lifetime
// ended.
TEST(DESEngineTest, ReleaseWipesTheLastKeyText) {
  // A short key text lives inside the engine object itself; after the engine is released its
  // storage must no longer hold it.
  // Zeroed first, so that the bytes the engine never writes are defined when they are searched.
  alignas(DESEngine) unsigned char storage[sizeof(DESEngine)] = {};
  // Placement new takes no memory of its own, so there must be no delete: the explicit destructor
  // call below ends the engine, and the array remains readable.
  auto* engine = new (storage) DESEngine;
  // Kept to four characters, or eight bytes, so that the text can stay inside the engine object; a
  // longer one might be held elsewhere, where the search would not look.
  const std::u16string key = u"K3y!";
  // The temporary Text is gone at the end of this statement, and `key` lies outside `storage`, so
  // neither can be what the search finds.
  engine->PrepareKey(Text(key));
  engine->~DESEngine();
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  // Covers the complete array, padding included, so the text is found at whatever offset the
  // engine kept it.
  const std::string_view held(reinterpret_cast<const char*>(storage), sizeof storage);
  // The length is given in bytes, two for each UTF-16 unit, so 4 characters make 8. It must be
  // passed explicitly: the upper byte of each of these characters is zero, and a view that stopped
  // at a zero byte would hold one character at most.
  const std::string_view needle(reinterpret_cast<const char*>(keyBytes), key.size() * 2);
  EXPECT_EQ(held.find(needle), std::string_view::npos);
}

}  // namespace
}  // namespace varnok
