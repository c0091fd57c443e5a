#pragma once
// The digest texts of the release files, computed by the build from the release trees
// (tools/release_digests.cmake). Constants of the program, not settings.

// "kiv_lib.dll" as released in 1.0 and in 1.1. The 1.1 digest both recognises an updated
// installation and verifies the library rebuilt from its patch.
extern const char expectedDigestV10[];
extern const char expectedDigestV11[];

// "TuvoLib.dll" as released in 1.1.
extern const char expectedDigestTuvoLibV11[];
