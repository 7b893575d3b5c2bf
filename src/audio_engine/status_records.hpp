#pragma once
// The engine's five reply records and their JSON writers, in one include.

#include "audio_engine/audio_device.hpp"
#include "audio_engine/latency_test_status.hpp"
#include "audio_engine/meters.hpp"
#include "audio_engine/net_stats.hpp"
#include "audio_engine/stun_result.hpp"
