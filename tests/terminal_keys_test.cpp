// Terminal key decoding: each form of escape sequence terminals send for a key gives that key's
// PC code; sequences it does not know give nothing (never an Escape); a lone ESC is Escape; a
// sequence split over reads decodes as it does whole.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pc/pc_keys.h"
#include "terminal/keys.h"

namespace {

using pc::PcKey;
using terminal::keys::decode_keys;
using terminal::keys::Input;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> codes_of(PcKey key) {
  const pc::PcKeyCode& code = pc::pc_key_code(key);
  if (code.extended) return {0, code.code};
  return {code.code};
}

std::vector<std::uint8_t> decode_all(std::string_view text) {
  std::vector<std::uint8_t> keys;
  const auto bytes = bytes_of(text);
  EXPECT_EQ(decode_keys(bytes, Input::complete, keys), bytes.size()) << "not every byte taken";
  return keys;
}

struct KeyCase {
  const char* name;
  std::string_view sent;
  std::vector<std::uint8_t> codes;
};

void PrintTo(const KeyCase& key, std::ostream* out) {
  *out << key.name;
}

class DecodedKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DecodedKey, GivesThePcCodes) {
  EXPECT_EQ(decode_all(GetParam().sent), GetParam().codes);
}

// One case per form: a form known for one key of a kind is known for the others by the same
// table, which the cases of other keys in other forms also reach.
INSTANTIATE_TEST_SUITE_P(
    Forms, DecodedKey,
    ::testing::Values(
        KeyCase{"PlainLetter", "q", {'q'}},
        KeyCase{"LineFeedIsEnter", "\n", codes_of(PcKey::enter)},
        KeyCase{"DeleteIsBackspace", "\x7f", codes_of(PcKey::backspace)},
        KeyCase{"NulIsDropped", std::string_view("\0q", 2), {'q'}},
        KeyCase{"LoneEscape", "\x1b", codes_of(PcKey::escape)},
        KeyCase{"EscapeTwice", "\x1b\x1b", {27, 27}},
        KeyCase{"NormalCursor", "\x1b[A", codes_of(PcKey::up)},
        KeyCase{"ApplicationCursor", "\x1bOB", codes_of(PcKey::down)},
        KeyCase{"ApplicationHome", "\x1bOH", codes_of(PcKey::home)},
        KeyCase{"ShiftCursor", "\x1b[1;2C", codes_of(PcKey::right)},
        KeyCase{"CtrlAltCursor", "\x1b[1;7D", codes_of(PcKey::left)},
        KeyCase{"KittyEventCursor", "\x1b[1;5:1A", codes_of(PcKey::up)},
        KeyCase{"RxvtShiftCursor", "\x1b[a", codes_of(PcKey::up)},
        KeyCase{"RxvtCtrlCursor", "\x1bOd", codes_of(PcKey::left)},
        KeyCase{"ModifiedEnd", "\x1b[1;3F", codes_of(PcKey::end)},
        KeyCase{"Ss3FunctionKey", "\x1bOP", codes_of(PcKey::f1)},
        KeyCase{"ModifiedSs3FunctionKey", "\x1bO2Q", codes_of(PcKey::f2)},
        KeyCase{"XtermModifiedF3", "\x1b[1;5R", codes_of(PcKey::f3)},
        KeyCase{"NumberedFunctionKey", "\x1b[15~", codes_of(PcKey::f5)},
        KeyCase{"ModifiedNumberedKey", "\x1b[15;5~", codes_of(PcKey::f5)},
        KeyCase{"F12", "\x1b[24~", codes_of(PcKey::f12)},
        KeyCase{"OldXtermF1", "\x1b[11~", codes_of(PcKey::f1)},
        KeyCase{"RxvtShiftedF6", "\x1b[17$", codes_of(PcKey::f6)},
        KeyCase{"RxvtCtrlDelete", "\x1b[3^", codes_of(PcKey::del)},
        KeyCase{"PageDown", "\x1b[6~", codes_of(PcKey::page_down)},
        KeyCase{"ModifiedInsert", "\x1b[2;2~", codes_of(PcKey::insert)},
        KeyCase{"RxvtHome", "\x1b[7~", codes_of(PcKey::home)},
        KeyCase{"LinuxConsoleF5", "\x1b[[E", codes_of(PcKey::f5)},
        KeyCase{"KeypadDigit", "\x1bOx", {'8'}}, KeyCase{"KeypadZero", "\x1bOp", {'0'}},
        KeyCase{"KeypadMinus", "\x1bOm", {'-'}},
        KeyCase{"KeypadEnter", "\x1bOM", codes_of(PcKey::enter)},
        // Known to nobody here: dropped whole, the next key still arrives.
        KeyCase{"UnknownNumberedKey", "\x1b[99~q", {'q'}}, KeyCase{"ShiftTab", "\x1b[Zq", {'q'}},
        KeyCase{"DeviceAttributesAnswer", "\x1b[?64;4;22cq", {'q'}},
        KeyCase{"KittyGraphicsAnswer", "\x1b_Gi=31;OK\x1b\\q", {'q'}},
        KeyCase{"ColourAnswerEndedByBel", "\x1b]11;rgb:0000/0000/0000\aq", {'q'}},
        KeyCase{"DeviceControlAnswer", "\x1bP1$r0m\x1b\\q", {'q'}},
        KeyCase{"StringCutByEscape", "\x1b_Gi=31\x1b[A", codes_of(PcKey::up)},
        KeyCase{"MouseLikeIntermediate", "\x1b[1 Aq", {'q'}},
        KeyCase{"PrivateParameters", "\x1b[>1Aq", {'q'}},
        KeyCase{"WrongLetterParameter", "\x1b[5Aq", {'q'}}, KeyCase{"AltLetter", "\x1bxq", {'q'}},
        KeyCase{"UnknownSs3", "\x1bOzq", {'q'}},
        // A control byte inside a sequence ends it, unknown; the byte is a key of its own.
        KeyCase{"CutByControlByte", "\x1b[1\rq", {13, 'q'}},
        KeyCase{"CutByEscape", "\x1b[1\x1b[B", codes_of(PcKey::down)},
        KeyCase{"UnfinishedAtTheEnd", "q\x1b[1;", {'q'}},
        KeyCase{"SeveralKeys", "\x1b[Ax\x1bOA", {0, 0x48, 'x', 0, 0x48}}),
    [](const auto& test) { return std::string(test.param.name); });

// Read as it arrives, a sequence cut anywhere waits for its rest and then decodes as it does
// whole; a lone ESC waits too, until nothing more comes.
TEST(TerminalKeyDecoding, SequenceSplitAcrossReadsDecodesAsWhole) {
  const std::string_view text = "a\x1b[15;5~\x1bOB\x1b[[A\x1b\x1b[?1;2cz\x1b_Gi=31;OK\x1b\\y\x1b";
  const std::vector<std::uint8_t> whole = decode_all(text);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    std::vector<std::uint8_t> unread = bytes_of(text.substr(0, cut));
    std::vector<std::uint8_t> keys;
    const std::size_t taken = decode_keys(unread, Input::more_may_follow, keys);
    unread.erase(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(taken));
    const auto rest = bytes_of(text.substr(cut));
    unread.insert(unread.end(), rest.begin(), rest.end());
    EXPECT_EQ(decode_keys(unread, Input::complete, keys), unread.size());
    EXPECT_EQ(keys, whole);
  }
}

TEST(TerminalKeyDecoding, UnfinishedSequenceWaitsWhileMoreMayFollow) {
  for (std::string_view start :
       {"\x1b", "\x1b[", "\x1bO", "\x1b[1;5", "\x1b[[", "\x1bO2", "\x1b_Gi=31;OK", "\x1b_G\x1b"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(start)));
    std::vector<std::uint8_t> keys;
    EXPECT_EQ(decode_keys(bytes_of(start), Input::more_may_follow, keys), 0u);
    EXPECT_TRUE(keys.empty());
  }
}

// Parameters that never end are no key's: the decoder does not hold them back waiting for
// more, however long they go on.
TEST(TerminalKeyDecoding, EndlessParametersAreNotHeldBack) {
  const std::string text = "\x1b[" + std::string(200, '1');
  std::vector<std::uint8_t> keys;
  EXPECT_GT(decode_keys(bytes_of(text), Input::more_may_follow, keys), 0u);
  for (std::uint8_t code : keys) EXPECT_NE(code, 27);
}

}  // namespace
