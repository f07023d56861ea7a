#pragma once
// The panels of the buffer family, registered by type id. GUI thread.

namespace taviro {

// The basic audio buffer 2's wave view panel (both variants, every width).
void registerBufferPanels();

}  // namespace taviro
