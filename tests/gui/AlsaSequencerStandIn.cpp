// A stand-in for the ALSA sequencer, preloaded into a real host on a
// machine without /dev/snd/seq: the host's sequencer calls are answered as
// by a sequencer where the host is the only client. Ports, subscriptions
// between them and queues (with their tick time running while started)
// are kept; events sent go nowhere and none ever arrive. Every handle and
// record type is ours, so the host's calls never reach the real library.
// One line on stderr tells that a client was opened through it.
//
// Built with MODLET_STAND_IN_OWN_BACK_END for our own back end's tests,
// which bind it instead of the library: it then keeps a record of the
// events sent for the tests to read, and answers the MIDI event decoder
// too (a host's own decoder calls must stay with the library, whose
// encoder it also uses).
#include <alsa/asoundlib.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The lowest id given out. Ids count up from here with each open, so the default name "Client-128"
// in the handle matches it.
constexpr int firstClientId = 128;

// The tick position is kept in two parts: the ticks counted up to the last start, and the time run
// since. While the queue stands, ticksBeforeStart alone is the position and started means nothing.
struct Queue {
    bool running = false;
    unsigned int tempo = 500000;  // microseconds a quarter note
    int ppq = 96;
    // Equal skew and base give a ratio of one, so the queue runs at its plain tempo.
    unsigned int skew = 0x10000, skewBase = 0x10000;
    double ticksBeforeStart = 0;
    std::chrono::steady_clock::time_point started;

    // At the defaults one second gives 1e6 / 500000 = 2 quarter notes, times 96 = 192 ticks; a
    // skew of half the base would make it 96. The product starts with a double, so none of the
    // divisions after it is cut to whole numbers. Tempo and skewBase are divisors and must not be
    // zero.
    double ticks() const
    {
        if (!running)
            return ticksBeforeStart;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return ticksBeforeStart + seconds * 1e6 / tempo * ppq * skew / skewBase;
    }
    // The position is read before running is cleared, since ticks() would otherwise leave out the
    // time since the start. On a queue that already stands this changes nothing, which the tempo
    // changes below count on.
    void stop()
    {
        ticksBeforeStart = ticks();
        running = false;
    }
    // Goes on from ticksBeforeStart. Starting from zero needs that field cleared first, and
    // calling this on a running queue would drop the ticks run since the last start.
    void start()
    {
        started = std::chrono::steady_clock::now();
        running = true;
    }
};

// One direction only, from sender to dest. It is kept in the list of the client whose handle made
// it, whichever clients the two ends belong to.
struct Subscription {
    snd_seq_addr_t sender, dest;
};

bool same(const snd_seq_addr_t& a, const snd_seq_addr_t& b) { return a.client == b.client && a.port == b.port; }

}  // namespace

// The mutex guards the name, ports, queues, subscriptions and counters; the id is fixed once the
// client is opened. Where clientsMutex is needed too, it is taken first, then m, and a new
// function must keep that order or two threads can block each other. The ports map owns its
// records through plain pointers, freed by the port's deletion or the client's close.
struct _snd_seq {
    std::mutex m;
    int id = firstClientId;
    std::string name = "Client-128";
    // A pipe whose read end is handed out for polling. Both ends stay open as long as the handle.
    int wake[2] = {-1, -1};
    std::map<int, snd_seq_port_info_t*> ports;
    std::map<int, Queue> queues;
    std::vector<Subscription> subscriptions;
    // Both counters only go up, so the number of a deleted port or freed queue is not given out
    // again by this client.
    int nextPort = 0, nextQueue = 0;
};

struct _snd_seq_client_info {
    int client = 0;
    std::string name;
    int ports = 0;
};

// Serves both as the port kept in a client's map and as the caller's record; the two are copied
// whole into each other. Client and port numbers in the address are single bytes.
struct _snd_seq_port_info {
    snd_seq_addr_t addr{};
    std::string name;
    unsigned int capability = 0, type = 0;
    int timestamping = 0, timestampReal = 0, timestampQueue = 0;
};

struct _snd_seq_port_subscribe {
    snd_seq_addr_t sender{}, dest{};
};

// The caller sets root, type and index; a successful query writes addr, the address at the other
// end.
struct _snd_seq_query_subscribe {
    snd_seq_addr_t root{}, addr{};
    snd_seq_query_subs_type_t type = SND_SEQ_QUERY_SUBS_READ;
    int index = 0;
};

struct _snd_seq_queue_status {
    snd_seq_tick_time_t tick = 0;
};

// The defaults are those of a new Queue. A record filled from a queue can be changed in one field
// and set again without touching the others.
struct _snd_seq_queue_tempo {
    unsigned int tempo = 500000;
    int ppq = 96;
    unsigned int skew = 0x10000, skewBase = 0x10000;
};

// No timer id is ever kept: the setter stores null whatever it is given, so the record never
// points into the caller's memory.
struct _snd_seq_queue_timer {
    snd_seq_queue_timer_type_t type = SND_SEQ_TIMER_ALSA;
    snd_timer_id_t* id = nullptr;
};

struct _snd_seq_remove_events {
    int dummy = 0;
};

namespace {

#if defined(MODLET_STAND_IN_OWN_BACK_END)
// An event sent, its variable-length bytes kept with it.
struct SentEvent {
    snd_seq_event_t event;
    // The event itself carries only a pointer to the sender's buffer, which may be gone by the
    // time a test looks, so the bytes are copied when it is sent.
    std::vector<unsigned char> bytes;
};

// Guards both lists below and is independent of the client locks.
std::mutex sentMutex;
std::vector<SentEvent> sent;
// The contiguous array a test is handed. It is built anew from the record on each request.
std::vector<snd_seq_event_t> sentCopies;
#endif

// Guards the map and the id counter. A lookup by id keeps it for as long as it uses the client
// found, which is what lets a close free the handle once it has the lock behind it.
std::mutex clientsMutex;
std::map<int, snd_seq_t*> clients;
int nextClient = firstClientId;

// The client with this id, if it was opened here; clientsMutex held.
snd_seq_t* clientNoLock(int id)
{
    const auto it = clients.find(id);
    return it == clients.end() ? nullptr : it->second;
}

// Our port is always the receiving end. The numbers are only narrowed to bytes here; whether the
// ports exist is left to snd_seq_subscribe_port.
snd_seq_port_subscribe_t subscriptionTo(const snd_seq_t* seq, int myport, int srcClient, int srcPort)
{
    snd_seq_port_subscribe_t sub;
    sub.sender.client = (unsigned char)srcClient;
    sub.sender.port = (unsigned char)srcPort;
    sub.dest.client = (unsigned char)seq->id;
    sub.dest.port = (unsigned char)myport;
    return sub;
}

// Takes the client's own mutex, which is not recursive, so the caller must not hold it: the
// address may well name the caller's own client. The answer holds only for the moment, as both
// locks are released on return.
bool portExists(const snd_seq_addr_t& a)
{
    std::lock_guard<std::mutex> g(clientsMutex);
    snd_seq_t* c = clientNoLock(a.client);
    if (!c)
        return false;
    std::lock_guard<std::mutex> h(c->m);
    return c->ports.count(a.port) != 0;
}

}  // namespace

extern "C" {

int snd_seq_open(snd_seq_t** handle, const char*, int, int)
{
    if (!handle)
        return -EINVAL;
    auto* seq = new _snd_seq;
    // The pipe comes before the registration, so an open that fails here leaves no entry in the
    // client map and uses up no id.
    if (pipe(seq->wake) != 0) {
        delete seq;
        return -errno;
    }
    {
        std::lock_guard<std::mutex> g(clientsMutex);
        // Id and name are complete before the handle enters the map, all under one lock, so no
        // lookup finds a half-made client. The first client opened is 128, the next 129, also when
        // 128 was closed in between.
        seq->id = nextClient++;
        seq->name = "Client-" + std::to_string(seq->id);
        clients[seq->id] = seq;
    }
    *handle = seq;
    std::fprintf(stderr, "ALSA sequencer stand-in: client %d opened\n", seq->id);
    return 0;
}

int snd_seq_close(snd_seq_t* seq)
{
    if (!seq)
        return -EINVAL;
    {
        std::lock_guard<std::mutex> g(clientsMutex);
        // Leaves the map before anything is freed: once this block ends, no lookup by id can reach
        // the handle any more.
        clients.erase(seq->id);
        // The client's own list goes with the handle; what other clients hold may still name it at
        // either end and is cleared here.
        for (auto& [id, other] : clients) {
            std::lock_guard<std::mutex> h(other->m);
            std::erase_if(other->subscriptions,
                          [&](const Subscription& s) { return s.sender.client == seq->id || s.dest.client == seq->id; });
        }
    }
    // The map holds plain pointers, so the records have to be deleted one by one before the
    // handle.
    for (auto& [port, info] : seq->ports)
        delete info;
    close(seq->wake[0]);
    close(seq->wake[1]);
    delete seq;
    return 0;
}

int snd_seq_set_client_name(snd_seq_t* seq, const char* name)
{
    if (!seq || !name)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    seq->name = name;
    return 0;
}

// Reads without the lock, since the id does not change after the open.
int snd_seq_client_id(snd_seq_t* seq) { return seq ? seq->id : -EINVAL; }

// Client information.
size_t snd_seq_client_info_sizeof() { return sizeof(_snd_seq_client_info); }
int snd_seq_client_info_get_client(const snd_seq_client_info_t* info) { return info->client; }
const char* snd_seq_client_info_get_name(snd_seq_client_info_t* info) { return info->name.c_str(); }
// Also sets where snd_seq_query_next_client goes on from: the search is for the next id above this
// one.
void snd_seq_client_info_set_client(snd_seq_client_info_t* info, int client) { info->client = client; }

// The handle is ignored, as a client may ask about any other. The values are copied under both
// locks, so the record stays usable after that client closes.
int snd_seq_get_any_client_info(snd_seq_t*, int client, snd_seq_client_info_t* info)
{
    std::lock_guard<std::mutex> g(clientsMutex);
    snd_seq_t* c = clientNoLock(client);
    if (!c)
        return -ENOENT;
    std::lock_guard<std::mutex> h(c->m);
    info->client = c->id;
    info->name = c->name;
    info->ports = int(c->ports.size());
    return 0;
}

int snd_seq_query_next_client(snd_seq_t* seq, snd_seq_client_info_t* info)
{
    int next = -1;
    {
        std::lock_guard<std::mutex> g(clientsMutex);
        // Strictly greater, so gaps left by closed clients do no harm: with 128 and 130 open, -1
        // gives 128, 128 gives 130, and 130 ends the walk with -ENOENT.
        const auto it = clients.upper_bound(info->client);
        if (it != clients.end())
            next = it->first;
    }
    // The lock is released by now because the call takes it again. A client closed in between is
    // reported as -ENOENT.
    return next < 0 ? -ENOENT : snd_seq_get_any_client_info(seq, next, info);
}

// Ports.
size_t snd_seq_port_info_sizeof() { return sizeof(_snd_seq_port_info); }
unsigned int snd_seq_port_info_get_capability(const snd_seq_port_info_t* info) { return info->capability; }
const char* snd_seq_port_info_get_name(const snd_seq_port_info_t* info) { return info->name.c_str(); }
int snd_seq_port_info_get_port(const snd_seq_port_info_t* info) { return info->addr.port; }
void snd_seq_port_info_set_client(snd_seq_port_info_t* info, int client) { info->addr.client = (unsigned char)client; }
// The cast turns -1 into 255, the mark snd_seq_query_next_port reads as "before the first port".
void snd_seq_port_info_set_port(snd_seq_port_info_t* info, int port) { info->addr.port = (unsigned char)port; }
void snd_seq_port_info_set_timestamping(snd_seq_port_info_t* info, int enable) { info->timestamping = enable; }
void snd_seq_port_info_set_timestamp_real(snd_seq_port_info_t* info, int realtime) { info->timestampReal = realtime; }
void snd_seq_port_info_set_timestamp_queue(snd_seq_port_info_t* info, int queue) { info->timestampQueue = queue; }

int snd_seq_create_simple_port(snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
{
    if (!seq)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    // Numbers run from 0 to 253, which keeps 255 free as the mark for starting a port query.
    // Deleted ports count as well: after 254 creations the client gets no more.
    if (seq->nextPort > 253)
        return -ENOMEM;
    auto* info = new _snd_seq_port_info;
    info->addr.client = (unsigned char)seq->id;
    info->addr.port = (unsigned char)seq->nextPort++;
    info->name = name ? name : "";
    info->capability = caps;
    info->type = type;
    seq->ports[info->addr.port] = info;
    return info->addr.port;
}

int snd_seq_delete_simple_port(snd_seq_t* seq, int port)
{
    if (!seq)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    const auto it = seq->ports.find(port);
    if (it == seq->ports.end())
        return -ENOENT;
    // The record is freed before its entry goes, as erasing the entry would only drop the pointer.
    delete it->second;
    seq->ports.erase(it);
    // Subscriptions of this client that name the port at either end go along, so a later query
    // does not list a port that is gone.
    std::erase_if(seq->subscriptions, [&](const Subscription& s) {
        return (s.sender.client == seq->id && s.sender.port == port) || (s.dest.client == seq->id && s.dest.port == port);
    });
    return 0;
}

int snd_seq_get_any_port_info(snd_seq_t*, int client, int port, snd_seq_port_info_t* info)
{
    std::lock_guard<std::mutex> g(clientsMutex);
    snd_seq_t* c = clientNoLock(client);
    if (!c)
        return -ENOENT;
    std::lock_guard<std::mutex> h(c->m);
    const auto it = c->ports.find(port);
    if (it == c->ports.end())
        return -ENOENT;
    *info = *it->second;
    return 0;
}

int snd_seq_get_port_info(snd_seq_t* seq, int port, snd_seq_port_info_t* info)
{
    // Goes through the lookup by id, which locks this client itself, so no lock may be held here.
    return seq ? snd_seq_get_any_port_info(seq, seq->id, port, info) : -EINVAL;
}

int snd_seq_set_port_info(snd_seq_t* seq, int port, snd_seq_port_info_t* info)
{
    if (!seq || !info)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    const auto it = seq->ports.find(port);
    if (it == seq->ports.end())
        return -ENOENT;
    // The address is put back after the whole record is copied: it must keep agreeing with the
    // map's key. Writing a record read from port 2 onto port 3 changes the name and capabilities
    // of port 3, not its number.
    const snd_seq_addr_t addr = it->second->addr;
    *it->second = *info;
    it->second->addr = addr;
    return 0;
}

int snd_seq_query_next_port(snd_seq_t*, snd_seq_port_info_t* info)
{
    std::lock_guard<std::mutex> g(clientsMutex);
    snd_seq_t* c = clientNoLock(info->addr.client);
    if (!c)
        return -ENOENT;
    std::lock_guard<std::mutex> h(c->m);
    // A port number of 255 asks for the first port (the caller sets -1).
    const int after = info->addr.port == 255 ? -1 : info->addr.port;
    // The record found overwrites the caller's, address included, so passing the same record again
    // moves on by one. From -1 this finds port 0; from the last port it finds nothing and -ENOENT
    // ends the walk.
    const auto it = c->ports.upper_bound(after);
    if (it == c->ports.end())
        return -ENOENT;
    *info = *it->second;
    return 0;
}

// Subscriptions: only between ports that exist, which are all the host's.
size_t snd_seq_port_subscribe_sizeof() { return sizeof(_snd_seq_port_subscribe); }
void snd_seq_port_subscribe_set_sender(snd_seq_port_subscribe_t* info, const snd_seq_addr_t* addr) { info->sender = *addr; }
void snd_seq_port_subscribe_set_dest(snd_seq_port_subscribe_t* info, const snd_seq_addr_t* addr) { info->dest = *addr; }

int snd_seq_subscribe_port(snd_seq_t* seq, snd_seq_port_subscribe_t* sub)
{
    if (!seq || !sub)
        return -EINVAL;
    // Checked before this client's lock is taken, since portExists locks the clients it looks at,
    // this one among them.
    if (!portExists(sub->sender) || !portExists(sub->dest))
        return -ENOENT;
    std::lock_guard<std::mutex> g(seq->m);
    // The same pair in the same direction is refused as busy. Only this handle's own list is
    // searched.
    for (const Subscription& s : seq->subscriptions)
        if (same(s.sender, sub->sender) && same(s.dest, sub->dest))
            return -EBUSY;
    seq->subscriptions.push_back({sub->sender, sub->dest});
    return 0;
}

// Only the exact pair in the list of the same handle goes; with no such pair the answer is
// -ENOENT.
int snd_seq_unsubscribe_port(snd_seq_t* seq, snd_seq_port_subscribe_t* sub)
{
    if (!seq || !sub)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    const size_t removed = std::erase_if(seq->subscriptions, [&](const Subscription& s) {
        return same(s.sender, sub->sender) && same(s.dest, sub->dest);
    });
    return removed ? 0 : -ENOENT;
}

size_t snd_seq_query_subscribe_sizeof() { return sizeof(_snd_seq_query_subscribe); }
const snd_seq_addr_t* snd_seq_query_subscribe_get_addr(const snd_seq_query_subscribe_t* info) { return &info->addr; }
int snd_seq_query_subscribe_get_index(const snd_seq_query_subscribe_t* info) { return info->index; }
void snd_seq_query_subscribe_set_index(snd_seq_query_subscribe_t* info, int index) { info->index = index; }
void snd_seq_query_subscribe_set_root(snd_seq_query_subscribe_t* info, const snd_seq_addr_t* addr) { info->root = *addr; }
void snd_seq_query_subscribe_set_type(snd_seq_query_subscribe_t* info, snd_seq_query_subs_type_t type) { info->type = type; }

// Walks the matches in the order they were made. With A to B and A to C subscribed, root A and the
// read type give B for index 0, C for index 1 and -ENOENT for index 2, which tells the caller to
// stop counting up.
int snd_seq_query_port_subscribers(snd_seq_t* seq, snd_seq_query_subscribe_t* query)
{
    if (!seq || !query || query->index < 0)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    int seen = 0;
    for (const Subscription& s : seq->subscriptions) {
        const bool read = query->type == SND_SEQ_QUERY_SUBS_READ;
        if (!same(read ? s.sender : s.dest, query->root))
            continue;
        // Compared before counting, so index 0 is the first match. Pairs that do not match the
        // root are not counted.
        if (seen++ == query->index) {
            query->addr = read ? s.dest : s.sender;
            return 0;
        }
    }
    return -ENOENT;
}

// Queues.
int snd_seq_alloc_queue(snd_seq_t* seq)
{
    if (!seq)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    // Queue numbers start at 0 and are not reused; the new queue stands at tick 0 with the default
    // tempo.
    const int q = seq->nextQueue++;
    seq->queues[q] = Queue{};
    return q;
}

int snd_seq_free_queue(snd_seq_t* seq, int q)
{
    if (!seq)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    return seq->queues.erase(q) ? 0 : -EINVAL;
}

size_t snd_seq_queue_status_sizeof() { return sizeof(_snd_seq_queue_status); }
snd_seq_tick_time_t snd_seq_queue_status_get_tick_time(const snd_seq_queue_status_t* info) { return info->tick; }

int snd_seq_get_queue_status(snd_seq_t* seq, int q, snd_seq_queue_status_t* status)
{
    if (!seq || !status)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    const auto it = seq->queues.find(q);
    if (it == seq->queues.end())
        return -EINVAL;
    // Worked out at the moment of the call and cut to whole ticks: 191.9 reads as 191.
    status->tick = snd_seq_tick_time_t(it->second.ticks());
    return 0;
}

size_t snd_seq_queue_tempo_sizeof() { return sizeof(_snd_seq_queue_tempo); }
unsigned int snd_seq_queue_tempo_get_skew(const snd_seq_queue_tempo_t* info) { return info->skew; }
unsigned int snd_seq_queue_tempo_get_skew_base(const snd_seq_queue_tempo_t* info) { return info->skewBase; }
void snd_seq_queue_tempo_set_ppq(snd_seq_queue_tempo_t* info, int ppq) { info->ppq = ppq; }
void snd_seq_queue_tempo_set_skew(snd_seq_queue_tempo_t* info, unsigned int skew) { info->skew = skew; }
void snd_seq_queue_tempo_set_tempo(snd_seq_queue_tempo_t* info, unsigned int tempo) { info->tempo = tempo; }

int snd_seq_get_queue_tempo(snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo)
{
    if (!seq || !tempo)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    const auto it = seq->queues.find(q);
    if (it == seq->queues.end())
        return -EINVAL;
    tempo->tempo = it->second.tempo;
    tempo->ppq = it->second.ppq;
    tempo->skew = it->second.skew;
    tempo->skewBase = it->second.skewBase;
    return 0;
}

int snd_seq_set_queue_tempo(snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo)
{
    // Tempo and skew base are divisors in Queue::ticks(), and a ppq of zero or less would stop the
    // count or run it backwards. A skew of zero is accepted and holds the position still.
    if (!seq || !tempo || tempo->tempo == 0 || tempo->ppq <= 0 || tempo->skewBase == 0)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    const auto it = seq->queues.find(q);
    if (it == seq->queues.end())
        return -EINVAL;
    // The ticks so far stay; the new rate counts from here.
    const bool running = it->second.running;
    // Must come before the new values, or the time already run would be counted at the new rate.
    // After one second at the defaults 192 ticks are kept; a tempo of 250000 then adds 384 a
    // second, so the next second ends at 576.
    it->second.stop();
    it->second.tempo = tempo->tempo;
    it->second.ppq = tempo->ppq;
    it->second.skew = tempo->skew;
    it->second.skewBase = tempo->skewBase;
    if (running)
        it->second.start();
    return 0;
}

size_t snd_seq_queue_timer_sizeof() { return sizeof(_snd_seq_queue_timer); }
void snd_seq_queue_timer_set_id(snd_seq_queue_timer_t* info, const snd_timer_id_t*) { info->id = nullptr; }
void snd_seq_queue_timer_set_type(snd_seq_queue_timer_t* info, snd_seq_queue_timer_type_t type) { info->type = type; }
// The timer asked for is ignored, since queues run on the steady clock; only the queue number is
// checked.
int snd_seq_set_queue_timer(snd_seq_t* seq, int q, snd_seq_queue_timer_t*)
{
    if (!seq)
        return -EINVAL;
    std::lock_guard<std::mutex> g(seq->m);
    return seq->queues.count(q) ? 0 : -EINVAL;
}

// Events: queue control reaches the queue; everything else has no
// subscriber outside the host and is dropped (or recorded for our tests).
int snd_seq_event_output_direct(snd_seq_t* seq, snd_seq_event_t* ev)
{
    if (!seq || !ev)
        return -EINVAL;
    // Only the system timer port controls queues. An event for another address counts as sent, so
    // the host sees success.
    if (ev->dest.client != SND_SEQ_CLIENT_SYSTEM || ev->dest.port != SND_SEQ_PORT_SYSTEM_TIMER) {
#if defined(MODLET_STAND_IN_OWN_BACK_END)
        // Copied before the lock is taken, to hold it only for the append. An event of fixed
        // length leaves bytes empty.
        SentEvent e{*ev, {}};
        if (snd_seq_ev_is_variable(ev) && ev->data.ext.ptr)
            e.bytes.assign(static_cast<const unsigned char*>(ev->data.ext.ptr),
                           static_cast<const unsigned char*>(ev->data.ext.ptr) + ev->data.ext.len);
        std::lock_guard<std::mutex> g(sentMutex);
        sent.push_back(std::move(e));
#endif
    } else {
        std::lock_guard<std::mutex> g(seq->m);
        // The queue to control is named in the event's data, not in its own queue field, which is
        // for scheduling.
        const auto it = seq->queues.find(ev->data.queue.queue);
        if (it == seq->queues.end())
            return -EINVAL;
        Queue& q = it->second;
        switch (ev->type) {
        case SND_SEQ_EVENT_START:
            // A start rewinds, also on a running queue; only a continue keeps the position.
            q.ticksBeforeStart = 0;
            q.start();
            break;
        case SND_SEQ_EVENT_CONTINUE:
            // A queue that runs already must not be started again: that would reset its start time
            // and lose the ticks run so far.
            if (!q.running)
                q.start();
            break;
        case SND_SEQ_EVENT_STOP:
            if (q.running)
                q.stop();
            break;
        case SND_SEQ_EVENT_TEMPO:
            // The value becomes a divisor, so zero and negative ones are ignored. A valid one is
            // taken as in snd_seq_set_queue_tempo: keep the ticks so far, then change the rate.
            if (ev->data.queue.param.value > 0) {
                const bool running = q.running;
                q.stop();
                q.tempo = unsigned(ev->data.queue.param.value);
                if (running)
                    q.start();
            }
            break;
        case SND_SEQ_EVENT_SETPOS_TICK: {
            const bool running = q.running;
            // Cleared directly instead of through stop(), as the old position is replaced anyway.
            // A running queue then counts on from the new tick.
            q.running = false;
            q.ticksBeforeStart = ev->data.queue.param.time.tick;
            if (running)
                q.start();
            break;
        }
        default:
            break;
        }
    }
    // A positive size means success here; snd_seq_event_output turns it into 0.
    return int(sizeof(snd_seq_event_t));
}

#if defined(MODLET_STAND_IN_OWN_BACK_END)
// The events sent so far, oldest first, each variable-length event
// pointing at its own copy of the bytes; valid until the next call.
size_t modletStandInSentEvents(const snd_seq_event_t** events)
{
    std::lock_guard<std::mutex> g(sentMutex);
    sentCopies.clear();
    for (SentEvent& e : sent) {
        sentCopies.push_back(e.event);
        // The pointer copied with the event is the sender's, so it is replaced by one into the
        // record. Those bytes belong to the record: forgetting the sent events ends them, too.
        if (snd_seq_ev_is_variable(&e.event))
            sentCopies.back().data.ext.ptr = e.bytes.data();
    }
    *events = sentCopies.data();
    return sentCopies.size();
}

void modletStandInForgetSent()
{
    std::lock_guard<std::mutex> g(sentMutex);
    sent.clear();
}
#endif

int snd_seq_event_output(snd_seq_t* seq, snd_seq_event_t* ev)
{
    const int sent = snd_seq_event_output_direct(seq, ev);
    return sent < 0 ? sent : 0;  // nothing is left in the output buffer
}

int snd_seq_control_queue(snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev)
{
    snd_seq_event_t own;
    // Without an event from the caller one is built here, zeroed first so that no field is left
    // undefined. The queue control macro addresses it to the system timer port, which leads it to
    // the queue in snd_seq_event_output_direct.
    if (!ev) {
        std::memset(&own, 0, sizeof own);
        ev = &own;
        snd_seq_ev_set_direct(ev);
    }
    snd_seq_ev_set_queue_control(ev, type, q, value);
    return snd_seq_event_output(seq, ev);
}

// Nothing is ever buffered in either direction, so draining and dropping succeed at once; only a
// null handle is an error.
int snd_seq_drain_output(snd_seq_t* seq) { return seq ? 0 : -EINVAL; }
int snd_seq_drop_output(snd_seq_t* seq) { return seq ? 0 : -EINVAL; }
int snd_seq_drop_input(snd_seq_t* seq) { return seq ? 0 : -EINVAL; }
int snd_seq_free_event(snd_seq_event_t*) { return 0; }
int snd_seq_event_input_pending(snd_seq_t* seq, int) { return seq ? 0 : -EINVAL; }

int snd_seq_event_input(snd_seq_t* seq, snd_seq_event_t** ev)
{
    if (ev)
        *ev = nullptr;
    // Answers as a non-blocking input with nothing waiting does, with the event pointer cleared,
    // and returns at once whatever mode was asked for at the open.
    return seq ? -EAGAIN : -EINVAL;
}

size_t snd_seq_remove_events_sizeof() { return sizeof(_snd_seq_remove_events); }
// The conditions are not kept: with no event ever pending there is nothing to pick from.
void snd_seq_remove_events_set_channel(snd_seq_remove_events_t*, int) {}
void snd_seq_remove_events_set_condition(snd_seq_remove_events_t*, unsigned int) {}
void snd_seq_remove_events_set_queue(snd_seq_remove_events_t*, int) {}
void snd_seq_remove_events_set_tag(snd_seq_remove_events_t*, int) {}
void snd_seq_remove_events_set_time(snd_seq_remove_events_t*, const snd_seq_timestamp_t*) {}
int snd_seq_remove_events(snd_seq_t* seq, snd_seq_remove_events_t*) { return seq ? 0 : -EINVAL; }

// Connections to a port of ours from another port.
int snd_seq_connect_from(snd_seq_t* seq, int myport, int srcClient, int srcPort)
{
    if (!seq)
        return -EINVAL;
    snd_seq_port_subscribe_t sub = subscriptionTo(seq, myport, srcClient, srcPort);
    return snd_seq_subscribe_port(seq, &sub);
}

int snd_seq_disconnect_from(snd_seq_t* seq, int myport, int srcClient, int srcPort)
{
    if (!seq)
        return -EINVAL;
    snd_seq_port_subscribe_t sub = subscriptionTo(seq, myport, srcClient, srcPort);
    return snd_seq_unsubscribe_port(seq, &sub);
}

// The name is not kept; such a queue is the same as any other.
int snd_seq_alloc_named_queue(snd_seq_t* seq, const char*) { return snd_seq_alloc_queue(seq); }

void snd_seq_port_info_set_name(snd_seq_port_info_t* info, const char* name) { info->name = name ? name : ""; }

#if defined(MODLET_STAND_IN_OWN_BACK_END)
// The MIDI byte decoder: no event ever arrives to be decoded.
struct snd_midi_event {
    size_t size = 0;
};

int snd_midi_event_new(size_t size, snd_midi_event_t** dev)
{
    if (!dev)
        return -EINVAL;
    *dev = new snd_midi_event{size};
    return 0;
}

void snd_midi_event_free(snd_midi_event_t* dev) { delete dev; }
void snd_midi_event_no_status(snd_midi_event_t*, int) {}
void snd_midi_event_reset_decode(snd_midi_event_t*) {}

int snd_midi_event_resize_buffer(snd_midi_event_t* dev, size_t size)
{
    if (!dev)
        return -EINVAL;
    dev->size = size;
    return 0;
}

// Whatever it is given, it reports that there are no MIDI bytes for it.
long snd_midi_event_decode(snd_midi_event_t*, unsigned char*, long, const snd_seq_event_t*) { return -ENOENT; }
#endif

// One descriptor that never becomes readable: no event ever arrives.
int snd_seq_poll_descriptors_count(snd_seq_t* seq, short events)
{
    // The same condition as in snd_seq_poll_descriptors below, so a caller that sizes its array by
    // this count gets exactly that many filled.
    return seq && (events & POLLIN) ? 1 : 0;
}

int snd_seq_poll_descriptors(snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
{
    if (!seq || !pfds || space < 1 || !(events & POLLIN))
        return 0;
    // The write end stays open in the handle as well; closed, it would make poll report a hang-up
    // on this one.
    pfds[0].fd = seq->wake[0];
    pfds[0].events = POLLIN;
    pfds[0].revents = 0;
    return 1;
}

}  // extern "C"
