// Random sequences of edit commands on one layout: undoing all of them
// gives back the layout as it was serialised before the first, redoing all
// of them the layout as it was after the last.
#include "persistence/commands/AddModletCommand.h"
#include "persistence/commands/BoxCommands.h"
#include "persistence/commands/ContainerCommands.h"
#include "persistence/commands/GroupCommands.h"
#include "persistence/commands/Headless.h"
#include "persistence/commands/LinkCommands.h"
#include "persistence/commands/ReplaceModletCommand.h"
#include "persistence/commands/SelectionCommands.h"
#include "persistence/support/LayoutBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

using namespace taviro;
using namespace taviro::test;

namespace {

// A group's link list keeps the order in which links were made, and undo
// makes again what it removed at the end of that list: the comparison sorts
// each run of Link and ParameterLink lines.
std::string canonical(const std::string& document)
{
    std::vector<std::string> lines;
    std::istringstream in(document);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    auto linkLine = [](const std::string& l) {
        const size_t start = l.find_first_not_of('\t');
        return start != std::string::npos &&
               (l.compare(start, 6, "<Link ") == 0 || l.compare(start, 15, "<ParameterLink ") == 0);
    };
    for (size_t i = 0; i < lines.size();) {
        size_t j = i;
        while (j < lines.size() && linkLine(lines[j]))
            ++j;
        std::sort(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(j));
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

struct World {
    FakeServices services;
    LayoutContext context;
    OwnedRoot root{addGroup(context, nullptr, "PropRoot", 0, 0)};
    HeadlessEditHost host{&context};
    std::mt19937 random;
    std::vector<std::string> steps;

    explicit World(unsigned seed) : random(seed)
    {
        Modlet* src = addModule(context, root.group, "com.taviro.test.ConstantSource", "PSrc");
        Modlet* gain = addModule(context, root.group, "com.taviro.test.GainSum", "PGain");
        addModule(context, root.group, "com.taviro.test.PassThrough", "PPass");
        Modlet* settings = addModule(context, root.group, "com.taviro.ptest.SettingsModule", "PSet");
        addModule(context, root.group, "com.taviro.test.MIDISource", "PMidi");
        ModletGroup* voice = addGroup(context, root.group, "PVoice", 0, 2, 1, 0);
        addModule(context, voice, "com.taviro.test.NoteVoice", "PNote");
        link(voice, "PVoice", 0, "PNote", 0);
        link(voice, "PNote", 0, "PVoice", 0);
        link(voice, "PNote", 1, "PVoice", 1);
        ModletGroup* fx = addGroup(context, root.group, "PFx", 1, 1);
        addModule(context, fx, "com.taviro.test.PassThrough", "PInner");
        link(fx, "PFx", 0, "PInner", 0);
        link(fx, "PInner", 0, "PFx", 0);
        link(root.group, "PSrc", 0, "PGain", 0);
        link(root.group, "PGain", 0, "PFx", 0);
        link(root.group, "PFx", 0, "PPass", 0);
        link(root.group, "PMidi", 0, "PVoice", 0);
        link(root.group, "PVoice", 0, "PGain", 0);
        linkParameters(gain, 0, settings, 0);
        // Values other than the defaults, so that rebuilt modules have
        // something to keep.
        float x = 0;
        for (auto& [n, m] : root->getChildren()) {
            setBox(m, x, x / 2);
            x += 120;
            if (Parameter* p = m->getParameter(0))
                if (p->getType() == ParameterType::number)
                    m->setParameter(p, static_cast<double>(pick(100)) / 50.0);
        }
        (void)src;
        host.canvas->showGroup(root.group);
    }

    std::string layout()
    {
        root->saveCustomData();
        XMLSerializer s;
        std::ostringstream out;
        s.save(root.group, out, nullptr, false);
        return out.str();
    }

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    std::vector<std::string> children(bool groupsOnly = false)
    {
        std::vector<std::string> out;
        for (auto& [n, m] : root->getChildren())
            if (!groupsOnly || dynamic_cast<ModletGroup*>(m))
                out.push_back(n);
        return out;
    }

    std::vector<std::string> someChildren()
    {
        std::vector<std::string> all = children(), out;
        if (all.empty())
            return {"PNone"};  // names nothing: the command changes nothing
        const size_t n = 1 + pick(std::min<size_t>(2, all.size()));
        std::shuffle(all.begin(), all.end(), random);
        out.assign(all.begin(), all.begin() + static_cast<long>(n));
        return out;
    }

    std::vector<CanvasObject*> select(const std::vector<std::string>& names)
    {
        host.canvas->select(names);
        return host.canvas->collectSelected();
    }

    bool submit(UndoableCommand* command, const std::string& what)
    {
        const bool ok = host.processor.Submit(command);
        if (ok)
            steps.push_back(what);
        return ok;
    }

    // One random edit; false when it did not apply.
    bool step()
    {
        ModletGroup* g = root.group;
        switch (pick(12)) {
        case 0: {
            static const char* types[] = {"com.taviro.test.GainSum", "com.taviro.test.PassThrough",
                                          "com.taviro.ptest.SettingsModule", "com.taviro.test.MIDISink"};
            Modlet* m = Factory::getInstance()->newInstance(&context, types[pick(4)], "");
            setBox(m, static_cast<float>(pick(500)), static_cast<float>(pick(500)));
            return submit(new AddModletCommand(g, m, &host), "add " + m->uniqueName());
        }
        case 1: {
            std::vector<std::string> names = children();
            for (int tries = 0; tries < 20 && names.size() >= 2; ++tries) {
                Modlet* a = g->getModlet(names[pick(names.size())]);
                Modlet* b = g->getModlet(names[pick(names.size())]);
                if (a == b || a->getChannels(1).empty() || b->getChannels(0).empty())
                    continue;
                const uint32_t out = static_cast<uint32_t>(pick(a->getChannels(1).size()));
                const uint32_t in = static_cast<uint32_t>(pick(b->getChannels(0).size()));
                if (a->getChannels(1)[out].kind != b->getChannels(0)[in].kind)
                    continue;
                const ModletLink l{a->uniqueName(), out, b->uniqueName(), in};
                if (hasLink(g, l.producerId, out, l.listenerId, in))
                    continue;
                return submit(new LinkModletsBundleCommand(g, {l}, &host), "link " + l.producerId + ">" + l.listenerId);
            }
            return false;
        }
        case 2: {
            if (g->getLinks().empty())
                return false;
            const ModletLink l = g->getLinks()[pick(g->getLinks().size())];
            return submit(new UnlinkModletsBundleCommand(g, {l}, &host), "unlink " + l.producerId + ">" + l.listenerId);
        }
        case 3: {
            const std::vector<std::string> names = someChildren();
            const int32_t mode = pick(2) ? CutSelectionCommand::cut : CutSelectionCommand::remove;
            return submit(new CutSelectionCommand(g, select(names), &host, mode, "Cut Selection"), "cut " + names[0]);
        }
        case 4: {
            const std::vector<std::string> names = someChildren();
            if (!submit(new CutSelectionCommand(g, select(names), &host, CutSelectionCommand::copy, "Copy Selection"),
                        "copy " + names[0]))
                return false;
            host.canvas->pasteCounter = 1 + static_cast<int>(pick(3));
            return submit(new PasteSelectionCommand(g, &host), "paste");
        }
        case 5: {
            std::vector<std::string> names;
            for (const std::string& n : someChildren())
                if (!dynamic_cast<PolyphonicModlet*>(g->getModlet(n)))
                    names.push_back(n);
            if (names.empty())
                return false;
            GroupProperties answers;
            answers.name = "G" + std::to_string(pick(100));
            answers.counts[0] = static_cast<int32_t>(pick(2));
            answers.counts[4] = static_cast<int32_t>(pick(2));
            host.dialogs.groupAnswers = {answers};
            return submit(GroupSelectionCommand::fromSelection(&host, g, select(names), 50, 60), "group " + names[0]);
        }
        case 6: {
            static const char* types[] = {"com.taviro.test.GainSum", "com.taviro.test.PassThrough",
                                          "com.taviro.test.ConstantSource", "com.taviro.ptest.SettingsModule"};
            const std::vector<std::string> names = children();
            if (names.empty())
                return false;
            Modlet* m = g->getModlet(names[pick(names.size())]);
            std::string type = types[pick(4)];
            if (dynamic_cast<ModletGroup*>(m) && pick(2))
                type = m->getTypeId();  // re-initialise the modules inside
            return submit(new ReplaceModletCommand(g, m, type, &host), "replace " + m->uniqueName() + " " + type);
        }
        case 7: {
            for (const std::string& n : children()) {
                auto* poly = dynamic_cast<PolyphonicModlet*>(g->getModlet(n));
                if (poly) {
                    if (pick(2))
                        return submit(new UnPolyphonizeCommand(&host, g, poly), "unpolyphonize " + n);
                    return submit(new EditPolyphonyCommand(&host, poly, 1 + pick(3), static_cast<int32_t>(pick(4)),
                                                           static_cast<int32_t>(pick(5)), pick(2) == 1),
                                  "edit polyphony " + n);
                }
            }
            for (const std::string& n : children(true)) {
                auto* group = dynamic_cast<ModletGroup*>(g->getModlet(n));
                if (group->portCounts().midiIn == 1 && group->portCounts().sampleOut >= 2)
                    return submit(new PolyphonizeCommand(&host, g, group, 1 + pick(2), 2, 1, false), "polyphonize " + n);
            }
            return false;
        }
        case 8: {
            for (const std::string& n : children())
                if (asDSPAdapter(g->getModlet(n)) && pick(2)) {
                    DSPAdapterInterface* a = asDSPAdapter(g->getModlet(n));
                    return submit(new DSPUnAdaptCommand(g, g->getModlet(n), &host, a->isResampling(),
                                                        a->getSampleRateMultiplier()),
                                  "unadapt " + n);
                }
            const std::vector<std::string> groups = children(true);
            if (groups.empty())
                return false;
            auto* group = dynamic_cast<ModletGroup*>(g->getModlet(groups[pick(groups.size())]));
            const bool resampling = pick(2) == 1;
            return submit(new DSPAdaptCommand(g, group, &host, resampling, resampling ? 2.0 : 1.0),
                          "adapt " + group->uniqueName());
        }
        case 9: {
            const std::vector<std::string> groups = children(true);
            if (groups.empty())
                return false;
            auto* group = dynamic_cast<ModletGroup*>(g->getModlet(groups[pick(groups.size())]));
            GroupProperties answers;
            answers.name = "E" + std::to_string(pick(100));
            answers.author = "author";
            answers.displayPath = "A\tB";
            answers.versionMajor = static_cast<uint16_t>(pick(5));
            answers.versionMinor = static_cast<uint16_t>(pick(5));
            for (int& c : answers.counts)
                c = static_cast<int32_t>(pick(3));
            host.dialogs.groupAnswers = {answers};
            return submit(new EditGroupCommand(group, &host), "edit group " + group->uniqueName());
        }
        case 10: {
            const std::vector<std::string> names = someChildren();
            return submit(new AlignCommand(select(names), &host, static_cast<int32_t>(pick(8))), "align");
        }
        default: {
            const std::vector<std::string> names = someChildren();
            if (pick(2))
                return submit(new ResetColourCommand(select(names), &host), "reset colour");
            const BoxColour c{static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)),
                              static_cast<uint8_t>(pick(256)), 255};
            return submit(new ChangeColourCommand(&host, c, names), "colour");
        }
        }
    }
};

}  // namespace

class CommandSequences : public ::testing::TestWithParam<unsigned> {};

TEST_P(CommandSequences, UndoingEverythingRestoresTheLayoutAndRedoingReproducesIt)
{
    World world(GetParam());
    const std::string start = world.layout();
    for (int i = 0; i < 80; ++i)
        world.step();
    SCOPED_TRACE(::testing::PrintToString(world.steps));
    const std::string finish = world.layout();
    EXPECT_EQ(xmllint(finish), 0);
    ASSERT_GT(world.host.processor.size(), 20u);

    size_t undone = 0;
    while (world.host.processor.CanUndo()) {
        ASSERT_TRUE(world.host.processor.Undo()) << "undo " << undone << " of " << world.host.processor.size();
        ++undone;
    }
    EXPECT_EQ(canonical(world.layout()), canonical(start));
    while (world.host.processor.CanRedo())
        ASSERT_TRUE(world.host.processor.Redo());
    EXPECT_EQ(canonical(world.layout()), canonical(finish));
}

INSTANTIATE_TEST_SUITE_P(Seeds, CommandSequences, ::testing::Range(1u, 25u));
