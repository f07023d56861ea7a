#include "osc/modules/OSCExtractor.h"

#include "osc/OSCPacket.h"

namespace taviro {

OSCExtractor::OSCExtractor(unsigned int valueCount, int) : OSCExtractorBase(valueCount, "com.taviro.OSCExtractor") {}

uint32_t OSCExtractor::convertNoLock(const std::vector<OSCArgument>& args, bool untyped, OSCValueRecord& record)
{
    uint32_t k = 0;
    for (const OSCArgument& a : args) {
        if (k >= valueCount())
            break;
        float v = 0.0f;
        if (a.type == OSCArgument::integer)
            record.values[k++] = static_cast<float>(a.intValue);
        else if (a.type == OSCArgument::floating)
            record.values[k++] = a.floatValue;
        else if (untyped && untypedOSCNumber(a, v))
            record.values[k++] = v;
    }
    return k;
}

}  // namespace taviro
