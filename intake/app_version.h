#pragma once

// The program's version, shown in the About box and compared with the update server's.
inline constexpr char kAppVersion[] = "1.16.3";
