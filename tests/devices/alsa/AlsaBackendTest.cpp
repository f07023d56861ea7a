// The ALSA sequencer back end bound to our stand-in for the sequencer (the
// machine may have none): the unique IDs of our endpoints, and what sending
// hands the sequencer, message by message. A program of its own: the
// library is bound once per process.
#include "platform/midi/MIDIBackend.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace taviro;

namespace {

using SentEvents = size_t (*)(const snd_seq_event_t**);
using ForgetSent = void (*)();

class AlsaBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useAlsaLibraryForTests(MODLET_ALSA_SEQUENCER_STAND_IN);
        standIn_ = dlopen(MODLET_ALSA_SEQUENCER_STAND_IN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(standIn_, nullptr) << dlerror();
        sentEvents_ = reinterpret_cast<SentEvents>(dlsym(standIn_, "modletStandInSentEvents"));
        forgetSent_ = reinterpret_cast<ForgetSent>(dlsym(standIn_, "modletStandInForgetSent"));
        ASSERT_TRUE(sentEvents_ && forgetSent_);
        forgetSent_();
        alsa_ = openAlsaMIDIBackend();
        ASSERT_NE(alsa_, nullptr);
        ASSERT_TRUE(alsa_->createClient("Modlet test", nullptr, nullptr));
    }
    void TearDown() override
    {
        if (alsa_)
            alsa_->disposeClient();
        alsa_.reset();
        if (standIn_)
            dlclose(standIn_);
    }
    std::vector<snd_seq_event_t> sent() const
    {
        const snd_seq_event_t* events = nullptr;
        const size_t n = sentEvents_(&events);
        return std::vector<snd_seq_event_t>(events, events + n);
    }
    void send(MIDIObjectRef source, std::vector<uint8_t> bytes)
    {
        MIDIPacket p;
        p.data = bytes.data();
        p.length = static_cast<uint32_t>(bytes.size());
        alsa_->received(source, p);
    }
    std::unique_ptr<MIDIBackend> alsa_;
    void* standIn_ = nullptr;
    SentEvents sentEvents_ = nullptr;
    ForgetSent forgetSent_ = nullptr;
};

}  // namespace

// Our endpoints' unique IDs lie above every ID made from an address, and no
// two of ours share one; setting an endpoint's own ID again is no clash.
TEST_F(AlsaBackendTest, OurEndpointsTakeUniqueIdsAboveTheAddressesAndNeverTwoTheSame)
{
    const MIDIObjectRef src = alsa_->createVirtualSource("Modlet test out");
    const MIDIObjectRef dest = alsa_->createVirtualDestination("Modlet test in", nullptr, nullptr);
    ASSERT_NE(src, 0u);
    ASSERT_NE(dest, 0u);
    struct Case {
        MIDIObjectRef endpoint;
        int32_t id;
        bool accepted;
    };
    const Case cases[] = {
        {src, 0x4D444C56, true},  {src, 0x4D444C56, true},   {dest, 0x4D444C56, false},
        {dest, 100, false},       {dest, (1 << 18) - 1, false}, {dest, 1 << 18, true},
        {dest, -5, true},         {src, -5, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alsa_->setIntegerProperty(c.endpoint, MIDIProperty::uniqueID, c.id), c.accepted)
            << (c.endpoint == src ? "source " : "destination ") << c.id;
    int32_t id = 0;
    EXPECT_TRUE(alsa_->getIntegerProperty(src, MIDIProperty::uniqueID, id));
    EXPECT_EQ(id, 0x4D444C56);
    EXPECT_TRUE(alsa_->getIntegerProperty(dest, MIDIProperty::uniqueID, id));
    EXPECT_EQ(id, -5);
}

// A packet is taken apart by each status byte's length: two-byte channel
// messages, system exclusive up to and with its F7, then what follows; and
// system exclusive, which goes one at a time through the library's buffer,
// is sent again and again, not only the first time.
TEST_F(AlsaBackendTest, PacketsReachTheSequencerMessageByMessage)
{
    const MIDIObjectRef src = alsa_->createVirtualSource("Modlet test out");
    ASSERT_NE(src, 0u);
    send(src, {0xD1, 0x40, 0x90, 60, 100});
    send(src, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x80, 60, 0});
    send(src, {0xF0, 0x43, 0x12, 0xF7});
    const std::vector<snd_seq_event_t> events = sent();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].type, SND_SEQ_EVENT_CHANPRESS);
    EXPECT_EQ(events[0].data.control.channel, 1);
    EXPECT_EQ(events[0].data.control.value, 0x40);
    EXPECT_EQ(events[1].type, SND_SEQ_EVENT_NOTEON);
    EXPECT_EQ(events[1].data.note.note, 60);
    EXPECT_EQ(events[1].data.note.velocity, 100);
    ASSERT_EQ(events[2].type, SND_SEQ_EVENT_SYSEX);
    const auto* bytes = static_cast<const uint8_t*>(events[2].data.ext.ptr);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + events[2].data.ext.len),
              (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(events[3].type, SND_SEQ_EVENT_NOTEOFF);
    EXPECT_EQ(events[3].data.note.note, 60);
    ASSERT_EQ(events[4].type, SND_SEQ_EVENT_SYSEX);
    EXPECT_EQ(events[4].data.ext.len, 4u);
    for (const snd_seq_event_t& e : events)
        EXPECT_EQ(e.dest.client, SND_SEQ_ADDRESS_SUBSCRIBERS);
}
