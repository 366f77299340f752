// Hooks a capture to the J2534 engine's CAN bus: every frame put on it is
// recorded with its bus time turned into wall-clock time, bus time 0 being
// the moment the engine's clock started.
#pragma once

#include "tools/vci_sim/bus_capture.h"
#include "tools/vci_sim/engine_clock.h"
#include "tools/vci_sim/j2534_engine.h"

namespace tarvik::vcisim {

// `capture` must outlive `engine`.
void CaptureCanBus(J2534Engine& engine, EngineClock& clock, BusCapture& capture);

}  // namespace tarvik::vcisim
