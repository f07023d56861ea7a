#pragma once
// Saved parameter properties of a hosted plug-in's parameters that do not
// exist yet: the layout reader stores them while it reads the module; the
// module applies them once its plug-in is loaded and then clears the maps.
// The first store for an id wins.
#include <cstdint>
#include <map>
#include <string>

namespace taviro {

class LateParameters {
public:
    virtual ~LateParameters() { clearLateParameters(); }

    void setUserMin(int32_t id, double v) { userMin.emplace(id, v); }
    void setUserMax(int32_t id, double v) { userMax.emplace(id, v); }
    void setLockedForRandom(int32_t id, bool v) { lockedForRandom.emplace(id, v ? 1 : 0); }
    void setMutationFactor(int32_t id, double v) { mutationFactor.emplace(id, v); }
    void setValueText(int32_t id, const std::string& v) { valueText.emplace(id, v); }

    void clearLateParameters()
    {
        userMin.clear();
        userMax.clear();
        lockedForRandom.clear();
        mutationFactor.clear();
        valueText.clear();
    }

    std::map<int32_t, double> userMin;
    std::map<int32_t, double> userMax;
    std::map<int32_t, int32_t> lockedForRandom;
    std::map<int32_t, double> mutationFactor;
    std::map<int32_t, std::string> valueText;
};

}  // namespace taviro
