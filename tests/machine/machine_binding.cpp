// The simulated machine as the build's binding of the seam: each operation
// goes to the machine's own function of that name (machine*.cpp).
#include "platform/binding.h"
#include "tests/machine/machine_internal.h"

namespace os {
namespace {

class MachineBinding : public Binding {
  public:
#define OS_CALL(result, name, parameters, arguments) \
    result name parameters override {                \
        return sim_os::name arguments;               \
    }
#include "platform/os_calls.def"
#undef OS_CALL
};

}  // namespace

Binding& DefaultBinding() {
    static MachineBinding binding;
    return binding;
}

}  // namespace os
