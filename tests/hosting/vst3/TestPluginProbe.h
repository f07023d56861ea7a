#pragma once
// What the test plug-in saw, read by the tests through testPluginProbe().
#include "platform/vst3/Vst3.h"

struct TestPluginProbe {
    int processCalls = 0;
    int lastEventCount = 0;
    taviro::vst3::Event lastEvent{};
    double lastGainPoint = -1.0;
    int32_t lastGainOffset = -1;
    double lastBigPoint = -1.0;
    double lastProgramPoint = -1.0;
    int activations = 0;
    int terminations = 0;
    int alive = 0;
    uint32_t lastContextState = 0;
    double lastTempo = 0.0;
    int32_t lastProcessMode = -1;
    // The split class: what its separate controller was handed.
    int componentStatesToController = 0;
    double controllerGainFromComponent = -1.0;
    double controllerZoomRestored = -1.0;
    int controllerStateReads = 0;
    // The editor view: 0 none, 1 a resizable one, 2 one that fails to
    // attach, 3 one that throws in attached, 4 one that opens no window,
    // 5 one whose size turns absurd once attached. calls lists what the view and the component were told, in
    // order ("attached;removed;deleted;terminate;").
    int viewMode = 0;
    char calls[256] = {};
    int viewsAlive = 0;
    int viewWidth = 0, viewHeight = 0;
    unsigned long viewParent = 0, viewWindow = 0;
    int viewTimers = 0;
    // The gain the view last drew.
    double viewShownGain = -1.0;
};
