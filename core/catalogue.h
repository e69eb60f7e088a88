// The message catalogue: every text the user sees and every name that depends
// on the user's language, filled once at start-up in the language of the
// system and only read afterwards. Texts are bytes of the language's ANSI code
// page (GBK, Big5 or ASCII), shown through the narrow window functions.
#pragma once

#include "core/setup_state.h"

enum class Text {
#define CATALOGUE_KEY(name) name,
#include "core/catalogue_keys.def"
#undef CATALOGUE_KEY
    Count
};

struct CatalogueText {
    Text key;
    const char* text;
};

// The tables of the three languages (one source file each).
extern const CatalogueText kSimplifiedChineseTexts[];
extern const int kSimplifiedChineseTextCount;
extern const CatalogueText kEnglishTexts[];
extern const int kEnglishTextCount;
extern const CatalogueText kTraditionalChineseTexts[];
extern const int kTraditionalChineseTextCount;

// The display language for a system default language identifier.
UiLanguage LanguageForLangId(LANGID langId);
// The language rule applied to this system's default language.
UiLanguage ChooseLanguage();
// Chooses the language, gives every entry its text and settles the
// language-dependent fields of SetupState. Returns the language.
UiLanguage FillCatalogue();
// The text of an entry; empty before FillCatalogue.
const char* Msg(Text key);
// The text of an entry in a language, whichever the catalogue was filled
// with: for what is named in a language the caller was given (the list of
// what an installation places).
const char* TextIn(UiLanguage language, Text key);
// The name of a key, for the log and tests.
const char* TextName(Text key);
