#pragma once
// OSC Extractor: the numeric arguments of a message, in order, become the
// N held values (texts are skipped; values the message lacks are 0).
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
    void convertNoLock(const std::vector<OSCArgument>& arguments, OSCValueRecord& record) override;
};

}  // namespace taviro
