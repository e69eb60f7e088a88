// Comparing the machine with the list of what an installation places: each
// file's bytes in its system directory, each value in its view with its
// type and data, each shortcut's target, working folder and icon. Reads
// only; each difference is a finding.
#pragma once

#include <string>
#include <vector>

#include "core/setup_state.h"
#include "product/item_list.h"

namespace check {

enum class Problem { Missing, OtherBytes, OtherValue, OtherType, WrongView, Unreadable };
enum class ItemKind { File, Value, Shortcut };

// One difference between the machine and the list.
struct Finding {
    ItemKind kind;
    size_t index;  // into the list's items of that kind
    Problem problem;
    std::string item;  // the path, or the key and value's name
    std::string view;  // "32-bit" or "64-bit"; empty where Windows has one
    std::string expected;
    std::string found;
};

const char* ProblemText(Problem problem);

// Compares the machine with the list; changes nothing.
std::vector<Finding> Compare(const product::ItemList& list, const SetupState& facts);

}  // namespace check
