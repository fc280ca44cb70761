#pragma once

#include <string>
#include <string_view>

#include "Palisade.h"

// The SOAP bodies of the operations (without envelope). Empty when the arguments are unusable.
namespace palisade {

std::string ContinuousMoveBody(std::string_view profile, int action, const PalisadeSpeed* speed);
std::string StopBody(std::string_view profile);
std::string PresetBody(std::string_view profile, int operation, int number);
// SetPreset without a token: the camera makes a new preset named after the number.
std::string NewPresetBody(std::string_view profile, int number);
std::string GotoHomeBody(std::string_view profile);
std::string FocusMoveBody(std::string_view source, int focus, int value);
std::string FocusStopBody(std::string_view source);
std::string SetImagingBody(std::string_view source, const PalisadeImagingSettings& settings);
// The camera's configuration from a GetVideoEncoderConfiguration answer with the given values
// changed, as a SetVideoEncoderConfiguration body. Empty when the answer holds no configuration.
std::string SetEncoderBody(std::string_view get_answer,
                           const PalisadeVideoEncoderConfiguration& changes);

}  // namespace palisade
