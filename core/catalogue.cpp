/*
 * Fills one shared array of texts, indexed by key, from the system language's table; Msg reads
 * that array, while TextIn searches a language's table directly. A key missing from a table stays
 * null and reads as empty.
 */
#include "core/catalogue.h"

namespace {

const char* g_entries[static_cast<int>(Text::Count)];

// The table of a language's texts.
struct Table {
    const CatalogueText* texts;
    int count;
};

Table TableOf(UiLanguage language) {
    switch (language) {
        case UiLanguage::SimplifiedChinese:
            return {kSimplifiedChineseTexts, kSimplifiedChineseTextCount};
        case UiLanguage::TraditionalChinese:
            return {kTraditionalChineseTexts, kTraditionalChineseTextCount};
        default:
            return {kEnglishTexts, kEnglishTextCount};
    }
}

}  // namespace

UiLanguage LanguageForLangId(LANGID langId) {
    // A LANGID keeps the primary language in its low 10 bits and the sublanguage in the high 6, so
    // 0x0804 gives primary 4 (Chinese) and sublanguage 2, which is Simplified Chinese.
    const int primary = langId & 0x3FF;
    const int sublanguage = langId >> 10;
    if (primary != 0x04)
        return UiLanguage::English;
    switch (sublanguage) {
        case 1:  // Taiwan
            return UiLanguage::TraditionalChinese;
        case 2:  // People's Republic
            return UiLanguage::SimplifiedChinese;
        case 3:  // Hong Kong
        case 4:  // Singapore
        case 5:  // Macau
            return UiLanguage::TraditionalChinese;
        default:
            return UiLanguage::English;
    }
}

UiLanguage ChooseLanguage() {
    return LanguageForLangId(os::GetSystemDefaultLangID());
}

UiLanguage FillCatalogue() {
    const UiLanguage language = ChooseLanguage();
    const Table table = TableOf(language);
    for (int i = 0; i < table.count; ++i)
        g_entries[static_cast<int>(table.texts[i].key)] = table.texts[i].text;
    return language;
}

const char* Msg(Text key) {
    const char* text = g_entries[static_cast<int>(key)];
    return text ? text : "";
}

const char* TextIn(UiLanguage language, Text key) {
    const Table table = TableOf(language);
    // A linear search in which the first matching entry wins.
    for (int i = 0; i < table.count; ++i) {
        if (table.texts[i].key == key)
            return table.texts[i].text;
    }
    return "";
}

const char* TextName(Text key) {
    // Built from the same key list as the enum, so each name's position equals its key's value.
    static const char* const kNames[] = {
#define CATALOGUE_KEY(name) #name,
#include "core/catalogue_keys.def"
#undef CATALOGUE_KEY
    };
    int index = static_cast<int>(key);
    return index >= 0 && index < static_cast<int>(Text::Count) ? kNames[index] : "?";
}
