// The program's version, printed by --version and written into the JSON Lines run description.
#pragma once

inline constexpr const char* LUMAQC_VERSION = "1.2.0";
