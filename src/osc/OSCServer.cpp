/*
 * Keeps the tree of OSC addresses in step with the modules and parameters and applies the messages
 * that reach it. Registration finds or makes a module's container, picks a free name, changes the
 * tree under the lock of the receive state and then tells the open windows. An incoming message
 * runs one of the handler functions below, whose context pointer is the parameter or callback it
 * was registered with. Registering from inside such a handler is refused, since the tree is in use
 * then. The maps keyed by unique name let a container be found again after its visible name has
 * changed.
 */
#include "osc/OSCServer.h"

#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/ValueChecks.h"
#include "base/Log.h"
#include "base/ThreadLocal.h"
#include "base/TextUtils.h"
#include "osc/MainDispatch.h"
#include "osc/OSCContainer.h"
#include "osc/OSCFilePath.h"
#include "osc/OSCMonitor.h"
#include "osc/OSCPacket.h"
#include "osc/OSCThread.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <type_traits>

namespace taviro {
namespace {

// Stands outside the class because a parameter's handler is a plain function whose context is the
// parameter, so it has no server to ask. Atomic, as one thread may switch it while the receive
// thread reads it.
std::atomic<bool> normalizeIn{false};

// The receive thread marks itself; registration from there is refused.
ThreadSlot<bool>& receiveThreadMark()
{
    // Made on first use, so it does not depend on the order in which static objects of different
    // files are constructed.
    static ThreadSlot<bool> slot;
    return slot;
}
bool onReceiveThread()
{
    // A thread that never set a mark may have no value at all; null therefore counts as "not the
    // receive thread".
    const bool* mark = receiveThreadMark().find();
    return mark && *mark;
}

constexpr const char* loadHelp =
    "Load a file into the MediaPool.\n Parameters: \n filePath : string - the absolute path on the remote machine "
    "(platform-dependant)";
constexpr const char* unloadHelp =
    "Unload a file from the MediaPool.\n Parameters: \n filePath : string - the absolute path on the remote machine "
    "(platform-dependant)";

constexpr int stopPollMs = 10;
// Counted in polls, not in time: 500 polls of 10 ms each.
constexpr int stopPollLimit = 500;  // 5 seconds

// The receive thread as the server starts it: marks its thread first.
class ServerThread : public OSCThread {
public:
    using OSCThread::OSCThread;

protected:
    void* run() override
    {
        // The mark has to stand before the base class starts receiving, or a handler run early
        // could pass the check that refuses registration.
        if (bool* mark = receiveThreadMark().get())
            *mark = true;
        return OSCThread::run();
    }
};

// A monitor line's start: "sender : address", or the address alone.
std::string monitorLine(const char* address, const OSCReturnAddress* sender)
{
    std::string line;
    if (sender) {
        line += dottedAddress(*sender);
        line += " : ";
    }
    line += address;
    return line;
}

// Builds on the two-argument form and appends the arguments in the order they were sent.
std::string monitorLine(const char* address, const OSCReturnAddress* sender, const std::vector<OSCArgument>& args)
{
    std::string line = monitorLine(address, sender);
    for (const OSCArgument& a : args)
        appendOSCArgumentText(line, a);
    return line;
}

// Shows the message before its value is applied, so the monitor also lists messages that are
// refused later. noArguments wins over typeError when both are given. The line is built only once
// an enabled monitor is found, which spares the formatting on the usual path.
void monitorIncoming(const char* address, const OSCReturnAddress* sender, const OSCArgument* argument,
                     bool noArguments, bool typeError)
{
    OSCMonitor* monitor = OSCMonitor::peekInstance();
    if (!monitor || !monitor->isEnabled())
        return;
    std::string line = monitorLine(address, sender);
    if (argument)
        appendOSCArgumentText(line, *argument);
    if (noArguments)
        line += " no args?!";
    else if (typeError)
        line += " argument type error!";
    monitor->addIncoming(line);
}

bool differs(double a, double b) { return std::fabs(a - b) > 1e-5; }

// Parameters with these curves hold a linear factor but are sent decibels, so setNumber hands them
// to setDecibels.
bool isDecibelCurve(ParameterCurve c) { return c == ParameterCurve::cubedDecibel || c == ParameterCurve::decibelWarped; }

// What a value sent to a parameter came to. Told: refused with a line of
// its own already (a text that is no number, a bound pair kept in order).
enum class Outcome { set, unchanged, refused, told };

// Sets a decibel-curve parameter from a value in decibels.
Outcome setDecibels(Parameter* p, ParameterSource* s, double db, bool fromFloat)
{
    // The stored value is a linear factor and is turned into decibels for the comparison: 0.5
    // gives about -6.02. Zero has no logarithm and stands as -9999, so sending -9999 to a silent
    // parameter is "unchanged".
    double current = 0.0;
    p->getValue(current);
    const double currentDb = current > 0.0 ? 20.0 * std::log10(current) : -9999.0;
    if (std::fabs(currentDb - db) <= 1e-5)
        return Outcome::unchanged;
    // Far enough down means silence, stored as exactly 0. For whole numbers both tests draw the
    // same border, as no integer lies between -10000 and -9999; a float such as -9999.5 already
    // counts as silence.
    if (fromFloat ? db < -9999.0 : db <= -10000.0) {
        s->setParameter(p, 0.0f);
        return Outcome::set;
    }
    // The highest level accepted, in decibels: 10 dB is a factor of about 3.16, 100 dB one of
    // 100000. A higher value is refused, not clamped.
    const double ceiling = p->getCurve() == ParameterCurve::cubedDecibel ? 10.0 : 100.0;
    if (db > ceiling)
        return Outcome::refused;
    // Inverse of the conversion above: 0.05 is 1/20, so -6 dB gives 10^-0.3, about 0.501.
    s->setParameter(p, std::pow(10.0, db * 0.05));
    return Outcome::set;
}

// A bound of a pair keeps the order its module's window keeps.
bool keepsBoundsInOrder(Parameter* p, double v, const char* address)
{
    // A parameter without a module belongs to no pair and passes. The address goes along so that a
    // refusal can name it, which is why callers answer false with Outcome::told and add no line of
    // their own.
    Modlet* m = p->getOwnerModule();
    return !m || m->keepsBoundsInOrder(p->getId(), v, address);
}

// Sets p from a number sent as an integer or a float (each keeps its own
// setter).
template <typename Number>
Outcome setNumber(Parameter* p, ParameterSource* s, Number v, const char* address)
{
    // The order of the tests matters. Text parameters have no number to compare, and decibel
    // curves must leave before the range test, since the value sent is in decibels while the
    // parameter holds a factor.
    if (p->getType() == ParameterType::text)
        return Outcome::refused;
    if (isDecibelCurve(p->getCurve()))
        return setDecibels(p, s, v, std::is_floating_point_v<Number>);
    // Both ends of the user range are allowed. A value outside is refused, not clamped, so the
    // parameter keeps what it had.
    if (v < p->getUserMin() || v > p->getUserMax())
        return Outcome::refused;
    if (!keepsBoundsInOrder(p, v, address))
        return Outcome::told;
    double current = 0.0;
    p->getValue(current);
    // A strict parameter is set, and its update fired, even when the same value arrives again; for
    // the others a repeat ends here without an update.
    if (!p->isStrictTrue() && !differs(current, v))
        return Outcome::unchanged;
    s->setParameter(p, v);
    return Outcome::set;
}

// Three cases, tried in this order: a parameter with choices takes the text as the name of a
// choice, a numeric one must be able to read it as a number, and a text parameter takes it as it
// stands.
Outcome setText(Parameter* p, ParameterSource* s, const std::string& text, const char* address)
{
    if (p->hasChoices()) {
        const std::vector<std::string>& choices = p->getChoices();
        // The match is exact, case included, and the parameter receives the position: with the
        // choices off, slow, fast the text "fast" sets 2. If a name occurs twice, the first one
        // counts.
        auto it = std::find(choices.begin(), choices.end(), text);
        if (it == choices.end())
            return Outcome::refused;
        const int n = static_cast<int>(it - choices.begin());
        // No position is -1, so if the value cannot be read the choice is set rather than taken as
        // unchanged.
        int32_t current = -1;
        p->getValue(current);
        if (n == current)
            return Outcome::unchanged;
        s->setParameter(p, n);
        return Outcome::set;
    }
    if (p->getType() != ParameterType::text) {
        // A number sent as text keeps the rules of a number sent as one.
        double v = 0.0;
        // v serves only these two checks; the parameter is then given the text itself. Both checks
        // get the address for their own line, hence Outcome::told.
        if (!parameterValueFromText(*p, text, TextRange::refuseOutsideUserRange, address, v) ||
            !keepsBoundsInOrder(p, v, address))
            return Outcome::told;
    }
    std::string current;
    p->getValue(current);
    // Compared as text, letter for letter, without the tolerance setNumber allows.
    if (current == text)
        return Outcome::unchanged;
    s->setParameter(p, text);
    return Outcome::set;
}

// Why a value read from a message without type tags was not taken. Such a
// message is read by guessing each word's type, and a sender whose guess
// lands nowhere learns it only from this line (a typed value the parameter
// does not take is ignored quietly, as its sender said what it meant).
const char* untypedRefusal(const Parameter* p, const OSCArgument& a)
{
    // A text refused by setText can only have missed the choices, because its other failures
    // return Outcome::told. The remaining two texts cover numbers, which setNumber refuses for a
    // text parameter or for a value out of range.
    if (a.type == OSCArgument::string)
        return "it has no type tags and the text read from it is none of the parameter's choices";
    if (p->getType() == ParameterType::text)
        return "it has no type tags and the number read from it is no text for the parameter";
    return "it has no type tags and the value read from it is outside the parameter's range";
}

// Applies the first argument of a message to the parameter in context; further arguments are not
// looked at. The value goes to setText or setNumber by its type, and the Outcome they return
// decides what follows: set fires the update, unchanged and told end quietly, refused is reported
// only for a message without type tags.
void handleParameterMessage(const char* address, void* context, int32_t length, const void* bytes, uint64_t,
                            const OSCReturnAddress* sender)
{
    auto* p = static_cast<Parameter*>(context);
    OSCArgument a;
    const bool found = parseFirstOSCArgument(length, bytes, a);
    monitorIncoming(address, sender, found ? &a : nullptr, !found, false);
    // A parameter that takes numbers only keeps the rule every such address
    // keeps (an extractor's too) for a message without type tags.
    const bool numbersOnly = (p->getType() == ParameterType::number || p->getType() == ParameterType::integer) &&
                             !p->hasChoices();
    if (numbersOnly && !hasOSCTypeTags(static_cast<const char*>(bytes), length)) {
        // The span holds one argument or none, so the rule also judges a message from which
        // nothing could be read. It runs before the general test for a missing value and so gives
        // the more exact reason.
        if (const char* why = untypedOSCNumberRefusal(std::span<const OSCArgument>(&a, found ? 1 : 0))) {
            reportOSCDrop(address, why);
            return;
        }
    }
    if (!found) {
        reportOSCDrop(address, "it carries no value for the parameter");
        return;
    }
    // Setting and firing both go through the owner, so a parameter without one cannot be changed
    // from here.
    ParameterSource* s = p->getOwner();
    if (!s)
        return;
    // Starts as refused so that the branches that merely break, a type not handled here or a float
    // that is not finite, count as refused.
    Outcome outcome = Outcome::refused;
    switch (a.type) {
    case OSCArgument::string:
        outcome = setText(p, s, a.stringValue, address);
        break;
    case OSCArgument::integer:
        outcome = setNumber(p, s, a.intValue, address);
        break;
    case OSCArgument::floating: {
        const float f = a.floatValue;
        // NaN has to stop here: it compares false with both ends of a range and would pass the
        // range test in setNumber.
        if (!std::isfinite(f))
            break;
        // Only floats are read as normalized; integers and texts keep their plain meaning with the
        // setting on. The mapped value is set without being compared with the current one, so a
        // repeated message fires the update again. Relaxed order is enough, as no other data hangs
        // on the flag.
        if (normalizeIn.load(std::memory_order_relaxed)) {
            double x = f;
            p->normalizedToValue(f, x);
            if (!keepsBoundsInOrder(p, x, address)) {
                outcome = Outcome::told;
                break;
            }
            s->setParameter(p, x);
            outcome = Outcome::set;
            break;
        }
        outcome = setNumber(p, s, f, address);
        break;
    }
    default:
        break;
    }
    // Listeners hear of a change only after the value has been set, and not at all when nothing
    // changed.
    if (outcome == Outcome::set)
        s->fireParameterUpdateFrom(p);
    else if (outcome == Outcome::refused && !hasOSCTypeTags(static_cast<const char*>(bytes), length))
        reportOSCDrop(address, untypedRefusal(p, a));
}

// Passes all arguments of a message to the callback in context. Messages without type tags take a
// separate entry point, so the callback can tell guessed types from stated ones.
void handleCommandMessage(const char* address, void* context, int32_t length, const void* bytes, uint64_t,
                          const OSCReturnAddress* sender)
{
    std::vector<OSCArgument> args;
    parseOSCArguments(length, bytes, args);
    OSCMonitor* monitor = OSCMonitor::peekInstance();
    if (monitor && monitor->isEnabled())
        monitor->addIncoming(monitorLine(address, sender, args));
    // Bytes without type tags of which no word reads as a value: what was
    // sent is unknown, so nothing is done with it, and that is told (alone
    // or as an element of a bundle alike).
    const bool untyped = !hasOSCTypeTags(static_cast<const char*>(bytes), length);
    // Only bytes that yield no value are dropped. A message with no bytes after its address is a
    // plain call without arguments and still reaches the callback.
    if (length > 0 && args.empty() && untyped) {
        reportOSCDrop(address, "it has no type tags and none of its words reads as a value");
        return;
    }
    auto* callback = static_cast<OSCCallback*>(context);
    if (untyped)
        callback->handleUntypedOSCMessage(address, args);
    else
        callback->handleOSCMessage(address, args);
}

// Checks the argument on the receive thread and leaves the work to the main dispatch queue, so
// receiving does not wait for a file. Each way out before that leaves a monitor line, if the
// monitor is on, that shows what arrived.
void postMediaPoolRequest(const char* address, int32_t length, const void* bytes, const OSCReturnAddress* sender,
                          int32_t kind)
{
    OSCArgument a;
    if (!parseFirstOSCArgument(length, bytes, a)) {
        monitorIncoming(address, sender, nullptr, true, false);
        reportOSCDrop(address, "it carries no file name");
        return;
    }
    if (a.type != OSCArgument::string) {
        monitorIncoming(address, sender, &a, false, true);
        reportOSCDrop(address, "its argument is not a file name");
        return;
    }
    monitorIncoming(address, sender, &a, false, false);
    std::string path = a.stringValue;
    if (kind == MainDispatchEvent::loadMediaFile) {
        std::string checked;
        if (!checkOSCFilePath(a.stringValue, "mediapool_load", checked))
            return;
        // The request carries the path in the form the check returned, which need not be the text
        // that was sent.
        path = checked;
    }
    MainDispatchTarget* target = services::mainDispatchTarget();
    if (!target) {
        LOG_E << (kind == MainDispatchEvent::loadMediaFile ? "mediapool_load" : "mediapool_unload")
              << ": no main dispatch queue, request dropped: " << path;
        return;
    }
    // The path is copied into the event, so nothing in it points back into the packet buffer,
    // which is reused once the datagram has been handled.
    MainDispatchEvent e;
    copyBounded(e.path, 2047, path);
    e.kind = kind;
    target->post(e);
}

void handleMediaPoolLoad(const char* address, void*, int32_t length, const void* bytes, uint64_t,
                         const OSCReturnAddress* sender)
{
    postMediaPoolRequest(address, length, bytes, sender, MainDispatchEvent::loadMediaFile);
}

void handleMediaPoolUnload(const char* address, void*, int32_t length, const void* bytes, uint64_t,
                           const OSCReturnAddress* sender)
{
    postMediaPoolRequest(address, length, bytes, sender, MainDispatchEvent::unloadMediaFile);
}

// Installed in each receiver the server makes; it only shows the message and changes nothing.
void monitorUnmatched(const char* address, int32_t length, const char* bytes, const OSCReturnAddress* sender)
{
    OSCMonitor* monitor = OSCMonitor::peekInstance();
    if (!monitor || !monitor->isEnabled())
        return;
    std::vector<OSCArgument> args;
    parseOSCArguments(length, bytes, args);
    monitor->addNonProcessed(monitorLine(address, sender, args));
}

// name, or the first of name_1, name_2, ... that is not taken.
template <typename Taken>
std::string firstFreeName(const std::string& name, Taken taken)
{
    if (!taken(name))
        return name;
    for (int k = 1;; ++k) {
        const std::string candidate = name + "_" + std::to_string(k);
        if (!taken(candidate))
            return candidate;
    }
}

// The modules of a group, nothing for any other module.
void pushGroupMembers(Modlet* module, std::vector<Modlet*>& out)
{
    auto* group = dynamic_cast<ModletGroup*>(module);
    if (!group)
        return;
    // Members are looked up by name, and a name that no longer leads to a module is passed over,
    // so out never receives null.
    std::vector<std::string> names;
    group->getModletNames(names);
    for (const std::string& n : names)
        if (Modlet* m = Modlet::findModlet(n))
            out.push_back(m);
}

bool isParameterMethodOf(const OSCMethod* m, const Parameter* p)
{
    if (!m)
        return false;
    // contexts and handlers run in parallel: entry i of one belongs to entry i of the other. Both
    // are compared, as a context is an untyped pointer and only the handler tells that it stands
    // for a parameter.
    for (size_t i = 0; i < m->contexts.size(); ++i)
        if (m->contexts[i] == p && m->handlers[i] == &handleParameterMessage)
            return true;
    return false;
}

}  // namespace

// The characters a single address segment cannot hold: the slash separates segments, and others,
// such as the star and the brackets, have a meaning in OSC patterns.
bool isOSCPatternCharacter(char c)
{
    switch (c) {
    case ' ':
    case '#':
    case '*':
    case ',':
    case '/':
    case '?':
    case '[':
    case ']':
    case '{':
    case '}':
        return true;
    default:
        return false;
    }
}

// Replaces one character by one, so different names can end up equal: "Mix/Wet" and "Mix Wet" both
// give "Mix_Wet". Callers that register the result therefore still look for a free name.
std::string sanitizeOSCName(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (isOSCPatternCharacter(c))
            c = '_';
    return out;
}

// ---- life cycle ----

OSCServer::OSCServer()
{
    NameChangeBroadcaster::add(this);
    // The hook is set whether or not the setting below starts the server; the registration methods
    // return at once while it is not enabled.
    services::setOSCAddressSpace(&hook_);
    int on = 0;
    readConfigInt("OSC.server", on);
    // Only the value 1 starts the server; a missing setting leaves 0.
    if (on == 1)
        start();
    int normalize = 0;
    readConfigInt("OSC.normalizeParameterValuesIn", normalize);
    normalizeIn.store(normalize == 1);
    LOG_I << "OSCServer - normalizeParameterValues: " << (normalize == 1 ? 1 : 0);
}

OSCServer::~OSCServer()
{
    // Name changes and the hook are cut off before stop deletes the tree, so neither can reach it
    // during the teardown. The hook is cleared only if it is still this server's own.
    NameChangeBroadcaster::remove(this);
    if (services::oscAddressSpace() == &hook_)
        services::setOSCAddressSpace(nullptr);
    stop();
}

bool OSCServer::isReceiving() const { return state_ && state_->listening.load(); }

// Guards the methods that change the tree or the thread. A handler runs while its message is being
// matched against the tree, so changing it there would pull it from under the caller, and stopping
// the thread there would mean waiting for itself.
bool OSCServer::refusedOnReceiveThread(const char* what) const
{
    if (!onReceiveThread())
        return false;
    LOG_E << "OSCServer::" << what << " called from an OSC handler: refused (the address space is busy)";
    return true;
}

void OSCServer::setNormalizeParameterValues(bool normalize)
{
    normalizeIn.store(normalize);
    LOG_I << "OSCServer - normalizeParameterValues: " << (normalize ? 1 : 0);
}

bool OSCServer::normalizeParameterValues() const { return normalizeIn.load(); }

// Reads port and address anew each time, which is how a restart picks up changed settings. Without
// a usable port or receiver it returns with threadRunning_ still false, and the address space
// stays usable without a thread.
void OSCServer::startThread()
{
    int port = defaultPort;
    readConfigInt("OSC.serverPortPlugin", port);
    std::string address = "127.0.0.1";
    readConfigString("OSC.serverAddress", address);
    // A setting that exists but is empty would leave nothing to bind to, so it falls back to the
    // loopback address as well.
    if (address.empty())
        address = "127.0.0.1";
    port_ = port;
    bindAddress_ = address;
    if (port < 1 || port > 65535) {
        LOG_E << "OSCServer: port " << port << " is not between 1 and 65535; no receive thread started";
        return;
    }
    if (!state_->receiver.isValid())
        return;
    // The state is used again after an earlier thread, so its flags must be cleared. With finished
    // left true, stopThread would return without waiting for the new thread.
    state_->exitRequested.store(false);
    state_->finished.store(false);
    state_->failed.store(false);
    // Deleted here only if it did not start. After that the server keeps no pointer to it and
    // deals with it through the shared state alone.
    auto* thread = new ServerThread(state_, port, address);
    if (!thread->start()) {
        delete thread;
        return;
    }
    threadRunning_ = true;
}

// Asks the thread to end and polls until it says so. True means that it has ended or that none was
// running; false that it was given up, in which case state_ is a new object afterwards. Callers
// must therefore read state_ again and keep no reference to it across this call.
bool OSCServer::stopThread()
{
    if (!threadRunning_ || !state_)
        return true;
    threadRunning_ = false;
    OSCThread::die(*state_);
    for (int i = 0; i < stopPollLimit && !state_->finished.load(); ++i)
        usleep(stopPollMs * 1000);
    if (state_->finished.load())
        return true;
    // The thread is stuck (in a handler, most likely): leave it its own
    // state and move the tree to a fresh one, so it can reach nothing.
    LOG_E << "OSCServer: the receive thread did not end; it is left behind";
    auto fresh = std::make_shared<OSCReceiveState>();
    {
        MutexLock lock(state_->lock);
        fresh->root = state_->root;
        state_->root = nullptr;
    }
    fresh->receiver.setUnmatchedHandler(&monitorUnmatched);
    // Only this server's hold on the old state is dropped; the thread left behind shares ownership
    // of it, so it is not freed beneath it. root_ is unchanged, as the tree has merely moved to
    // the new state.
    state_ = std::move(fresh);
    return false;
}

// Also serves to start again after the thread has ended by itself: enabled_ is still true then, so
// the tree and its registrations are kept and only a new thread is made.
void OSCServer::start()
{
    if (refusedOnReceiveThread("start"))
        return;
    if (threadRunning_ && state_ && !state_->finished.load())
        return;
    // A first start, or one after stop, builds an empty tree with just the two media pool methods;
    // modules and parameters have to register again.
    if (!enabled_) {
        state_ = std::make_shared<OSCReceiveState>();
        state_->receiver.setUnmatchedHandler(&monitorUnmatched);
        root_ = new OSCContainer;
        OSCContainer::addMethod("mediapool_load", root_, &handleMediaPoolLoad, nullptr);
        OSCContainer::addMethod("mediapool_unload", root_, &handleMediaPoolUnload, nullptr);
        state_->root = root_;
    }
    threadRunning_ = false;
    startThread();
    // Set even when no thread came up, so registration and handleDatagram work without a socket.
    enabled_ = true;
}

void OSCServer::stop()
{
    if (!enabled_ || refusedOnReceiveThread("stop"))
        return;
    stopThread();
    enabled_ = false;
    {
        // state_ may have been replaced by stopThread, so the lock is taken from the present one.
        // The state's root is cleared along with the tree so that it does not point at deleted
        // containers.
        MutexLock lock(state_->lock);
        state_->root = nullptr;
        delete root_;
        root_ = nullptr;
    }
    state_.reset();
    // These maps hold pointers into the deleted tree or names from it, and none may survive it.
    // The windows stay registered for the next start.
    containerByKey_.clear();
    keyByContainer_.clear();
    parentByContainer_.clear();
    suffixedMethods_.clear();
}

// Changes the thread and keeps the tree: every address registered before is still there
// afterwards, even if the old thread had to be left behind.
void OSCServer::restartReceiveThread()
{
    if (!enabled_ || refusedOnReceiveThread("restartReceiveThread"))
        return;
    stopThread();
    startThread();
}

// Feeds one datagram through the same path as the receive thread, on the caller's thread and under
// the lock. True means only that it was handed to the receiver, which may still refuse it; false
// means that the server is off, the input is unusable or no buffer is free.
bool OSCServer::handleDatagram(const char* bytes, int32_t length, const OSCReturnAddress* sender)
{
    if (!enabled_ || !state_ || !bytes || length < 0)
        return false;
    MutexLock lock(state_->lock);
    OSCPacketBuffer* packet = state_->receiver.takePacket();
    if (!packet)
        return false;
    // The whole length: one the buffer cannot hold is refused by the receiver.
    packet->length = length;
    // The copy is limited to the buffer's size while length keeps the full figure, which is how
    // the receiver sees that the datagram was too long.
    std::memcpy(packet->data, bytes, static_cast<size_t>(std::min(length, oscMaxDatagramBytes)));
    if (sender) {
        packet->sender = *sender;
        packet->senderKnown = 1;
    }
    state_->receiver.handlePacket(packet, state_->root);
    return true;
}

OSCServer::PoolLevels OSCServer::poolLevels()
{
    PoolLevels levels;
    if (!state_)
        return levels;
    MutexLock lock(state_->lock);
    levels.packets = state_->receiver.freePackets();
    levels.items = state_->receiver.freeItems();
    levels.nodes = state_->receiver.freeNodes();
    return levels;
}

// ---- registration ----

std::string OSCServer::keyOf(OSCContainer* container) const
{
    auto it = keyByContainer_.find(container);
    return it == keyByContainer_.end() ? std::string() : it->second;
}

OSCContainer* OSCServer::containerOfKey(const std::string& key)
{
    if (key == "/")
        return root_;
    auto it = containerByKey_.find(key);
    return it == containerByKey_.end() ? nullptr : it->second;
}

std::string OSCServer::freeChildName(OSCContainer* parent, const std::string& name, OSCContainer* except)
{
    auto taken = [&](const std::string& n) {
        const auto& names = parent->childNames();
        const auto& children = parent->children();
        // The container named by except does not count as taken, so one that is being renamed may
        // keep its own name.
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == n && children[i] != except)
                return true;
        return false;
    };
    return firstFreeName(name, taken);
}

std::string OSCServer::freeMethodName(OSCContainer* container, const std::string& name, const std::string& except)
{
    auto taken = [&](const std::string& n) { return n != except && container->hasMethod(n); };
    return firstFreeName(name, taken);
}

// Finds the container of a module, or makes it together with those of its parent groups. A null
// module and one without a parent group belong to the root. With create false nothing is made, and
// null means that the module has no container yet.
OSCContainer* OSCServer::moduleContainer(Modlet* module, bool create)
{
    if (!module || !module->getParentGroup())
        return root_;
    const std::string key = module->getUniqueName();
    auto it = containerByKey_.find(key);
    if (it != containerByKey_.end())
        return it->second;
    if (!create)
        return nullptr;
    // Climbs to the top group first, so the containers come into being from the root downwards. It
    // must run before the lock is taken, since each level takes the lock itself.
    OSCContainer* parent = moduleContainer(module->getParentGroup(), true);
    if (!parent)
        return nullptr;
    const std::string name = freeChildName(parent, sanitizeOSCName(module->getName()), nullptr);
    OSCContainer* child = nullptr;
    {
        MutexLock lock(state_->lock);
        child = OSCContainer::createChild(name, parent);
    }
    if (!child)
        return nullptr;
    parentByContainer_[child] = parent;
    keyByContainer_[child] = key;
    containerByKey_[key] = child;
    // The root has no entry in the map and is known to the windows as "/".
    const std::string parentKey = parent == root_ ? std::string("/") : keyOf(parent);
    // Windows are told after the lock has been released, so they may ask the server questions in
    // turn. Going by index keeps the loop valid if a window registers another one meanwhile.
    for (size_t i = 0; i < windows_.size(); ++i)
        windows_[i]->containerAdded(parentKey, key, name);
    return child;
}

void OSCServer::addParameter(Parameter* p)
{
    if (!enabled_ || !p || refusedOnReceiveThread("addParameter"))
        return;
    Modlet* owner = p->getOwnerModule();
    OSCContainer* c = owner ? moduleContainer(owner, true) : root_;
    if (!c)
        return;
    // Two parameters of a module can share a name once sanitized: after "Mix/Wet" took Mix_Wet,
    // "Mix Wet" becomes Mix_Wet_1. That name cannot be derived from the parameter later, so
    // suffixedMethods_ records it under the module's unique name and the parameter's id.
    const std::string base = sanitizeOSCName(p->getName());
    // Registering the same parameter again changes nothing.
    if (isParameterMethodOf(c->method(base), p))
        return;
    const std::pair<std::string, int32_t> record{owner ? owner->getUniqueName() : std::string(), p->getId()};
    auto recorded = suffixedMethods_.find(record);
    // The record is trusted only if the method it names still leads to this parameter; otherwise a
    // free name is looked for anew.
    if (recorded != suffixedMethods_.end() && isParameterMethodOf(c->method(recorded->second), p))
        return;
    std::string name = base;
    if (c->hasMethod(base)) {
        name = freeMethodName(c, base, std::string());
        suffixedMethods_[record] = name;
    }
    {
        MutexLock lock(state_->lock);
        OSCContainer::addMethod(name, c, &handleParameterMessage, p);
    }
    const std::string key = keyOf(c);
    if (!key.empty())
        for (size_t i = 0; i < windows_.size(); ++i)
            windows_[i]->methodAdded(key, name);
}

void OSCServer::removeParameter(Parameter* p)
{
    if (!enabled_ || !p || refusedOnReceiveThread("removeParameter"))
        return;
    Modlet* owner = p->getOwnerModule();
    if (!owner)
        return;
    OSCContainer* c = moduleContainer(owner, false);
    if (!c)
        return;
    // The name the parameter was registered under: the recorded one if it had to take a suffix,
    // else the sanitized one. Removing by the plain name would hit the other parameter that holds
    // it.
    std::string name = sanitizeOSCName(p->getName());
    auto recorded = suffixedMethods_.find({owner->getUniqueName(), p->getId()});
    if (recorded != suffixedMethods_.end()) {
        name = recorded->second;
        suffixedMethods_.erase(recorded);
    }
    {
        MutexLock lock(state_->lock);
        // Only this parameter's handler goes: a command that took the name
        // over stays.
        OSCContainer::removeMethodHandler(c, name, p);
    }
    const std::string key = keyOf(c);
    for (size_t i = 0; i < windows_.size(); ++i)
        windows_[i]->methodRemoved(key, name);
}

// Commands keep the name they are given, without sanitizing or suffix. A key that leads to no
// module puts the command into the root.
bool OSCServer::addCommand(const std::string& moduleKey, const std::string& name, OSCCallback* callback)
{
    if (!enabled_ || refusedOnReceiveThread("addCommand"))
        return false;
    OSCContainer* c = moduleContainer(Modlet::findModlet(moduleKey), true);
    if (!c)
        return false;
    const OSCMethod* existing = c->method(name);
    // Counts as the same only if this callback is the sole handler. Repeating the registration, as
    // rebuildAddressSpace does, then touches neither the tree nor the windows.
    const bool same = existing && existing->handlers.size() == 1 && existing->handlers[0] == &handleCommandMessage &&
                      existing->contexts[0] == callback;
    if (!same) {
        MutexLock lock(state_->lock);
        OSCContainer::addMethod(name, c, &handleCommandMessage, callback);
    }
    const std::string key = keyOf(c);
    if (!same && !key.empty())
        for (size_t i = 0; i < windows_.size(); ++i)
            windows_[i]->methodAdded(key, name);
    return true;
}

bool OSCServer::removeCommand(const std::string& moduleKey, const std::string& name)
{
    if (!enabled_ || refusedOnReceiveThread("removeCommand"))
        return false;
    OSCContainer* c = moduleContainer(Modlet::findModlet(moduleKey), false);
    if (!c)
        return false;
    {
        MutexLock lock(state_->lock);
        OSCContainer::removeMethod(c, name);
    }
    for (size_t i = 0; i < windows_.size(); ++i)
        windows_[i]->methodRemoved(moduleKey, name);
    return true;
}

void OSCServer::purgeContexts(OSCContainer* container, const std::vector<void*>& contexts)
{
    if (!container || contexts.empty())
        return;
    // Names are collected first, because removing handlers while walking the container's methods
    // could invalidate the walk.
    std::vector<std::pair<std::string, void*>> doomed;
    for (const auto& [name, method] : container->methods())
        for (void* c : method->contexts)
            if (std::find(contexts.begin(), contexts.end(), c) != contexts.end())
                doomed.emplace_back(name, c);
    if (doomed.empty())
        return;
    MutexLock lock(state_->lock);
    for (const auto& [name, c] : doomed)
        OSCContainer::removeMethodHandler(container, name, c);
}

// Drops the module from the three maps and leaves the container itself to the caller, who must
// have its pointer already: afterwards it can no longer be found by key.
void OSCServer::forgetModule(Modlet* module)
{
    const std::string key = module->getUniqueName();
    auto it = containerByKey_.find(key);
    if (it == containerByKey_.end())
        return;
    OSCContainer* c = it->second;
    containerByKey_.erase(it);
    keyByContainer_.erase(c);
    parentByContainer_.erase(c);
}

void OSCServer::removeModule(ParameterSource* source)
{
    if (!enabled_ || !source || refusedOnReceiveThread("removeModule"))
        return;
    Modlet* module = source->asModlet();
    if (!module)
        return;
    OSCContainer* c = containerOfKey(module->getUniqueName());
    if (!c || c == root_) {
        // A module without a container has its methods in the root: drop
        // every handler that points into it, so none outlives it.
        std::vector<void*> contexts;
        std::vector<Parameter*> parameters;
        module->getParameters(parameters);
        for (Parameter* p : parameters)
            contexts.push_back(p);
        // Must be the OSCCallback pointer, not the module's: commands are registered with that
        // type, and the two can be different addresses in one object. Contexts are compared as
        // bare pointers, so the wrong one would match nothing.
        contexts.push_back(static_cast<OSCCallback*>(module));
        purgeContexts(root_, contexts);
        return;
    }
    OSCContainer* parent = parentByContainer_.count(c) ? parentByContainer_[c] : c->parent();
    forgetModule(module);
    // Children of a group first: their map entries go with them.
    std::vector<Modlet*> pending;
    pushGroupMembers(module, pending);
    while (!pending.empty()) {
        Modlet* m = pending.back();
        pending.pop_back();
        OSCContainer* childContainer = containerOfKey(m->getUniqueName());
        if (!childContainer || childContainer == root_)
            continue;
        const std::string childKey = m->getUniqueName();
        forgetModule(m);
        pushGroupMembers(m, pending);
        {
            MutexLock lock(state_->lock);
            OSCContainer::removeChild(childContainer->parent(), childContainer);
        }
        for (size_t i = 0; i < windows_.size(); ++i)
            windows_[i]->containerRemoved(childKey);
    }
    {
        MutexLock lock(state_->lock);
        OSCContainer::removeChild(parent, c);
    }
    for (size_t i = 0; i < windows_.size(); ++i)
        windows_[i]->containerRemoved(module->getUniqueName());
}

// All segments but the last name containers, the last one a method: /synth/level is the method
// level in the container synth. Existing containers are shared and missing ones made. These get no
// key, so a module that later asks for the same name receives a suffixed one.
bool OSCServer::addAddressListener(const std::string& address, OSCCallback* callback)
{
    if (!enabled_ || !callback || refusedOnReceiveThread("addAddressListener"))
        return false;
    std::vector<std::string> segments;
    split(address, "/", segments);
    if (segments.empty())
        return false;
    // Held across the whole walk, since finding and creating have to see the same tree.
    MutexLock lock(state_->lock);
    OSCContainer* c = root_;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        OSCContainer* next = OSCContainer::findChild(c, segments[i]);
        if (!next)
            next = OSCContainer::createChild(segments[i], c);
        if (!next)
            return false;
        c = next;
    }
    const std::string& last = segments.back();
    if (const OSCMethod* m = c->method(last)) {
        // Adding the same callback twice succeeds without a second entry, so it is not called
        // twice for a message.
        for (size_t i = 0; i < m->contexts.size(); ++i)
            if (m->contexts[i] == callback && m->handlers[i] == &handleCommandMessage)
                return true;
        // An address that already has handlers gains one more, so a listener can follow a
        // parameter or command without displacing it.
        OSCContainer::addMethodHandler(c, last, &handleCommandMessage, callback);
    } else {
        OSCContainer::addMethod(last, c, &handleCommandMessage, callback);
    }
    return true;
}

bool OSCServer::removeAddressListener(const std::string& address, OSCCallback* callback)
{
    if (!enabled_ || refusedOnReceiveThread("removeAddressListener"))
        return false;
    std::vector<std::string> segments;
    split(address, "/", segments);
    if (segments.empty())
        return false;
    MutexLock lock(state_->lock);
    std::vector<OSCContainer*> path;
    OSCContainer* c = root_;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        c = OSCContainer::findChild(c, segments[i]);
        // No container on the way means that no such listener exists, which is the state asked for
        // and counts as success.
        if (!c)
            return true;
        path.push_back(c);
    }
    OSCContainer::removeMethodHandler(c, segments.back(), callback);
    // Empty listener segments go; containers of modules stay.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        OSCContainer* k = *it;
        if (!k->methods().empty() || !k->children().empty() || keyByContainer_.count(k))
            break;
        OSCContainer::removeChild(k->parent(), k);
    }
    return true;
}

// Registers all parameters and module commands again, as is needed after a start with an empty
// tree. Entries already in place are recognised by addParameter and addCommand, so running it on a
// filled tree adds no duplicates.
void OSCServer::rebuildAddressSpace()
{
    if (!enabled_ || refusedOnReceiveThread("rebuildAddressSpace"))
        return;
    if (ParameterPool* pool = ParameterPool::getInstance()) {
        // A copy, so that the loop does not depend on the pool's set staying unchanged while
        // parameters are registered.
        const std::vector<Parameter*> parameters(pool->getParameterSet().begin(), pool->getParameterSet().end());
        for (Parameter* p : parameters)
            addParameter(p);
    }
    std::vector<std::string> names;
    Modlet::getRegisteredNames(names);
    for (const std::string& name : names) {
        Modlet* m = Modlet::findModlet(name);
        if (!m)
            continue;
        std::vector<std::string> commands;
        m->getOSCMethodNames(commands);
        for (const std::string& command : commands)
            addCommand(name, command, m);
        // Comes after the module's own commands are in place, so it can add to them.
        m->addressSpaceRebuilt();
    }
}

// Follows a new name of a module or a parameter. On the receive thread it returns without a line,
// since a handler may well cause a rename and the tree cannot be changed there.
void OSCServer::nameChanged(NamedObject* object, const std::string& oldName, const std::string& newName)
{
    if (!enabled_ || !object || onReceiveThread())
        return;
    if (auto* module = dynamic_cast<Modlet*>(object)) {
        const std::string key = module->getUniqueName();
        auto it = containerByKey_.find(key);
        if (it == containerByKey_.end())
            return;
        OSCContainer* c = it->second;
        OSCContainer* parent = c->parent();
        if (!parent)
            return;
        // The maps go by unique name, so they need no change here; only the name under the parent
        // does. The container itself is passed as the exception so that its present name does not
        // force a suffix.
        const std::string name = freeChildName(parent, sanitizeOSCName(newName), c);
        {
            MutexLock lock(state_->lock);
            OSCContainer::renameChild(parent, c, name);
        }
        for (size_t i = 0; i < windows_.size(); ++i)
            windows_[i]->containerRenamed(key, name);
        return;
    }
    auto* p = dynamic_cast<Parameter*>(object);
    if (!p || !p->getOwnerModule())
        return;
    const std::string key = p->getOwnerModule()->getUniqueName();
    OSCContainer* c = containerOfKey(key);
    if (!c)
        return;
    const std::pair<std::string, int32_t> record{key, p->getId()};
    std::string oldMethod = sanitizeOSCName(oldName);
    // A parameter that had a suffix is registered under the recorded name, not under its old one.
    if (auto r = suffixedMethods_.find(record); r != suffixedMethods_.end()) {
        oldMethod = r->second;
        suffixedMethods_.erase(r);
    }
    const std::string base = sanitizeOSCName(newName);
    // The parameter's own present method does not count as taken. If it is registered as Gain_1
    // and is renamed to Gain while another one holds Gain, the search passes Gain and settles on
    // Gain_1 again instead of moving on to Gain_2.
    const std::string newMethod = freeMethodName(c, base, oldMethod);
    if (newMethod != base)
        suffixedMethods_[record] = newMethod;
    if (!isParameterMethodOf(c->method(oldMethod), p))
        return;
    {
        MutexLock lock(state_->lock);
        OSCContainer::renameMethod(c, oldMethod, newMethod);
    }
    for (size_t i = 0; i < windows_.size(); ++i)
        windows_[i]->methodRenamed(key, oldMethod, newMethod);
}

// ---- window interface ----

void OSCServer::addServerWindow(OSCAddressSpaceListener* window)
{
    // A window is held once however often it is added, so it hears of each change once. The
    // pointer is not owned: a window has to be taken out before it is destroyed.
    if (window && std::find(windows_.begin(), windows_.end(), window) == windows_.end())
        windows_.push_back(window);
}

void OSCServer::removeServerWindow(OSCAddressSpaceListener* window)
{
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

// Appends to out without clearing it; an unknown key adds nothing.
void OSCServer::getMethodNames(const std::string& key, std::vector<std::string>& out)
{
    if (OSCContainer* c = containerOfKey(key))
        out.insert(out.end(), c->methodNames().begin(), c->methodNames().end());
}

void OSCServer::getContainers(const std::string& key, std::map<std::string, std::string>& out)
{
    OSCContainer* c = containerOfKey(key);
    if (!c)
        return;
    for (size_t i = 0; i < c->children().size(); ++i)
        out[keyOf(c->children()[i])] = c->childNames()[i];
}

void OSCServer::getMethodAddress(const std::string& key, const std::string& method, std::string& out)
{
    // The root's address is put together here. For other containers the method name is joined
    // directly to the path, which relies on the path ending in a slash. An unknown key leaves out
    // as it was.
    if (key == "/") {
        out = "/" + method;
        return;
    }
    if (OSCContainer* c = containerOfKey(key))
        out = OSCContainer::path(c) + method;
}

bool OSCServer::getMethodHelp(const std::string& key, const std::string& method, std::string& out)
{
    // Modules explain their own methods; the root has no module to ask, so the help for its two
    // built-in methods is kept here. False leaves the caller without a text.
    if (key != "/") {
        Modlet* m = Modlet::findModlet(key);
        return m && m->getOSCMethodHelp(method, out);
    }
    if (method == "mediapool_load") {
        out = loadHelp;
        return true;
    }
    if (method == "mediapool_unload") {
        out = unloadHelp;
        return true;
    }
    return false;
}

}  // namespace taviro
