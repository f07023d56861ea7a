// One block of controller messages through the CC source and one of
// parameter-number messages through the RPN decoder, each driving a
// linked parameter.
#include "core/ParameterPool.h"
#include "parameters/MIDICCToParams.h"
#include "parameters/MIDIRPNToParams.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <benchmark/benchmark.h>

namespace {

using namespace taviro;

struct Receiver : public test::PassThrough {
    Receiver() { addParameter(new Parameter(this, 0, "T", 1, true, 0.0, 0.0, 1.0, 0.01, "", 2, ParameterCurve::linear)); }
};

std::vector<MIDIEvent> controllers(int count)
{
    std::vector<MIDIEvent> events(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        events[static_cast<size_t>(i)].status = static_cast<uint8_t>(0xB0 | (i % 16));
        events[static_cast<size_t>(i)].data1 = static_cast<uint8_t>(i % 120);
        events[static_cast<size_t>(i)].data2 = static_cast<uint8_t>(i % 128);
    }
    return events;
}

void BM_CCBlock(benchmark::State& state)
{
    MIDICCToParams module(false);
    Receiver receiver;
    ParameterPool::getInstance()->linkParameters(module.getParameter(1), receiver.getParameter(0), nullptr, true);
    const std::vector<MIDIEvent> events = controllers(static_cast<int>(state.range(0)));
    for (auto _ : state)
        module.handleCCEvents(events);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ParameterPool::getInstance()->unlinkParameters(module.getParameter(1), receiver.getParameter(0));
}
BENCHMARK(BM_CCBlock)->Arg(8)->Arg(64)->Arg(512);

struct Decoder : public MIDIRPNToParams {
    Decoder() : MIDIRPNToParams(true) {}
    using MIDIRPNToParams::handleEvents;
};

void BM_RPNBlock(benchmark::State& state)
{
    Decoder module;
    std::vector<MIDIEvent> events;
    for (int i = 0; i < state.range(0) / 4; ++i) {
        for (uint8_t c : {uint8_t(101), uint8_t(100), uint8_t(6), uint8_t(38)}) {
            MIDIEvent e;
            e.status = 0xB0;
            e.data1 = c;
            e.data2 = static_cast<uint8_t>(i % 128);
            events.push_back(e);
        }
    }
    for (auto _ : state)
        module.handleEvents(events);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
}
BENCHMARK(BM_RPNBlock)->Arg(64)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
