// The module classes of the control and logic family, offered to the
// built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/control/BinaryOperator.h"
#include "modules/control/Constant.h"

namespace taviro {

void registerControlModules(BuiltinModuleClasses& classes)
{
    classes.add<BinaryOperator>("BinaryOperator");
    classes.add<Constant>("Constant");
}

}  // namespace taviro
