// Module classes of other subsystems offered to the built-in factory: each
// of their identifiers is listed and creates a module of its class with the
// row's arguments.
#include "factory/FactoryTestSupport.h"

#include "factory/BasicModletsFactory.h"
#include "factory/BuiltinModuleClasses.h"
#include "osc/modules/OSCCreator.h"
#include "osc/modules/OSCCreator2.h"
#include "osc/modules/OSCExtractor.h"
#include "osc/modules/OSCExtractor2.h"
#include "osc/modules/OSCMIDI.h"
#include "parameters/MIDIAftertouchToParams.h"
#include "parameters/MIDICCToParams.h"
#include "parameters/MIDICPToParam.h"
#include "parameters/MIDIRPNToParams.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace taviro::test {
namespace {

// The class and the argument a module was built with, as one text.
std::string describe(Modlet* m)
{
    auto count = [](const char* name, uint32_t n) { return std::string(name) + "(" + std::to_string(n) + ")"; };
    auto pass = [](const char* name, bool on) { return std::string(name) + (on ? "(true)" : "(false)"); };
    // The more derived classes first.
    if (auto* c = dynamic_cast<OSCCreator2*>(m))
        return count("OSCCreator2", c->valueCount());
    if (auto* c = dynamic_cast<OSCCreator*>(m))
        return count("OSCCreator", c->valueCount());
    if (auto* e = dynamic_cast<OSCExtractor2*>(m))
        return count("OSCExtractor2", e->valueCount());
    if (auto* e = dynamic_cast<OSCExtractor*>(m))
        return count("OSCExtractor", e->valueCount());
    if (dynamic_cast<OSCMIDI*>(m))
        return "OSCMIDI";
    if (auto* p = dynamic_cast<MIDICCToParams*>(m))
        return pass("MIDICCToParams", p->isPassthrough());
    if (auto* p = dynamic_cast<MIDINRPNToParams*>(m))
        return pass("MIDINRPNToParams", p->isPassthrough());
    if (auto* p = dynamic_cast<MIDIRPNToParams*>(m))
        return pass("MIDIRPNToParams", p->isPassthrough());
    if (auto* p = dynamic_cast<MIDIAftertouchToParams*>(m))
        return pass("MIDIAftertouchToParams", p->isPassthrough());
    if (auto* p = dynamic_cast<MIDICPToParam*>(m))
        return pass("MIDICPToParam", p->isPassthrough());
    return "other";
}

TEST(ModuleFamilies, OSCAndMIDIToParameterTypesAreListedAndBuildTheirClass)
{
    const std::pair<const char*, const char*> cases[] = {
        {"com.taviro.OSCExtractor", "OSCExtractor(8)"},
        {"com.taviro.OSCExtractor_1", "OSCExtractor(1)"},
        {"com.taviro.OSCExtractor_2", "OSCExtractor(2)"},
        {"com.taviro.OSCExtractor_4", "OSCExtractor(4)"},
        {"com.taviro.OSCExtractor_16", "OSCExtractor(16)"},
        {"com.taviro.OSCExtractor_32", "OSCExtractor(32)"},
        {"com.taviro.OSCExtractor_64", "OSCExtractor(64)"},
        {"com.taviro.OSCExtractor_128", "OSCExtractor(128)"},
        {"com.taviro.OSCExtractor2", "OSCExtractor2(8)"},
        {"com.taviro.OSCExtractor2_1", "OSCExtractor2(1)"},
        {"com.taviro.OSCExtractor2_2", "OSCExtractor2(2)"},
        {"com.taviro.OSCExtractor2_4", "OSCExtractor2(4)"},
        {"com.taviro.OSCExtractor2_16", "OSCExtractor2(16)"},
        {"com.taviro.OSCExtractor2_32", "OSCExtractor2(32)"},
        {"com.taviro.OSCCreator", "OSCCreator(8)"},
        {"com.taviro.OSCCreator_1", "OSCCreator(1)"},
        {"com.taviro.OSCCreator_2", "OSCCreator(2)"},
        {"com.taviro.OSCCreator_4", "OSCCreator(4)"},
        {"com.taviro.OSCCreator_16", "OSCCreator(16)"},
        {"com.taviro.OSCCreator_32", "OSCCreator(32)"},
        {"com.taviro.OSCCreator_64", "OSCCreator(64)"},
        {"com.taviro.OSCCreator_128", "OSCCreator(128)"},
        {"com.taviro.OSCCreator2", "OSCCreator2(8)"},
        {"com.taviro.OSCCreator2_1", "OSCCreator2(1)"},
        {"com.taviro.OSCCreator2_2", "OSCCreator2(2)"},
        {"com.taviro.OSCCreator2_4", "OSCCreator2(4)"},
        {"com.taviro.OSCCreator2_16", "OSCCreator2(16)"},
        {"com.taviro.OSCCreator2_32", "OSCCreator2(32)"},
        {"com.taviro.OSCMIDI", "OSCMIDI"},
        {"com.taviro.MIDICCToParams", "MIDICCToParams(false)"},
        {"com.taviro.MIDICCToParams1", "MIDICCToParams(true)"},
        {"com.taviro.MIDIRPNToParams", "MIDIRPNToParams(false)"},
        {"com.taviro.MIDIRPNToParams1", "MIDIRPNToParams(true)"},
        {"com.taviro.MIDINRPNToParams", "MIDINRPNToParams(false)"},
        {"com.taviro.MIDINRPNToParams1", "MIDINRPNToParams(true)"},
        {"com.taviro.MIDIAftertouchToParams", "MIDIAftertouchToParams(false)"},
        {"com.taviro.MIDIAftertouchToParams1", "MIDIAftertouchToParams(true)"},
        {"com.taviro.MIDICPToParam", "MIDICPToParam(false)"},
        {"com.taviro.MIDICPToParam1", "MIDICPToParam(true)"},
    };
    FreshRegistry fresh;
    TestContext context;
    LogCapture log;
    BasicModletsFactory factory;
    std::vector<ModletTypeInfo> list;
    factory.getList(list);
    std::set<std::string> listed;
    for (const ModletTypeInfo& t : list)
        listed.insert(t.typeId);
    for (const auto& [typeId, expected] : cases) {
        EXPECT_TRUE(listed.count(typeId)) << typeId;
        std::unique_ptr<Modlet> m(factory.create(&context, typeId));
        ASSERT_NE(m, nullptr) << typeId;
        EXPECT_EQ(describe(m.get()), expected) << typeId;
        EXPECT_EQ(m->getTypeId(), typeId);
    }
    // Every registration serves a row, and every module reported its row's
    // identifier.
    EXPECT_EQ(log.count("registered module class serves no table row"), 0u);
    EXPECT_EQ(log.count("reports the type"), 0u);
}

}  // namespace
}  // namespace taviro::test
