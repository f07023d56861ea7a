#pragma once
// The layout reader and writer as the document uses them, and the services
// the engine lends the layout readers, writers and edit commands: DSP
// adapters, the media pool, the OSC client, the device modules and the
// controller sources. GUI thread.
#include <cstddef>
#include <string>
#include <vector>

class TiXmlDocument;

namespace taviro {

class Modlet;
class ModletGroup;
class ModletContext;

// Builds the layout's root group in the context; null when the file cannot
// be read or holds no layout (logged). The caller owns the group. Modules
// whose saved window was shown are appended to shownWindows.
ModletGroup* loadLayoutFile(const std::string& path, ModletContext* context, std::vector<Modlet*>* shownWindows);

// The same from the document's bytes (a host chunk), with no file between.
ModletGroup* loadLayoutText(const std::string& bytes, ModletContext* context, std::vector<Modlet*>* shownWindows);
// The same from a document parsed with parseLatin1Document.
ModletGroup* loadLayoutDocument(const TiXmlDocument& document, ModletContext* context,
                                std::vector<Modlet*>* shownWindows);

// Writes the layout file with the media pool's entries; false on any
// failure (logged). A parameter link is written when both of its modules
// lie anywhere inside root, inside DSP adapters and polyphonic containers
// too; links to modules outside the layout (voice copies, other plug-in
// instances of the process) never are, since a reader would bind the
// restored layout to whatever then carries those names.
bool saveLayoutFile(ModletGroup* root, const std::string& path, ModletContext* context);
// The same document into bytes (a host chunk).
bool saveLayoutText(ModletGroup* root, std::string& bytes, ModletContext* context);

// Installs what the engine offers the layout services (DSP adapters, the
// media pool, the OSC client, the devices, the controller sources) where
// nothing is installed yet, and makes the layout serializer the core's
// selection codec. Idempotent.
void installEngineLayoutServices();

// The largest layout file the chunk code reads or builds. A layout of
// 100,000 modules writes about 100 MiB; a smaller bound would make the
// host's save of such a session fail.
constexpr size_t maxLayoutFileBytes = 512u * 1024 * 1024;

}  // namespace taviro
