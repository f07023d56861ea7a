#pragma once
// The steps the OSC modules take alike: the type identifier of a module
// with N values, the "OSC Address" parameter and its "address_set" method,
// the names of the value channels, and following the block clock when
// nothing pulls the module.
#include "core/Clock.h"
#include "osc/OSCPacket.h"

#include <cstdint>
#include <string>
#include <vector>

namespace taviro {

class Modlet;
class Parameter;
struct ChannelInfo;

// typeIdBase for 8 values, else typeIdBase + "_" + the count.
std::string oscValueTypeId(const char* typeIdBase, uint32_t valueCount);

// Parameter 0: the address as a large text box, published and automatable.
void addOSCAddressParameter(Modlet& module);

// True when the method is "address_set"; a message with a string sets the
// address parameter from it and tells the views, any other is dropped and
// told, naming the address it came to. Receive thread.
bool takeAddressSet(Modlet& module, const std::string& address, const std::string& method,
                    const std::vector<OSCArgument>& arguments);

// "Parameter 1" … "Parameter N" on the first valueCount channels, lastName
// on the one after them.
void nameValueChannels(std::vector<ChannelInfo>& channels, uint32_t valueCount, const std::string& lastName);

// A module's place among the listeners run after each block: on the clock
// of its processing settings when they have one, else through its context.
// GUI thread.
class PostClockFollower {
public:
    PostClockFollower(Modlet& module, ClockListener& listener) : module_(module), listener_(listener) {}
    PostClockFollower(const PostClockFollower&) = delete;
    PostClockFollower& operator=(const PostClockFollower&) = delete;

    void add();
    // Idempotent.
    void remove();
    // Before the settings change: notes whether the old ones had a clock.
    void dspClockChanged();
    // After it: moves to the new clock, or back to the context.
    void dspInfoChanged();

private:
    Modlet& module_;
    ClockListener& listener_;
    bool hadOwnClock_ = false;
    bool listening_ = false;
};

}  // namespace taviro
