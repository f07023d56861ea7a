#pragma once
// OSC Creator 2: every value has its own type: the input as float or as
// integer, a fixed text, a text formatted from the input with a printf
// pattern (one floating or one integer conversion; other patterns add no
// argument), or the entry of a ";"-separated list the input chooses.
// Offers "osc_parameter_set" to set a value's text remotely.
// N is 1, 2, 4, 8, 16 or 32.
#include "osc/modules/OSCCreatorBase.h"

#include <atomic>

namespace taviro {

class OSCCreator2 : public OSCCreatorBase {
public:
    enum ValueType : int32_t {
        floatFromInput = 0,
        intFromInput = 1,
        fixedText = 2,
        formatFloat = 3,
        formatInt = 4,
        indexedText = 5
    };
    static constexpr size_t formatBufferBytes = 512;

    explicit OSCCreator2(unsigned int valueCount = 8, int unused = 0);
    // Leaves the clock before the members the tick uses go.
    ~OSCCreator2() override { removeClockListener(); }

    void prepare() override;
    void parameterChanged(int id, Parameter* parameter) override;
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;

protected:
    void buildArgumentsNoLock(uint32_t s, std::vector<OSCClientArgument>& out) override;
    bool handleOwnMethod(const std::string& address, const std::string& method,
                         const std::vector<OSCArgument>& arguments) override;

private:
    void setText(uint32_t index, const std::string& text);

    std::atomic<int32_t> valueTypes_[32] = {};
    // Guarded by configLock_.
    std::string valueTexts_[32];
    std::vector<std::string> valueLists_[32];
    char floatConversion_[32] = {};
    char intConversion_[32] = {};
    char formatBuffers_[32][formatBufferBytes] = {};
};

}  // namespace taviro
