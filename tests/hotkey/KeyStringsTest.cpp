/*
 * Checks key and modifier texts against layouts built from names, with no X server involved.
 * Covered are the text for each key code, modifier glyphs and readable words, conversion between
 * the two flag encodings, characters at shifted and option levels, and which stored combinations
 * name a key. The current layout is process-wide state, so every test that switches it ends by
 * switching back to "us".
 */
#include "hotkey/KRKeyCodeTransformer.h"
#include "platform/x11/KeyboardLayout.h"

#include <gtest/gtest.h>

using platform::KeyboardLayout;

namespace {
// Replaces the current layout for the whole process. Every later KRKeyCodeString call uses it.
void useLayout(const char* name)
{
    KeyboardLayout::setCurrent(KeyboardLayout::fromNames(QString::fromLatin1(name)));
}
} // namespace

struct KeyTextRow
{
    int64_t code;
    // A null text means KRKeyCodeString must return a null QString, not just an empty one.
    const char* text;
}; // nullptr: no text

class KeyCodeText : public ::testing::TestWithParam<KeyTextRow>
{
protected:
    // Each table row starts from the "us" layout, whatever an earlier test left behind.
    void SetUp() override { useLayout("us"); }
};

TEST_P(KeyCodeText, UnderUsLayout)
{
    const auto& r = GetParam();
    const QString s = KRKeyCodeString(r.code);
    // isNull tells "no text" apart from an empty string.
    if (!r.text)
        EXPECT_TRUE(s.isNull()) << r.code << " gave " << s.toStdString();
    else
        EXPECT_EQ(s, QString::fromUtf8(r.text)) << r.code;
}

// Besides key names and glyphs, the table checks codes outside the key range: -1, 0x8000 and 127
// all give no text.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyCodeText,
    ::testing::Values(KeyTextRow{122, "F1"}, KeyTextRow{80, "F19"}, KeyTextRow{64, "F17"},
                      KeyTextRow{90,
                                 nullptr}, // no fixed name, and the layout's microphone-mute key has no text
                      KeyTextRow{49, "Space"}, KeyTextRow{51, "⌫"}, KeyTextRow{117, "⌦"}, KeyTextRow{71, "⌧"},
                      KeyTextRow{123, "←"}, KeyTextRow{124, "→"}, KeyTextRow{126, "↑"}, KeyTextRow{125, "↓"},
                      KeyTextRow{119, "↘"}, KeyTextRow{115, "↖"}, KeyTextRow{53, "⎋"}, KeyTextRow{121, "⇟"},
                      KeyTextRow{116, "⇞"}, KeyTextRow{36, "↩"}, KeyTextRow{76, "⌅"}, KeyTextRow{48, "⇥"},
                      KeyTextRow{114, "?"}, KeyTextRow{87, "Pad 5"}, KeyTextRow{65, "Pad ."},
                      KeyTextRow{75, "Pad /"}, KeyTextRow{92, "Pad 9"}, KeyTextRow{0, "A"},
                      KeyTextRow{6, "Z"}, KeyTextRow{18, "1"}, KeyTextRow{33, "["}, KeyTextRow{50, "`"},
                      KeyTextRow{-1, nullptr}, KeyTextRow{0x8000, nullptr},
                      KeyTextRow{0x10000 + 0, "A"}, // taken as 16 bits
                      KeyTextRow{127, nullptr}));

TEST(KeyCodeTransformer, ReverseMapFollowsALayoutChange)
{
    useLayout("us");
    // `t` is made under "us" and used again after the switch to "de". Its reverse lookup must
    // follow the current layout rather than a table fixed at construction.
    KRKeyCodeTransformer t;
    EXPECT_EQ(t.reverseTransformedValue(QStringLiteral("Z")), QVariant(6));
    EXPECT_EQ(t.reverseTransformedValue(QStringLiteral("F1")), QVariant(122));
    useLayout("de");
    // Under "de", Z and Y swap places between key codes 16 and 6.
    EXPECT_EQ(t.reverseTransformedValue(QStringLiteral("Z")), QVariant(16));
    EXPECT_EQ(t.reverseTransformedValue(QStringLiteral("Y")), QVariant(6));
    EXPECT_EQ(KRKeyCodeString(41), QStringLiteral("Ö"));
    useLayout("us");
}

TEST(KeyCodeTransformer, NonLatinGroupFallsBackToTheLatinOne)
{
    KeyboardLayout::setCurrent(KeyboardLayout::fromNames(QStringLiteral("us,ru")));
    // With the second group of "us,ru" selected, key code 0 must give that group's letter.
    KeyboardLayout::current()->setGroup(1);
    EXPECT_EQ(KRKeyCodeString(0), QStringLiteral("Ф"));
    useLayout("us");
}

TEST(ModifierStrings, GlyphsAndReadableWords)
{
    useLayout("us");
    const struct
    {
        uint64_t cocoa;
        const char* glyphs;
        const char* words;
    } rows[] = {
        {0x1E0000, "Ctrl+Alt+Shift+Super+", "Control Alt Shift Super K"},
        {0x180000, "Ctrl+Alt+", "Control Alt K"},
        {0x40000, "Super+", "Super K"},
        {0x800000, "", "K"},
        {0x10000, "", "K"},
        {0, "", "K"},
    };
    // Each row checks that both encodings agree. The glyphs and readable words from the cocoa
    // flags must match those from the converted carbon flags, and the combo glyphs are the
    // modifier glyphs followed by K.
    for (const auto& r : rows) {
        const uint64_t carbon = KRCarbonFlagsFromCocoa(r.cocoa);
        EXPECT_EQ(KRCocoaModifierGlyphs(r.cocoa), QString::fromUtf8(r.glyphs)) << r.cocoa;
        EXPECT_EQ(KRCarbonModifierGlyphs(carbon), QString::fromUtf8(r.glyphs)) << r.cocoa;
        EXPECT_EQ(KRCocoaComboReadableString(r.cocoa, 40), QString::fromUtf8(r.words)) << r.cocoa;
        EXPECT_EQ(KRCarbonComboReadableString(carbon, 40), QString::fromUtf8(r.words)) << r.cocoa;
        EXPECT_EQ(KRCarbonComboGlyphs(carbon, 40), QString::fromUtf8(r.glyphs) + QStringLiteral("K"));
    }
}

TEST(ModifierStrings, ConversionsKeepFunctionBitAndLoseCapsLock)
{
    // 0x10000 and 0x200000 convert to nothing, while 0x800000 comes through unchanged, alone or
    // with other bits.
    const std::pair<uint64_t, uint64_t> cocoaToCarbon[] = {
        {0x910000, 0x800100}, {0x1E0000, 0x1B00}, {0x10000, 0}, {0x200000, 0}, {0x800000, 0x800000}};
    for (auto [cocoa, carbon] : cocoaToCarbon)
        EXPECT_EQ(KRCarbonFlagsFromCocoa(cocoa), carbon) << cocoa;
    // 0x1F00 converts back to 0x1E0000, the value 0x1B00 came from, so the extra 0x400 bit is not
    // restored.
    EXPECT_EQ(KRCocoaFlagsFromCarbon(0x1F00), 0x1E0000u);
    EXPECT_EQ(KRCocoaFlagsFromCarbon(0x800100), 0x900000u);
}

TEST(KeyCharacter, UsesShiftAndOptionLevelsAndFallsBack)
{
    useLayout("us");
    EXPECT_EQ(KRKeyCharacterForCocoaFlags(0, 0), QStringLiteral("A"));
    // Shift on key code 18 gives "!". Under "de", 0x80000 on key code 12 gives "@". A function key
    // with no character falls back to its name, F1.
    EXPECT_EQ(KRKeyCharacterForCocoaFlags(18, 0x20000), QStringLiteral("!"));
    EXPECT_EQ(KRKeyCharacterForCocoaFlags(122, 0), QStringLiteral("F1"));
    useLayout("de");
    EXPECT_EQ(KRKeyCharacterForCocoaFlags(12, 0x80000), QStringLiteral("@"));
    useLayout("us");
}

TEST(GlobalShortcutSetting, OnlyACombinationThatNamesAKeyIsGrabbed)
{
    useLayout("us");
    const struct
    {
        uint64_t flags;
        int64_t code;
        bool names;
    } rows[] = {
        {0, 0, false},                                // a missing setting: the plain A key
        {0x100000, -1, false},                        // the recorder's empty value
        {0x100000, 127, false},                       // a key without text
        {0x10000, 40, false},                         // caps lock is not a modifier
        {0x180000, 40, true},   {0x800000, 96, true}, // F5 carries the function bit
    };
    for (const auto& r : rows)
        EXPECT_EQ(KRKeyComboNamesKey(r.flags, r.code), r.names) << r.flags << " " << r.code;
}
