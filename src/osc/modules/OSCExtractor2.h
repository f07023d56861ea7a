#pragma once
// OSC Extractor 2: argument i becomes value i through its own type: the
// number as is, a number read out of a text with a scanf pattern (one
// floating or one integer conversion; other patterns give 0), or the
// position of a text in a ";"-separated list (-1 when absent). In a message
// without type tags a text that is a number is one for "As is".
// N is 1, 2, 4, 8, 16 or 32.
#include "osc/modules/OSCExtractorBase.h"

#include <atomic>

namespace taviro {

class OSCExtractor2 : public OSCExtractorBase {
public:
    enum ValueType : int32_t { asIs = 0, scanFloat = 1, scanInt = 2, listIndex = 3 };

    explicit OSCExtractor2(unsigned int valueCount = 8, int unused = 0);
    // Leaves the address space before the members the receive thread uses go.
    ~OSCExtractor2() override { detachOSCListener(); }

    void prepare() override;
    void parameterChanged(int id, Parameter* parameter) override;

protected:
    uint32_t convertNoLock(const std::vector<OSCArgument>& arguments, bool untyped, OSCValueRecord& record) override;

private:
    // Any thread but the audio thread.
    void setText(uint32_t index, const std::string& text);

    std::atomic<int32_t> valueTypes_[32] = {};
    // Guarded by configLock_.
    std::string valueTexts_[32];
    std::vector<std::string> valueLists_[32];
    char floatConversion_[32] = {};
    char intConversion_[32] = {};
};

}  // namespace taviro
