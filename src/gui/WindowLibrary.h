#pragma once
// Starting the window library: the toolkit, the skin and the module window
// factory. Called once through the library's entry point (or directly by a
// program that links the library, such as the GUI tests). GUI thread.
#include "app/WindowToolkit.h"

namespace taviro::gui {

int startWindowLibrary(const WindowLibraryHost* host, WindowLibraryHooks* hooks);

}  // namespace taviro::gui
