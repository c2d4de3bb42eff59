#pragma once
// The system's microphone: the platform backend of the recorder's audio input.
#include <memory>

#include "core/audio/audio_input.hpp"

namespace velmora::devices {

// The system's audio input (PulseAudio on Linux).
std::shared_ptr<audio::AudioInput> system_audio_input();

}  // namespace velmora::devices
