// Where the platform layer's warnings go. The program's trace facility is
// built above this layer and installs itself here; until it does, warnings
// go to standard error.
#ifndef QUORVANE_PLATFORM_WARNING_SINK_H_
#define QUORVANE_PLATFORM_WARNING_SINK_H_

#include <string_view>

namespace platform {

using WarningSink = void (*)(std::string_view text);

// |sink| receives every later warning; null goes back to standard error.
void SetWarningSink(WarningSink sink);

// Writes one warning line. Safe from any thread.
void Warn(std::string_view text);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_WARNING_SINK_H_
