/*
 * Gives the plug-in tests their surroundings: a throwaway home folder, layout texts, state chunks
 * packed and unpacked with zlib, and two ways of driving audio. render and renderHeard feed a
 * loaded plug-in library, while runHostBlocks drives an in-process ModletInstance through a
 * SlaveAdapter and a HostBlockRouter. renderHeard and runHostBlocks both pass the latency after
 * each block to Compensation, whose running count of frames to leave out lines the output up with
 * the input. ScriptedHost answers a plug-in's callbacks and records what it is told. The home
 * folder is set up during static initialisation, so that the environment points at it before
 * folders are looked up.
 */
#include "PluginTestSupport.h"

#include "core/ModletGroup.h"
#include "plugin/engine/HostBlockRouter.h"
#include "plugin/engine/HostTransport.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/PluginDevice.h"
#include "plugin/engine/SlaveAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace taviro::test {
namespace {

// Every test program gets its own home: user folders, settings and the
// log never touch the real ones.
struct PrivateHome {
    std::string dir;
    PrivateHome()
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/modlet-plugin-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        dir = made ? made : "/tmp";
        setenv("HOME", dir.c_str(), 1);
        // The XDG variables take precedence over HOME where they are set, so redirecting HOME
        // alone would leave a developer's own settings in reach. The subfolders are only named
        // here, not created.
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    }
    ~PrivateHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

PrivateHome& home()
{
    // A function-local static is built on the first call, so tempDir() works even from another
    // file's static initialiser, whatever order those run in.
    static PrivateHome h;
    return h;
}

// The comma expression calls home() for its side effect, the changed environment, and then yields
// true. The constant exists to make that happen without a test asking for it.
const bool homeReady = (home(), true);

}  // namespace

std::string tempDir() { return home().dir; }
std::string pluginPath(const std::string& build) { return std::string(MODLET_PLUGIN_DIR) + "/" + build + ".so"; }
std::string sourceDir() { return MODLET_SOURCE_DIR; }

// A file that cannot be opened leaves the stream failed, its iterator equals the end iterator at
// once, and the result is an empty string. Binary mode keeps the bytes as they are, which matters
// for anything that is not plain text.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t pluginErrorLines(const std::string& containing) { return pluginLogLines("E:", containing); }

size_t pluginLogLines(const std::string& kind, const std::string& containing)
{
    // Every test of this program running at the same time shares the data
    // folder, and one taking a log over truncates it: only the logs this
    // process holds open count.
    namespace fs = std::filesystem;
    size_t n = 0;
    std::error_code ec;
    // Each entry of this Linux folder is a symbolic link from one of the process's open
    // descriptors to its file, which is how the logs held open here are told from those of other
    // processes.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        // A descriptor can be gone between the listing and this read. The error code turns that
        // into a skipped entry instead of an exception.
        const fs::path file = fs::read_symlink(fd.path(), ec);
        if (ec || file.filename().string().rfind("zidezevezuruVST", 0) != 0 || file.extension() != ".log")
            continue;
        std::istringstream lines(readText(file.string()));
        // rfind with position 0 is a prefix test, so the kind must start the line while the other
        // text may stand anywhere in it. An empty text therefore counts every line of that kind.
        for (std::string line; std::getline(lines, line);)
            n += line.rfind(kind, 0) == 0 && line.find(containing) != std::string::npos;
    }
    return n;
}

// Returns the last count read, whether or not it rose above the threshold, so the caller still has
// to compare it. The log is read before the clock is checked, which gives at least one reading
// even with a limit of 0.
size_t pluginErrorLines(const std::string& containing, size_t above, int limitMs)
{
    size_t n = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while ((n = pluginErrorLines(containing)) <= above && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return n;
}

std::vector<uint8_t> layoutChunk(const std::string& text)
{
    // compressBound gives the worst case, which sizes the buffer. compress then overwrites the
    // variable with the length it really produced, and the resize below uses that to cut off the
    // unused tail.
    uLongf bound = compressBound(static_cast<uLong>(text.size()));
    std::vector<uint8_t> c(bound + 8);
    compress(c.data() + 8, &bound, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()));
    const uint32_t magic = ModletDocument::chunkMagic;
    const int32_t n = static_cast<int32_t>(text.size());
    // The header is copied in the machine's own byte order: the magic in bytes 0 to 3, the
    // uncompressed length in bytes 4 to 7. chunkLayout needs that length to size its output.
    std::memcpy(c.data(), &magic, 4);
    std::memcpy(c.data() + 4, &n, 4);
    c.resize(bound + 8);
    return c;
}

// The reverse of layoutChunk. It takes the length from bytes 4 to 7 and inflates everything from
// byte 8 on; the magic is not looked at. Null data, a chunk with nothing behind its header, a
// length of zero or less, and data zlib rejects all give an empty string.
std::string chunkLayout(const void* data, size_t size)
{
    if (!data || size <= 8)
        return {};
    int32_t length = 0;
    std::memcpy(&length, static_cast<const char*>(data) + 4, 4);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    // On entry this is the room available, on return the bytes written. A stream that inflates to
    // more than the header announced fails instead of overrunning the text, and one that inflates
    // to less is trimmed below.
    uLongf produced = static_cast<uLongf>(length);
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &produced, static_cast<const Bytef*>(data) + 8,
                   static_cast<uLong>(size - 8)) != Z_OK)
        return {};
    text.resize(produced);
    return text;
}

// The count must be at least 1, because the links name Gain0 and the last gain whatever the count
// is.
std::string gainChainLayout(int count)
{
    const char* ports = R"(numSampleIn="2" numSampleOut="2" numMidiIn="0" numMidiOut="0" numFreqIn="0" )"
                        R"(numFreqOut="0" numMagIn="0" numMagOut="0")";
    std::string t = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<BoardLayout scaleFactor=\"-1\">\n"
                    "<ModletGroup id=\"DefaultLayout\" displayName=\"Chain\" zoom=\"1\" processingMode=\"process\" "
                    "version=\"1.0\">\n<Geometry x=\"-1\" y=\"-1\" w=\"0\" h=\"0\"/>\n"
                    "<Modlet id=\"HostIO\" type=\"SlaveDuplex_0\" displayName=\"Host I/O\" processingMode=\"process\">"
                    "<Geometry x=\"0\" y=\"0\" w=\"120\" h=\"60\"/><ChannelConfig numSampleIn=\"2\" numSampleOut=\"2\" "
                    "numMidiIn=\"1\" numMidiOut=\"1\" numFreqIn=\"0\" numFreqOut=\"0\" numMagIn=\"0\" numMagOut=\"0\"/>"
                    "</Modlet>\n"
                    "<Modlet id=\"Monitor\" type=\"com.taviro.AudioMonitor\" displayName=\"Monitor\" "
                    "processingMode=\"process\"><ChannelConfig numSampleIn=\"1\" numSampleOut=\"0\" numMidiIn=\"0\" "
                    "numMidiOut=\"0\" numFreqIn=\"0\" numFreqOut=\"0\" numMagIn=\"0\" numMagOut=\"0\"/></Modlet>\n";
    // The gains are laid out in rows of 20, so a long chain stays within a bounded width. Gain 23,
    // for example, lands at x = 140 * 3 = 420 and y = 80 * 1 = 80.
    for (int i = 0; i < count; ++i)
        t += "<Modlet id=\"Gain" + std::to_string(i) + "\" type=\"com.taviro.Gain\" displayName=\"Gain " +
             std::to_string(i) + "\" processingMode=\"process\"><Geometry x=\"" + std::to_string(140 * (i % 20)) +
             "\" y=\"" + std::to_string(80 * (i / 20)) + "\" w=\"120\" h=\"60\"/><ChannelConfig " + ports +
             "/></Modlet>\n";
    auto link = [&](const std::string& from, int fc, const std::string& to, int tc) {
        t += "<Link producerId=\"" + from + "\" producerChannel=\"" + std::to_string(fc) + "\" listenerId=\"" + to +
             "\" listenerChannel=\"" + std::to_string(tc) + "\"/>\n";
    };
    link("HostIO", 0, "Monitor", 0);
    // Each channel runs its own path through the same modules: with a count of 2 that is HostIO,
    // Gain0, Gain1 and back to HostIO, three links per channel.
    for (int c = 0; c < 2; ++c) {
        link("HostIO", c, "Gain0", c);
        for (int i = 1; i < count; ++i)
            link("Gain" + std::to_string(i - 1), c, "Gain" + std::to_string(i), c);
        link("Gain" + std::to_string(count - 1), c, "HostIO", c);
    }
    t += "</ModletGroup>\n</BoardLayout>\n";
    return t;
}

// A layout that passes the host's audio and MIDI straight through.
const char thruLayout[] = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<BoardLayout scaleFactor="-1">
	<ModletGroup id="Thru" displayName="Thru" zoom="1" processingMode="process" version="1.0">
		<Geometry x="-1" y="-1" w="0" h="0"/>
		<Modlet id="HostIO" type="SlaveDuplex_0" displayName="Host I/O" processingMode="process">
			<ChannelConfig numSampleIn="2" numSampleOut="2" numMidiIn="1" numMidiOut="1" numFreqIn="0" numFreqOut="0" numMagIn="0" numMagOut="0"/>
		</Modlet>
		<Link producerId="HostIO" producerChannel="0" listenerId="HostIO" listenerChannel="0"/>
		<Link producerId="HostIO" producerChannel="1" listenerId="HostIO" listenerChannel="1"/>
		<Link producerId="HostIO" producerChannel="2" listenerId="HostIO" listenerChannel="2"/>
	</ModletGroup>
</BoardLayout>
)";

double hostParameterInState(vst2::HostedPlugin& plugin, int index)
{
    void* data = nullptr;
    // The plug-in sets the pointer to its own chunk and returns the size. The layout is decoded
    // into a string straight away, so nothing below depends on how long that chunk stays valid.
    const intptr_t size = plugin.dispatch(vst2::EffectOpcode::getChunk, 0, 0, &data);
    const std::string text = size > 0 ? chunkLayout(data, static_cast<size_t>(size)) : std::string();
    // The host device's own parameters, before the next module.
    const size_t device = text.find("type=\"SlaveDuplex_0\"");
    // Parameter ids repeat from module to module, so a match beyond this closing tag belongs to
    // another module and counts as not found.
    const size_t end = text.find("</Modlet>", device);
    // The closing quote is part of the search text, so that looking for parameter 1 does not stop
    // at parameter 12.
    const std::string tag = "<Parameter id=\"" + std::to_string(index) + "\"";
    const size_t at = device == std::string::npos ? device : text.find(tag, device);
    if (at == std::string::npos || at > end)
        return std::nan("");
    const size_t value = text.find('>', at);
    // strtod stops at the first character that is not part of a number, here the opening bracket
    // of the closing tag, so the value need not be cut out first.
    return value == std::string::npos ? std::nan("") : std::strtod(text.c_str() + value + 1, nullptr);
}

// Two constants feed the oscillator's inputs 0 and 1 with the frequency and the amplitude of 0.5;
// its other two inputs stay unlinked. The oscillator's output goes through the gains one after the
// other to both host outputs.
std::string toneLayout(double hz, int gains)
{
    const char* none = R"(numMidiIn="0" numMidiOut="0" numFreqIn="0" numFreqOut="0" numMagIn="0" numMagOut="0")";
    auto module = [&](const std::string& id, const std::string& type, int in, int out, const std::string& params) {
        return "<Modlet id=\"" + id + "\" type=\"" + type + "\" displayName=\"" + id +
               "\" processingMode=\"process\"><ChannelConfig numSampleIn=\"" + std::to_string(in) +
               "\" numSampleOut=\"" + std::to_string(out) + "\" " + none + "/>" + params + "</Modlet>\n";
    };
    auto value = [](int id, const std::string& v) {
        return "<Parameter id=\"" + std::to_string(id) + "\">" + v + "</Parameter>";
    };
    std::string t = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<BoardLayout scaleFactor=\"-1\">\n"
                    "<ModletGroup id=\"DefaultLayout\" displayName=\"Tone\" zoom=\"1\" processingMode=\"process\" "
                    "version=\"1.0\">\n"
                    "<Modlet id=\"HostIO\" type=\"SlaveDuplex_0\" displayName=\"Host I/O\" processingMode=\"process\">"
                    "<ChannelConfig numSampleIn=\"2\" numSampleOut=\"2\" numMidiIn=\"1\" numMidiOut=\"1\" numFreqIn=\"0\" "
                    "numFreqOut=\"0\" numMagIn=\"0\" numMagOut=\"0\"/></Modlet>\n";
    char frequency[32];
    // Three decimals are kept, so 440 is written as 440.000 and a finer fraction of a hertz is
    // rounded away.
    std::snprintf(frequency, sizeof frequency, "%.3f", hz);
    t += module("Frequency", "com.taviro.Constant", 0, 1, value(1, frequency));
    t += module("Amplitude", "com.taviro.Constant", 0, 1, value(1, "0.5"));
    t += module("Tone", "com.taviro.Oscillator", 4, 1, value(0, "0"));
    for (int i = 0; i < gains; ++i)
        t += module("Gain" + std::to_string(i), "com.taviro.Gain", 1, 1, "");
    auto link = [&](const std::string& from, int fc, const std::string& to, int tc) {
        t += "<Link producerId=\"" + from + "\" producerChannel=\"" + std::to_string(fc) + "\" listenerId=\"" + to +
             "\" listenerChannel=\"" + std::to_string(tc) + "\"/>\n";
    };
    link("Frequency", 0, "Tone", 0);
    link("Amplitude", 0, "Tone", 1);
    // Names the end of the chain so far. With no gains it is still the oscillator, which then
    // feeds the host outputs directly.
    std::string last = "Tone";
    for (int i = 0; i < gains; ++i) {
        link(last, 0, "Gain" + std::to_string(i), 0);
        last = "Gain" + std::to_string(i);
    }
    link(last, 0, "HostIO", 0);
    link(last, 0, "HostIO", 1);
    t += "</ModletGroup>\n</BoardLayout>\n";
    return t;
}

// Fewer than two rising crossings span no whole period, and the result is 0. Otherwise N crossings
// enclose N - 1 periods: 11 crossings spread over 1000 frames at 44100 give 10 * 44100 / 1000 =
// 441 Hz.
double toneFrequency(const std::vector<float>& samples, double rate)
{
    // Between the first and the last rising crossing, each interpolated to
    // a fraction of a frame.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            // The straight line between the two samples is followed to zero. From -0.25 to 0.75
            // the fraction is -0.25 / -1.0 = 0.25, a quarter of a frame after the earlier sample.
            // The divisor cannot be zero, as the earlier sample is below zero and the later one is
            // not.
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            // A crossing's position is never negative, so a negative value marks that none has
            // been found yet.
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

// The resource path and the client's rate, block size and channel counts are all in place before
// init() runs, and a new setting belongs before that call too. The host is stored as a plain
// pointer and stays the caller's to keep alive.
std::unique_ptr<ModletInstance> makeInstance(int rate, int block, int channels, PluginHostInterface* host)
{
    (void)homeReady;
    setBundleResourcesPath(sourceDir() + "/resources");
    auto inst = std::make_unique<ModletInstance>();
    inst->hostInputs = channels;
    inst->hostOutputs = channels;
    inst->clientSampleRate = rate;
    inst->clientBlockSize.store(block);
    inst->pluginHost = host;
    inst->init();
    return inst;
}

intptr_t ScriptedHost::hostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t, void* ptr, float opt)
{
    using namespace vst2;
    switch (opcode) {
    case HostOpcode::version:
        return version;
    case HostOpcode::getSampleRate:
        return rate;
    case HostOpcode::getBlockSize:
        return maxBlock;
    case HostOpcode::getCurrentProcessLevel:
        return processLevel;
    case HostOpcode::getProductString:
        copyText(static_cast<char*>(ptr), product.c_str(), TextLimit::product - 1);
        return 1;
    case HostOpcode::getVendorString:
        copyText(static_cast<char*>(ptr), vendor.c_str(), TextLimit::vendor - 1);
        return 1;
    case HostOpcode::canDo:
        // Only time info is claimed, and only while sendTime is set, so that this answer agrees
        // with what getTime returns.
        return sendTime && ptr && std::strcmp(static_cast<const char*>(ptr), "sendVstTimeInfo") == 0 ? 1 : 0;
    case HostOpcode::getTime:
        // Hands out the address of the member itself, so what a test writes into it is what the
        // plug-in reads through the pointer. Without sendTime the answer is 0, as from a host that
        // has no transport.
        return sendTime ? reinterpret_cast<intptr_t>(&time) : 0;
    case HostOpcode::processEvents:
        if (ptr) {
            const auto* events = static_cast<const VstEvents*>(ptr);
            // Counts events of every type, recorded or not, so it can exceed the size of
            // midiReceived.
            midiEventsReceived += events->numEvents;
            for (int i = 0; recordMidi && i < events->numEvents; ++i)
                if (events->events[i] && events->events[i]->type == EventType::midi) {
                    const auto* m = reinterpret_cast<const VstMidiEvent*>(events->events[i]);
                    // The data bytes may be signed. Without the cast to uint8_t a note-on status
                    // of 0x90 would be stored as -112 instead of 144.
                    midiReceived.push_back({m->deltaFrames, static_cast<uint8_t>(m->midiData[0]),
                                            static_cast<uint8_t>(m->midiData[1]), static_cast<uint8_t>(m->midiData[2])});
                }
        }
        return 1;
    case HostOpcode::automate:
        automation.push_back({index, opt});
        return 1;
    case HostOpcode::updateDisplay:
        ++displayUpdates;
        return 1;
    case HostOpcode::ioChanged:
        if (effect)
            // The processing may write it meanwhile (an idle on another
            // thread tells it).
            delaysTold.push_back(std::atomic_ref<int32_t>(effect->initialDelay).load());
        return 1;
    default:
        return 0;
    }
}

// The list of blocks must not be empty and each size must be positive: the size is picked modulo
// the list's length, and a block of 0 frames would never move the position on.
std::vector<float> render(vst2::HostedPlugin& plugin, const std::vector<float>& input, const std::vector<int>& blocks,
                          int channel)
{
    vst2::AEffect* e = plugin.effect();
    const int ins = e->numInputs, outs = e->numOutputs;
    // The buffers are allocated once for the largest block, so the channel pointers taken below
    // stay valid for the whole run.
    int maxBlock = 1;
    for (int b : blocks)
        maxBlock = std::max(maxBlock, b);
    std::vector<std::vector<float>> in(static_cast<size_t>(ins), std::vector<float>(static_cast<size_t>(maxBlock)));
    std::vector<std::vector<float>> out(static_cast<size_t>(outs), std::vector<float>(static_cast<size_t>(maxBlock)));
    std::vector<float*> ip, op;
    for (auto& v : in)
        ip.push_back(v.data());
    for (auto& v : out)
        op.push_back(v.data());
    std::vector<float> result;
    size_t pos = 0, k = 0;
    while (pos < input.size()) {
        // The final block is cut to what is left: 1000 frames in blocks of 512 and 256 become 512,
        // 256 and 232.
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(blocks[k++ % blocks.size()]), input.size() - pos));
        for (auto& v : in)
            std::copy(input.begin() + static_cast<long>(pos), input.begin() + static_cast<long>(pos) + n, v.begin());
        // A value far outside normal audio is put in first. Any frame the plug-in fails to write
        // then shows up as 7 in the result, instead of passing for silence or for the previous
        // block's sound.
        for (auto& v : out)
            std::fill(v.begin(), v.end(), 7.0f);
        plugin.processReplacing(ip.data(), op.data(), n);
        result.insert(result.end(), out[static_cast<size_t>(channel)].begin(), out[static_cast<size_t>(channel)].begin() + n);
        pos += static_cast<size_t>(n);
    }
    return result;
}

// Runs until as many frames were heard as went in. Since a latency swallows frames at the start,
// silence is fed after the input to push the rest out.
HeardRun renderHeard(vst2::HostedPlugin& plugin, const std::vector<float>& input, const std::vector<int>& first,
                     const std::vector<int>& then, bool idle, int channel)
{
    vst2::AEffect* e = plugin.effect();
    const std::vector<int>& cycle = then.empty() ? first : then;
    Compensation compensation(e->initialDelay);
    HeardRun run;
    run.heard.reserve(input.size());
    size_t pos = 0, k = 0;
    // A latency the host never hears the end of must not loop for ever.
    for (size_t guard = 0; run.heard.size() < input.size() && guard < 4 * input.size() + 64; ++guard, ++k) {
        // With first holding 64 and then holding 128 and 256, the sizes run 64, 128, 256, 128, 256
        // and so on. The index is shifted by first's length so that the cycle starts at its own
        // first entry.
        const int want = k < first.size() ? first[k] : cycle[(k - first.size()) % cycle.size()];
        const size_t left = pos < input.size() ? input.size() - pos : 0;
        const int n = left > 0 ? static_cast<int>(std::min<size_t>(static_cast<size_t>(want), left)) : want;
        std::vector<float> piece(static_cast<size_t>(n), 0.0f);
        if (left > 0)
            std::copy(input.begin() + static_cast<long>(pos), input.begin() + static_cast<long>(pos) + n, piece.begin());
        // The piece is passed as a single block of its exact size, so render makes one processing
        // call for it.
        const std::vector<float> out = render(plugin, piece, {n}, channel);
        if (idle) {
            // At the host's pace: the plug-in's idle work runs on a timer.
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 / 44100));
            plugin.dispatch(vst2::EffectOpcode::idle);
        }
        if (left > 0)
            run.latencies.push_back(e->initialDelay);
        // The latency is read after the idle call as well, so a change made by idle work counts
        // for the block just rendered.
        const Compensation::Block b = compensation.next(n, e->initialDelay);
        run.heard.insert(run.heard.end(), static_cast<size_t>(b.silence), 0.0f);
        run.heard.insert(run.heard.end(), out.begin() + b.from, out.end());
        pos += static_cast<size_t>(n);
    }
    // Cuts what the last block brought beyond the input's length, or pads with silence when the
    // guard ended the loop early.
    run.heard.resize(input.size());
    return run;
}

// Adds the growth before next() takes frames from the block, so that the same block already loses
// them. next() then sees no difference from the compensated latency and does not add the growth a
// second time.
void Compensation::knowAhead(int latency)
{
    if (latency > compensated_)
        toLeaveOut_ += latency - compensated_;
    compensated_ = latency;
}

// The order carries the rule: a shorter latency is settled before the block's frames are taken, a
// longer one after, so it holds from the following block on. With 512 frames to leave out and
// blocks of 256, the first two blocks are dropped whole (from equals the block's length) and the
// third is heard from its first frame.
Compensation::Block Compensation::next(int frames, int latencyAfter)
{
    Block b;
    if (latencyAfter < compensated_) {
        const int64_t back = compensated_ - latencyAfter;
        // Frames still waiting to be left out are cancelled first, and only the remainder becomes
        // silence. If the latency drops from 512 to 0 with 100 still to leave out, 412 frames of
        // silence are due.
        const int64_t owed = std::min(back, toLeaveOut_);
        toLeaveOut_ -= owed;
        b.silence = back - owed;
    }
    b.from = static_cast<int>(std::min<int64_t>(toLeaveOut_, frames));
    toLeaveOut_ -= b.from;
    if (latencyAfter > compensated_)
        toLeaveOut_ += latencyAfter - compensated_;
    compensated_ = latencyAfter;
    return b;
}

// Although const, this is where a pending request lands. Each call while one waits counts up by
// one, so with after at 0 the first call rebuilds and with after at 2 the third does. The members
// it changes are mutable for that reason.
int InstanceBlockControl::engineBlock() const
{
    if (wanted_ && ++waited_ > after_) {
        const int size = wanted_;
        // Zero means that no request is pending. Clearing it before the rebuild makes one request
        // cause one rebuild.
        wanted_ = 0;
        inst_.clientBlockSize.store(size);
        inst_.resetStaticDSP(static_cast<int>(inst_.getDSPInfo()->sampleRateInt), size, 0, 0, -1);
        ++rebuilds;
    }
    // Read after a possible rebuild, so the caller gets the size the engine has now and not the
    // one it had when asking.
    return inst_.engineBlockSize.load();
}

// A request made while another waits replaces it and starts the wait over.
void InstanceBlockControl::requestEngineBlock(int frames)
{
    ++requests;
    wanted_ = frames;
    waited_ = 0;
}

HostBlockRun runHostBlocks(ModletInstance& inst, int64_t frames, const std::vector<int>& blocks, bool hostPlays,
                           const std::vector<float>& input, bool direct, const std::vector<HostTimedMIDI>& hostMidi,
                           EngineBlockControl* control, const std::function<void(int64_t)>& beforeBlock)
{
    HostBlockRun run;
    PluginDeviceInterface* device = inst.pluginDevice.load();
    int largest = 1;
    // The adapter is told the largest host block up front, and the buffers below are allocated to
    // it as well.
    for (int b : blocks)
        largest = std::max(largest, b);
    const int channels = std::max(1, std::max(inst.hostInputs, inst.hostOutputs));
    const int engine = static_cast<int>(inst.getDSPInfo()->blockSize);
    SlaveAdapter adapter(channels, channels, engine, largest, device);
    // Checked before the loop, which dereferences the device and takes the block number modulo the
    // list's length. The run returned here has empty streams and is marked as refused.
    if (!device || !adapter.ok() || blocks.empty()) {
        run.refused = true;
        return run;
    }
    HostBlockRouter router(adapter, *device, channels, channels, direct, &inst, "test", false, control);
    size_t nextMidi = 0;
    // The total frame count stands for no hand-over. The loop tests for that value, so only the
    // first hand-over is recorded.
    run.handOver = frames;
    run.startLatency = router.latency();
    Compensation compensation(router.latency());
    std::vector<std::vector<float>> in(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(largest)));
    std::vector<std::vector<float>> out(in);
    std::vector<float*> ip, op;
    for (auto& v : in)
        ip.push_back(v.data());
    for (auto& v : out)
        op.push_back(v.data());
    std::vector<HostMIDIEvent> midiIn, midiOut;
    const double rate = inst.getDSPInfo()->sampleRate;
    HostTransportContinuity continuity;
    bool warned = false;
    SyncInfo sync;
    for (int64_t pos = 0, k = 0; pos < frames; ++k) {
        const int n = static_cast<int>(
            std::min<int64_t>(blocks[static_cast<size_t>(k) % blocks.size()], frames - pos));
        if (hostPlays) {
            HostTimeInfo t;
            t.samplePos = static_cast<double>(pos);
            t.sampleRate = rate;
            t.tempo = 120.0;
            // 120 beats per minute are 2 quarter notes per second: at 44100, frame 22050 is at
            // position 1.0. The bar start below rounds down to a multiple of 4, so position 5.5
            // lies in the bar that began at 4.0.
            t.ppqPos = static_cast<double>(pos) * 2.0 / rate;
            t.barStartPos = std::floor(t.ppqPos / 4.0) * 4.0;
            t.timeSigNumerator = t.timeSigDenominator = 4;
            t.flags = HostTimeInfo::transportPlaying | HostTimeInfo::ppqPosValid | HostTimeInfo::tempoValid |
                      HostTimeInfo::barsValid | HostTimeInfo::timeSigValid | (pos == 0 ? HostTimeInfo::transportChanged : 0);
            sync.reset();
            hostTimeToSyncInfo(t, sync, warned);
            continuity.settle(sync, n, rate);
        }
        for (auto& v : in)
            for (int i = 0; i < n; ++i) {
                const size_t at = static_cast<size_t>(pos + i);
                v[static_cast<size_t>(i)] = at < input.size() ? input[at] : 0.0f;
            }
        midiIn.clear();
        // The index moves forward only, so the events must come sorted by frame. An event exactly
        // at the block's end belongs to the next block.
        for (; nextMidi < hostMidi.size() && hostMidi[nextMidi].frame < pos + n; ++nextMidi) {
            HostMIDIEvent e = hostMidi[nextMidi].event;
            // Turns a frame of the run into an offset in this block: frame 700 in a block starting
            // at 512 becomes 188. An event dated before the block is played at its first frame.
            e.deltaFrames = static_cast<int32_t>(std::max<int64_t>(0, hostMidi[nextMidi].frame - pos));
            midiIn.push_back(e);
        }
        midiOut.clear();
        // Called ahead of the latency reading below, so a latency change the callback causes is
        // not taken for a return to direct processing by this block.
        if (beforeBlock)
            beforeBlock(k);
        const int latencyBefore = router.latency();
        const HostBlockRouter::Outcome outcome =
            router.process(ip.data(), op.data(), n, midiIn, sync, hostPlays, rate, midiOut);
        run.refused = outcome.refused || run.refused;
        run.latencies.push_back(router.latency());
        if (router.latency() < latencyBefore)
            run.returns.push_back({pos, latencyBefore});
        if (outcome.handedOver && run.handOver == frames)
            run.handOver = pos;
        run.left.insert(run.left.end(), out[0].begin(), out[0].begin() + n);
        if (channels > 1)
            run.right.insert(run.right.end(), out[1].begin(), out[1].begin() + n);
        for (const HostMIDIEvent& e : midiOut)
            run.midi.push_back({pos + e.deltaFrames, e});

        // The first block may itself shorten the latency, so the smaller of the values before and
        // after it is kept.
        if (pos == 0)
            run.startLatency = std::min(run.startLatency, router.latency());
        // This must come before next(): the silence a hand-over starts with is in this very block,
        // and next() alone would leave it out one block too late.
        if (outcome.handedOver)
            compensation.knowAhead(router.latency());
        const Compensation::Block b = compensation.next(n, router.latency());
        if (b.silence > 0) {
            const int64_t at = static_cast<int64_t>(run.alignedLeft.size());
            // The range is half open, its end being the first frame after the silence, as filledIn
            // expects.
            run.filled.push_back({at, at + b.silence});
            run.alignedLeft.insert(run.alignedLeft.end(), static_cast<size_t>(b.silence), 0.0f);
            if (channels > 1)
                run.alignedRight.insert(run.alignedRight.end(), static_cast<size_t>(b.silence), 0.0f);
        }
        // The aligned position of this block's frame 0, whether or not that frame is heard. It
        // must be taken after the silence went in and before the block's own frames do. With 1000
        // aligned frames and from at 100 the base is 900, and an event at offset 150 lands at
        // 1050, where frame 150 of the audio goes too.
        const int64_t base = static_cast<int64_t>(run.alignedLeft.size()) - b.from;
        for (const HostMIDIEvent& e : midiOut)
            if (e.deltaFrames >= b.from)
                run.alignedMidi.push_back({base + e.deltaFrames, e});
        run.alignedLeft.insert(run.alignedLeft.end(), out[0].begin() + b.from, out[0].begin() + n);
        if (channels > 1)
            run.alignedRight.insert(run.alignedRight.end(), out[1].begin() + b.from, out[1].begin() + n);
        pos += n;
    }
    run.latency = router.latency();
    return run;
}

// A frame equal to a range's end is already the block's own audio and does not count as filled.
bool filledIn(const HostBlockRun& run, int64_t frame)
{
    for (const auto& [from, to] : run.filled)
        if (frame >= from && frame < to)
            return true;
    return false;
}

}  // namespace taviro::test
