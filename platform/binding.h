// Bindings of the platform seam: the one interface that every implementation
// of the os:: operations fulfils. The os:: functions call the active binding;
// start-up chooses it once, before any second thread exists (the default is
// the build's own: the Windows API, or the simulated machine in the tests).
#pragma once

#include "platform/os.h"

namespace os {

class Binding {
  public:
    virtual ~Binding() = default;
#define OS_CALL(result, name, parameters, arguments) virtual result name parameters = 0;
#include "platform/os_calls.def"
#undef OS_CALL
};

// A layer over another binding: every operation goes on to it unless the
// layer overrides the operation.
class ForwardingBinding : public Binding {
  public:
    explicit ForwardingBinding(Binding& next) : next_(next) {}
#define OS_CALL(result, name, parameters, arguments) \
    result name parameters override {                \
        return next_.name arguments;                 \
    }
#include "platform/os_calls.def"
#undef OS_CALL

  protected:
    Binding& next_;
};

// The build's own binding.
Binding& DefaultBinding();
// The binding the os:: functions call now.
Binding& Active();
// Makes `binding` the active one (null: the default again). Called before
// any second thread exists, or by a test.
void Activate(Binding* binding);

}  // namespace os
