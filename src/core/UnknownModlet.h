#pragma once
// Placeholder for a module type this system cannot create (a plug-in that
// is no longer installed, a device that is not connected, a newer module).
// It does no processing but keeps everything the layout stored for the
// missing module (type identifier, parameter values as text, links, kept
// data) so that saving writes it back as it was read.
#include "core/Modlet.h"

#include <map>

namespace taviro {

class UnknownModlet final : public Modlet {
public:
    explicit UnknownModlet(const std::string& savedType);
    ~UnknownModlet() override;

    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void process() override {}
    // Creates a text parameter for an id the placeholder does not have yet.
    bool setParameter(int id, const std::string& text) override;
    using Modlet::setParameter;
    // Creates a missing parameter with the value "0.0" (links to it survive).
    // The layout did not store it, so it is not written back until a value
    // is set through setParameter.
    Parameter* getParameter(int id) override;

    const std::string& getSavedType() const { return savedType_; }
    std::string getShortTypeName() const override { return savedType_; }
    // The saved module's port counts (layout reader), applied by createChannels.
    using Modlet::setPortCounts;
    std::map<std::string, std::string>& keptData() { return keptData_; }

private:
    Parameter* createTextParameter(int id, const std::string& value, bool saveable);
    std::string savedType_;
    std::map<std::string, std::string> keptData_;
};

}  // namespace taviro
