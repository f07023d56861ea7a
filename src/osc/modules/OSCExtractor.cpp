#include "osc/modules/OSCExtractor.h"

namespace taviro {

OSCExtractor::OSCExtractor(unsigned int valueCount, int) : OSCExtractorBase(valueCount, "com.taviro.OSCExtractor") {}

void OSCExtractor::convertNoLock(const std::vector<OSCArgument>& args, OSCValueRecord& record)
{
    uint32_t k = 0;
    for (const OSCArgument& a : args) {
        if (k >= valueCount())
            break;
        if (a.type == OSCArgument::integer)
            record.values[k++] = static_cast<float>(a.intValue);
        else if (a.type == OSCArgument::floating)
            record.values[k++] = a.floatValue;
    }
}

}  // namespace taviro
