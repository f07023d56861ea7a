// modlet-layouts: writes the example layouts and the MIDI file they play
// into a source tree's resources/ folder. The layouts are built through the
// module factory in an engine instance and written by the layout writer.
//
//   modlet-layouts SOURCE_DIR
//
// The MIDI-file synth names its file relative to the resources folder
// ("midi/melody.mid"), where the plug-in looks for it from any working
// folder, installed or not.
#include "LayoutBuilder.h"

#include "media/MediaPool.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

using namespace taviro;

namespace {

constexpr const char* midiPath = "resources/midi/melody.mid";

bool write(const char* name, bool (*build)(ModletInstance&))
{
    auto instance = std::make_unique<ModletInstance>();
    instance->init();
    if (!build(*instance)) {
        std::fprintf(stderr, "modlet-layouts: %s could not be built\n", name);
        return false;
    }
    const std::string path = std::string("resources/layouts/") + name;
    // As the document saves: module state goes into custom data first.
    if (!instance->document->saveDocument(path, nullptr, false, false, false, true)) {
        std::fprintf(stderr, "modlet-layouts: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("modlet-layouts: wrote %s\n", path.c_str());
    return true;
}

// Pooled by its whole path inside the resources folder: the layout writer
// names it relative to that folder.
std::string pooledMidiPath() { return (std::filesystem::current_path() / midiPath).lexically_normal().string(); }

bool buildMIDIFileSynth(ModletInstance& instance) { return layouts::buildMIDIFileSynth(instance, pooledMidiPath()); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: modlet-layouts SOURCE_DIR\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::current_path(argv[1], ec);
    if (ec) {
        std::fprintf(stderr, "modlet-layouts: cannot enter %s: %s\n", argv[1], ec.message().c_str());
        return 3;
    }
    // The engine writes its settings and log into a home of its own here.
    char pattern[] = "/tmp/modlet-layouts-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (!home) {
        std::perror("modlet-layouts: mkdtemp");
        return 3;
    }
    setenv("XDG_DATA_HOME", home, 1);
    setenv("XDG_CONFIG_HOME", home, 1);
    setBundleResourcesPath((std::filesystem::current_path() / "resources").string());
    MediaPool::getInstance()->buildFileTypes();

    std::filesystem::create_directories("resources/midi", ec);
    const std::vector<uint8_t> midi = layouts::melodyFile(layouts::melodyNotes(), layouts::melodyTempo);
    std::ofstream out(midiPath, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(midi.data()), static_cast<std::streamsize>(midi.size())) ||
        (out.close(), out.fail())) {
        std::fprintf(stderr, "modlet-layouts: cannot write %s\n", midiPath);
        return 5;
    }
    // The media pool is the process's: the layouts without media come first.
    const bool ok = write("synth.modlet", layouts::buildSynth) && write("effect.modlet", layouts::buildEffect) &&
                    write("midiFileSynth.modlet", buildMIDIFileSynth);
    if (MediaPool* pool = MediaPool::getInstance())
        pool->unload(pooledMidiPath());
    std::filesystem::remove_all(home, ec);
    return ok ? 0 : 1;
}
