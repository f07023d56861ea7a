/*
 * Owns the X11 CLIPBOARD selection and hands its text to other clients on request. The first own
 * call that succeeds in connecting sets up the connection, a window and a pipe, then starts a
 * thread that runs the event loop. Public calls leave their wishes in the shared state under the
 * mutex and write a byte to the pipe; the thread acts on them, and own waits for its result. Text
 * above the piece size goes out in steps, each driven by the requestor deleting the property. The
 * destructor must join the thread before it closes the connection and the pipe.
 */
#include "gui/ClipboardOwner.h"

#include "base/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

namespace taviro::gui {
namespace {

// The biggest piece one property carries; a longer text goes by INCR in
// pieces of this size. Well below any server's request limit.
constexpr size_t pieceBytes = 256 * 1024;
// A requestor that stops taking pieces (it went away) is forgotten.
constexpr auto transferGiveUp = std::chrono::seconds(10);
// How long own waits for the display to say who holds the clipboard.
constexpr auto ownWait = std::chrono::seconds(5);

// Indexes both atomNames and Connection::atoms, so the order here and the order of the names must
// match. atomCount has to stay last, as it gives the array size, now 8.
enum Atom : size_t { clipboard, targets, timestamp, utf8String, text, textPlainUtf8, incr, takeTime, atomCount };
// A name left out at the end would become a null pointer, which own passes to strlen.
constexpr std::array<const char*, atomCount> atomNames = {
    "CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING", "TEXT", "text/plain;charset=utf-8", "INCR",
    "_MODLET_CLIPBOARD_TIME"};

// Not changed once shared: a new own call makes a new object, so the thread can read the strings
// without the mutex.
struct Texts {
    std::string utf8, latin1;
};

// One incremental transfer to one requestor's property.
struct Transfer {
    xcb_window_t requestor = 0;
    xcb_atom_t property = 0, type = 0;
    // Keeps the strings alive until the transfer ends, even if the clipboard is lost or gets new
    // text meanwhile.
    std::shared_ptr<const Texts> texts;
    bool latin1 = false;
    // Bytes already sent; a transfer whose offset equals the data size still owes the empty
    // closing piece.
    size_t offset = 0;
    // When the last piece, or the INCR announcement, went out; the give-up time counts from here.
    std::chrono::steady_clock::time_point last;
    const std::string& data() const { return latin1 ? texts->latin1 : texts->utf8; }
};

}  // namespace

struct ClipboardOwner::Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_window_t window = 0;
    std::array<xcb_atom_t, atomCount> atoms{};
    // Also cleans up when own fails halfway through the setup, since the half-built object is
    // dropped there.
    ~Connection()
    {
        if (xcb)
            xcb_disconnect(xcb);
    }
};

// What the callers and the thread share, under the owner's mutex.
struct ClipboardOwner::Shared {
    std::shared_ptr<const Texts> texts;
    // Request numbers: own raises ownAsked and waits until ownDone reaches that value. With
    // ownAsked at 3 and ownDone at 2, the third call is still waiting.
    uint64_t ownAsked = 0, ownDone = 0;
    bool owned = false;
    bool releaseAsked = false;
    bool stop = false;
    // Set when the connection fails and not cleared again; from then on own returns false.
    bool broken = false;
};

ClipboardOwner::ClipboardOwner() = default;

// The thread exists only if an own call got through the setup; otherwise there is no shared state
// to touch. The connection and pipe go after the join because the loop uses them without the
// mutex.
ClipboardOwner::~ClipboardOwner()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shared_->stop = true;
        }
        wake();
        thread_.join();
    }
    connection_.reset();
    if (wakeRead_ >= 0)
        ::close(wakeRead_);
    if (wakeWrite_ >= 0)
        ::close(wakeWrite_);
}

// Gives 0 until an own call has completed the setup.
uint32_t ClipboardOwner::window() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_ ? connection_->window : 0;
}

void ClipboardOwner::wake()
{
    const char byte = 1;
    // A full pipe has wakes pending already.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

// displayName counts only while there is no connection; later calls reuse the first one. A null
// name makes xcb take the DISPLAY variable. Returns true only if the clipboard is held when the
// wait ends.
bool ClipboardOwner::own(const char* displayName, std::string utf8, std::string latin1)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!connection_) {
        auto c = std::make_unique<Connection>();
        int screenNumber = 0;
        c->xcb = xcb_connect(displayName, &screenNumber);
        if (!c->xcb || xcb_connection_has_error(c->xcb)) {
            LOG_E << "no connection to the display " << (displayName ? displayName : "") << "; the clipboard keeps what it held";
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c->xcb));
        // Walks to the screen the display name selects; the rem check stops at the last screen, so
        // data stays valid.
        for (int i = 0; i < screenNumber && screens.rem > 1; ++i)
            xcb_screen_next(&screens);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        c->window = xcb_generate_id(c->xcb);
        // An unmapped 1x1 input-only window serves as the selection's owner. It listens for
        // property changes because run gets its server time from such a notice.
        xcb_create_window(c->xcb, XCB_COPY_FROM_PARENT, c->window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        std::array<xcb_intern_atom_cookie_t, atomCount> cookies;
        // Sends all the requests before reading a reply, so the eight names cost about one round
        // trip instead of eight.
        for (size_t i = 0; i < atomCount; ++i)
            cookies[i] = xcb_intern_atom(c->xcb, 0, static_cast<uint16_t>(std::strlen(atomNames[i])), atomNames[i]);
        for (size_t i = 0; i < atomCount; ++i) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c->xcb, cookies[i], nullptr);
            c->atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            free(reply);
        }
        int pipeEnds[2];
        // A failed reply was stored as NONE and is caught here. The atoms are tested first, so no
        // pipe is opened that would then have to be closed. Both ends are non-blocking: wake must
        // not stall on a full pipe, nor the thread on an empty one.
        if (std::find(c->atoms.begin(), c->atoms.end(), XCB_ATOM_NONE) != c->atoms.end() ||
            ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
            LOG_E << "the clipboard's connection could not be set up; the clipboard keeps what it held";
            return false;
        }
        // The members are set only after every step has worked, so a failed attempt leaves
        // connection_ null and the next own starts afresh. The thread comes last because it reads
        // all of them.
        wakeRead_ = pipeEnds[0];
        wakeWrite_ = pipeEnds[1];
        connection_ = std::move(c);
        shared_ = std::make_shared<Shared>();
        thread_ = std::thread([this] { run(); });
    }
    if (shared_->broken)
        return false;
    shared_->texts = std::make_shared<const Texts>(Texts{std::move(utf8), std::move(latin1)});
    // A new own cancels a release the thread has not yet carried out.
    shared_->releaseAsked = false;
    const uint64_t asked = ++shared_->ownAsked;
    wake();
    // The wait gives up the mutex, which the thread needs to record its result. A broken
    // connection ends it early.
    changed_.wait_for(lock, ownWait, [&] { return shared_->ownDone >= asked || shared_->broken; });
    return shared_->owned && !shared_->broken;
}

// Only leaves the request; the thread gives the selection up later. held reports false at once all
// the same.
void ClipboardOwner::release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shared_ || !shared_->owned)
        return;
    shared_->releaseAsked = true;
    wake();
}

// utf8 may be null when only the answer matters, and is left untouched when the result is false.
bool ClipboardOwner::held(std::string* utf8)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shared_ || !shared_->owned || shared_->releaseAsked || !shared_->texts)
        return false;
    if (utf8)
        *utf8 = shared_->texts->utf8;
    return true;
}

// The thread's body. The transfers and the state of a take are locals, so they need no lock; only
// what goes through shared_ does.
void ClipboardOwner::run()
{
    xcb_connection_t* const xcb = connection_->xcb;
    const xcb_window_t window = connection_->window;
    const std::array<xcb_atom_t, atomCount> atoms = connection_->atoms;
    std::vector<Transfer> transfers;
    bool taking = false;
    // The request number this take answers, so an own call made while it is under way is not
    // counted as done by it.
    uint64_t takingFor = 0;
    // The server time at which the clipboard was last taken; it is also the TIMESTAMP answer and
    // the time given on release.
    xcb_timestamp_t since = XCB_CURRENT_TIME;

    // Tells the requestor its request is finished. NONE as the property means refused.
    auto notify = [&](const xcb_selection_request_event_t& r, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r.time;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.property = property;
        // Events go out as 32 bytes.
        char event[32] = {};
        // The notify struct is 24 bytes while xcb_send_event reads 32, so the zeroed buffer
        // supplies the rest.
        std::memcpy(event, &n, sizeof n);
        xcb_send_event(xcb, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, event);
    };
    auto answer = [&](const xcb_selection_request_event_t& r) {
        std::shared_ptr<const Texts> texts;
        {
            // Only the pointer is copied under the lock; the text is sent without holding it.
            std::lock_guard<std::mutex> lock(mutex_);
            if (shared_->owned)
                texts = shared_->texts;
        }
        // Requestors from before ICCCM name no property.
        const xcb_atom_t property = r.property != XCB_ATOM_NONE ? r.property : r.target;
        if (!texts || r.selection != atoms[clipboard]) {
            notify(r, XCB_ATOM_NONE);
            return;
        }
        if (r.target == atoms[targets]) {
            const xcb_atom_t offered[] = {atoms[targets], atoms[timestamp], atoms[utf8String], atoms[text],
                                          atoms[textPlainUtf8], XCB_ATOM_STRING};
            xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32,
                                std::size(offered), offered);
        } else if (r.target == atoms[timestamp]) {
            xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_INTEGER, 32, 1, &since);
        } else if (r.target == atoms[utf8String] || r.target == atoms[text] || r.target == atoms[textPlainUtf8] ||
                   r.target == XCB_ATOM_STRING) {
            Transfer t;
            t.requestor = r.requestor;
            t.property = property;
            t.latin1 = r.target == XCB_ATOM_STRING;
            // TEXT leaves the choice of encoding to the owner, so its answer is typed UTF8_STRING.
            // The other text targets get their own name as type.
            t.type = t.latin1 ? xcb_atom_t(XCB_ATOM_STRING) : r.target == atoms[textPlainUtf8] ? r.target : atoms[utf8String];
            t.texts = std::move(texts);
            const std::string& data = t.data();
            // Text of exactly 262144 bytes, or none at all, still fits one property.
            if (data.size() <= pieceBytes) {
                xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, r.requestor, property, t.type, 8,
                                    static_cast<uint32_t>(data.size()), data.data());
            } else {
                // The requestor deletes the property after each piece; its
                // deletes come to us once we listen to its window.
                const uint32_t listen = XCB_EVENT_MASK_PROPERTY_CHANGE;
                // Has to come before the INCR property is written, or the requestor's first delete
                // could go unseen and the transfer would never start.
                xcb_change_window_attributes(xcb, r.requestor, XCB_CW_EVENT_MASK, &listen);
                const uint32_t size = static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX));
                xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, r.requestor, property, atoms[incr], 32, 1, &size);
                t.last = std::chrono::steady_clock::now();
                transfers.push_back(std::move(t));
            }
        } else {
            notify(r, XCB_ATOM_NONE);
            return;
        }
        // Sent after the property is written, because the requestor reads it as soon as this
        // arrives.
        notify(r, property);
    };
    // Sends one piece per delete. A text of 614400 bytes goes as 262144, 262144, 90112 and then 0
    // bytes, the first after the INCR property itself is deleted.
    auto nextPiece = [&](const xcb_property_notify_event_t& p) {
        auto it = std::find_if(transfers.begin(), transfers.end(),
                               [&](const Transfer& t) { return t.requestor == p.window && t.property == p.atom; });
        if (it == transfers.end())
            return;
        const std::string& data = it->data();
        const size_t n = std::min(pieceBytes, data.size() - it->offset);
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                            static_cast<uint32_t>(n), data.data() + it->offset);
        it->offset += n;
        it->last = std::chrono::steady_clock::now();
        // The empty piece ends the transfer.
        if (n == 0) {
            const xcb_window_t requestor = it->requestor;
            transfers.erase(it);
            // The event mask covers the whole window, so it is cleared only when no other transfer
            // to that requestor still depends on it.
            if (std::none_of(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.requestor == requestor; })) {
                const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
                xcb_change_window_attributes(xcb, requestor, XCB_CW_EVENT_MASK, &none);
            }
        }
    };

    for (;;) {
        pollfd fds[2] = {{xcb_get_file_descriptor(xcb), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // Events already read from the socket do not wake poll: look first.
        xcb_generic_event_t* event = xcb_poll_for_queued_event(xcb);
        // With transfers open, poll returns at least once a second so that stale ones get dropped
        // even when no event comes.
        if (!event)
            ::poll(fds, 2, transfers.empty() ? -1 : 1000);
        // Emptied before the flags are read: callers set their flag first and write after, so a
        // byte arriving later wakes the next poll and no request is lost.
        char drained[64];
        while (::read(wakeRead_, drained, sizeof drained) > 0) {
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (shared_->stop)
                break;
            if (!taking && shared_->ownAsked != shared_->ownDone) {
                // A time from the server to own the clipboard by: the
                // notice of an empty append to our window's property.
                taking = true;
                takingFor = shared_->ownAsked;
                xcb_change_property(xcb, XCB_PROP_MODE_APPEND, window, atoms[takeTime], XCB_ATOM_INTEGER, 32, 0, nullptr);
            }
            if (shared_->releaseAsked && shared_->owned) {
                // Uses the time of our own take, so the server ignores this if another client has
                // taken the clipboard since.
                xcb_set_selection_owner(xcb, XCB_WINDOW_NONE, atoms[clipboard], since);
                shared_->owned = false;
                shared_->texts.reset();
            }
            shared_->releaseAsked = false;
        }
        if (!event)
            event = xcb_poll_for_event(xcb);
        for (; event; event = xcb_poll_for_event(xcb)) {
            // The top bit only marks events sent by another client, so it is masked off.
            switch (event->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST: answer(*reinterpret_cast<xcb_selection_request_event_t*>(event)); break;
            case XCB_SELECTION_CLEAR: {
                const auto& c = *reinterpret_cast<xcb_selection_clear_event_t*>(event);
                if (c.selection == atoms[clipboard] && c.owner == window) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    shared_->owned = false;
                    // Transfers under way hold their own pointer to the text and run on.
                    shared_->texts.reset();
                }
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto& p = *reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (p.window == window && p.atom == atoms[takeTime] && taking) {
                    since = p.time;
                    xcb_set_selection_owner(xcb, window, atoms[clipboard], since);
                    // The server silently ignores a take with an outdated time, so the owner is
                    // asked for instead of assumed. This waits for a reply and is done without the
                    // mutex.
                    xcb_get_selection_owner_reply_t* reply =
                        xcb_get_selection_owner_reply(xcb, xcb_get_selection_owner(xcb, atoms[clipboard]), nullptr);
                    const bool ours = reply && reply->owner == window;
                    free(reply);
                    taking = false;
                    std::lock_guard<std::mutex> lock(mutex_);
                    shared_->owned = ours;
                    shared_->ownDone = takingFor;
                    changed_.notify_all();
                } else if (p.window != window && p.state == XCB_PROPERTY_DELETE) {
                    nextPiece(p);
                }
                break;
            }
            default:
                // Errors of requests to windows that went (a requestor
                // gone mid-transfer) come here too: nothing to do.
                break;
            }
            free(event);
        }
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(transfers, [&](const Transfer& t) { return now - t.last > transferGiveUp; });
        // Requests sit in xcb's buffer until flushed; without this the loop could sleep in poll
        // with answers unsent.
        xcb_flush(xcb);
        if (xcb_connection_has_error(xcb)) {
            std::lock_guard<std::mutex> lock(mutex_);
            shared_->broken = true;
            shared_->owned = false;
            // Lets a waiting own return false now rather than after its full five seconds.
            changed_.notify_all();
            break;
        }
    }
}

ClipboardOwner& clipboardOwner()
{
    // Goes with the window library (at the process's exit): its destructor
    // stops and joins the thread.
    static ClipboardOwner owner;
    return owner;
}

}  // namespace taviro::gui
