// A VST 3 bundle of ours for what Debian's bundles do not show: one object
// that is component, processor and controller at once; an aux input bus
// inactive by default; two event inputs (16 and 1 channels) and one event
// output; a latency; units with a path; a program list with a
// program-change parameter; a parameter id at or above 2^31; a MIDI
// mapping. It doubles its main input times "Gain", echoes note events
// (pitch + 12) and reports what it received through testPluginProbe().
// A second class, "Split Probe", is the same component with a controller
// of its own: that controller keeps a value the component never sees
// ("Zoom") in a state of its own, as most real plug-ins do.
#include "TestPluginProbe.h"
#include "platform/vst3/Vst3.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

using namespace taviro::vst3;

namespace {

// Read as a signed 32-bit number, bigId is negative (-2147483643), so a host that keeps parameter
// ids in a plain int and tests for id >= 0 loses this parameter.
constexpr ParamID gainId = 0, bigId = 0x80000005u, programId = 7, meterId = 9, zoomId = 11;
// The class ids: one byte repeated.
constexpr char probeByte = 0x5A, splitByte = 0x5B, controllerByte = 0x5C;

// Compares all 16 bytes by count, because a class id is raw bytes with no terminating zero and
// string functions would run past its end.
bool isClass(const char* cid, char byte)
{
    for (int i = 0; i < 16; ++i)
        if (cid[i] != byte)
            return false;
    return true;
}

// One record for the whole module: all instances of the component, the controller and the view
// write to it, so counters add up across instances and are never reset here.
TestPluginProbe probe;

void note(const char* call)
{
    // The bound is the room left less one for the terminator: with "attached;" (9 characters) in
    // the 256-byte buffer, 246 more fit. Once the buffer is full, further calls are dropped
    // without a sign.
    std::strncat(probe.calls, call, sizeof probe.calls - std::strlen(probe.calls) - 1);
}

// Widens each char to one 16-bit unit, which is right for ASCII text only. At most 127 units are
// copied, so the terminating zero always fits into the 128 of a String128.
void put(String128 out, const char* text)
{
    size_t i = 0;
    for (; text[i] && i < 127; ++i)
        out[i] = static_cast<char16>(text[i]);
    out[i] = 0;
}

class View;
// Holds no reference. View::release() clears it when this very view dies, so
// testPluginViewRequest() doesn't reach a deleted one; an older view's death leaves it alone.
View* lastView = nullptr;

// The editor view: an X window of its own connection inside the host's,
// a green bar as wide as the gain, a click setting the gain where it lands
// (through the component handler, as real editors do), resizable within
// 100..400 x 50..300. Its display connection and a redraw timer go on the
// host's run loop.
class View final : public IPlugView, public IEventHandler, public ITimerHandler {
public:
    View(IEditController* controller, IComponentHandler** handler) : controller_(controller), handler_(handler)
    {
        ++probe.viewsAlive;
    }
    // Each interface is a separate base with its own vtable, so the cast must match the id asked
    // for; handing out plain "this" would make the caller call through the wrong table. FUnknown
    // goes through IPlugView, so that it yields the same address each time. A successful query
    // adds a reference the caller must release.
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (iidFUnknown.equals(iid) || iidIPlugView.equals(iid))
            *obj = static_cast<IPlugView*>(this);
        else if (iidIEventHandler.equals(iid))
            *obj = static_cast<IEventHandler*>(this);
        else if (iidITimerHandler.equals(iid))
            *obj = static_cast<ITimerHandler*>(this);
        else {
            *obj = nullptr;
            return kNoInterface;
        }
        ++refs_;
        return kResultOk;
    }
    uint32_t addRef() override { return ++refs_; }
    uint32_t release() override
    {
        // The count is copied to a local because refs_ is gone after "delete this". The log entry
        // and the counters are written first, so a test can see whether the view died before the
        // component's "terminate;".
        const uint32_t left = --refs_;
        if (left == 0) {
            note("deleted;");
            --probe.viewsAlive;
            if (lastView == this)
                lastView = nullptr;
            delete this;
        }
        return left;
    }
    tresult isPlatformTypeSupported(FIDString type) override
    {
        return std::strcmp(type, platformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
    }
    tresult attached(void* parent, FIDString) override
    {
        // Logged before the modes branch off, so a refused or throwing attach shows up in the call
        // list too. Modes 2 to 4 leave before a display is opened, so display_, loop_ and
        // viewWindow keep their empty values.
        note("attached;");
        if (probe.viewMode == 2)
            return kResultFalse;
        if (probe.viewMode == 3)
            throw 3;
        if (probe.viewMode == 4)
            return kResultTrue;
        // Changed before the window is created, so both the window and the next getSize() have the
        // width 6000, while checkSizeConstraint() would still cut it to 400.
        if (probe.viewMode == 5)
            width_ = 6000;
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return kResultFalse;
        probe.viewParent = reinterpret_cast<unsigned long>(parent);
        // Window ids are valid across all connections to one X server, which is why a window of
        // this connection can be the child of one the host created on its own.
        window_ = XCreateSimpleWindow(display_, probe.viewParent, 0, 0, static_cast<unsigned>(width_),
                                      static_cast<unsigned>(height_), 0, 0, 0);
        XSelectInput(display_, window_, ButtonPressMask | ExposureMask);
        XMapWindow(display_, window_);
        // Xlib buffers requests; without the flush the window might not appear until something
        // else on this connection sends them.
        XFlush(display_);
        probe.viewWindow = window_;
        // The host must call setFrame() before attached() for this to find a run loop. The query
        // hands over a reference that removed() releases. Without a loop the view still attaches,
        // but nothing calls events(), so clicks and expose events go unread and only onSize()
        // draws.
        if (frame_ && frame_->queryInterface(iidIRunLoop.data(), reinterpret_cast<void**>(&loop_)) == kResultOk && loop_) {
            loop_->registerEventHandler(this, ConnectionNumber(display_));
            loop_->registerTimer(this, 16);
        }
        return kResultTrue;
    }
    tresult removed() override
    {
        note("removed;");
        // Unregister first, close afterwards: the run loop watches the descriptor of display_, and
        // closing it earlier would leave the loop polling a dead or reused one. Clearing both
        // pointers makes a second removed() do no more than add to the log.
        if (loop_) {
            loop_->unregisterEventHandler(this);
            loop_->unregisterTimer(this);
            loop_->release();
            loop_ = nullptr;
        }
        if (display_) {
            // The host's parent window must still exist here. Destroying the parent also destroys
            // this child, and destroying it again raises an X error, which ends the process under
            // Xlib's default handler.
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
            display_ = nullptr;
        }
        probe.viewWindow = 0;
        return kResultOk;
    }
    tresult onWheel(float) override { return kResultFalse; }
    tresult onKeyDown(char16, int16_t, int16_t) override { return kResultFalse; }
    tresult onKeyUp(char16, int16_t, int16_t) override { return kResultFalse; }
    tresult getSize(ViewRect* size) override
    {
        *size = ViewRect{0, 0, width_, height_};
        return kResultTrue;
    }
    tresult onSize(ViewRect* r) override
    {
        // Before attached() only the size is stored, and the window is later created with it. The
        // size is taken as given: limits are applied only in checkSizeConstraint(), which the host
        // has to ask.
        width_ = r->right - r->left;
        height_ = r->bottom - r->top;
        probe.viewWidth = width_;
        probe.viewHeight = height_;
        if (display_) {
            XResizeWindow(display_, window_, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
            draw();
        }
        return kResultTrue;
    }
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame* frame) override
    {
        frame_ = frame;
        return kResultTrue;
    }
    tresult canResize() override { return kResultTrue; }
    tresult checkSizeConstraint(ViewRect* r) override
    {
        // The top left corner stays and the far edges move: a request of 500 x 20 at (0, 0) comes
        // back as 400 x 50.
        r->right = r->left + std::clamp(r->right - r->left, 100, 400);
        r->bottom = r->top + std::clamp(r->bottom - r->top, 50, 300);
        return kResultTrue;
    }
    void onFDIsSet(FileDescriptor) override { events(); }
    void onTimer() override
    {
        ++probe.viewTimers;
        // Draining here as well picks up events that Xlib has already read into its own queue, for
        // which the descriptor no longer signals.
        events();
        // Catches gain changes made from outside the view, such as the host calling
        // setParamNormalized(). The exact comparison is sound because draw() stores the very
        // double it read from the controller.
        if (controller_->getParamNormalized(gainId) != probe.viewShownGain)
            draw();
    }
    // The host asks for the view's size through the frame.
    void request(int width, int height)
    {
        // Only asks: width_ and height_ stay as they are until the host answers with onSize(). The
        // size goes out unclamped, so the host gets to see requests outside the limits too.
        ViewRect r{0, 0, width, height};
        if (frame_)
            frame_->resizeView(this, &r);
    }

private:
    void events()
    {
        // Loops until the queue is empty, since one wakeup of the descriptor can bring in several
        // events. display_ is tested on each round because handling a click calls into the host,
        // which could call removed() meanwhile.
        while (display_ && XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == ButtonPress && width_ > 0) {
                // A click at x = 60 in a view 240 wide gives 60 / 240 = 0.25, a plain gain of 0.5.
                // The width test above keeps the division from a zero width.
                const ParamValue v = std::clamp(static_cast<double>(e.xbutton.x) / width_, 0.0, 1.0);
                // The controller gets the value first, so it already answers with the new gain if
                // the host asks during the edit calls. The begin, perform, end order makes the
                // click one complete gesture for the host's automation and undo.
                controller_->setParamNormalized(gainId, v);
                // Read through the pointer at each click, so a handler that is set or replaced
                // after the view was created is used. With no handler the gain still changes in
                // the controller, but the component isn't told.
                if (IComponentHandler* h = *handler_) {
                    h->beginEdit(gainId);
                    h->performEdit(gainId, v);
                    h->endEdit(gainId);
                }
                draw();
            } else if (e.type == Expose) {
                draw();
            }
        }
    }
    void draw()
    {
        if (!display_)
            return;
        const double g = controller_->getParamNormalized(gainId);
        probe.viewShownGain = g;
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        // A gain of 0.5 in a width of 240 gives a bar of 120: green covers x 0 to 119 and black
        // the rest. At gain 1 the bar fills the width and the black part is skipped.
        const int bar = static_cast<int>(g * width_);
        XSetForeground(display_, gc, 0x00C000);
        XFillRectangle(display_, window_, gc, 0, 0, static_cast<unsigned>(std::max(bar, 1)),
                       static_cast<unsigned>(height_));
        XSetForeground(display_, gc, 0x000000);
        if (bar < width_)
            XFillRectangle(display_, window_, gc, bar, 0, static_cast<unsigned>(width_ - bar),
                           static_cast<unsigned>(height_));
        XFreeGC(display_, gc);
        XFlush(display_);
    }

    // Both pointers lead into the Plug that created the view, and the view holds no reference to
    // it, so the Plug must outlive the view.
    IEditController* controller_;
    IComponentHandler** handler_;
    IPlugFrame* frame_ = nullptr;
    IRunLoop* loop_ = nullptr;
    Display* display_ = nullptr;
    Window window_ = 0;
    int width_ = 240, height_ = 120;
    // Starts at 1: that is the reference createView() hands to its caller, who ends the view with
    // a single release().
    uint32_t refs_ = 1;
};

class Plug : public IComponent, public IAudioProcessor, public IEditController, public IMidiMapping, public IUnitInfo,
             public IConnectionPoint {
public:
    // split: the controller is a separate object; this one answers none
    // of the controller's interfaces.
    explicit Plug(bool split = false) : split_(split) { ++probe.alive; }
    virtual ~Plug() { --probe.alive; }

    tresult queryInterface(const TUID iid, void** obj) override
    {
        // In the split form these three interfaces are refused, which sends the host to
        // getControllerClassId() for a separate controller. The methods remain compiled in, but
        // can't be reached through queryInterface().
        const bool controller = iidIEditController.equals(iid) || iidIMidiMapping.equals(iid) || iidIUnitInfo.equals(iid);
        if (split_ && controller) {
            *obj = nullptr;
            return kNoInterface;
        }
        // IComponent stands for the shared bases FUnknown and IPluginBase, which this class
        // inherits several times over. Using one fixed path gives a single address for the
        // object's identity, and hosts compare FUnknown pointers for that.
        if (iidFUnknown.equals(iid) || iidIComponent.equals(iid) || iidIPluginBase.equals(iid))
            *obj = static_cast<IComponent*>(this);
        else if (iidIAudioProcessor.equals(iid))
            *obj = static_cast<IAudioProcessor*>(this);
        else if (iidIEditController.equals(iid))
            *obj = static_cast<IEditController*>(this);
        else if (iidIMidiMapping.equals(iid))
            *obj = static_cast<IMidiMapping*>(this);
        else if (iidIUnitInfo.equals(iid))
            *obj = static_cast<IUnitInfo*>(this);
        else if (iidIConnectionPoint.equals(iid))
            *obj = static_cast<IConnectionPoint*>(this);
        else {
            *obj = nullptr;
            return kNoInterface;
        }
        ++refs_;
        return kResultOk;
    }
    uint32_t addRef() override { return ++refs_; }
    uint32_t release() override
    {
        const uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    // ---- component ----
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override
    {
        ++probe.terminations;
        note("terminate;");
        return kResultOk;
    }
    tresult getControllerClassId(TUID cid) override
    {
        // The refusal tells the host that there is no second class to create and that the
        // controller has to be queried from this same object.
        if (!split_)
            return kNotImplemented;
        // Must be the same bytes that Factory announces for its third class and accepts in
        // createInstance(), or the host can't create the controller.
        std::memset(cid, controllerByte, 16);
        return kResultOk;
    }
    tresult setIoMode(IoMode) override { return kResultOk; }
    int32_t getBusCount(MediaType type, BusDirection dir) override
    {
        if (type == kAudio)
            return dir == kInput ? 2 : 1;
        return dir == kInput ? 2 : 1;
    }
    tresult getBusInfo(MediaType type, BusDirection dir, int32_t index, BusInfo& bus) override
    {
        bus.mediaType = type;
        bus.direction = dir;
        bus.busType = index == 0 ? kMain : kAux;
        bus.flags = index == 0 ? kDefaultActive : 0;
        if (type == kAudio) {
            bus.channelCount = dir == kInput && index == 1 ? 1 : 2;
            put(bus.name, index == 0 ? "Main" : "Side");
        } else {
            bus.channelCount = dir == kInput && index == 0 ? 0 : 1;  // 0: "16"
            put(bus.name, "Notes");
        }
        return index < getBusCount(type, dir) ? kResultOk : kInvalidArgument;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType, BusDirection, int32_t, TBool) override { return kResultOk; }
    tresult setActive(TBool state) override
    {
        // Counts switching on only, so setActive(true), setActive(false), setActive(true) gives 2.
        probe.activations += state ? 1 : 0;
        return kResultOk;
    }
    tresult setState(IBStream* s) override
    {
        // The whole state is two raw doubles, 16 bytes: gain, then Big.
        // Controller::setComponentState() reads the same layout, so the two must change together
        // with getState(). A short or failed read leaves the old values in place.
        double v[2];
        int32_t got = 0;
        if (s->read(v, sizeof v, &got) != kResultOk || got != sizeof v)
            return kResultFalse;
        values_[gainId] = v[0];
        values_[bigId] = v[1];
        // An edit stored in controllerValues_ hides the component's value in getParamNormalized().
        // Without erasing it, the controller side would keep showing the old gain after a state
        // was loaded.
        controllerValues_.erase(gainId);
        controllerValues_.erase(bigId);
        return kResultOk;
    }
    tresult getState(IBStream* s) override
    {
        double v[2] = {values_[gainId], values_[bigId]};
        int32_t put = 0;
        return s->write(v, sizeof v, &put);
    }

    // ---- processor ----
    tresult setBusArrangements(SpeakerArrangement*, int32_t, SpeakerArrangement*, int32_t) override { return kResultOk; }
    tresult getBusArrangement(BusDirection, int32_t, SpeakerArrangement&) override { return kNotImplemented; }
    tresult canProcessSampleSize(int32_t size) override { return size == kSample32 ? kResultOk : kResultFalse; }
    // Reported for the host's latency compensation only; process() itself delays nothing.
    uint32_t getLatencySamples() override { return 64; }
    tresult setupProcessing(ProcessSetup&) override { return kResultOk; }
    tresult setProcessing(TBool) override { return kNotImplemented; }
    tresult process(ProcessData& d) override
    {
        ++probe.processCalls;
        probe.lastProcessMode = d.processMode;
        // The context is optional. Without one the probe keeps the state and tempo of an earlier
        // block, so a test can't tell a missing context from an unchanged one by these fields.
        if (d.processContext) {
            probe.lastContextState = d.processContext->state;
            probe.lastTempo = d.processContext->tempo;
        }
        if (IParameterChanges* changes = d.inputParameterChanges) {
            for (int32_t i = 0; i < changes->getParameterCount(); ++i) {
                IParamValueQueue* q = changes->getParameterData(i);
                int32_t offset = 0;
                double value = 0.0;
                // Takes only the last point of each queue: with 0.2 at sample 0 and 0.8 at sample
                // 100, the entire block runs at 0.8. A null queue or a refused point is skipped
                // and the previous value stays.
                if (!q || q->getPoint(q->getPointCount() - 1, offset, value) != kResultOk)
                    continue;
                values_[q->getParameterId()] = value;
                if (q->getParameterId() == gainId) {
                    probe.lastGainPoint = value;
                    probe.lastGainOffset = offset;
                } else if (q->getParameterId() == bigId) {
                    probe.lastBigPoint = value;
                } else if (q->getParameterId() == programId) {
                    probe.lastProgramPoint = value;
                }
            }
        }
        // The normalized 0 to 1 covers a factor of 0 to 2, so the default 0.5 passes audio through
        // unchanged. It is read after the parameter loop, so changes count in the block they
        // arrive with, and from values_, so setParamNormalized() alone alters no sound.
        const float gain = static_cast<float>(values_[gainId]) * 2.0f;
        // Two channels are taken for granted, matching the stereo main buses that getBusInfo()
        // describes. The side input is never read.
        for (int32_t c = 0; c < 2 && d.numInputs > 0 && d.numOutputs > 0; ++c)
            for (int32_t k = 0; k < d.numSamples; ++k)
                d.outputs[0].channelBuffers32[c][k] = d.inputs[0].channelBuffers32[c][k] * gain;
        // A block without events sets the count to 0, yet lastEvent keeps the last event of an
        // earlier block.
        probe.lastEventCount = d.inputEvents ? d.inputEvents->getEventCount() : 0;
        for (int32_t i = 0; d.inputEvents && i < d.inputEvents->getEventCount(); ++i) {
            Event e{};
            d.inputEvents->getEvent(i, e);
            probe.lastEvent = e;
            if (d.outputEvents && (e.type == Event::kNoteOnEvent || e.type == Event::kNoteOffEvent)) {
                Event out = e;
                // Notes can arrive on input bus 1, but there is only one event output, so the
                // copied index has to be reset.
                out.busIndex = 0;
                // Also used for note-offs: it relies on both event structs starting with the same
                // channel and pitch fields. A note 60 leaves as 72, on and off alike, so no note
                // hangs.
                out.noteOn.pitch = static_cast<int16_t>(e.noteOn.pitch + 12);
                d.outputEvents->addEvent(out);
            }
        }
        if (d.outputParameterChanges) {
            int32_t index = 0;
            if (IParamValueQueue* q = d.outputParameterChanges->addParameterData(meterId, index)) {
                // Fixed values, unrelated to the audio: two points in one queue let a test see
                // whether the host takes the first, the last or both. They go only to the host and
                // don't touch values_.
                q->addPoint(0, 0.25, index);
                q->addPoint(5, 0.75, index);
            }
        }
        return kResultOk;
    }
    uint32_t getTailSamples() override { return 0; }

    // ---- controller ----
    // One object: the controller's copy of the state is the component's.
    tresult setComponentState(IBStream* s) override { return setState(s); }
    int32_t getParameterCount() override { return 4; }
    tresult getParameterInfo(int32_t index, ParameterInfo& info) override
    {
        std::memset(&info, 0, sizeof info);
        switch (index) {
        case 0:
            info.id = gainId;
            put(info.title, "Gain");
            put(info.units, "x2");
            // The unit "Filter" of getUnitInfo(), which gives this parameter the path Root, Osc,
            // Filter. The other parameters keep the 0 from memset and so belong to the root.
            info.unitId = 5;
            info.defaultNormalizedValue = 0.5;
            info.flags = ParameterInfo::kCanAutomate;
            return kResultOk;
        case 1:
            info.id = bigId;
            put(info.title, "Big");
            // Four steps mean five positions, and the default 0.25 is position 1 (0.25 * 4).
            info.stepCount = 4;
            info.defaultNormalizedValue = 0.25;
            info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsHidden;
            return kResultOk;
        case 2:
            info.id = programId;
            put(info.title, "Program");
            info.stepCount = 7;
            info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsProgramChange;
            return kResultOk;
        case 3:
            info.id = meterId;
            put(info.title, "Meter");
            info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsReadOnly;
            return kResultOk;
        default:
            return kInvalidArgument;
        }
    }
    // Gain as the plain factor; Big fills every unit, with no terminating
    // zero; the others have no text.
    tresult getParamStringByValue(ParamID id, ParamValue v, String128 out) override
    {
        if (id == gainId) {
            char text[32];
            // The default 0.5 reads "1.00" and full gain "2.00".
            std::snprintf(text, sizeof text, "%.2f", v * 2.0);
            put(out, text);
            return kResultOk;
        }
        if (id == bigId) {
            std::fill(out, out + 128, static_cast<char16>('B'));
            return kResultOk;
        }
        return kResultFalse;
    }
    tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kNotImplemented; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    // An edit made on the controller side wins over the processor's value until setState() drops
    // it. An id in neither map reads as 0.0, and the lookup adds it to values_.
    ParamValue getParamNormalized(ParamID id) override { return controllerValues_.count(id) ? controllerValues_[id] : values_[id]; }
    tresult setParamNormalized(ParamID id, ParamValue v) override
    {
        // Kept apart from values_, as in a real split between controller and processor: the sound
        // follows only when the host passes the change on through process().
        controllerValues_[id] = v;
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* h) override
    {
        handler_ = h;
        return kResultOk;
    }
    IPlugView* createView(FIDString name) override
    {
        if (probe.viewMode == 0 || !name || std::strcmp(name, "editor") != 0)
            return nullptr;
        // Passes the address of handler_, not its value, so the view sees a handler that is set
        // later. The new view's first reference belongs to the caller.
        lastView = new View(this, &handler_);
        return lastView;
    }

    // ---- MIDI mapping ----
    tresult getMidiControllerAssignment(int32_t bus, int16_t channel, CtrlNumber number, ParamID& id) override
    {
        if (bus == 0 && channel == 0 && number == 7) {
            id = gainId;
            return kResultOk;
        }
        if (bus == 1 && channel == 0 && number == kPitchBend) {
            id = bigId;
            return kResultOk;
        }
        if (bus == 0 && channel == 2 && number == 20) {
            id = 4242;  // no such parameter
            return kResultOk;
        }
        return kResultFalse;
    }

    // ---- units and programs ----
    int32_t getUnitCount() override { return 3; }
    tresult getUnitInfo(int32_t index, UnitInfo& info) override
    {
        // The fields are id, parent id, name and program list id. Unit 5 hangs under 2 and 2 under
        // 0, whose parent -1 marks the root. The root's list 1 is the id getProgramListInfo()
        // reports; -1 means no list.
        const UnitInfo units[] = {{0, -1, {}, 1}, {2, 0, {}, -1}, {5, 2, {}, -1}};
        const char* names[] = {"Root", "Osc", "Filter"};
        if (index < 0 || index > 2)
            return kInvalidArgument;
        info = units[index];
        put(info.name, names[index]);
        return kResultOk;
    }
    int32_t getProgramListCount() override { return 1; }
    tresult getProgramListInfo(int32_t index, ProgramListInfo& info) override
    {
        if (index != 0)
            return kInvalidArgument;
        info.id = 1;
        put(info.name, "Programs");
        info.programCount = 3;
        return kResultOk;
    }
    tresult getProgramName(ProgramListID, int32_t index, String128 name) override
    {
        const char* names[] = {"Alpha", "Beta", "Gamma"};
        // An index outside the list gets the nearest name instead of an error: 5 gives "Gamma".
        put(name, names[std::clamp(index, 0, 2)]);
        return kResultOk;
    }
    tresult getProgramInfo(ProgramListID, int32_t, const char*, String128) override { return kNotImplemented; }
    tresult hasProgramPitchNames(ProgramListID, int32_t) override { return kResultFalse; }
    tresult getProgramPitchName(ProgramListID, int32_t, int16_t, String128) override { return kResultFalse; }
    UnitID getSelectedUnit() override { return 0; }
    tresult selectUnit(UnitID) override { return kResultOk; }
    tresult getUnitByBus(MediaType, BusDirection, int32_t, int32_t, UnitID& unit) override
    {
        unit = 0;
        return kResultOk;
    }
    tresult setUnitProgramData(int32_t, int32_t, IBStream*) override { return kNotImplemented; }

    // ---- connection ----
    tresult connect(IConnectionPoint*) override { return kResultOk; }
    tresult disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult notify(IMessage*) override { return kResultOk; }

    IComponentHandler* handler_ = nullptr;

private:
    bool split_;
    // These starting values must equal the defaults in getParameterInfo(), because a host may
    // compare the two before it has set anything.
    std::map<ParamID, double> values_{{gainId, 0.5}, {bigId, 0.25}, {programId, 0.0}, {meterId, 0.0}};
    std::map<ParamID, double> controllerValues_;
    uint32_t refs_ = 1;
};

// The split class's controller: "Gain" mirrors the component's state, which
// it is handed through setComponentState; "Zoom" is its own and lives only
// in its own state.
class Controller : public IEditController {
public:
    virtual ~Controller() = default;

    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (iidFUnknown.equals(iid) || iidIPluginBase.equals(iid) || iidIEditController.equals(iid)) {
            *obj = static_cast<IEditController*>(this);
            ++refs_;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32_t addRef() override { return ++refs_; }
    uint32_t release() override
    {
        const uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }

    tresult setComponentState(IBStream* s) override
    {
        // The same 16 bytes that Plug::getState() writes. Only the gain is kept, but both doubles
        // are read so that a cut-off state is noticed and refused.
        double v[2];
        int32_t got = 0;
        if (s->read(v, sizeof v, &got) != kResultOk || got != sizeof v)
            return kResultFalse;
        gain_ = v[0];
        ++probe.componentStatesToController;
        probe.controllerGainFromComponent = v[0];
        return kResultOk;
    }
    tresult setState(IBStream* s) override
    {
        // This state is a single double, 8 bytes, separate from the component's 16. The host has
        // to save and restore both, and zoom_ stays unchanged if the read falls short.
        double zoom = 0.0;
        int32_t got = 0;
        if (s->read(&zoom, sizeof zoom, &got) != kResultOk || got != sizeof zoom)
            return kResultFalse;
        zoom_ = zoom;
        probe.controllerZoomRestored = zoom;
        return kResultOk;
    }
    tresult getState(IBStream* s) override
    {
        ++probe.controllerStateReads;
        int32_t put = 0;
        return s->write(&zoom_, sizeof zoom_, &put);
    }
    int32_t getParameterCount() override { return 2; }
    tresult getParameterInfo(int32_t index, ParameterInfo& info) override
    {
        std::memset(&info, 0, sizeof info);
        if (index < 0 || index > 1)
            return kInvalidArgument;
        info.id = index == 0 ? gainId : zoomId;
        put(info.title, index == 0 ? "Gain" : "Zoom");
        info.defaultNormalizedValue = index == 0 ? 0.5 : 0.25;
        info.flags = ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    tresult getParamStringByValue(ParamID, ParamValue, String128) override { return kResultFalse; }
    tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kNotImplemented; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    // Every id other than zoomId is answered with the gain, and setParamNormalized() follows the
    // same rule.
    ParamValue getParamNormalized(ParamID id) override { return id == zoomId ? zoom_ : gain_; }
    tresult setParamNormalized(ParamID id, ParamValue v) override
    {
        (id == zoomId ? zoom_ : gain_) = v;
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* createView(FIDString) override { return nullptr; }

private:
    double gain_ = 0.5, zoom_ = 0.25;
    uint32_t refs_ = 1;
};

// The Plug created most recently, set by createInstance() and without a reference of its own, so
// testPluginHandler() may be called only while the host still holds that object.
Plug* last = nullptr;

class Factory : public IPluginFactory2 {
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (iidFUnknown.equals(iid) || iidIPluginFactory.equals(iid) || iidIPluginFactory2.equals(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The factory is a static object that lives as long as the module, so references aren't
    // counted and a release never deletes it.
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    tresult getFactoryInfo(PFactoryInfo* info) override
    {
        std::memset(info, 0, sizeof *info);
        std::strcpy(info->vendor, "Modlet Tests");
        return kResultOk;
    }
    int32_t countClasses() override { return 3; }
    // Refused, so a host finds the classes only if it queries IPluginFactory2 and calls
    // getClassInfo2().
    tresult getClassInfo(int32_t, PClassInfo*) override { return kResultFalse; }
    tresult getClassInfo2(int32_t index, PClassInfo2* info) override
    {
        if (index < 0 || index > 2)
            return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        std::memset(info->cid, index == 0 ? probeByte : (index == 1 ? splitByte : controllerByte), 16);
        // The controller has a category of its own, so a host that filters on the audio effect
        // category lists two plug-ins out of the three classes.
        std::strcpy(info->category, index == 2 ? "Component Controller Class" : kVstAudioEffectClass);
        std::strcpy(info->name, index == 0 ? "Probe" : (index == 1 ? "Split Probe" : "Split Probe Controller"));
        std::strcpy(info->subCategories, index == 2 ? "" : "Fx|Instrument");
        info->classFlags = index == 0 ? kSimpleModeSupported : 0;
        return kResultOk;
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        if (isClass(cid, controllerByte)) {
            auto* c = new Controller;
            const tresult r = c->queryInterface(iid, obj);
            // The new object starts with one reference and a successful query adds a second; this
            // release drops the first, leaving exactly one with the caller. If the interface was
            // refused, the count falls to 0 here and the object deletes itself.
            c->release();
            return r;
        }
        if (!isClass(cid, probeByte) && !isClass(cid, splitByte)) {
            *obj = nullptr;
            return kNoInterface;
        }
        last = new Plug(isClass(cid, splitByte));
        const tresult r = last->queryInterface(iid, obj);
        last->release();
        return r;
    }
};

Factory factory;

}  // namespace

extern "C" {
// The host looks these functions up by name in the loaded library, so they need C linkage and
// default visibility.
__attribute__((visibility("default"))) bool ModuleEntry(void*) { return true; }
__attribute__((visibility("default"))) bool ModuleExit() { return true; }
__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory() { return &factory; }
__attribute__((visibility("default"))) TestPluginProbe* testPluginProbe() { return &probe; }
// The last view asks the host for a size of its own, as on a drag of its
// corner.
__attribute__((visibility("default"))) void testPluginViewRequest(int width, int height)
{
    if (lastView && probe.viewsAlive > 0)
        lastView->request(width, height);
}
// The handler the module gave the plug-in, to play the plug-in's editor.
__attribute__((visibility("default"))) IComponentHandler* testPluginHandler() { return last ? last->handler_ : nullptr; }
}
