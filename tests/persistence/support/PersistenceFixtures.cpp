#include "persistence/support/PersistenceFixtures.h"

#include "factory/Factory.h"
#include "persistence/XMLSerializer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace taviro::test {

SettingsModule::SettingsModule()
{
    setTypeId("com.taviro.ptest.SettingsModule");
    mutablePortCounts().sampleIn = 1;
    mutablePortCounts().sampleOut = 1;
    mutablePortCounts().midiIn = 1;
    addParameter(new Parameter(this, 0, "Level", ParameterGUIKind::slider, true, 0.5, 0.0, 100.0, 0.1, "", 2,
                               ParameterCurve::linear));
    auto* file = new Parameter(this, 1, "File", std::string(), ParameterGUIKind::fileSelector, true, "",
                               ParameterCurve::linear);
    file->setAttribute(ParameterAttribute::isFilename, "1");
    file->setAttribute(ParameterAttribute::fileOperation, "load");
    addParameter(file);
    addParameter(new Parameter(this, 2, "Switch", false, ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    addParameter(new Parameter(this, 3, "Steps", static_cast<int32_t>(0), ParameterGUIKind::slider, true, "", -10, 10,
                               ParameterCurve::linear));
    addParameter(new Parameter(this, 4, "Label", std::string("text"), ParameterGUIKind::textBox, true, "",
                               ParameterCurve::linear));
}

FailingModule::FailingModule()
{
    setTypeId("com.taviro.ptest.Failing");
    mutablePortCounts().sampleIn = 1;
    mutablePortCounts().sampleOut = 1;
}

OnlineOnlyModule::OnlineOnlyModule()
{
    setTypeId("com.taviro.ptest.OnlineOnly");
    setFlag(ModletFlags::offline, false);
}

FakeClock::FakeClock()
{
    setTypeId("com.taviro.ptest.Clock");
    setFlag(ModletFlags::syncSource, true);
    setOwner(this);
    mutablePortCounts().sampleOut = 1;
}

FakeMIDIDevice::FakeMIDIDevice(int dir) : direction(dir)
{
    setTypeId(dir == 0 ? "com.taviro.ptest.MidiInput_1" : "com.taviro.ptest.MidiOutput_1");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
}

FakeHostDevice::FakeHostDevice(uint32_t audio)
{
    setTypeId("com.taviro.ptest.HostDevice");
    mutablePortCounts().sampleIn = audio;
    mutablePortCounts().sampleOut = audio;
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
}

FakeDSPAdapter::FakeDSPAdapter(ModletContext* context, ModletGroup* group, const DSPInfo& s, bool resampling,
                               double multiplier)
    : group_(group),
      info_(std::make_unique<DSPInfo>(static_cast<int>(s.sampleRateInt), static_cast<int>(s.blockSize),
                                      static_cast<int>(s.fftSize), static_cast<int>(s.fftOverlap),
                                      s.fftHigherPrecision, false)),
      resampling_(resampling),
      multiplier_(multiplier)
{
    setContext(context);
    setTypeId("com.taviro.DSPAdapter");
    PortCounts c;
    for (const ChannelInfo& p : group->getChannels(0)) {
        if (p.kind == ChannelKind::sample)
            ++c.sampleIn;
        else if (p.kind == ChannelKind::midi)
            ++c.midiIn;
    }
    for (const ChannelInfo& p : group->getChannels(1)) {
        if (p.kind == ChannelKind::sample)
            ++c.sampleOut;
        else if (p.kind == ChannelKind::midi)
            ++c.midiOut;
    }
    setPortCounts(c);
    group->adapterMark = true;
    group->adapterName = uniqueName();
}

FakeDSPAdapter::~FakeDSPAdapter() { delete group_; }

ModletGroup* FakeDSPAdapter::releaseGroup()
{
    ModletGroup* g = group_;
    group_ = nullptr;
    if (g) {
        g->adapterMark = false;
        g->adapterName.clear();
    }
    return g;
}

void registerPersistenceTestModules()
{
    registerTestModules();
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::string p = "com.taviro.ptest.";
    Factory::getInstance()->addFactory(new TestModuleFactory(
        p, {{p + "SettingsModule", [] { return new SettingsModule(); }},
            {p + "MidiInput_1", []() -> Modlet* { return new FakeMIDIDevice(0); }},
            {p + "MidiOutput_1", []() -> Modlet* { return new FakeMIDIDevice(1); }},
            {p + "HostDevice", [] { return new FakeHostDevice(); }},
            {p + "Clock", [] { return new FakeClock(); }},
            {p + "Failing", [] { return new FailingModule(); }},
            {p + "OnlineOnly", [] { return new OnlineOnlyModule(); }}}));
}

Modlet* FakeDevices::newInstanceByDeviceName(ModletContext* context, const std::string& deviceName,
                                             const std::string&, const std::string& uniqueName)
{
    auto it = present.find(deviceName);
    if (it == present.end())
        return nullptr;
    return Factory::getInstance()->newInstance(context, it->second, uniqueName);
}

bool FakeDevices::findMIDIDevice(const std::string& typeId, int& direction)
{
    for (auto& [name, type] : present)
        if (type == typeId) {
            direction = typeId.find("MidiOutput_") != std::string::npos ? 1 : 0;
            return true;
        }
    return false;
}

void FakeDevices::addFeedbackSource(Modlet* source, Modlet* destination)
{
    auto* s = dynamic_cast<FakeMIDIDevice*>(source);
    if (s && std::find(s->destinations.begin(), s->destinations.end(), destination) == s->destinations.end())
        s->destinations.push_back(destination);
}

void FakeDevices::addToFeedbackSources(Modlet* destination, Modlet* source)
{
    auto* d = dynamic_cast<FakeMIDIDevice*>(destination);
    if (d && std::find(d->sources.begin(), d->sources.end(), source) == d->sources.end())
        d->sources.push_back(source);
}

void FakeDevices::removeFeedbackSource(Modlet* source, Modlet* destination)
{
    auto* s = dynamic_cast<FakeMIDIDevice*>(source);
    auto* d = dynamic_cast<FakeMIDIDevice*>(destination);
    if (s)
        s->destinations.erase(std::remove(s->destinations.begin(), s->destinations.end(), destination),
                              s->destinations.end());
    if (d)
        d->sources.erase(std::remove(d->sources.begin(), d->sources.end(), source), d->sources.end());
}

std::vector<int> FakeOSC::getServerIds()
{
    std::vector<int> ids;
    for (auto& [id, s] : servers)
        ids.push_back(id);
    return ids;
}

bool FakeOSC::getServer(int id, std::string& name, std::string& address, unsigned& port)
{
    auto it = servers.find(id);
    if (it == servers.end())
        return false;
    name = it->second.name;
    address = it->second.address;
    port = it->second.port;
    return true;
}

int FakeOSC::addServer(const std::string& name, const std::string& address, unsigned port)
{
    const int id = servers.empty() ? 1 : servers.rbegin()->first + 1;
    servers[id] = Server{name, address, port, {}};
    return id;
}

int FakeMediaPool::load(const std::string& path)
{
    attempts.push_back(path);
    if (!existing.count(path))
        return 3;
    if (std::find(files.begin(), files.end(), path) != files.end())
        return 2;
    files.push_back(path);
    return 1;
}

bool RecordingDialogs::chooseFile(const std::string& message, const std::string&, const std::string&,
                                  std::string& chosen)
{
    fileRequests.push_back(message);
    if (fileAnswers.empty())
        return false;
    chosen = fileAnswers.front();
    fileAnswers.erase(fileAnswers.begin());
    return true;
}

FakeServices::FakeServices()
{
    registerPersistenceTestModules();
    layoutServices::setDevices(&devices);
    layoutServices::setOSCClient(&osc);
    layoutServices::setMediaPool(&media);
    layoutServices::setUserDialogs(&dialogs);
    layoutServices::setDSPAdapterMaker(&adapters);
    services::setModuleWindowFactory(&windows);
}

FakeServices::~FakeServices()
{
    layoutServices::setDevices(nullptr);
    layoutServices::setOSCClient(nullptr);
    layoutServices::setMediaPool(nullptr);
    layoutServices::setUserDialogs(nullptr);
    layoutServices::setDSPAdapterMaker(nullptr);
    services::setModuleWindowFactory(nullptr);
}

namespace {

std::string scratchFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/modlet-persistence-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

int runTool(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output)
            output->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string writeScratch(const std::string& document)
{
    static int counter = 0;
    const std::string path = scratchFolder() + "/doc" + std::to_string(getpid()) + "_" + std::to_string(++counter) + ".xml";
    std::ofstream(path, std::ios::binary) << document;
    return path;
}

}  // namespace

std::string temporaryPath(const std::string& name) { return scratchFolder() + "/" + name; }

int xmllint(const std::string& document)
{
    const std::string path = writeScratch(document);
    return runTool("xmllint --noout '" + path + "' 2>&1", nullptr);
}

std::string xmllintXPath(const std::string& document, const std::string& xpath)
{
    const std::string path = writeScratch(document);
    std::string out;
    runTool("xmllint --xpath \"" + xpath + "\" '" + path + "' 2>/dev/null", &out);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string golden(const std::string& name, const std::string& actual)
{
    const std::string path = std::string(MODLET_TEST_DATA_DIR) + "/" + name;
    if (std::getenv("MODLET_REGENERATE_GOLDEN"))
        std::ofstream(path, std::ios::binary) << actual;
    return readAll(path);
}

}  // namespace taviro::test
