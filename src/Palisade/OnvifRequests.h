#pragma once

#include <string>
#include <string_view>

#include "Palisade.h"

// The SOAP bodies of the operations (without envelope). Empty when the arguments are unusable.
namespace palisade {

std::string ContinuousMoveBody(std::string_view profile, int action, const PalisadeSpeed* speed);
std::string StopBody(std::string_view profile);
// GotoPreset (operation 0) or RemovePreset (2) of the preset `token`.
std::string PresetBody(std::string_view profile, int operation, std::string_view token);
// SetPreset named `name` (none when empty) over the preset `token`, or, without a token, a new
// preset whose token the camera chooses.
std::string SetPresetBody(std::string_view profile, std::string_view name, std::string_view token);
std::string GotoHomeBody(std::string_view profile);
std::string FocusMoveBody(std::string_view source, int focus, int value);
std::string FocusStopBody(std::string_view source);
std::string SetImagingBody(std::string_view source, const PalisadeImagingSettings& settings);
// The camera's configuration from a GetVideoEncoderConfiguration answer with the given values
// changed, as a SetVideoEncoderConfiguration body. Empty when the answer holds no configuration.
std::string SetEncoderBody(std::string_view get_answer,
                           const PalisadeVideoEncoderConfiguration& changes);

}  // namespace palisade
