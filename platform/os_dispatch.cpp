// The os:: functions: each passes its call on to the active binding.
#include "platform/binding.h"

namespace os {
namespace {

Binding* g_active = nullptr;

}  // namespace

Binding& Active() {
    return g_active ? *g_active : DefaultBinding();
}

void Activate(Binding* binding) {
    g_active = binding;
}

#define OS_CALL(result, name, parameters, arguments) \
    result name parameters {                         \
        return Active().name arguments;              \
    }
#include "platform/os_calls.def"
#undef OS_CALL

}  // namespace os
