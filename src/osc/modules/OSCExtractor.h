#pragma once
// OSC Extractor: the numeric arguments of a message, in order, become the
// N held values (texts are skipped, but for a text that is a number in a
// message without type tags; values the message lacks are 0).
// N is 1, 2, 4, 8, 16, 32, 64 or 128.
#include "osc/modules/OSCExtractorBase.h"

namespace taviro {

class OSCExtractor : public OSCExtractorBase {
public:
    // unused: the factory's second argument, 0 for every variant.
    explicit OSCExtractor(unsigned int valueCount = 8, int unused = 0);
    // Leaves the address space before the members the receive thread uses go.
    ~OSCExtractor() override { detachOSCListener(); }

protected:
    uint32_t convertNoLock(const std::vector<OSCArgument>& arguments, bool untyped, OSCValueRecord& record) override;
};

}  // namespace taviro
