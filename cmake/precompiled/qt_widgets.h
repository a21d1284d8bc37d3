// What the window libraries' files include from Qt and the standard library,
// parsed once per library rather than once per file.
#include <QtWidgets>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
