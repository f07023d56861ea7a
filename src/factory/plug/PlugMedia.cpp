#include "factory/plug/PlugMedia.h"

#include <atomic>

namespace taviro {

namespace {
std::atomic<PlugMediaSource*> currentSource{nullptr};
}

void setPlugMediaSource(PlugMediaSource* source) { currentSource.store(source); }

PlugMediaSource* plugMediaSource() { return currentSource.load(); }

}  // namespace taviro
