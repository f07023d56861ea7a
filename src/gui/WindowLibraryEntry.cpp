// The one symbol the window library exports.
#include "gui/WindowLibrary.h"

extern "C" __attribute__((visibility("default"))) int modletWindowLibraryStart(const taviro::WindowLibraryHost* host,
                                                                               taviro::WindowLibraryHooks* hooks)
{
    return taviro::gui::startWindowLibrary(host, hooks);
}
