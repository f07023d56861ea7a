#pragma once
// The base of the routing matrices: an n x n grid of on/off cross-points,
// each a bool parameter (id input * n + output, named " In %d Out %d"), an
// integer copy of the grid for the audio thread, and user names for the n
// inputs and n outputs. Names rename the ports (a stereo matrix names both
// ports of a pair, with "Left" and "Right" added), are kept in the custom
// data ("InputIOName%d", "OutputIOName%d"), and can be set over OSC
// ("input_name_set", "output_name_set"): the OSC thread only posts the
// "MATRIX_setInputName_" / "MATRIX_setOutputName_" commands, which rename
// on the GUI thread.
//
// Subclasses add the ports, their own parameters from id n * n and the
// processing. Indices are 0-based inside; numbers the user reads are 1-based.
#include "core/Modlet.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace taviro {

class Matrix2 : public Modlet {
public:
    // GUI thread (the factory, through the subclasses). size is at least 1.
    Matrix2(int size, bool stereo);
    ~Matrix2() override;

    int getSize() const { return size_; }
    bool isStereo() const { return stereo_; }

    // GUI thread. An index outside 0 to n - 1 is ignored.
    void setIOName(int index, bool isInput, const std::string& name);
    // GUI thread: loads the names first when they were not loaded yet.
    bool getIOName(int index, bool isInput, std::string& name);

    // GUI thread.
    void prepare() override;
    void nameChannels() override;
    void dspInfoChanged() override;
    void preSave() override;
    void postLoad() override;
    void updateCurrentPreset() override;
    void loadPreset(unsigned index) override;
    bool executeCommand(const std::string& command, const std::string& argument) override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // The thread that drains the module's OSC messages; only posts events.
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;

    // Any thread; the cross-point of input i and output o (0 or 1).
    int32_t crossPoint(int input, int output) const
    {
        return crossPoints_[static_cast<size_t>(input) * size_ + output].load(std::memory_order_relaxed);
    }

protected:
    void setCrossPoint(int input, int output, int32_t on)
    {
        crossPoints_[static_cast<size_t>(input) * size_ + output].store(on, std::memory_order_relaxed);
    }
    // Names the port or ports of an index by the port naming rule.
    void renamePorts(int index, bool isInput, const std::string& name);

    int size_;
    bool stereo_;

private:
    std::unique_ptr<std::atomic<int32_t>[]> crossPoints_;
    std::map<int, std::string> inputNames_;
    std::map<int, std::string> outputNames_;
    bool namesLoaded_ = false;
};

}  // namespace taviro
